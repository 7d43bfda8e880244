// The grid every list of the program uses: it shows an output's port state,
// passes item changes on to its parent and gives the check list and the sign
// list their cell behaviour.
#pragma once

#include "CZLGridListCtrl.h"
#include "platform/qt_loop.h"

constexpr int GRID_KIND_NONE = 0;
constexpr int GRID_KIND_OUTPUTS = 1;
constexpr int GRID_KIND_CHECKLIST = 2;
constexpr int GRID_KIND_SIGNLIST = 3;

class CRLMXGridListCtrl : public CZLGridListCtrl, public platform::PlatformMessageReceiver {
  Q_OBJECT

 public:
  explicit CRLMXGridListCtrl(QWidget* parent = nullptr);

  void SetKind(int kind) { kind_ = kind; }
  int Kind() const { return kind_; }

  void OnCellActivate(int row, int column) override;
  void OnEndCellEdit(int row, int column, const std::optional<QString>& text) override;
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 Q_SIGNALS:
  // After the change, so the parent reads the new text.
  void itemChanged(int row, int column);

 protected:
  void NotifyItemChanged(int row, int column) override;

 private:
  int kind_ = GRID_KIND_NONE;
};
