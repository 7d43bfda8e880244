// The output's worker on COM5 mapped to a pseudo-terminal: what the
// encoders' signals and the idle periods put on the line, read back at the
// master as the display drivers would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CZanMdpOutput.h"
#include "mdp_frame_reader.h"
#include "platform/sync.h"
#include "pty_pair.h"
#include "registry_support.h"
#include "hold_bound.h"

namespace {

using namespace std::chrono_literals;
using platform::test::MapComPort;
using platform::test::PtyPair;
using zanmdp::test::Hex;
using zanmdp::test::MdpByteSource;
using zanmdp::test::MdpFrame;
using zanmdp::test::MdpFrameReader;

// How long "nothing more arrives" is watched for.
constexpr auto kQuiet = 300ms;
// A period long enough that no idle step comes during a case.
constexpr int kNoIdle = 600000;

std::string Data(const CZanMdpNode& node, bool pending) {
  std::string data;
  for (int p = 0; p <= node.GetColumns(); ++p)
    data += static_cast<char>(pending ? node.GetPending(p) : node.GetSent(p));
  return data;
}

class Worker : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    pty_ = std::make_unique<PtyPair>();
    MapComPort(5, *pty_);
    output_ = std::make_unique<CZanMdpOutput>();
  }
  void TearDown() override {
    if (output_) {
      EXPECT_EQ(output_->CloseComm(), 1);
    }
    output_.reset();
    pty_.reset();
    FreshRegistry::TearDown();
  }

  MdpByteSource Master() { return zanmdp::test::PtyMasterSource(*pty_); }
  std::vector<MdpFrame> Read(size_t count, bool colors = false) {
    MdpFrameReader reader(colors);
    auto frames = reader.Read(Master(), count, 10s);
    EXPECT_TRUE(reader.Errors().empty());
    return frames;
  }
  std::string Quiet() { return pty_->ReadMaster(1, kQuiet); }

  // Opens with the period and reads the blank start frame.
  void Open(int period) {
    output_->SetWaitPeriod(period);
    ASSERT_EQ(output_->OpenComm(5), 1);
    SetEvent(output_->GetRefreshEvent());
    const auto frames = Read(1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].address, 0);
  }
  std::string Pending(int driver) {
    return Data(output_->GetNodeSnapshot(output_->FindNode(driver)), true);
  }

  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<CZanMdpOutput> output_;
};

TEST_F(Worker, TheFirstPassSendsTheBlankFrameAndTheDriversFollowAtOnce) {
  ASSERT_EQ(output_->AddDrivers(1, 1, 16, 0), MDP_OK);
  ASSERT_EQ(output_->SetDigitString(1, 1, "12"), MDP_OK);
  output_->SetWaitPeriod(kNoIdle);
  ASSERT_EQ(output_->OpenComm(5), 1);
  EXPECT_EQ(output_->HasWorker(), 1);
  // The declaration left the refresh signal set: the worker's first pass
  // takes it and sends only the blank frame; the driver follows in the
  // next pass without a further signal.
  const auto frames = Read(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].address, 0);
  EXPECT_EQ(frames[0].data, "\x22" + std::string(128, '\0'));
  EXPECT_EQ(frames[1].address, 1);
  EXPECT_EQ(frames[1].data, Pending(1));
  EXPECT_EQ(frames[1].sequence, frames[0].sequence + 1);
  EXPECT_EQ(Quiet(), "");
}

// The program declares its drivers and writes their texts at once after the
// open, before the worker's first pass: the line must show every text, in
// the pass after the blank frame and in the idle refresh after it. The idle
// period is the hold time, cut to 20 ms: two rounds of the refresh (one
// 64-column driver per step) are 32 steps, more than the 20 steps of 10 s
// at the usual 500 ms.
TEST_F(Worker, DriversWrittenBeforeTheFirstPassShowTheirTextsOnTheLine) {
  const std::vector<std::string> names = {"NORTH", "SOUTH", "EAST", "WEST", "HOME", "AWAY"};
  const int first = 221;
  output_->SetWaitPeriod(20);
  {
    // The worker's first pass waits for this lock, so it comes after every
    // write, as it does when the writes win the race against the worker.
    platform::CriticalSectionLock lock(output_->GetShared()->Lock);
    ASSERT_EQ(output_->OpenComm(5), 1);
    SetEvent(output_->GetRefreshEvent());  // as the library's open does
    ASSERT_EQ(output_->AddDrivers(first, 16, 64, 0), MDP_OK);
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(output_->SetMatrixString(first + static_cast<int>(i), 1, 1, names[i], 'L'), MDP_OK);
  }
  std::vector<std::string> texts;
  for (size_t i = 0; i < names.size(); ++i) texts.push_back(Pending(first + static_cast<int>(i)));
  const auto frames = Read(1 + names.size() + 2 * 16);
  ASSERT_EQ(frames.size(), 1 + names.size() + 2 * 16);
  EXPECT_EQ(frames[0].address, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const int driver = first + static_cast<int>(i);
    int seen = 0;
    for (const auto& frame : frames) {
      if (frame.address != driver) continue;
      ++seen;
      EXPECT_EQ(Hex(frame.data), Hex(texts[i])) << "frame " << seen << " of driver " << driver;
    }
    EXPECT_GE(seen, 2) << "the text's pass and at least one idle refresh";
  }
}

TEST_F(Worker, OnlyChangedDriversAreSentWithTheirLatestBytes) {
  Open(kNoIdle);
  ASSERT_EQ(output_->AddDrivers(1, 3, 16, 0), MDP_OK);
  EXPECT_EQ(Quiet(), "") << "declared drivers are not changed";

  ASSERT_EQ(output_->SetDigitString(2, 1, "1234"), MDP_OK);
  auto frames = Read(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 2);
  EXPECT_EQ(frames[0].data, Pending(2));
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(output_->GetNodeSnapshot(1).IsChanged(), 0);

  {
    // The worker's pass waits for the lock: both writes go out as one frame.
    platform::CriticalSectionLock lock(output_->GetShared()->Lock);
    ASSERT_EQ(output_->SetDigitString(2, 1, "5678"), MDP_OK);
    ASSERT_EQ(output_->SetDigitString(2, 5, "9"), MDP_OK);
  }
  frames = Read(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 2);
  EXPECT_EQ(Hex(frames[0].data.substr(0, 6)), "22 6D 7D 07 7F 67");
  EXPECT_EQ(Quiet(), "");
}

TEST_F(Worker, IdleStepsRepeatTheDriversInTurn) {
  ASSERT_EQ(output_->AddDrivers(1, 3, 16, 0), MDP_OK);
  ASSERT_EQ(output_->SetDigitString(1, 1, "123"), MDP_OK);
  output_->GetShared()->Nodes[0]->Commit(output_->GetNodeSnapshot(0));
  output_->SetWaitPeriod(50);
  ASSERT_EQ(output_->OpenComm(5), 1);
  // The declaration's signal gives the blank frame; then idle steps only.
  const auto frames = Read(7);
  ASSERT_EQ(frames.size(), 7u);
  std::vector<int> addresses;
  for (const auto& frame : frames) addresses.push_back(frame.address);
  EXPECT_EQ(addresses, (std::vector<int>{0, 2, 3, 1, 2, 3, 1}));
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].data, Data(output_->GetNodeSnapshot(frames[i].address - 1), false));
    EXPECT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) % 16);
  }
  EXPECT_EQ(Hex(frames[3].data.substr(0, 4)), "22 06 5B 4F");
}

TEST_F(Worker, AWideDriverIsRepeatedAlone) {
  Open(kNoIdle);
  for (int columns : {16, 32, 16}) {
    const int driver = output_->GetNodeCount() + 1;
    ASSERT_EQ(output_->AddDrivers(driver, 1, columns, 0), MDP_OK);
  }
  EXPECT_EQ(Quiet(), "");
  const std::vector<std::vector<int>> steps = {{2}, {3, 1}, {2}, {3, 1}};
  for (const auto& step : steps) {
    output_->RunPeriodicStep();
    const auto frames = Read(step.size());
    std::vector<int> addresses;
    for (const auto& frame : frames) addresses.push_back(frame.address);
    EXPECT_EQ(addresses, step);
    EXPECT_EQ(Quiet(), "");
  }
}

TEST_F(Worker, SettingsForAllDriversGoAsOneByte) {
  Open(kNoIdle);
  ASSERT_EQ(output_->AddDrivers(7, 2, 16, 0), MDP_OK);
  ASSERT_EQ(output_->SetHold(0, 1, 1), MDP_OK);
  const auto frames = Read(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 7);
  EXPECT_EQ(Hex(frames[0].data), "02");
  EXPECT_EQ(Quiet(), "") << "Sent and Pending agree: no driver frame";
}

TEST_F(Worker, ColourFramesFollowDriverFramesOnly) {
  Open(kNoIdle);
  ASSERT_EQ(output_->AddDrivers(1, 1, 16, 0), MDP_OK);
  output_->GetPort().SetColorFlag(1);
  ASSERT_EQ(output_->SetDigit(1, 1, '8', 1), MDP_OK);
  auto frames = Read(1, true);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 1);
  ASSERT_TRUE(frames[0].colors.has_value());
  EXPECT_EQ(*frames[0].colors, std::string(16, '\xE0'));

  ASSERT_EQ(output_->SetDimming(0, 1, 5), MDP_OK);
  frames = Read(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Hex(frames[0].data), "3E");
  EXPECT_EQ(Quiet(), "") << "no colour frame after the one-byte frame";
}

TEST_F(Worker, TheHornGoesOffWhenItsTimeRunsOut) {
  Open(kNoIdle);
  ASSERT_EQ(output_->AddDrivers(1, 2, 16, 0), MDP_OK);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(output_->SetHorn(1, 2, 1), MDP_OK);
  auto frames = Read(2);
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) EXPECT_EQ(static_cast<BYTE>(frame.data[0]) & 0x80, 0x80);
  frames = Read(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 180ms);
  EXPECT_EQ(frames[0].address, 1);
  EXPECT_EQ(frames[1].address, 2);
  for (const auto& frame : frames) EXPECT_EQ(static_cast<BYTE>(frame.data[0]) & 0x80, 0);
}

TEST_F(Worker, AFrameThatWasNotPostedLeavesItsDriverChanged) {
  Open(kNoIdle);
  ASSERT_EQ(output_->AddDrivers(1, 1, 16, 0), MDP_OK);
  ASSERT_EQ(output_->GetPort().Close(), 1);
  ASSERT_EQ(output_->SetDigit(1, 1, '4', 0), MDP_OK);
  EXPECT_EQ(output_->SendNodes(0), 0);
  EXPECT_EQ(output_->GetNodeSnapshot(0).IsChanged(), 1);

  ASSERT_EQ(output_->OpenComm(5), 1);
  SetEvent(output_->GetRefreshEvent());
  const auto frames = Read(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 1);
  EXPECT_EQ(Hex(frames[0].data.substr(0, 2)), "22 66");
}

TEST_F(Worker, CloseStopsTheWorkerWhileWritersGoOn) {
  Open(5);
  ASSERT_EQ(output_->AddDrivers(1, 4, 16, 0), MDP_OK);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) output_->SetDigitString(t + 1, 1, std::to_string(i));
    });
  }
  // Let the worker send a while: the writers' frames arrive.
  EXPECT_EQ(Read(20).size(), 20u);
  output_->SetStopTimeout(10000);
  EXPECT_EQ(output_->CloseComm(), 1);
  EXPECT_EQ(output_->HasWorker(), 0);
  stop = true;
  for (auto& w : writers) w.join();
}

// A program that ends switches its boards off and closes at once: the off
// frames, signalled just before the close, still reach the line.
TEST_F(Worker, TheOffFramesWrittenJustBeforeTheCloseReachTheLine) {
  Open(kNoIdle);
  ASSERT_EQ(output_->AddDrivers(1, 3, 16, 0), MDP_OK);
  {
    // One pass lights all three.
    platform::CriticalSectionLock lock(output_->GetShared()->Lock);
    for (int driver = 1; driver <= 3; ++driver)
      ASSERT_EQ(output_->SetDigitString(driver, 1, "88"), MDP_OK);
  }
  ASSERT_EQ(Read(3).size(), 3u);
  ASSERT_EQ(output_->SetAllDriversOff(), MDP_OK);
  EXPECT_TRUE(platform::test::WaitsWithin(3s, [&] { ASSERT_EQ(output_->CloseComm(), 1); }));
  const auto frames = Read(3);
  ASSERT_EQ(frames.size(), 3u) << "the off frames did not reach the line";
  for (int driver = 1; driver <= 3; ++driver) {
    EXPECT_EQ(frames[static_cast<size_t>(driver - 1)].address, driver);
    EXPECT_EQ(Hex(frames[static_cast<size_t>(driver - 1)].data),
              Hex("\x22" + std::string(16, '\0')));
  }
}

// ---- Test patterns ---------------------------------------------------------------------------

class TestPatterns : public Worker {
 protected:
  // The column bytes of the next `count` distinct frames of driver 1 after
  // the first one equal to `first` (a repeat of the same bytes by an idle
  // step before the pattern began is not a new frame).
  std::vector<std::string> Frames(const std::string& first, size_t count) {
    std::vector<std::string> seen;
    MdpFrameReader reader;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (seen.size() < count && std::chrono::steady_clock::now() < end) {
      for (const auto& frame : reader.Read(Master(), 1, 1s)) {
        const std::string columns = Hex(frame.data.substr(1));
        if (seen.empty() && columns != first) continue;
        if (!seen.empty() && seen.back() == columns) continue;
        seen.push_back(columns);
      }
    }
    return seen;
  }
  void OpenOneDriver() {
    output_->SetWaitPeriod(20);
    ASSERT_EQ(output_->AddDrivers(1, 1, 16, 0), MDP_OK);
    ASSERT_EQ(output_->OpenComm(5), 1);
    const auto blank = Read(1);
    ASSERT_EQ(blank.size(), 1u);
    ASSERT_EQ(blank[0].address, 0);
  }
};

std::string Columns(std::initializer_list<std::pair<int, BYTE>> lit) {
  std::string columns(16, '\0');
  for (const auto& [column, value] : lit) columns[static_cast<size_t>(column - 1)] = static_cast<char>(value);
  return Hex(columns);
}

TEST_F(TestPatterns, EachPatternWalksItsWay) {
  struct Case {
    int type;
    std::vector<std::string> frames;
  };
  std::vector<std::string> walkingColumn;
  for (int c : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2})
    walkingColumn.push_back(Columns({{c, 0xFF}}));
  std::vector<std::string> walkingBit;
  for (BYTE bit : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x01})
    walkingBit.push_back(Hex(std::string(16, static_cast<char>(bit))));
  std::vector<std::string> bitAndColumn;
  for (BYTE bit : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}) bitAndColumn.push_back(Columns({{1, bit}}));
  bitAndColumn.push_back(Columns({{2, 0x01}}));
  const std::string lit = Hex(std::string(16, '\xFF'));
  const std::string dark = Hex(std::string(16, '\0'));
  const Case cases[] = {
      {4, walkingColumn},
      {2, {lit, dark, lit}},
      {3, walkingBit},
      {5, bitAndColumn},
  };
  for (const Case& c : cases) {
    OpenOneDriver();
    ASSERT_EQ(output_->RunTestPattern(c.type), MDP_OK);
    EXPECT_EQ(output_->GetTestMode(), c.type);
    EXPECT_EQ(Frames(c.frames.front(), c.frames.size()), c.frames) << c.type;
    EXPECT_EQ(output_->CloseComm(), 1);
    output_ = std::make_unique<CZanMdpOutput>();
    pty_->ReadMasterAvailable();
  }
}

TEST_F(TestPatterns, NothingAndTheRefreshCycle) {
  OpenOneDriver();
  ASSERT_EQ(output_->RunTestPattern(1), MDP_OK);
  EXPECT_EQ(output_->GetWaitPeriod(), 500);
  // A step that began before the switch may still send; then nothing.
  pty_->ReadMaster(1000000, 100ms);
  EXPECT_EQ(pty_->ReadMaster(1, 200ms), "") << "no frame within 10 periods";

  ASSERT_EQ(output_->SetColumn(1, 1, 16, 1), MDP_OK);
  const std::string lit = Hex(std::string(16, '\xFF'));
  EXPECT_EQ(Frames(lit, 1).size(), 1u);
  ASSERT_EQ(output_->RunTestPattern(0), MDP_OK);
  EXPECT_EQ(output_->GetWaitPeriod(), 50000);
  // Every column dark, then the refresh cycle repeats those bytes.
  MdpFrameReader reader;
  std::vector<MdpFrame> frames;
  const std::string dark = std::string(16, '\0');
  const auto end = std::chrono::steady_clock::now() + 20s;
  int repeats = 0;
  while (repeats < 3 && std::chrono::steady_clock::now() < end) {
    for (const auto& frame : reader.Read(Master(), 1, 1s))
      if (frame.address == 1 && frame.data.substr(1) == dark) ++repeats;
  }
  EXPECT_EQ(repeats, 3);
}

}  // namespace
