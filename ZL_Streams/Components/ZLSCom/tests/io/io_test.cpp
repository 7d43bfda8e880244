// The serial stream on a pseudo-terminal mapped as COM5: opening, bytes both
// ways, writing under TxWait, the end of the line, and ComIO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "com_fixture.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace zlscom_test {
namespace {

using platform::ComPtr;
using platform::Variant;

// Starting at -1 keeps a getter that writes nothing from passing for a count of 0.
LONG BytesSent(IZLStream* stream) {
  LONG count = -1;
  stream->get_BytesSent(&count);
  return count;
}

LONG BytesReceived(IZLStream* stream) {
  LONG count = -1;
  stream->get_BytesReceived(&count);
  return count;
}

bool IsOpen(IZLStream* stream) {
  VARIANT_BOOL open = VARIANT_FALSE;
  stream->get_IsOpen(&open);
  return open != VARIANT_FALSE;
}

// A second stream opens COM5 and lets it go: the port is free.
bool Com5IsFree() {
  ComStream other = MakeComStream();
  EXPECT_EQ(other.stream->put_Port(Variant(static_cast<LONG>(5))), S_OK);
  const HRESULT hr = other.stream->Open();
  // The probe must let go of the port itself, or the next open of COM5 would be refused because of
  // this check.
  other.stream->Close();
  return hr == S_OK;
}

// Bytes waiting in the terminal's input, seen through a descriptor of our own.
int SlaveInputQueued(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. FIONREAD
  // below counts the waiting bytes without taking them, so the stream still finds them.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = -1;
  if (::ioctl(fd, FIONREAD, &count) != 0) count = -1;
  ::close(fd);
  return count;
}

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// ---- Opening ---------------------------------------------------------------------------

using OpenFixture = ComFixture;

TEST_F(OpenFixture, ANumberOrTheDevicePathOpensThePort) {
  // The two forms of Port that ComPortName tells apart: the number 5 becomes "COM5", while a
  // string is used as the name as it stands, here the path of the terminal itself.
  const std::vector<Variant> ports = {Variant(static_cast<LONG>(5)),
                                      Variant(std::u16string_view(platform::Utf8ToUtf16(pair_->SlavePath())))};
  for (const Variant& port : ports) {
    SCOPED_TRACE(port.vt);
    ClearEvents();
    ASSERT_EQ(stream_->put_Port(port), S_OK);
    EXPECT_EQ(stream_->Open(), S_OK);
    EXPECT_TRUE(IsOpen(stream_.Get()));
    // Collected before Close and after the ClearEvents of this round, so an "open" found here
    // belongs to this Open.
    const std::vector<std::string> events = SinkEventsUntilFence();
    EXPECT_NE(std::find(events.begin(), events.end(), "open"), events.end());
    EXPECT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(OpenFixture, APortThatNamesNoTerminalFailsTheOpenAndTouchesNothing) {
  platform::test::TempDir folder;
  const std::filesystem::path file = folder / "not-a-port";
  std::ofstream(file) << "keep";
  // Three ways to miss a terminal: the string "7" is a name of its own and not COM7, an empty
  // value becomes 0 and so COM0, and the last path exists but is a plain file.
  const std::vector<std::pair<const char*, Variant>> ports = {
      {"string 7", Variant(u"7")},
      {"empty (COM0)", Variant()},
      {"a regular file", Variant(std::u16string_view(platform::Utf8ToUtf16(file.string())))},
  };
  for (const auto& [label, port] : ports) {
    SCOPED_TRACE(label);
    ClearEvents();
    // The setter takes any of these values; whether a device stands behind the name shows only at
    // Open.
    ASSERT_EQ(stream_->put_Port(port), S_OK);
    // The system's reason, which the status and the program's log show.
    EXPECT_EQ(stream_->Open(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(IsOpen(stream_.Get()));
    std::vector<std::string> events;
    for (const std::string& event : SinkEventsUntilFence())
      if (event.rfind("status:", 0) == 0 || event == "open") events.push_back(event.substr(0, 25));
    // One status and no "open" event. The first 25 characters are the prefix, the operation and
    // the result with its trailing space; 0x80070002 is Win32 error 2, file not found, as an
    // HRESULT. The message text after it is not compared.
    EXPECT_EQ(events, std::vector<std::string>{"status:Open : 0x80070002 "});
  }
  std::ifstream in(file);
  std::string content;
  in >> content;
  // The failed open must not have truncated the file or written to it.
  EXPECT_EQ(content, "keep");
}

TEST_F(OpenFixture, ADisabledStreamNeverOpensTheDevice) {
  ASSERT_EQ(stream_->put_Enable(VARIANT_FALSE), S_OK);
  ClearEvents();
  // The refusal comes from the stream and not from the port, so unlike a failed device open it
  // raises no status.
  EXPECT_EQ(OpenOnCom5(), E_ACCESSDENIED);
  EXPECT_TRUE(StatusesUntilFence().empty());
  EXPECT_TRUE(Com5IsFree());
}

TEST_F(OpenFixture, ASecondStreamOnAnOpenPortFails) {
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ComStream other = MakeComStream();
  ASSERT_EQ(other.stream->put_Port(Variant(static_cast<LONG>(5))), S_OK);
  // The first stream still holds the device. The test sets Shared on neither stream, so it pins
  // the behaviour without that setting: one holder per port.
  EXPECT_EQ(other.stream->Open(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST_F(OpenFixture, SettingsTheDeviceRefusesFailTheOpenAndReleaseThePort) {
  struct Case {
    const char* label;
    HRESULT (IZLStreamCom::*put)(LONG);
    LONG value;
  };
  // StopBits counts from 0, as in the table of ComConfigurationText: 0 is one stop bit, 1 is one
  // and a half, 2 is two.
  const Case cases[] = {
      {"baud 0", &IZLStreamCom::put_Baud, 0},
      {"one and a half stop bits", &IZLStreamCom::put_StopBits, 1},
      {"parity 255", &IZLStreamCom::put_Parity, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ComStream made = MakeComStream();
    // The setter accepts the bad value with S_OK; the refusal comes only when Open applies the
    // settings to the device.
    ASSERT_EQ((made.stream.Get()->*c.put)(c.value), S_OK);
    ASSERT_EQ(made.stream->put_Port(Variant(static_cast<LONG>(5))), S_OK);
    EXPECT_EQ(made.stream->Open(), E_INVALIDARG);
    EXPECT_FALSE(IsOpen(made.stream.Get()));
    // The device is already open when it refuses the settings, so the failing Open has to close it
    // again. A handle left behind would also make the next case fail with access denied instead of
    // E_INVALIDARG.
    EXPECT_TRUE(Com5IsFree());
  }
}

TEST_F(OpenFixture, OpeningAndClosingLeavesNoDescriptorBehind) {
  // The first opens make what the process keeps for good (threads' queues,
  // the registry's cache, a helper thread started on first need); only what
  // an open adds must go again.
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ASSERT_EQ(stream_->Close(), S_OK);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(stream_->Open(), S_OK) << i;
    ASSERT_EQ(stream_->Close(), S_OK) << i;
  }
  // Counted with the stream closed, like the count at the end, so an open port's own descriptors
  // are in neither figure.
  const size_t before = OpenDescriptorCount();
  constexpr int kOpens = 50;
  for (int i = 0; i < kOpens; ++i) {
    ASSERT_EQ(stream_->Open(), S_OK) << i;
    ASSERT_EQ(stream_->Close(), S_OK) << i;
  }
  // Threads of other objects may still be ending, and the process may make
  // one more thing of its own on a loaded machine; a leak of the open itself
  // would leave fifty.
  constexpr size_t kSlack = 2;
  EXPECT_TRUE(Eventually([&] { return OpenDescriptorCount() <= before + kSlack; }))
      << OpenDescriptorCount() << " descriptors, " << before << " before";
  EXPECT_TRUE(Com5IsFree());
}

// ---- Bytes both ways ----------------------------------------------------------------------

using BytesFixture = ComFixture;

// The values include NUL, XON (0x11), XOFF (0x13), CR and LF, which a terminal in its usual line
// mode would act on or translate. Getting all 256 back unchanged shows that the open made the line
// raw.
TEST_F(BytesFixture, EveryByteValueReachesThePeer) {
  ASSERT_EQ(OpenOnCom5(), S_OK);
  const std::string bytes = AllByteValues();
  ASSERT_EQ(stream_->Write(Bytes(bytes)), S_OK);
  EXPECT_EQ(pair_->ReadMaster(bytes.size()), bytes);
  // The peer can have the bytes before the stream has counted them, so the count is polled and not
  // read once.
  EXPECT_TRUE(Eventually([&] { return BytesSent(stream_.Get()) == 256; }));
}

TEST_F(BytesFixture, BytesFromThePeerReachTheStreamItsProtocolAndTheMonitor) {
  ComPtr<IZLSProtocol> protocol;
  platform::Bstr progId(u"ZLSTestKit.FakeProtocol");
  ASSERT_EQ(stream_->AddProtocol(progId.Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  // A Port put on an open stream waits for the next open: the data still
  // carries the name of the port that is open.
  ASSERT_EQ(stream_->put_Port(Variant(static_cast<LONG>(6))), S_OK);
  ClearEvents();
  ASSERT_TRUE(pair_->WriteMaster("ABC"));
  // Read follows only when all three bytes are counted, so it does not depend on how quickly the
  // read thread delivers them.
  ASSERT_TRUE(Eventually([&] { return BytesReceived(stream_.Get()) == 3; }));
  Variant data;
  Variant count(static_cast<LONG>(3));
  ASSERT_EQ(stream_->Read(&data, &count), S_OK);
  EXPECT_EQ(BytesOf(data), "ABC");

  // The monitor is told after the count goes up: wait for it, the fence
  // alone could overtake it.
  ASSERT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events)
          if (event.dispid == DISPID_ZLSE_ONMONITOR) return true;
        return false;
      },
      kBound));
  SinkEventsUntilFence();
  // The three bytes may come in more than one read, for example "A" and then "BC", so the pieces
  // are joined before they are compared.
  std::string received;
  std::vector<std::u16string> monitorAddresses;
  for (const RecordedEvent& event : sink_->Events()) {
    if (event.dispid == DISPID_ZLSE_ONRECEIVEDATA) received += BytesOf(event.args.at(0));
    // Of a monitor event's arguments the tests use 0, the bytes, 1, their count, 2, the direction,
    // and 4, the address.
    if (event.dispid == DISPID_ZLSE_ONMONITOR) {
      EXPECT_EQ(event.args.at(2).lVal, ZLS_RECEIVE);
      monitorAddresses.push_back(Text(event.args.at(4)));
    }
  }
  EXPECT_EQ(received, "ABC");
  ASSERT_FALSE(monitorAddresses.empty());
  // COM5 although Port now says 6: the address comes from the name kept at the open, not from the
  // current setting.
  for (const std::u16string& address : monitorAddresses) EXPECT_EQ(address, u"COM5");

  platform::Bstr log;
  ASSERT_EQ(Probe()->ProtocolLog(log.Out()), S_OK);
  EXPECT_NE(std::u16string(log.Get()).find(u"protocol:data"), std::u16string::npos);

  // What is sent is shown to the monitor with the same address.
  ASSERT_EQ(stream_->Write(Bytes("xy")), S_OK);
  ASSERT_EQ(pair_->ReadMaster(2), "xy");
  ASSERT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events)
          if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == ZLS_SEND) {
            // The first send event decides. Only one Write is made on this stream, so a wrong
            // address there makes the wait run out and the test fail.
            return Text(event.args.at(4)) == u"COM5";
          }
        return false;
      },
      kBound));
}

TEST_F(BytesFixture, AStreamOfTheWrapperOpensThePortAndMovesBytesBothWays) {
  ComPtr<IZLStream> wrapper;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             wrapper.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(wrapper->put_Type(Variant(kStreamComProgId)), S_OK);
  ComPtr<IZLStreamCom> serial;
  // The serial settings are reached through the wrapper's own QueryInterface, after Type has named
  // the serial transport.
  ASSERT_EQ(wrapper->QueryInterface(IID_IZLStreamCom, serial.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(serial->put_Port(Variant(static_cast<LONG>(5))), S_OK);
  ASSERT_EQ(wrapper->Open(), S_OK);
  ASSERT_EQ(wrapper->Write(Bytes("to the board")), S_OK);
  EXPECT_EQ(pair_->ReadMaster(12), "to the board");
  ASSERT_TRUE(pair_->WriteMaster("from the board"));
  Variant data;
  Variant count(static_cast<LONG>(14));
  // No poll of BytesReceived comes first here: with RxWait set, Read itself waits for the 14
  // bytes.
  ASSERT_EQ(wrapper->put_RxWait(kBound), S_OK);
  ASSERT_EQ(wrapper->Read(&data, &count), S_OK);
  EXPECT_EQ(BytesOf(data), "from the board");
  EXPECT_EQ(wrapper->Close(), S_OK);
}

// ---- Writing under TxWait ------------------------------------------------------------------

using WriteFixture = ComFixture;

// Far more than the terminal buffers, so a write of it stays pending for as long as the peer does
// not read.
const std::string kMiB(1 << 20, 'w');

// Reads the master until `tail` has arrived; what came before it is dropped.
bool DrainUntil(platform::test::PtyPair& pair, const std::string& tail) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (std::chrono::steady_clock::now() < end) {
    got += pair.ReadMasterAvailable();
    // The length is tested first: with fewer bytes than the tail the subtraction would wrap, and
    // compare would throw for a position past the end.
    if (got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0)
      return true;
    // Gives up on a flood. For the tail "OK" the limit is 2 MiB plus 8 bytes, twice what the
    // cancelled 1 MiB write could have left on the line.
    if (got.size() > 4 * tail.size() + (2 << 20)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(WriteFixture, AWriteThePeerDoesNotTakeTimesOutAndLeavesTheLineUsable) {
  // Run with and without the read thread, since a write must time out and be cancelled alike
  // whether or not reads are pending on the same handle.
  for (const VARIANT_BOOL enableRx : {VARIANT_TRUE, VARIANT_FALSE}) {
    SCOPED_TRACE(enableRx);
    ASSERT_EQ(stream_->put_EnableRx(enableRx), S_OK);
    ASSERT_EQ(stream_->put_TxWait(300), S_OK);
    ASSERT_EQ(OpenOnCom5(), S_OK);
    ClearEvents();
    // The writer hears the port's own result, the one the status names.
    EXPECT_EQ(stream_->Write(Bytes(kMiB)), E_PENDING);
    std::vector<std::string> statuses = StatusesUntilFence();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front().substr(0, 24), "WriteData : 0x8000000a :");
    // A write that timed out counts as nothing sent, even if the line had taken its first part.
    EXPECT_EQ(BytesSent(stream_.Get()), 0);
    // The cancelled write neither holds the write record nor sends its rest
    // after newer bytes: once the peer drains the line, "OK" is the last
    // thing on it.
    std::atomic<bool> drained{false};
    // The peer must drain while "OK" is being written: the line is still full of the first write's
    // bytes, and with nobody reading the second write would run into the 300 ms limit too.
    std::thread peer([&] { drained = DrainUntil(*pair_, "OK"); });
    EXPECT_EQ(stream_->Write(Bytes("OK")), S_OK);
    peer.join();
    EXPECT_TRUE(drained.load());
    // Bytes after "OK" would be the rest of the cancelled write, sent late.
    EXPECT_EQ(pair_->ReadMasterAvailable(), "");
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(WriteFixture, AWriteWithoutLimitWaitsUntilCloseEndsIt) {
  // A TxWait of 0 means no limit, and it also hands the write to the write thread, so Write
  // returns before the bytes are out. With a limit set, as in the test above, the caller waits for
  // the result.
  ASSERT_EQ(stream_->put_TxWait(0), S_OK);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ClearEvents();
  // Through the write thread: answered at once.
  ASSERT_EQ(stream_->Write(Bytes(kMiB)), S_OK);
  // Still pending: nothing ends it but Close.
  const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Nothing sets this event, so the wait is a plain pause of 200 ms, long enough for a write that
  // wrongly ended by itself to be noticed.
  EXPECT_EQ(WaitForSingleObject(never, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(never);
  EXPECT_EQ(BytesSent(stream_.Get()), 0);
  EXPECT_EQ(stream_->Close(), S_OK);
  // 0x80004004 is E_ABORT. Write returned S_OK long ago, so the status is the only place where the
  // end of this write shows.
  EXPECT_TRUE(WaitForStatus("WriteData : 0x80004004 :"));
}

// ---- The end of the line -------------------------------------------------------------------

using EndFixture = ComFixture;

TEST_F(EndFixture, APeerThatGoesAwayEndsTheReadLoopAndTheStreamReopensOnANewLine) {
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ClearEvents();
  // Closing the master hangs up the line under the open stream. The read loop then ends with a
  // status, whereas an end brought about by Close is quiet.
  pair_->CloseMaster();
  ASSERT_TRUE(WaitForStatus("Read thread exiting : 0x80004004 :"));
  // With a limit set, Write is synchronous and returns the failure itself; with 0 it would only
  // queue the bytes and answer S_OK.
  ASSERT_EQ(stream_->put_TxWait(kBound), S_OK);
  EXPECT_EQ(stream_->Write(Bytes("late")), E_ABORT);
  EXPECT_TRUE(WaitForStatus("WriteData : 0x80004004 :"));
  // The end of the read loop does not close the stream; Close must still come before the next
  // Open.
  EXPECT_EQ(stream_->Close(), S_OK);

  pair_ = std::make_unique<platform::test::PtyPair>();
  // COM5 must be mapped to the new terminal before Open. The stream keeps its Port of 5, so it
  // needs no new put_Port.
  platform::test::MapComPort(5, *pair_);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Bytes("again")), S_OK);
  EXPECT_EQ(pair_->ReadMaster(5), "again");
}

TEST_F(EndFixture, CloseEndsTheReadLoopQuietlyWhetherItWaitsOrReads) {
  // The two states Close can meet: a loop waiting on a silent line, and one busy with reads that
  // keep completing.
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming);
    ClearEvents();
    // Repeated because Close races with the loop; one round would hit only one of the possible
    // moments.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(OpenOnCom5(), S_OK) << i;
      std::atomic<bool> stop{false};
      std::thread peer;
      if (streaming) {
        // Each write is limited to 50 ms so that the peer looks at `stop` again even when nobody
        // drains the line; otherwise the join below could hang.
        peer = std::thread([&] {
          while (!stop.load()) pair_->WriteMaster(std::string(64, 'p'), std::chrono::milliseconds(50));
        });
        // Close must not come before the first bytes have passed, or this round would test the
        // silent case again.
        EXPECT_TRUE(Eventually([&] { return BytesReceived(stream_.Get()) > 0; }));
      }
      EXPECT_EQ(stream_->Close(), S_OK) << i;
      // Set only after Close has returned, so bytes keep arriving during the whole of it.
      stop = true;
      if (peer.joinable()) peer.join();
    }
    for (const std::string& status : StatusesUntilFence())
      EXPECT_EQ(status.find("Read thread exiting"), std::string::npos) << status;
    pair_->ReadMasterAvailable();
  }
}

TEST_F(EndFixture, ReadsThatComeBackEmptyAtOnceDoNotSpin) {
  struct Case {
    const char* label;
    LONG interval;
    LONG bufferSize;
  };
  // The interval of -1 becomes MAXDWORD when stored unsigned; with both totals 0, a read then
  // returns at once with whatever is there. In the second case the time-outs are ordinary and the
  // empty buffer setting is what is tested.
  const Case cases[] = {{"interval MAXDWORD, totals 0", -1, 10000}, {"buffer size 0", 50, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ComStream made = MakeComStream();
    ASSERT_EQ(made.stream->put_ReadIntervalTimeout(c.interval), S_OK);
    ASSERT_EQ(made.stream->put_ReadTotalTimeoutConstant(c.interval == -1 ? 0 : 50), S_OK);
    ASSERT_EQ(made.stream->put_BufferSize(c.bufferSize), S_OK);
    ASSERT_EQ(made.stream->put_Port(Variant(static_cast<LONG>(5))), S_OK);
    ASSERT_EQ(made.stream->Open(), S_OK);
    // ReadsStarted counts from the creation of the object, so only the difference over the pause
    // tells the rate.
    const ULONG before = made.object->ReadsStarted();
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, 1000);
    CloseHandle(never);
    // With the rest of 50 ms after an empty read (kEmptyReadPause), one second holds about 20
    // reads. The limit of 100 leaves room for a loaded machine, while a loop without the rest
    // would go far beyond it.
    EXPECT_LT(made.object->ReadsStarted() - before, 100u);
    ASSERT_TRUE(pair_->WriteMaster("still"));
    // The rest must not cost data: the five bytes still have to come through under both settings.
    EXPECT_TRUE(Eventually([&] { return BytesReceived(made.stream.Get()) == 5; }));
    EXPECT_EQ(made.stream->Close(), S_OK);
  }
}

// ---- ComIO -----------------------------------------------------------------------------------

class ComIoFixture : public ComFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter is EnableRx and so picks where ComIO reads: with the read thread running it
  // takes the reply from the receive queue, without it from the device. The tests of this fixture
  // expect the same results both ways.
  void SetUp() override {
    ComFixture::SetUp();
    ASSERT_EQ(stream_->put_EnableRx(GetParam() ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    // A reply ends the read when it is complete, or half a second after
    // its last byte; the total only bounds a peer that never answers.
    ASSERT_EQ(stream_->put_ReadIntervalTimeout(500), S_OK);
    ASSERT_EQ(stream_->put_ReadTotalTimeoutConstant(kBound), S_OK);
  }

  // The peer answers `reply` once it has read `request`.
  std::thread Answer(const std::string& request, const std::string& reply) {
    // The strings are captured by value, because callers pass temporaries that are gone before the
    // thread uses them.
    return std::thread([this, request, reply] {
      // The reply is sent only after the whole request has arrived unchanged, so a ComIO that
      // returns it has written first and read second.
      if (pair_->ReadMaster(request.size()) == request) pair_->WriteMaster(reply);
    });
  }
};

TEST_P(ComIoFixture, RefusesWhatItCannotDo) {
  Variant data;
  Variant size(static_cast<LONG>(4));
  // The stream is still closed here, so the missing output is noticed before the missing port;
  // otherwise the answer would be E_HANDLE, as on the next line.
  EXPECT_EQ(stream_->ComIO(Bytes("PING"), nullptr, &size), E_POINTER);
  EXPECT_EQ(stream_->ComIO(Bytes("PING"), &data, &size), E_HANDLE);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  Variant zero(static_cast<LONG>(0));
  EXPECT_EQ(stream_->ComIO(Bytes("PING"), &data, &zero), E_INVALIDARG);
}

TEST_P(ComIoFixture, WritesThenReadsTheReply) {
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ClearEvents();
  std::thread peer = Answer("PING", "PONG");
  Variant data;
  Variant size(static_cast<LONG>(4));
  EXPECT_EQ(stream_->ComIO(Bytes("PING"), &data, &size), S_OK);
  peer.join();
  EXPECT_EQ(BytesOf(data), "PONG");
  // The size goes both ways: it carries the number of bytes wanted in, and the number received
  // out.
  EXPECT_EQ(size.vt, VT_I4);
  EXPECT_EQ(size.lVal, 4);
  // With the read thread the reply is shown to the monitor on its arrival,
  // which may come after ComIO has taken it from the queue.
  const auto receivedSoFar = [](const std::vector<RecordedEvent>& events) {
    std::string received;
    for (const RecordedEvent& event : events)
      if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == ZLS_RECEIVE)
        received += BytesOf(event.args.at(0));
    return received;
  };
  EXPECT_TRUE(sink_->WaitUntil([&](const auto& events) { return receivedSoFar(events) == "PONG"; }, kBound));
  SinkEventsUntilFence();
  // Counted afresh after the fence: a piece reported twice, which the wait above could miss, would
  // show here as a second send or as more than "PONG".
  int sends = 0;
  std::string received;
  for (const RecordedEvent& event : sink_->Events()) {
    if (event.dispid != DISPID_ZLSE_ONMONITOR) continue;
    if (event.args.at(2).lVal == ZLS_SEND) ++sends;
    if (event.args.at(2).lVal == ZLS_RECEIVE) received += BytesOf(event.args.at(0));
  }
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(received, "PONG");
}

TEST_P(ComIoFixture, AShortReplyShrinksTheArrayAndKeepsTheSizesType) {
  ASSERT_EQ(OpenOnCom5(), S_OK);
  std::thread peer = Answer("PING", "ABCD");
  Variant data;
  // Ten bytes are wanted and four come, so the read ends by the interval, 500 ms after the last
  // byte. The size must come back as 4 and still be the two-byte integer the caller passed.
  Variant size(static_cast<SHORT>(10));
  EXPECT_EQ(stream_->ComIO(Bytes("PING"), &data, &size), S_OK);
  peer.join();
  EXPECT_EQ(BytesOf(data), "ABCD");
  EXPECT_EQ(size.vt, VT_I2);
  EXPECT_EQ(size.iVal, 4);
}

TEST_P(ComIoFixture, StaleBytesAreGoneBeforeTheRequest) {
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ASSERT_TRUE(pair_->WriteMaster("stale"));
  if (GetParam()) {
    // Without this wait the stale bytes could arrive after ComIO has dropped the old input, and
    // would then pass for the reply.
    ASSERT_TRUE(Eventually([&] { return BytesReceived(stream_.Get()) == 5; }));
  } else {
    // Without the read thread the stale bytes wait in the device.
    ASSERT_TRUE(Eventually([&] { return SlaveInputQueued(pair_->SlavePath()) == 5; }));
  }
  std::thread peer = Answer("PING", "PONG");
  Variant data;
  Variant size(static_cast<LONG>(4));
  EXPECT_EQ(stream_->ComIO(Bytes("PING"), &data, &size), S_OK);
  peer.join();
  // Had the old bytes stayed, a read of four would have returned "stal".
  EXPECT_EQ(BytesOf(data), "PONG");
}

TEST_P(ComIoFixture, LongDataGoesOutWholeInPieces) {
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  // The request is larger than the line holds, so the write goes on only as the peer reads; the
  // limit has to leave time for that.
  ASSERT_EQ(stream_->put_TxWait(kBound), S_OK);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  ClearEvents();
  std::string request(100000, '\0');
  // Steps of 7 run through all 256 byte values, since 7 is odd. Answer compares the whole request,
  // so "K" arrives only if no byte was lost, doubled or moved between the pieces.
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>(i * 7);
  std::thread peer = Answer(request, "K");
  Variant data;
  Variant size(static_cast<LONG>(1));
  EXPECT_EQ(stream_->ComIO(Bytes(request), &data, &size), S_OK);
  peer.join();
  EXPECT_EQ(BytesOf(data), "K");
  SinkEventsUntilFence();
  std::vector<LONG> pieces;
  for (const RecordedEvent& event : sink_->Events())
    if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == ZLS_SEND)
      pieces.push_back(event.args.at(1).lVal);
  // One send event for each piece: 65536 bytes, the most ComIO writes at a time, then the
  // remaining 34464.
  EXPECT_EQ(pieces, (std::vector<LONG>{65536, 100000 - 65536}));
}

TEST_P(ComIoFixture, CloseFromAnotherThreadEndsAReadWithoutLimit) {
  // With all three read time-outs at 0 there is neither a total nor an interval, the case in which
  // ComReadRule::Left answers INFINITE; only the stop event can end the read.
  for (auto put : {&IZLStreamCom::put_ReadIntervalTimeout, &IZLStreamCom::put_ReadTotalTimeoutMultiplier,
                   &IZLStreamCom::put_ReadTotalTimeoutConstant})
    ASSERT_EQ((stream_.Get()->*put)(0), S_OK);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  // S_FALSE is no result this test expects, so a ComIO that never stored its answer is not taken
  // for an aborted one.
  std::atomic<HRESULT> result{S_FALSE};
  std::thread caller([&] {
    Variant data;
    Variant size(static_cast<LONG>(4));
    result = stream_->ComIO(Bytes("PING"), &data, &size);
  });
  // The request is out: ComIO now waits for the reply that never comes.
  EXPECT_EQ(pair_->ReadMaster(4), "PING");
  // Close has to end the wait while ComIO is still running on the other thread; if it could not,
  // the join below would never return.
  EXPECT_EQ(stream_->Close(), S_OK);
  caller.join();
  EXPECT_EQ(result.load(), E_ABORT);
}

// Runs each ComIO test twice, and names the two runs after the side that reads the device.
INSTANTIATE_TEST_SUITE_P(EnableRx, ComIoFixture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadThread" : "NoReadThread"; });

}  // namespace
}  // namespace zlscom_test
