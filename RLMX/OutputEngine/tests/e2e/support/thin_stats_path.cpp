/*
 * Runs stored games through the STATS driver and an Enhanced RTD output, then checks what a sign
 * would have received. SetUp registers the modules in a fresh registry and connects the driver;
 * StoreFixtureRows must then import the games before AddScoresCommand queries them into a command
 * map. RunScoresPath builds an output on that map, opens it, and feeds the transport's bytes to
 * RtdSignSide, which turns packets back into whole sends. Those sends are compared with a golden
 * page read from disk, and the window messages with the expected port states.
 */
#include "thin_stats_path.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CRtdFramer.h"
#include "CZLCritSecLock.h"
#include "CSportsDBClient.h"
#include "OutputWriterTable.h"
#include "RtdParsers.h"
#include "StatsCommandBuilders.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace rlmx_e2e {

// ---- The sign side --------------------------------------------------------------------------------

class RtdSignSide::Sink final : public CRtdFramerSink {
 public:
  explicit Sink(RtdSignSide& side) : side_(side) {}
  void OnPacket(std::span<const std::uint8_t> packet) override {
    // A packet that does not parse is counted, not reported here, so the test can name the number
    // of rejections when it times out and require zero when it succeeds.
    ERtdRecord record;
    if (ParseERtdPacket(packet, true, record) != ERtdParse::Parsed) {
      ++side_.rejected_;
      return;
    }
    std::vector<DecodedSend>& sends = side_.sends_;
    if (record.command == ZLPC_ERTD_DATA) {
      const std::string data(record.data.begin(), record.data.end());
      // The next packet of a text longer than one packet holds.
      if (!sends.empty()) {
        // A data packet continues the last send if it has the same destination and mode and starts
        // exactly where that text ends. If the last send has offset 0 and 400 characters, a packet
        // at offset 400 is appended to it, while one at 5668 starts a new send. Page areas
        // therefore stay separate only while there is a gap between them.
        DecodedSend& last = sends.back();
        if (last.command == ZLPC_ERTD_DATA && last.bufDest == record.bufDest &&
            last.updateMode == record.updateMode &&
            last.offset + static_cast<std::int32_t>(last.text.size()) == record.offset &&
            !data.empty()) {
          last.text += data;
          return;
        }
      }
      // The two zeros are the sign and frame, which a data send does not use.
      sends.push_back({record.command, record.bufDest, record.updateMode, record.offset, data, 0, 0});
      return;
    }
    DecodedSend send;
    send.command = record.command;
    send.sign = record.sign;
    send.frame = record.frame;
    sends.push_back(std::move(send));
  }
  void OnIdleTimeoutArmed() override {}
  void OnIdleTimeoutCleared() override {}

  // Kept as a member so that one framer sees the whole byte stream: Receive can return bytes cut
  // at any point, so a packet may be spread over several Feed calls.
  CRtdFramer framer;

 private:
  RtdSignSide& side_;
};

RtdSignSide::RtdSignSide() : sink_(std::make_unique<Sink>(*this)) {}
RtdSignSide::~RtdSignSide() = default;

void RtdSignSide::Feed(std::string_view bytes) {
  sink_->framer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     *sink_);
}

// ---- The fixture rows and the expected page ---------------------------------------------------------

namespace {

// The code fills both SHORTNAME and CODE. LGID is fixed at 7, the league that AddScoresCommand
// asks for, so changing one means changing the other.
std::u16string Team(int id, const char16_t* code, const char16_t* name) {
  return platform::FormatWide(
      u"<Record Table=\"TEAMS\"><TMID>%d</TMID><LGID>7</LGID><SHORTNAME>%s</SHORTNAME>"
      u"<CODE>%s</CODE><LONGNAME>%s</LONGNAME></Record>",
      id, code, code, name);
}

// The arguments go into the XML unescaped, so a name containing an ampersand or a less-than sign
// would make the document malformed.
std::u16string Player(int id, int team, const char16_t* jersey, const char16_t* name) {
  return platform::FormatWide(
      u"<Record Table=\"ROSTERS\"><PLRID>%d</PLRID><TMID>%d</TMID><JERSEY>%s</JERSEY>"
      u"<DISP_NAME>%s</DISP_NAME></Record>",
      id, team, jersey, name);
}

}  // namespace

// The rows refer to each other by id: game 5001 has teams 201 and 202, pitchers 301 and 302 and
// batter 303, so an id changed in one table must change in the others. Game 5001 is in progress
// with RUNNERS 5, which is 1 + 4 for first and third base. Game 5002 is final and leaves out the
// count, runners, pitchers and batter, so the page also covers absent fields. Any edit here has to
// be matched in the golden page.
std::u16string FixtureRowsDocument() {
  return u"<Records>"
         u"<Table name=\"TEAMS\" action=\"Update\"/>" +
         Team(201, u"NTH", u"North City") + Team(202, u"STH", u"South Bay") +
         Team(203, u"EST", u"East Harbor") + Team(204, u"WST", u"West Ridge") +
         u"<Table name=\"ROSTERS\" action=\"Update\"/>" +
         Player(301, 201, u"45", u"Visitor Pitcher") + Player(302, 202, u"21", u"Home Pitcher") +
         Player(303, 201, u"12", u"Lead Batter") +
         u"<Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
         u"<Record Table=\"BA_COMPETITIONS\"><COMPID>5001</COMPID><LGID>7</LGID>"
         u"<PRIORITY>1</PRIORITY><VTMID>201</VTMID><HTMID>202</HTMID><VSCORE>3</VSCORE>"
         u"<HSCORE>2</HSCORE><GAMEDATETIME>2005-04-12 19:05</GAMEDATETIME><INNING>7</INNING>"
         u"<TOP_BOTTOM>T</TOP_BOTTOM><BALLS>2</BALLS><STRIKES>1</STRIKES><OUTS>1</OUTS>"
         u"<RUNNERS>5</RUNNERS><VPITCHID>301</VPITCHID><HPITCHID>302</HPITCHID>"
         u"<BATTERID>303</BATTERID><VRECORD>5-3</VRECORD><HRECORD>4-4</HRECORD>"
         u"<VHITS>7</VHITS><HHITS>5</HHITS><VERR>0</VERR><HERR>1</HERR></Record>"
         u"<Record Table=\"BA_COMPETITIONS\"><COMPID>5002</COMPID><LGID>7</LGID>"
         u"<PRIORITY>2</PRIORITY><VTMID>203</VTMID><HTMID>204</HTMID><VSCORE>1</VSCORE>"
         u"<HSCORE>4</HSCORE><GAMEDATETIME>2005-04-12 13:05</GAMEDATETIME><INNING>F</INNING>"
         u"<VRECORD>6-2</VRECORD><HRECORD>2-6</HRECORD><VHITS>6</VHITS><HHITS>9</HHITS>"
         u"<VERR>2</VERR><HERR>0</HERR></Record>"
         u"</Records>";
}

// A missing file gives a non-fatal failure and an empty page; the size check in RunScoresPath then
// stops the test.
ExpectedPage LoadExpectedPage() {
  ExpectedPage page;
  std::ifstream in(fs::path(RLMX_E2E_DATA) / "thin_stats_page.txt");
  EXPECT_TRUE(in) << "the golden page is missing";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line is a key, one space and a quoted text. In a line starting with scores, the quote is
    // at index 7, so the key is the first 6 characters. Searching for the closing quote from the
    // end lets the text itself hold quotes, and the quotes preserve leading and trailing blanks,
    // which count in fixed-width blocks. Lines with the same key are joined in file order.
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open) continue;
    const std::string key = line.substr(0, open - 1);
    const std::string text = line.substr(open + 1, close - open - 1);
    if (key == "scores") page.scores += text;
    if (key == "pitchers") page.pitchers += text;
    if (key == "extended") page.extended += text;
  }
  return page;
}

// ---- The path -------------------------------------------------------------------------------------

namespace {

// Where the driver reads its folder from (the driver's settings key).
constexpr const char16_t* kStatsSettingsKey = u"Software\\Zanovar\\Kiv2\\STATS";

void SetDriverFolder(const fs::path& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kStatsSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string text = platform::Utf8ToUtf16(folder.string());
  // The registry takes the size in bytes including the terminator, hence one extra character and
  // the multiplication by the size of char16_t.
  ASSERT_EQ(RegSetValueEx(key, u"DriverFolder", 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}


}  // namespace

// The order matters: the registry must be fresh before modules register in it, and the rules file
// and folder setting are in place before the driver is created and connected. The ProgID lookup
// below depends on the registration.
void ThinStatsPath::SetUp() {
  FreshRegistry::SetUp();
  for (const char* module : {KIV2_MODULE, SPORTSDB_MODULE, KIV2STATS_MODULE, ZLSTREAMS_MODULE,
                             ZLSTCP_MODULE, ZLSPRTD_MODULE, ZLSCOM_MODULE})
    RegisterModule(module);
  const fs::path folder = Home() / "driver";
  fs::create_directories(folder);
  fs::copy_file(fs::path(STATS_RULES), folder / "trans_statsinc.xml");
  SetDriverFolder(folder);
  ASSERT_TRUE(outputsList.Create());
  ASSERT_TRUE(mainDialog.Create());
  host.driverName = u"STATS";

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2STATS.STATSDriver", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISTATSDriver,
                             driver_.ReleaseAndGetVoidAddressOf()),
            S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
}

void ThinStatsPath::TearDown() {
  // TearDown also runs after a fatal failure in SetUp, when there may be no driver yet. The driver
  // is disconnected and released while the registry and windows it was set up with still exist.
  if (driver_) {
    EXPECT_EQ(driver_->Disconnect(), S_OK);
    driver_.Reset();
  }
  if (clientOpen_) CSportsDBClient::Instance().Close();
  rlmx_test::PumpPending();
  outputsList.Destroy();
  mainDialog.Destroy();
  FreshRegistry::TearDown();
}

void ThinStatsPath::RegisterModule(const char* path) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(path), S_OK) << path;
}

void ThinStatsPath::StoreFixtureRows() {
  const fs::path path = Home() / "thin_stats_rows.xml";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before ImportFile reads it.
  std::ofstream(path, std::ios::binary) << platform::Utf16ToUtf8(FixtureRowsDocument());
  ASSERT_EQ(driver_->ImportFile(Bstr(platform::Utf8ToUtf16(path.string())).Get()), S_OK);
}

void ThinStatsPath::AddScoresCommand(CommandMap& commands, LONG key) {
  // The test's own client (each module carries one) on the driver's
  // database: the builder reads the league's sport from it.
  CSportsDBClient& client = CSportsDBClient::Instance();
  ASSERT_TRUE(SUCCEEDED(client.CreateDatabase()));
  // Set as soon as the database is created, so TearDown closes the client even if a later
  // assertion leaves this method early.
  clientOpen_ = true;
  ComPtr<IXMLDOMDocument> schema;
  ASSERT_EQ(LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(client.LoadSchema(schema.Get(), u"StatsSports"), S_OK);

  ComPtr<IZLCACommand> command;
  // The league is 7, matching the LGID of the fixture's teams and games. The name Scores is the
  // one MakeScoresOutput puts in OutputCmd_0.
  ASSERT_EQ(BuildCmdScoreByLeague(u"Scores", u"7", command.ReleaseAndGetAddressOf(), true), S_OK);
  Bstr mime;
  Variant result;
  ASSERT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
  ASSERT_EQ(mime.View(), u"text/xml");
  ASSERT_EQ(result.vt, VT_BSTR);

  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(document->loadXML(result.bstrVal, &loaded), S_OK);
  ASSERT_EQ(loaded, VARIANT_TRUE);
  // The entry pairs the result document with its command under the caller's key; RunScoresPath
  // uses key 1 both here and in RefreshData.
  ASSERT_TRUE(commands.Insert(key, CommandMapEntry{document, command}));
}

std::unique_ptr<CRLMXOutput> ThinStatsPath::MakeScoresOutput(OutputTransport& transport,
                                                             CommandMap& commands) {
  // Fatal assertions need a void function, so this one uses EXPECT and returns the output early if
  // it has no stream; the caller asserts on the stream again. The command map is handed over by
  // address and must outlive the output, which is why RunScoresPath declares it first.
  auto output = std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(),
                                              rlmx_test::MdpScript::Functions());
  output->SetIndex(0);
  output->Initialize();
  output->SetMainWindow(outputsList.Hwnd());
  output->SetApplicationWindow(mainDialog.Hwnd());
  output->SetCommandMap(&commands);
  const ComPtr<IZLStream> stream = output->GetStream();
  EXPECT_TRUE(stream);
  if (!stream) return output;
  // The transport chooses the stream type before the named properties below are set on that
  // stream.
  transport.Configure(stream.Get());
  const auto set = [&](const char16_t* key, const Variant& value) {
    Variant name(key);
    EXPECT_EQ(stream->PutNamedProperty(&name, value), S_OK) << platform::Utf16ToUtf8(key);
  };
  set(u"OutputType", Variant(LONG{OUTPUT_SCORES_ERTD}));
  set(u"HoldTime", Variant(LONG{1}));
  set(u"GamesToShow", Variant(LONG{2}));
  set(u"NumCommands", Variant(LONG{1}));
  set(u"OutputCmd_0", Variant(u"Scores"));
  return output;
}

void ThinStatsPath::RunScoresPath(OutputTransport& transport) {
  CommandMap commands;
  ASSERT_NO_FATAL_FAILURE(AddScoresCommand(commands, 1));
  std::unique_ptr<CRLMXOutput> output = MakeScoresOutput(transport, commands);
  ASSERT_TRUE(output->GetStream());

  ASSERT_TRUE(output->OpenPort());
  output->RefreshData(1);
  {
    // The records are read under the output's own lock, and the block ends before the pump starts,
    // so the test does not hold the lock while waiting for the output to write.
    CZLCritSecLock guard(output->Core().Lock.get());
    const std::vector<CommandRecordSet>& sets = output->Core().CommandRecords;
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].Games.size(), 2u);
    EXPECT_EQ(sets[0].Games[0].COMPID, u"5001");
    EXPECT_EQ(sets[0].Games[1].COMPID, u"5002");
  }

  // The first page: three data sends and the frame selection.
  RtdSignSide sign;
  const bool decoded = rlmx_test::PumpUntil(
      [&] {
        sign.Feed(transport.Receive());
        // The frame selection follows the three data areas, so a fourth send also shows that the
        // third text, which may have been joined from several packets, is complete.
        return sign.Sends().size() >= 4;
      },
      kPageBound);
  ASSERT_TRUE(decoded) << sign.Sends().size() << " sends decoded, " << sign.Rejected()
                       << " packets rejected";
  EXPECT_EQ(sign.Rejected(), 0u);
  const ExpectedPage expected = LoadExpectedPage();
  // Two games of 301 characters each make 602. The check catches a damaged golden page before it
  // is compared with the sends.
  ASSERT_EQ(expected.scores.size(), 602u);
  const std::vector<DecodedSend>& sends = sign.Sends();
  const struct {
    std::int32_t offset;
    const std::string& text;
  } areas[] = {{0, expected.scores}, {5668, expected.pitchers}, {6064, expected.extended}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(areas[i].offset);
    EXPECT_EQ(sends[i].command, ZLPC_ERTD_DATA);
    EXPECT_EQ(sends[i].bufDest, 0);
    EXPECT_EQ(sends[i].updateMode, 1);
    EXPECT_EQ(sends[i].offset, areas[i].offset);
    EXPECT_EQ(sends[i].text, areas[i].text);
  }
  EXPECT_EQ(sends[3].command, ZLPC_ERTD_SELFRM);
  EXPECT_EQ(sends[3].sign, 1);
  EXPECT_EQ(sends[3].frame, 1);

  // The echo of that page, between the writing and the open state.
  ASSERT_TRUE(rlmx_test::PumpUntil([&] {
    for (const rlmx_test::RecordedMessage& m : mainDialog.Messages())
      if (m.message == WM_OUTPUT_SCORES_TEXT) return true;
    return false;
  }));
  // Only the first scores message is compared, because the output may echo further pages while the
  // test is pumping.
  for (const rlmx_test::RecordedMessage& m : mainDialog.Messages()) {
    if (m.message != WM_OUTPUT_SCORES_TEXT) continue;
    EXPECT_EQ(platform::Utf16ToUtf8(m.text), expected.scores);
    break;
  }
  // Waits for three states before copying the list, so that the indexes below are valid.
  ASSERT_TRUE(rlmx_test::PumpUntil([&] { return outputsList.PortStates().size() >= 3; }));
  const std::vector<LONG> states = outputsList.PortStates();
  EXPECT_EQ(states[0], PORT_STATE_OPEN);  // the open's own
  EXPECT_EQ(states[1], PORT_STATE_WRITING);
  EXPECT_EQ(states[2], PORT_STATE_OPEN);

  EXPECT_TRUE(output->ClosePort());
  // Window messages are handled by pumping, so the closed state is looked for only after this
  // call.
  rlmx_test::PumpPending();
  EXPECT_EQ(outputsList.PortStates().back(), PORT_STATE_CLOSED);
}

}  // namespace rlmx_e2e
