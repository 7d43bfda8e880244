// CPageGridCtrl: the grid of every driver list page and of the command
// wizard. Which editor opens for a cell comes from the grid's editor table
// (page kind and column); drop-down lists of teams, players, conferences and
// divisions are filled from the module's sports-database client. A changed
// cell is written, marked edited and reported by cellChanged, on which the
// owning page marks itself dirty.
#pragma once

#include <QString>

#include "CGridListCtrl.h"
#include "PageGridEditors.h"

class CPageGridCtrl : public CGridListCtrl {
  Q_OBJECT

 public:
  explicit CPageGridCtrl(QObject* parent = nullptr);

  // Which page owns the grid; chooses the editors. -1: no editor.
  int m_nPageKind = stats_page_kind::kNone;
  // The league the drop-down lists are filled for.
  QString m_bstrLeagueId;

  // The STATS pages' table until a driver gives its own.
  void SetEditorTable(GridEditorTable table) { editors_ = std::move(table); }
  const GridEditorTable& EditorTable() const { return editors_; }

  // Where an accepted change is posted as `changeMessage` (row, column),
  // besides cellChanged, and where an Action's message goes. A module whose
  // pages take their notices as window messages sets it; 0 posts nothing.
  void SetNotifyWindow(HWND window, UINT changeMessage) {
    notifyWindow_ = window;
    changeMessage_ = changeMessage;
  }
  HWND NotifyWindow() const { return notifyWindow_; }

  void EditCell(int row, int column) override;
  void OnCellChanged(int row, int column, const QString& text) override;

 Q_SIGNALS:
  void cellChanged(int row, int column);
  // An Action column was asked to edit.
  void cellAction(int row, int column);

 private:
  void ReportChange(int row, int column);
  void LimitEdit(QLineEdit& edit, int limit);
  void OpenList(int row, int column, const std::vector<std::u16string>& items);
  void Toggle(int row, int column);
  std::vector<std::u16string> TeamLocations() const;
  std::vector<std::u16string> Players(int row, int teamColumn) const;
  std::vector<std::u16string> ShortNames(bool conferences) const;

  GridEditorTable editors_;
  QMetaObject::Connection limitWatch_;
  HWND notifyWindow_ = nullptr;
  UINT changeMessage_ = 0;
};
