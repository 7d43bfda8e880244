/*
 * Translates game records between XML and rows of text for the schedule pages, and picks the
 * table, template and columns that belong to a sport. The column list from ScheduleColumns ties
 * reading and writing together: ReadCompetitionRecord produces one text per column and
 * WriteCompetitionRecord expects them in the same order, so a text's index is its column's index.
 * The remaining functions order, search and count the records of a database answer. No state is
 * kept between calls.
 */
#include "ScheduleHelpers.h"

#include <algorithm>
#include <iterator>

#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace schedule {

namespace {

// The order is part of the contract with the read and write functions. Column 0 is a blank one
// without a field, which is why their loops start at 1, and Game Time must be at index 10 for LGID
// to be written right after it.
constexpr ScheduleColumn kCommon[] = {
    {u"", LVCFMT_LEFT, 15, nullptr},
    {u"Disabled", LVCFMT_CENTER, 55, u"DISABLED"},
    {u"Game ID", LVCFMT_LEFT, 60, u"COMPID"},
    {u"Group", LVCFMT_LEFT, 60, u"GROUPID"},
    {u"Priority", LVCFMT_LEFT, 50, u"PRIORITY"},
    {u"Visitor", LVCFMT_CENTER, 100, u"VTMID"},
    {u"Score", LVCFMT_CENTER, 45, u"VSCORE"},
    {u"Home", LVCFMT_CENTER, 100, u"HTMID"},
    {u"Score", LVCFMT_CENTER, 45, u"HSCORE"},
    {u"Date/Time", LVCFMT_LEFT, 100, u"GAMEDATETIME"},
    {u"Game Time", LVCFMT_LEFT, 60, u"GAMETIME"},
    {u"Period", LVCFMT_CENTER, 50, u"PERIOD"}};

constexpr ScheduleColumn kBaseball[] = {
    {u"T/B", LVCFMT_CENTER, 40, u"TOP_BOTTOM"},
    {u"Balls", LVCFMT_CENTER, 40, u"BALLS"},
    {u"Strikes", LVCFMT_CENTER, 40, u"STRIKES"},
    {u"Outs", LVCFMT_CENTER, 40, u"OUTS"},
    {u"Runners", LVCFMT_CENTER, 40, u"RUNNERS"},
    {u"Batter", LVCFMT_LEFT, 70, u"BATTERID"},
    {u"On 1st", LVCFMT_LEFT, 70, u"ONBASE1"},
    {u"On 2nd", LVCFMT_LEFT, 70, u"ONBASE2"},
    {u"On 3rd", LVCFMT_LEFT, 70, u"ONBASE3"},
    {u"V Pitcher", LVCFMT_CENTER, 70, u"VPITCHID"},
    {u"H Pitcher", LVCFMT_CENTER, 70, u"HPITCHID"},
    {u"Save", LVCFMT_CENTER, 70, u"SAVEPITCHID"},
    {u"V Record", LVCFMT_LEFT, 70, u"VRECORD"},
    {u"H Record", LVCFMT_LEFT, 70, u"HRECORD"},
    {u"V Rank", LVCFMT_CENTER, 30, u"VRANK"},
    {u"H Rank", LVCFMT_CENTER, 30, u"HRANK"},
    {u"Game Note", LVCFMT_LEFT, 220, u"GAMENOTE"},
    {u"Game Status", LVCFMT_CENTER, 20, u"GAMESTATUS"}};

constexpr ScheduleColumn kTeamInfo[] = {
    {u"V Record", LVCFMT_LEFT, 70, u"VRECORD"},
    {u"H Record", LVCFMT_LEFT, 70, u"HRECORD"},
    {u"V Rank", LVCFMT_CENTER, 30, u"VRANK"},
    {u"H Rank", LVCFMT_CENTER, 30, u"HRANK"},
    {u"Game Note", LVCFMT_LEFT, 220, u"GAMENOTE"},
    {u"Game Status", LVCFMT_CENTER, 20, u"GAMESTATUS"}};

constexpr ScheduleColumn kHockeyStars[] = {
    {u"First Star", LVCFMT_LEFT, 70, u"FIRSTSTARID"},
    {u"Second Star", LVCFMT_LEFT, 70, u"SECONDSTARID"},
    {u"Third Star", LVCFMT_LEFT, 70, u"THIRDSTARID"}};

// The index is a sum of bases: 1 for first, 2 for second, 4 for third. So 5 = 1 + 4 is "On 1st &
// 3rd" and 7 is "Bases Loaded". Reordering the texts would change the meaning of stored values.
constexpr const char16_t* kRunners[] = {u"None on", u"On 1st",       u"On 2nd",
                                        u"On 1st & 2nd", u"On 3rd",  u"On 1st & 3rd",
                                        u"On 2nd & 3rd", u"Bases Loaded"};

// WriteCompetitionRecord skips a column whose element is absent, so a new column needs its element
// here as well or its text is dropped silently. Baseball has INNING where the other two templates
// have PERIOD; LGID is present although no column shows it.
constexpr const char16_t* kBaseballRecord =
    u"<Record Table=\"\"><DISABLED/><COMPID/><LGID/><GROUPID/><PRIORITY/><VTMID/><HTMID/>"
    u"<VSCORE/><HSCORE/><GAMEDATETIME/><GAMETIME/><INNING/><VRECORD/><HRECORD/><VRANK/><HRANK/>"
    u"<GAMENOTE/><GAMESTATUS/><TOP_BOTTOM/><BALLS/><STRIKES/><OUTS/><RUNNERS/><BATTERID/>"
    u"<ONBASE1/><ONBASE2/><ONBASE3/><VPITCHID/><HPITCHID/><SAVEPITCHID/></Record>";
constexpr const char16_t* kHockeyRecord =
    u"<Record Table=\"\"><DISABLED/><COMPID/><LGID/><GROUPID/><PRIORITY/><VTMID/><HTMID/>"
    u"<VSCORE/><HSCORE/><GAMEDATETIME/><GAMETIME/><PERIOD/><VRECORD/><HRECORD/><VRANK/><HRANK/>"
    u"<GAMENOTE/><GAMESTATUS/><FIRSTSTARID/><SECONDSTARID/><THIRDSTARID/></Record>";
constexpr const char16_t* kOtherRecord =
    u"<Record Table=\"\"><DISABLED/><COMPID/><LGID/><GROUPID/><PRIORITY/><VTMID/><HTMID/>"
    u"<VSCORE/><HSCORE/><GAMEDATETIME/><GAMETIME/><PERIOD/><VRECORD/><HRECORD/><VRANK/><HRANK/>"
    u"<GAMENOTE/><GAMESTATUS/></Record>";

QString FromBstr(const Bstr& text) {
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.View().size()));
}

// The null test must come before the string_view is built, since the blank column 0 has no field.
const char16_t* FieldOf(const ScheduleColumn& column, Sport sport) {
  // Baseball keeps its innings where the other sports keep their periods.
  if (sport == Sport::Baseball && column.field && std::u16string_view(column.field) == u"PERIOD")
    return u"INNING";
  return column.field;
}

}  // namespace

// FLAG is the only child that starts with a text; the others are empty until filled. GamesForm
// passes this template on as its changeTemplate.
const char16_t* const kChangeRowTemplate =
    u"<Record Table=\"NEWUPDATE\"><COMPID/><UPDATEID/><TABLENAME/><LGID/><FLAG>1</FLAG>"
    u"<TIME_STAMP/><VTMID/><HTMID/><GAMEDATETIME/></Record>";

// The comparison ignores case but not blanks: "HOCKEY" is found, " Hockey" is not. An unknown or
// empty text gives None, which the functions below treat as having no table, template or page.
Sport SportOf(const QString& sportText) {
  static constexpr std::pair<const char16_t*, Sport> kSports[] = {
      {u"Baseball", Sport::Baseball},
      {u"Basketball", Sport::Basketball},
      {u"Football", Sport::Football},
      {u"Hockey", Sport::Hockey},
      {u"Soccer", Sport::Soccer}};
  for (const auto& [name, sport] : kSports)
    if (sportText.compare(QString::fromUtf16(name), Qt::CaseInsensitive) == 0) return sport;
  return Sport::None;
}

// The enumerator's number doubles as the page kind. Soccer has no kind of its own and uses 3, the
// hockey schedule's; None gives -1, the kind that opens no editor.
int PageKindOf(Sport sport) {
  if (sport == Sport::None) return -1;
  return sport == Sport::Soccer ? 3 : static_cast<int>(sport);
}

// Soccer games are kept in the hockey table, yet RecordTemplate and ScheduleColumns give soccer no
// star fields. Null for None, so the result needs a test before use.
const char16_t* CompetitionsTable(Sport sport) {
  switch (sport) {
    case Sport::Baseball:
      return u"BA_COMPETITIONS";
    case Sport::Basketball:
      return u"BB_COMPETITIONS";
    case Sport::Football:
      return u"FB_COMPETITIONS";
    case Sport::Hockey:
    case Sport::Soccer:
      return u"HK_COMPETITIONS";
    case Sport::None:
      break;
  }
  return nullptr;
}

// Baseball gets 12 + 18 = 30 columns, hockey 12 + 6 + 3 = 21, the other sports 18. None gets just
// the 12 common ones, so callers that need a real sport must check for it themselves.
std::vector<ScheduleColumn> ScheduleColumns(Sport sport) {
  std::vector<ScheduleColumn> columns(std::begin(kCommon), std::end(kCommon));
  if (sport == Sport::Baseball) {
    columns.insert(columns.end(), std::begin(kBaseball), std::end(kBaseball));
    // The common list names PERIOD; the copy is patched here so that baseball reads and writes
    // INNING while the shared table stays unchanged.
    for (ScheduleColumn& column : columns) column.field = FieldOf(column, sport);
  } else if (sport != Sport::None) {
    columns.insert(columns.end(), std::begin(kTeamInfo), std::end(kTeamInfo));
    if (sport == Sport::Hockey)
      columns.insert(columns.end(), std::begin(kHockeyStars), std::end(kHockeyStars));
  }
  return columns;
}

const char16_t* RecordTemplate(Sport sport) {
  switch (sport) {
    case Sport::Baseball:
      return kBaseballRecord;
    case Sport::Hockey:
      return kHockeyRecord;
    case Sport::Basketball:
    case Sport::Football:
    case Sport::Soccer:
      return kOtherRecord;
    case Sport::None:
      break;
  }
  return nullptr;
}

// Only the table name varies. Sports that share a table, such as hockey and soccer, therefore get
// the same form.
TrackedForm GamesForm(const std::u16string& table) {
  return TrackedForm{
      .table = table,
      .idField = u"COMPID",
      .recordKeep = {u"PRIORITY", u"GROUPID"},
      .newRecordKeep = {u"LGID", u"COMPID"},
      .updateParameters = {u"TABLENAME", u"COMPID", u"LGID"},
      .newUpdateParameters = {u"TABLENAME", u"LGID", u"COMPID"},
      .changeTemplate = kChangeRowTemplate,
      .changeKeep = {u"COMPID", u"UPDATEID"},
      .newChangeKeep = {u"COMPID", u"UPDATEID", u"VTMID", u"HTMID", u"GAMEDATETIME", u"TABLENAME"},
      .idParameters = {u"LGID", u"VTMID", u"HTMID", u"GAMEDATETIME"},
      .newTableAction = u"Update",
      .newUpdateAction = u"Resolve"};
}

// Blanks around the number are ignored: " 3 " gives "On 1st & 2nd". An empty text, a non-number or
// a value outside 0 to 7 gives an empty text, not an error.
QString RunnersText(const QString& stored) {
  bool ok = false;
  const int value = stored.trimmed().toInt(&ok);
  if (!ok || value < 0 || value >= static_cast<int>(std::size(kRunners))) return {};
  return QString::fromUtf16(kRunners[value]);
}

// The reverse of RunnersText, ignoring case. A text not in the list becomes "0", so an
// out-of-range value that was shown as blank comes back as "None on".
QString RunnersValue(const QString& shown) {
  for (size_t k = 0; k < std::size(kRunners); ++k)
    if (shown.compare(QString::fromUtf16(kRunners[k]), Qt::CaseInsensitive) == 0)
      return QString::number(k);
  return QStringLiteral("0");
}

HRESULT ReadCompetitionRecord(IXMLDOMNode* record, Sport sport, std::vector<QString>& values) {
  // The empty first entry stands for the blank column 0 and keeps values[k] beside columns[k]. It
  // is there even when the call fails.
  values.assign(1, QString());
  if (!record) return E_POINTER;
  if (sport == Sport::None) return E_INVALIDARG;
  const std::vector<ScheduleColumn> columns = ScheduleColumns(sport);
  for (size_t k = 1; k < columns.size(); ++k) {
    Bstr text;
    // Any answer but S_OK ends the read with E_FAIL. The values collected up to then stay in the
    // vector, so the caller must not use them as a full row.
    if (GetXmlChildText(columns[k].field, record, text.Out()) != S_OK) return E_FAIL;
    values.push_back(FromBstr(text));
  }
  return S_OK;
}

HRESULT WriteCompetitionRecord(IXMLDOMNode* record, Sport sport,
                               const std::vector<QString>& values, const QString& league) {
  if (!record) return E_POINTER;
  const std::vector<ScheduleColumn> columns = ScheduleColumns(sport);
  // Fewer values than columns are refused before anything is written; extra ones are ignored. A
  // failure later on leaves the fields already written in the record.
  if (sport == Sport::None || values.size() < columns.size()) return E_INVALIDARG;
  const auto set = [record](const char16_t* name, const QString& value) -> HRESULT {
    ComPtr<IXMLDOMNode> element;
    if (record->selectSingleNode(Bstr(name).Get(), element.ReleaseAndGetAddressOf()) != S_OK ||
        !element)
      return S_OK;  // the template lacks it
    return element->put_text(Bstr(value.toStdU16String()).Get());
  };
  for (size_t k = 1; k < columns.size(); ++k) {
    HRESULT hr = set(columns[k].field, values[k]);
    // LGID has no column, so it is written once along the way, after GAMETIME at index 10. Each
    // sport has at least 18 columns, so the loop always gets there.
    if (SUCCEEDED(hr) && k == 10) hr = set(u"LGID", league);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Only Record elements directly under the root are taken, in document order. An answer without
// records is a success with an empty list.
HRESULT Records(IXMLDOMDocument* answer, ComPtr<IXMLDOMNodeList>& records) {
  if (!answer) return E_POINTER;
  HRESULT hr =
      answer->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
  return S_OK;
}

// Blanks around the text are trimmed before parsing. A DATE counts days, with the time as
// fraction: 19:30 alone is 0.8125, below 1, and so counts as no start.
std::optional<DATE> GameStart(const QString& stored) {
  DATE date = 0;
  if (!platform::ParseDate(stored.trimmed().toStdU16String(), date)) return std::nullopt;
  // A time alone lies on day 0; no game of a schedule starts before 1900.
  if (date < 1) return std::nullopt;
  return date;
}

// Returns positions, not texts: for an unreadable start, a later game and an earlier game the
// answer is 2, 1, 0. The texts are parsed once up front, as the sort compares each of them several
// times.
std::vector<size_t> StartOrder(const std::vector<QString>& starts) {
  std::vector<std::optional<DATE>> moments;
  moments.reserve(starts.size());
  for (const QString& start : starts) moments.push_back(GameStart(start));
  std::vector<size_t> order(starts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t left, size_t right) {
    const std::optional<DATE>& a = moments[left];
    const std::optional<DATE>& b = moments[right];
    // Games without a readable start go behind all others. Two of them compare as equal, and the
    // stable sort then keeps their stored order, as it does for games with the same start.
    if (!a || !b) return a.has_value() && !b.has_value();
    return *a < *b;
  });
  return order;
}

HRESULT RecordsByStart(IXMLDOMDocument* answer, std::vector<ComPtr<IXMLDOMNode>>& records) {
  records.clear();
  ComPtr<IXMLDOMNodeList> list;
  const HRESULT hr = Records(answer, list);
  if (FAILED(hr)) return hr;
  // The count stays 0 if get_length fails, which ends as an empty result with S_OK.
  LONG count = 0;
  list->get_length(&count);
  std::vector<ComPtr<IXMLDOMNode>> stored;
  std::vector<QString> starts;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(list->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    // Both vectors must grow together, since StartOrder's positions in `starts` are used as
    // positions in `stored`. The text is read before the record is moved away. An item that cannot
    // be fetched ends the loop, and the records before it are still returned.
    starts.push_back(ChildText(record.Get(), u"GAMEDATETIME"));
    stored.push_back(std::move(record));
  }
  records.reserve(stored.size());
  // Each position occurs once in the order, so no record is moved from twice.
  for (size_t i : StartOrder(starts)) records.push_back(std::move(stored[i]));
  return S_OK;
}

// A null record, a null field and a failed read all give an empty text; callers cannot tell these
// from a field that is empty.
QString ChildText(IXMLDOMNode* record, const char16_t* field) {
  Bstr text;
  if (!record || !field || GetXmlChildText(field, record, text.Out()) != S_OK) return {};
  return FromBstr(text);
}

// The match is exact, including case and blanks. Searching for an empty text also counts records
// whose field cannot be read, because ChildText gives an empty text for them.
int CountMatches(IXMLDOMDocument* answer, const char16_t* field, const QString& text,
                 ComPtr<IXMLDOMNode>* first) {
  ComPtr<IXMLDOMNodeList> records;
  if (!answer || FAILED(Records(answer, records))) return 0;
  LONG count = 0;
  records->get_length(&count);
  int matches = 0;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    if (ChildText(record.Get(), field) != text) continue;
    // The first match is stored and later ones only raise the count. Without a match `*first`
    // keeps what it held, so the caller should go by the returned number.
    if (matches++ == 0 && first) *first = record;
  }
  return matches;
}

void NewGameStamps(const SYSTEMTIME& now, char dateSeparator, QString& date, QString& time) {
  // Hours 0 and 12 both show as 12: 0:07 becomes "12:07 AM" and 12:07 becomes "12:07 PM", while
  // 15:04 becomes "3:04 PM".
  const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
  // The date text uses the 24-hour clock with an unpadded hour; month, day and minute have two
  // digits. With '/' a game at seven past midnight on 5 March 2024 reads "2024/03/05 0:07".
  date = QString::asprintf("%d%c%02d%c%02d %d:%02d", now.wYear, dateSeparator, now.wMonth,
                           dateSeparator, now.wDay, now.wHour, now.wMinute);
  time = QString::asprintf("%d:%02d %s", hour12, now.wMinute, now.wHour < 12 ? "AM" : "PM");
}

// Length, order and case all count, so the same texts in another order are not equal.
bool StringArraysEqual(const std::vector<QString>& left, const std::vector<QString>& right) {
  return left == right;
}

}  // namespace schedule
