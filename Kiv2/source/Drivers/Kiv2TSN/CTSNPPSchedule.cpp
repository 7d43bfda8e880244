#include "CTSNPPSchedule.h"

#include <QComboBox>
#include <QHash>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "TsnPageEditors.h"
#include "TsnTrackedForms.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;
using schedule::ChildText;
using schedule::CountMatches;
using schedule::Records;
using schedule::Sport;
using namespace schedule::columns;

namespace {

constexpr platform::PropertyPageResources kResources{129, 114, 116, 115};

const QString kCaption = QStringLiteral("TSN Competitions");

// Every child element of a record by name (the first of a name), read in one
// walk of its children.
QHash<QString, QString> RecordFields(IXMLDOMNode* record) {
  QHash<QString, QString> fields;
  ComPtr<IXMLDOMNodeList> children;
  if (!record || FAILED(record->get_childNodes(children.ReleaseAndGetAddressOf())) || !children)
    return fields;
  LONG count = 0;
  children->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> child;
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) break;
    DOMNodeType type = NODE_INVALID;
    if (FAILED(child->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
    Bstr name;
    Bstr text;
    if (FAILED(child->get_nodeName(name.Out())) || FAILED(child->get_text(text.Out()))) continue;
    const QString key = FromBstr(name);
    if (!fields.contains(key)) fields.insert(key, FromBstr(text));
  }
  return fields;
}

}  // namespace

// The league's teams and each team's roster, read once and indexed by id,
// so a row costs lookups in memory rather than searches of the answers.
class CTSNPPSchedule::Answers {
 public:
  struct Team {
    QString location;
    QString rank;
    // As the teams list reads it: "true" in any case, or no DISABLED.
    bool disabled = true;
  };

  explicit Answers(const QString& league) {
    ComPtr<IXMLDOMDocument> teams;
    CSportsDBClient::Instance().SelectTeamsOfLeague(league.toStdU16String().c_str(),
                                                    teams.ReleaseAndGetAddressOf());
    ForEachRecord(teams.Get(), [this](const QHash<QString, QString>& fields) {
      const QString id = fields.value(QStringLiteral("TMID"));
      if (id.isEmpty() || teams_.contains(id)) return;
      Team team;
      team.location = fields.value(QStringLiteral("LOC"));
      team.rank = fields.value(QStringLiteral("TMRANK"));
      const auto disabled = fields.constFind(QStringLiteral("DISABLED"));
      team.disabled = disabled == fields.constEnd() ||
                      disabled->compare(u"true", Qt::CaseInsensitive) == 0;
      teams_.insert(id, team);
    });
  }
  // Null for a team that is not among the league's.
  const Team* FindTeam(const QString& id) const {
    const auto found = teams_.constFind(id);
    return found == teams_.constEnd() ? nullptr : &*found;
  }
  // The player's display name on the team's roster; empty when not on it.
  QString PlayerName(const QString& team, const QString& player) {
    if (team.isEmpty() || player.isEmpty()) return {};
    auto found = rosters_.find(team);
    if (found == rosters_.end()) {
      ComPtr<IXMLDOMDocument> roster;
      CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                      roster.ReleaseAndGetAddressOf());
      QHash<QString, QString> names;
      ForEachRecord(roster.Get(), [&names](const QHash<QString, QString>& fields) {
        const QString id = fields.value(QStringLiteral("PLRID"));
        if (!id.isEmpty() && !names.contains(id))
          names.insert(id, fields.value(QStringLiteral("DISP_NAME")));
      });
      found = rosters_.emplace(team, std::move(names)).first;
    }
    return found->second.value(player);
  }

 private:
  template <class Fn>
  static void ForEachRecord(IXMLDOMDocument* answer, Fn&& fn) {
    ComPtr<IXMLDOMNodeList> records;
    if (!answer || FAILED(Records(answer, records))) return;
    LONG count = 0;
    records->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record;
      if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
      fn(RecordFields(record.Get()));
    }
  }

  QHash<QString, Team> teams_;
  std::map<QString, QHash<QString, QString>> rosters_;
};

ListPageLayout CTSNPPSchedule::Layout() {
  ListPageLayout layout;
  layout.pageKind = stats_page_kind::kNone;
  layout.listId = IDC_TSN_SCHEDULE_LIST;
  layout.addButtonId = IDC_TSN_SCHEDULE_ADD;
  layout.deleteButtonId = IDC_TSN_SCHEDULE_DELETE;
  layout.caption = kCaption;
  return layout;
}

Sport CTSNPPSchedule::SportOf(const QString& sportText) {
  const Sport sport = schedule::SportOf(sportText);
  return sport == Sport::Soccer ? Sport::None : sport;
}

void CTSNPPSchedule::AddStamps(const SYSTEMTIME& now, QString& date, QString& time) {
  schedule::NewGameStamps(now, '-', date, time);
}

CTSNPPSchedule::CTSNPPSchedule() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(TsnPageEditors());
}

QWidget* CTSNPPSchedule::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, IDC_TSN_SCHEDULE_LEAGUE, 24, [this] { OnLeagueChanged(); });
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_TSN_SCHEDULE_LIST);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {{IDC_TSN_SCHEDULE_ADD, "Add"},
                                                 {IDC_TSN_SCHEDULE_DELETE, "Delete"},
                                                 {IDC_TSN_SCHEDULE_REFRESH, "Refresh"}};
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
  }
  bottom->addStretch();
  layout->addLayout(bottom);

  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(IDC_TSN_SCHEDULE_ADD, &CTSNPPSchedule::OnAdd);
  connect(IDC_TSN_SCHEDULE_DELETE, &CTSNPPSchedule::DeleteSelectedRows);
  connect(IDC_TSN_SCHEDULE_REFRESH, &CTSNPPSchedule::OnRefresh);
  return page;
}

QComboBox* CTSNPPSchedule::Combo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), IDC_TSN_SCHEDULE_LEAGUE)
                      : nullptr;
}

QString CTSNPPSchedule::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

Sport CTSNPPSchedule::SelectedSport() const {
  if (LeagueIndex < 0 || LeagueIndex >= static_cast<int>(SportArray.size())) return Sport::None;
  return SportOf(SportArray[static_cast<size_t>(LeagueIndex)]);
}

void CTSNPPSchedule::UpdateButtons() {
  if (!PageWidget()) return;
  const bool editable = columnsSport_ != Sport::None;
  for (int id : {IDC_TSN_SCHEDULE_ADD, IDC_TSN_SCHEDULE_DELETE})
    if (auto* button = platform::FindControl<QPushButton>(PageWidget(), id))
      button->setEnabled(editable);
}

BOOL CTSNPPSchedule::OnInitDialog(QWidget& page) {
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, IDC_TSN_SCHEDULE_LIST));
  LeagueIndex = -1;
  FillLeagueCombo();
  SetupColumns();
  FillList();
  return TRUE;
}

HRESULT CTSNPPSchedule::FillLeagueCombo() {
  LeagueSelectorFields fields;
  fields.sportRequired = true;
  const HRESULT hr = FillLeagueSelector(Combo(), fields, LeagueIdArray, &SportArray, LeagueIndex);
  Grid().m_bstrLeagueId = SelectedLeague();
  return hr;
}

HRESULT CTSNPPSchedule::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.DeleteAllColumns();
  filled_.clear();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.SetRowHeader(true);
  grid.SetOptions(grid.Options() | CGridListCtrl::kCheckBoxCells);
  const Sport sport = SelectedSport();
  const std::vector<schedule::ScheduleColumn> columns = schedule::ScheduleColumns(sport);
  for (size_t k = 0; k < columns.size(); ++k)
    grid.InsertColumn(static_cast<int>(k), QString::fromUtf16(columns[k].caption),
                      columns[k].format, columns[k].width);
  columnsSport_ = sport;
  // A league of another sport is shown but opens no editor.
  grid.m_nPageKind = sport == Sport::None ? stats_page_kind::kNone : schedule::PageKindOf(sport);
  UpdateButtons();
  return sport == Sport::None ? E_FAIL : S_OK;
}

HRESULT CTSNPPSchedule::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  filled_.clear();
  if (LeagueIndex < 0) return E_FAIL;
  const QString league = SelectedLeague();
  ComPtr<IXMLDOMDocument> games;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(league.toStdU16String().c_str(),
                                                              games.ReleaseAndGetAddressOf());
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(games.Get(), records);
  if (FAILED(hr)) return hr;
  // The league's teams and the rosters are read once for all the rows.
  Answers answers(league);
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    AddCompetitionRow(record.Get(), answers);
  }
  return S_OK;
}

HRESULT CTSNPPSchedule::AddCompetitionRow(IXMLDOMNode* record, Answers& answers) {
  if (!record) return E_POINTER;
  Bstr compId;
  HRESULT hr = GetXmlChildText(u"COMPID", record, compId.Out());
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  const Sport sport = columnsSport_;
  const std::vector<schedule::ScheduleColumn> columns = schedule::ScheduleColumns(sport);
  FilledRow filled;
  filled.stored.assign(columns.size(), QString());
  // One walk of the record's children puts each field into its column.
  ComPtr<IXMLDOMNodeList> children;
  if (SUCCEEDED(record->get_childNodes(children.ReleaseAndGetAddressOf())) && children) {
    LONG count = 0;
    children->get_length(&count);
    std::vector<bool> seen(columns.size(), false);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> child;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) break;
      Bstr name;
      if (FAILED(child->get_nodeName(name.Out()))) continue;
      for (size_t k = 1; k < columns.size(); ++k) {
        if (seen[k] || !columns[k].field || name.View() != columns[k].field) continue;
        Bstr text;
        if (SUCCEEDED(child->get_text(text.Out()))) filled.stored[k] = FromBstr(text);
        seen[k] = true;
        break;
      }
    }
  }
  filled.shown = filled.stored;
  std::vector<QString>& shown = filled.shown;
  const std::vector<QString>& stored = filled.stored;

  const QString visitors = stored[kVisitorColumn];
  const QString home = stored[kHomeColumn];
  const Answers::Team* visitorsTeam = answers.FindTeam(visitors);
  const Answers::Team* homeTeam = answers.FindTeam(home);
  shown[kVisitorColumn] = visitorsTeam ? visitorsTeam->location : QString();
  shown[kHomeColumn] = homeTeam ? homeTeam->location : QString();
  // A team that is not among the league's counts as disabled.
  if (!visitorsTeam || visitorsTeam->disabled || !homeTeam || homeTeam->disabled)
    shown[kDisabledColumn] = QStringLiteral("true");
  else if (shown[kDisabledColumn].isEmpty())
    shown[kDisabledColumn] = QStringLiteral("false");
  if (shown[kPriorityColumn] == u"0") shown[kPriorityColumn].clear();
  // The rank columns show the teams' current ranks over the game's own.
  if (sport != Sport::None) {
    const int rank = sport == Sport::Baseball ? kBaseballRankColumn : kOtherRankColumn;
    shown[rank] = visitorsTeam ? visitorsTeam->rank : QString();
    shown[rank + 1] = homeTeam ? homeTeam->rank : QString();
  }
  if (sport == Sport::Baseball) {
    shown[kRunnersColumn] = schedule::RunnersText(stored[kRunnersColumn]);
    const QString& batting = stored[kTopBottomColumn] == u"T" ? visitors : home;
    for (int column = kBatterColumn; column <= kThirdBaseColumn; ++column)
      shown[column] = answers.PlayerName(batting, stored[column]);
    shown[kVisitorPitcherColumn] = answers.PlayerName(visitors, stored[kVisitorPitcherColumn]);
    shown[kHomePitcherColumn] = answers.PlayerName(home, stored[kHomePitcherColumn]);
    shown[kSavePitcherColumn].clear();
  } else if (sport == Sport::Hockey) {
    for (int column = kFirstStarColumn; column < kFirstStarColumn + 3; ++column) {
      const QString& id = stored[column];
      if (answers.PlayerName(visitors, id).isEmpty() && answers.PlayerName(home, id).isEmpty())
        shown[column].clear();
    }
  }

  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return E_FAIL;
  const LPARAM data = IdNumber(FromBstr(compId));
  grid.SetItemData(row, data);
  for (size_t k = 1; k < columns.size(); ++k) {
    grid.SetItemText(row, static_cast<int>(k), shown[k]);
    grid.SetCellStoredValue(row, static_cast<int>(k), stored[k]);
  }
  filled_[data] = std::move(filled);
  return S_OK;
}

LRESULT CTSNPPSchedule::OnAdd() {
  if (columnsSport_ == Sport::None) return 0;
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  QString date;
  QString time;
  AddStamps(now, date, time);
  grid.SetItemText(row, kDateColumn, date);
  grid.SetItemText(row, kTimeColumn, time);
  grid.EnsureCellVisible(row, kDateColumn);
  grid.SelectCell(row, kDateColumn);
  MarkDirty();
  return 0;
}

HRESULT CTSNPPSchedule::OnLeagueChanged() {
  const HRESULT hr = ConfirmSaveOnChange(kCaption, Combo(), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  if (LeagueIndex >= static_cast<int>(LeagueIdArray.size())) LeagueIndex = -1;
  Grid().m_bstrLeagueId = SelectedLeague();
  SetupColumns();
  FillList();
  return hr;
}

HRESULT CTSNPPSchedule::OnRefresh() {
  const HRESULT hr = ConfirmSaveOnChange(kCaption);
  if (FAILED(hr)) return hr;
  FillList();
  return hr;
}

HRESULT CTSNPPSchedule::MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) {
  id.clear();
  if (!teams || location.isEmpty()) return S_OK;
  ComPtr<IXMLDOMNode> record;
  const int matches = CountMatches(teams, u"LOC", location, &record);
  if (matches > 1) return ReportAmbiguousText(location);
  if (matches == 1) id = ChildText(record.Get(), u"TMID");
  return S_OK;
}

HRESULT CTSNPPSchedule::MapPlayer(const QString& team, const QString& name, QString& id) {
  id.clear();
  if (team.isEmpty() || name.isEmpty()) return S_OK;
  ComPtr<IXMLDOMDocument> roster;
  if (CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                      roster.ReleaseAndGetAddressOf()) != S_OK ||
      !roster)
    return S_OK;
  if (CountMatches(roster.Get(), u"DISP_NAME", name) > 1) return ReportAmbiguousText(name);
  Bstr player;
  if (LookupPlayerId(roster.Get(), name.toStdU16String().c_str(), player.Out()) == S_OK)
    id = FromBstr(player);
  return S_OK;
}

HRESULT CTSNPPSchedule::GetRowValues(int row, std::vector<QString>& values) {
  CPageGridCtrl& grid = Grid();
  const int columns = grid.GetColumnCount();
  values.assign(static_cast<size_t>(columns > 0 ? columns : 0), QString());
  if (row < 0 || row >= grid.GetItemCount()) return S_OK;
  const Sport sport = columnsSport_;
  const auto found = filled_.find(grid.GetItemData(row));
  const FilledRow* filled =
      found != filled_.end() && grid.GetItemData(row) != 0 ? &found->second : nullptr;
  ComPtr<IXMLDOMDocument> teams;
  for (int column = 1; column < columns; ++column) {
    const QString text = grid.GetCellText(row, column);
    const size_t k = static_cast<size_t>(column);
    // A team chosen from the list is that team, also where two teams share
    // the location shown.
    if (column == kVisitorColumn || column == kHomeColumn) {
      if (auto chosen = grid.GetCellChosenId(row, column)) {
        values[k] = *chosen;
        continue;
      }
    }
    // A cell shown as it was filled holds its stored value, edited or not
    // (a toggle clicked twice is back where it was).
    if (filled && k < filled->stored.size() &&
        (!grid.IsCellEdited(row, column) || text == filled->shown[k])) {
      values[k] = filled->stored[k];
      continue;
    }
    HRESULT hr = S_OK;
    if (column == kVisitorColumn || column == kHomeColumn) {
      if (!teams)
        CSportsDBClient::Instance().SelectTeamsOfLeague(SelectedLeague().toStdU16String().c_str(),
                                                        teams.ReleaseAndGetAddressOf());
      hr = MapTeam(teams.Get(), text, values[k]);
    } else if (sport == Sport::Baseball && column == kRunnersColumn) {
      // An empty cell (a new game's) stores nothing; a text not in the
      // table stores "None on".
      if (!text.isEmpty()) values[k] = schedule::RunnersValue(text);
    } else if (sport == Sport::Baseball && column >= kBatterColumn &&
               column <= kSavePitcherColumn) {
      QString team = values[kHomeColumn];
      if (column == kVisitorPitcherColumn ||
          (column < kVisitorPitcherColumn && grid.GetCellText(row, kTopBottomColumn) == u"T"))
        team = values[kVisitorColumn];
      hr = MapPlayer(team, text, values[k]);
    } else {
      values[k] = text;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CTSNPPSchedule::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // A league of another sport has no table of its own here: its games are
  // never written into one of the four.
  if (LeagueIndex < 0 || SelectedSport() == Sport::None || columnsSport_ != SelectedSport()) {
    MessageBoxW(PageWindow(), u"The games of this league cannot be edited here.",
                kCaption.toStdU16String().c_str(), MB_OK | MB_ICONERROR);
    return E_FAIL;
  }
  // Every row is read back before anything is sent, so a refused name
  // leaves the database as it was.
  std::vector<std::vector<QString>> rows(static_cast<size_t>(Grid().GetItemCount()));
  for (size_t row = 0; row < rows.size(); ++row) {
    const HRESULT hr = GetRowValues(static_cast<int>(row), rows[row]);
    if (FAILED(hr)) return hr;
  }
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  hr = SaveStoredGames(document, rows);
  if (FAILED(hr)) return hr;
  hr = SaveNewGames(document, rows);
  if (FAILED(hr)) return hr;
  // New games carry their generated COMPID from now on.
  FillList();
  PostDataSaved();
  return S_OK;
}

HRESULT CTSNPPSchedule::SaveStoredGames(RecordSetDocument& document,
                                        const std::vector<std::vector<QString>>& rows) {
  const Sport sport = columnsSport_;
  const QString table = QString::fromUtf16(schedule::CompetitionsTable(sport));
  const TrackedForm form = TsnScheduleForm(table.toStdU16String());
  const QString league = SelectedLeague();
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(league.toStdU16String().c_str(),
                                                              stored.ReleaseAndGetAddressOf());
  if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(stored.Get(), records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  CPageGridCtrl& grid = Grid();
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> storedValues;
    hr = schedule::ReadCompetitionRecord(record.Get(), sport, storedValues);
    if (FAILED(hr)) return hr;
    const QString& storedId = storedValues[kGameIdColumn];
    const int row = grid.FindItemByData(IdNumber(storedId), -1);
    std::vector<QString> values;
    if (row < 0) {
      GetRowValues(-1, values);
      values.resize(storedValues.size());
      values[kGameIdColumn] = storedId;
    } else {
      values = rows[static_cast<size_t>(row)];
      if (values[kGameIdColumn].compare(storedId, Qt::CaseInsensitive) != 0) continue;
    }
    if (row >= 0 && schedule::StringArraysEqual(storedValues, values)) continue;
    ComPtr<IXMLDOMNode> game;
    hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), schedule::RecordTemplate(sport));
    if (SUCCEEDED(hr)) hr = schedule::WriteCompetitionRecord(game.Get(), sport, values, league);
    if (SUCCEEDED(hr))
      hr = AppendTrackedChange(document, form, game.Get(), row < 0 ? u"Delete" : u"Update",
                               {{u"COMPID", values[kGameIdColumn]},
                                {u"LGID", league},
                                {u"TABLENAME", table}});
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CTSNPPSchedule::SaveNewGames(RecordSetDocument& document,
                                     const std::vector<std::vector<QString>>& rows) {
  const Sport sport = columnsSport_;
  const QString table = QString::fromUtf16(schedule::CompetitionsTable(sport));
  const TrackedForm form = TsnScheduleForm(table.toStdU16String());
  const QString league = SelectedLeague();
  for (const std::vector<QString>& values : rows) {
    if (!values[kGameIdColumn].isEmpty()) continue;
    ComPtr<IXMLDOMNode> game;
    HRESULT hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), schedule::RecordTemplate(sport));
    if (SUCCEEDED(hr)) hr = schedule::WriteCompetitionRecord(game.Get(), sport, values, league);
    if (SUCCEEDED(hr))
      hr = AppendTrackedNew(document, form, game.Get(),
                            {{u"LGID", league},
                             {u"VTMID", values[kVisitorColumn]},
                             {u"HTMID", values[kHomeColumn]},
                             {u"GAMEDATETIME", values[kDateColumn]},
                             {u"TABLENAME", table}});
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
