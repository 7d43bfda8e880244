// Named XSLT rules with lookup parameters, two-stage message translation
// with dated copies, and the feed receive path cutting text into messages.
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <thread>

#include "CFeedReceiver.h"
#include "CFeedTranslator.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "client_fixture.h"
#include "damaged_xml.h"
#include "fake_clock.h"
#include "platform/holdtime.h"
#include "platform/oleauto.h"

namespace driverframework_test {
namespace {

const char kXsl[] = "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"";

std::string RulesFile() {
  const std::string open = std::string("<xsl:stylesheet ") + kXsl + ">";
  return "<Records>"
         // The first stage names the rules to apply.
         "<Record name=\"General\">" + open +
         "<xsl:template match=\"/\"><Rules><StyleSheet>Scores</StyleSheet><StyleSheet/>"
         "<StyleSheet>TeamNames</StyleSheet></Rules></xsl:template></xsl:stylesheet></Record>"
         // A game's score, its home team found in the "Teams" lookup.
         "<Record name=\"Scores\" parameters=\"Leagues,Teams\">" + open +
         "<xsl:param name=\"Teams\"/><xsl:template match=\"/\"><Records>"
         "<Table name=\"BB_COMPETITIONS\" action=\"Update\"/><Record Table=\"BB_COMPETITIONS\">"
         "<COMPID><xsl:value-of select=\"//game/@id\"/></COMPID><LGID>1</LGID>"
         "<HTMID><xsl:value-of select=\"$Teams//Record[CODE = current()//game/@home]/TMID\"/>"
         "</HTMID><VSCORE><xsl:value-of select=\"//game/@vscore\"/></VSCORE></Record></Records>"
         "</xsl:template></xsl:stylesheet></Record>"
         // The home team's name, from the same lookup under another list name.
         "<Record name=\"TeamNames\" parameters=\"MyTeamsList\">" + open +
         "<xsl:param name=\"Teams\"/><xsl:template match=\"/\"><Records>"
         "<Record Table=\"TEAMS\"><TMID><xsl:value-of select=\"$Teams//Record[CODE = "
         "current()//game/@home]/TMID\"/></TMID><NICKNAME><xsl:value-of select=\"//game/@nick\"/>"
         "</NICKNAME></Record></Records></xsl:template></xsl:stylesheet></Record>"
         // A stylesheet that does not compile, and a rule without a name.
         "<Record name=\"Broken\">" + open +
         "<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template></xsl:stylesheet>"
         "</Record>"
         "<Record>" + open + "<xsl:template match=\"/\"><a/></xsl:template></xsl:stylesheet></Record>"
         "</Records>";
}

const char16_t kMessage[] =
    u"<message><heading>A/B*?:</heading><XML_File_ID>4711</XML_File_ID><category>Scores</category>"
    u"<game id=\"77\" home=\"ATL\" vscore=\"91\" nick=\"Birds\"/></message>";

class Translating : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    folder_ = Home() / "drivers";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "rules.xml") << RulesFile();
    std::ofstream(folder_ / "empty.xml") << "<Records/>";
    ASSERT_EQ(client_.CreateDatabase(), S_OK);
    BuildStats(client_);
    ASSERT_EQ(Store(client_, u"<Records><Record Table=\"TEAMS\"><TMID>101</TMID><LGID>1</LGID>"
                             u"<CODE>ATL</CODE></Record></Records>"),
              S_OK);
    ASSERT_EQ(client_.SelectAllTeams(teams_.ReleaseAndGetAddressOf()), S_OK);
  }
  std::u16string Folder() const { return platform::Utf8ToUtf16(folder_.string() + "/"); }

  std::filesystem::path folder_;
  CSportsDBClient client_;
  ComPtr<IXMLDOMDocument> teams_;
};

std::u16string XmlOf(IXMLDOMNode* node) {
  Bstr xml;
  node->get_xml(xml.Out());
  return std::u16string(xml.View());
}

TEST_F(Translating, RulesLoadSkipWhatFailsAndTranslateIntoNewDocuments) {
  CFeedTranslator translator(u"stats_", Folder());
  ComPtr<IXMLDOMDocument> out;
  ComPtr<IXMLDOMDocument> input;
  ASSERT_EQ(LoadXmlDocument(input.ReleaseAndGetAddressOf(), kMessage), S_OK);
  EXPECT_EQ(translator.LoadTranslationRules(u"empty.xml"), S_FALSE);
  EXPECT_EQ(translator.Translate(u"Scores", input.Get(), out.ReleaseAndGetAddressOf()), E_POINTER);
  EXPECT_TRUE(FAILED(translator.LoadTranslationRules(u"missing.xml")));
  ASSERT_EQ(translator.LoadTranslationRules(u"rules.xml"), S_OK);
  EXPECT_EQ(translator.Translate(u"Broken", input.Get(), out.ReleaseAndGetAddressOf()), E_POINTER);
  ASSERT_EQ(translator.SetTranslatorLookup(u"Teams", teams_.Get()), S_OK);
  EXPECT_EQ(translator.SetTranslatorLookup(u"Teams", nullptr), E_POINTER);

  ComPtr<IXMLDOMDocument> first;
  ComPtr<IXMLDOMDocument> second;
  ASSERT_EQ(translator.Translate(u"Scores", input.Get(), first.ReleaseAndGetAddressOf()), S_OK);
  const std::u16string firstXml = XmlOf(first.Get());
  EXPECT_NE(firstXml.find(u"<HTMID>101</HTMID>"), std::u16string::npos) << U8(firstXml);
  ASSERT_EQ(translator.TranslateText(u"TeamNames", kMessage, second.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(XmlOf(second.Get()).find(u"<TMID>101</TMID>"), std::u16string::npos);
  ComPtr<IXMLDOMDocument> again;
  ASSERT_EQ(translator.Translate(u"Scores", input.Get(), again.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(again.Get(), first.Get());
  EXPECT_EQ(XmlOf(first.Get()), firstXml);
  EXPECT_EQ(translator.TranslateText(u"Scores", u"<a><b></a>", out.ReleaseAndGetAddressOf()),
            E_FAIL);

  // Two threads with one rule keep their own results.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const std::u16string text = u"<message><game id=\"" +
                                    platform::Utf8ToUtf16(std::to_string(t * 1000 + round)) +
                                    u"\" home=\"ATL\"/></message>";
        ComPtr<IXMLDOMDocument> result;
        if (translator.TranslateText(u"Scores", text.c_str(), result.ReleaseAndGetAddressOf()) != S_OK) {
          ++failures;
          continue;
        }
        const std::u16string expected =
            u"<COMPID>" + platform::Utf8ToUtf16(std::to_string(t * 1000 + round)) + u"</COMPID>";
        if (XmlOf(result.Get()).find(expected) == std::u16string::npos) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Translating, FeedDocumentsAppendWhatTheRuleYields) {
  CFeedTranslator translator(u"stats_", Folder());
  ASSERT_EQ(translator.LoadTranslationRules(u"rules.xml"), S_OK);
  ASSERT_EQ(translator.SetTranslatorLookup(u"Teams", teams_.Get()), S_OK);
  std::vector<ComPtr<IXMLDOMDocument>> documents;
  ASSERT_EQ(TranslateFeedDocument(translator, u"Scores", kMessage, documents), S_OK);
  ComPtr<IXMLDOMDocument> loaded;
  ASSERT_EQ(LoadXmlDocument(loaded.ReleaseAndGetAddressOf(), kMessage), S_OK);
  ASSERT_EQ(TranslateFeedDocument(translator, u"Scores", loaded.Get(), documents), S_OK);
  ASSERT_EQ(documents.size(), 2u);
  for (const auto& document : documents)
    EXPECT_NE(XmlOf(document.Get()).find(u"<HTMID>101</HTMID>"), std::u16string::npos);

  // Nothing appended: an unknown rule, a text that is not well formed, an
  // empty text, no document.
  ComPtr<IXMLDOMDocument> empty;
  ASSERT_EQ(LoadXmlDocument(empty.ReleaseAndGetAddressOf(), u""), S_OK);
  EXPECT_EQ(TranslateFeedDocument(translator, u"Nope", kMessage, documents), E_FAIL);
  EXPECT_EQ(TranslateFeedDocument(translator, u"Scores", u"<a><b></a>", documents), E_FAIL);
  EXPECT_EQ(TranslateFeedDocument(translator, u"Scores", u"", documents), E_FAIL);
  EXPECT_EQ(TranslateFeedDocument(translator, u"Scores", empty.Get(), documents), E_FAIL);
  EXPECT_EQ(TranslateFeedDocument(translator, u"Scores", static_cast<IXMLDOMDocument*>(nullptr),
                                  documents),
            E_POINTER);
  EXPECT_EQ(documents.size(), 2u);
}

TEST_F(Translating, TextParametersReachOnlyTheRulesThatNameThem) {
  const std::string open = std::string("<xsl:stylesheet ") + kXsl + ">";
  std::ofstream(folder_ / "params.xml")
      << "<Records><Record name=\"Named\">" + open +
             "<xsl:param name=\"TBDText\" select=\"'none'\"/><xsl:template match=\"/\">"
             "<out><xsl:value-of select=\"$TBDText\"/></out></xsl:template></xsl:stylesheet>"
             "</Record><Record name=\"Other\">" + open +
             "<xsl:template match=\"/\"><out>fixed</out></xsl:template></xsl:stylesheet>"
             "</Record></Records>";
  CFeedTranslator translator(u"mlb_", Folder());
  ASSERT_EQ(translator.LoadTranslationRules(u"params.xml"), S_OK);
  EXPECT_EQ(translator.SetTranslatorParameter(nullptr, u"x"), E_POINTER);
  EXPECT_EQ(translator.SetTranslatorParameter(u"TBDText", nullptr), E_POINTER);
  for (const char16_t* value : {u"TBD", u"Later"}) {
    ASSERT_EQ(translator.SetTranslatorParameter(u"TBDText", value), S_OK);
    ComPtr<IXMLDOMDocument> out;
    ASSERT_EQ(translator.TranslateText(u"Named", u"<a/>", out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(XmlOf(out.Get()).find(u"<out>" + std::u16string(value) + u"</out>"), 0u)
        << U8(XmlOf(out.Get()));
    ASSERT_EQ(translator.TranslateText(u"Other", u"<a/>", out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(XmlOf(out.Get()).find(u"<out>fixed</out>"), 0u);
  }
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Feed documents as the drivers take them (decoded from the bytes, then
// parsed as text): one damaged early on (the shapes that once ended the
// process inside the XML library) is refused whole, nothing translated and
// no copy written. A damage the decoding mends gives a document like any.
TEST_F(Translating, DamagedFeedDocumentsAreRefusedWhole) {
  CFeedTranslator translator(u"stats_", Folder());
  ASSERT_EQ(translator.LoadTranslationRules(u"rules.xml"), S_OK);
  translator.SetCopyEnabled(true);
  for (const platform::test::DamagedXml& damaged : platform::test::DamagedXmlDocuments()) {
    SCOPED_TRACE(damaged.name);
    const std::u16string text = DecodeFeedText(damaged.bytes);
    ComPtr<IXMLDOMDocument> loaded;
    ASSERT_EQ(LoadXmlDocument(loaded.ReleaseAndGetAddressOf(), text.c_str()), S_OK);
    ComPtr<IXMLDOMElement> root;
    if (loaded->get_documentElement(root.ReleaseAndGetAddressOf()) == S_OK && root) continue;
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    EXPECT_EQ(translator.TranslateMessage(text.c_str(), documents), E_FAIL);
    EXPECT_TRUE(documents.empty());
    ComPtr<IXMLDOMDocument> output;
    EXPECT_EQ(translator.TranslateText(u"Scores", text.c_str(), output.ReleaseAndGetAddressOf()),
              E_FAIL);
    EXPECT_FALSE(output);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_NE(entry.path().filename().string().rfind("stats_", 0), 0u) << entry.path();
}

TEST_F(Translating, MessagesTranslateInTwoStagesWithDatedCopies) {
  CFeedTranslator translator(u"stats_", Folder());
  ASSERT_EQ(translator.LoadTranslationRules(u"rules.xml"), S_OK);
  ASSERT_EQ(translator.SetTranslatorLookup(u"Teams", teams_.Get()), S_OK);
  platform::test::ScopedFakeClock clock(2009, 3, 7, 12);
  translator.SetCopyEnabled(true);
  std::vector<ComPtr<IXMLDOMDocument>> documents;
  ASSERT_EQ(translator.TranslateMessage(kMessage, documents), S_OK);
  ASSERT_EQ(documents.size(), 2u);
  for (const auto& document : documents) EXPECT_EQ(client_.PersistDocument(document.Get()), S_OK);
  EXPECT_EQ(Count(client_, u"SELECT VSCORE FROM BB_COMPETITIONS WHERE COMPID = 77"), u"91");
  EXPECT_EQ(Count(client_, u"SELECT NICKNAME FROM TEAMS WHERE TMID = 101"), u"Birds");

  const auto original = folder_ / "stats_org_03_07_09" / "4711_A_B___.txt";
  ASSERT_TRUE(std::filesystem::exists(original));
  EXPECT_EQ(ReadAll(original).substr(0, 4), std::string("<\0m\0", 4));  // UTF-16LE, no mark
  // The result listed three rules (one empty), so the copies carry the index.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "stats_trans_03_07_09" / "04711_A_B___.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "stats_trans_03_07_09" / "24711_A_B___.txt"));

  // An identifier that would leave the copy folder stays inside it.
  const std::u16string escaping =
      u"<message><heading>H</heading><XML_File_ID>../../x</XML_File_ID><game id=\"78\" "
      u"home=\"ATL\"/></message>";
  documents.clear();
  ASSERT_EQ(translator.TranslateMessage(escaping.c_str(), documents), S_OK);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x_H.txt"));
  EXPECT_FALSE(std::filesystem::exists(Home() / "x_H.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "stats_org_03_07_09" / ".._.._x_H.txt"));

  // With the switch off nothing is written.
  std::filesystem::remove_all(folder_ / "stats_org_03_07_09");
  std::filesystem::remove_all(folder_ / "stats_trans_03_07_09");
  translator.SetCopyEnabled(false);
  documents.clear();
  ASSERT_EQ(translator.TranslateMessage(kMessage, documents), S_OK);
  EXPECT_EQ(documents.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "stats_org_03_07_09"));
}

// ---- The receive path ----------------------------------------------------------------------

VARIANT Bytes(const std::string& text) {
  VARIANT data;
  VariantInit(&data);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size()));
  void* bytes = nullptr;
  SafeArrayAccessData(array, &bytes);
  std::copy(text.begin(), text.end(), static_cast<char*>(bytes));
  SafeArrayUnaccessData(array);
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = array;
  return data;
}

class Receiving : public Translating {
 protected:
  void SetUp() override {
    Translating::SetUp();
    translator_ = std::make_unique<CFeedTranslator>(u"stats_", Folder());
    ASSERT_EQ(translator_->LoadTranslationRules(u"rules.xml"), S_OK);
    ASSERT_EQ(translator_->SetTranslatorLookup(u"Teams", teams_.Get()), S_OK);
  }
  CFeedReceiver::Peer MakePeer() {
    CFeedReceiver::Peer peer;
    peer.writeString = [this](const std::u16string& text) {
      sent_.push_back(text);
      return writeResult_;
    };
    peer.log = [this](const std::u16string& line) { log_.push_back(line); };
    peer.userName = u"feeduser";
    peer.password = u"s3cret!";
    peer.newsEnabled = [this] { return news_; };
    peer.translator = translator_.get();
    peer.client = &client_;
    return peer;
  }
  HRESULT Receive(CFeedReceiver& receiver, const std::string& text) {
    VARIANT data = Bytes(text);
    const HRESULT hr = receiver.ReceiveData(data);
    VariantClear(&data);
    return hr;
  }
  std::u16string Score(int game) {
    return Count(client_, u"SELECT VSCORE FROM BB_COMPETITIONS WHERE COMPID = " +
                              platform::Utf8ToUtf16(std::to_string(game)));
  }
  static std::string Message(int game, int score, const char* category = "Scores") {
    return "<message><category>" + std::string(category) + "</category><game id=\"" +
           std::to_string(game) + "\" home=\"ATL\" vscore=\"" + std::to_string(score) +
           "\"/></message>";
  }

  std::unique_ptr<CFeedTranslator> translator_;
  std::vector<std::u16string> sent_;
  std::vector<std::u16string> log_;
  HRESULT writeResult_ = S_OK;
  bool news_ = false;
};

TEST_F(Receiving, LoginPromptsAreAnsweredAndThePasswordNeverLogged) {
  CFeedReceiver receiver(MakePeer());
  receiver.SetPromptDelay(0);
  receiver.SetIdleCount(9);
  EXPECT_EQ(Receive(receiver, "Username: "), S_OK);
  EXPECT_EQ(receiver.IdleCount(), 0);
  EXPECT_EQ(receiver.LoginState(), CFeedReceiver::LOGIN_USN);
  EXPECT_EQ(Receive(receiver, "Password: "), S_OK);
  EXPECT_EQ(receiver.LoginState(), CFeedReceiver::LOGIN_USN | CFeedReceiver::LOGIN_PSW);
  EXPECT_EQ(Receive(receiver, "The Sports Network welcomes you"), S_OK);
  EXPECT_EQ(receiver.LoginState(), CFeedReceiver::LOGIN_USN | CFeedReceiver::LOGIN_PSW | CFeedReceiver::LOGIN_SUC);
  EXPECT_EQ(sent_, (std::vector<std::u16string>{u"feeduser\r\n", u"s3cret!\r\n"}));
  EXPECT_EQ(log_, (std::vector<std::u16string>{
                      u"CSTATSDriver(ReceiveData): getting username prompt!",
                      u"CSTATSDriver(ReceiveData): getting password prompt!",
                      u"CSTATSDriver(ReceiveData): Login to STATS Server succeeded!"}));
  writeResult_ = E_FAIL;
  CFeedReceiver failing(MakePeer());
  failing.SetPromptDelay(0);
  EXPECT_EQ(Receive(failing, "Password: "), E_FAIL);
  EXPECT_EQ(log_.back(), u"CSTATSDriver(ReceiveData): sending password failed!");
  EXPECT_EQ(failing.LoginState(), 0);
  for (const auto& line : log_) EXPECT_EQ(line.find(u"s3cret"), std::u16string::npos);
  VARIANT notBytes;
  VariantInit(&notBytes);
  notBytes.vt = VT_I4;
  EXPECT_EQ(receiver.ReceiveData(notBytes), S_FALSE);
}

TEST_F(Receiving, TextIsCutIntoMessagesThatAreStoredOnce) {
  CFeedReceiver receiver(MakePeer());
  EXPECT_EQ(Receive(receiver, Message(1, 10) + "noise" + Message(2, 20)), S_OK);
  EXPECT_EQ(Score(1), u"10");
  EXPECT_EQ(Score(2), u"20");
  const std::string split = Message(3, 30);
  EXPECT_EQ(Receive(receiver, "junk" + split.substr(0, 10)), S_OK);
  EXPECT_EQ(Receive(receiver, split.substr(10, 20)), S_OK);
  EXPECT_EQ(Score(3), u"<none>");
  EXPECT_EQ(Receive(receiver, split.substr(30)), S_OK);
  EXPECT_EQ(Score(3), u"30");
  EXPECT_EQ(receiver.PendingBytes(), 0u);
  // News only with the switch; text without a message empties the buffer.
  EXPECT_EQ(Receive(receiver, Message(4, 40, "News")), S_OK);
  EXPECT_EQ(Score(4), u"<none>");
  news_ = true;
  EXPECT_EQ(Receive(receiver, Message(4, 41, "News")), S_OK);
  EXPECT_EQ(Score(4), u"41");
  EXPECT_EQ(Receive(receiver, "no message here"), S_OK);
  EXPECT_EQ(receiver.PendingBytes(), 0u);
  // A broken message stores nothing; the next one still does.
  EXPECT_EQ(Receive(receiver, "<message><game id=\"5\"</message>" + Message(6, 60)), S_OK);
  EXPECT_EQ(Score(5), u"<none>");
  EXPECT_EQ(Score(6), u"60");
}

TEST_F(Receiving, TagsCutByTheReadBoundaryStillFrameEveryMessage) {
  CFeedReceiver receiver(MakePeer());
  const size_t openLength = std::string("<message>").size();
  const size_t closeLength = std::string("</message>").size();
  int game = 100;
  // Every cut inside the opening tag, then every cut inside the closing tag;
  // noise before the message, and a whole message after it in the second read.
  std::vector<size_t> cuts;
  for (size_t cut = 1; cut < openLength; ++cut) cuts.push_back(std::string("noise").size() + cut);
  const size_t length = std::string("noise").size() + Message(100, 100).size();  // three-digit games
  for (size_t cut = length - closeLength + 1; cut < length; ++cut) cuts.push_back(cut);
  for (const size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const int first = ++game;
    const int second = ++game;
    const std::string text = "noise" + Message(first, first);
    ASSERT_EQ(text.size(), length);
    EXPECT_EQ(Receive(receiver, text.substr(0, cut)), S_OK);
    EXPECT_EQ(Score(first), u"<none>");
    EXPECT_EQ(Receive(receiver, text.substr(cut) + Message(second, second)), S_OK);
    EXPECT_EQ(Score(first), platform::Utf8ToUtf16(std::to_string(first)));
    EXPECT_EQ(Score(second), platform::Utf8ToUtf16(std::to_string(second)));
    EXPECT_EQ(receiver.PendingBytes(), 0u);
  }
  // A closing tag spread over three reads, and an opening tag over two after text
  // that ends like one ("<messag" then "e<message>" holds one opening tag).
  const std::string spread = Message(++game, 5);
  EXPECT_EQ(Receive(receiver, spread.substr(0, spread.size() - 7)), S_OK);
  EXPECT_EQ(Receive(receiver, spread.substr(spread.size() - 7, 3)), S_OK);
  EXPECT_EQ(Score(game), u"<none>");
  EXPECT_EQ(Receive(receiver, spread.substr(spread.size() - 4)), S_OK);
  EXPECT_EQ(Score(game), u"5");
  const std::string late = Message(++game, 6);
  EXPECT_EQ(Receive(receiver, "<messag"), S_OK);
  EXPECT_EQ(Receive(receiver, "e" + late.substr(0, 4)), S_OK);
  EXPECT_EQ(Receive(receiver, late.substr(4)), S_OK);
  EXPECT_EQ(Score(game), u"6");
  EXPECT_EQ(receiver.PendingBytes(), 0u);
}

TEST_F(Receiving, AnOpenMessageOfBracketsIsSearchedOnce) {
  // Every byte could start the end tag; searching the whole pending text on
  // every read made this take minutes.
  CFeedReceiver receiver(MakePeer());
  const std::string chunk(10000, '<');
  // The time the reads ran on this thread, not the time it stood in a busy
  // machine's run queue: about a second with the sanitizers; searching it
  // all again on every read took minutes.
  const platform::HoldTimer reading;
  EXPECT_EQ(Receive(receiver, "<message>"), S_OK);
  for (size_t sent = 0; sent < CFeedReceiver::kMaxPendingMessage; sent += chunk.size())
    ASSERT_EQ(Receive(receiver, chunk), S_OK);
  EXPECT_LT(reading.Held(), std::chrono::seconds(15))
      << "in all " << reading.Wall().count() << " ms";
  EXPECT_LT(receiver.PendingBytes(), chunk.size());
  EXPECT_EQ(Receive(receiver, Message(8, 80)), S_OK);
  EXPECT_EQ(Score(8), u"80");
}

// The feed's messages carry no byte-order mark or declaration: their bytes
// read as Windows-1252, UTF-8 lookalikes included, also when a character's
// byte comes in the second read.
TEST_F(Receiving, MessageBytesReadAsWindows1252) {
  CFeedReceiver receiver(MakePeer());
  const std::string message =
      "<message><category>Scores</category><game id=\"9\" home=\"ATL\" vscore=\"1\" "
      "nick=\"Caf\xE9 \x80 \xC3\xA9\"/></message>";
  const size_t cut = message.find('\xE9');
  EXPECT_EQ(Receive(receiver, message.substr(0, cut)), S_OK);
  EXPECT_EQ(Receive(receiver, message.substr(cut)), S_OK);
  EXPECT_EQ(Count(client_, u"SELECT NICKNAME FROM TEAMS WHERE TMID = 101"),
            u"Caf\u00E9 \u20AC \u00C3\u00A9");
}

TEST_F(Receiving, AnEndlessMessageIsDroppedOnce) {
  CFeedReceiver receiver(MakePeer());
  const std::string chunk(1024 * 1024, 'x');
  EXPECT_EQ(Receive(receiver, "<message>" + chunk), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Receive(receiver, chunk), S_OK);
  EXPECT_EQ(receiver.PendingBytes(), 0u);
  EXPECT_EQ(Receive(receiver, "<message>" + chunk), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Receive(receiver, chunk), S_OK);
  size_t drops = 0;
  for (const auto& line : log_) drops += line.find(u"dropped") != std::u16string::npos;
  EXPECT_EQ(drops, 1u);
  EXPECT_EQ(Receive(receiver, Message(7, 70)), S_OK);
  EXPECT_EQ(Score(7), u"70");
}

// Two messages among noise, cut in two at every position and delivered one
// byte at a time: each message is stored once, whole, in order, whichever
// byte of an opening or closing tag a read ends with.
TEST_F(Receiving, EverySplitOfTheFeedTextStoresEachMessageOnceInOrder) {
  std::vector<std::u16string> stored;
  CFeedReceiver::Peer peer = MakePeer();
  peer.store = [&](IXMLDOMDocument* document) {
    const auto games = Texts(document, u"/Records/Record/COMPID");
    stored.insert(stored.end(), games.begin(), games.end());
    return S_OK;
  };
  const std::string text = "<messag" + Message(11, 1) + "\r\n</message>x<message" + Message(12, 2) + "<mess";
  const std::vector<std::u16string> expected{u"11", u"12"};
  for (size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    CFeedReceiver receiver(peer);
    stored.clear();
    EXPECT_EQ(Receive(receiver, text.substr(0, at)), S_OK);
    EXPECT_EQ(Receive(receiver, text.substr(at)), S_OK);
    EXPECT_EQ(stored, expected);
  }
  CFeedReceiver receiver(peer);
  stored.clear();
  for (char byte : text) EXPECT_EQ(Receive(receiver, std::string(1, byte)), S_OK);
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(receiver.PendingBytes(), std::string("<mess").size());
}

}  // namespace
}  // namespace driverframework_test
