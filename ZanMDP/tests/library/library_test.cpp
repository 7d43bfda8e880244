// libzanmdp.so as other programs see it: its exported names, a host driving
// two drivers through it end to end, and a host that exits with a port open.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mdp_frame_reader.h"
#include "pty_pair.h"
#include "registry_support.h"
#include "zanmdp.h"

namespace {

using namespace std::chrono_literals;
using platform::test::MapComPort;
using platform::test::PtyPair;
using zanmdp::test::Hex;
using zanmdp::test::MdpFrame;
using zanmdp::test::MdpFrameReader;

// Returns what the command wrote to its standard output. If the pipe can't be opened, the result
// is empty and the status keeps the caller's value, so callers should preset it to something that
// reads as failure.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // This is a wait status, not an exit code; callers take it apart with WIFEXITED and WEXITSTATUS.
  const int result = pclose(pipe);
  if (status) *status = result;
  return out;
}

TEST(Library, ExportsExactlyItsFunctions) {
  const std::string listing = RunCommand(std::string("nm -D --defined-only ") + ZANMDP_LIBRARY);
  std::set<std::string> defined;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    // Version nodes and the linker's own section markers are no symbols of
    // the library's code.
    if (name.empty() || kind == "A" || name == "__bss_start" || name == "_edata" || name == "_end")
      continue;
    // A versioned name is listed with an '@' suffix, which is cut off; a name without one is kept
    // whole.
    defined.insert(name.substr(0, name.find('@')));
  }
  std::set<std::string> expected;
  std::istringstream names(ZANMDP_EXPORT_LIST);
  std::string name;
  while (std::getline(names, name, ',')) expected.insert(name);
  // Comparing whole sets catches both a missing export and an extra one.
  EXPECT_EQ(defined, expected);
}

class Host : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    MapComPort(5, pty_);
  }
  void TearDown() override {
    // The library is shut down while the registry and the pseudo-terminal still exist; the
    // terminal goes only with the fixture, after this method.
    EXPECT_EQ(zanmdpShutdown(), 0);
    FreshRegistry::TearDown();
  }
  PtyPair pty_;
};

TEST_F(Host, DrivesTwoDriversEndToEnd) {
  ASSERT_EQ(zanmdpOpenComm(5), 0);
  ASSERT_EQ(zanmdpAddDrivers(5, 1, 1, 16, 0), 0);
  ASSERT_EQ(zanmdpAddDrivers(5, 221, 1, 64, 0), 0);
  ASSERT_EQ(zanmdpSetDigitString(5, 1, 1, "1234"), 0);
  ASSERT_EQ(zanmdpSetSegment(5, 1, 1, 7, 1), 0);
  ASSERT_EQ(zanmdpSetMatrixString(5, 221, 1, 3, "HOME", 'L'), 0);

  // The 1 is 06 in segment bits, and segment 7, switched on separately, adds 0x80 to make 86.
  const std::string digits = "86 5B 4F 66";
  // The four letters are 6, 6, 7 and 6 columns wide, each followed by a blank column, which makes
  // 29 bytes.
  const std::string home =
      "FF FF 08 08 FF FF 00 7E FF 81 81 FF 7E 00 FF FF 06 0C 06 FF FF 00 FF FF 89 89 89 81 00";
  MdpFrameReader reader;
  std::vector<MdpFrame> frames;
  std::string lastDigits, lastHome;
  const auto end = std::chrono::steady_clock::now() + 20s;
  auto master = [this](std::chrono::milliseconds wait) {
    pollfd p{pty_.MasterFd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(wait.count()));
    return pty_.ReadMasterAvailable();
  };
  // The updates may arrive spread over several frames, so only the latest contents per address
  // count, until both match or the time is up.
  while ((lastDigits != digits || lastHome != home) && std::chrono::steady_clock::now() < end) {
    for (auto& frame : reader.Read(master, 1, 500ms)) {
      // The data's first byte is not display content, so the comparison starts at the second.
      if (frame.address == 1) lastDigits = Hex(frame.data.substr(1, 4));
      if (frame.address == 221) lastHome = Hex(frame.data.substr(1, 29));
      frames.push_back(std::move(frame));
      // Nudge the worker: the first pass after the open sends the blank frame only.
      zanmdpSetDimLimit(5, 1, 1, 0);
    }
  }
  EXPECT_EQ(lastDigits, digits);
  EXPECT_EQ(lastHome, home);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].address, 0);
  EXPECT_EQ(frames[0].data, "\x22" + std::string(128, '\0'));
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].address == 1 || frames[i].address == 221) << frames[i].address;
    // The numbers run on across both drivers, since they belong to the port and not to an address.
    EXPECT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) % 16);
  }
  EXPECT_TRUE(reader.Errors().empty());
  EXPECT_EQ(zanmdpCloseComm(5), 0);
}

TEST_F(Host, AHostMayExitWithAPortOpen) {
  // The value -1 does not read as a normal exit, so a command that never started fails the checks
  // below.
  int status = -1;
  const auto started = std::chrono::steady_clock::now();
  RunCommand(std::string("timeout 30 ") + ZANMDP_EXITER + " 5", &status);
  EXPECT_TRUE(WIFEXITED(status));
  // The exiter returns 2 to 5 for the step that failed, and timeout returns 124 if it had to stop
  // a hanging process.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
