// The scoreboard's golden table: a schedule block with every part the rule
// "Scores" reads, through the driver's receive path into HK_COMPETITIONS,
// every column compared; each optional part left out keeps what was stored.
#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "golden_table.h"
#include "pointstreak_test_support.h"

namespace {

using namespace pointstreak_test;
using driverframework_test::GoldenCheck;
using driverframework_test::GoldenOptional;
using Columns = std::vector<std::pair<std::string, std::string>>;

// A connected driver whose leagues are all switched off: the database, the
// rule and its lookups (the seeded leagues and teams) are there, and only
// the test's deliveries reach the receive path.
class PointstreakGolden : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ConnectWithLeaguesOff(driver_.Get()));
    driverframework_test::AwaitSetUp(driver_.Get());
  }
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    PointstreakCodeTest::TearDown();
  }
  void Deliver(const std::string& text, UINT slot = 0) {
    ASSERT_EQ(Driver().OnReceiveData(slot, Bytes(text)), S_OK) << Log();
  }
  std::string Query(const std::u16string& sql) { return QueryText(driver_.Get(), sql.c_str()); }
};

TEST_F(PointstreakGolden, AGameWritesEveryColumnAndAMissingPartKeepsItsValue) {
  const std::string corpus =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><scoreboard><schedule league=\"CHL\" "
      "season=\"2013\"><XML_File_ID>CHL-1</XML_File_ID><game id=\"4001\" league=\"CHL\" "
      "date=\"2013-02-03 19:05\" time=\"12:31\" period=\"2\" status=\"In Progress\" "
      "note=\"PP goal by 17\"><visitor team=\"1\" score=\"@@\"/><home team=\"2\" score=\"3@@\"/></game>"
      "</schedule></scoreboard>";
  const std::vector<GoldenCheck> checks = {
      {u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = 4001",
       Columns{{"COMPID", "4001"}, {"LGID", "12"}, {"VTMID", "1"}, {"HTMID", "2"}, {"VSCORE", "@@"},
               {"HSCORE", "3@@"}, {"GAMEDATETIME", "2013-02-03 19:05"}, {"GAMETIME", "12:31"},
               {"PERIOD", "2"}, {"GAMESTATUS", "In Progress"}, {"GAMENOTE", "PP goal by 17"}}},
  };
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) { Deliver(text); }, [&](const std::u16string& sql) { return Query(sql); },
      corpus, checks,
      {{"the visitor's score", " score=\"@@\"", {"VSCORE"}},
       {"the home score", " score=\"3@@\"", {"HSCORE"}},
       {"the scores", " score=\"@@\"/><home team=\"2\" score=\"3@@\"", {"VSCORE", "HSCORE"}},
       {"the date", " date=\"2013-02-03 19:05\"", {"GAMEDATETIME"}},
       {"the clock", " time=\"12:31\"", {"GAMETIME"}},
       {"the period", " period=\"2\"", {"PERIOD"}},
       {"the status", " status=\"In Progress\"", {"GAMESTATUS"}},
       {"the note", " note=\"PP goal by 17\"", {"GAMENOTE"}}});
  EXPECT_EQ(Rows(driver_.Get(), u"SELECT * FROM HK_COMPETITIONS"), 1u);
}

// What the rule leaves out: a game of an unknown league or team, or
// without an id, stores nothing; the operator's columns are never written.
TEST_F(PointstreakGolden, GamesTheLookupsDoNotKnowAreLeftOutAndTheOperatorsColumnsStay) {
  auto game = [](const std::string& id, const std::string& league, const std::string& visitor,
                 const std::string& home) {
    return "<schedule><game id=\"" + id + "\" league=\"" + league + "\" period=\"1\"><visitor team=\"" +
           visitor + "\" score=\"1\"/><home team=\"" + home + "\" score=\"0\"/></game></schedule>";
  };
  Deliver(game("4101", "XHL", "1", "2") + game("4102", "CHL", "1", "999") + game("4103", "CHL", "999", "2") +
          game("", "CHL", "1", "2") + game("4104", "CHL", "1", "2"));
  EXPECT_EQ(Query(u"SELECT COMPID FROM HK_COMPETITIONS"),
            "<Records><Record><COMPID>4104</COMPID></Record></Records>");
  ComPtr<IXMLDOMDocument> operatorsValues;
  ASSERT_EQ(LoadXmlDocument(operatorsValues.ReleaseAndGetAddressOf(),
                            u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
                            u"<Record Table=\"HK_COMPETITIONS\"><COMPID>4104</COMPID><LGID>12</LGID><PRIORITY>4</PRIORITY>"
                            u"<GROUPID>2</GROUPID><DISABLED>1</DISABLED></Record></Records>"),
            S_OK);
  ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(operatorsValues.Get()), S_OK);
  Deliver(game("4104", "CHL", "1", "2"));
  const auto rows = driverframework_test::RowsOf(
      Query(u"SELECT PRIORITY, GROUPID, DISABLED FROM HK_COMPETITIONS WHERE COMPID = 4104"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("PRIORITY"), "4");
  EXPECT_EQ(rows[0].at("GROUPID"), "2");
  EXPECT_EQ(rows[0].at("DISABLED"), "1");
}

}  // namespace
