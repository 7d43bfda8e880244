/*
 * Moves a schedule game between its stored record, the row of the grid and the change document
 * sent to the database. ReadGameFields takes the stored values from a record, and RowForm and
 * StoredForm shift them to and from the row's numbering. On saving, RowValues turns the shown
 * cells back into ids, GameToWrite lays the edited cells over the stored game, and the two Append
 * functions build the record and add it to the document. A name that does not lead to exactly one
 * id stops this with a Refusal that tells the column and the text. The roster functions at the end
 * are independent of the schedule.
 */
#include "MLBPageRules.h"

#include <iterator>

#include "CSportsDBClient.h"
#include "MLBGridRules.h"
#include "PageHelpers.h"
#include "ScheduleHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/md5.h"
#include "platform/winuser.h"
#include "platform/xpathliteral.h"

using page_helpers::FromBstr;
using platform::Bstr;
using platform::ComPtr;

namespace mlb_schedule {

namespace {

// The position in this list is the column number used by the grid rules, by the written fields
// above the record builder and by the row values, so a column cannot be moved or inserted here
// alone.
constexpr std::array<Column, kColumnCount> kColumns = {{
    {u"", LVCFMT_LEFT, 15},
    {u"Disabled", LVCFMT_CENTER, 55},
    {u"Game ID", LVCFMT_LEFT, 160},
    {u"Group", LVCFMT_LEFT, 60},
    {u"Priority", LVCFMT_LEFT, 50},
    {u"Visitor", LVCFMT_CENTER, 100},
    {u"Score", LVCFMT_CENTER, 45},
    {u"Home", LVCFMT_CENTER, 100},
    {u"Score", LVCFMT_CENTER, 45},
    {u"Date/Time", LVCFMT_LEFT, 100},
    {u"Game Time", LVCFMT_LEFT, 60},
    {u"Period", LVCFMT_CENTER, 50},
    {u"T/B", LVCFMT_CENTER, 40},
    {u"V Hits", LVCFMT_CENTER, 45},
    {u"V Errors", LVCFMT_CENTER, 45},
    {u"H Hits", LVCFMT_CENTER, 45},
    {u"H Errors", LVCFMT_CENTER, 45},
    {u"Balls", LVCFMT_CENTER, 40},
    {u"Strikes", LVCFMT_CENTER, 40},
    {u"Outs", LVCFMT_CENTER, 40},
    {u"Runners", LVCFMT_CENTER, 40},
    {u"Batter", LVCFMT_LEFT, 70},
    {u"On 1st", LVCFMT_LEFT, 70},
    {u"On 2nd", LVCFMT_LEFT, 70},
    {u"On 3rd", LVCFMT_LEFT, 70},
    {u"V Pitcher", LVCFMT_CENTER, 70},
    {u"H Pitcher", LVCFMT_CENTER, 70},
    {u"Save", LVCFMT_CENTER, 70},
    {u"V Record", LVCFMT_LEFT, 70},
    {u"H Record", LVCFMT_LEFT, 70},
    {u"V Rank", LVCFMT_CENTER, 30},
    {u"H Rank", LVCFMT_CENTER, 30},
    {u"Game Note", LVCFMT_LEFT, 220},
    {u"Game Status", LVCFMT_CENTER, 20},
}};

// The fields of stored values 1 to 31.
constexpr const char16_t* kStoredFields[kStoredCount] = {
    nullptr,       u"DISABLED",  u"COMPID",   u"GROUPID",     u"PRIORITY", u"VTMID",
    u"VSCORE",     u"HTMID",     u"HSCORE",   u"GAMEDATETIME", u"GAMETIME", u"INNING",
    u"TOP_BOTTOM", u"VHITS",     u"VERR",     u"HHITS",       u"HERR",     u"BALLS",
    u"STRIKES",    u"OUTS",      u"RUNNERS",  u"BATTERID",    u"ONBASE1",  u"ONBASE2",
    u"ONBASE3",    u"VPITCHID",  u"HPITCHID", u"SAVEPITCHID", u"VRECORD",  u"HRECORD",
    u"GAMENOTE",   u"GAMESTATUS"};

// The record's elements and the row value each is written from; the hits,
// errors and ranks are not written.
constexpr std::pair<const char16_t*, int> kWritten[] = {
    {u"DISABLED", 1},     {u"COMPID", 2},      {u"GROUPID", 3},      {u"PRIORITY", 4},
    {u"VTMID", 5},        {u"VSCORE", 6},      {u"HTMID", 7},        {u"HSCORE", 8},
    {u"GAMEDATETIME", 9}, {u"GAMETIME", 10},   {u"INNING", 11},      {u"TOP_BOTTOM", 12},
    {u"BALLS", 17},       {u"STRIKES", 18},    {u"OUTS", 19},        {u"RUNNERS", 20},
    {u"BATTERID", 21},    {u"ONBASE1", 22},    {u"ONBASE2", 23},     {u"ONBASE3", 24},
    {u"VPITCHID", 25},    {u"HPITCHID", 26},   {u"SAVEPITCHID", 27}, {u"VRECORD", 28},
    {u"HRECORD", 29},     {u"GAMENOTE", 32},   {u"GAMESTATUS", 33}};

constexpr const char16_t* kTable = u"BA_COMPETITIONS";

// The records of an answer whose `field` is `text`, counted; the first kept.
int Matches(IXMLDOMNode* answer, const char16_t* field, const QString& text,
            ComPtr<IXMLDOMNode>* first) {
  // Failures on the way give 0 as well, so the caller sees an unreadable answer as a name that was
  // not found.
  if (!answer) return 0;
  ComPtr<IXMLDOMNode> root;
  if (answer->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !root)
    return 0;
  // The text is turned into an XPath literal, because an apostrophe or quote in a name would
  // otherwise end the string early and break the path.
  const std::u16string path = u".//Record[" + std::u16string(field) + u"=" +
                              platform::XPathStringLiteral(text.toStdU16String()) + u"]";
  ComPtr<IXMLDOMNodeList> records;
  if (FAILED(root->selectNodes(Bstr(path).Get(), records.ReleaseAndGetAddressOf())) || !records)
    return 0;
  LONG count = 0;
  records->get_length(&count);
  if (count > 0 && first) records->get_item(0, first->ReleaseAndGetAddressOf());
  return static_cast<int>(count);
}

// The id of the one record naming `text`; a refusal otherwise.
HRESULT MapName(IXMLDOMNode* answer, const char16_t* nameField, const char16_t* idField,
                const QString& text, int column, QString& id, Refusal& refusal) {
  id.clear();
  ComPtr<IXMLDOMNode> record;
  const int count = Matches(answer, nameField, text, &record);
  // Only a single match is accepted. Two players of the same name are refused as ambiguous instead
  // of taking the first; one match without a readable id is refused as not found.
  if (count == 1) {
    Bstr value;
    if (GetXmlChildText(idField, record.Get(), value.Out()) == S_OK) {
      id = FromBstr(value);
      return S_OK;
    }
  }
  refusal = Refusal{column, text, count > 1};
  return E_INVALIDARG;
}

// Only blanks at the front are removed; those at the end stay and take part in the name
// comparison.
QString TrimLeadingBlanks(const QString& text) {
  qsizetype at = 0;
  while (at < text.size() && text[at] == u' ') ++at;
  return text.mid(at);
}

HRESULT GameRecord(const std::vector<QString>& rowValues, const QString& league,
                   ComPtr<IXMLDOMNode>& game) {
  // The written fields reach up to row value 33, and the Append functions index the row after this
  // call has succeeded, so this check covers them too.
  if (rowValues.size() < static_cast<size_t>(kColumnCount)) return E_INVALIDARG;
  HRESULT hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(),
                               schedule::RecordTemplate(schedule::Sport::Baseball));
  if (FAILED(hr)) return hr;
  if (!game) return E_FAIL;
  for (const auto& [field, index] : kWritten) {
    hr = page_helpers::SetChild(game.Get(), field, rowValues[static_cast<size_t>(index)]);
    if (FAILED(hr)) return hr;
  }
  // The row has no league column, so the league comes from the caller.
  return page_helpers::SetChild(game.Get(), u"LGID", league);
}

}  // namespace

const std::array<Column, kColumnCount>& Columns() { return kColumns; }

std::uint32_t CompetitionKey(std::u16string_view compId) {
  // The key is the first four digest bytes, highest first: 01 02 03 04 gives 0x01020304. With 32
  // bits two ids can share a key, so equal keys do not prove equal ids.
  const platform::Md5Digest digest = platform::Md5OfUtf16(compId);
  return (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
         (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
}

QString RunnerText(const QString& stored) { return schedule::RunnersText(stored); }

int RunnerValue(const QString& shown) {
  // Goes backwards by showing each value from 0 to 7 and comparing, so the wording stays defined
  // in RunnersText alone.
  for (int value = 0; value < 8; ++value) {
    if (shown.compare(schedule::RunnersText(QString::number(value)), Qt::CaseInsensitive) == 0)
      return value;
  }
  return -1;
}

void AddStamps(const SYSTEMTIME& now, QString& date, QString& time) {
  schedule::NewGameStamps(now, '/', date, time);
}

std::vector<bool> ReadGameFields(IXMLDOMNode* record, std::vector<QString>& values) {
  values.assign(kStoredCount, QString());
  std::vector<bool> present(kStoredCount, false);
  if (!record) return present;
  // Value 0 has no field and counts as present, so that ReadStoredGame fails only for a field that
  // is really absent. Without a record even this flag is false.
  present[0] = true;
  for (size_t k = 1; k < kStoredCount; ++k) {
    Bstr text;
    if (GetXmlChildText(kStoredFields[k], record, text.Out()) != S_OK) continue;
    values[k] = FromBstr(text);
    present[k] = true;
  }
  return present;
}

HRESULT ReadStoredGame(IXMLDOMNode* record, std::vector<QString>& values) {
  if (!record) return E_POINTER;
  const std::vector<bool> present = ReadGameFields(record, values);
  // One absent field is enough to fail; the values that were found are already in `values` by
  // then.
  for (const bool there : present)
    if (!there) return E_FAIL;
  return S_OK;
}

std::vector<QString> StoredForm(const std::vector<QString>& rowValues) {
  // Stored value 30 comes from row value 32 and 31 from 33, so the two ranks at 30 and 31 are
  // passed over. A short row leaves the remaining values empty.
  std::vector<QString> stored(kStoredCount);
  for (int k = 0; k < kStoredCount && static_cast<size_t>(k) < rowValues.size(); ++k) {
    // The ranks are shown in place of nothing stored: the note and the
    // status follow them in the row.
    const int from = k < column::kVisitorRank ? k : k + 2;
    if (static_cast<size_t>(from) < rowValues.size()) stored[static_cast<size_t>(k)] = rowValues[static_cast<size_t>(from)];
  }
  return stored;
}

std::vector<QString> RowForm(const std::vector<QString>& storedValues) {
  // The reverse shift: stored 30 goes to 32 and 31 to 33, which leaves the ranks at 30 and 31
  // empty.
  std::vector<QString> row(kColumnCount);
  for (int k = 0; k < kStoredCount && static_cast<size_t>(k) < storedValues.size(); ++k) {
    const int to = k < column::kVisitorRank ? k : k + 2;
    row[static_cast<size_t>(to)] = storedValues[static_cast<size_t>(k)];
  }
  return row;
}

// Works through the columns from left to right, and that order matters: the team ids of columns 5
// and 7 must be in `values` before the player columns 21 to 27 look names up in those teams'
// rosters. The first refusal ends the run, with the later columns still empty.
HRESULT RowValues(const FilledGame* filled, const std::function<QString(int)>& cell,
                  const std::function<bool(int)>& cellEdited, const NameSources& sources,
                  std::vector<QString>& values, std::vector<bool>& edited, Refusal& refusal,
                  const std::function<std::optional<QString>(int)>& chosen) {
  values.assign(kColumnCount, QString());
  edited.assign(kColumnCount, false);
  const auto roster = [&](const QString& team) -> IXMLDOMNode* {
    // Without a team or a roster source there is no answer to search, and the player's name is
    // then refused as not found.
    return team.isEmpty() || !sources.roster ? nullptr : sources.roster(team);
  };
  for (int c = 1; c < kColumnCount; ++c) {
    const size_t k = static_cast<size_t>(c);
    const QString text = cell(c);
    if ((c == column::kVisitor || c == column::kHome) && chosen) {
      // A team picked from the list brings its id along, so no lookup by name is needed and two
      // teams shown under the same name do not lead to a refusal. It counts as edited only if the
      // id differs from the stored one.
      if (std::optional<QString> team = chosen(c)) {
        values[k] = *team;
        edited[k] = !filled || k >= filled->stored.size() || *team != filled->stored[k];
        continue;
      }
    }
    // A cell that shows what it was filled with holds its stored value,
    // edited or not (a toggle clicked twice is back where it was); an edited
    // player's name is looked up again, as the side at bat may have changed.
    const bool player = c >= column::kBatter && c <= column::kSavePitcher;
    if (filled && k < filled->stored.size() && k < filled->shown.size() &&
        (!cellEdited(c) || (!player && text == filled->shown[k]))) {
      // The edited flag stays false here, which makes GameToWrite keep the stored game's value for
      // this column.
      values[k] = filled->stored[k];
      continue;
    }
    edited[k] = true;
    HRESULT hr = S_OK;
    // An emptied team, runners or player cell is not an error: nothing is looked up, and the value
    // stays empty but marked as edited.
    if (c == column::kVisitor || c == column::kHome) {
      if (!text.isEmpty())
        hr = MapName(sources.teams, u"LOC", u"TMID", text, c, values[k], refusal);
    } else if (c == column::kRunners) {
      if (!text.isEmpty()) {
        const int value = RunnerValue(text);
        if (value < 0) {
          refusal = Refusal{c, text, false};
          hr = E_INVALIDARG;
        } else {
          values[k] = QString::number(value);
        }
      }
    } else if (c >= column::kBatter && c <= column::kSavePitcher) {
      const QString name = TrimLeadingBlanks(text);
      if (!name.isEmpty()) {
        // The home side stands for column 26, which none of the tests below changes. Column 25
        // takes the visitors, 21 to 24 the side at bat and 27 the side MLBSaveSideColumn names,
        // which may be -1.
        int side = column::kHome;
        if (c == column::kVisitorPitcher)
          side = column::kVisitor;
        else if (c < column::kVisitorPitcher)
          side = MLBBattingSideColumn(cell);
        else if (c == column::kSavePitcher)
          side = MLBSaveSideColumn(cell);
        if (side >= 0) {
          hr = MapName(roster(values[static_cast<size_t>(side)]), u"DISP_NAME", u"PLRID", name, c,
                       values[k], refusal);
        } else {
          // The save outside a final game: the visitors' pitcher, else the
          // home side's, as the cell was filled.
          hr = MapName(roster(values[column::kVisitor]), u"DISP_NAME", u"PLRID", name, c,
                       values[k], refusal);
          // The home roster is tried only if the visitors' had no match; a name found twice among
          // the visitors stays refused. When the second try succeeds, `refusal` still holds the
          // first one, so callers must go by the returned result.
          if (hr == E_INVALIDARG && !refusal.ambiguous)
            hr = MapName(roster(values[column::kHome]), u"DISP_NAME", u"PLRID", name, c,
                         values[k], refusal);
        }
      }
    } else {
      values[k] = text;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::vector<QString> GameToWrite(const std::vector<QString>& rowValues,
                                 const std::vector<bool>& edited,
                                 const std::vector<QString>& stored) {
  // Starts from the stored game and replaces only edited cells. If just the visitor's score was
  // edited to 4, row value 6 becomes 4 and the rest stays as in `stored`. The ranks have no stored
  // value, and GameRecord does not write them.
  std::vector<QString> game = RowForm(stored);
  for (size_t c = 1; c < game.size() && c < rowValues.size() && c < edited.size(); ++c)
    if (edited[c]) game[c] = rowValues[c];
  return game;
}

const TrackedForm& ScheduleForm() {
  static const TrackedForm form = schedule::GamesForm(kTable);
  return form;
}

HRESULT AppendStoredGame(RecordSetDocument& document, LPCOLESTR action,
                         const std::vector<QString>& rowValues, const QString& league) {
  ComPtr<IXMLDOMNode> game;
  HRESULT hr = GameRecord(rowValues, league, game);
  if (FAILED(hr)) return hr;
  // COMPID is passed beside the record to name the game that is changed.
  return AppendTrackedChange(document, ScheduleForm(), game.Get(), action,
                             {{u"COMPID", rowValues[column::kGameId]},
                              {u"LGID", league},
                              {u"TABLENAME", QString::fromUtf16(kTable)}});
}

HRESULT AppendNewGame(RecordSetDocument& document, const std::vector<QString>& rowValues,
                      const QString& league) {
  ComPtr<IXMLDOMNode> game;
  HRESULT hr = GameRecord(rowValues, league, game);
  if (FAILED(hr)) return hr;
  // A new game is passed with its teams and start time beside the record in place of the COMPID
  // that AppendStoredGame gives.
  return AppendTrackedNew(document, ScheduleForm(), game.Get(),
                          {{u"LGID", league},
                           {u"VTMID", rowValues[column::kVisitor]},
                           {u"HTMID", rowValues[column::kHome]},
                           {u"GAMEDATETIME", rowValues[column::kDate]},
                           {u"TABLENAME", QString::fromUtf16(kTable)}});
}

}  // namespace mlb_schedule

namespace mlb_rosters {

const TrackedForm& RostersForm() {
  static const TrackedForm form = RostersTrackedForm(u"Update");
  return form;
}

HRESULT DeleteRostersText(const QString& league, QString& text) {
  text.clear();
  // The league goes into the statement without quotes, so only an integer is accepted; on refusal
  // the text stays empty and nothing can be run by mistake.
  if (!CSportsDBClient::IsSqlInteger(league.toStdU16String())) return E_INVALIDARG;
  static constexpr const char* kPieces[] = {"DELETE",
                                            "FROM ROSTERS",
                                            "WHERE ROSTERS.TMID IN",
                                            "(SELECT TEAMS.TMID",
                                            "FROM TEAMS",
                                            "WHERE TEAMS.LGID = %1)"};
  // Each piece is followed by a tab and a blank, which keeps the last word of one from running
  // into the next. The league takes the place of %1 once the text is complete.
  for (const char* piece : kPieces) text += QString::fromLatin1(piece) + QStringLiteral("\t ");
  text = text.arg(league);
  return S_OK;
}

}  // namespace mlb_rosters
