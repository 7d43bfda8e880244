/*
 * Builds the NFL schedule once, on the first call of NFLSchedule(), and hands out the same object
 * from then on. The column table comes first: seventeen fixed columns, then blocks of leader
 * columns generated from captions and field prefixes, then two closing columns. The record's field
 * list is derived from that table, so the columns have to exist before it. A column's position is
 * part of the contract, because the game id's column, the editor table and the record fields are
 * all found by index.
 */
#include "NFLScheduleColumns.h"

#include "CSportsDBClient.h"
#include "NFLPageEditors.h"
#include "platform/winuser.h"

namespace {

using Form = ScheduleCellForm;
using schedule_columns::Column;

// Shorthand for a column that opens a text editor and is stored exactly as shown, because the form
// keeps its default; a column with a derived text calls Column directly.
LeagueScheduleColumn Text(const char16_t* caption, int format, int width, const char16_t* field,
                          int limit) {
  return Column(caption, format, width, field, GridEditorKind::Text, limit);
}

// The two choices are "*" and a single space, not an empty text. Only "*" is stored as "1"; the
// space, like any other text, becomes "0".
LeagueScheduleColumn Possession(const char16_t* field) {
  LeagueScheduleColumn column =
      Column(u"Poss", LVCFMT_CENTER, 35, field, GridEditorKind::Values, 0, Form::Possession);
  column.values = {QStringLiteral("*"), QStringLiteral(" ")};
  return column;
}

// A leader block: the two names, then the figures (the "Yards" ones wider).
struct Figure {
  const char* caption;
  const char* field;
};

// Appends two name columns and one column for each figure, in the order given. Captions and fields
// are joined from parts: "Visitor", "1st " and "Rushing Att" give "Visitor 1st Rushing Att", and
// "GRUSH1" with "ATT" gives GRUSH1_ATT.
void AddLeaders(std::vector<LeagueScheduleColumn>& columns, const QString& side,
                const QString& leader, const QString& figurePrefix, const QString& fieldPrefix,
                std::initializer_list<Figure> figures) {
  const auto add = [&](const QString& caption, const QString& field, int format, int width,
                       int limit) {
    // Column takes plain pointers and copies what they point to, so these two strings have to live
    // only until it returns.
    const std::u16string text = caption.toStdU16String();
    const std::u16string name = field.toStdU16String();
    LeagueScheduleColumn column =
        Column(text.c_str(), format, width, name.c_str(), GridEditorKind::Text, limit);
    columns.push_back(std::move(column));
  };
  add(side + QStringLiteral(" ") + leader + QStringLiteral(" First Name"),
      fieldPrefix + QStringLiteral("_FNAME"), LVCFMT_LEFT, 120, 20);
  add(side + QStringLiteral(" ") + leader + QStringLiteral(" Last Name"),
      fieldPrefix + QStringLiteral("_LNAME"), LVCFMT_LEFT, 120, 20);
  for (const Figure& figure : figures) {
    const QString caption = QString::fromLatin1(figure.caption);
    // The caption's ending decides the size: "Rushing Yards" gets 50 pixels and three characters,
    // "Rushing TD" 40 pixels and two. A renamed caption can therefore change the editor's limit
    // too.
    const bool yards = caption.endsWith(QStringLiteral("Yards"));
    add(side + QStringLiteral(" ") + figurePrefix + caption,
        fieldPrefix + QStringLiteral("_") + QString::fromLatin1(figure.field), LVCFMT_CENTER,
        yards ? 50 : 40, yards ? 3 : 2);
  }
}

std::vector<LeagueScheduleColumn> MakeColumns() {
  using K = GridEditorKind;
  // These are columns 0 to 16. Game ID has to stay at index 2, the default keyColumn, and a column
  // added or removed here also moves the start index in MakeRecordFields.
  std::vector<LeagueScheduleColumn> columns = {
      Column(u"", LVCFMT_LEFT, 15, u""),
      Column(u"Disabled", LVCFMT_CENTER, 55, u"DISABLED", K::Toggle, 0, Form::GameDisabled),
      Column(u"Game ID", LVCFMT_LEFT, 80, u"COMPID"),
      Text(u"Group", LVCFMT_LEFT, 60, u"GROUPID", 100),
      Column(u"Priority", LVCFMT_LEFT, 50, u"PRIORITY", K::Text, 3, Form::Priority),
      Column(u"Visitor", LVCFMT_CENTER, 100, u"VTMID", K::TeamList, 0, Form::Team),
      Text(u"Score", LVCFMT_CENTER, 45, u"VSCORE", 3),
      Possession(u"GPOSS"),
      Column(u"Home", LVCFMT_CENTER, 100, u"HTMID", K::TeamList, 0, Form::Team),
      Text(u"Score", LVCFMT_CENTER, 45, u"HSCORE", 3),
      Possession(u"HPOSS"),
      Text(u"Date/Time", LVCFMT_LEFT, 120, u"GAMEDATETIME", 16),
      Text(u"Game Time", LVCFMT_LEFT, 60, u"GAMETIME", 8),
      Text(u"Period", LVCFMT_CENTER, 50, u"PERIOD", 2),
      Text(u"Down", LVCFMT_CENTER, 45, u"DOWN", 1),
      Text(u"To Go", LVCFMT_CENTER, 50, u"TOGO", 6),
      Text(u"Ball On", LVCFMT_LEFT, 65, u"BALLON", 16),
  };
  const QString visitor = QStringLiteral("Visitor");
  const QString home = QStringLiteral("Home");
  const std::initializer_list<Figure> passing = {
      {"Att", "ATT"}, {"Comp", "COMP"}, {"Yards", "YARDS"}, {"TD", "TD"}};
  // The figure prefix is empty for passers, so their captions read "Visitor Yards" without a rank.
  // The two blocks of six fill columns 17 to 28.
  AddLeaders(columns, visitor, QStringLiteral("Leading Passer"), QString(), QStringLiteral("GPASS"),
             passing);
  AddLeaders(columns, home, QStringLiteral("Leading Passer"), QString(), QStringLiteral("HPASS"),
             passing);
  const std::initializer_list<Figure> rushing = {
      {"Rushing Att", "ATT"}, {"Rushing Yards", "YARDS"}, {"Rushing TD", "TD"}};
  const std::initializer_list<Figure> receiving = {
      {"Receiver Rec", "REC"}, {"Receiving Yards", "YARDS"}, {"Receiving TD", "TD"}};
  struct Block {
    const QString& side;
    const char* order;
    const char* prefix;
    bool rusher;
  };
  // Four rusher and six receiver blocks of five columns each: 29 to 48, then 49 to 78. The order
  // of this array is the order on the page and in the game record.
  const Block blocks[] = {{visitor, "1st", "GRUSH1", true}, {visitor, "2nd", "GRUSH2", true},
                          {home, "1st", "HRUSH1", true},    {home, "2nd", "HRUSH2", true},
                          {visitor, "1st", "GREC1", false}, {visitor, "2nd", "GREC2", false},
                          {visitor, "3rd", "GREC3", false}, {home, "1st", "HREC1", false},
                          {home, "2nd", "HREC2", false},    {home, "3rd", "HREC3", false}};
  for (const Block& block : blocks) {
    const QString order = QString::fromLatin1(block.order);
    AddLeaders(columns, block.side,
               order + (block.rusher ? QStringLiteral(" Leading Rusher")
                                     : QStringLiteral(" Leading Receiver")),
               order + QStringLiteral(" "), QString::fromLatin1(block.prefix),
               block.rusher ? rushing : receiving);
  }
  columns.push_back(Text(u"Last Scoring Play", LVCFMT_LEFT, 220, u"GAMENOTE", 250));
  columns.push_back(Column(u"Status", LVCFMT_LEFT, 30, u"GAMESTATUS"));
  return columns;
}

// DISABLED, COMPID, LGID, then the game's own fields as the columns hold them.
std::vector<std::u16string> MakeRecordFields(const std::vector<LeagueScheduleColumn>& columns) {
  // This order differs from the columns': both teams come before both scores. LGID has no column
  // and the row header has no field, so columns 0 to 16 also yield seventeen entries.
  std::vector<std::u16string> fields = {
      u"DISABLED", u"COMPID", u"LGID",   u"GROUPID", u"PRIORITY", u"VTMID",
      u"HTMID",    u"VSCORE", u"HSCORE", u"GPOSS",   u"HPOSS",    u"GAMEDATETIME",
      u"GAMETIME", u"PERIOD", u"DOWN",   u"TOGO",    u"BALLON"};
  // From column 17 on, record and columns share one order, so a new leader column is sent without
  // a change here.
  for (size_t k = 17; k < columns.size(); ++k) fields.push_back(columns[k].field);
  return fields;
}

// Gives the client's member function the plain function pointer form that selectGames needs.
HRESULT SelectNFLGames(LPCOLESTR league, IXMLDOMDocument** games) {
  return CSportsDBClient::Instance().SelectCompetitions(league, games);
}

LeagueSchedule MakeSchedule() {
  LeagueSchedule schedule;
  schedule.league = kNFLLeagueId;
  schedule.pageKind = nfl_page_kind::kSchedule;
  schedule.columns = MakeColumns();
  // Needs the columns assigned just above; with an empty table the record would end at BALLON.
  schedule.recordFields = MakeRecordFields(schedule.columns);
  schedule.form = CompetitionsForm(u"FB_COMPETITIONS");
  schedule.selectGames = &SelectNFLGames;
  // The system's own caption, shared with the baseball schedule.
  schedule.caption = QStringLiteral("MLB Competitions");
  schedule.listId = IDC_NFL_SCHEDULE_LIST;
  schedule.addId = IDC_NFL_SCHEDULE_ADD;
  schedule.deleteId = IDC_NFL_SCHEDULE_DELETE;
  schedule.refreshId = IDC_NFL_SCHEDULE_REFRESH;
  return schedule;
}

}  // namespace

const LeagueSchedule& NFLSchedule() {
  // A static local, since engines keep a reference to the schedule and need it to outlive them.
  static const LeagueSchedule schedule = MakeSchedule();
  return schedule;
}
