// The serial port over pseudo-terminals: the test plays the display drivers
// on the master side and decodes what arrives there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CZanMdpOutput.h"
#include "CZanMdpPort.h"
#include "mdp_frame_reader.h"
#include "MdpFrames.h"
#include "pty_pair.h"
#include "registry_support.h"

namespace {

using namespace std::chrono_literals;
using platform::test::MapComPort;
using platform::test::PtyPair;
using zanmdp::test::Hex;
using zanmdp::test::MdpByteSource;
using zanmdp::test::MdpFrame;
using zanmdp::test::MdpFrameReader;
using zanmdp::test::PtyMasterSource;

// How long "nothing arrives" is watched for.
constexpr auto kQuiet = 300ms;

// Gives the port's own result: 1 when the frame was taken, 0 when it was refused. A 1 does not
// mean the bytes have reached the line.
int Send(CZanMdpPort& port, int address, const std::string& data) {
  return port.SendFrame(address, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<int>(data.size()));
}

std::string RandomData(std::mt19937& random, size_t length) {
  std::string data(length, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

class SerialPort : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    pty_ = std::make_unique<PtyPair>();
    MapComPort(5, *pty_);
  }
  void TearDown() override {
    // The port goes first, so that its close still finds the other end of the line; the registry
    // is reset last.
    port_.reset();
    pty_.reset();
    FreshRegistry::TearDown();
  }

  int OpenCom5() { return port_->OpenSerial(5, 19200, 8, u"N"); }

  // The caller keeps the reader, so bytes left over from one call and any reported errors carry on
  // into the next.
  std::vector<MdpFrame> ReadFrames(size_t count, MdpFrameReader& reader) {
    return reader.Read(PtyMasterSource(*pty_), count, 10s);
  }

  // Everything the master receives within the quiet time.
  std::string Quiet() { return pty_->ReadMaster(1, kQuiet); }

  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<CZanMdpPort> port_ = std::make_unique<CZanMdpPort>();
};

TEST_F(SerialPort, OpensWithTheLineSettingsAndSendsTheFirstFrame) {
  ASSERT_EQ(OpenCom5(), 1);
  EXPECT_EQ(port_->IsOpen(), 1);
  EXPECT_EQ(port_->GetKind(), MDP_PORT_SERIAL);
  EXPECT_EQ(port_->GetPortNumber(), 5);
  termios tio{};
  // The line settings belong to the terminal pair, so the master side shows what the port set on
  // its own side.
  ASSERT_EQ(tcgetattr(pty_->MasterFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(tio.c_cflag & PARENB);
  EXPECT_FALSE(tio.c_cflag & CSTOPB);

  ASSERT_EQ(Send(*port_, 1, "\x30"), 1);
  // Eight bytes are the whole frame: seven of framing and one of data. The control byte 13 is
  // sequence 1 with the default flags.
  EXPECT_EQ(Hex(pty_->ReadMaster(8)), "55 AA 01 01 13 EC 30 D0");

  // The flags land in every later frame; colour once set stays.
  port_->SetBreakOptionsFlag(0);
  port_->SetAutodimFlag(0);
  // A value of 2 counts as set. Dim scale 0x04 and colour 0x08 then make the flags 0x0C expected
  // below.
  port_->SetDimScaleFlag(2);
  port_->SetColorFlag(1);
  ASSERT_EQ(Send(*port_, -1, "A"), 1);
  const BYTE colors[] = {0xE0, 0xE0};
  ASSERT_EQ(port_->SendShortFrame(-1, colors, 2), 1);
  // With colour on, this reader takes the short frame as part of the full frame before it.
  MdpFrameReader reader(true);
  const auto frames = ReadFrames(1, reader);
  ASSERT_EQ(frames.size(), 1u);
  // Address -1 goes out as FF, the address for every driver.
  EXPECT_EQ(frames[0].address, 0xFF);
  EXPECT_EQ(frames[0].sequence, 2);
  EXPECT_EQ(frames[0].flags, 0x0C);
  EXPECT_EQ(frames[0].colors, std::string("\xE0\xE0"));
  EXPECT_TRUE(reader.Errors().empty());
}

TEST_F(SerialPort, FramesArriveExactlyInPostOrder) {
  ASSERT_EQ(OpenCom5(), 1);
  std::mt19937 random(1174);
  std::vector<std::string> sent;
  for (size_t length = 0; length < 200; ++length) {
    sent.push_back(RandomData(random, length));
    // The length doubles as the address, so each frame shows its place in the order; the first one
    // has no data at all.
    ASSERT_EQ(Send(*port_, static_cast<int>(length), sent.back()), 1) << length;
  }
  MdpFrameReader reader;
  const auto frames = ReadFrames(sent.size(), reader);
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].address, static_cast<int>(i));
    EXPECT_EQ(frames[i].data, sent[i]) << i;
    // A new port numbers its first frame 1, so frame i carries (i + 1) % 16; the sixteenth, at
    // index 15, carries 0.
    EXPECT_EQ(frames[i].sequence, static_cast<int>((i + 1) % 16)) << i;
  }
  EXPECT_TRUE(reader.Errors().empty());
  EXPECT_EQ(reader.Pending(), 0u);
  EXPECT_EQ(Quiet(), "") << "nothing beyond the frames";
}

TEST_F(SerialPort, ASecondOpenIsRefusedAndChangesNothing) {
  ASSERT_EQ(OpenCom5(), 1);
  // Every argument differs from the first open, so any setting that leaked through would show in
  // the checks below.
  EXPECT_EQ(port_->OpenSerial(6, 9600, 7, u"E"), 0);
  EXPECT_EQ(port_->GetPortNumber(), 5);
  EXPECT_EQ(port_->IsOpen(), 1);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty_->MasterFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  ASSERT_EQ(Send(*port_, 3, "after"), 1);
  MdpFrameReader reader;
  const auto frames = ReadFrames(1, reader);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, "after");
}

TEST_F(SerialPort, AClosedPortSendsNothingAndSaysSo) {
  EXPECT_EQ(Send(*port_, 1, "never opened"), 0);
  // Closing is harmless to repeat and reports success even when nothing was open.
  EXPECT_EQ(port_->Close(), 1) << "closing a closed port";
  ASSERT_EQ(OpenCom5(), 1);
  EXPECT_EQ(port_->Close(), 1);
  EXPECT_EQ(port_->IsOpen(), 0);
  EXPECT_EQ(port_->GetKind(), MDP_PORT_SERIAL) << "a close leaves the kind";
  EXPECT_EQ(Send(*port_, 1, "\x30"), 0);
  const BYTE colors[] = {0xE0};
  EXPECT_EQ(port_->SendShortFrame(1, colors, 1), 0);
  EXPECT_EQ(port_->PostBytes(colors, 1), 0);
  // The refused posts must not have been kept for later either, so the line is watched as well as
  // the results.
  EXPECT_EQ(Quiet(), "");
}

TEST_F(SerialPort, TheSequenceSurvivesACloseAndSkipsNothing) {
  ASSERT_EQ(OpenCom5(), 1);
  // Fifteen frames bring the number to 15, so the next one also shows the wrap to 0.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(Send(*port_, 1, std::string(1, char('a' + i))), 1);
  MdpFrameReader reader;
  // The frames are read before the close, which may drop what is still on its way.
  auto frames = ReadFrames(15, reader);
  ASSERT_EQ(frames.size(), 15u);
  EXPECT_EQ(frames.back().sequence, 15);
  ASSERT_EQ(port_->Close(), 1);
  // A refused frame uses up no number: the next one sent carries 0, directly after 15.
  EXPECT_EQ(Send(*port_, 1, "lost"), 0);
  ASSERT_EQ(OpenCom5(), 1);
  ASSERT_EQ(Send(*port_, 1, "16th"), 1);
  ASSERT_EQ(Send(*port_, 1, "17th"), 1);
  frames = ReadFrames(2, reader);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, "16th");
  EXPECT_EQ(frames[0].sequence, 0);
  EXPECT_EQ(frames[1].data, "17th");
  EXPECT_EQ(frames[1].sequence, 1);
}

TEST_F(SerialPort, DevicesThatAreNoTerminalsAreRefused) {
  const auto file = Home() / "not-a-device";
  std::ofstream(file) << "x";
  // COM 7 leads to a path that does not exist, COM 8 to an ordinary file that can be opened but is
  // no terminal.
  MapComPort(7, (Home() / "missing").string());
  MapComPort(8, file.string());
  for (int com : {7, 8}) {
    SCOPED_TRACE(com);
    CZanMdpPort port;
    EXPECT_EQ(port.OpenSerial(com, 19200, 8, u"N"), 0);
    EXPECT_EQ(port.IsOpen(), 0);
    // The kind reads as serial even though the open failed, so it says nothing about whether the
    // port is open.
    EXPECT_EQ(port.GetKind(), MDP_PORT_SERIAL);
    EXPECT_EQ(Send(port, 1, "x"), 0);
  }
}

TEST_F(SerialPort, AStalledLineRefusesPostsAndStillCloses) {
  ASSERT_EQ(OpenCom5(), 1);
  const std::string data(100, 'S');
  // The master reads nothing: the line fills, the sender waits in its write
  // and its queue fills up behind it.
  size_t posted = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (Send(*port_, 1, data) == 1) {
    ++posted;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "posts never refused";
  }
  // The queue alone holds this many; frames already handed to the line come on top, so the exact
  // count varies.
  EXPECT_GE(posted, MESSAGE_QUEUE_LIMIT);
  // The terminal layer can still move a few bytes along the stalled line,
  // and a post then finds room again: every post taken counts in the
  // sequence the frame after the close carries.
  for (int i = 0; i < 3; ++i)
    if (Send(*port_, 1, data) == 1) ++posted;

  // With ZL_ABORT_ON_ABANDON=1 a sender that did not stop aborts the test.
  EXPECT_EQ(port_->Close(), 1);
  EXPECT_EQ(port_->IsOpen(), 0);

  ASSERT_EQ(OpenCom5(), 1);
  const std::string marker = "after the stall";
  ASSERT_EQ(Send(*port_, 2, marker), 1);
  // The purge may cut a frame short on the line, so the reader could take
  // the next frame for the rest of it: look for the exact bytes instead.
  std::vector<std::uint8_t> expected;
  // The accepted posts used up their numbers even if the purge dropped them. With 40 posted, the
  // marker is number 41, and 41 % 16 is 9, which gives 0x90.
  const auto sequence = static_cast<std::uint8_t>(((posted + 1) % 16) << 4);
  // The flags are the port's defaults, as no setter was called, so sequence 0x90 would make
  // control byte 0x93.
  ASSERT_TRUE(BuildMdpFrame(2, MdpControlByte(sequence, 1, 1, 0, 0),
                            reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size(),
                            expected));
  const std::string wanted(expected.begin(), expected.end());
  // Pieces are collected into one string, because the marker frame may be split between two reads.
  std::string arrived;
  const auto readEnd = std::chrono::steady_clock::now() + 10s;
  while (arrived.find(wanted) == std::string::npos &&
         std::chrono::steady_clock::now() < readEnd)
    arrived += PtyMasterSource(*pty_)(100ms);
  EXPECT_NE(arrived.find(wanted), std::string::npos) << Hex(arrived.substr(0, 64));
}

TEST_F(SerialPort, ADeviceThatGoesAwayDoesNotHurt) {
  ASSERT_EQ(OpenCom5(), 1);
  pty_->CloseMaster();
  // The results are ignored: some posts may still be taken before the port notices the loss. What
  // matters is that nothing hangs or crashes.
  for (int i = 0; i < 20; ++i) Send(*port_, 1, "into the void");
  EXPECT_EQ(port_->Close(), 1);

  auto fresh = std::make_unique<PtyPair>();
  // COM 5 has to be mapped again, as the new pair is a different device from the one that went
  // away.
  MapComPort(5, *fresh);
  pty_ = std::move(fresh);
  ASSERT_EQ(OpenCom5(), 1);
  ASSERT_EQ(Send(*port_, 4, "back"), 1);
  MdpFrameReader reader;
  const auto frames = ReadFrames(1, reader);
  // The sequence is not checked here, since the number of posts taken on the dead line is unknown.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, "back");
}

TEST_F(SerialPort, FramesFromManyThreadsCarryConsecutiveNumbers) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  ASSERT_EQ(OpenCom5(), 1);
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Lengths run from 1 to 20 and start over, and the address is the thread number, so each
        // frame tells who sent it and where it stands in that thread's order.
        if (Send(*port_, t, std::string(1 + i % 20, char('0' + t))) != 1) ++refused;
      }
    });
  }
  MdpFrameReader reader;
  // The frames are read while the senders are still running; otherwise the line and the queue
  // could fill up and posts would be refused.
  const auto frames = ReadFrames(kThreads * kEach, reader);
  // The threads are joined before the next ASSERT, since leaving the test with a joinable thread
  // would end the whole process.
  for (auto& s : senders) s.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> lastLength(kThreads, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    // The threads may interleave in any way, but number and queue place must be given out
    // together, or the numbers would arrive out of step.
    EXPECT_EQ(frames[i].sequence, static_cast<int>((i + 1) % 16)) << i;
    // Each thread's own frames keep its order.
    const int t = frames[i].address;
    // The address is used as an index just below, so a wrong one has to stop the test here.
    ASSERT_LT(t, kThreads);
    const int length = static_cast<int>(frames[i].data.size());
    // The next length follows from the last one: 0 gives 1 for a thread's first frame, and 20
    // gives 1 again.
    EXPECT_EQ(length, lastLength[t] % 20 + 1) << "thread " << t;
    lastLength[t] = length;
  }
  EXPECT_TRUE(reader.Errors().empty());
}

TEST_F(SerialPort, OversizedDataIsRefusedWithoutANumber) {
  ASSERT_EQ(OpenCom5(), 1);
  EXPECT_EQ(Send(*port_, 1, std::string(256, 'x')), 0);
  const std::string tooMany(255, 'y');
  // 255 bytes is one more than a short frame takes, while the full frame below still accepts that
  // many.
  EXPECT_EQ(port_->SendShortFrame(1, reinterpret_cast<const BYTE*>(tooMany.data()), 255), 0);
  EXPECT_EQ(Send(*port_, 1, std::string(255, 'z')), 1);
  EXPECT_EQ(Send(*port_, 1, "x"), 1);
  MdpFrameReader reader;
  const auto frames = ReadFrames(2, reader);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, std::string(255, 'z'));
  // Neither refusal used up a number, so the first frame that goes out is still number 1.
  EXPECT_EQ(frames[0].sequence, 1);
  EXPECT_EQ(frames[1].sequence, 2);
}

// An output's text frame goes out at once, to any driver number.
TEST_F(SerialPort, SendRtdSendsOneFrameOfTheTextsBytes) {
  // The output has a port of its own; the fixture's port stays closed throughout, so both can't
  // compete for COM 5.
  CZanMdpOutput output;
  EXPECT_EQ(output.SendRtd(250, "HELLO"), MDP_NOT_SENT) << "the port is closed";
  // The sent-once mark stays 0 after a failed send and turns to 1 only with the successful one
  // below.
  EXPECT_EQ(output.GetSentOnce(), 0);
  ASSERT_EQ(output.GetPort().OpenSerial(5, 19200, 8, u"N"), 1);

  EXPECT_EQ(output.SendRtd(250, "HELLO"), MDP_OK);
  EXPECT_EQ(output.GetSentOnce(), 1);
  MdpFrameReader reader;
  const auto frames = ReadFrames(1, reader);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 0xFA);
  EXPECT_EQ(frames[0].data, "HELLO");
  EXPECT_TRUE(reader.Errors().empty());

  // 300 bytes don't fit in one frame, and the text is refused as a whole, not cut or split:
  // nothing reaches the line.
  EXPECT_EQ(output.SendRtd(1, std::string(300, 'x')), MDP_NOT_SENT);
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(output.GetPort().Close(), 1);
}

}  // namespace
