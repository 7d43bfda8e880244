/*
 * Shows a league's games as grid rows and writes the edits back through a schedule engine. The
 * schedule description drives the page: its column k is the grid's column k, and it also gives the
 * control ids, the caption and the page kind. Opening the page binds the grid, builds the columns
 * and then fills the rows. Apply turns the rows into ScheduleRowState values for the engine and
 * refills the grid once they are saved. Loops over a row's cells start at 1, so column 0 takes no
 * part in the exchange.
 */
#include "CLeagueSchedulePage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/qt_dialogs.h"
#include "platform/systemtime.h"

ListPageLayout CLeagueSchedulePage::LayoutOf(const LeagueSchedule& schedule) {
  ListPageLayout layout;
  layout.table = schedule.form.table;
  layout.keyField = schedule.form.idField;
  layout.pageKind = schedule.pageKind;
  layout.checkBoxes = true;
  layout.listId = schedule.listId;
  layout.addButtonId = schedule.addId;
  layout.deleteButtonId = schedule.deleteId;
  layout.caption = schedule.caption;
  return layout;
}

LeaguePages CLeagueSchedulePage::LeagueOf(const LeagueSchedule& schedule) {
  return {nullptr, schedule.league};
}

// The base is built before schedule_ is bound, so the layout and league come from static functions
// on the parameter. schedule_ is a reference: the description must outlive the page.
CLeagueSchedulePage::CLeagueSchedulePage(HMODULE module, platform::PropertyPageResources resources,
                                         const LeagueSchedule& schedule)
    : CLeagueListPage(module, resources, LayoutOf(schedule), LeagueOf(schedule)),
      schedule_(schedule),
      engine_(schedule) {}

QWidget* CLeagueSchedulePage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* list = new QTableView(page);
  platform::SetControlId(list, schedule_.listId);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  // The button is also the connection's context object, so the connection ends with the button.
  // What a handler returns is dropped.
  const auto add = [&](int id, const char* text, auto handler) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
    bottom->addWidget(button);
  };
  add(schedule_.refreshId, "Refresh", &CLeagueSchedulePage::OnRefresh);
  bottom->addStretch();
  add(schedule_.addId, "Add", &CLeagueSchedulePage::OnAdd);
  add(schedule_.deleteId, "Delete", &CLeagueSchedulePage::DeleteSelectedRows);
  layout->addLayout(bottom);
  return page;
}

BOOL CLeagueSchedulePage::OnInitDialog(QWidget& page) {
  // The grid is bound to the list once; a repeated call only rebuilds columns and rows.
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, schedule_.listId));
  SetupColumns();
  FillList();
  return TRUE;
}

HRESULT CLeagueSchedulePage::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  // Rows go before columns, and the current row is reset so that it names no removed row.
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  grid.DeleteAllColumns();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.SetRowHeader(true);
  // Adds the check box option to those already set instead of replacing them.
  grid.SetOptions(grid.Options() | CGridListCtrl::kCheckBoxCells);
  grid.m_nPageKind = schedule_.pageKind;
  for (size_t k = 0; k < schedule_.columns.size(); ++k) {
    const LeagueScheduleColumn& column = schedule_.columns[k];
    if (!grid.InsertColumn(static_cast<int>(k), column.caption, column.format, column.width))
      return E_FAIL;
  }
  return S_OK;
}

HRESULT CLeagueSchedulePage::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  std::vector<ScheduleGameRow> games;
  const HRESULT hr = engine_.Fill(games);
  // Any result but S_OK, S_FALSE included, goes back to the caller with the grid already emptied.
  if (hr != S_OK) return hr;
  for (const ScheduleGameRow& game : games) {
    const int row = grid.InsertItem(grid.GetItemCount(), QString());
    if (row < 0) return E_FAIL;
    // Ties the row to its game: RowState reads this value back for the engine.
    grid.SetItemData(row, game.data);
    // shown and stored are parallel, both indexed by grid column.
    for (size_t k = 1; k < game.shown.size(); ++k) {
      const int column = static_cast<int>(k);
      grid.SetItemText(row, column, game.shown[k]);
      grid.SetCellStoredValue(row, column, game.stored[k]);
    }
  }
  return S_OK;
}

LRESULT CLeagueSchedulePage::OnAdd() {
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  // ColumnOf gives a negative index for a field the schedule does not show; such a cell is skipped
  // below.
  const int disabled = schedule_.ColumnOf(u"DISABLED");
  const int date = schedule_.ColumnOf(u"GAMEDATETIME");
  const int time = schedule_.ColumnOf(u"GAMETIME");
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Hour 0 becomes 12 and 13 becomes 1, so 0:05 shows as "12:05 AM" and 15:07 as "3:07 PM". The
  // date cell keeps the 24-hour form.
  const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
  if (date >= 0)
    grid.SetItemText(row, date,
                     QString::asprintf("%d-%02d-%02d %d:%02d", now.wYear, now.wMonth, now.wDay,
                                       now.wHour, now.wMinute));
  if (time >= 0)
    grid.SetItemText(
        row, time,
        QString::asprintf("%d:%02d %s", hour12, now.wMinute, now.wHour < 12 ? "AM" : "PM"));
  if (disabled >= 0) grid.SetItemText(row, disabled, QStringLiteral("false"));
  if (date >= 0) {
    grid.EnsureCellVisible(row, date);
    grid.SelectCell(row, date);
  }
  // The new row exists only in the grid until Apply, which does nothing on a page that is not
  // dirty.
  MarkDirty();
  return 0;
}

HRESULT CLeagueSchedulePage::OnRefresh() {
  const HRESULT hr = ConfirmSaveOnChange(schedule_.caption);
  // A refused save keeps the operator's edits on the page.
  if (FAILED(hr)) return hr;
  FillList();
  return hr;
}

ScheduleRowState CLeagueSchedulePage::RowState(int row) {
  CPageGridCtrl& grid = Grid();
  ScheduleRowState state;
  const size_t count = schedule_.columns.size();
  // Sized before the row is checked, so even a row out of range gives vectors that can be indexed
  // by column.
  state.texts.resize(count);
  state.edited.resize(count);
  state.chosen.resize(count);
  if (row < 0 || row >= grid.GetItemCount()) return state;
  state.data = grid.GetItemData(row);
  for (size_t k = 1; k < count; ++k) {
    const int column = static_cast<int>(k);
    state.texts[k] = grid.GetCellText(row, column);
    state.edited[k] = grid.IsCellEdited(row, column);
    state.chosen[k] = grid.GetCellChosenId(row, column);
  }
  return state;
}

HRESULT CLeagueSchedulePage::GetRowValues(int row, std::vector<QString>& values) {
  // A row outside the grid is answered here with one empty string per column, without asking the
  // engine.
  if (row < 0 || row >= Grid().GetItemCount()) {
    values.assign(schedule_.columns.size(), QString());
    return S_OK;
  }
  return engine_.GetRowValues(RowState(row), values,
                              [this](const QString& text) { return ReportAmbiguousText(text); });
}

HRESULT CLeagueSchedulePage::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  std::vector<ScheduleRowState> rows;
  rows.reserve(static_cast<size_t>(Grid().GetItemCount()));
  // Rows go to the engine whether edited or not; the edited flags tell it which cells were
  // touched.
  for (int row = 0; row < Grid().GetItemCount(); ++row) rows.push_back(RowState(row));
  const HRESULT hr = engine_.Save(
      rows, [this](RecordSetDocument& document) { return SendDocument(document); },
      [this](const QString& text) { return ReportAmbiguousText(text); });
  // Leaving here skips the refill and PostDataSaved, so the operator's edits stay in the grid for
  // another try.
  if (hr != S_OK) return hr;
  // New games carry their ids from now on, so a second Apply does not
  // insert them again.
  FillList();
  PostDataSaved();
  return S_OK;
}
