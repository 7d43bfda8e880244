/*
 * Opens the editor that the editor table names for a cell and carries accepted values back into
 * the grid. EditCell looks the editor up by page kind and column. The drop-down branches query the
 * sports-database client at each opening, so m_nPageKind and m_bstrLeagueId must be set before a
 * cell is edited. OnCellChanged and OnCellChosen compare a value with the cell first, so that only
 * a difference is written, marked edited and passed to ReportChange.
 */
#include "CPageGridCtrl.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <limits>
#include <memory>

#include "CSportsDBClient.h"
#include "RecordLookups.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/window.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Stands in when the table gives no positive limit, and while an overlong text is being shortened.
// It equals QLineEdit's own default maximum.
constexpr int kNoLimit = 32767;

QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

// The leading decimal digits (after blanks) as a number; 0 when there are
// none or they do not fit.
long long LeadingNumber(const QString& text) {
  qsizetype at = 0;
  while (at < text.size() && text[at] == QLatin1Char(' ')) ++at;
  long long value = 0;
  // isDigit also accepts digits of other scripts; the test below 128 keeps the subtraction of u'0'
  // within 0 to 9.
  for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 128; ++at) {
    const int digit = text[at].unicode() - u'0';
    // Tested before multiplying, so value never passes the int maximum 2147483647: after 214748364
    // a 7 is still accepted, while an 8 gives 0.
    if (value > (std::numeric_limits<int>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

CPageGridCtrl::CPageGridCtrl(QObject* parent) : CGridListCtrl(parent), editors_(StatsPageEditors()) {}

void CPageGridCtrl::EditCell(int row, int column) {
  EnsureCellVisible(row, column);
  const GridEditor* editor = FindGridEditor(editors_, m_nPageKind, column);
  if (!editor) return;
  // Nonzero item data marks a row that came from the database; CRosterListPage::FillList, for one,
  // puts the numeric PLRID there.
  if (editor->newRowsOnly && GetItemData(row) != 0) return;
  switch (editor->kind) {
    case GridEditorKind::Text:
      if (QLineEdit* edit = BeginEditCell(row, column, editor->editStyles))
        LimitEdit(*edit, editor->limit > 0 ? editor->limit : kNoLimit);
      return;
    case GridEditorKind::Toggle:
      Toggle(row, column);
      return;
    case GridEditorKind::Values: {
      std::vector<std::u16string> items;
      for (const QString& value : editor->values) items.push_back(ToU16(value));
      OpenList(row, column, items);
      return;
    }
    case GridEditorKind::TeamList:
      OpenTeamList(row, column);
      return;
    case GridEditorKind::PlayerList: {
      int team = editor->teamColumn;
      // The rule picks the team column from the other cells of the same row; a negative answer
      // means that no list opens.
      if (editor->teamColumnRule) {
        team = editor->teamColumnRule([this, row](int cell) { return GetCellText(row, cell); });
        if (team < 0) return;
      }
      OpenList(row, column, Players(row, team));
      return;
    }
    case GridEditorKind::ConferenceList:
      OpenList(row, column, ShortNames(true));
      return;
    case GridEditorKind::DivisionList:
      OpenList(row, column, ShortNames(false));
      return;
    case GridEditorKind::Action:
      // Slots connected directly run before the message is posted, and the window handles the
      // message only after this method has returned.
      Q_EMIT cellAction(row, column);
      if (editor->actionMessage && notifyWindow_)
        PostMessageW(notifyWindow_, editor->actionMessage(), static_cast<WPARAM>(row),
                     static_cast<LPARAM>(column));
      return;
  }
}

void CPageGridCtrl::LimitEdit(QLineEdit& edit, int limit) {
  // There is one watch for the whole grid, so the one left from an earlier editor is dropped
  // first.
  QObject::disconnect(limitWatch_);
  if (edit.text().size() <= limit) {
    // setMaxLength cuts a text that is too long, hence the size test before it.
    edit.setMaxLength(limit);
    return;
  }
  // A longer text the page filled in stays until the operator changes it:
  // typing may shorten it but never lengthen it, and once it fits the limit
  // holds as usual.
  edit.setMaxLength(kNoLimit);
  QPointer<QLineEdit> watched(&edit);
  // Shared, so that the handler can update the last accepted text between calls. With limit 10 and
  // a text of 14, deleting one character stores 13; typing one more restores those 13; at 10 the
  // limit is set and the watch ends.
  auto previous = std::make_shared<QString>(edit.text());
  limitWatch_ = QObject::connect(&edit, &QLineEdit::textEdited, this,
                                 [this, watched, limit, previous](const QString& text) {
                                   if (!watched) return;
                                   if (text.size() <= limit) {
                                     QObject::disconnect(limitWatch_);
                                     watched->setMaxLength(limit);
                                   } else if (text.size() > previous->size()) {
                                     const int cursor = watched->cursorPosition();
                                     // setText does not emit textEdited, so the handler is not
                                     // entered again. It moves the cursor to the end, which is why
                                     // the position is put back.
                                     watched->setText(*previous);
                                     watched->setCursorPosition(
                                         std::min<int>(cursor, static_cast<int>(previous->size())));
                                   } else {
                                     *previous = text;
                                   }
                                 });
}

// The comparison ignores case but the result is lower case: "TRUE" becomes "false".
void CPageGridCtrl::Toggle(int row, int column) {
  if (!(Options() & kCheckBoxCells)) return;
  const QString text = GetCellText(row, column);
  QString toggled = text;
  if (text.compare(u"true", Qt::CaseInsensitive) == 0)
    toggled = QStringLiteral("false");
  else if (text.compare(u"false", Qt::CaseInsensitive) == 0)
    toggled = QStringLiteral("true");
  // Any other text stays, and the cell is reported all the same.
  if (toggled != text) {
    SetItemText(row, column, toggled);
    SetCellEdited(row, column, true);
  }
  ReportChange(row, column);
}

// Callers write the cell text first, so a slot run directly by the signal already reads the new
// text.
void CPageGridCtrl::ReportChange(int row, int column) {
  Q_EMIT cellChanged(row, column);
  if (notifyWindow_ && changeMessage_)
    PostMessageW(notifyWindow_, changeMessage_, static_cast<WPARAM>(row), static_cast<LPARAM>(column));
}

void CPageGridCtrl::OpenList(int row, int column, const std::vector<std::u16string>& items) {
  QComboBox* combo = BeginComboCell(row, column);
  if (!combo) return;
  const QString text = GetCellText(row, column);
  int selected = -1;
  for (const auto& item : items) {
    const QString value = FromU16(item);
    // The count before addItem is the index this item will get. The first item that starts with
    // the cell text wins: "Bo" against "Atlanta", "Boston" selects 1. Without a match -1 leaves
    // nothing selected.
    if (selected < 0 && value.startsWith(text, Qt::CaseInsensitive)) selected = combo->count();
    combo->addItem(value);
  }
  combo->setCurrentIndex(selected);
}

void CPageGridCtrl::OpenTeamList(int row, int column) {
  const auto teams = Teams();
  QComboBox* combo = BeginComboCell(row, column);
  if (!combo) return;
  const QString text = GetCellText(row, column);
  const QString current = CurrentTeamId(row, column);
  int selected = -1;
  int same = -1;
  for (const auto& [location, id] : teams) {
    if (selected < 0 && location.startsWith(text, Qt::CaseInsensitive)) selected = combo->count();
    // Where two teams share the text, the one the cell holds is offered, so
    // that closing the list does not move the cell to the other.
    if (same < 0 && !current.isEmpty() && id == current && location == text) same = combo->count();
    combo->addItem(location, id);
  }
  // With two teams at one location, ids 12 and 15, and a cell holding 15, selected names the first
  // and same the second; same takes precedence.
  combo->setCurrentIndex(same >= 0 ? same : selected);
}

QString CPageGridCtrl::CurrentTeamId(int row, int column) const {
  if (auto chosen = GetCellChosenId(row, column)) return *chosen;
  return GetCellStoredValue(row, column).value_or(QString());
}

// A failed query gives an empty vector, and a record that cannot be read ends the walk with the
// teams collected so far.
std::vector<std::pair<QString, QString>> CPageGridCtrl::Teams() const {
  std::vector<std::pair<QString, QString>> teams;
  ComPtr<IXMLDOMDocument> answer;
  const std::u16string league = ToU16(m_bstrLeagueId);
  if (CSportsDBClient::Instance().SelectTeamsOfLeague(league.c_str(),
                                                      answer.ReleaseAndGetAddressOf()) != S_OK ||
      !answer)
    return teams;
  ComPtr<IXMLDOMNodeList> records;
  if (answer->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !records)
    return teams;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    Bstr location;
    Bstr id;
    // A record without a location ends the list, as the location walk does.
    if (GetXmlChildText(u"LOC", record.Get(), location.Out()) != S_OK) break;
    GetXmlChildText(u"TMID", record.Get(), id.Out());
    teams.emplace_back(FromU16(std::u16string(location.View())), FromU16(std::u16string(id.View())));
  }
  return teams;
}

// Goes from the location shown in teamColumn to the team's id and from there to its roster.
// Because the shown text is used, a team edit not yet saved already changes the list. A failure at
// any step yields an empty list.
std::vector<std::u16string> CPageGridCtrl::Players(int row, int teamColumn) const {
  std::vector<std::u16string> texts;
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> teams;
  const std::u16string league = ToU16(m_bstrLeagueId);
  if (client.SelectTeamsOfLeague(league.c_str(), teams.ReleaseAndGetAddressOf()) != S_OK || !teams)
    return texts;
  const std::u16string location = ToU16(GetCellText(row, teamColumn));
  Bstr team;
  if (LookupTeamIdByLocation(teams.Get(), location.c_str(), team.Out()) != S_OK) return texts;
  ComPtr<IXMLDOMDocument> roster;
  if (client.SelectRostersOfTeam(team.Get(), roster.ReleaseAndGetAddressOf()) == S_OK && roster)
    CollectRecordDisplayNames(roster.Get(), texts);
  return texts;
}

std::vector<std::u16string> CPageGridCtrl::ShortNames(bool conferences) const {
  std::vector<std::u16string> texts;
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> answer;
  const std::u16string league = ToU16(m_bstrLeagueId);
  const HRESULT hr =
      conferences ? client.SelectConferences(league.c_str(), answer.ReleaseAndGetAddressOf(), true)
                  : client.SelectDivisions(league.c_str(), answer.ReleaseAndGetAddressOf(), true);
  if (hr == S_OK && answer) CollectRecordShortNames(answer.Get(), texts);
  return texts;
}

void CPageGridCtrl::OnCellChosen(int row, int column, const QString& text, const QVariant& key) {
  // Columns without a team list, choices without a key and rows out of range take the plain text
  // path, where OnCellChanged checks the range itself.
  const GridEditor* editor = FindGridEditor(editors_, m_nPageKind, column);
  if (!editor || editor->kind != GridEditorKind::TeamList || !key.isValid() || row < 0 ||
      row >= GetItemCount()) {
    OnCellChanged(row, column, text);
    return;
  }
  const QString id = key.toString();
  if (GetCellText(row, column) != text) {
    OnCellChanged(row, column, text);
    SetCellChosenId(row, column, id);
    return;
  }
  // The text is equal here, so only the id can differ. Id 12 chosen over 12 is no change; 15
  // chosen over 12 is marked and reported although the cell looks the same.
  if (CurrentTeamId(row, column) == id) return;
  SetCellEdited(row, column, true);
  SetCellChosenId(row, column, id);
  ReportChange(row, column);
}

void CPageGridCtrl::OnCellChanged(int row, int column, const QString& text) {
  if (row < 0 || column < 0 || row >= GetItemCount()) return;
  QString value = text;
  const GridEditor* editor = FindGridEditor(editors_, m_nPageKind, column);
  // Key columns keep just the leading number: "12 abc" is stored as "12". Text without a positive
  // number leaves the cell as it was.
  if (editor && editor->integerKey) {
    const long long number = LeadingNumber(text);
    if (number <= 0) return;
    value = QString::number(number);
  }
  // Compared after the number is normalized, so "012" typed over "12" is no change.
  if (GetCellText(row, column) == value) return;
  SetItemText(row, column, value);
  SetCellEdited(row, column, true);
  ReportChange(row, column);
  EnsureCellVisible(row, column);
  if (ExtendedStyle() & LVS_EX_FULLROWSELECT) SelectCell(row, column);
}
