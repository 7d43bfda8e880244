// One waitable handle of a worker thread's wait list and what to call when it
// is signalled.
#pragma once

#include <functional>

#include "platform/handles.h"
#include "platform/types.h"

// What a wait entry's handle is, which decides how the thread closes it and
// whether the loop re-arms it after a signal.
constexpr LONG ZL_WAIT_EVENT = 1;
constexpr LONG ZL_WAIT_TIMER = 2;
constexpr LONG ZL_WAIT_CHANGE_NOTIFICATION = 3;

struct CZLWaitEntry {
  // Called on the worker thread when the handle is signalled; false ends the
  // loop. A callback that may outlive its owner's thread object (an abandoned
  // thread) captures its own references to what it uses.
  std::function<bool()> Callback;
  void* Owner = nullptr;
  HANDLE Handle = nullptr;
  bool OwnsHandle = false;
  LONG Kind = 0;

  // The owner's member function as the entry's callback.
  template <class T>
  static std::function<bool()> Bind(T* owner, bool (T::*member)()) {
    if (!owner || !member) return {};
    return [owner, member] { return (owner->*member)(); };
  }
};
