// The NFL feeds on a driver made from the linked code: the documents of the
// project's layout served by the HTTP fixture, cut into blocks, translated
// by the real "trans_nfl.xml" and stored in "NFLSports"; the handlers'
// failure paths with a store in front of the real client; the archive
// copies of a scores block.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CFeedTranslator.h"
#include "CNFLDriver.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "Kiv2NFL.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "golden_table.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::ReportsOf;
using driverframework_test::IsOpen;
using driverframework_test::ReadFileBytes;
using driverframework_test::SetSettingText;
using Clock = std::chrono::steady_clock;

constexpr char kScoresPath[] = "/2005/reg/01/scores.xml";
// Connect() gives the driver the scores address alone; the leaders document has to be served at
// the path the driver then asks for by itself.
constexpr char kLeadersPath[] = "/2005/reg/01/leaders.xml";

std::string Corpus(const char* name) { return ReadFileBytes(fs::path(NFL_FEED) / "corpus" / name); }

// Joins byte pairs with the low byte first: 3C 00 becomes the character 003C. The casts to
// unsigned char keep bytes from 80 up from being sign-extended into the other half. An odd last
// byte is ignored, and a byte-order mark would stay in the text as its first character.
std::u16string Utf16File(const fs::path& file) {
  const std::string bytes = ReadFileBytes(file);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

// Changes the first occurrence. If the text is not there the test fails, so an edited corpus
// cannot quietly turn a "changed" document into the old one.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Runs this thread's event loop in slices of at most 10 ms and tests the condition between them.
// The condition comes before the deadline, so one that already holds succeeds at once. Sleeping
// instead would keep events queued for this thread from being handled.
template <class F>
bool PumpUntil(F done, std::chrono::milliseconds bound = std::chrono::seconds(8)) {
  auto loop = platform::CurrentThreadLoop();
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    loop->pump(Clock::now() + std::chrono::milliseconds(10));
  }
  return true;
}

// Wraps text as a byte array, the form in which the handlers take a stream's data. An empty string
// gives an array of length 0, which is not the same as the empty Variant returned when no array
// could be made.
platform::Variant Bytes(const std::string& bytes) {
  platform::Variant data;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array) return data;
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(array->pvData));
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = array;
  return data;
}

// The rows of a query's answer, each as its fields by name.
using Row = std::map<std::string, std::string>;

// Asks the driver's own database client and turns each Record element into a map from child
// element name to text. A query that fails gives an empty list, as does one without records.
std::vector<Row> Rows(const char16_t* sql) {
  std::vector<Row> rows;
  ComPtr<IXMLDOMDocument> answer;
  if (FAILED(CSportsDBClient::Instance().QueryDocument(sql, answer.ReleaseAndGetAddressOf())) ||
      !answer)
    return rows;
  ComPtr<IXMLDOMNodeList> records;
  answer->selectNodes(Bstr(u"//Record").Get(), records.ReleaseAndGetAddressOf());
  LONG count = 0;
  // Without a node list the count stays 0 and the loop is skipped.
  if (records) records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record, field;
    records->get_item(i, record.ReleaseAndGetAddressOf());
    Row row;
    record->get_firstChild(field.ReleaseAndGetAddressOf());
    while (field) {
      Bstr name, text;
      field->get_nodeName(name.Out());
      field->get_text(text.Out());
      row[platform::Utf16ToUtf8(name.View())] = platform::Utf16ToUtf8(text.View());
      // The sibling is fetched into a pointer of its own: passing "field" itself would release the
      // node before the call on it is done. A null sibling ends the loop.
      ComPtr<IXMLDOMNode> next;
      field->get_nextSibling(next.ReleaseAndGetAddressOf());
      field = next;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Counts the records returned, so it is meant for SELECT * queries; a SELECT COUNT(*) would come
// back as one record and give 1.
size_t Count(const char16_t* sql) { return Rows(sql).size(); }

// An unconnected driver with its own registry, driver folder and HTTP fixture. Connecting is left
// to the tests, which first change what is served or remove the rules file.
class NFLFeed : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The feeds are served by the local fixture. Proxy settings inherited from the environment
    // could send the driver's requests elsewhere, so they are taken out for the length of the
    // test.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                             "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    FreshRegistry::SetUp();
    // Registered after the base SetUp, because the entries belong in the fresh registry it makes.
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    // Written before the driver is created: this folder is where the driver looks for its rules
    // file and where Log() finds its log.
    SetSettingText(CNFLDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder_.string()));
    fs::copy_file(fs::path(NFL_FEED) / "trans_nfl.xml", folder_ / "trans_nfl.xml");
    Serve(kScoresPath, Corpus("scores.xml"));
    Serve(kLeadersPath, Corpus("leaders.xml"));
    ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver_), S_OK);
  }
  void TearDown() override {
    // The streams are stopped while the registry and the fixture still stand. driver_ can be null
    // here: one test releases it itself to get the log completed.
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    // Last of all, the proxy variables get their old values back.
    env_.clear();
  }
  // Also called in the middle of a test: serving a path again changes what the next poll receives.
  void Serve(const std::string& path, const std::string& body) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(path, route);
  }
  // Connected on the fixture; returns once both documents were handled.
  void Connect(LONG readInt) {
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16(http_.Url(kScoresPath))).Get()), S_OK);
    // The interval is in seconds. With 1 the tests see repeated polls; with 3600 the first poll is
    // the only one a test lives to see, and later deliveries are its own.
    ASSERT_EQ(driver_->put_ReadInt(readInt), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    // Index 0 counts the scores documents and index 1 the leaders; they arrive independently, so
    // both are awaited.
    ASSERT_TRUE(PumpUntil([&] { return Driver().Arrivals(0) >= 1 && Driver().Arrivals(1) >= 1; }));
  }
  // Waits until each stream delivered `more` further documents.
  bool Polls(LONG more) {
    // The targets are fixed before pumping, from the counts as they stand now. Three more polls of
    // a driver that has seen two documents wait for the fifth, for at most 4 + 2 * 3 = 10 seconds.
    const LONG scores = Driver().Arrivals(0) + more, leaders = Driver().Arrivals(1) + more;
    return PumpUntil(
        [&] { return Driver().Arrivals(0) >= scores && Driver().Arrivals(1) >= leaders; },
        std::chrono::seconds(4 + 2 * more));
  }
  // The cast holds because SetUp made the object from this very class, linked into the test. It
  // opens the counters, buffers and handlers that are called here directly.
  CNFLDriver& Driver() { return *static_cast<CNFLDriver*>(driver_.Get()); }
  // Reads the file anew on each call, so a count taken earlier can be compared with a later one.
  std::string Log() const { return ReadFileBytes(folder_ / "NFL.log"); }

  platform::test::HttpFixture http_;
  fs::path folder_;
  ComPtr<INFLDriver> driver_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

// ---- The served documents in the database ------------------------------------------------

TEST_F(NFLFeed, ServedDocumentsFillTheTablesOnceAndFollowAChange) {
  // A one-second interval, as the test needs later polls both to repeat the documents and to pick
  // up the change.
  Connect(1);
  ASSERT_TRUE(PumpUntil([] { return Count(u"SELECT * FROM FB_STATS") == 5; })) << Log();
  ASSERT_TRUE(PumpUntil([] { return Count(u"SELECT * FROM FB_COMPETITIONS") == 2; })) << Log();

  // Ordered by game, so that index 0 is 29001 in the checks below.
  const auto games = Rows(u"SELECT * FROM FB_COMPETITIONS ORDER BY COMPID");
  ASSERT_EQ(games.size(), 2u);
  const Row& game = games[0];
  // A selection of the columns, at least one from each part of the block. The team ids are looked
  // up, not copied: the feed's codes BLT and TB become 3 and 30.
  const std::map<std::string, std::string> expected = {
      {"COMPID", "29001"}, {"LGID", "1"}, {"VTMID", "3"}, {"HTMID", "30"}, {"VSCORE", "17"},
      {"HSCORE", "3"}, {"GAMEDATETIME", "2005-09-11 13:00"}, {"GAMETIME", "08:12"},
      {"PERIOD", "3"}, {"GAMESTATUS", "In Progress"}, {"GPOSS", "1"}, {"HPOSS", "0"},
      {"DOWN", "2"}, {"TOGO", "7"}, {"BALLON", "TB 34"},
      {"GAMENOTE", "BLT - Heap 12 yd pass from Boller (Stover kick)"},
      {"GPASS_LNAME", "Boller"}, {"GPASS_YARDS", "187"}, {"GPASS_RATING", "112.4"},
      {"HPASS_FNAME", "Brian"}, {"HPASS_INT", "1"}, {"GRUSH1_LNAME", "Lewis"},
      {"GRUSH2_YARDS", "19"}, {"HRUSH1_FNAME", "Cadillac"}, {"HRUSH2_LONG", "5"},
      {"GREC1_LNAME", "Heap"}, {"GREC2_YARDS", "68"}, {"GREC3_FNAME", "Mark"},
      {"HREC1_LNAME", "Galloway"}, {"HREC3_YARDS", "14"}, {"GKICK_LNAME", "Stover"},
      {"GKICK_FGYARDS", "38"}, {"HKICK_FGATT", "2"}, {"GDEF_INT", "1"}, {"HDEF_FUMBLE", "1"}};
  for (const auto& [field, value] : expected) {
    auto at = game.find(field);
    // A missing column stops the test under its name; reading through the end iterator would be
    // undefined.
    ASSERT_NE(at, game.end()) << field;
    EXPECT_EQ(at->second, value) << field;
  }
  // Nothing the pages own is written.
  EXPECT_EQ(game.at("DISABLED"), "");
  EXPECT_EQ(game.at("GROUPID"), "");
  EXPECT_EQ(games[1].at("HTMID"), "26");
  EXPECT_EQ(games[1].at("HPOSS"), "1");

  // One row per team and quarter: three quarters for each of two teams.
  EXPECT_EQ(Count(u"SELECT * FROM PERIODSCORES WHERE COMPID = '29001'"), 6u);
  const auto quarter = Rows(u"SELECT * FROM PERIODSCORES WHERE COMPID = '29001' AND TMID = 3 "
                            u"AND PERIOD = 3");
  ASSERT_EQ(quarter.size(), 1u);
  EXPECT_EQ(quarter[0].at("SCORE"), "7");
  // Each game leaves one row here, the note that its record changed.
  EXPECT_EQ(Count(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS'"), 2u);
  const auto heap = Rows(u"SELECT * FROM FB_STATS WHERE PLRID = '1004'");
  ASSERT_EQ(heap.size(), 1u);
  EXPECT_EQ(heap[0].at("LAST_NAME"), "Heap");
  EXPECT_EQ(heap[0].at("TMID"), "3");
  EXPECT_EQ(heap[0].at("REC_YDS"), "71");

  // Three more polls of the same documents add nothing.
  ASSERT_TRUE(Polls(3));
  EXPECT_EQ(Count(u"SELECT * FROM FB_COMPETITIONS"), 2u);
  // The six rows of game 29001 and two of the other game, as after the first poll.
  EXPECT_EQ(Count(u"SELECT * FROM PERIODSCORES"), 8u);
  EXPECT_EQ(Count(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS'"), 2u);
  EXPECT_EQ(Count(u"SELECT * FROM FB_STATS"), 5u);

  // A changed score reaches the row; still one change row per game.
  Serve(kScoresPath, Replaced(Corpus("scores.xml"), "code=\"TB\" score=\"3\"",
                              "code=\"TB\" score=\"10\""));
  // Waits on the stored value and not on an arrival count, since a poll already under way may
  // still bring the old document.
  EXPECT_TRUE(PumpUntil([] {
    const auto rows = Rows(u"SELECT * FROM FB_COMPETITIONS WHERE COMPID = 29001");
    return rows.size() == 1 && rows[0].at("HSCORE") == "10";
  }));
  // The changed game was updated in place: neither a second game row nor a second change row came
  // with it.
  EXPECT_EQ(Count(u"SELECT * FROM FB_COMPETITIONS"), 2u);
  EXPECT_EQ(Count(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS'"), 2u);
  EXPECT_EQ(CountOf(Log(), "dropped"), 0u) << Log();
}

TEST_F(NFLFeed, AGameWithAnUnknownTeamIsLeftOut) {
  // Served before connecting, so that the first document already carries the code no team has.
  Serve(kScoresPath, Replaced(Corpus("scores.xml"), "code=\"DAL\"", "code=\"XYZ\""));
  Connect(3600);
  // Waiting for at least one game and then requiring exactly one shows that the other game in the
  // same document was still stored.
  ASSERT_TRUE(PumpUntil([] { return Count(u"SELECT * FROM FB_COMPETITIONS") >= 1; })) << Log();
  const auto games = Rows(u"SELECT * FROM FB_COMPETITIONS");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].at("COMPID"), "29001");
  // The game is left out as a whole: no quarters and no change row may refer to a game that has no
  // record.
  EXPECT_EQ(Count(u"SELECT * FROM PERIODSCORES WHERE COMPID = '29002'"), 0u);
  EXPECT_EQ(Count(u"SELECT * FROM NEWUPDATE WHERE COMPID = '29002'"), 0u);
}

TEST_F(NFLFeed, WithoutTheRulesEveryBlockIsDroppedAndTheBufferStaysEmpty) {
  // Removed before the driver connects, so the first document already meets a driver without
  // rules.
  fs::remove(folder_ / "trans_nfl.xml");
  Connect(3600);
  // Nine more polls, handed over as the stream hands them.
  for (int poll = 0; poll < 9; ++poll) {
    // Called directly, the handlers finish before they return, so these polls need no pumping.
    Driver().OnScoresReceived(Bytes(Corpus("scores.xml")));
    Driver().OnLeadersReceived(Bytes(Corpus("leaders.xml")));
  }
  // One document from the connection and nine from the loop; the handlers count the arrivals
  // themselves.
  ASSERT_EQ(Driver().Arrivals(0), 10);
  EXPECT_EQ(Count(u"SELECT * FROM FB_COMPETITIONS"), 0u);
  EXPECT_EQ(Count(u"SELECT * FROM FB_STATS"), 0u);
  EXPECT_EQ(Count(u"SELECT * FROM NEWUPDATE"), 0u);
  driver_->Disconnect();
  // What cannot be translated must not pile up: after ten documents nothing is left waiting in
  // either buffer.
  EXPECT_TRUE(Driver().BufferForTest(0).Pending().empty());
  EXPECT_TRUE(Driver().BufferForTest(1).Pending().empty());
  // One report per dropped block: two games and two categories a poll (the
  // repeats counted by the log, written when the last driver goes).
  driver_.Reset();
  // Ten documents with two blocks each make 20 reports for a stream. ReportsOf() is used because
  // repeats do not get a log line each.
  const size_t scores = ReportsOf(Log(), "CNFLDriver(OnScoresReceived): a block that could not be "
                                         "translated was dropped.");
  const size_t leaders = ReportsOf(Log(), "CNFLDriver(OnLeadersReceived): a block that could not "
                                          "be translated was dropped.");
  EXPECT_EQ(scores, 20u) << Log();
  EXPECT_EQ(leaders, 20u);
}

// ---- The handlers' failure paths -----------------------------------------------------------

class NFLHandlers : public NFLFeed {
 protected:
  void SetUp() override {
    NFLFeed::SetUp();
    // The fixture's documents hold no block: only the test's deliveries do.
    Serve(kScoresPath, "<Scores/>");
    Serve(kLeadersPath, "<Leaders/>");
    // Stands between the handlers and the database. Each document is noted before the decision, so
    // stored_ counts attempts and includes the refused ones. With refusals_ at 2, the next two
    // attempts fail and the third reaches the client.
    Driver().SetStoreHookForTest([this](IXMLDOMDocument* document) -> HRESULT {
      Bstr xml;
      document->get_xml(xml.Out());
      stored_.push_back(platform::Utf16ToUtf8(xml.View()));
      if (refusals_ > 0) {
        --refusals_;
        return E_FAIL;
      }
      return CSportsDBClient::Instance().PersistDocument(document);
    });
    // Connects last: the empty documents and the hook must be in place when the first poll
    // arrives, or the tests would not start from an empty stored_ and no games.
    Connect(3600);
  }
  // The smallest block these tests need. Both team codes must be known ones, since a game with an
  // unknown team is left out. The note goes in unescaped, so it must already be valid as XML text.
  static std::string Game(const std::string& id, const std::string& note = "") {
    return "<Scoreboard><XML_File_ID>x</XML_File_ID><h>y</h><Game id=\"" + id +
           "\"><LastScore>" + note +
           "</LastScore><Team side=\"visitor\" code=\"BLT\" score=\"1\"/>"
           "<Team side=\"home\" code=\"TB\" score=\"2\"/></Game></Scoreboard>";
  }
  // Hands over bytes as the stream would, but at once and with the handler's result.
  HRESULT Deliver(const std::string& text) { return Driver().OnScoresReceived(Bytes(text)); }
  size_t Games() { return Count(u"SELECT * FROM FB_COMPETITIONS"); }

  // The hook writes to these members. TearDown releases the driver, and the hook with it, before
  // they are destroyed.
  std::vector<std::string> stored_;
  int refusals_ = 0;
};

TEST_F(NFLHandlers, ABlockThatDoesNotTranslateIsDroppedAndTheNextStored) {
  // Later counts are compared with this one, so lines already in the log do not matter.
  const size_t lines = CountOf(Log(), "could not be translated");
  // The first block leaves its Game element open, so it can be cut out but not parsed. The call
  // reports the failure although it goes on to store game 41.
  EXPECT_EQ(Deliver("<Scores><Scoreboard><Game id=\"1\"></Scoreboard>" + Game("41") + "</Scores>"),
            E_FAIL);
  EXPECT_EQ(CountOf(Log(), "could not be translated"), lines + 1);
  // The broken block never got as far as the store, so there was one attempt.
  EXPECT_EQ(stored_.size(), 1u);
  EXPECT_EQ(Games(), 1u);
  // The dropped block is not tried again.
  EXPECT_EQ(Deliver("<Scores>" + Game("42") + "</Scores>"), S_OK);
  EXPECT_EQ(CountOf(Log(), "could not be translated"), lines + 1);
  EXPECT_EQ(stored_.size(), 2u);
  EXPECT_EQ(Games(), 2u);

  // A leaders block without its rule's root translates to nothing useful
  // but is no failure; text that is not XML is.
  EXPECT_EQ(Driver().OnLeadersReceived(Bytes("<Leaders><Leaderboard><Player id=\"9\"></Leaderboard>"
                                             "</Leaders>")),
            E_FAIL);
  // An absolute count serves here: the leaders document polled while connecting held no block that
  // could have failed.
  EXPECT_EQ(CountOf(Log(), "CNFLDriver(OnLeadersReceived): a block that could not be translated"),
            1u);
}

TEST_F(NFLHandlers, ARefusedStoreIsTriedOnceMoreThenDropped) {
  refusals_ = 1;
  // The block is complete although the document is not, so its store is tried now. Being refused,
  // it stays in the buffer for the next delivery.
  EXPECT_EQ(Deliver("<Scores>" + Game("51")), E_FAIL);
  EXPECT_EQ(Games(), 0u);
  // This text brings no block of its own; what is stored is game 51, kept from before. The two
  // entries in stored_ are its two attempts.
  EXPECT_EQ(Deliver("</Scores>"), S_OK);
  EXPECT_EQ(stored_.size(), 2u);
  EXPECT_EQ(Games(), 1u);

  // Enough for both attempts at game 52: the first delivery takes the count from 2 to 1, the
  // second from 1 to 0, and game 53 then gets through.
  refusals_ = 2;
  // Handling stops at the refused block, so game 53 waits behind it untried. Had it been tried
  // here, it would have used up the second refusal.
  EXPECT_EQ(Deliver("<Scores>" + Game("52") + Game("53")), E_FAIL);
  // One refusal alone is not yet a dropped block.
  EXPECT_EQ(CountOf(Log(), "refused twice"), 0u);
  // The retry is refused too: the block goes with one line, the rest of
  // the text is handled.
  EXPECT_EQ(Deliver("</Scores>"), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "CNFLDriver(OnScoresReceived): a block the database refused twice was "
                           "dropped."),
            1u)
      << Log();
  EXPECT_EQ(Count(u"SELECT * FROM FB_COMPETITIONS WHERE COMPID = 52"), 0u);
  // The block behind the dropped one must not be lost with it.
  EXPECT_EQ(Count(u"SELECT * FROM FB_COMPETITIONS WHERE COMPID = 53"), 1u);
  // With the twice refused block gone, the next document is handled without error and nothing
  // stays behind.
  EXPECT_EQ(Deliver("<Scores/>"), S_OK);
  EXPECT_TRUE(Driver().BufferForTest(0).Pending().empty());
}

TEST_F(NFLHandlers, AnEmptyEventChangesNothingAndBytesReadAsWindows1252) {
  // A housekeeping pass that finds a stream closed (one may still be
  // reopening on a loaded machine) reconnects and starts the count again.
  ASSERT_TRUE(PumpUntil([&] { return IsOpen(driver_.Get(), 0) && IsOpen(driver_.Get(), 1); }))
      << Log();
  // A pass over open streams raises the idle count, which gives the empty events below a value
  // above 0 that they must leave alone.
  Driver().OnHouseKeeping();
  const LONG idle = Driver().IdleCount();
  ASSERT_GT(idle, 0);
  platform::Variant empty;
  EXPECT_EQ(Driver().OnScoresReceived(empty), S_OK);
  EXPECT_EQ(Driver().OnLeadersReceived(empty), S_OK);
  // An event without data is no sign of life from the feed, so it must not restart the count.
  EXPECT_EQ(Driver().IdleCount(), idle);
  EXPECT_TRUE(stored_.empty());

  // 0x80 is the euro sign in Windows-1252; the marker split between the
  // two deliveries still gives the block.
  const std::string game = Game("61", "Caf\x80 drive");
  // The first match lies in the opening tag, so the first delivery ends in "Score" and the second
  // begins with "board".
  const size_t cut = game.find("board>");
  EXPECT_EQ(Deliver("<Scores>" + game.substr(0, cut)), S_OK);
  // Bytes that arrived restart the idle count, even though they do not yet make a block.
  EXPECT_EQ(Driver().IdleCount(), 0);
  EXPECT_EQ(Deliver(game.substr(cut) + "</Scores>"), S_OK);
  const auto rows = Rows(u"SELECT * FROM FB_COMPETITIONS WHERE COMPID = 61");
  ASSERT_EQ(rows.size(), 1u);
  // The database answers in Unicode; the euro sign U+20AC is the bytes E2 82 AC in UTF-8. Read as
  // UTF-8, the lone 80 in the feed would not be a character at all.
  EXPECT_EQ(rows[0].at("GAMENOTE"), "Caf\xE2\x82\xAC drive");
}

// ---- Archive copies ----------------------------------------------------------------------

TEST_F(NFLFeed, TranslateScoresWritesItsCopiesOnlyWithTheSwitchOn) {
  // The copy folders are named by month, day and two-digit year, so the fixed date makes 03_07_09
  // a name the test can expect.
  platform::test::ScopedFakeClock clock(2009, 3, 7, 12);
  // Given a prefix of its own on purpose: the copies must go to the folders starting with NFL_,
  // whatever the translator was set up with.
  CFeedTranslator translator(u"other_", platform::Utf8ToUtf16(folder_.string() + "/"));
  ASSERT_EQ(translator.LoadTranslationRules(u"trans_nfl.xml"), S_OK);
  ComPtr<IXMLDOMDocument> teams;
  ASSERT_EQ(LoadXmlDocument(teams.ReleaseAndGetAddressOf(),
                            u"<Records><Record><TMID>3</TMID><CODE>BLT</CODE></Record>"
                            u"<Record><TMID>30</TMID><CODE>TB</CODE></Record></Records>"),
            S_OK);
  // No driver has connected here, so the table that turns team codes into ids is supplied by hand
  // with the two teams of the block.
  ASSERT_EQ(translator.SetTranslatorLookup(u"Teams", teams.Get()), S_OK);
  // The id and the first of the two headings make up the name of the copies; the second heading
  // must not appear in it.
  auto block = [](const std::string& id) {
    return platform::Utf8ToUtf16("<Scoreboard><XML_File_ID>" + id +
                                 "</XML_File_ID><h>BLT at TB</h><h>second</h><Game id=\"7\">"
                                 "<Team side=\"visitor\" code=\"BLT\" score=\"1\"/>"
                                 "<Team side=\"home\" code=\"TB\" score=\"2\"/></Game></Scoreboard>");
  };
  // Each successful call appends to this list and clears nothing, so its size runs 1, 2, 3 through
  // the test.
  std::vector<ComPtr<IXMLDOMDocument>> documents;
  ASSERT_EQ(CNFLDriver::TranslateScores(translator, block("2005_01").c_str(), documents), S_OK);
  ASSERT_EQ(documents.size(), 1u);
  // With the switch off not even the folder is created.
  EXPECT_FALSE(fs::exists(folder_ / "NFL_org_03_07_09"));

  translator.SetCopyEnabled(true);
  ASSERT_EQ(CNFLDriver::TranslateScores(translator, block("2005_01").c_str(), documents), S_OK);
  ASSERT_EQ(documents.size(), 2u);
  // One copy holds the block as it came, the other the records it was translated into; both have
  // the same file name in different folders.
  const fs::path raw = folder_ / "NFL_org_03_07_09" / "2005_01_BLT at TB.txt";
  const fs::path translated = folder_ / "NFL_trans_03_07_09" / "2005_01_BLT at TB.txt";
  ASSERT_TRUE(fs::exists(raw));
  ASSERT_TRUE(fs::exists(translated));
  // The copies are UTF-16 text without a byte-order mark.
  EXPECT_NE(Utf16File(raw).find(u"<XML_File_ID>2005_01</XML_File_ID>"), std::u16string::npos);
  EXPECT_NE(Utf16File(translated).find(u"FB_COMPETITIONS"), std::u16string::npos);

  // A name from the feed never leaves the copy folder.
  ASSERT_EQ(CNFLDriver::TranslateScores(translator, block("../../x").c_str(), documents), S_OK);
  // The slashes in the id become underscores, so "../../x" turns into one file name, ".._.._x",
  // and no longer steps out of the folder.
  EXPECT_TRUE(fs::exists(folder_ / "NFL_org_03_07_09" / ".._.._x_BLT at TB.txt"));
  // Looks through the whole home folder for a copy that ended up elsewhere. rfind() from position
  // 0 tests whether the parent folder's name starts with NFL_.
  size_t outside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Home()))
    if (entry.path().filename().string().find("x_BLT") != std::string::npos &&
        entry.path().parent_path().filename().string().rfind("NFL_", 0) != 0)
      ++outside;
  EXPECT_EQ(outside, 0u);
  EXPECT_FALSE(fs::exists(folder_ / "other_org_03_07_09"));

  // Text that does not parse: nothing appended, nothing written.
  EXPECT_EQ(CNFLDriver::TranslateScores(translator, u"<Scoreboard>", documents), E_FAIL);
  // Still the three documents of the successful calls.
  EXPECT_EQ(documents.size(), 3u);
}

// ---- Golden tables -------------------------------------------------------------------------

using Columns = std::vector<std::pair<std::string, std::string>>;

// A game block with every part "Scores" reads, each leader attribute its own
// value, and the columns it must give: the FB_COMPETITIONS row of game 29101.
// The visitors' score is the round's number.
std::pair<std::string, Columns> GoldenGame() {
  // The sixteen columns of the game itself; those of the leaders are added as their elements are
  // written below, so the block and the expectation cannot drift apart.
  Columns columns{{"COMPID", "29101"},          {"LGID", "1"},           {"VTMID", "3"},
                  {"HTMID", "30"},              {"VSCORE", "@@"},        {"HSCORE", "24"},
                  {"GAMEDATETIME", "2005-09-11 13:00"}, {"GAMETIME", "08:12"}, {"PERIOD", "4"},
                  {"GAMESTATUS", "In Progress"}, {"GPOSS", "0"},         {"HPOSS", "1"},
                  {"DOWN", "3"},                {"TOGO", "9"},           {"BALLON", "BLT 41"},
                  {"GAMENOTE", "TB - Pittman 3 yd run"}};
  // Each figure takes the next number: 100 to 136 for the visitors and 137 to 173 for the home
  // team. No two are equal, so a value written to the wrong column shows.
  int next = 100;
  std::string xml =
      "<Scoreboard><XML_File_ID>2005_reg_01</XML_File_ID><h>BLT at TB</h><Game id=\"29101\">"
      "<DateTime>2005-09-11 13:00</DateTime><Clock>08:12</Clock><Period>4</Period>"
      "<Status>In Progress</Status><Down>3</Down><Distance>9</Distance><BallOn>BLT 41</BallOn>"
      "<LastScore>TB - Pittman 3 yd run</LastScore>";
  // One leader element: its names as text, its figures as numbers of their own.
  auto leader = [&](const std::string& element, const std::string& prefix,
                    const std::vector<std::pair<std::string, std::string>>& figures, bool named) {
    // Writes an element and its expected columns together. The visitors' first rusher gets the
    // prefix GRUSH1: the first name GRUSH1F is expected in GRUSH1_FNAME, and the attribute att,
    // 109, in GRUSH1_ATT.
    xml += "<" + element;
    if (named) {
      xml += " first=\"" + prefix + "F\" last=\"" + prefix + "L\"";
      columns.emplace_back(prefix + "_FNAME", prefix + "F");
      columns.emplace_back(prefix + "_LNAME", prefix + "L");
    }
    for (const auto& [attribute, column] : figures) {
      const std::string value = std::to_string(next++);
      xml += " " + attribute + "=\"" + value + "\"";
      columns.emplace_back(prefix + "_" + column, value);
    }
    xml += "/>";
  };
  for (const char* side : {"visitor", "home"}) {
    const std::string g = std::string(side) == "visitor" ? "G" : "H";
    // The score marker stands in the visitors' element alone, so a round changes that one column
    // and must leave the home score at 24.
    xml += std::string("<Team side=\"") + side + "\" code=\"" + (g == "G" ? "BLT" : "TB") +
           "\" score=\"" + (g == "G" ? "@@" : "24") + "\" possession=\"" + (g == "G" ? "0" : "1") + "\">";
    xml += "<Quarter number=\"1\" score=\"7\"/><Quarter number=\"4\" score=\"" + std::string(g == "G" ? "3" : "10") +
           "\"/>";
    leader("Passer", g + "PASS",
           {{"att", "ATT"}, {"comp", "COMP"}, {"yards", "YARDS"}, {"td", "TD"}, {"long", "LONG"},
            {"sacks", "SACKS"}, {"sackyards", "SACKYARDS"}, {"int", "INT"}, {"rating", "RATING"}},
           true);
    // The elements carry no number, so it is their order within the team that decides between the
    // columns of RUSH1 and RUSH2; the receivers work the same way.
    for (int i = 1; i <= 2; ++i)
      leader("Rusher", g + "RUSH" + std::to_string(i),
             {{"att", "ATT"}, {"yards", "YARDS"}, {"td", "TD"}, {"long", "LONG"}}, true);
    for (int i = 1; i <= 3; ++i)
      leader("Receiver", g + "REC" + std::to_string(i),
             {{"rec", "REC"}, {"yards", "YARDS"}, {"td", "TD"}, {"long", "LONG"}}, true);
    leader("Kicker", g + "KICK",
           {{"xp", "XP"}, {"fg", "FG"}, {"fgatt", "FGATT"}, {"points", "POINTS"}, {"fgyards", "FGYARDS"}},
           true);
    // The defense belongs to the team and has no player name, hence neither name attributes nor
    // name columns.
    leader("Defense", g + "DEF", {{"int", "INT"}, {"sacks", "SACKS"}, {"fumble", "FUMBLE"}}, false);
    xml += "</Team>";
  }
  xml += "</Game></Scoreboard>";
  return {xml, columns};
}

// Every column of a game block as "Scores" writes it, its quarters as
// period scores and its change note. The rule writes the whole game on
// every block (the block is the game's state), so no part is optional.
TEST_F(NFLHandlers, AGameBlockWritesEveryColumn) {
  const auto [game, columns] = GoldenGame();
  // Sixteen columns for the game and 51 for each team: passer 11, two rushers 12, three receivers
  // 18, kicker 7 and defense 3.
  ASSERT_EQ(columns.size(), 118u);  // every column of the rule's FB_COMPETITIONS record
  // Delivers the block in rounds and compares the answers to the queries with the expected
  // columns. The quarters differ by team in period 4, 3 against 10, so scores given to the wrong
  // team are noticed.
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) { ASSERT_EQ(Deliver("<Scores>" + text + "</Scores>"), S_OK) << Log(); },
      [&](const std::u16string& sql) { return driverframework_test::QueryText(driver_.Get(), sql.c_str()); },
      game,
      {{u"SELECT * FROM FB_COMPETITIONS WHERE COMPID = 29101", columns},
       {u"SELECT * FROM PERIODSCORES WHERE COMPID = 29101 AND TMID = 3 AND PERIOD = 1", Columns{{"SCORE", "7"}}},
       {u"SELECT * FROM PERIODSCORES WHERE COMPID = 29101 AND TMID = 3 AND PERIOD = 4", Columns{{"SCORE", "3"}}},
       {u"SELECT * FROM PERIODSCORES WHERE COMPID = 29101 AND TMID = 30 AND PERIOD = 1", Columns{{"SCORE", "7"}}},
       {u"SELECT * FROM PERIODSCORES WHERE COMPID = 29101 AND TMID = 30 AND PERIOD = 4", Columns{{"SCORE", "10"}}},
       {u"SELECT * FROM NEWUPDATE WHERE COMPID = 29101",
        Columns{{"DISPLAYNAME", "Scores"}, {"TABLENAME", "FB_COMPETITIONS"}, {"LGID", "1"}, {"FLAG", "1"}}}},
      {});
  // Repeated rounds of the same game leave a single change row in the whole table.
  EXPECT_EQ(Count(u"SELECT * FROM NEWUPDATE"), 1u);
}

// A leader line with every figure "Stats" knows; a line without a figure
// keeps the one stored, and an attribute it does not know is not written.
TEST_F(NFLHandlers, ALeaderLineWritesEveryFigureAndAMissingOneKeepsItsValue) {
  // One attribute, PASS_YDS, is in capitals among the small ones and must still reach its column.
  // The nickname is the attribute that no column takes.
  const std::string board =
      "<Leaderboard><XML_File_ID>2005_reg_01</XML_File_ID><h>All</h><Player id=\"2001\" first=\"Kyle\" "
      "last=\"Boller\" team=\"BLT\" pass_att=\"21\" pass_comp=\"14\" PASS_YDS=\"187\" pass_td=\"2\" "
      "pass_long=\"41\" pass_int=\"0\" pass_rating=\"112.4\" points=\"@@\" pa_conv=\"2\" pa_att=\"3\" "
      "fg_conv=\"1\" fg_att=\"4\" rush_att=\"5\" rush_yds=\"31\" rush_long=\"12\" rush_td=\"1\" rec=\"6\" "
      "rec_yds=\"71\" rec_long=\"22\" rec_td=\"3\" nickname=\"KB\"/></Leaderboard>";
  // The team code BLT is expected as the id 3, and the points carry the round's marker. The
  // nickname has no entry; its absence is checked at the end.
  const Columns columns{{"PLRID", "2001"},     {"FIRST_NAME", "Kyle"}, {"LAST_NAME", "Boller"},
                        {"TMID", "3"},         {"PASS_ATT", "21"},     {"PASS_COMP", "14"},
                        {"PASS_YDS", "187"},   {"PASS_TD", "2"},       {"PASS_LONG", "41"},
                        {"PASS_INT", "0"},     {"PASS_RATING", "112.4"}, {"POINTS", "@@"},
                        {"PA_CONV", "2"},      {"PA_ATT", "3"},        {"FG_CONV", "1"},
                        {"FG_ATT", "4"},       {"RUSH_ATT", "5"},      {"RUSH_YDS", "31"},
                        {"RUSH_LONG", "12"},   {"RUSH_TD", "1"},       {"REC", "6"},
                        {"REC_YDS", "71"},     {"REC_LONG", "22"},     {"REC_TD", "3"}};
  std::vector<driverframework_test::GoldenOptional> optionals;
  // A sample of the figures, from passing, kicking, rushing and receiving. Each text must match
  // the block above character for character, because it is what gets cut out.
  for (const char* figure : {"pass_att=\"21\"", "pass_rating=\"112.4\"", "pa_conv=\"2\"", "fg_att=\"4\"",
                             "rush_long=\"12\"", "rec=\"6\"", "rec_td=\"3\""}) {
    std::string column = std::string(figure).substr(0, std::string(figure).find('='));
    // The column has the attribute's name in capitals: pass_att gives PASS_ATT. toupper() is
    // defined for unsigned char values, hence the inner cast.
    for (char& c : column) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The piece to leave out includes the space before the attribute, so the line stays well
    // formed without it; the column named last is the one that must keep its stored value.
    optionals.push_back({column, std::string(" ") + figure, {column}});
  }
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) {
        ASSERT_EQ(Driver().OnLeadersReceived(Bytes("<Leaders>" + text + "</Leaders>")), S_OK) << Log();
      },
      [&](const std::u16string& sql) { return driverframework_test::QueryText(driver_.Get(), sql.c_str()); },
      board, {{u"SELECT * FROM FB_STATS WHERE PLRID = 2001", columns}}, optionals);
  // Searches the whole answer for the nickname's value, so it would be found in whatever column it
  // had been written to.
  EXPECT_EQ(driverframework_test::QueryText(driver_.Get(), u"SELECT * FROM FB_STATS WHERE PLRID = 2001")
                .find("KB"),
            std::string::npos);
}

}  // namespace
