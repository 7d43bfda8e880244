// One waitable handle of a worker thread's wait list and what to call when it
// is signalled.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/comptr.h"
#include "platform/handles.h"
#include "platform/types.h"

// What a wait entry's handle is, which decides how the thread closes it and
// whether the loop re-arms it after a signal.
constexpr LONG ZL_WAIT_EVENT = 1;
constexpr LONG ZL_WAIT_TIMER = 2;
constexpr LONG ZL_WAIT_CHANGE_NOTIFICATION = 3;

// A counted reference to the owner of a worker callback: platform::ComPtr or
// std::shared_ptr.
template <class P>
inline constexpr bool kZLOwnerReference = false;
template <class T>
inline constexpr bool kZLOwnerReference<platform::ComPtr<T>> = true;
template <class T>
inline constexpr bool kZLOwnerReference<std::shared_ptr<T>> = true;
template <class P>
concept CZLOwnerReference = kZLOwnerReference<P>;

struct CZLWaitEntry {
  // Called on the worker thread when the handle is signalled; false ends the
  // loop. A callback that may outlive its owner's thread object (an abandoned
  // thread) captures its own references to what it uses.
  std::function<bool()> Callback;
  void* Owner = nullptr;
  HANDLE Handle = nullptr;
  bool OwnsHandle = false;
  LONG Kind = 0;

  // The owner's member function as the entry's callback, on a plain pointer:
  // only for owners that outlive the thread by construction (they stop it
  // before they go, and nothing abandons it). A callback that overruns the
  // stop bound runs on past the stop, and would run on a destroyed owner.
  template <class T>
  static std::function<bool()> Bind(T* owner, bool (T::*member)()) {
    if (!owner || !member) return {};
    return [owner, member] { return (owner->*member)(); };
  }

  // The same holding a reference on the owner for as long as the callback
  // exists (the entry and the running loop's copy of it), so every run has a
  // live owner, also on an abandoned thread. An owner that holds the thread
  // itself removes its entries (or clears its handler) when it shuts down:
  // until then the two keep each other alive.
  template <class T>
  static std::function<bool()> Bind(platform::ComPtr<T> owner, bool (T::*member)()) {
    if (!owner || !member) return {};
    return [owner = std::move(owner), member] { return (owner.Get()->*member)(); };
  }

  // The same for a shared owner, held for each run of the callback only (the
  // entry keeps a weak reference, so an owner holding the thread is still
  // freed). Once the owner is gone the callback does nothing and answers
  // true.
  template <class T>
  static std::function<bool()> Bind(const std::shared_ptr<T>& owner, bool (T::*member)()) {
    if (!owner || !member) return {};
    return [weak = std::weak_ptr<T>(owner), member] {
      const std::shared_ptr<T> held = weak.lock();
      return held ? (held.get()->*member)() : true;
    };
  }

  // The owner's address, as the entry and the handlers record it.
  template <class T>
  static void* OwnerAddress(const platform::ComPtr<T>& owner) noexcept {
    return static_cast<void*>(owner.Get());
  }
  template <class T>
  static void* OwnerAddress(const std::shared_ptr<T>& owner) noexcept {
    return static_cast<void*>(owner.get());
  }
};
