#include "CZLThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/unicode.h"

namespace {

// 100-ns units per millisecond; relative due times are negative.
constexpr LONGLONG kTicksPerMillisecond = 10000;
constexpr LONGLONG kResetDueTime = -100'000'000;  // 10 s
constexpr DWORD kStartPostRetryMs = 10;
constexpr DWORD kStartWaitMs = 2000;  // the bound of Start's wait for the new thread
// The bound of the wait for the signal of a timer armed to fire now. The
// expiry lands within microseconds; the bound only keeps a stalled kernel
// from holding the caller.
constexpr DWORD kFirstSignalWaitMs = 1000;

// Milliseconds left until `deadline`, 0 once it has passed.
DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

bool IsUsableHandle(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

bool SetRelativeTimer(HANDLE timer, LONGLONG dueTime, LONG periodMs, BOOL resume) {
  LARGE_INTEGER due;
  due.QuadPart = dueTime;
  return SetWaitableTimer(timer, &due, periodMs, nullptr, nullptr, resume) != FALSE;
}

std::u16string Widen(const char* text) { return platform::Utf8ToUtf16(text ? text : ""); }

}  // namespace

// ---- Helpers -----------------------------------------------------------------------

HRESULT SetThreadName(DWORD threadId, LPCWSTR name) noexcept {
  if (!name) return E_POINTER;
  size_t length = 0;
  while (name[length] && length <= ZL_THREAD_NAME_MAX) ++length;
  if (length > ZL_THREAD_NAME_MAX) return E_INVALIDARG;
  if (threadId == GetCurrentThreadId() || threadId == static_cast<DWORD>(-1))
    platform::SetCurrentThreadName(name);
  return S_OK;
}

std::u16string GetErrorMessageText(DWORD code) { return platform::GetSystemMessageText(code); }

bool ResetWaitableTimer(HANDLE timer) noexcept {
  if (!IsUsableHandle(timer)) return false;
  SetRelativeTimer(timer, kResetDueTime, 0, FALSE);
  return CancelWaitableTimer(timer) != FALSE;
}

// ---- The state the thread shares with its object -----------------------------------

struct CZLThread::Context {
  Context() : startEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~Context() {
    if (!handlesClosed) {
      for (CZLWaitEntry& entry : entries) CloseWaitHandle(&entry);
    }
    if (startEvent) CloseHandle(startEvent);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Guards the entries, the handlers and the name.
  platform::AutoCriticalSection lock;
  std::vector<CZLWaitEntry> entries;
  void* timeoutOwner = nullptr;
  TimeoutHandler timeoutHandler;
  void* messageOwner = nullptr;
  MessageHandler messageHandler;
  std::u16string name = u"CZLThread";
  bool handlesClosed = false;

  std::atomic<DWORD> waitTimeout{INFINITE};
  std::atomic<DWORD> apartmentFlags{COINIT_MULTITHREADED};
  std::atomic<bool> translate{true};
  std::atomic<bool> report{true};
  std::atomic<bool> rethrow{false};
  LONG volatile listChanged = 0;
  HANDLE startEvent;

  void MarkListChanged() { InterlockedExchange(&listChanged, 1); }

  // Copied under the lock so that a handler being replaced is never read torn.
  TimeoutHandler CurrentTimeoutHandler() {
    CZLCritSecLock guard(lock);
    return timeoutOwner ? timeoutHandler : TimeoutHandler{};
  }
  MessageHandler CurrentMessageHandler() {
    CZLCritSecLock guard(lock);
    return messageOwner ? messageHandler : MessageHandler{};
  }
  std::u16string CurrentName() {
    CZLCritSecLock guard(lock);
    return name;
  }
};

// One run of the thread. The object pointer is cleared when the thread is
// abandoned; from then on the thread calls nothing on the object or its owners.
struct CZLThread::RunState {
  explicit RunState(CZLThread* owner) : object(owner) {}
  std::mutex objectMutex;  // held while the thread calls the object's virtual operations
  std::atomic<CZLThread*> object;

  bool Abandoned() const { return object.load() == nullptr; }
  void Abandon() {
    std::lock_guard guard(objectMutex);
    object.store(nullptr);
  }
};

// The loop's copy of the wait list: a signalled index always names the entry
// whose handle was waited on, whatever happened to the list meanwhile.
struct CZLThread::WaitList {
  std::vector<HANDLE> handles;
  std::vector<CZLWaitEntry> entries;

  void Build(Context& context) {
    std::vector<CZLWaitEntry> fresh;
    {
      CZLCritSecLock guard(context.lock);
      fresh = context.entries;
      if (!fresh.empty()) InterlockedExchange(&context.listChanged, 0);
    }
    handles.clear();
    for (const CZLWaitEntry& entry : fresh) handles.push_back(entry.Handle);
    // The old copies go outside the lock: one may hold an owner's last
    // reference, whose destructor may use this thread object.
    entries.swap(fresh);
  }
  void Free() {
    handles.clear();
    entries.clear();
  }
};

struct CZLThread::ThreadArgs {
  std::shared_ptr<Context> context;
  std::shared_ptr<RunState> run;
};

// ---- Construction and stop ---------------------------------------------------------

CZLThread::CZLThread() : context_(std::make_shared<Context>()) {}

CZLThread::~CZLThread() {
  Stop();
  // After an abandon the thread's context closes the handles when it ends.
  if (!handlesLeftToThread_) CloseAllWaitHandles();
}

void CZLThread::CloseAllWaitHandles() {
  const LONG count = WaitEntryCount();
  for (LONG i = 0; i < count; ++i) RemoveWaitHandle(i);
  CZLCritSecLock guard(context_->lock);
  context_->handlesClosed = true;
}

HRESULT CZLThread::Stop() { return StopWithin(stopTimeout_); }

HRESULT CZLThread::StopWithin(DWORD milliseconds) {
  if (!thread_) return S_OK;
  const DWORD id = threadId_;
  if (id) PostThreadMessage(id, WM_QUIT, 0, 0);
  if (id && id == GetCurrentThreadId()) {
    // The thread cannot wait for itself. No lock: the only call of the
    // object under way on this thread is the one that got here.
    run_->object.store(nullptr);
    handlesLeftToThread_ = true;
    CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
    return S_OK;
  }
  const bool ended = platform::WaitForThread(thread_, milliseconds, true) == WAIT_OBJECT_0;
  if (!ended) {
    // The object goes first, so the thread calls nothing on it once abandoned.
    run_->Abandon();
    handlesLeftToThread_ = true;
    platform::AbandonThread(thread_, "did not stop within " + std::to_string(milliseconds) + " ms");
  }
  CloseHandle(thread_);
  thread_ = nullptr;
  threadId_ = 0;
  return ended ? S_OK : S_FALSE;
}

// ---- Start -------------------------------------------------------------------------

HANDLE CZLThread::Start(DWORD waitTimeout, DWORD creationFlags, LPSECURITY_ATTRIBUTES security,
                        SIZE_T stackSize) {
  context_->waitTimeout = waitTimeout;
  if (thread_) {
    if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) return thread_;
    CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
  }
  std::unique_ptr<ThreadArgs> args;
  try {
    run_ = std::make_shared<RunState>(this);
    args = std::make_unique<ThreadArgs>(ThreadArgs{context_, run_});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The caller's queue exists before the thread runs, so a start that calls
  // home finds it.
  platform::EnsureMessageQueue();
  // A start signalled by an earlier thread is not this one's.
  ResetEvent(context_->startEvent);
  DWORD id = 0;
  HANDLE thread =
      CreateThread(security, stackSize, &CZLThread::ThreadProc, args.get(), creationFlags, &id);
  if (!thread) return nullptr;
  static_cast<void>(args.release());  // the thread owns its arguments now
  thread_ = thread;
  threadId_ = id;
  if (creationFlags & CREATE_SUSPENDED) return thread_;

  // Both waits serve the caller's loop, so a thread whose start calls home
  // is answered; both share one bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  // The thread accepts messages once its queue exists, which it makes
  // before it signals its start: the start ends the wait between two
  // tries at once, not at the end of the retry's pause.
  const HANDLE started[] = {context_->startEvent, thread_};
  bool posted = PostThreadMessage(id, 0, 0, 0) != FALSE;
  while (!posted) {
    const DWORD left = MillisecondsUntil(deadline);
    if (left == 0) return thread_;
    const DWORD waited =
        platform::WaitForMultipleObjectsDispatching(2, started, std::min(left, kStartPostRetryMs));
    if (waited == WAIT_OBJECT_0 + 1) {
      StopWithin(0);
      return nullptr;
    }
    posted = PostThreadMessage(id, 0, 0, 0) != FALSE;
    // Started, and its queue gone again: it has ended since.
    if (!posted && waited == WAIT_OBJECT_0) break;
  }
  platform::WaitForMultipleObjectsDispatching(2, started, MillisecondsUntil(deadline));
  return thread_;
}

// ---- The thread ----------------------------------------------------------------------

DWORD CZLThread::ThreadProc(LPVOID argument) {
  if (!argument) return 0;
  // The thread's own references: an abandoned thread runs on safely.
  std::unique_ptr<ThreadArgs> args(static_cast<ThreadArgs*>(argument));
  const std::shared_ptr<Context> context = args->context;
  const std::shared_ptr<RunState> run = args->run;
  args.reset();
  return RunThread(*context, *run);
}

DWORD CZLThread::RunThread(Context& context, RunState& run) {
  CoInitializeEx(nullptr, context.apartmentFlags);
  bool started = false;
  {
    std::lock_guard guard(run.objectMutex);
    if (CZLThread* object = run.object.load()) started = object->OnThreadStart();
  }
  if (!started) {
    CoUninitialize();
    return 0;
  }
  MSG peek;
  PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(context.startEvent);

  DWORD exitCode = 0;
  try {
    CZLThread* object = run.object.load();
    exitCode = object ? object->Run() : 0;
  } catch (...) {
    if (context.rethrow) throw;
    exitCode = ZL_THREAD_EXCEPTION_EXIT_CODE;
    const std::exception_ptr error = std::current_exception();
    std::lock_guard guard(run.objectMutex);
    CZLThread* object = run.object.load();
    std::u16string text =
        object ? object->DescribeException(error) : DescribeStandardException(error);
    if (context.report) {
      if (object)
        object->ReportException(text);
      else
        platform::PlatformLog(
            platform::LogLevel::Error,
            "CZLThread Exception: " + platform::Utf16ToUtf8(context.CurrentName()) +
                " : Exception occured     " + platform::Utf16ToUtf8(text) +
                "     Thread terminating.");
    }
  }

  ResetEvent(context.startEvent);
  {
    std::lock_guard guard(run.objectMutex);
    if (CZLThread* object = run.object.load()) object->OnThreadEnd();
  }
  CoUninitialize();
  return exitCode;
}

DWORD CZLThread::Run() {
  // The loop keeps its own references: the object may be gone before it ends.
  const std::shared_ptr<Context> context = context_;
  const std::shared_ptr<RunState> run = run_;
  return RunLoop(*context, *run);
}

DWORD CZLThread::RunLoop(Context& context, RunState& run) {
  SetThreadName(GetCurrentThreadId(), context.CurrentName().c_str());
  WaitList list;
  list.Build(context);
  for (;;) {
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!ServeMessage(context, run, msg, list)) break;
      continue;
    }
    if (run.Abandoned()) break;
    const DWORD count = static_cast<DWORD>(list.handles.size());
    const DWORD result = MsgWaitForMultipleObjects(count, list.handles.data(), FALSE,
                                                   context.waitTimeout, QS_ALLINPUT);
    if (run.Abandoned()) break;
    if (result < count) {
      const CZLWaitEntry& entry = list.entries[result];
      if (entry.Callback && !entry.Callback()) break;
      if (entry.Kind == ZL_WAIT_CHANGE_NOTIFICATION) FindNextChangeNotification(entry.Handle);
      continue;
    }
    if (result == WAIT_TIMEOUT) {
      if (TimeoutHandler handler = context.CurrentTimeoutHandler()) {
        if (!handler()) break;
        continue;
      }
    }
    if (result == WAIT_OBJECT_0 + count) continue;
    // A time-out without a handler, or a failed wait: only a pending change
    // of the list keeps the loop going.
    if (InterlockedCompareExchange(&context.listChanged, 0, 0) < 1) break;
    list.Build(context);
  }
  list.Free();
  DrainMessages(context, run);
  return 0;
}

bool CZLThread::ServeMessage(Context& context, RunState& run, MSG& msg, WaitList& list) {
  if (msg.message == WM_QUIT) return false;
  if (msg.message == ZL_WM_REBUILD_WAIT_LIST) {
    list.Build(context);
    return true;
  }
  if (run.Abandoned()) return false;
  if (MessageHandler handler = context.CurrentMessageHandler()) {
    if (handler(msg.hwnd, msg.message, msg.wParam, msg.lParam) == 0) return false;
  }
  if (!context.translate) return true;
  bool consumed = false;
  {
    std::lock_guard guard(run.objectMutex);
    CZLThread* object = run.object.load();
    if (!object) return false;
    consumed = object->PreTranslateMessage(&msg);
  }
  if (!consumed) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return true;
}

void CZLThread::DrainMessages(Context& context, RunState& run) {
  MessageHandler handler = context.CurrentMessageHandler();
  if (!handler) return;
  MSG msg;
  while (!run.Abandoned() && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    handler(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool CZLThread::OnThreadStart() { return true; }
bool CZLThread::OnThreadEnd() { return true; }
bool CZLThread::PreTranslateMessage(MSG*) { return false; }

// ---- Exceptions ----------------------------------------------------------------------

std::u16string CZLThread::DescribeException(std::exception_ptr error) {
  return DescribeStandardException(std::move(error));
}

std::u16string CZLThread::DescribeStandardException(std::exception_ptr error) {
  using platform::FormatWide;
  try {
    std::rethrow_exception(std::move(error));
  } catch (const platform::ComException& e) {
    return FormatWide(u"ATL::CAtlException: %s, HRESULT=%x",
                      GetErrorMessageText(static_cast<DWORD>(e.Error())),
                      static_cast<unsigned>(e.Error()));
  } catch (const platform::ComError& e) {
    return FormatWide(u"_com_error: %s, HRESULT=%x", e.ErrorMessage(),
                      static_cast<unsigned>(e.Error()));
  } catch (const std::overflow_error& e) {
    return u"std::overflow_error: " + Widen(e.what());
  } catch (const std::underflow_error& e) {
    return u"std::underflow_error: " + Widen(e.what());
  } catch (const std::range_error& e) {
    return u"std::range_error: " + Widen(e.what());
  } catch (const std::out_of_range& e) {
    return u"std::out_of_range: " + Widen(e.what());
  } catch (const std::length_error& e) {
    return u"std::length_error: " + Widen(e.what());
  } catch (const std::invalid_argument& e) {
    return u"std::invalid_argument: " + Widen(e.what());
  } catch (const std::domain_error& e) {
    return u"std::domain_error: " + Widen(e.what());
  } catch (const std::logic_error& e) {
    return u"std::logic_error: " + Widen(e.what());
  } catch (const std::runtime_error& e) {
    return u"std::runtime_error: " + Widen(e.what());
  } catch (const std::bad_alloc& e) {
    // The same prefix as the row above, as the report has always shown it.
    return u"std::runtime_error: " + Widen(e.what());
  } catch (const std::exception& e) {
    return u"std::exception: " + Widen(e.what());
  } catch (bool value) {
    return value ? u"true" : u"false";
  } catch (long value) {
    return GetErrorMessageText(static_cast<DWORD>(value));
  } catch (LONG value) {
    return GetErrorMessageText(static_cast<DWORD>(value));
  } catch (...) {
    return u"Unknown exception";
  }
}

void CZLThread::ReportException(const std::u16string& reportText) {
  // No window from a worker thread: the box's caption and text become one
  // log entry.
  platform::PlatformLog(platform::LogLevel::Error,
                        "CZLThread Exception: " + platform::Utf16ToUtf8(Name()) +
                            " : Exception occured     " + platform::Utf16ToUtf8(reportText) +
                            "     Thread terminating.");
}

// ---- Handlers and settings -------------------------------------------------------------

HRESULT CZLThread::SetTimeoutHandler(void* owner, TimeoutHandler handler) {
  CZLCritSecLock guard(context_->lock);
  context_->timeoutOwner = owner;
  context_->timeoutHandler = std::move(handler);
  return S_OK;
}

HRESULT CZLThread::SetMessageHandler(void* owner, MessageHandler handler) {
  CZLCritSecLock guard(context_->lock);
  context_->messageOwner = owner;
  context_->messageHandler = std::move(handler);
  return S_OK;
}

DWORD CZLThread::WaitTimeout() const noexcept { return context_->waitTimeout; }
void CZLThread::SetWaitTimeout(DWORD milliseconds) noexcept {
  context_->waitTimeout = milliseconds;
}
void CZLThread::SetApartmentFlags(DWORD flags) noexcept { context_->apartmentFlags = flags; }
void CZLThread::SetTranslateMessages(bool translate) noexcept { context_->translate = translate; }
void CZLThread::SetReportExceptions(bool report) noexcept { context_->report = report; }
void CZLThread::SetRethrowExceptions(bool rethrow) noexcept { context_->rethrow = rethrow; }
HANDLE CZLThread::StartEvent() const noexcept { return context_->startEvent; }

void CZLThread::SetName(LPCWSTR name) {
  if (!name) return;
  std::u16string text(name);
  if (text.size() > ZL_THREAD_NAME_MAX) text.resize(ZL_THREAD_NAME_MAX);
  CZLCritSecLock guard(context_->lock);
  context_->name = std::move(text);
}

std::u16string CZLThread::Name() const { return context_->CurrentName(); }

// ---- The wait list ---------------------------------------------------------------------

LONG CZLThread::AddWaitEntry(const CZLWaitEntry& entry) {
  CZLCritSecLock guard(context_->lock);
  try {
    context_->entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  context_->MarkListChanged();
  return static_cast<LONG>(context_->entries.size() - 1);
}

HANDLE CZLThread::AddWaitTimer(void* owner, std::function<bool()> callback, LONG periodMs,
                               LONG dueTimeMs, BOOL immediate, bool ownsHandle,
                               LPSECURITY_ATTRIBUTES security, BOOL manualReset, LPCWSTR timerName,
                               BOOL resume) {
  if (!owner || !callback) return nullptr;
  HANDLE timer = CreateWaitableTimer(security, manualReset, timerName);
  if (!timer) return nullptr;
  CZLCritSecLock guard(context_->lock);
  if (AddWaitEntry(CZLWaitEntry{std::move(callback), owner, timer, ownsHandle, ZL_WAIT_TIMER}) <
      0) {
    CloseHandle(timer);
    return nullptr;
  }
  if (periodMs != 0 || dueTimeMs != 0) ArmTimer(timer, periodMs, dueTimeMs, immediate, resume);
  return timer;
}

HANDLE CZLThread::AddWaitEvent(void* owner, std::function<bool()> callback, HANDLE event,
                               LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                               LPCWSTR eventName) {
  if (!owner || !callback) return nullptr;
  const bool created = !event;
  if (created) event = CreateEvent(security, manualReset, initialState, eventName);
  if (!event) return nullptr;
  if (AddWaitEntry(CZLWaitEntry{std::move(callback), owner, event, true, ZL_WAIT_EVENT}) < 0) {
    if (created) CloseHandle(event);
    return nullptr;
  }
  return event;
}

HRESULT CZLThread::RemoveWaitByHandle(HANDLE handle) {
  std::vector<CZLWaitEntry> removed;
  {
    CZLCritSecLock guard(context_->lock);
    context_->MarkListChanged();
    auto& entries = context_->entries;
    auto matches = [handle](const CZLWaitEntry& e) { return e.Handle == handle; };
    for (const CZLWaitEntry& entry : entries) {
      if (matches(entry)) removed.push_back(entry);
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), matches), entries.end());
  }
  // One handle, closed once however many entries named it.
  auto owner = std::find_if(removed.begin(), removed.end(),
                            [](const CZLWaitEntry& e) { return e.OwnsHandle; });
  if (owner != removed.end()) CloseWaitHandle(&*owner);
  return S_OK;
}

HRESULT CZLThread::RemoveWaitHandle(LONG index) {
  CZLCritSecLock guard(context_->lock);
  if (index < 0 || static_cast<size_t>(index) >= context_->entries.size()) return E_INVALIDARG;
  return CloseWaitHandle(&context_->entries[static_cast<size_t>(index)]);
}

HRESULT CZLThread::CloseWaitHandle(CZLWaitEntry* entry) noexcept {
  if (!entry) return E_POINTER;
  if (!entry->OwnsHandle || !entry->Handle) return S_OK;
  BOOL closed = FALSE;
  switch (entry->Kind) {
    case ZL_WAIT_TIMER:
      ResetWaitableTimer(entry->Handle);
      closed = CloseHandle(entry->Handle);
      break;
    case ZL_WAIT_CHANGE_NOTIFICATION:
      closed = FindCloseChangeNotification(entry->Handle);
      break;
    default:
      closed = CloseHandle(entry->Handle);
      break;
  }
  return closed ? S_OK : E_FAIL;
}

bool CZLThread::BuildWaitList(std::unique_ptr<HANDLE[]>* handles, LONG* count) {
  if (!handles || !count) return false;
  CZLCritSecLock guard(context_->lock);
  const auto& entries = context_->entries;
  *count = static_cast<LONG>(entries.size());
  handles->reset();
  if (entries.empty()) return true;
  try {
    *handles = std::make_unique<HANDLE[]>(entries.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) (*handles)[i] = entries[i].Handle;
  InterlockedExchange(&context_->listChanged, 0);
  return true;
}

LONG CZLThread::WaitEntryCount() const {
  CZLCritSecLock guard(context_->lock);
  return static_cast<LONG>(context_->entries.size());
}

bool CZLThread::ArmTimer(HANDLE timer, LONG periodMs, LONG dueTimeMs, BOOL keepFirstSignal,
                         BOOL resume) {
  if (!IsUsableHandle(timer)) return false;
  if (!SetRelativeTimer(timer, -static_cast<LONGLONG>(dueTimeMs) * kTicksPerMillisecond, periodMs,
                        resume))
    return false;
  if (!keepFirstSignal && periodMs != 0) {
    // A due time of 0 (or one already past) signals "now", which the kernel
    // delivers a moment after the set: wait until it has landed so that it is
    // the signal taken, not left to fire the entry at once.
    WaitForSingleObject(timer, dueTimeMs <= 0 ? kFirstSignalWaitMs : 0);
  }
  return true;
}
