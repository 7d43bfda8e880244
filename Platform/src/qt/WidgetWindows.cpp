// Widgets as windows: handles that die with their widget, platform messages
// delivered to OnPlatformMessage, window timers as Qt timers on the widget.
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <unordered_map>

#include "kernel/KernelSupport.h"
#include "platform/qt_loop.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/window.h"
#include "window/WindowInternal.h"

namespace platform {
namespace {

struct WidgetTimer {
  UINT_PTR id;
  TIMERPROC procedure;
};

class WidgetReceiver;

// Turns the widget's Qt timers started for window timers into WM_TIMER. A
// child of the widget, so it goes with it.
class TimerFilter final : public QObject {
 public:
  // The widget is both parent and watched object, so the filter sees timer events before the
  // widget's own handler does.
  TimerFilter(QWidget* widget, HWND window) : QObject(widget), window_(window) {
    widget->installEventFilter(this);
  }

  std::unordered_map<int, WidgetTimer> timers;  // Qt timer id -> window timer

 protected:
  // Returns true just for timers found in the map, which keeps them from the widget's timerEvent;
  // timers the widget started for itself are passed on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Timer) return QObject::eventFilter(watched, event);
    auto it = timers.find(static_cast<QTimerEvent*>(event)->timerId());
    if (it == timers.end()) return QObject::eventFilter(watched, event);
    // Copied, because the procedure or receiver may kill or restart this timer and so erase the
    // map entry it was read from.
    const WidgetTimer timer = it->second;
    if (timer.procedure) {
      timer.procedure(window_, WM_TIMER, timer.id, GetTickCount());
    } else if (auto* receiver = dynamic_cast<PlatformMessageReceiver*>(watched)) {
      receiver->OnPlatformMessage(WM_TIMER, timer.id, 0);
    }
    return true;
  }

 private:
  const HWND window_;
};

class WidgetReceiver final : public window::Receiver {
 public:
  explicit WidgetReceiver(QWidget* widget) : widget_(widget) {}

  // The result is empty when the widget is gone or does not implement PlatformMessageReceiver;
  // otherwise it is the receiver's own answer. Must run on the widget's thread.
  std::optional<LRESULT> Deliver(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (!widget_) return std::nullopt;
    assert(widget_->thread() == QThread::currentThread());
    auto* receiver = dynamic_cast<PlatformMessageReceiver*>(widget_.data());
    if (!receiver) return std::nullopt;
    return receiver->OnPlatformMessage(message, wParam, lParam);
  }

  // A child widget's parent is its parent widget; a window's parent widget is
  // its owner.
  HWND Parent() override {
    // A dialog with a parent widget has an owner and no parent; a button inside it has a parent
    // and no owner. Asking may register the other widget, since HwndFromWidget creates a missing
    // handle.
    if (!widget_ || widget_->isWindow()) return nullptr;
    return HwndFromWidget(widget_->parentWidget());
  }
  HWND Owner() override {
    if (!widget_ || !widget_->isWindow()) return nullptr;
    return HwndFromWidget(widget_->parentWidget());
  }

  bool SetTimer(HWND self, UINT_PTR id, UINT periodMs, TIMERPROC procedure) override {
    if (!widget_) return false;
    if (!filter_) filter_ = new TimerFilter(widget_.data(), self);  // owned by the widget
    // An id in use is replaced: without this, two Qt timers would tick for one id and KillTimer
    // would stop just one of them. The old timer is gone even if startTimer then fails.
    KillTimer(id);
    // Periods under 10 ms are raised, so 0 becomes 10 and does not turn into a Qt timer that fires
    // on every pass of the event loop.
    const int qtId = widget_->startTimer(std::max<UINT>(periodMs, 10));
    if (qtId == 0) return false;
    filter_->timers[qtId] = WidgetTimer{id, procedure};
    return true;
  }

  bool KillTimer(UINT_PTR id) override {
    if (!widget_ || !filter_) return false;
    for (auto it = filter_->timers.begin(); it != filter_->timers.end(); ++it) {
      if (it->second.id != id) continue;
      widget_->killTimer(it->first);
      // The loop ends here, as erase invalidates the iterator; SetTimer keeps an id in the map at
      // most once.
      filter_->timers.erase(it);
      return true;
    }
    return false;
  }

 private:
  QPointer<QWidget> widget_;
  QPointer<TimerFilter> filter_;
};

class WidgetTable {
 public:
  HWND Find(QWidget* widget) {
    std::lock_guard lock(mutex_);
    auto it = byWidget_.find(widget);
    return it == byWidget_.end() ? nullptr : it->second;
  }
  void Add(QWidget* widget, HWND window) {
    std::lock_guard lock(mutex_);
    byWidget_[widget] = window;
    byWindow_[window] = widget;
  }
  // The pointer serves as a key and is not dereferenced, since the widget is being destroyed. A
  // key left behind would give a later widget at the same address a dead handle.
  void Remove(QObject* widget, HWND window) {
    std::lock_guard lock(mutex_);
    byWidget_.erase(static_cast<QWidget*>(widget));
    byWindow_.erase(window);
  }
  QWidget* WidgetOf(HWND window) {
    std::lock_guard lock(mutex_);
    auto it = byWindow_.find(window);
    return it == byWindow_.end() ? nullptr : it->second.data();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<QWidget*, HWND> byWidget_;
  std::unordered_map<HWND, QPointer<QWidget>> byWindow_;
};

WidgetTable& Widgets() {
  static kernel::NoDestructor<WidgetTable> table;
  return *table;
}

HWND RegisterWidget(QWidget* widget) {
  assert(widget->thread() == QThread::currentThread());
  EnsureMessageQueue();
  HWND window = window::RegisterWindow(std::make_shared<WidgetReceiver>(widget), GetCurrentThreadId());
  if (!window) return nullptr;
  Widgets().Add(widget, window);
  // Ties the handle's end to the widget's: the table entries go first, so lookups stop finding the
  // handle before it is unregistered.
  QObject::connect(widget, &QObject::destroyed, [widget, window] {
    Widgets().Remove(widget, window);
    window::UnregisterWindow(window);
  });
  return window;
}

}  // namespace

HWND HwndFromWidget(QWidget* widget) noexcept {
  if (!widget) return nullptr;
  // Looked up before the thread check, so other threads can get the handle of a widget that is
  // already registered.
  if (HWND window = Widgets().Find(widget)) return window;
  // A widget is registered on its own thread, under that thread's id, so its
  // handle lives as long as the widget.
  if (widget->thread() != QThread::currentThread())
    return kernel::Fail(ERROR_ACCESS_DENIED, HWND{nullptr});
  try {
    return RegisterWidget(widget);
  } catch (...) {
    return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, HWND{nullptr});
  }
}

QWidget* WidgetFromHwnd(HWND window) noexcept {
  if (!window) return nullptr;
  return Widgets().WidgetOf(window);
}

}  // namespace platform
