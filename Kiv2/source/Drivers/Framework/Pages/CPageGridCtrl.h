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
  // A team list records the chosen team's TMID with the cell, so that two
  // teams of one location stay apart; choosing the other of the two is a
  // change although the text stays.
  void OnCellChosen(int row, int column, const QString& text, const QVariant& key) override;

 Q_SIGNALS:
  void cellChanged(int row, int column);
  // An Action column was asked to edit.
  void cellAction(int row, int column);

 private:
  void ReportChange(int row, int column);
  void LimitEdit(QLineEdit& edit, int limit);
  void OpenList(int row, int column, const std::vector<std::u16string>& items);
  void OpenTeamList(int row, int column);
  void Toggle(int row, int column);
  // The team the cell names now: the chosen one, else the stored value of
  // an unedited cell; empty when neither is known.
  QString CurrentTeamId(int row, int column) const;
  // (LOC, TMID) of every team of the league, in the answer's order.
  std::vector<std::pair<QString, QString>> Teams() const;
  std::vector<std::u16string> Players(int row, int teamColumn) const;
  std::vector<std::u16string> ShortNames(bool conferences) const;

  GridEditorTable editors_;
  QMetaObject::Connection limitWatch_;
  HWND notifyWindow_ = nullptr;
  UINT changeMessage_ = 0;
};
