// The exported functions as a host calls them: their codes, the outputs
// they make and remove, and the call log they write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CZanMDPApp.h"
#include "fake_clock.h"
#include "loopback_sockets.h"
#include "mdp_frame_reader.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "pty_pair.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"
#include "test_support.h"
#include "zanmdp.h"

namespace {

using platform::test::MapComPort;
using platform::test::PtyPair;

// The table of outputs belongs to the one application object and outlives a test, so every test
// has to leave it empty.
int Outputs() { return CZanMDPApp::Instance().OutputCount(); }

class Exports : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    pty_ = std::make_unique<PtyPair>();
    MapComPort(3, *pty_);
  }
  // Shutdown runs while the terminal pair still exists, so open ports close on a live device. The
  // pair goes next and the registry last, the reverse of the setup.
  void TearDown() override {
    EXPECT_EQ(zanmdpShutdown(), 0);
    EXPECT_EQ(Outputs(), 0);
    pty_.reset();
    FreshRegistry::TearDown();
  }
  std::unique_ptr<PtyPair> pty_;
};

TEST_F(Exports, ChecksComeFirstThenTheOutput) {
  struct Call {
    const char* what;
    int result;
    int expected;
  };
  // Without an output for the port the answer is 20, whatever the driver. Opening a port twice is
  // accepted and keeps a single output.
  EXPECT_EQ(zanmdpSetDigitString(9, 1, 1, "1"), 20);
  EXPECT_EQ(zanmdpDumpBuffer(9), 20);
  EXPECT_EQ(zanmdpOpenComm(3), 0);
  EXPECT_EQ(zanmdpOpenComm(3), 0);
  EXPECT_EQ(Outputs(), 1);
  MapComPort(4, "/nonexistent/tty");
  // The calls run in the order written while the array is filled, before the first result is
  // checked. Later entries rely on earlier ones: "again" gets 31 only because "32 columns"
  // declared the drivers. Some entries break two rules to show which check comes first, such as
  // font 4 with justification X, which answers 11 and not 10.
  const Call calls[] = {
      {"open 0", zanmdpOpenComm(0), 10},
      {"open missing device", zanmdpOpenComm(4), 21},
      {"driver 240", zanmdpSetDigitString(3, 240, 1, "1"), 10},
      {"24 columns", zanmdpAddDrivers(3, 1, 2, 24, 0), 10},
      {"32 columns", zanmdpAddDrivers(3, 1, 2, 32, 0), 0},
      {"again", zanmdpAddDrivers(3, 1, 2, 32, 0), 31},
      {"past 239", zanmdpAddDrivers(3, 230, 20, 16, 0), 10},
      {"bright 10", zanmdpSetDimming(3, 1, 1, 10), 10},
      {"bright -1", zanmdpSetDimming(3, 1, 1, -1), 10},
      {"dim all", zanmdpSetDimming(3, 0, 1, 5), 0},
      {"font 4", zanmdpSetMatrixString(3, 1, 1, 4, "A", 'X'), 11},
      {"justification", zanmdpSetMatrixString(3, 1, 1, 0, "A", 'X'), 10},
      {"test type 6", zanmdpRunTestPattern(3, 6), 12},
      {"driver 5", zanmdpSetDigitString(3, 5, 1, "1"), 30},
      {"column 40", zanmdpSetDigitString(3, 1, 40, "1"), 32},
      {"time 60", zanmdpSetTOD(3, 0, 1, 60, 0, 0, 0), 10},
      {"time -1", zanmdpSetTOD(3, 0, 1, 0, 0, -1, 0), 10},
      {"horn 0", zanmdpSetHorn(3, 1, 0), 10},
      {"horn", zanmdpSetHorn(3, 1, 300), 0},
      {"horn again", zanmdpSetHorn(3, 1, 300), 1},
      {"rtd", zanmdpV15SendRTD(3, 1, "HELLO"), 0},
      {"rtd 300", zanmdpV15SendRTD(3, 1, std::string(300, 'x').c_str()), 23},
      {"null text", zanmdpSetDigitString(3, 1, 1, nullptr), 10},
      {"null matrix", zanmdpSetMatrixString(3, 1, 1, 0, nullptr, 'L'), 10},
      {"log 2", zanmdpCreateLog(2), 10},
      {"dump, logging off", zanmdpDumpBuffer(3), 0},
      {"dim limit, autodim off", zanmdpSetDimLimit(3, 1, 1, 4), 0},
  };
  for (const Call& call : calls) EXPECT_EQ(call.result, call.expected) << call.what;
  EXPECT_EQ(Outputs(), 1);
  auto output = CZanMDPApp::Instance().Find(3);
  ASSERT_TRUE(output);
  // Every header must still show the brightness of "dim all". The refused values 10 and -1 and the
  // dim limit, which answers 0 with autodim off, have left it alone. The mask removes bit 80, set
  // by the horn.
  for (int i = 0; i < output->GetNodeCount(); ++i)
    EXPECT_EQ(output->GetNodeSnapshot(i).GetPending(0) & 0x7F, 0x3E) << i;
  EXPECT_EQ(zanmdpSetColor(3, 7, 1, 0x12), 30);
  EXPECT_EQ(output->GetPort().GetColorFlag(), 1u) << "the colour flag is set all the same";

  EXPECT_EQ(zanmdpCloseComm(3), 0);
  EXPECT_EQ(Outputs(), 0);
  EXPECT_EQ(zanmdpSetDigitString(3, 1, 1, "1"), 20);
  // Closing a port that has no output is not an error.
  EXPECT_EQ(zanmdpCloseComm(3), 0);
}

TEST_F(Exports, TheTennisExportReadsOnlyWhatItsKindNeeds) {
  // A kind-74 frame of exactly 9 bytes: the sanitizer catches any read past it.
  auto frame = std::make_unique<unsigned char[]>(9);
  // Kind 74 uses bytes 0 to 8, and 06 in bytes 5 to 8 gives the four ones at positions 227 to 230.
  // This kind carries no court, hence the -1.
  frame[0] = 74;
  for (int i = 1; i < 9; ++i) frame[i] = 0x06;
  std::string text(300, '#');
  int court = 0;
  EXPECT_EQ(zanmdpConvertMdpToRtdTennis(frame.get(), text.data(), 300, &court), 0);
  EXPECT_EQ(court, -1);
  EXPECT_EQ(text.substr(227, 4), "1111");
  EXPECT_EQ(zanmdpConvertMdpToRtdTennis(frame.get(), text.data(), 300, nullptr), 10);
  // For an unknown kind only the first byte may be read, so the block holds just that one.
  auto other = std::make_unique<unsigned char[]>(1);
  other[0] = 20;
  EXPECT_EQ(zanmdpConvertMdpToRtdTennis(other.get(), text.data(), 300, &court), 20);
}

TEST_F(Exports, WritersAndClosesOfOnePortAtOnce) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      while (!stop.load()) {
        const int result = zanmdpSetDigitString(3, 1, 1, "1234");
        // All three answers are legal, depending on the moment: 0 with the driver declared, 30
        // when the port is open but the driver is not yet there, and 20 between a close and the
        // next open.
        if (result != 0 && result != 20 && result != 30) ++unexpected;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(zanmdpOpenComm(3), 0);
    zanmdpAddDrivers(3, 1, 1, 16, 0);
    ASSERT_EQ(zanmdpCloseComm(3), 0);
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(unexpected.load(), 0);

  std::atomic<int> doubles{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < 2; ++t) {
    openers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        zanmdpOpenComm(3);
        // Both threads use port 3 only, so a count above 1 means that two opens each made an
        // output for the same port.
        if (Outputs() > 1) ++doubles;
        zanmdpCloseComm(3);
      }
    });
  }
  for (auto& o : openers) o.join();
  EXPECT_EQ(doubles.load(), 0);
}

// A port that refuses to close: its own close answers 22 and keeps the
// output; closing everything drops it all the same, with one line naming it,
// and closes the others as usual.
TEST_F(Exports, CloseAllEndsWhenAPortWillNotClose) {
  PtyPair second;
  MapComPort(6, second);
  ASSERT_EQ(zanmdpOpenComm(3), 0);
  ASSERT_EQ(zanmdpOpenComm(6), 0);
  std::shared_ptr<CZanMdpOutput> first = CZanMDPApp::Instance().Find(3);
  ASSERT_TRUE(first);
  // The forced failure applies to one close only, so it is set again before the call that closes
  // everything.
  first->GetPort().FailNextCloseForTesting();
  EXPECT_EQ(zanmdpCloseComm(3), 22);
  EXPECT_EQ(Outputs(), 2);
  EXPECT_EQ(CZanMDPApp::Instance().First(), first) << "still first in the table";

  first->GetPort().FailNextCloseForTesting();
  // The test's own reference has to go, or the dropped output would live on and keep hold of its
  // device.
  first.reset();
  std::vector<std::string> refusals;
  {
    // Captures only what is logged inside this block, so the refusal of the single close above is
    // not counted.
    platform::test::LogCapture log;
    EXPECT_EQ(zanmdpCloseAllComm(), 0);
    for (const std::string& line : log.Lines())
      if (line.find("did not close") != std::string::npos) refusals.push_back(line);
  }
  EXPECT_EQ(Outputs(), 0);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("port 3 "), std::string::npos) << refusals[0];

  // The dropped output let its device go: the port opens again.
  EXPECT_EQ(zanmdpOpenComm(3), 0);
  EXPECT_EQ(zanmdpCloseComm(3), 0);
}

// A loopback port nothing listens on: bound once by the system's choice,
// then let go.
int FreeLoopbackPort() {
  // The port in the address is zero, which lets the system choose one, and getsockname reads the
  // choice back. If no port was bound the result is 0, which callers check for.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(Exports, NetworkPorts) {
  platform::test::ScopedBroadcastAddress broadcast;
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  // An incomplete address, a null one and port numbers outside 1 to 65535 are refused before any
  // output is made, as the count below shows.
  EXPECT_EQ(zanmdpAddTCPDestination(port, u"127.0.0"), 10);
  EXPECT_EQ(zanmdpAddTCPDestination(port, nullptr), 10);
  EXPECT_EQ(zanmdpAddTCPDestination(70000, u"127.0.0.1"), 10);
  EXPECT_EQ(zanmdpOpenTCPPort(70000), 10);
  EXPECT_EQ(zanmdpOpenUDPPort(0), 10);
  EXPECT_EQ(Outputs(), 0);

  // Nothing listens at the destination: the open fails and takes the
  // output the destination made with it.
  EXPECT_EQ(zanmdpAddTCPDestination(port, u"127.0.0.2"), 0);
  // Adding a destination already creates the output, before any open. That is why a failed open
  // has to take it away again.
  EXPECT_EQ(Outputs(), 1);
  EXPECT_EQ(zanmdpOpenTCPPort(port), 21);
  EXPECT_EQ(Outputs(), 0);
  EXPECT_EQ(zanmdpSetDigitString(port, 1, 1, "1"), 20);

  EXPECT_EQ(zanmdpOpenUDPPort(port), 0);
  EXPECT_EQ(Outputs(), 1);
  EXPECT_EQ(zanmdpAddDrivers(port, 1, 1, 16, 0), 0);
  EXPECT_EQ(zanmdpCloseUDPPort(port), 0);
  EXPECT_EQ(Outputs(), 0);
  EXPECT_EQ(zanmdpCloseUDPPort(port), 0);
  EXPECT_EQ(zanmdpCloseTCPPort(port), 0);
}

// A listener at the destination: the open answers 0, the worker's frames
// arrive on the connection, and the close ends it.
TEST_F(Exports, ATcpOpenSendsToItsDestination) {
  std::uint16_t port = 0;
  const int listener = platform::test::ListenLoopback(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(zanmdpAddTCPDestination(port, u"127.0.0.1"), 0);
  ASSERT_EQ(zanmdpOpenTCPPort(port), 0);
  EXPECT_EQ(Outputs(), 1);
  pollfd ready{listener, POLLIN, 0};
  // The connection is made by the open itself; the limit of ten seconds only keeps a failure from
  // hanging the test.
  ASSERT_EQ(poll(&ready, 1, 10000), 1);
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  ASSERT_EQ(zanmdpAddDrivers(port, 1, 1, 16, 0), 0);
  ASSERT_EQ(zanmdpSetDigitString(port, 1, 1, "12"), 0);

  // The first pass sends the blank frame; the driver may go out blank
  // before its digits (the refresh cycle), depending on when the worker woke.
  zanmdp::test::MdpFrameReader reader;
  const auto source = zanmdp::test::StreamSource(connection);
  std::vector<zanmdp::test::MdpFrame> frames;
  std::string digits;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (digits.empty() && std::chrono::steady_clock::now() < end) {
    for (auto& frame : reader.Read(source, 1000, std::chrono::milliseconds(200))) {
      // Seventeen bytes are the header and 16 columns, so data[1] is column 1. It is zero in a
      // blank frame, and only a frame that shows the first digit ends the loop.
      if (frame.address == 1 && frame.data.size() == 17 && frame.data[1] != 0) digits = frame.data;
      frames.push_back(std::move(frame));
    }
    // The first pass after the open sends the blank frame only: write again.
    if (digits.empty()) {
      EXPECT_EQ(zanmdpSetDigitString(port, 1, 1, "12"), 0);
    }
  }
  ASSERT_FALSE(frames.empty());
  // The first frame goes to address 0, all drivers, with a header and 128 columns. The frames
  // after it must belong to driver 1 and carry its 16 columns.
  EXPECT_EQ(frames[0].address, 0);
  EXPECT_EQ(frames[0].data.size(), 129u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].address, 1);
    EXPECT_EQ(frames[i].data.size(), 17u);
  }
  EXPECT_TRUE(reader.Errors().empty());
  ASSERT_EQ(digits.size(), 17u);
  EXPECT_NE(digits[2], 0);
  EXPECT_EQ(digits.substr(3), std::string(14, '\0'));

  EXPECT_EQ(zanmdpCloseTCPPort(port), 0);
  EXPECT_EQ(Outputs(), 0);
  bool closed = false;
  const auto closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Frames may still be waiting on the connection, so reading goes on until the end of the stream
  // is reported or the time is up.
  while (!closed && std::chrono::steady_clock::now() < closeBy)
    platform::test::ReceiveSome(connection, std::chrono::milliseconds(100), closed);
  EXPECT_TRUE(closed);
  close(connection);
  close(listener);
}

// ---- The call log ------------------------------------------------------------------------

class CallLog : public Exports {
 protected:
  // The log is written to the current directory, so the test moves to its own folder and remembers
  // the old one.
  void SetUp() override {
    Exports::SetUp();
    char16_t previous[4096] = {};
    GetCurrentDirectoryW(4096, previous);
    previous_ = previous;
    ASSERT_TRUE(SetCurrentDirectoryW(platform::Utf8ToUtf16(folder_.path().string()).c_str()));
  }
  // The base goes first, so that shutdown finishes the log while the folder is still current. The
  // old directory is restored before the folder is removed with the fixture's members.
  void TearDown() override {
    Exports::TearDown();
    SetCurrentDirectoryW(previous_.c_str());
  }
  std::string Log() {
    // The file name comes from the date, which the fake clock below fixes at the last day of 2005.
    // Binary mode keeps CR LF as written, and a missing file reads as an empty string.
    std::ifstream file(folder_ / "MDP12-31-05.LOG", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  platform::test::ScopedEnv zone_{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
  platform::test::ScopedFakeClock clock_{2005, 12, 31, 17};
  platform::test::TempDir folder_;
  std::u16string previous_;
};

std::string Entry(const std::string& name, const std::vector<std::string>& lines, int result,
                  const char* returnEnd = "") {
  // Builds one entry as the log writes it: the name, the given lines, the return value and an
  // empty line. The lines must bring their own indentation.
  std::string entry = name + " called:\r\n";
  for (const auto& line : lines) entry += line + "\r\n";
  return entry + "  Return value:  " + std::to_string(result) + returnEnd + "\r\n\r\n";
}

// The whole file against the golden beside this test: the banners, every
// entry in its format (the tab of zanmdpSetDriverOff, "3A", "caf\xC3\xA9", the
// line feed before the line end of zanmdpSetAllDriversOff's return line), the
// dump and its entry before that of the close, CR LF everywhere else, no
// byte-order mark; the calls that are not logged leave nothing.
TEST_F(CallLog, EntriesBannersAndTheDump) {
  platform::test::ScopedBroadcastAddress broadcast;
  const int udpPort = FreeLoopbackPort();
  ASSERT_GT(udpPort, 0);
  ASSERT_EQ(zanmdpCreateLog(1), 0);
  ASSERT_EQ(zanmdpCreateLog(1), 0);
  ASSERT_EQ(zanmdpOpenComm(3), 0);
  ASSERT_EQ(zanmdpAddDrivers(3, 1, 2, 32, 0), 0);
  ASSERT_EQ(zanmdpSetDriverOff(3, 1, 1), 0);
  ASSERT_EQ(zanmdpSetColumnSegments(3, 1, 5, 0x3A), 0);
  ASSERT_EQ(zanmdpSetDigitString(3, 1, 1, "caf\xE9"), 0);
  ASSERT_EQ(zanmdpSetAllDriversOff(3), 0);
  // The UDP calls and this one must leave no trace in the log. The UDP port also differs from run
  // to run, so an entry naming it could not match a fixed file.
  EXPECT_EQ(zanmdpSetTOD(3, 7, 1, 1, 2, 3, 4), 30) << "not logged";
  ASSERT_EQ(zanmdpOpenUDPPort(udpPort), 0) << "not logged";
  // The dump shows what was sent: let the worker send everything first.
  auto output = CZanMDPApp::Instance().Find(3);
  ASSERT_TRUE(output);
  // Waits up to 1000 times 10 ms for both drivers to have no unsent change. If the dump came
  // earlier, its bytes would depend on the worker's timing.
  for (int i = 0; i < 1000 && (output->GetNodeSnapshot(0).IsChanged() ||
                               output->GetNodeSnapshot(1).IsChanged());
       ++i)
    Sleep(10);
  output.reset();
  ASSERT_EQ(zanmdpCloseComm(3), 0);
  ASSERT_EQ(zanmdpCreateLog(0), 0);
  ASSERT_EQ(zanmdpCreateLog(0), 0);
  EXPECT_EQ(zanmdpSetDigit(3, 1, 1, '1'), 20);
  EXPECT_EQ(zanmdpCloseUDPPort(udpPort), 0);

  std::ifstream golden(std::filesystem::path(ZANMDP_EXPORTS_TEST_DATA) / "call_log.golden",
                       std::ios::binary);
  ASSERT_TRUE(golden) << ZANMDP_EXPORTS_TEST_DATA;
  EXPECT_EQ(Log(), std::string(std::istreambuf_iterator<char>(golden), {}));
}

TEST_F(CallLog, AFileThatCannotBeWrittenGives40) {
  // A directory that already has the log's name makes it impossible to open the file.
  std::filesystem::create_directory(folder_ / "MDP12-31-05.LOG");
  EXPECT_EQ(zanmdpCreateLog(1), 40);
  // The log's failure turns a successful call into 40 without undoing it. A call that fails by
  // itself keeps its own code, as the 10 for driver 0 below shows.
  EXPECT_EQ(zanmdpOpenComm(3), 40);
  EXPECT_EQ(Outputs(), 1) << "the port opened all the same";
  EXPECT_EQ(zanmdpAddDrivers(3, 0, 1, 16, 0), 10);
}

TEST_F(CallLog, ShutdownClosesEverythingAndEndsTheLog) {
  PtyPair second;
  MapComPort(6, second);
  ASSERT_EQ(zanmdpCreateLog(1), 0);
  ASSERT_EQ(zanmdpOpenComm(3), 0);
  ASSERT_EQ(zanmdpOpenComm(6), 0);
  EXPECT_EQ(zanmdpShutdown(), 0);
  EXPECT_EQ(Outputs(), 0);
  const std::string log = Log();
  const std::string banner = " ** Logging terminated **\r\n\r\n";
  // Checked first because the subtraction below would wrap around for a shorter log, and substr
  // would then throw.
  ASSERT_GE(log.size(), banner.size());
  EXPECT_EQ(log.substr(log.size() - banner.size()), banner);
  // Shutdown leaves one close entry per port, in the form that a host's own zanmdpCloseComm call
  // leaves.
  EXPECT_NE(log.find(Entry("zanmdpCloseComm", {"  Parameters:  nPort = 3"}, 0)), std::string::npos);
  EXPECT_NE(log.find(Entry("zanmdpCloseComm", {"  Parameters:  nPort = 6"}, 0)), std::string::npos);
  EXPECT_EQ(zanmdpCreateLog(0), 0) << "logging is off";
  EXPECT_EQ(zanmdpOpenComm(3), 0);
  EXPECT_EQ(Outputs(), 1);
  // Neither the second zanmdpCreateLog(0) nor the open after it may add to the file, since
  // shutdown already ended the log.
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(zanmdpShutdown(), 0);
  EXPECT_EQ(zanmdpShutdown(), 0);
}

TEST_F(CallLog, EntriesNeverInterleave) {
  ASSERT_EQ(zanmdpOpenComm(3), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      while (!stop.load()) zanmdpSetDigitString(3, 1, 1, "12");
    });
  }
  for (int i = 0; i < 50; ++i) {
    zanmdpCreateLog(1);
    zanmdpCreateLog(0);
  }
  stop = true;
  for (auto& c : callers) c.join();
  // These are the only texts the file may contain. Switching the log on leaves a banner and its
  // own entry, while switching it off leaves just the closing banner.
  const std::vector<std::string> units = {
      " ** Now logging ZanMDP.dll function calls and buffer dumps **\r\n\r\n",
      " ** Logging terminated **\r\n\r\n",
      Entry("zanmdpCreateLog", {"  Parameters:  nDoLogging = 1"}, 0),
      Entry("zanmdpSetDigitString",
            {"  Parameters:     nPort = 3", "                 nDriver = 1",
             "                nColumns = 1", "                 szDigit = 12"},
            30)};
  std::string log = Log();
  size_t entries = 0;
  // Takes one whole text at a time off the front of the log. If two threads mixed their output,
  // the front would match none of them and the check would fail with the place shown.
  while (!log.empty()) {
    bool matched = false;
    for (const auto& unit : units) {
      if (log.compare(0, unit.size(), unit) == 0) {
        log.erase(0, unit.size());
        matched = true;
        ++entries;
        break;
      }
    }
    ASSERT_TRUE(matched) << "not a whole entry: " << log.substr(0, 200);
  }
  // Each of the 50 rounds writes at least its two banners, so fewer than 100 texts would mean that
  // some were lost.
  EXPECT_GE(entries, 100u);
}

}  // namespace
