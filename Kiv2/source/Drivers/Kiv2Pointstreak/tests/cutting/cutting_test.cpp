// The receive path of one league: received texts cut into <schedule>
// blocks, each handed once to the translation, the rest kept per slot.
#include "pointstreak_test_support.h"

#include "CScheduleBlockCutter.h"

namespace {

using namespace pointstreak_test;

struct PointstreakCutting : PointstreakCodeTest {
  // Records every block the driver hands to the translation; a block that
  // holds "bad" fails.
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    Record();
  }
  void Record() {
    Driver().SetBlockTranslatorForTest(
        [this](LPCOLESTR block, std::vector<ComPtr<IXMLDOMDocument>>&) -> HRESULT {
          const std::string text = platform::Utf16ToUtf8(block);
          translated.push_back(text);
          return text.find("bad") != std::string::npos ? E_FAIL : S_OK;
        });
  }
  HRESULT Receive(UINT slot, const std::string& text) {
    return Driver().OnReceiveData(slot, Bytes(text));
  }
  std::string Pending(UINT slot) { return platform::Utf16ToUtf8(Driver().PendingText(slot)); }
  std::vector<std::string> translated;
};

TEST_F(PointstreakCutting, ReceivedTextsBecomeWholeBlocksOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> received;
    std::vector<std::string> blocks;
    std::string pending;
  };
  const std::string a = "<schedule><game id=\"1\"/></schedule>";
  const std::string b = "<schedule><game id=\"2\"/></schedule>";
  const Case cases[] = {
      {"two whole blocks", {"<scoreboard>" + a + "\r\n" + b + "</scoreboard>"}, {a, b}, ""},
      {"a block in two pieces",
       {"<scoreboard><schedule><game id=", "\"1\"/></schedule></scoreboard>"},
       {a},
       ""},
      {"no start tag", {"<scoreboard><note>nothing today</note></scoreboard>"}, {}, ""},
      {"attributes dropped",
       {"<schedule league=\"CHL\" x=\"1\"><game id=\"1\"/></schedule>"},
       {a},
       ""},
      {"a start tag without attributes", {a}, {a}, ""},
      {"the next block begins after the end tag",
       {a + "<schedule league=\"CHL\"><game"},
       {a},
       "<schedule league=\"CHL\"><game"},
      {"a start tag cut between pieces", {a + "<sche", "dule><game id=\"2\"/></schedule>"}, {a, b}, ""},
      {"an end tag cut between pieces", {"<schedule><game id=\"2\"/></sch", "edule>"}, {b}, ""},
      {"a block left unfinished by a new document",
       {"<schedule><game id=\"9\"", "<scoreboard>" + b},
       {b},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IPointstreakDriver> fresh;
    ASSERT_EQ(platform::MakeComObject<CPointstreakDriver>(&fresh), S_OK);
    driver_ = fresh;
    Record();
    translated.clear();
    for (const std::string& text : c.received) EXPECT_EQ(Receive(3, text), S_OK);
    EXPECT_EQ(translated, c.blocks);
    EXPECT_EQ(Pending(3), c.pending);
  }
  // An empty event changes nothing.
  EXPECT_EQ(Driver().OnReceiveData(3, platform::Variant()), S_OK);
  EXPECT_EQ(Driver().OnReceiveData(7, Bytes(a)), E_INVALIDARG);
}

TEST_F(PointstreakCutting, AFailingBlockIsDroppedOnceAndTheOthersTranslated) {
  const std::string good1 = "<schedule><game id=\"1\"/></schedule>";
  const std::string bad = "<schedule><game id=\"bad\"/></schedule>";
  const std::string good2 = "<schedule><game id=\"2\"/></schedule>";
  EXPECT_EQ(Receive(0, good1 + bad + good2), E_FAIL);
  EXPECT_EQ(translated, (std::vector<std::string>{good1, bad, good2}));
  EXPECT_EQ(CountOf(Log(), "CPointstreakDriver(OnReceiveData): a block of slot 0 (CHL) could not "
                           "be translated and was dropped: 0x80004005"),
            1u)
      << Log();
  EXPECT_EQ(Pending(0), "");
  const std::string good3 = "<schedule><game id=\"3\"/></schedule>";
  EXPECT_EQ(Receive(0, good3), S_OK);
  EXPECT_EQ(translated, (std::vector<std::string>{good1, bad, good2, good3}));
}

TEST_F(PointstreakCutting, AnUnendingBlockIsEmptiedPastItsLimit) {
  std::string text = "<schedule>";
  text.append(5u * 1024u * 1024u, 'x');
  EXPECT_EQ(Receive(2, text), S_OK);
  EXPECT_TRUE(translated.empty());
  EXPECT_EQ(Pending(2), "");
  EXPECT_EQ(CountOf(Log(), "the receive buffer of slot 2 (SPHL) went past its limit"), 1u) << Log();
  // The slot goes on with the next document.
  EXPECT_EQ(Receive(2, "<schedule></schedule>"), S_OK);
  EXPECT_EQ(translated, std::vector<std::string>{"<schedule></schedule>"});
}

TEST_F(PointstreakCutting, PiecesOfTwoLeaguesNeverJoin) {
  const std::string chl = "<schedule league=\"CHL\"><game id=\"1\" league=\"CHL\"/></schedule>";
  const std::string ushl = "<schedule league=\"USHL\"><game id=\"2\" league=\"USHL\"/></schedule>";
  // Each document in three pieces, the leagues' pieces pumped alternately.
  for (size_t at = 0; at < 3; ++at) {
    const size_t third = chl.size() / 3, third2 = ushl.size() / 3;
    EXPECT_EQ(Receive(0, chl.substr(at * third, at == 2 ? std::string::npos : third)), S_OK);
    EXPECT_EQ(Receive(1, ushl.substr(at * third2, at == 2 ? std::string::npos : third2)), S_OK);
  }
  EXPECT_EQ(translated, (std::vector<std::string>{"<schedule><game id=\"1\" league=\"CHL\"/></schedule>",
                                                  "<schedule><game id=\"2\" league=\"USHL\"/></schedule>"}));
}

// The feed's bytes are Windows-1252: each byte is one character, also
// where a piece ends.
TEST_F(PointstreakCutting, FeedBytesAreWidenedAsWindows1252) {
  EXPECT_EQ(Receive(4, "<schedule><game note=\"Montr\xE9"), S_OK);
  EXPECT_EQ(Receive(4, "al \x80\"/></schedule>"), S_OK);
  ASSERT_EQ(translated.size(), 1u);
  EXPECT_EQ(translated[0], "<schedule><game note=\"Montr\xC3\xA9" "al \xE2\x82\xAC\"/></schedule>");
}

// A scoreboard cut in two at every position, and fed one character at a
// time: each block comes out once, whole, in order, whichever character of
// a start or end tag a piece ends with.
TEST(ScheduleBlockCutter, EverySplitOfTheScoreboardGivesEachBlockOnceInOrder) {
  const std::u16string document =
      u"<?xml version=\"1.0\"?><scoreboard><schedule league=\"CHL\"><game id=\"1\"/></schedule>\r\n"
      u"<schedule><game id=\"2\" note=\"a/b\"/></schedule><schedule x=\"y\"></schedule>"
      u"</scoreboard>";
  const std::vector<std::u16string> blocks{u"<schedule><game id=\"1\"/></schedule>",
                                           u"<schedule><game id=\"2\" note=\"a/b\"/></schedule>",
                                           u"<schedule></schedule>"};
  auto feed = [](CScheduleBlockCutter& cutter, std::u16string_view piece,
                 std::vector<std::u16string>& out) {
    CScheduleBlockCutter::Cut cut = cutter.Append(piece);
    EXPECT_EQ(cut.abandoned, 0u);
    EXPECT_FALSE(cut.overflowed);
    out.insert(out.end(), cut.blocks.begin(), cut.blocks.end());
  };
  for (size_t at = 0; at <= document.size(); ++at) {
    SCOPED_TRACE(at);
    CScheduleBlockCutter cutter;
    std::vector<std::u16string> out;
    feed(cutter, std::u16string_view(document).substr(0, at), out);
    feed(cutter, std::u16string_view(document).substr(at), out);
    EXPECT_EQ(out, blocks);
    EXPECT_EQ(cutter.Pending(), u"");
  }
  CScheduleBlockCutter cutter;
  std::vector<std::u16string> out;
  for (char16_t c : document) feed(cutter, std::u16string_view(&c, 1), out);
  EXPECT_EQ(out, blocks);
  EXPECT_EQ(cutter.Pending(), u"");
}

}  // namespace
