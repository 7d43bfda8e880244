// The stream base on the test transport: its settings and their events on
// both channels, the open and close sequences, and Close never waiting for a
// thread while it holds a lock.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stream_test_support.h"
#include "platform/errors.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using zlstcp_test::StreamFixture;
using Texts = std::vector<std::string>;

// Builds the expected entry for a status event from StreamStatusText itself, so a row states only
// the code and the context. The failed _Open row, for example, expects the text for E_FAIL with
// context "Open".
std::string StatusText(HRESULT hr, const char16_t* context) {
  return "status:" + platform::Utf16ToUtf8(StreamStatusText(hr, context));
}

// ---- Settings ------------------------------------------------------------------------

struct PutCase {
  // Passed to SCOPED_TRACE, so a failed check names its row.
  const char* name;
  std::function<HRESULT(IZLStream*)> put;
  HRESULT expected;
  // Checks the value afterwards.
  std::function<void(IZLStream*)> after;
  // Compared as a whole and in order; an empty list asserts that the call raised nothing.
  Texts events;  // on both channels
};

class StreamSettings : public StreamFixture {};

// Every row runs on a freshly set up fixture, so its value checks start from the defaults and not
// from what an earlier row stored.
TEST_F(StreamSettings, PutsValidateAndRaiseTheirChangeEvents) {
  const std::vector<PutCase> cases = {
      {"Enable 1", [](IZLStream* s) { return s->put_Enable(1); }, E_INVALIDARG,
       [](IZLStream* s) {
         // VARIANT_TRUE is -1, so 1 is refused although C++ would take it as true. The starting 0
         // makes the check depend on the getter writing the value.
         VARIANT_BOOL v = 0;
         s->get_Enable(&v);
         EXPECT_EQ(v, VARIANT_TRUE);
       },
       {}},
      {"Enable -1", [](IZLStream* s) { return s->put_Enable(VARIANT_TRUE); }, S_OK, nullptr,
       {"1001"}},
      {"Monitor 2", [](IZLStream* s) { return s->put_Monitor(2); }, E_INVALIDARG, nullptr, {}},
      {"BufferSize 1000000", [](IZLStream* s) { return s->put_BufferSize(1000000); }, S_OK,
       [](IZLStream* s) {
         LONG v = 0;
         s->get_BufferSize(&v);
         EXPECT_EQ(v, 1000000);
       },
       {"1003"}},
      {"BufferSize 1000001", [](IZLStream* s) { return s->put_BufferSize(1000001); }, E_INVALIDARG,
       [](IZLStream* s) {
         LONG v = 0;
         s->get_BufferSize(&v);
         // A refused put leaves the default of 10000 in place. The limit is inclusive: 1000000 is
         // stored, 1000001 is refused.
         EXPECT_EQ(v, 10000);
       },
       {}},
      {"BufferSize -1", [](IZLStream* s) { return s->put_BufferSize(-1); }, E_INVALIDARG, nullptr,
       {}},
      {"Type x", [](IZLStream* s) { return s->put_Type(Variant(u"x")); }, S_OK,
       [](IZLStream* s) {
         Variant type;
         ASSERT_EQ(s->get_Type(type.Out()), S_OK);
         ASSERT_EQ(type.vt, VT_BSTR);
         // The put succeeds and raises its event, yet the property reads back as the transport's
         // own ProgID instead of "x".
         EXPECT_EQ(std::u16string(type.bstrVal), kTestTransportVersionedProgId);
       },
       {"1016"}},
      {"NamedPropCount -1", [](IZLStream* s) { return s->put_NamedPropCount(-1); }, E_INVALIDARG,
       [](IZLStream* s) {
         // -5 is neither the refused -1 nor the expected 0, so the check fails if the getter
         // writes nothing.
         LONG v = -5;
         s->get_NamedPropCount(&v);
         EXPECT_EQ(v, 0);
       },
       {}},
      {"NamedPropCount 2", [](IZLStream* s) { return s->put_NamedPropCount(2); }, S_OK, nullptr,
       {"200007"}},
      {"PutNamedProperty null key",
       [](IZLStream* s) {
         // The one row where a failing call still raises an event: the null key gives
         // E_INVALIDARG, and 200006 is expected all the same.
         Variant key = Variant::Null();
         return s->PutNamedProperty(&key, Variant(1));
       },
       E_INVALIDARG, nullptr, {"200006"}},
      {"Encrypted", [](IZLStream* s) { return s->put_Encrypted(VARIANT_TRUE); }, S_OK,
       [](IZLStream* s) {
         VARIANT_BOOL v = 0;
         s->get_Encrypted(&v);
         EXPECT_EQ(v, VARIANT_TRUE);
       },
       {}},
      {"SessionKey", [](IZLStream* s) { return s->put_SessionKey(Bstr(u"k").Get()); }, S_OK,
       nullptr, {}},
      {"Script get without a pointer", [](IZLStream* s) { return s->get_Script(nullptr); }, S_OK,
       nullptr, {}},
      {"Script", [](IZLStream* s) { return s->put_Script(Bstr(u"say").Get()); }, S_OK,
       [](IZLStream* s) {
         Bstr v;
         s->get_Script(v.Out());
         EXPECT_EQ(v.View(), u"say");
       },
       {"200009"}},
      {"Name get without a pointer", [](IZLStream* s) { return s->get_Name(nullptr); }, E_POINTER,
       nullptr, {}},
      {"Description", [](IZLStream* s) {
         Bstr v;
         return s->get_Description(v.Out());
       }, S_OK, nullptr, {}},
      {"MaxAsyncEventQueue", [](IZLStream* s) { return s->put_MaxAsyncEventQueue(7); }, S_OK,
       [](IZLStream* s) {
         LONG v = 0;
         s->get_MaxAsyncEventQueue(&v);
         EXPECT_EQ(v, 7);
       },
       {"1019"}},
      {"Wait -1", [](IZLStream* s) { return s->Wait(-1); }, E_INVALIDARG, nullptr, {}},
      {"Wait 0", [](IZLStream* s) { return s->Wait(0); }, S_OK, nullptr, {}},
      {"ExecuteNamed", [](IZLStream* s) {
         Variant parameter;
         return s->ExecuteNamed(Bstr(u"anything").Get(), &parameter);
       }, S_OK, nullptr, {}},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp before the body and runs TearDown after it, so each pass
    // tears down first to keep the pairs balanced.
    TearDown();
    SetUp();
    EXPECT_EQ(c.put(stream_.Get()), c.expected);
    // Runs before the events are collected, so the getters used here must not raise any
    // themselves.
    if (c.after) c.after(stream_.Get());
    EXPECT_EQ(SinkEventsUntilFence(), c.events);
    EXPECT_EQ(NotifiedUntilFence(), c.events);
  }
}

TEST_F(StreamSettings, DefaultsAreTheStreamTable) {
  // Each expected number differs from the one before it (0, 10000, 2000, 3000, 100), so a getter
  // that leaves the variable untouched fails its check.
  LONG value = 0;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(stream_->get_BufferSize(&value), S_OK);
  EXPECT_EQ(value, 10000);
  stream_->get_TxWait(&value);
  EXPECT_EQ(value, 2000);
  stream_->get_RxWait(&value);
  EXPECT_EQ(value, 3000);
  stream_->get_MaxAsyncEventQueue(&value);
  EXPECT_EQ(value, 100);
  stream_->get_EnableRx(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  stream_->get_Unicode(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  stream_->get_IsOpen(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // Without an icon in this binary the picture stays empty.
  EXPECT_EQ(transport_->LoadPicture(4242), E_FAIL);
  ComPtr<IPicture> picture;
  // A missing picture is reported as success with a null pointer, not as an error.
  EXPECT_EQ(stream_->get_Picture(picture.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(picture);
  Bstr text;
  EXPECT_EQ(stream_->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Test");
  // The hook's failure is not the property's.
  transport_->Script("_GetConfiguration", E_FAIL);
  EXPECT_EQ(stream_->get_Configuration(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"test");
}

// ---- Open and Close -----------------------------------------------------------------------

struct SequenceCase {
  const char* name;
  // Runs before the recorded calls and events are cleared, so whatever it causes does not belong
  // in the two lists below. Null when the row starts from a fresh, closed stream.
  std::function<void(CTestTransport*, IZLStream*)> setup;
  std::function<HRESULT(IZLStream*)> action;
  HRESULT expected;
  // Transport hooks in call order; an extra or missing call fails the row.
  Texts hooks;
  Texts events;  // on both channels
  // Does not follow from the result alone: a failed Open leaves the stream closed, a failed Close
  // leaves it open.
  VARIANT_BOOL openAfter;
};

class StreamOpenClose : public StreamFixture {};

// Open on an open stream runs the whole close sequence first. A failed _Open needs no undoing, but
// a failed StartThreads is undone with _StopReadThread and _Close. Both failures raise only a
// status event, with neither "open" nor "close".
TEST_F(StreamOpenClose, SequencesCallTheHooksAndRaiseTheEventsInOrder) {
  const auto open = [](IZLStream* s) { return s->Open(); };
  const auto close = [](IZLStream* s) { return s->Close(); };
  // ASSERT_EQ returns from the function it stands in, so a failure here ends the lambda and not
  // the row.
  const auto opened = [](CTestTransport*, IZLStream* s) { ASSERT_EQ(s->Open(), S_OK); };
  const std::vector<SequenceCase> cases = {
      {"Open", nullptr, open, S_OK, {"_InitEncryption", "_Open", "StartThreads"},
       {"open", "1005", "1006", "1013"}, VARIANT_TRUE},
      {"Open disabled",
       [](CTestTransport*, IZLStream* s) { ASSERT_EQ(s->put_Enable(VARIANT_FALSE), S_OK); }, open,
       E_ACCESSDENIED, {}, {}, VARIANT_FALSE},
      {"Open on an open stream", opened, open, S_OK,
       {"_StopReadThread", "_Close", "_InitEncryption", "_Open", "StartThreads"},
       {"close", "open", "1005", "1006", "1013"}, VARIANT_TRUE},
      {"_Open fails", [](CTestTransport* t, IZLStream*) { t->Script("_Open", E_FAIL); }, open,
       E_FAIL, {"_InitEncryption", "_Open"}, {StatusText(E_FAIL, u"Open")}, VARIANT_FALSE},
      {"StartThreads fails",
       [](CTestTransport* t, IZLStream*) { t->Script("StartThreads", E_PENDING); }, open,
       E_PENDING, {"_InitEncryption", "_Open", "StartThreads", "_StopReadThread", "_Close"},
       {StatusText(E_PENDING, u"StartThreads")}, VARIANT_FALSE},
      {"Close", opened, close, S_OK, {"_StopReadThread", "_Close"}, {"close"}, VARIANT_FALSE},
      {"Close on a closed stream", nullptr, close, S_OK, {}, {}, VARIANT_FALSE},
      {"_Close fails",
       [](CTestTransport* t, IZLStream* s) {
         // The Open must succeed first, because Close on a closed stream returns S_OK without
         // calling _Close.
         ASSERT_EQ(s->Open(), S_OK);
         t->Script("_Close", E_FAIL);
       },
       close, E_FAIL, {"_StopReadThread", "_Close"}, {StatusText(E_FAIL, u"Close")}, VARIANT_TRUE},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.setup) c.setup(transport_, stream_.Get());
    // Without this, the row that opens an open stream would also see the three hooks and four
    // events of its setup.
    ClearEvents();
    transport_->ClearCalls();
    EXPECT_EQ(c.action(stream_.Get()), c.expected);
    EXPECT_EQ(transport_->CallNames(), c.hooks);
    EXPECT_EQ(SinkEventsUntilFence(), c.events);
    EXPECT_EQ(NotifiedUntilFence(), c.events);
    VARIANT_BOOL isOpen = 0;
    stream_->get_IsOpen(&isOpen);
    EXPECT_EQ(isOpen, c.openAfter);
  }
}

TEST_F(StreamOpenClose, HooksRunOnTheCallersThreadAndTheReadThreadOnItsOwn) {
  ASSERT_EQ(stream_->Open(), S_OK);
  const DWORD self = GetCurrentThreadId();
  // Only Open has run so far, so these are its hooks, each on the thread that called it.
  for (const auto& call : transport_->Calls()) EXPECT_EQ(call.thread, self) << call.name;
  const DWORD reader = transport_->ReadThreadId();
  EXPECT_NE(reader, 0u);
  EXPECT_NE(reader, self);
  transport_->Feed({1, 2, 3});
  // The data event is raised as a result of the read thread's work, so its arrival has to be
  // waited for, here for at most ten seconds.
  EXPECT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        for (const auto& e : events)
          if (e.dispid == DISPID_ZLSE_ONRECEIVEDATA) return true;
        return false;
      },
      10000));
  ASSERT_EQ(stream_->Close(), S_OK);
  // The read thread ended on the stop event, within Close.
  EXPECT_EQ(transport_->ReadThreadEnds(), 1);
}

TEST_F(StreamOpenClose, AFailedStartLeavesNothingOpenForTheNextOpen) {
  transport_->Script("StartThreads", E_FAIL);
  EXPECT_EQ(stream_->Open(), E_FAIL);
  transport_->Script("StartThreads", S_OK);
  transport_->ClearCalls();
  EXPECT_EQ(stream_->Open(), S_OK);
  // Had the failed start left the stream open, this list would begin with _StopReadThread and
  // _Close, as it does when an open stream is opened again.
  EXPECT_EQ(transport_->CallNames(), (Texts{"_InitEncryption", "_Open", "StartThreads"}));
}

TEST_F(StreamOpenClose, AFailedCloseIsTriedAgainByTheNextClose) {
  ASSERT_EQ(stream_->Open(), S_OK);
  transport_->Script("_Close", E_FAIL);
  EXPECT_EQ(stream_->Close(), E_FAIL);
  transport_->Script("_Close", S_OK);
  transport_->ClearCalls();
  EXPECT_EQ(stream_->Close(), S_OK);
  // The retry runs both hooks again, so _StopReadThread must cope with a read thread that the
  // first Close already dealt with.
  EXPECT_EQ(transport_->CallNames(), (Texts{"_StopReadThread", "_Close"}));
  VARIANT_BOOL isOpen = VARIANT_TRUE;
  stream_->get_IsOpen(&isOpen);
  EXPECT_EQ(isOpen, VARIANT_FALSE);
}

TEST_F(StreamOpenClose, OpenStartsTheCountersFromZero) {
  ASSERT_EQ(stream_->Open(), S_OK);
  // The second Open closes and reopens the stream, so the counters are read after a reopening.
  ASSERT_EQ(stream_->Open(), S_OK);
  // -1 cannot be a byte count, so a getter that writes nothing is noticed.
  LONG sent = -1;
  LONG received = -1;
  stream_->get_BytesSent(&sent);
  stream_->get_BytesReceived(&received);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 0);
}

// ---- No waiting under a lock ----------------------------------------------------------------

class StreamStop : public StreamFixture {};

// Runs `work` on a thread; true when it finished within `ms`.
class Worker {
 public:
  // The event is manual-reset: once the work is done it stays signalled, and Done can be asked
  // repeatedly.
  explicit Worker(std::function<void()> work)
      : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, work = std::move(work)] {
          work();
          SetEvent(done_);
        }) {}
  // Joins before closing the handle, because the thread still sets the event after its work. Work
  // that never returns therefore blocks the end of the scope.
  ~Worker() {
    thread_.join();
    CloseHandle(done_);
  }
  bool Done(DWORD ms) const { return WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }

 private:
  // Must stay declared before thread_: members are initialised in this order, and the thread may
  // signal the event as soon as it starts.
  HANDLE done_;
  std::thread thread_;
};

// The latch holds the read thread, and so Close, while a second thread calls put_Name. If Close
// kept the object's lock during its wait, the rename could not finish.
TEST_F(StreamStop, CloseWaitsForTheReadThreadWithoutHoldingTheObjectLock) {
  const HANDLE latch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  transport_->SetReadLatch(latch);
  ASSERT_EQ(stream_->Open(), S_OK);
  HRESULT closed = E_UNEXPECTED;
  {
    Worker closer([&] { closed = stream_->Close(); });
    // Close is now waiting for the read thread, which ignores the stop event.
    ASSERT_TRUE(transport_->WaitForCall("_StopReadThread", 10000));
    // Starts only once _StopReadThread has been called, so the rename falls within the wait of
    // Close.
    Worker renamer([&] { EXPECT_EQ(stream_->put_Name(Bstr(u"renamed").Get()), S_OK); });
    const bool renamed = renamer.Done(10000);
    // Shows that the rename finished during Close and not after it; a zero timeout only polls.
    EXPECT_FALSE(closer.Done(0));
    // Must come before the scope ends, since the destructor of closer joins a thread that waits
    // for this latch.
    SetEvent(latch);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(closer.Done(10000));
  }
  // Read after the block, where the join has made the worker's write visible.
  EXPECT_EQ(closed, S_OK);
  Bstr name;
  stream_->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"renamed");
  CloseHandle(latch);
}

TEST_F(StreamStop, AReadThreadThatIgnoresTheStopIsAbandonedAndRunsOnSafely) {
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture log;
  const HANDLE latch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Limits the wait for the read thread, so that Close can return while the latch is still unset.
  transport_->SetThreadStopBound(200);
  transport_->SetReadLatch(latch);
  transport_->SetDestroyedSignal(destroyed);
  ASSERT_EQ(stream_->Open(), S_OK);
  // Giving up on the thread does not make Close fail; the single log line counted below is what
  // reports it.
  EXPECT_EQ(stream_->Close(), S_OK);
  int abandoned = 0;
  for (const std::string& line : log.Lines())
    if (line.find("abandoned") != std::string::npos) ++abandoned;
  EXPECT_EQ(abandoned, 1);
  // The stream goes; the thread's keep-alive holds its memory.
  ASSERT_EQ(zlstcp_test::Unadvise(stream_.Get(), cookie_), S_OK);
  stream_.Reset();
  // A plain pointer that keeps nothing alive; the object may be gone once the latch is set.
  transport_ = nullptr;
  // Still alive with the test's references gone, so the held thread is what keeps it.
  EXPECT_EQ(WaitForSingleObject(destroyed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(latch);
  // Once released, the thread ends and lets go of the object, whose destruction sets this event.
  EXPECT_EQ(WaitForSingleObject(destroyed, 10000), WAIT_OBJECT_0);
  CloseHandle(latch);
  CloseHandle(destroyed);
}

TEST_F(StreamStop, TheFinalReleaseClosesTheStream) {
  ASSERT_EQ(stream_->Open(), S_OK);
  const HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  transport_->SetDestroyedSignal(destroyed);
  // No Close comes before this, so the "close" event can only stem from the release.
  stream_.Reset();
  EXPECT_EQ(WaitForSingleObject(destroyed, 10000), WAIT_OBJECT_0);
  // The recorder is a member of the fixture and not of the stream, so its list can still be read
  // after the destruction.
  Texts events = zlstcp_test::Describe(notified_.Events());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "close");
  CloseHandle(destroyed);
}

}  // namespace
