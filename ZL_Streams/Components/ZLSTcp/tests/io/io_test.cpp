// The stream's write path (at once or through its write thread) and its
// receive path (events, queue, counters, monitor) on the test transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "CZLDropReport.h"
#include "stream_test_support.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::Variant;
using zlstcp_test::StreamFixture;
using Bytes = std::vector<BYTE>;
using Texts = std::vector<std::string>;

// HRESULT form of Win32 error 6, ERROR_INVALID_HANDLE: facility 7 in the upper word, the error
// code in the lower. The tests expect it from Write and ReadChar on a stream that is not open.
constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006);
// Milliseconds. As a wait limit it costs time only when a test fails, since each wait ends as soon
// as its condition holds. As RxWait it keeps a read from ending by time before its data arrives.
constexpr DWORD kBound = 10000;

// A gate for another thread. The event is manual-reset and starts closed, so once Open has run,
// each wait on it passes, however many there are. The object owns the handle; a copy would close
// it twice.
class Latch {
 public:
  Latch() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Latch() { CloseHandle(event_); }
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;
  HANDLE Get() const { return event_; }
  void Open() const { SetEvent(event_); }

 private:
  HANDLE event_;
};

// Builds the expected text of a status event in the form SinkEventsUntilFence gives it. The
// wording comes from StreamStatusText, so the tests fix the code and the context, not the phrase.
std::string Status(HRESULT hr, const char16_t* context) {
  return "status:" + platform::Utf16ToUtf8(StreamStatusText(hr, context));
}

// One row of the write table. The setup, which may be null, runs on the open stream before the
// events are cleared, so what it raises is not compared. The bytes sent are all those the
// transport got, and the statuses are compared in order.
struct WriteCase {
  const char* name;
  std::function<void(CTestTransport*, IZLStream*)> setup;
  std::function<HRESULT(IZLStream*)> write;
  HRESULT expected;
  Bytes sent;
  Texts statuses;
};

class StreamWriting : public StreamFixture {};

TEST_F(StreamWriting, WritesReachTheTransportAsTheirBytes) {
  const auto unicode = [](CTestTransport*, IZLStream* s) { ASSERT_EQ(s->put_Unicode(VARIANT_TRUE), S_OK); };
  // Some rows worked out: TRUE is written as text with a space after it, 5 bytes in ANSI and 10 in
  // Unicode, low byte first. WriteChar(0x4142) keeps just 0x42 in ANSI and sends 0x42, 0x41 in
  // Unicode. S_FALSE from _Write counts as a failure and gives two statuses: the inner one with
  // S_FALSE, then that of Write with the E_FAIL it returns.
  const std::vector<WriteCase> cases = {
      {"VT_EMPTY", nullptr, [](IZLStream* s) { return s->Write(Variant()); }, E_INVALIDARG, {},
       {Status(E_FAIL, u"AllocVariantBytePtr")}},
      {"empty text", nullptr, [](IZLStream* s) { return s->Write(Variant(u"")); }, S_OK, {}, {}},
      {"TRUE, ANSI", nullptr, [](IZLStream* s) { return s->Write(Variant(true)); }, S_OK,
       {'T', 'R', 'U', 'E', ' '}, {}},
      {"TRUE, Unicode", unicode, [](IZLStream* s) { return s->Write(Variant(true)); }, S_OK,
       {'T', 0, 'R', 0, 'U', 0, 'E', 0, ' ', 0}, {}},
      {"WriteChar, ANSI", nullptr, [](IZLStream* s) { return s->WriteChar(0x4142); }, S_OK, {0x42}, {}},
      {"WriteChar, Unicode", unicode, [](IZLStream* s) { return s->WriteChar(0x4142); }, S_OK,
       {0x42, 0x41}, {}},
      {"WriteString", nullptr, [](IZLStream* s) { return s->WriteString(Bstr(u"ab").Get()); }, S_OK,
       {'a', 'b'}, {}},
      {"_Write answers S_FALSE",
       [](CTestTransport* t, IZLStream*) { t->Script("_Write", S_FALSE); },
       [](IZLStream* s) { return s->Write(Variant(u"x")); }, E_FAIL, {},
       {Status(S_FALSE, u"WriteData"), Status(E_FAIL, u"Write Data (sync)")}},
      {"EnableTx FALSE",
       [](CTestTransport*, IZLStream* s) { ASSERT_EQ(s->put_EnableTx(VARIANT_FALSE), S_OK); },
       [](IZLStream* s) { return s->Write(Variant(u"x")); }, E_ACCESSDENIED, {}, {}},
      {"closed stream", [](CTestTransport*, IZLStream* s) { ASSERT_EQ(s->Close(), S_OK); },
       [](IZLStream* s) { return s->Write(Variant(u"x")); }, kInvalidHandle, {}, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a new stream and transport, or bytes written, scripted answers and a closed
    // state would carry over to the next. The calls stay paired with gtest's own: the first
    // TearDown ends its SetUp, and its final TearDown ends the last SetUp here.
    TearDown();
    SetUp();
    ASSERT_EQ(stream_->Open(), S_OK);
    if (c.setup) c.setup(transport_, stream_.Get());
    ClearEvents();
    EXPECT_EQ(c.write(stream_.Get()), c.expected);
    EXPECT_EQ(transport_->Written(), c.sent);
    // Only statuses are compared. A successful write also raises events such as the change of the
    // sent count, which the rows do not list.
    Texts statuses;
    for (const std::string& e : SinkEventsUntilFence())
      if (e.rfind("status:", 0) == 0) statuses.push_back(e);
    EXPECT_EQ(statuses, c.statuses);
  }
}

// A stream object goes out in chunks of at most 1 MiB, so a large one never
// needs a buffer of its whole size.
TEST_F(StreamWriting, AStreamObjectIsWrittenInChunksOfOneMebibyte) {
  constexpr ULONG kMebibyte = 0x100000;
  // 2.5 MiB, or 2,621,440 bytes: two full chunks and a half one, so the test covers both the limit
  // and a shorter last chunk.
  Bytes content(kMebibyte * 5 / 2);
  // The cast keeps the low 8 bits. The first term repeats every 256 bytes and the second shifts
  // the pattern by one at every 4096, so content[0] is 0 and content[4096] is 1.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(i * 7 + i / 4096);
  platform::ComPtr<IStream> memory;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
  ULONG written = 0;
  ASSERT_EQ(memory->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
  // Writing left the position at the end of the stream, where a reader would find no bytes.
  ASSERT_EQ(memory->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  // A plain VARIANT that is never cleared: the reference belongs to the ComPtr, and VariantClear
  // would release it a second time.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = memory.Get();  // borrowed: Write copies what it keeps

  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(stream_->Write(value), S_OK);
  EXPECT_EQ(transport_->WriteSizes(), (std::vector<ULONG>{kMebibyte, kMebibyte, kMebibyte / 2}));
  EXPECT_TRUE(transport_->Written() == content);
  LONG sent = 0;
  stream_->get_BytesSent(&sent);
  // The count covers the whole object, 1,048,576 + 1,048,576 + 524,288, and not just the last
  // chunk.
  EXPECT_EQ(sent, static_cast<LONG>(content.size()));
}

TEST_F(StreamWriting, ASentBlockIsCountedAndMonitored) {
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ClearEvents();
  ASSERT_EQ(stream_->Write(Variant(u"abc")), S_OK);
  // A bare number in these texts is a property change, given as the property's dispid in decimal.
  // The change comes before the monitor event.
  EXPECT_EQ(SinkEventsUntilFence(), (Texts{"1005", "monitor"}));
  LONG sent = 0;
  stream_->get_BytesSent(&sent);
  EXPECT_EQ(sent, 3);
  // The sink's text says only that a monitor event came; its direction and address are in the
  // notified events. Taking the last one relies on the order checked just above.
  const NotifiedEvent monitor = notified_.Events().back();
  EXPECT_EQ(monitor.code, static_cast<UINT>(DISPID_ZLSE_ONMONITOR));
  EXPECT_EQ(monitor.direction, ZLS_SEND);
  EXPECT_EQ(monitor.address, u"test peer");
}

// With TxWait 0, Write returns before the transport has taken the data, so its S_OK says nothing
// about the sending. The latch makes that moment certain: without it the write thread could finish
// before the test looks.
TEST_F(StreamWriting, WithoutTxWaitTheWriteThreadSendsLater) {
  Latch latch;
  ASSERT_EQ(stream_->put_TxWait(0), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  // Both must be in place before Write, because the write thread may call _Write at any moment
  // after it.
  transport_->HoldWritesOn(latch.Get());
  transport_->Script("_Write", E_FAIL);
  ClearEvents();
  EXPECT_EQ(stream_->Write(Variant(u"late")), S_OK);
  EXPECT_TRUE(transport_->Written().empty());
  latch.Open();
  ASSERT_TRUE(transport_->WaitForCall("_Write", kBound));
  // The recorded thread proves that the call did not come from inside Write on this thread.
  EXPECT_NE(transport_->Calls().back().thread, GetCurrentThreadId());
  // The failure shows only as a status, raised once _Write has returned.
  ASSERT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        for (const auto& e : events)
          if (e.dispid == DISPID_ZLSE_ONSTATUS) return true;
        return false;
      },
      kBound));
  // One status only. A write made at once adds a second, "Write Data (sync)", as in the table
  // above; here no caller is left to tell.
  EXPECT_EQ(SinkEventsUntilFence(), (Texts{Status(E_FAIL, u"WriteData")}));
  // Closed while the latch still exists, since the transport was given its handle.
  ASSERT_EQ(stream_->Close(), S_OK);
}

class StreamReceiving : public StreamFixture {};

TEST_F(StreamReceiving, AReceivedBlockIsRaisedQueuedCountedAndMonitored) {
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ClearEvents();
  transport_->Feed({1, 2, 3});
  // The block is handled apart from Feed, so the test waits for all three events, counted from
  // those already seen, before it compares their order.
  ASSERT_TRUE(sink_->WaitForCount(sinkSeen_ + 3, kBound));
  EXPECT_EQ(SinkEventsUntilFence(), (Texts{"receive", "1006", "monitor"}));
  LONG received = 0;
  stream_->get_BytesReceived(&received);
  EXPECT_EQ(received, 3);
}

TEST_F(StreamReceiving, AFullQueueDropsWholeBlocksAndReportsTheDropsAtMostOnceASecond) {
  // Made before any block is fed, so that the log line written for the drops falls within the
  // capture.
  platform::test::LogCapture log;
  ASSERT_EQ(stream_->put_BufferSize(16), S_OK);
  ASSERT_EQ(stream_->put_RxWait(0), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  // A blocking reader, whose queue's overflow is a loss (the sink alone
  // would lose nothing).
  BYTE byte = 0;
  ASSERT_EQ(stream_->ReadChar(&byte), E_PENDING);
  ClearEvents();
  // Feeds one block and waits for the change of the received count, which comes for a dropped
  // block too. Without the wait ClearRxQueue could run before the blocks ahead of it were handled.
  // Events up to the size taken first are passed over, so an earlier block's change cannot end the
  // wait.
  const auto feedAndWait = [&](Bytes block) {
    const size_t before = sink_->Events().size();
    transport_->Feed(std::move(block));
    ASSERT_TRUE(sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) {
          for (size_t i = before; i < events.size(); ++i)
            if (events[i].dispid == DISPID_ZLSE_ONPROPERTYCHANGE &&
                events[i].args.at(0).lVal == DISPID_ZLS_BYTESRECEIVED)
              return true;
          return false;
        },
        kBound));
  };
  // Two runs of drops: 2 and 3 dropped, 4 and 5 dropped after the queue
  // was emptied.
  const auto start = std::chrono::steady_clock::now();
  // These 16 bytes fill the queue of 16 exactly, so the 10 bytes of the next block find no room
  // and are dropped whole.
  feedAndWait(Bytes(16, 1));
  feedAndWait(Bytes(10, 2));
  feedAndWait(Bytes(10, 3));
  ASSERT_EQ(stream_->ClearRxQueue(), S_OK);  // the reads come later; emptying stands in
  feedAndWait(Bytes(10, 4));
  feedAndWait(Bytes(10, 5));
  // 900 ms rather than the full second leaves a margin between this clock and the stream's own
  // timing.
  const bool withinASecond =
      std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900);
  const Texts overflow = {Status(E_OUTOFMEMORY, u"Receive queue overflow")};
  int reports = 0;
  int receives = 0;
  for (const std::string& e : SinkEventsUntilFence()) {
    if (e == overflow[0]) ++reports;
    if (e == "receive") ++receives;
  }
  // A dropped block is lost to the queue only: the sink gets a receive event for each of the five
  // blocks.
  EXPECT_EQ(receives, 5);
  // The second run is counted, not reported, unless a slow machine took a
  // second between them.
  if (withinASecond) {
    EXPECT_EQ(reports, 1);
  }
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 2);
  EXPECT_TRUE(log.Contains("stream receive queue full: received blocks dropped"));
}

// When the drops of a full queue are reported: the first at once, then at
// most one report a second while drops go on, each with the drops since the
// report before.
TEST(DropReport, ReportsTheFirstDropThenAtMostOncePerIntervalWithTheCount) {
  // The steps share one report object, so their order matters. After the report at 5000, three
  // drops are held; at 6000 the interval of 1000 is reached and 3 + 1 = 4 are told. The drop at
  // 6500 is held and told at 9000 with that one, making 2. The second drop at 9000 is told at
  // 8000, again 2.
  struct Step {
    ULONGLONG now;
    bool reported;
    ULONGLONG dropped;  // when reported
  };
  const Step steps[] = {
      {5000, true, 1},    // the first drop
      {5001, false, 0},   {5400, false, 0},  {5999, false, 0},
      {6000, true, 4},    // a second on: the three held and this one
      {6500, false, 0},
      {9000, true, 2},    // drops that stopped are told with the next report
      {9000, false, 0},
      {8000, true, 2},    // a clock that went back reports rather than falls silent
  };
  CZLDropReport report(1000);
  for (const Step& step : steps) {
    // Set anew for each step, so that a count left by the step before cannot pass for this one's.
    ULONGLONG dropped = 0;
    EXPECT_EQ(report.Dropped(step.now, &dropped), step.reported) << "at " << step.now;
    if (step.reported) {
      EXPECT_EQ(dropped, step.dropped) << "at " << step.now;
    }
  }
}

class StreamReading : public StreamFixture {
 protected:
  // The wait is set before opening, so it holds from the first read. The tests use 0 for no wait
  // and -1 for a wait without limit.
  void OpenWithRxWait(LONG ms) {
    ASSERT_EQ(stream_->put_RxWait(ms), S_OK);
    ASSERT_EQ(stream_->Open(), S_OK);
  }
  // Feeds a block and waits until the stream has counted it (so it is
  // queued): its receive event, then a count change after it (Open raises
  // one of its own, which may still be on its way).
  void FeedQueued(Bytes block) {
    const size_t before = sink_->Events().size();
    transport_->Feed(std::move(block));
    ASSERT_TRUE(sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) {
          // The condition may run many times while the list grows, so each run scans again from
          // the first new event and starts with nothing received.
          bool received = false;
          for (size_t i = before; i < events.size(); ++i) {
            if (events[i].dispid == DISPID_ZLSE_ONRECEIVEDATA) received = true;
            if (received && events[i].dispid == DISPID_ZLSE_ONPROPERTYCHANGE &&
                events[i].args.at(0).lVal == DISPID_ZLS_BYTESRECEIVED)
              return true;
          }
          return false;
        },
        kBound));
  }
  // A variant that is not a byte array gives an empty result, so a wrong type shows as a failed
  // comparison and not as a bad memory read. The length is taken from the first bound, as the
  // arrays have one dimension.
  static Bytes BytesOf(const VARIANT& data) {
    if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return {};
    const BYTE* raw = static_cast<const BYTE*>(data.parray->pvData);
    return Bytes(raw, raw + data.parray->rgsabound[0].cElements);
  }
  // Automation's mark for an optional argument that was left out. In StreamIO the tests use it for
  // nothing to send and for no end.
  static VARIANT Missing() {
    VARIANT v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }
  // Looks for the status anywhere among the events, since others, such as those of closing, may
  // stand around it.
  bool SawStatus(HRESULT hr, const char16_t* context) {
    const Texts events = SinkEventsUntilFence();
    return std::find(events.begin(), events.end(), Status(hr, context)) != events.end();
  }
};

struct StreamIOCase {
  const char* name;
  bool unicode;
  Bytes fed;
  const char16_t* end;  // null: no end set
  LONG size;
  Bytes expected;
};

// In the first row the read ends at the CR although no LF follows it. In the Unicode row the bytes
// 0x0A, 'a' form one character, 0x610A; the LF is the pair 0x0A, 0x00 at offset 2, so four bytes
// come back. The long wait ensures that the end or the size stops the read, not the time.
TEST_F(StreamReading, StreamIOEndsAtTheEndSetOrTheSize) {
  const StreamIOCase cases[] = {
      {"ANSI CR LF", false, {'a', 'b', '\r', 'c', 'd'}, u"\r\n", 10, {'a', 'b', '\r'}},
      {"size reached", false, {'a', 'b', 'c', 'd'}, nullptr, 3, {'a', 'b', 'c'}},
      // A byte of the character at an odd count does not end the read.
      {"Unicode LF", true, {0x0A, 'a', 0x0A, 0x00, 'z', 0x00}, u"\n", 10, {0x0A, 'a', 0x0A, 0x00}},
  };
  for (const StreamIOCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(stream_->put_Unicode(c.unicode ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    OpenWithRxWait(static_cast<LONG>(kBound));
    FeedQueued(c.fed);
    Variant end;
    if (c.end) end = Variant(Bstr(c.end));
    Variant data;
    // Goes in as the most bytes wanted and comes back as the number read, in bytes for Unicode
    // too.
    Variant size(c.size);
    ASSERT_EQ(stream_->StreamIO(Missing(), data.Out(), &size, c.end ? static_cast<VARIANT>(end) : Missing()),
              S_OK);
    EXPECT_EQ(BytesOf(data), c.expected);
    EXPECT_EQ(size.lVal, static_cast<LONG>(c.expected.size()));
    // The cases share one stream. The first leaves 'c' and 'd' unread, and the second passes only
    // if closing and opening again start with an empty queue.
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

// Although all three bytes wanted are already queued, a wait of 0 gives E_PENDING. The Read after
// it shows that the failed call took nothing.
TEST_F(StreamReading, StreamIOWithNoTimeLeavesTheQueuedBytes) {
  OpenWithRxWait(0);
  FeedQueued({'x', 'y', 'z'});
  ClearEvents();
  Variant data;
  Variant size(3);
  EXPECT_EQ(stream_->StreamIO(Missing(), data.Out(), &size, Missing()), E_PENDING);
  EXPECT_TRUE(SawStatus(E_PENDING, u"StreamIO timeout"));
  ASSERT_EQ(stream_->put_RxWait(static_cast<LONG>(kBound)), S_OK);
  Variant read;
  Variant count(3);
  ASSERT_EQ(stream_->Read(read.Out(), &count), S_OK);
  EXPECT_EQ(BytesOf(read), (Bytes{'x', 'y', 'z'}));
}

// Three of the five bytes are there when the 200 ms run out. They must return to the queue in
// their order; the Read then asks for exactly three, so it need not wait for more.
TEST_F(StreamReading, ATimedOutStreamIOPutsTheBytesTakenBack) {
  OpenWithRxWait(200);
  FeedQueued({'A', 'B', 'C'});
  Variant data;
  Variant size(5);
  EXPECT_EQ(stream_->StreamIO(Missing(), data.Out(), &size, Missing()), E_PENDING);
  Variant read;
  Variant count(3);
  ASSERT_EQ(stream_->Read(read.Out(), &count), S_OK);
  EXPECT_EQ(BytesOf(read), (Bytes{'A', 'B', 'C'}));
}

// The reader may start before or after RxWait is set to 777; the outcome must be the same. Two
// blocks of 2 and 3 bytes make up the size of 5, so the read has to go on past the first.
TEST_F(StreamReading, StreamIOLeavesRxWaitAlone) {
  OpenWithRxWait(static_cast<LONG>(kBound));
  ClearEvents();
  HRESULT result = E_UNEXPECTED;
  Variant data;
  std::thread reader([&] {
    Variant size(5);
    result = stream_->StreamIO(Missing(), data.Out(), &size, Missing());
  });
  ASSERT_EQ(stream_->put_RxWait(777), S_OK);
  transport_->Feed({1, 2});
  transport_->Feed({3, 4, 5});
  // The result and the data are written by the reader without a lock, so they may be read only
  // after the join.
  reader.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(BytesOf(data), (Bytes{1, 2, 3, 4, 5}));
  LONG rxWait = 0;
  stream_->get_RxWait(&rxWait);
  EXPECT_EQ(rxWait, 777);
  const Texts events = SinkEventsUntilFence();
  // Exactly one change, the one made by this test. A StreamIO that set RxWait for a time and put
  // it back would raise more.
  EXPECT_EQ(std::count(events.begin(), events.end(), std::to_string(DISPID_ZLS_RXWAIT)), 1);
}

TEST_F(StreamReading, StreamIOSendsFirstAndForgetsWhatWasQueued) {
  OpenWithRxWait(static_cast<LONG>(kBound));
  FeedQueued({'o', 'l', 'd'});
  // Clears the record, so that the wait for _Write and the comparison of the bytes written see the
  // question alone.
  transport_->ClearCalls();
  std::thread answer([&] {
    // The answer comes only once the question was sent.
    if (transport_->WaitForCall("_Write", kBound)) transport_->Feed({'o', 'k'});
  });
  Variant data;
  // With size 2, bytes left in the queue would show as 'o', 'l' in place of the answer 'o', 'k'.
  Variant size(2);
  const HRESULT hr = stream_->StreamIO(Variant(Bstr(u"Q")), data.Out(), &size, Missing());
  // Joined before the assertion: ASSERT_EQ returns from the test on failure, and destroying a
  // thread that is still joinable ends the process.
  answer.join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(transport_->Written(), (Bytes{'Q'}));
  EXPECT_EQ(BytesOf(data), (Bytes{'o', 'k'}));
}

TEST_F(StreamReading, StreamIOWaitingEndsWhenTheStreamCloses) {
  // Longer than the waits below together, 500 + 10000 ms, so the read cannot end by its own
  // timeout within the test.
  OpenWithRxWait(60000);
  ClearEvents();
  HRESULT result = E_UNEXPECTED;
  const HANDLE starting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread reader([&] {
    Variant data;
    Variant size(4);
    SetEvent(starting);
    result = stream_->StreamIO(Missing(), data.Out(), &size, Missing());
    SetEvent(done);
  });
  ASSERT_EQ(WaitForSingleObject(starting, kBound), WAIT_OBJECT_0);
  // Still waiting after many periods: a bounded wait on the reader.
  EXPECT_EQ(WaitForSingleObject(done, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(starting);
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(WaitForSingleObject(done, kBound), WAIT_OBJECT_0);
  reader.join();
  // Only after the join, because the reader sets this event as its last step.
  CloseHandle(done);
  // E_ABORT tells a closed stream apart from a timeout, which gives E_PENDING.
  EXPECT_EQ(result, E_ABORT);
  EXPECT_TRUE(SawStatus(E_ABORT, u"StreamIO close"));
}

// A negative size is an error and not a way to ask for no limit, unlike RxWait, where -1 means
// just that.
TEST_F(StreamReading, NegativeSizesAreRefused) {
  OpenWithRxWait(200);
  Variant data;
  Variant size(-1);
  EXPECT_EQ(stream_->StreamIO(Missing(), data.Out(), &size, Missing()), E_INVALIDARG);
  Variant text;
  EXPECT_EQ(stream_->ReadString(text.Out(), -1), E_INVALIDARG);
}

// The text is put together from three blocks, and the zero character is part of it: the length is
// 3, hence the explicit count in the comparison. 'C', from the same block as the zero, stays for
// the next read.
TEST_F(StreamReading, ReadStringEndsWithItsZeroCharacter) {
  OpenWithRxWait(static_cast<LONG>(kBound));
  transport_->Feed({'A'});
  transport_->Feed({'B'});
  transport_->Feed({0, 'C'});
  Variant text;
  ASSERT_EQ(stream_->ReadString(text.Out(), 10), S_OK);
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)), std::u16string(u"AB\0", 3));

  ASSERT_EQ(stream_->put_RxWait(200), S_OK);
  Variant rest;
  EXPECT_EQ(stream_->ReadString(rest.Out(), 10), E_PENDING);
  BYTE byte = 0;
  EXPECT_EQ(stream_->ReadChar(&byte), S_OK);  // the byte of the timed-out read is still queued
  EXPECT_EQ(byte, 'C');
}

// The zero byte after 'h' does not end the text, as characters are taken in pairs: 0x68 0x00 is
// 'h', 0xAC 0x20 is U+20AC, and only 0x00 0x00 is the end.
TEST_F(StreamReading, ReadStringInUnicodeTakesUtf16) {
  ASSERT_EQ(stream_->put_Unicode(VARIANT_TRUE), S_OK);
  OpenWithRxWait(static_cast<LONG>(kBound));
  transport_->Feed({'h', 0, 0xAC, 0x20, 0, 0});
  Variant text;
  ASSERT_EQ(stream_->ReadString(text.Out(), 20), S_OK);
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)), std::u16string(u"h\u20AC\0", 3));
}

// Unlike StreamIO, Read succeeds with fewer bytes than wanted: with 3 of 5 it waits out the 200 ms
// and returns the three. A count of 0 succeeds too, and leaves the variant empty rather than
// giving an array without elements.
TEST_F(StreamReading, ReadTakesWhatArrivesUntilTheDeadline) {
  OpenWithRxWait(200);
  transport_->Feed({'a', 'b', 'c'});
  Variant data;
  Variant count(5);
  const ULONGLONG start = platform::MonotonicMilliseconds();
  ASSERT_EQ(stream_->Read(data.Out(), &count), S_OK);
  // 190 and not 200 allows for the coarse steps of the clock.
  EXPECT_GE(platform::MonotonicMilliseconds() - start, 190u);
  ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(data.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 3);

  Variant none;
  Variant zero(0);
  ASSERT_EQ(stream_->Read(none.Out(), &zero), S_OK);
  EXPECT_EQ(none.vt, VT_EMPTY);
  EXPECT_EQ(zero.lVal, 0);
}

TEST_F(StreamReading, ReadCharOnAClosedAndOnASilentStream) {
  BYTE byte = 0;
  EXPECT_EQ(stream_->ReadChar(&byte), kInvalidHandle);
  OpenWithRxWait(50);
  EXPECT_EQ(stream_->ReadChar(&byte), E_PENDING);
  transport_->Feed({'z'});
  // The block may still be on its way after Feed, so the 50 ms used for the silent stream could be
  // too short here.
  ASSERT_EQ(stream_->put_RxWait(static_cast<LONG>(kBound)), S_OK);
  EXPECT_EQ(stream_->ReadChar(&byte), S_OK);
  EXPECT_EQ(byte, 'z');
}

TEST_F(StreamReading, AReadWaitingWithoutLimitEndsWhenTheStreamCloses) {
  // With no limit set, closing the stream is the only thing in this test that can end the read.
  OpenWithRxWait(-1);
  ClearEvents();
  HRESULT read = E_UNEXPECTED;
  const HANDLE starting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread reader([&] {
    BYTE byte = 0;
    SetEvent(starting);
    read = stream_->ReadChar(&byte);
    SetEvent(done);
  });
  ASSERT_EQ(WaitForSingleObject(starting, kBound), WAIT_OBJECT_0);
  // Still waiting after many periods: a bounded wait on the reader.
  EXPECT_EQ(WaitForSingleObject(done, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(starting);
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(WaitForSingleObject(done, kBound), WAIT_OBJECT_0);
  reader.join();
  CloseHandle(done);
  EXPECT_EQ(read, E_ABORT);
  const Texts events = SinkEventsUntilFence();
  EXPECT_NE(std::find(events.begin(), events.end(), Status(E_ABORT, u"ReadChar close")), events.end());
}

}  // namespace
