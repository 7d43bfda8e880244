// The worker thread of the component servers: a thread with its own message
// loop that waits at once on its message queue, on a list of waitable handles
// (waitable timers, change notifications, events) and on a time-out, and calls
// its owners when one of them fires.
//
// Everything the running thread touches (the wait list and its handles, the
// handlers, the name and the flags) lives in a reference-counted context that
// the thread holds itself. A thread that does not stop within the stop bound
// is logged and abandoned: it calls no further handler, ends at its next turn
// of the loop, and closes the handles it still owns when it ends. Handlers
// and entry callbacks that may run on an abandoned thread capture their own
// references to what they use.
//
// A class that overrides the virtual operations stops the thread in its own
// destructor (Stop()): by the time this class's destructor runs, the derived
// part is gone.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "CZLCritSecLock.h"
#include "CZLWaitEntry.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "platform/types.h"

// Posted to a running loop to make it take a fresh copy of its wait list.
constexpr UINT ZL_WM_REBUILD_WAIT_LIST = 0x13FFD;
// The exit code of a thread whose run loop ended by an exception.
constexpr DWORD ZL_THREAD_EXCEPTION_EXIT_CODE = 1000;
// The longest thread name, in characters.
constexpr size_t ZL_THREAD_NAME_MAX = 260;

// Names a thread for the system's tools. E_POINTER for a null name,
// E_INVALIDARG for more than 260 characters. Only the calling thread (its id,
// or (DWORD)-1) can be named here; for another id the call succeeds and
// changes nothing, as the naming is only ever a hint.
HRESULT SetThreadName(DWORD threadId, LPCWSTR name) noexcept;

// The system's message text for an error code as it stands, empty when the
// system has none.
std::u16string GetErrorMessageText(DWORD code);

// Leaves a waitable timer inactive and not signalled. False for a null or
// invalid handle or when the cancel fails.
bool ResetWaitableTimer(HANDLE timer) noexcept;

class CZLThread {
 public:
  using TimeoutHandler = std::function<bool()>;
  using MessageHandler =
      std::function<LONG(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

  CZLThread();
  virtual ~CZLThread();
  CZLThread(const CZLThread&) = delete;
  CZLThread& operator=(const CZLThread&) = delete;

  // The run loop; returns the thread's exit code.
  virtual DWORD Run();
  // Called in the new thread before the loop; false ends the thread with 0.
  virtual bool OnThreadStart();
  // Called in the thread after the loop; the result is not used.
  virtual bool OnThreadEnd();
  // True consumes the message: it is neither translated nor dispatched.
  virtual bool PreTranslateMessage(MSG* msg);

  // Starts the thread unless it runs already (then answers its handle). Unless
  // created suspended, returns once the thread has started (or after a
  // bounded wait for its start), serving the caller's loop meanwhile, so a
  // start that calls home is answered; null when it ended before its queue
  // accepted messages. The caller's queue is made first.
  HANDLE Start(DWORD waitTimeout = INFINITE, DWORD creationFlags = 0,
               LPSECURITY_ATTRIBUTES security = nullptr, SIZE_T stackSize = 0);
  // Posts WM_QUIT, waits up to the stop bound while serving the caller's
  // messages, and abandons the thread when it has not ended by then. S_OK
  // when the thread ended (or none ran), S_FALSE when it was abandoned.
  // Called on the thread itself (an owner's last reference went in one of
  // its callbacks), it cannot wait: the thread calls nothing more on this
  // object and ends at its next turn of the loop; S_OK.
  HRESULT Stop();

  HRESULT SetTimeoutHandler(void* owner, TimeoutHandler handler);
  // For an owner that outlives the thread by construction (see
  // CZLWaitEntry::Bind).
  template <class T>
  HRESULT SetTimeoutHandler(T* owner, bool (T::*handler)()) {
    return SetTimeoutHandler(owner, CZLWaitEntry::Bind(owner, handler));
  }
  // Holds the owner (a ComPtr or std::shared_ptr) for every run of the
  // handler, as CZLWaitEntry::Bind says.
  template <CZLOwnerReference Owner, class T>
  HRESULT SetTimeoutHandler(Owner owner, bool (T::*handler)()) {
    void* address = CZLWaitEntry::OwnerAddress(owner);
    return SetTimeoutHandler(address, CZLWaitEntry::Bind(std::move(owner), handler));
  }
  HRESULT SetMessageHandler(void* owner, MessageHandler handler);
  template <class T>
  HRESULT SetMessageHandler(T* owner, LONG (T::*handler)(HWND, UINT, WPARAM, LPARAM)) {
    if (!owner || !handler) return SetMessageHandler(owner, MessageHandler{});
    return SetMessageHandler(owner, [owner, handler](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      return (owner->*handler)(w, m, wp, lp);
    });
  }

  // ---- The wait list ---------------------------------------------------------------
  // Each addition or removal marks the list changed; a running loop takes the
  // change on ZL_WM_REBUILD_WAIT_LIST or after a failed wait, not at once.

  // Appends the entry and answers its index; -1 when it cannot be stored.
  LONG AddWaitEntry(const CZLWaitEntry& entry);
  // Creates a waitable timer, adds it as a timer entry and arms it when the
  // period or the due time is non-zero. Null when the owner or the callback
  // is missing or the timer cannot be made.
  HANDLE AddWaitTimer(void* owner, std::function<bool()> callback, LONG periodMs, LONG dueTimeMs,
                      BOOL immediate, bool ownsHandle = true,
                      LPSECURITY_ATTRIBUTES security = nullptr, BOOL manualReset = FALSE,
                      LPCWSTR timerName = nullptr, BOOL resume = FALSE);
  // For an owner that outlives the thread by construction (see
  // CZLWaitEntry::Bind).
  template <class T>
  HANDLE AddWaitTimer(T* owner, bool (T::*callback)(), LONG periodMs, LONG dueTimeMs,
                      BOOL immediate, bool ownsHandle = true,
                      LPSECURITY_ATTRIBUTES security = nullptr, BOOL manualReset = FALSE,
                      LPCWSTR timerName = nullptr, BOOL resume = FALSE) {
    return AddWaitTimer(static_cast<void*>(owner), CZLWaitEntry::Bind(owner, callback), periodMs,
                        dueTimeMs, immediate, ownsHandle, security, manualReset, timerName, resume);
  }
  // Holds the owner (a ComPtr or std::shared_ptr) for every run of the
  // callback, as CZLWaitEntry::Bind says.
  template <CZLOwnerReference Owner, class T>
  HANDLE AddWaitTimer(Owner owner, bool (T::*callback)(), LONG periodMs, LONG dueTimeMs,
                      BOOL immediate, bool ownsHandle = true,
                      LPSECURITY_ATTRIBUTES security = nullptr, BOOL manualReset = FALSE,
                      LPCWSTR timerName = nullptr, BOOL resume = FALSE) {
    void* address = CZLWaitEntry::OwnerAddress(owner);
    return AddWaitTimer(address, CZLWaitEntry::Bind(std::move(owner), callback), periodMs,
                        dueTimeMs, immediate, ownsHandle, security, manualReset, timerName, resume);
  }
  // Adds an event entry for `event`, or for a new event made with the given
  // parameters when `event` is null. The entry owns the handle either way:
  // removing it closes the event. Null when the owner or the callback is
  // missing or no event can be made.
  HANDLE AddWaitEvent(void* owner, std::function<bool()> callback, HANDLE event = nullptr,
                      LPSECURITY_ATTRIBUTES security = nullptr, BOOL manualReset = FALSE,
                      BOOL initialState = FALSE, LPCWSTR eventName = nullptr);
  // For an owner that outlives the thread by construction (see
  // CZLWaitEntry::Bind).
  template <class T>
  HANDLE AddWaitEvent(T* owner, bool (T::*callback)(), HANDLE event = nullptr,
                      LPSECURITY_ATTRIBUTES security = nullptr, BOOL manualReset = FALSE,
                      BOOL initialState = FALSE, LPCWSTR eventName = nullptr) {
    return AddWaitEvent(static_cast<void*>(owner), CZLWaitEntry::Bind(owner, callback), event,
                        security, manualReset, initialState, eventName);
  }
  // Holds the owner (a ComPtr or std::shared_ptr) for every run of the
  // callback, as CZLWaitEntry::Bind says.
  template <CZLOwnerReference Owner, class T>
  HANDLE AddWaitEvent(Owner owner, bool (T::*callback)(), HANDLE event = nullptr,
                      LPSECURITY_ATTRIBUTES security = nullptr, BOOL manualReset = FALSE,
                      BOOL initialState = FALSE, LPCWSTR eventName = nullptr) {
    void* address = CZLWaitEntry::OwnerAddress(owner);
    return AddWaitEvent(address, CZLWaitEntry::Bind(std::move(owner), callback), event, security,
                        manualReset, initialState, eventName);
  }
  // Removes every entry with `handle` (later entries move up) and closes the
  // handle by its kind. S_OK.
  HRESULT RemoveWaitByHandle(HANDLE handle);
  // Closes the handle of entry `index`; the entry stays. E_INVALIDARG for an
  // index outside the list.
  HRESULT RemoveWaitHandle(LONG index);
  // Closes an entry's handle by its kind when the entry owns it.
  static HRESULT CloseWaitHandle(CZLWaitEntry* entry) noexcept;
  // A copy of the list's handles in entry order (null when the list is
  // empty); clears the list-changed mark when there are entries. False for a
  // null argument.
  bool BuildWaitList(std::unique_ptr<HANDLE[]>* handles, LONG* count);
  LONG WaitEntryCount() const;

  // Arms a timer relative to now: first after `dueTimeMs`, then every
  // `periodMs`. With `keepFirstSignal` 0 and a period, a signal the timer
  // already holds is taken away, so a due time of 0 first fires one period
  // later. False for a null or invalid handle or a failed set.
  static bool ArmTimer(HANDLE timer, LONG periodMs, LONG dueTimeMs, BOOL keepFirstSignal,
                       BOOL resume);

  // ---- Settings --------------------------------------------------------------------
  HANDLE ThreadHandle() const noexcept { return thread_; }
  DWORD ThreadId() const noexcept { return threadId_; }
  DWORD WaitTimeout() const noexcept;
  // Read anew before every wait of the loop.
  void SetWaitTimeout(DWORD milliseconds) noexcept;
  // Flags for CoInitializeEx in the thread.
  void SetApartmentFlags(DWORD flags) noexcept;
  void SetTranslateMessages(bool translate) noexcept;
  void SetReportExceptions(bool report) noexcept;
  void SetRethrowExceptions(bool rethrow) noexcept;
  // Cut to 260 characters; null keeps the name.
  void SetName(LPCWSTR name);
  std::u16string Name() const;
  // How long Stop and the destructor wait before abandoning the thread.
  void SetStopTimeout(DWORD milliseconds) noexcept { stopTimeout_ = milliseconds; }
  DWORD StopTimeout() const noexcept { return stopTimeout_; }
  // The event the thread sets once its queue exists (reset when it ends).
  HANDLE StartEvent() const noexcept;

 protected:
  // The report text of an exception that ended the run loop. A variant of
  // this class supplies its own rows; this one follows the standard table.
  virtual std::u16string DescribeException(std::exception_ptr error);
  // Reports an exception that ended the thread; `reportText` from
  // DescribeException. This one writes one entry to the platform log.
  virtual void ReportException(const std::u16string& reportText);

  // The standard table, for variants that extend it.
  static std::u16string DescribeStandardException(std::exception_ptr error);

 private:
  struct Context;
  struct RunState;
  struct WaitList;
  struct ThreadArgs;

  static DWORD ThreadProc(LPVOID argument);
  static DWORD RunThread(Context& context, RunState& run);
  static DWORD RunLoop(Context& context, RunState& run);
  static bool ServeMessage(Context& context, RunState& run, MSG& msg, WaitList& list);
  static void DrainMessages(Context& context, RunState& run);
  HRESULT StopWithin(DWORD milliseconds);
  void CloseAllWaitHandles();

  std::shared_ptr<Context> context_;
  std::shared_ptr<RunState> run_;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  DWORD stopTimeout_ = 5000;
  bool handlesLeftToThread_ = false;  // an abandoned thread still waits on them
};
