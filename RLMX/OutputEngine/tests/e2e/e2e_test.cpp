// The thin end-to-end paths: games stored in the STATS driver's sports
// database reach the sign side of a real transport as the expected Enhanced
// RTD blocks, through the real RTD protocol and driver, on the TCP client
// stream to a loopback listener and on the serial stream to a
// pseudo-terminal; and they reach a multidrop display through the real
// multidrop library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MdpCharacterTables.h"
#include "OutputWriterTable.h"
#include "ZanMdpFunctions.h"
#include "mdp_frame_reader.h"
#include "platform/variant.h"
#include "pty_pair.h"
#include "registry_support.h"
#include "sign_transports.h"
#include "thin_stats_path.h"

namespace {

using e2e = rlmx_e2e::ThinStatsPath;

TEST_F(e2e, thin_stats_tcp) {
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  rlmx_e2e::TcpSign sign;
  ASSERT_TRUE(sign.Listening());
  RunScoresPath(sign);
}

TEST_F(e2e, thin_stats_com) {
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  rlmx_e2e::SerialSign sign;
  RunScoresPath(sign);
}

// Games stored through the STATS driver reach a multidrop display over a
// pseudo-terminal: an output of type 1 on the real library opens the port,
// writes a row per game and switches the board off at its close. The
// frames are decoded back into digits through the board's own
// seven-segment table.
class MdpDisplay {
 public:
  explicit MdpDisplay(platform::test::PtyPair& pty)
      : source_(zanmdp::test::PtyMasterSource(pty)) {}

  // Reads for a while; keeps the last frame of every driver.
  void Read(std::chrono::milliseconds wait) {
    for (zanmdp::test::MdpFrame& frame : reader_.Read(source_, 1, wait))
      last_[frame.address] = std::move(frame.data);
  }
  bool Has(int driver) const { return last_.count(driver) != 0; }
  // Column n (1-based) of a driver's last frame, after its header byte.
  int Column(int driver, size_t column) const {
    const auto found = last_.find(driver);
    if (found == last_.end() || column >= found->second.size()) return -1;
    return static_cast<unsigned char>(found->second[column]);
  }
  // The characters of columns first..last, segment 7 (the lamp) left out.
  std::string Digits(int driver, size_t first, size_t last) const {
    std::string text;
    for (size_t column = first; column <= last; ++column) {
      const int byte = Column(driver, column);
      text += byte < 0 ? '?' : Character(static_cast<std::uint8_t>(byte & 0x7F));
    }
    return text;
  }
  std::string Describe() const {
    std::string text;
    for (const auto& [driver, data] : last_)
      text += std::to_string(driver) + ": " + zanmdp::test::Hex(data) + "\n";
    return text;
  }
  const std::vector<std::string>& Errors() const { return reader_.Errors(); }

 private:
  // Digits and the blank before the letters that share their patterns.
  static char Character(std::uint8_t segments) {
    for (const char c : std::string(" 0123456789FTB"))
      if (MdpSevenSegment(c) == segments) return c;
    return '?';
  }

  zanmdp::test::MdpByteSource source_;
  zanmdp::test::MdpFrameReader reader_;
  std::map<int, std::string> last_;
};

TEST_F(e2e, mdp_scores_pty) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  constexpr unsigned kComPort = 8;
  platform::test::PtyPair pty;
  platform::test::MapComPort(kComPort, pty);
  CommandMap commands;
  ASSERT_NO_FATAL_FAILURE(AddScoresCommand(commands, 1));

  const ZanMdpFunctions library = DefaultZanMdpFunctions();
  auto output = std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), library);
  output->SetIndex(0);
  output->Initialize();
  output->SetMainWindow(outputsList.Hwnd());
  output->SetApplicationWindow(mainDialog.Hwnd());
  output->SetCommandMap(&commands);
  const platform::ComPtr<IZLStream> stream = output->GetStream();
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSCom.ZLStreamCom")), S_OK);
  platform::ComPtr<IZLStreamCom> com;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(com->put_Port(platform::Variant(static_cast<LONG>(kComPort))), S_OK);
  const auto set = [&](const char16_t* key, const platform::Variant& value) {
    platform::Variant name(key);
    EXPECT_EQ(stream->PutNamedProperty(&name, value), S_OK);
  };
  set(u"OutputType", platform::Variant(LONG{OUTPUT_SCORES_MDP_MLB}));
  set(u"HoldTime", platform::Variant(LONG{1}));
  set(u"GamesToShow", platform::Variant(LONG{2}));
  set(u"NumCommands", platform::Variant(LONG{1}));
  set(u"OutputCmd_0", platform::Variant(u"Scores"));
  set(u"Brightness", platform::Variant(LONG{9}));

  const auto logsBefore = [] {
    std::vector<fs::path> logs;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::current_path()))
      if (entry.path().filename().string().rfind("MDP", 0) == 0 &&
          entry.path().extension() == ".LOG")
        logs.push_back(entry.path());
    return logs;
  };
  const std::vector<fs::path> logs = logsBefore();

  ASSERT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 1);
  output->RefreshData(1);

  // Row 0: game 5001 in the top of the seventh, runners on first and
  // third, one out; row 1: game 5002, final.
  MdpDisplay display(pty);
  const auto shown = [&] {
    return display.Digits(1, 1, 4) == "4521" && display.Digits(1, 9, 14) == " 3 2 7" &&
           display.Column(1, 5) == 13 && display.Column(1, 15) == 1 &&
           display.Digits(2, 9, 14) == " 1 4 F" && display.Column(2, 5) == 0 &&
           display.Column(2, 15) == 0 && display.Has(221) && display.Has(222);
  };
  const auto deadline = std::chrono::steady_clock::now() + rlmx_e2e::kPageBound;
  while (!shown() && std::chrono::steady_clock::now() < deadline) {
    display.Read(std::chrono::milliseconds(200));
    rlmx_test::PumpPending();
  }
  ASSERT_TRUE(shown()) << display.Describe();
  EXPECT_TRUE(display.Errors().empty()) << display.Errors().front();

  // The echo of the page reached the main dialog.
  ASSERT_TRUE(rlmx_test::PumpUntil([&] {
    for (const rlmx_test::RecordedMessage& m : mainDialog.Messages())
      if (m.message == WM_OUTPUT_MDP_TEXT) return true;
    return false;
  }));

  EXPECT_TRUE(output->ClosePort());
  rlmx_test::PumpPending();
  EXPECT_EQ(outputsList.PortStates().back(), PORT_STATE_CLOSED);
  // Whatever the line carried up to the close decodes cleanly.
  display.Read(std::chrono::milliseconds(200));
  EXPECT_TRUE(display.Errors().empty()) << display.Errors().front();
  EXPECT_EQ(library.Shutdown(), 0);
  // Logging is off: the library wrote no call log.
  EXPECT_EQ(logsBefore(), logs);
}

}  // namespace
