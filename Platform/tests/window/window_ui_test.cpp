// The GUI thread: widgets as windows, the platform queue served from Qt's
// loop, dispatching waits in Qt's loop, sinks at home on the GUI thread and
// the dialog driver. Runs offscreen.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "dialog_driver.h"
#include "hold_bound.h"
#include "platform/holdtime.h"
#include "platform/qt_loop.h"
#include "platform/window.h"
#include "window_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace window_test;
using platform::ComObject;
using platform::ComPtr;

constexpr UINT kData = WM_USER + 100;
constexpr UINT kRefreshAllData = WM_USER + 15;  // 1039

// Runs Qt's loop until `done` holds or the bound passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  QTimer wake;  // the condition may change without a Qt event
  // WaitForMoreEvents sleeps until Qt has an event. Without this 5 ms tick, a flag set by another
  // thread could go unnoticed and the deadline could pass while the loop sleeps.
  wake.start(5);
  // The condition is tested before the deadline, so one that already holds returns true however
  // late it is.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs Qt's loop for a while (a bounded wait for something that must not happen).
void PumpFor(std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  // The extra second keeps PumpUntil's own bound behind the deadline, so the wait normally ends
  // through the condition.
  PumpUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, span + 1s);
}

// A widget that records its platform messages.
class Receiver : public QWidget, public platform::PlatformMessageReceiver {
 public:
  using QWidget::QWidget;

  // Expected on the GUI thread, where the tests also read `received`; that is why the vector has
  // no lock.
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    EXPECT_TRUE(platform::IsGuiThread());
    // Recorded before the handler runs, so a handler that looks at `received` finds its own
    // message there.
    received.push_back(MSG{nullptr, message, wParam, lParam, 0, POINT{0, 0}});
    return handler ? handler(message, wParam, lParam) : 0;
  }

  std::vector<MSG> received;
  std::function<LRESULT(UINT, WPARAM, LPARAM)> handler;
};

// A worker that runs `body` and ends.
class Worker {
 public:
  explicit Worker(std::function<void()> body) {
    // The body is moved into the thread's own closure, since the constructor's argument is gone
    // before the thread ends. What the body captures by reference must outlive the Worker.
    thread_ = platform::StartThread([body = std::move(body)] {
      body();
      return DWORD{0};
    });
  }
  // Pumps instead of blocking: the worker may be inside a send or a fire that the GUI thread has
  // to serve, and a plain wait would then leave both waiting for each other. So a Worker must be
  // destroyed on the GUI thread.
  ~Worker() {
    // The zero timeout only polls the handle; the waiting is done in Qt's loop.
    EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }));
    CloseHandle(thread_);
  }
  HANDLE Handle() const { return thread_; }

 private:
  HANDLE thread_ = nullptr;
};

// ---- Posting to the GUI thread -------------------------------------------------------------
TEST(GuiPosting, TenThousandOwnedMessagesArriveInOrderWithoutStarvingQt) {
  constexpr int kCount = 10000;
  Receiver widget;
  const HWND window = platform::HwndFromWidget(&widget);
  ASSERT_NE(window, nullptr);
  // Asking twice gives the same handle: a widget is registered once.
  EXPECT_EQ(platform::HwndFromWidget(&widget), window);
  EXPECT_EQ(platform::WidgetFromHwnd(window), &widget);

  int next = 0;
  bool inOrder = true;
  widget.handler = [&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
    // The handler takes ownership of the payload here, so the deleter given to PostMessageOwned
    // must not run for it.
    std::unique_ptr<int> payload(reinterpret_cast<int*>(lParam));
    // Once false, `inOrder` stays false, so a single message out of place fails the test even if
    // later ones match.
    inOrder = inOrder && *payload == next;
    ++next;
    return 0;
  };
  std::atomic<int> undelivered{0};
  // The deleter is a function pointer, so its lambda cannot capture the local counter and reaches
  // it through this static pointer.
  static std::atomic<int>* undeliveredSlot;
  undeliveredSlot = &undelivered;
  {
    // The queue fills while the GUI thread is away from its loop.
    Worker worker([&] {
      for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(platform::PostMessageOwned(window, kData, 0, reinterpret_cast<LPARAM>(new int(i)),
                                               [](UINT, WPARAM, LPARAM lParam) {
                                                 delete reinterpret_cast<int*>(lParam);
                                                 undeliveredSlot->fetch_add(1);
                                               }));
      }
    });
    // A plain wait on purpose: it serves no messages, so all 10000 are queued before the loop runs
    // for the first time.
    ASSERT_EQ(WaitForSingleObject(worker.Handle(), kBound), WAIT_OBJECT_0);
  }
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  int servedBeforeQtEvent = -1;
  // Queued behind the flood. It notes how many messages had been served when Qt got to its own
  // event.
  QMetaObject::invokeMethod(&widget, [&] { servedBeforeQtEvent = next; }, Qt::QueuedConnection);

  ASSERT_TRUE(PumpUntil([&] { return next == kCount && ticks > 0; }));
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(undelivered.load(), 0);
  // Qt's own event came between two batches, not after the flood.
  EXPECT_GE(servedBeforeQtEvent, 0);
  // With the check above this allows 0 to 9999. A value of -1 would mean the Qt event had not run
  // by the end, 10000 that it had to wait for the whole flood.
  EXPECT_LT(servedBeforeQtEvent, kCount);
}

TEST(GuiPosting, TenThousandThreadMessagesReachTheGuiThreadsHandler) {
  constexpr int kCount = 10000;
  std::vector<WPARAM> seen;
  // Thread messages have no window to go to, so they come to this handler. It holds `seen` by
  // reference and is taken off again below, before the vector goes out of scope.
  platform::SetGuiThreadMessageHandler([&](const MSG& msg) {
    if (msg.message == kData) seen.push_back(msg.wParam);
  });
  const DWORD gui = platform::GuiThreadId();
  ASSERT_EQ(gui, GetCurrentThreadId());
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // Unlike the test above, the worker posts while the GUI thread is already pumping, so filling
  // and draining overlap.
  Worker worker([&] {
    for (WPARAM i = 0; i < kCount; ++i) ASSERT_TRUE(PostThreadMessageW(gui, kData, i, 0));
  });
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == kCount && ticks > 0; }));
  platform::SetGuiThreadMessageHandler(nullptr);
  // wParam is the posting index, so equality at each position rules out loss, duplicates and
  // reordering.
  for (WPARAM i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
}

TEST(GuiPosting, MessagesToADeletedWidgetAreFreed) {
  auto widget = std::make_unique<Receiver>();
  const HWND window = platform::HwndFromWidget(widget.get());
  std::atomic<int> freed{0};
  static std::atomic<int>* freedSlot;
  // Lets the captureless deleter below reach the local counter.
  freedSlot = &freed;
  const platform::PayloadDeleter deleter = [](UINT, WPARAM, LPARAM lParam) {
    delete reinterpret_cast<int*>(lParam);
    freedSlot->fetch_add(1);
  };
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(platform::PostMessageOwned(window, kData, 0, reinterpret_cast<LPARAM>(new int(i)), deleter));
  // The loop has not run since the posts, so the 100 payloads are still pending and have to be
  // freed by the widget's destruction itself, as the next line checks at once.
  widget.reset();
  EXPECT_EQ(freed.load(), 100);
  PumpFor(20ms);  // the queued messages meet a dead window
  // Still 100: serving the leftover queue entries must not free a payload a second time.
  EXPECT_EQ(freed.load(), 100);

  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(platform::WidgetFromHwnd(window), nullptr);
  auto payload = std::make_unique<int>(1);
  EXPECT_FALSE(platform::PostMessageOwned(window, kData, 0, payload));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The refused post left the payload with the caller's unique_ptr.
  EXPECT_TRUE(payload);
  EXPECT_FALSE(PostMessageW(window, kData, 0, 0));
  EXPECT_FALSE(PostMessageW(nullptr, kData, 0, 0));
  EXPECT_EQ(SendMessageW(window, kData, 0, 0), 0);
}

TEST(GuiPosting, AWidgetWithoutTheReceiverInterfaceFreesPayloads) {
  QWidget plain;
  const HWND window = platform::HwndFromWidget(&plain);
  static std::atomic<int> freed{0};
  // A static keeps its value when the test is repeated in one process, so it starts from 0 here.
  freed = 0;
  // A plain QWidget has no OnPlatformMessage that could take the payload over, so delivery has to
  // end in the deleter.
  ASSERT_TRUE(platform::PostMessageOwned(window, kData, 0, reinterpret_cast<LPARAM>(new int(1)),
                                         [](UINT, WPARAM, LPARAM lParam) {
                                           delete reinterpret_cast<int*>(lParam);
                                           freed.fetch_add(1);
                                         }));
  EXPECT_TRUE(PumpUntil([&] { return freed.load() == 1; }));
}

// ---- Sending ---------------------------------------------------------------------------------
TEST(GuiSending, AWorkersSendIsServedByTheGuiLoopAndMayBeAnsweredBack) {
  Receiver widget;
  const HWND window = platform::HwndFromWidget(&widget);
  LoopThread workerLoop;
  struct Echo : platform::MessageWindow {
    // Doubles wParam, so the answer shows that the nested send really came through here.
    LRESULT OnMessage(UINT, WPARAM wParam, LPARAM) override { return static_cast<LRESULT>(wParam) * 2; }
  } echo;
  workerLoop.Run([&] { ASSERT_TRUE(echo.Create()); });

  // The GUI handler sends back to the blocked worker's target.
  widget.handler = [&](UINT, WPARAM wParam, LPARAM) -> LRESULT {
    // The worker is blocked in its own send at this point, so that send has to serve incoming
    // ones, or the two threads would wait for each other.
    return SendMessageW(echo.Hwnd(), kData, wParam, 0) + 1;
  };
  std::atomic<LRESULT> answer{-1};
  HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Posted rather than Run, so the GUI thread goes straight on to the dispatching wait below,
  // which is where the worker's send gets served.
  platform::ThreadLoopOf(workerLoop.Id())->post([&] {
    answer = SendMessageW(window, kData, 20, 0);
    SetEvent(sent);
  });
  // The wait has to dispatch: with a plain one the GUI thread could not serve the send that leads
  // to `sent`.
  ASSERT_EQ(platform::WaitForSingleObjectDispatching(sent, kBound), WAIT_OBJECT_0);
  // The worker sends 20, the GUI handler forwards it, Echo returns 40 and the handler adds 1.
  EXPECT_EQ(answer.load(), 41);
  ASSERT_EQ(widget.received.size(), 1u);
  workerLoop.Run([&] { echo.Destroy(); });
  CloseHandle(sent);
}

// ---- Parents, owners and the top-level window -----------------------------------------------
TEST(GuiWindows, TopLevelWindowOfAPage) {
  Receiver mainWindow;
  // A QDialog is a window of its own even with a Qt parent, so the main window becomes its owner,
  // not its parent. The plain widgets below are children.
  QDialog frame(&mainWindow);
  QWidget page(&frame);
  QWidget inner(&page);
  QWidget deeper(&inner);
  Receiver leaf(&deeper);
  QDialog loneFrame;
  QWidget lonePage(&loneFrame);

  const HWND main = platform::HwndFromWidget(&mainWindow);
  // From page to frame by parent, then from frame to main by owner.
  EXPECT_EQ(platform::TopLevelWindow(platform::HwndFromWidget(&page)), main);
  EXPECT_EQ(platform::TopLevelWindow(platform::HwndFromWidget(&leaf)), main);
  // This frame has no owner, so the climb ends at the frame itself.
  EXPECT_EQ(platform::TopLevelWindow(platform::HwndFromWidget(&lonePage)),
            platform::HwndFromWidget(&loneFrame));
  EXPECT_EQ(GetParent(platform::HwndFromWidget(&page)), platform::HwndFromWidget(&frame));
  EXPECT_EQ(GetParent(platform::HwndFromWidget(&frame)), nullptr);
  EXPECT_EQ(GetWindow(platform::HwndFromWidget(&frame), GW_OWNER), main);

  // How a page reaches its main window: it posts to its top-level window, and the message must
  // arrive there.
  ASSERT_TRUE(PostMessageW(platform::TopLevelWindow(platform::HwndFromWidget(&page)),
                           kRefreshAllData, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return !mainWindow.received.empty(); }));
  EXPECT_EQ(mainWindow.received[0].message, kRefreshAllData);
}

// A worker asking for a widget's links gets them read on the GUI thread; a
// parent first seen that way is registered under the GUI thread and outlives
// the worker.
TEST(GuiWindows, AWorkerReadsAWidgetsLinksOnTheGuiThread) {
  Receiver mainWindow;
  QDialog frame(&mainWindow);
  QWidget page(&frame);
  QWidget unseen;
  const HWND pageWindow = platform::HwndFromWidget(&page);  // the frame is not registered yet
  HWND parent = nullptr, owner = nullptr, top = nullptr;
  // Starts as a valid handle, so the null expected below can only come from the worker's call.
  HWND unseenWindow = pageWindow;
  DWORD refusal = 0;
  {
    Worker worker([&] {
      parent = GetParent(pageWindow);
      owner = parent ? GetWindow(parent, GW_OWNER) : nullptr;
      top = platform::TopLevelWindow(pageWindow);
      // Not registered yet, and a worker may not register it: the call gives null and sets
      // ERROR_ACCESS_DENIED.
      unseenWindow = platform::HwndFromWidget(&unseen);
      // Read on the worker straight after the call, because the last error is kept per thread.
      refusal = GetLastError();
    });
  }  // pumps until the worker has ended
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent, platform::HwndFromWidget(&frame));
  EXPECT_TRUE(IsWindow(parent));
  // The worker was the first to ask for the frame, yet the handle belongs to the GUI thread. That
  // is why it is still valid after the worker has ended.
  EXPECT_EQ(GetWindowThreadProcessId(parent, nullptr), GetCurrentThreadId());
  EXPECT_EQ(owner, platform::HwndFromWidget(&mainWindow));
  EXPECT_EQ(top, owner);
  EXPECT_EQ(unseenWindow, nullptr);
  EXPECT_EQ(refusal, ERROR_ACCESS_DENIED);
}

// ---- The GUI thread's own loop ------------------------------------------------------------------
// A quit posted while starting up, before Qt's loop runs, ends that loop as
// soon as it runs, with its code.
TEST(GuiLoop, AQuitPostedBeforeTheLoopRunsEndsIt) {
  PostQuitMessage(7);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A dispatching wait before exec() must not use up the quit: it runs its full 200 ms and times
  // out, and the quit is left for the loop below.
  EXPECT_EQ(platform::WaitForSingleObjectDispatching(never, 200), WAIT_TIMEOUT);
  CloseHandle(never);
  QTimer guard;  // a lost quit fails the test instead of hanging it
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  guard.start(std::chrono::milliseconds(kBound));
  // 7 is the code given to PostQuitMessage; the guard's -1 would show up here as a mismatch.
  EXPECT_EQ(QCoreApplication::exec(), 7);
}

// ---- Timers ------------------------------------------------------------------------------------
TEST(GuiTimers, AWidgetsTimerTicksUntilKilled) {
  Receiver widget;
  const HWND window = platform::HwndFromWidget(&widget);
  ASSERT_NE(SetTimer(window, 1, 50, nullptr), 0u);
  ASSERT_TRUE(PumpUntil([&] { return widget.received.size() >= 2; }));
  EXPECT_TRUE(KillTimer(window, 1));
  for (const MSG& msg : widget.received) {
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 1u);
  }
  // Taken after the kill. The 250 ms that follow cover five periods of 50 ms, in which the count
  // must not grow.
  const size_t ticks = widget.received.size();
  PumpFor(250ms);
  EXPECT_EQ(widget.received.size(), ticks);
  EXPECT_FALSE(KillTimer(window, 1));
}

std::atomic<int> guiTimerTicks{0};
std::atomic<DWORD> guiTimerThread{0};
// 0 means no timer is to be killed; the callback sets it back to 0 after the kill.
std::atomic<UINT_PTR> killOnTick{0};  // a timer to kill at its next tick
void CountGuiTick(HWND, UINT, UINT_PTR id, DWORD) {
  guiTimerTicks.fetch_add(1);
  guiTimerThread = GetCurrentThreadId();
  if (killOnTick.load() == id) {
    // The timer was set without a window, so it is killed without one, by its id alone.
    KillTimer(nullptr, id);
    killOnTick = 0;
  }
}

TEST(GuiTimers, AThreadTimerFiresFromQtsLoopAndCoalescesMissedTicks) {
  guiTimerTicks = 0;
  // With no window the id passed in is ignored, and SetTimer returns the id that the callback gets
  // and KillTimer needs.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &CountGuiTick);
  ASSERT_NE(timer, 0u);
  ASSERT_TRUE(PumpUntil([] { return guiTimerTicks.load() >= 1; }));
  EXPECT_EQ(guiTimerThread.load(), GetCurrentThreadId());

  // Blocked for five periods: one tick when the loop runs again. The tick
  // kills the timer as it is taken, so a stall after it cannot add one.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, 250), WAIT_TIMEOUT);
  CloseHandle(never);
  // The callback runs on this thread, so no tick can slip in between this read and the pump below.
  const int before = guiTimerTicks.load();
  killOnTick = timer;
  ASSERT_TRUE(PumpUntil([&] { return guiTimerTicks.load() > before; }));
  // One more round of the loop gives a surplus tick its chance to show before the count is
  // compared.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // With a count of 3 before the stall, 4 is expected here, not 8: the five missed periods make
  // one tick.
  EXPECT_EQ(guiTimerTicks.load(), before + 1);
  EXPECT_FALSE(KillTimer(nullptr, timer));  // killed by its tick
}

// ---- Dispatching wait on the GUI thread ------------------------------------------------------
TEST(GuiWaits, ADispatchingWaitServesQtEventsMessagesAndTimers) {
  Receiver widget;
  const HWND window = platform::HwndFromWidget(&widget);
  HANDLE allServed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool qtEvent = false;
  // Called from each of the sources and from the poll. Whichever comes last finds the other
  // conditions met and sets the event.
  auto check = [&] {
    if (qtEvent && !widget.received.empty() && guiTimerTicks.load() > 0) SetEvent(allServed);
  };
  guiTimerTicks = 0;
  widget.handler = [&](UINT, WPARAM, LPARAM) -> LRESULT {
    check();
    return 0;
  };
  // Queued before the wait starts, so it is the wait that has to serve Qt's own events.
  QMetaObject::invokeMethod(&widget, [&] { qtEvent = true; check(); }, Qt::QueuedConnection);
  ASSERT_TRUE(PostMessageW(window, kData, 0, 0));
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
    guiTimerTicks.fetch_add(1);
  });
  // The timer's tick may come last, so it checks too.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, check);
  poll.start(5);

  // Waits for `allServed` and only then sets `done`, so the GUI thread leaves its wait only after
  // the Qt event, the message and a timer tick were served inside it.
  Worker worker([&] {
    if (WaitForSingleObject(allServed, kBound) == WAIT_OBJECT_0) SetEvent(done);
  });
  EXPECT_EQ(platform::WaitForSingleObjectDispatching(done, kBound), WAIT_OBJECT_0);
  EXPECT_TRUE(qtEvent);
  // Exactly one: the message was neither lost nor delivered twice by the wait.
  EXPECT_EQ(widget.received.size(), 1u);
  EXPECT_GT(guiTimerTicks.load(), 0);
  KillTimer(nullptr, timer);
  CloseHandle(allServed);
  CloseHandle(done);
}

// A dispatching wait for a thread's end waits for that thread's work: the
// time the thread runs is not the GUI thread's hold, as in any other wait.
TEST(GuiWaits, ADispatchingWaitForAThreadIsNotHeldByItsWork) {
  const platform::HoldTimer timer;
  const HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        platform::test::BurnProcessorTime(150ms);
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(platform::WaitForSingleObjectDispatching(thread, kBound), WAIT_OBJECT_0);
  CloseHandle(thread);
  // The thread burns 150 ms of processor time, so the wait must have lasted at least that long.
  // This makes the next check meaningful.
  EXPECT_GE(timer.Wall(), 150ms);
  // The bound is half the thread's work: had its 150 ms been counted, the value would be well
  // above 75.
  EXPECT_LT(timer.Waited(), 75ms) << "in all " << timer.Wall().count() << " ms";
}

TEST(GuiWaits, ADispatchingWaitTimesOut) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Nothing signals this event, so the wait must give up by itself after 30 ms although it
  // dispatches meanwhile.
  EXPECT_EQ(platform::WaitForSingleObjectDispatching(never, 30), WAIT_TIMEOUT);
  CloseHandle(never);
}

// ---- Sinks at home on the GUI thread ---------------------------------------------------------
TEST(GuiSinks, AWorkersFireRunsTheHandlerOnTheGuiThread) {
  ComPtr<IDispatch> ref;
  ComObject<Sink>* sink = MakeSink<Sink>(ref);
  // Differs from the default S_OK, so the firer can only see it if the handler's own answer
  // travels back.
  sink->answer = E_ABORT;
  DWORD calledBackOn = 0;
  DWORD firer = 0;
  sink->onA = [&] {
    // The handler calls into the blocked firing thread.
    EXPECT_EQ(platform::InvokeOnHomeThread(firer, [&] {
                calledBackOn = GetCurrentThreadId();
                return S_OK;
              }),
              S_OK);
  };
  Wiring wiring(ref.Get());
  std::atomic<HRESULT> fired{S_OK};
  // -1 until FireA has returned. The worker then stores the call count, so a 1 shows that the
  // handler had finished before the fire came back.
  std::atomic<int> callsWhenReturned{-1};
  Worker worker([&] {
    // Set before the fire, because the handler uses it to find the thread to call back.
    firer = GetCurrentThreadId();
    fired = wiring.FireA(9);
    callsWhenReturned = sink->calls.load();
  });
  // The fire is served from this pump; the worker cannot get past FireA without it.
  ASSERT_TRUE(PumpUntil([&] { return callsWhenReturned.load() >= 0; }));
  EXPECT_EQ(fired.load(), E_ABORT);
  EXPECT_EQ(callsWhenReturned.load(), 1);
  EXPECT_EQ(sink->ranOn.load(), GetCurrentThreadId());
  EXPECT_EQ(calledBackOn, firer);
}

TEST(GuiSinks, AFireIsServedInsideAModalDialog) {
  ComPtr<IDispatch> ref;
  ComObject<Sink>* sink = MakeSink<Sink>(ref);
  Wiring wiring(ref.Get());
  QDialog dialog;
  std::unique_ptr<Worker> worker;
  // The steps run inside the dialog's exec(). The first starts the worker, the second pumps until
  // the handler has run and then accepts, so the sink is served while the modal loop is active.
  auto result = platform::test::ExecDialog(
      dialog, {[&](QDialog&) { worker = std::make_unique<Worker>([&] { wiring.FireA(1); }); },
               [&](QDialog& d) {
                 // Still inside exec(): wait for the handler there.
                 if (PumpUntil([&] { return sink->calls.load() == 1; })) d.accept();
               }});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QDialog::Accepted);
  EXPECT_EQ(sink->ranOn.load(), GetCurrentThreadId());
  // Destroying the worker pumps until FireA has returned, so the thread has ended before the
  // wiring it uses goes away.
  worker.reset();
}

// ---- The dialog driver -------------------------------------------------------------------------
TEST(DialogDriver, AScriptClicksOk) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* edit = new QLineEdit(&dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  // The steps find their widgets through functions called with the dialog, then type and click in
  // the order listed. The text has to be in the field before OK closes the dialog.
  auto result = platform::test::ExecDialog(
      dialog, {platform::test::TypeInto([&](QDialog&) { return edit; }, "Home 7"),
               platform::test::Click([&](QDialog&) { return buttons->button(QDialogButtonBox::Ok); })});
  // A value means the dialog closed; the next test shows the empty result of one that did not.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QDialog::Accepted);
  EXPECT_EQ(edit->text(), "Home 7");
}

TEST(DialogDriver, ADialogLeftOpenFailsAtTheBound) {
  QDialog dialog;
  // Starts with a value, so the empty result at the end must come from ExecDialog.
  std::optional<int> result = 0;
  // The script is empty, so nothing closes the dialog and ExecDialog reports a failure after 100
  // ms. The macro catches that failure and passes if its text contains "still open".
  EXPECT_NONFATAL_FAILURE(result = platform::test::ExecDialog(dialog, {}, 100ms), "still open");
  EXPECT_FALSE(result.has_value());
}

}  // namespace
