// The column the image file dialog adds beside the file view: the preview
// pane, and under it the "Action:" label and list when there are actions.
#pragma once

#include <QWidget>

#include <string>

class CImageFileDialog;
class CPreviewPane;
class QComboBox;
class QLabel;

class CPreviewColumn final : public QWidget {
 public:
  CPreviewColumn(CImageFileDialog* owner, const std::u16string& actions, QWidget* parent);

  CPreviewPane* Pane() const noexcept { return pane_; }
  bool HasActions() const noexcept { return hasActions_; }
  // The list's selection, -1 when it has none or there are no actions.
  int SelectedAction() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Layout();

  CImageFileDialog* owner_;
  CPreviewPane* pane_;
  QLabel* label_;
  QComboBox* list_;
  bool hasActions_ = false;
};
