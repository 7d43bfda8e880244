// The MLB Schedule and Rosters pages' rules without widgets: the
// competition key, the runner texts, the new game's stamps, a row's values
// in stored form (kept ids, edited names looked up and refused) and the
// documents a save sends.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MLBPageRules.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
namespace col = mlb_schedule::column;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// A document's text without its declaration and line ends.
std::string Canonical(const std::u16string& xml) {
  std::string text = U8(xml);
  if (text.rfind("<?xml", 0) == 0) text.erase(0, text.find("?>") + 2);
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

TEST(MLBScheduleRules, CompetitionKeysAndTexts) {
  const struct {
    const char16_t* id;
    std::uint32_t key;
  } keys[] = {{u"abc", 0xCE1473CFu},
              {u"caf\u00e9", 0xE6761F8Eu},
              {u"\u20ac", 0x94A4E171u},
              {u"2013/04/22/nthmlb-sthmlb-1", 0xD8B02302u}};
  for (const auto& k : keys) EXPECT_EQ(mlb_schedule::CompetitionKey(k.id), k.key) << U8(k.id);
  // A key above 2^31 survives as item data and compares as the same number.
  const LPARAM data = static_cast<LPARAM>(mlb_schedule::CompetitionKey(u"abc"));
  EXPECT_GT(data, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(data), 0xCE1473CFu);

  const char* texts[] = {"None on", "On 1st",       "On 2nd",       "On 1st & 2nd",
                         "On 3rd",  "On 1st & 3rd", "On 2nd & 3rd", "Bases Loaded"};
  for (int value = 0; value < 8; ++value) {
    EXPECT_EQ(mlb_schedule::RunnerText(QString::number(value)), QString::fromLatin1(texts[value]));
    EXPECT_EQ(mlb_schedule::RunnerValue(QString::fromLatin1(texts[value])), value);
  }
  EXPECT_EQ(mlb_schedule::RunnerValue(QStringLiteral("bases loaded")), 7);
  EXPECT_EQ(mlb_schedule::RunnerValue(QStringLiteral("nobody")), -1);
  EXPECT_EQ(mlb_schedule::RunnerText(QStringLiteral("8")), QString());
  EXPECT_EQ(mlb_schedule::RunnerText(QStringLiteral("-1")), QString());

  const struct {
    SYSTEMTIME now;
    const char* date;
    const char* time;
  } stamps[] = {{{2005, 4, 2, 12, 0, 5, 0, 0}, "2005/04/12 0:05", "12:05 AM"},
                {{2005, 4, 2, 12, 12, 30, 0, 0}, "2005/04/12 12:30", "12:30 PM"},
                {{2005, 4, 2, 12, 9, 7, 0, 0}, "2005/04/12 9:07", "9:07 AM"},
                {{2005, 4, 2, 12, 23, 59, 0, 0}, "2005/04/12 23:59", "11:59 PM"}};
  for (const auto& s : stamps) {
    QString date;
    QString time;
    mlb_schedule::AddStamps(s.now, date, time);
    EXPECT_EQ(date, QString::fromLatin1(s.date));
    EXPECT_EQ(time, QString::fromLatin1(s.time));
  }
}

TEST(MLBScheduleRules, DeleteRostersTextTakesOnlyAnInteger) {
  QString text;
  ASSERT_EQ(mlb_rosters::DeleteRostersText(QStringLiteral("103"), text), S_OK);
  EXPECT_EQ(text, QStringLiteral("DELETE\t FROM ROSTERS\t WHERE ROSTERS.TMID IN\t (SELECT "
                                 "TEAMS.TMID\t FROM TEAMS\t WHERE TEAMS.LGID = 103)\t "));
  for (const char* league : {"103)", "1 OR 1=1", "", "'103'"}) {
    EXPECT_EQ(mlb_rosters::DeleteRostersText(QString::fromLatin1(league), text), E_INVALIDARG)
        << league;
    EXPECT_TRUE(text.isEmpty());
  }
}

// ---- A row's values and the documents of a save ----

class ScheduleDocuments : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadXmlDocument(teams_.ReleaseAndGetAddressOf(),
                              u"<Records>"
                              u"<Record><TMID>1</TMID><LOC>North City</LOC><TMRANK>2</TMRANK></Record>"
                              u"<Record><TMID>2</TMID><LOC>South Bay</LOC><TMRANK>5</TMRANK></Record>"
                              u"<Record><TMID>3</TMID><LOC>Twin Town</LOC></Record>"
                              u"<Record><TMID>4</TMID><LOC>Twin Town</LOC></Record>"
                              u"</Records>"),
              S_OK);
    ASSERT_EQ(LoadXmlDocument(rosters_[u"1"].ReleaseAndGetAddressOf(),
                              u"<Records>"
                              u"<Record><PLRID>11</PLRID><DISP_NAME>Visitor Pitcher</DISP_NAME></Record>"
                              u"<Record><PLRID>12</PLRID><DISP_NAME>Lead Batter</DISP_NAME></Record>"
                              u"</Records>"),
              S_OK);
    ASSERT_EQ(LoadXmlDocument(rosters_[u"2"].ReleaseAndGetAddressOf(),
                              u"<Records>"
                              u"<Record><PLRID>21</PLRID><DISP_NAME>Home Pitcher</DISP_NAME></Record>"
                              u"<Record><PLRID>22</PLRID><DISP_NAME>Home Closer</DISP_NAME></Record>"
                              u"<Record><PLRID>23</PLRID><DISP_NAME>Home Closer</DISP_NAME></Record>"
                              u"<Record><PLRID>24</PLRID><DISP_NAME>Lead Batter</DISP_NAME></Record>"
                              u"</Records>"),
              S_OK);
    // A running game of North City at South Bay, the visitors at bat.
    stored_ = {QString(),          QStringLiteral("false"), QStringLiteral("G1"),
               QString(),          QStringLiteral("0"),     QStringLiteral("1"),
               QStringLiteral("2"), QStringLiteral("2"),    QStringLiteral("3"),
               QStringLiteral("2013/04/22 19:05"), QStringLiteral("7:05 PM"), QStringLiteral("6"),
               QStringLiteral("T"), QStringLiteral("5"),    QStringLiteral("0"),
               QStringLiteral("7"), QStringLiteral("1"),    QStringLiteral("2"),
               QStringLiteral("1"), QStringLiteral("1"),    QStringLiteral("5"),
               QStringLiteral("12"), QString(),             QString(),
               QString(),          QStringLiteral("11"),    QStringLiteral("21"),
               QString(),          QStringLiteral("10-5"),  QStringLiteral("9-6"),
               QStringLiteral("Note"), QStringLiteral("I")};
    filled_.stored = mlb_schedule::RowForm(stored_);
    filled_.stored[col::kVisitorRank] = QStringLiteral("2");
    filled_.stored[col::kHomeRank] = QStringLiteral("5");
    filled_.shown = filled_.stored;
    filled_.shown[col::kPriority] = QString();
    filled_.shown[col::kVisitor] = QStringLiteral("North City");
    filled_.shown[col::kHome] = QStringLiteral("South Bay");
    filled_.shown[col::kRunners] = QStringLiteral("On 1st & 3rd");
    filled_.shown[col::kBatter] = QStringLiteral("Lead Batter");
    filled_.shown[col::kVisitorPitcher] = QStringLiteral("Visitor Pitcher");
    filled_.shown[col::kHomePitcher] = QStringLiteral("Home Pitcher");
  }

  // The row's values with `edits` made on the filled row (or on an empty
  // new row), and the game written for it.
  HRESULT Values(const std::map<int, QString>& edits, std::vector<QString>& game,
                 mlb_schedule::Refusal& refusal, bool newRow = false) {
    std::vector<QString> cells = newRow ? std::vector<QString>(mlb_schedule::kColumnCount) : filled_.shown;
    for (const auto& [c, text] : edits) cells[static_cast<size_t>(c)] = text;
    mlb_schedule::NameSources sources{teams_.Get(), [this](const QString& team) -> IXMLDOMNode* {
                                        const auto found = rosters_.find(team.toStdU16String());
                                        return found == rosters_.end() ? nullptr : found->second.Get();
                                      }};
    std::vector<QString> values;
    std::vector<bool> edited;
    const HRESULT hr = mlb_schedule::RowValues(
        newRow ? nullptr : &filled_, [&](int c) { return cells[static_cast<size_t>(c)]; },
        [&](int c) { return edits.contains(c); }, sources, values, edited, refusal);
    game = newRow ? values : mlb_schedule::GameToWrite(values, edited, stored_);
    return hr;
  }
  // The document a stored game's save sends; empty when it sends none.
  std::u16string StoredDocument(const std::vector<QString>& game, const char16_t* action = u"Update") {
    if (std::u16string_view(action) == u"Update" && mlb_schedule::StoredForm(game) == stored_)
      return {};
    RecordSetDocument document;
    EXPECT_EQ(document.Create(), S_OK);
    EXPECT_EQ(mlb_schedule::AppendStoredGame(document, action, game, QStringLiteral("103")), S_OK);
    return document.Xml();
  }
  static std::vector<std::u16string> At(const std::u16string& xml, const char16_t* xpath) {
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml.c_str()), S_OK) << U8(xml);
    std::vector<std::u16string> texts;
    ComPtr<IXMLDOMNodeList> nodes;
    if (!document || FAILED(document->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf())) ||
        !nodes)
      return texts;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> node;
      Bstr text;
      nodes->get_item(i, node.ReleaseAndGetAddressOf());
      node->get_text(text.Out());
      texts.emplace_back(text.View());
    }
    return texts;
  }

  ComPtr<IXMLDOMDocument> teams_;
  std::map<std::u16string, ComPtr<IXMLDOMDocument>> rosters_;
  std::vector<QString> stored_;
  mlb_schedule::FilledGame filled_;
};

// The team chosen from the list is the team, also where another shares the
// location shown; the same team chosen again is no edit.
TEST_F(ScheduleDocuments, AChosenTeamIsThatTeam) {
  mlb_schedule::NameSources sources{teams_.Get(), [](const QString&) -> IXMLDOMNode* { return nullptr; }};
  for (const auto& [team, edited] : {std::pair{QStringLiteral("7"), true}, std::pair{QStringLiteral("2"), false}}) {
    std::vector<QString> values;
    std::vector<bool> edits;
    mlb_schedule::Refusal refusal;
    ASSERT_EQ(mlb_schedule::RowValues(
                  &filled_, [&](int c) { return filled_.shown[static_cast<size_t>(c)]; },
                  [](int c) { return c == col::kHome; }, sources, values, edits, refusal,
                  [&chosen = team](int c) { return c == col::kHome ? std::optional<QString>(chosen) : std::nullopt; }),
              S_OK);
    EXPECT_EQ(values[col::kHome], team);
    EXPECT_EQ(edits[col::kHome], edited);
  }
}

TEST_F(ScheduleDocuments, AStoredGameIsSentOnlyWithWhatWasEdited) {
  using Texts = std::vector<std::u16string>;
  struct Case {
    const char* what;
    std::map<int, QString> edits;
    std::map<const char16_t*, Texts> expected;  // XPath -> texts; empty: no document
  };
  const Case cases[] = {
      {"no edit", {}, {}},
      {"an edit back to what was shown", {{col::kHome, QStringLiteral("South Bay")}}, {}},
      {"the home score",
       {{8, QStringLiteral("4")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/HSCORE", {u"4"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/HTMID", {u"2"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/BATTERID", {u"12"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/HPITCHID", {u"21"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/RUNNERS", {u"5"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/PRIORITY", {u"0"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/DISABLED", {u"false"}}}},
      {"the batter, the visitors at bat",
       {{col::kBatter, QStringLiteral("Lead Batter")}, {col::kTopBottom, QStringLiteral("T")},
        {6, QStringLiteral("3")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/BATTERID", {u"12"}}}},
      {"the batter, the home side at bat",
       {{col::kBatter, QStringLiteral("Lead Batter")}, {col::kTopBottom, QStringLiteral("B")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/BATTERID", {u"24"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/TOP_BOTTOM", {u"B"}}}},
      {"a disabled state shown, the score edited",
       {{8, QStringLiteral("9")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/DISABLED", {u"false"}}}},
      {"priority emptied",
       {{col::kPriority, QString()}, {col::kGroup, QString()}, {8, QStringLiteral("5")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/PRIORITY", {u"0"}},
        {u"/Records/Record[@Table='BA_COMPETITIONS']/GROUPID", {u""}}}},
      {"priority set",
       {{col::kPriority, QStringLiteral("3")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/PRIORITY", {u"3"}}}},
      {"a visitor chosen",
       {{col::kVisitor, QStringLiteral("South Bay")}},
       {{u"/Records/Record[@Table='BA_COMPETITIONS']/VTMID", {u"2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QString> game;
    mlb_schedule::Refusal refusal;
    ASSERT_EQ(Values(c.edits, game, refusal), S_OK);
    const std::u16string xml = StoredDocument(game);
    if (c.expected.empty()) {
      EXPECT_TRUE(xml.empty()) << U8(xml);
      continue;
    }
    ASSERT_FALSE(xml.empty());
    for (const auto& [xpath, texts] : c.expected) EXPECT_EQ(At(xml, xpath), texts) << U8(xpath);
  }
}

TEST_F(ScheduleDocuments, TheDocumentsReadInTheirOrder) {
  std::vector<QString> game;
  mlb_schedule::Refusal refusal;
  ASSERT_EQ(Values({{8, QStringLiteral("4")}}, game, refusal), S_OK);
  EXPECT_EQ(
      Canonical(StoredDocument(game)),
      "<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
      "<Record Table=\"BA_COMPETITIONS\"><DISABLED>false</DISABLED><COMPID>G1</COMPID>"
      "<LGID>103</LGID><GROUPID/><PRIORITY>0</PRIORITY><VTMID>1</VTMID><HTMID>2</HTMID>"
      "<VSCORE>2</VSCORE><HSCORE>4</HSCORE><GAMEDATETIME>2013/04/22 19:05</GAMEDATETIME>"
      "<GAMETIME>7:05 PM</GAMETIME><INNING>6</INNING><VRECORD>10-5</VRECORD>"
      "<HRECORD>9-6</HRECORD><GAMENOTE>Note</GAMENOTE><GAMESTATUS>I</GAMESTATUS>"
      "<TOP_BOTTOM>T</TOP_BOTTOM><BALLS>2</BALLS><STRIKES>1</STRIKES><OUTS>1</OUTS>"
      "<RUNNERS>5</RUNNERS><BATTERID>12</BATTERID><VPITCHID>11</VPITCHID>"
      "<HPITCHID>21</HPITCHID></Record>"
      "<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>LGID</Param>"
      "<Param>TABLENAME</Param><Param>COMPID</Param></Resolve>"
      "<Record Table=\"NEWUPDATE\"><COMPID>G1</COMPID><UPDATEID/>"
      "<TABLENAME>BA_COMPETITIONS</TABLENAME><LGID>103</LGID><FLAG>1</FLAG></Record>"
      "<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>");

  // A removed game: its id alone.
  std::vector<QString> removed(mlb_schedule::kColumnCount);
  removed[col::kGameId] = QStringLiteral("G1");
  const std::u16string deleted = StoredDocument(removed, u"Delete");
  EXPECT_EQ(At(deleted, u"/Records/Table[1]/@action"), std::vector<std::u16string>{u"Delete"});
  EXPECT_EQ(At(deleted, u"/Records/Record[@Table='BA_COMPETITIONS']/*[text()!='']"),
            (std::vector<std::u16string>{u"G1", u"103"}));

  // A new game.
  std::vector<QString> added;
  ASSERT_EQ(Values({{col::kVisitor, QStringLiteral("North City")},
                    {col::kHome, QStringLiteral("South Bay")},
                    {col::kDate, QStringLiteral("2013/04/23 13:05")},
                    {col::kDisabled, QStringLiteral("false")}},
                   added, refusal, true),
            S_OK);
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  ASSERT_EQ(mlb_schedule::AppendNewGame(document, added, QStringLiteral("103")), S_OK);
  EXPECT_EQ(Canonical(document.Xml()),
            "<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
            "<Record Table=\"BA_COMPETITIONS\"><DISABLED>false</DISABLED><COMPID/>"
            "<LGID>103</LGID><VTMID>1</VTMID><HTMID>2</HTMID>"
            "<GAMEDATETIME>2013/04/23 13:05</GAMEDATETIME></Record>"
            "<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>COMPID</Param>"
            "<Param>TABLENAME</Param><Param>LGID</Param></Resolve>"
            "<Record Table=\"NEWUPDATE\"><COMPID/><UPDATEID/><TABLENAME>BA_COMPETITIONS</TABLENAME>"
            "<LGID>103</LGID><FLAG>1</FLAG><VTMID>1</VTMID><HTMID>2</HTMID>"
            "<GAMEDATETIME>2013/04/23 13:05</GAMEDATETIME></Record>"
            "<Resolve><Field>COMPID</Field><Table>BA_COMPETITIONS</Table><Param>GAMEDATETIME</Param>"
            "<Param>LGID</Param><Param>VTMID</Param><Param>HTMID</Param></Resolve>"
            "<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>");
}

TEST_F(ScheduleDocuments, NamesOfNoEntryOrSeveralAreRefused) {
  struct Case {
    const char* what;
    std::map<int, QString> edits;
    int column;
    bool ambiguous;
  };
  const Case cases[] = {
      {"two teams of one location", {{col::kVisitor, QStringLiteral("Twin Town")}}, col::kVisitor, true},
      {"a location of no team", {{col::kHome, QStringLiteral("Nowhere")}}, col::kHome, false},
      {"a save two home players share",
       {{col::kSavePitcher, QStringLiteral("Home Closer")}, {6, QStringLiteral("2")},
        {8, QStringLiteral("3")}, {33, QStringLiteral("F")}},
       col::kSavePitcher, true},
      {"a batter on the other side", {{col::kBatter, QStringLiteral("Home Pitcher")}}, col::kBatter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QString> game;
    mlb_schedule::Refusal refusal;
    EXPECT_EQ(Values(c.edits, game, refusal), E_INVALIDARG);
    EXPECT_EQ(refusal.column, c.column);
    EXPECT_EQ(refusal.ambiguous, c.ambiguous);
  }
}

}  // namespace
