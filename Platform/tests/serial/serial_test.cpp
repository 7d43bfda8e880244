// Serial ports on pseudo-terminals: the test plays the device's peer on the
// master side, and a fake modem-line source stands in for the lines a
// pseudo-terminal does not have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem_lines.h"
#include "platform/serial.h"
#include "platform/unicode.h"
#include "pty_pair.h"
#include "registry_support.h"

namespace {

using platform::test::FakeModemLines;
using platform::test::PtyPair;

constexpr DWORD kBound = 10000;  // ms: every wait for something that must happen

class Event {
 public:
  explicit Event(bool manualReset = true) : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct Pending {
  Event event;
  OVERLAPPED ov{};
  Pending() { ov.hEvent = event.get(); }
  explicit Pending(bool manualReset) : event(manualReset) { ov.hEvent = event.get(); }
  bool Signalled(DWORD ms) { return WaitForSingleObject(event.get(), ms) == WAIT_OBJECT_0; }
};

class SerialPort : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    pty_ = std::make_unique<PtyPair>();
    lines_ = std::make_unique<FakeModemLines>(pty_->SlavePath());
    platform::test::MapComPort(5, *pty_);
  }

  void TearDown() override {
    for (HANDLE h : open_) CloseHandle(h);
    open_.clear();
    lines_.reset();
    pty_.reset();
    FreshRegistry::TearDown();
  }

  HANDLE Open(const std::u16string& name = u"\\\\.\\COM5", DWORD flags = FILE_FLAG_OVERLAPPED) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
    return h;
  }

  void Close(HANDLE h) {
    std::erase(open_, h);
    EXPECT_TRUE(CloseHandle(h));
  }

  static void SetTimeouts(HANDLE h, DWORD interval, DWORD multiplier, DWORD constant,
                          DWORD writeMultiplier = 0, DWORD writeConstant = 0) {
    COMMTIMEOUTS t{interval, multiplier, constant, writeMultiplier, writeConstant};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
  }

  // Waits (bounded) until the device has `count` bytes waiting.
  static bool WaitForInQueue(HANDLE h, DWORD count) {
    DWORD mask = 0;
    GetCommMask(h, &mask);
    SetCommMask(h, EV_RXCHAR);
    bool reached = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (!reached && std::chrono::steady_clock::now() < end) {
      COMSTAT status{};
      DWORD errors = 0;
      if (!ClearCommError(h, &errors, &status)) break;
      if (status.cbInQue >= count) {
        reached = true;
        break;
      }
      Pending wait;
      DWORD events = 0;
      if (!WaitCommEvent(h, &events, &wait.ov) && GetLastError() != ERROR_IO_PENDING) break;
      wait.Signalled(100);
      CancelIoEx(h, &wait.ov);
    }
    SetCommMask(h, mask);
    return reached;
  }

  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<FakeModemLines> lines_;
  std::vector<HANDLE> open_;
};

std::string AllBytes() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

std::string RunHolder(const std::string& name) {
  const std::string command = std::string(SERIAL_HOLDER) + " '" + name + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
  }
  return out;
}

// ---- Names and opening ------------------------------------------------------------

TEST_F(SerialPort, OpensMappedNamesAndAbsolutePaths) {
  for (const std::u16string& name : std::vector<std::u16string>{
           u"COM5", u"\\\\.\\COM5", u"\\\\.\\com5", u"\\\\.\\" + platform::Utf8ToUtf16(pty_->SlavePath())}) {
    HANDLE h = Open(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::Utf16ToUtf8(name) << " " << GetLastError();
    EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR);
    Close(h);
  }
}

TEST_F(SerialPort, RefusesWhatIsNotATerminal) {
  const auto file = Home() / "plain.txt";
  std::ofstream(file) << "x";
  for (const std::u16string& name : std::vector<std::u16string>{
           u"\\\\.\\7", u"COM0", u"\\\\.\\COMx", u"\\\\.\\", u"\\\\.\\" + platform::Utf8ToUtf16(file.string()),
        u"\\\\.\\" + platform::Utf8ToUtf16(Home().string()), u"\\\\.\\/dev/null",
        u"\\\\.\\/dev/no-such-device"}) {
    SetLastError(0);
    EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << platform::Utf16ToUtf8(name);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << platform::Utf16ToUtf8(name);
  }
  HANDLE plain = CreateFileW(platform::Utf8ToUtf16(file.string()).c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(plain), FILE_TYPE_DISK);
  // File handles still refuse overlapped I/O.
  Pending p;
  char byte;
  EXPECT_FALSE(ReadFile(plain, &byte, 1, nullptr, &p.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(plain);
  Event event;
  EXPECT_EQ(GetFileType(event.get()), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SerialPort, IsExclusiveUntilClosed) {
  HANDLE first = Open(u"COM5");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"COM5"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The same device by its path is the same port.
  EXPECT_EQ(Open(u"\\\\.\\" + platform::Utf8ToUtf16(pty_->SlavePath())), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunHolder("COM5"), "failed 5\n");
  Close(first);
  EXPECT_EQ(RunHolder("COM5"), "opened\n");
  HANDLE again = Open(u"COM5");
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
}

// ---- Bytes ------------------------------------------------------------------------------

TEST_F(SerialPort, CarriesEveryByteValueBothWays) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string bytes = AllBytes();

  Pending write;
  DWORD written = 0;
  if (!WriteFile(h, bytes.data(), 256, &written, &write.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  ASSERT_TRUE(write.Signalled(kBound));
  ASSERT_TRUE(GetOverlappedResult(h, &write.ov, &written, FALSE));
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(pty_->ReadMaster(256), bytes);

  ASSERT_TRUE(WriteFile(h, bytes.data(), 256, &written, nullptr));
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(pty_->ReadMaster(256), bytes);

  ASSERT_TRUE(pty_->WriteMaster(bytes));
  std::string got(256, '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, got.data(), 256, &read, nullptr));
  EXPECT_EQ(read, 256u);
  EXPECT_EQ(got, bytes);
}

// ---- Line settings on the device ---------------------------------------------------------

TEST_F(SerialPort, AppliesAndReportsTheDcb) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB initial{};
  ASSERT_TRUE(GetCommState(h, &initial));
  EXPECT_EQ(initial.DCBlength, 28u);
  EXPECT_EQ(platform::DcbFlagWord(initial), 0x1093u);
  EXPECT_EQ(initial.ByteSize, 8);
  EXPECT_EQ(initial.Parity, NOPARITY);
  EXPECT_EQ(initial.StopBits, ONESTOPBIT);

  DCB dcb = initial;
  dcb.BaudRate = 19200;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XoffChar = 0x13;
  dcb.EvtChar = 0x7E;
  ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
  struct termios tio {};
  ASSERT_EQ(tcgetattr(pty_->MasterFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);

  DCB refused = dcb;
  refused.BaudRate = 9600;
  refused.StopBits = ONE5STOPBITS;
  SetLastError(0);
  EXPECT_FALSE(SetCommState(h, &refused));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(tcgetattr(pty_->MasterFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 19200u);

  // DTR and RTS follow the DCB at every call.
  EXPECT_TRUE(lines_->Dtr());
  EXPECT_TRUE(lines_->Rts());
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  ASSERT_TRUE(SetCommState(h, &dcb));
  EXPECT_FALSE(lines_->Dtr());
  EXPECT_TRUE(lines_->Rts());
}

// ---- Time-outs ------------------------------------------------------------------------------

struct TimeoutCase {
  const char* name;
  DWORD interval, multiplier, constant;
  std::string before;  // the master writes this before the read starts
  DWORD toRead;
  DWORD expected;
};

class SerialTimeouts : public SerialPort, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SerialTimeouts, ReadCompletesAsTheTimeoutsSay) {
  const TimeoutCase& c = GetParam();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, c.interval, c.multiplier, c.constant);
  if (!c.before.empty()) {
    ASSERT_TRUE(pty_->WriteMaster(c.before));
    ASSERT_TRUE(WaitForInQueue(h, static_cast<DWORD>(c.before.size())));
  }
  std::string buffer(c.toRead, '\0');
  Pending read;
  DWORD got = 0;
  if (!ReadFile(h, buffer.data(), c.toRead, &got, &read.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  ASSERT_TRUE(read.Signalled(kBound));
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &got, FALSE));
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(buffer.substr(0, got), c.before.substr(0, got));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialTimeouts,
    ::testing::Values(TimeoutCase{"Default50_0_50", 50, 0, 50, "1234", 10, 4},
                      TimeoutCase{"NothingWaitingAtOnce", MAXDWORD, 0, 0, "", 10, 0},
                      TimeoutCase{"WhatIsThereAtOnce", MAXDWORD, 0, 0, "ab", 10, 2},
                      TimeoutCase{"TotalOnly", 0, 0, 100, "", 10, 0},
                      TimeoutCase{"IntervalOnly", 20, 0, 0, "xyz", 10, 3},
                      TimeoutCase{"FirstBytesNone", MAXDWORD, MAXDWORD, 100, "", 10, 0},
                      TimeoutCase{"FirstBytesThere", MAXDWORD, MAXDWORD, 100, "q", 10, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPort, ReadWithoutTimeoutsWaitsForEveryByte) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  char buffer[4] = {};
  Pending read;
  ASSERT_FALSE(ReadFile(h, buffer, 4, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(pty_->WriteMaster("ab"));
  EXPECT_FALSE(read.Signalled(200));
  ASSERT_TRUE(pty_->WriteMaster("cd"));
  ASSERT_TRUE(read.Signalled(kBound));
  DWORD got = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &got, FALSE));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

// ---- Overlapped operations at once -----------------------------------------------------------

TEST_F(SerialPort, ReadWriteAndLineWaitPendingAtOnce) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  ASSERT_TRUE(SetCommMask(h, 0x1F8));

  Pending wait, read, write;
  DWORD events = 0xDEAD;
  ASSERT_FALSE(WaitCommEvent(h, &events, &wait.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  char in[8] = {};
  ASSERT_FALSE(ReadFile(h, in, 8, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &read.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_FALSE(HasOverlappedIoCompleted(&read.ov));
  // The record of a pending operation cannot start another one.
  EXPECT_FALSE(ReadFile(h, in, 8, nullptr, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  std::string out(65536, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
  if (!WriteFile(h, out.data(), 65536, nullptr, &write.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  EXPECT_EQ(pty_->ReadMaster(65536), out);
  ASSERT_TRUE(write.Signalled(kBound));
  ASSERT_TRUE(GetOverlappedResult(h, &write.ov, &count, TRUE));
  EXPECT_EQ(count, 65536u);

  ASSERT_TRUE(pty_->WriteMaster("8 bytes!"));
  ASSERT_TRUE(read.Signalled(kBound));
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &count, FALSE));
  EXPECT_EQ(std::string(in, count), "8 bytes!");

  EXPECT_FALSE(wait.Signalled(0));
  lines_->SetLine(MS_CTS_ON, true);
  ASSERT_TRUE(wait.Signalled(kBound));
  ASSERT_TRUE(GetOverlappedResult(h, &wait.ov, &count, FALSE));
  EXPECT_EQ(events, EV_CTS);
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(h, &status));
  EXPECT_EQ(status, MS_CTS_ON);

  // Three more pending, then the handle closes under them.
  Pending wait2, read2, write2;
  ASSERT_FALSE(WaitCommEvent(h, &events, &wait2.ov));
  ASSERT_FALSE(ReadFile(h, in, 8, nullptr, &read2.ov));
  std::string big(1 << 20, 'z');
  ASSERT_FALSE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), nullptr, &write2.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  Close(h);
  for (Pending* p : {&wait2, &read2, &write2}) {
    EXPECT_TRUE(p->Signalled(0));
    EXPECT_EQ(p->ov.Internal, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(GetOverlappedResult(h, &p->ov, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  }
  EXPECT_FALSE(ReadFile(h, in, 8, nullptr, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SerialPort, ResultOfAnAutoResetEventAlreadyConsumed) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  Pending read(false);
  char in[3] = {};
  ASSERT_FALSE(ReadFile(h, in, 3, nullptr, &read.ov));
  ASSERT_TRUE(pty_->WriteMaster("abc"));
  ASSERT_TRUE(read.Signalled(kBound));  // consumes the signal
  DWORD count = 0;
  // As the sender thread does: set again, then fetch waiting.
  SetEvent(read.event.get());
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &count, TRUE));
  EXPECT_EQ(count, 3u);
  // And without the event set again the completed result still answers.
  EXPECT_TRUE(read.Signalled(0));
  ASSERT_TRUE(GetOverlappedResult(h, &read.ov, &count, TRUE));
  EXPECT_EQ(count, 3u);
}

TEST_F(SerialPort, DeviceGoneEndsPendingReads) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  Pending read;
  char in[4];
  ASSERT_FALSE(ReadFile(h, in, 4, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_->CloseMaster();
  ASSERT_TRUE(read.Signalled(kBound));
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &read.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(h, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- Writes to a peer that does not read ------------------------------------------------------

TEST_F(SerialPort, WriteTimeoutCompletesWithTheCountWritten) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0, 0, 200);
  const std::string big(1 << 20, 'w');
  Pending write;
  if (!WriteFile(h, big.data(), static_cast<DWORD>(big.size()), nullptr, &write.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  ASSERT_TRUE(write.Signalled(kBound));
  DWORD count = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &write.ov, &count, FALSE));
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, big.size());
}

TEST_F(SerialPort, PurgeAbortsAWriteWithoutLimit) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string big(1 << 20, 'w');
  Pending write;
  ASSERT_FALSE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), nullptr, &write.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(write.Signalled(200));
  ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(write.Signalled(0));
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &write.ov, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TEST_F(SerialPort, CloseWakesABlockingWrite) {
  HANDLE h = Open(u"COM5", FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD error = 0;
  BOOL result = TRUE;
  std::thread writer([&] {
    const std::string big(1 << 20, 'b');
    DWORD count = 0;
    result = WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &count, nullptr);
    error = GetLastError();
  });
  // The write has started once bytes reach the master.
  pollfd fd{pty_->MasterFd(), POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, kBound), 1);
  Close(h);
  writer.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
}

// ---- Lines, errors and purging -------------------------------------------------------------

TEST_F(SerialPort, EscapesReachTheLinesInOrder) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(EscapeCommFunction(h, CLRDTR));
  ASSERT_TRUE(EscapeCommFunction(h, SETBREAK));
  ASSERT_TRUE(ClearCommBreak(h));
  ASSERT_TRUE(EscapeCommFunction(h, SETRTS));
  EXPECT_FALSE(EscapeCommFunction(h, 77));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const std::vector<std::string> expected = {"DTR off", "BREAK on", "BREAK off", "RTS on"};
  EXPECT_EQ(lines_->Requests(), expected);
}

TEST_F(SerialPort, LineErrorsAndBreaksCompleteTheWait) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetCommMask(h, 0x1F8));
  Pending wait;
  DWORD events = 0;
  ASSERT_FALSE(WaitCommEvent(h, &events, &wait.ov));
  lines_->AddErrors(2, 1, 0);
  ASSERT_TRUE(wait.Signalled(kBound));
  EXPECT_EQ(events, EV_ERR);
  DWORD errors = 0;
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(h, &errors, &status));
  EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN);
  ASSERT_TRUE(ClearCommError(h, &errors, &status));
  EXPECT_EQ(errors, 0u);

  Pending wait2;
  ASSERT_FALSE(WaitCommEvent(h, &events, &wait2.ov));
  lines_->SignalBreak();
  ASSERT_TRUE(wait2.Signalled(kBound));
  EXPECT_EQ(events, EV_BREAK);

  Pending wait3;
  events = 0xFFFF;
  ASSERT_FALSE(WaitCommEvent(h, &events, &wait3.ov));
  ASSERT_TRUE(SetCommMask(h, EV_CTS));
  ASSERT_TRUE(wait3.Signalled(0));
  EXPECT_EQ(events, 0u);
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(h, &mask));
  EXPECT_EQ(mask, EV_CTS);
}

TEST_F(SerialPort, PurgeDiscardsWhatIsWaiting) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(pty_->WriteMaster("abc"));
  ASSERT_TRUE(WaitForInQueue(h, 3));
  COMSTAT status{};
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(h, &errors, &status));
  EXPECT_EQ(status.cbInQue, 3u);
  ASSERT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(pty_->WriteMaster("d"));
  SetTimeouts(h, 0, 0, 0);
  char in[1] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, in, 1, &got, nullptr));
  EXPECT_EQ(std::string(in, got), "d");
}

TEST_F(SerialPort, CancelIoEndsPendingOperations) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, 0, 0, 0);
  Pending a, b;
  char in[4];
  ASSERT_FALSE(ReadFile(h, in, 4, nullptr, &a.ov));
  ASSERT_FALSE(ReadFile(h, in, 4, nullptr, &b.ov));
  ASSERT_TRUE(CancelIoEx(h, &b.ov));
  ASSERT_TRUE(b.Signalled(0));
  EXPECT_FALSE(a.Signalled(0));
  EXPECT_FALSE(CancelIoEx(h, &b.ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  ASSERT_TRUE(CancelIo(h));
  ASSERT_TRUE(a.Signalled(0));
  EXPECT_EQ(a.ov.Internal, ERROR_OPERATION_ABORTED);
}

}  // namespace
