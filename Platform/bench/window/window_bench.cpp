// Each benchmark times its subject and a Qt baseline in every iteration and
// reports the ratio subject / baseline.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Fixture.h"
#include "platform/connectionpoints.h"
#include "platform/qt_loop.h"
#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10000;
constexpr int kCalls = 2000;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* created = new QApplication(argc, argv);  // lives for the process
    platform::RegisterGuiThreadLoop();
    return created;
  }();
  static_cast<void>(app);
}

template <class Done>
void PumpUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Counter : public QWidget, public platform::PlatformMessageReceiver {
 public:
  LRESULT OnPlatformMessage(UINT, WPARAM, LPARAM) override {
    ++count;
    return 0;
  }
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QWidget::event(e);
    ++count;
    return true;
  }
  int count = 0;
};

void BM_PostToWidget(benchmark::State& state) {
  EnsureApplication();
  Counter target;
  const HWND window = platform::HwndFromWidget(&target);
  double subject = 0, baseline = 0;
  for (auto _ : state) {
    target.count = 0;
    auto start = Clock::now();
    std::thread poster([&] {
      for (int i = 0; i < kMessages; ++i) PostMessageW(window, WM_USER, i, 0);
    });
    PumpUntil([&] { return target.count == kMessages; });
    poster.join();
    const auto posted = Clock::now() - start;

    target.count = 0;
    start = Clock::now();
    std::thread qtPoster([&] {
      for (int i = 0; i < kMessages; ++i) QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    });
    PumpUntil([&] { return target.count == kMessages; });
    qtPoster.join();
    const auto qtPosted = Clock::now() - start;

    subject += Seconds(posted);
    baseline += Seconds(qtPosted);
    state.SetIterationTime(Seconds(posted));
  }
  state.counters["ratio"] = subject / baseline;
}
BENCHMARK(BM_PostToWidget)->UseManualTime()->Unit(benchmark::kMillisecond);

class Source : public platform::ComObjectRoot<Source>, public platform::ConnectionPointContainerImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IConnectionPointContainer>()};
    return map;
  }
  platform::ConnectionPoint events{*this, DIID__IFixtureEvents};
};

class EmptySink : public platform::EventSink<EmptySink, DIID__IFixtureEvents> {
 public:
  static std::span<const platform::SinkHandler<EmptySink>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<EmptySink> map[] = {Handle<&EmptySink::OnA>(1)};
    return map;
  }
  HRESULT OnA(LONG) { return S_OK; }
};

class Slot : public QObject {
 public:
  void Empty() {}
};

void BM_SinkCallFromWorker(benchmark::State& state) {
  EnsureApplication();
  platform::ComObject<EmptySink>* sink = nullptr;
  platform::ComObject<EmptySink>::CreateInstance(&sink);
  platform::ComPtr<IDispatch> ref;
  sink->InternalQueryInterface(IID_IDispatch, ref.ReleaseAndGetVoidAddressOf());
  platform::ComObject<Source>* source = nullptr;
  platform::ComObject<Source>::CreateInstance(&source);
  platform::ComPtr<IUnknown> sourceRef;
  source->InternalQueryInterface(IID_IUnknown, sourceRef.ReleaseAndGetVoidAddressOf());
  DWORD cookie = 0;
  source->events.Advise(ref.Get(), &cookie);
  Slot slot;

  double subject = 0, baseline = 0;
  for (auto _ : state) {
    std::atomic<bool> finished{false};
    auto start = Clock::now();
    std::thread firer([&] {
      for (int i = 0; i < kCalls; ++i) source->events.Fire(1, LONG{i});
      finished = true;
      QCoreApplication::postEvent(&slot, new QEvent(QEvent::None));  // wake the loop
    });
    PumpUntil([&] { return finished.load(); });
    firer.join();
    const auto invoked = Clock::now() - start;

    finished = false;
    start = Clock::now();
    std::thread caller([&] {
      for (int i = 0; i < kCalls; ++i)
        QMetaObject::invokeMethod(&slot, &Slot::Empty, Qt::BlockingQueuedConnection);
      finished = true;
      QCoreApplication::postEvent(&slot, new QEvent(QEvent::None));
    });
    PumpUntil([&] { return finished.load(); });
    caller.join();
    const auto qtInvoked = Clock::now() - start;

    subject += Seconds(invoked);
    baseline += Seconds(qtInvoked);
    state.SetIterationTime(Seconds(invoked));
  }
  state.counters["ratio"] = subject / baseline;
  state.counters["call_us"] = subject * 1e6 / (kCalls * static_cast<double>(state.iterations()));
  source->events.Unadvise(cookie);
}
BENCHMARK(BM_SinkCallFromWorker)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
