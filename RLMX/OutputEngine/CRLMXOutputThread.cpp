#include "CRLMXOutputThread.h"

#include <new>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace {

constexpr const char16_t* kExceptionCaption = u"CZLThread Exception";

// The stop request of the run this thread is in; null off a worker.
thread_local const std::atomic<bool>* tStopRequest = nullptr;

}  // namespace

CRLMXOutputThread::CRLMXOutputThread()
    : shared_(std::make_shared<Shared>()) {}

CRLMXOutputThread::~CRLMXOutputThread() {
  // The derived part goes before the foundation's destructor would stop the
  // thread; Run must not be left calling into it.
  StopWorker();
}

void CRLMXOutputThread::SetExceptionReporter(ExceptionReporter reporter) {
  std::lock_guard guard(shared_->lock);
  shared_->reporter = std::move(reporter);
}

void CRLMXOutputThread::SetLoopEndHandler(LoopEndHandler handler) {
  std::lock_guard guard(shared_->lock);
  shared_->loopEnd = std::move(handler);
}

HANDLE CRLMXOutputThread::StartWorker() {
  if (ThreadHandle() && WaitForSingleObject(ThreadHandle(), 0) != WAIT_OBJECT_0)
    return ThreadHandle();
  {
    std::lock_guard guard(shared_->lock);
    shared_->current = std::make_shared<RunRequest>();
  }
  return Start();
}

HRESULT CRLMXOutputThread::StopWorker() {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->current) shared_->current->stop = true;
  }
  return Stop();
}

DWORD CRLMXOutputThread::Run() {
  // Copies first: once the thread is left behind, this object may be gone
  // before the loop returns.
  const std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<RunRequest> request;
  {
    std::lock_guard guard(shared->lock);
    request = shared->current;
  }
  tStopRequest = request ? &request->stop : nullptr;
  const DWORD exitCode = CZLThread::Run();
  tStopRequest = nullptr;
  if (request && !request->stop) {
    LoopEndHandler handler;
    {
      std::lock_guard guard(shared->lock);
      handler = shared->loopEnd;
    }
    if (handler) handler();
  }
  return exitCode;
}

bool CRLMXOutputThread::StopAsked() const {
  std::lock_guard guard(shared_->lock);
  return shared_->current && shared_->current->stop.load();
}

bool CRLMXOutputThread::StopAskedOfCurrentThread() noexcept {
  return tStopRequest && tStopRequest->load();
}

std::u16string CRLMXOutputThread::DescribeException(std::exception_ptr error) {
  using platform::FormatWide;
  try {
    std::rethrow_exception(error);
  } catch (const platform::ComError& e) {
    return FormatWide(u"_com_error: %s, HRESULT=%x", e.Description(),
                      static_cast<unsigned>(e.Error()));
  } catch (const std::bad_alloc& e) {
    return u"std::bad_alloc: " + platform::Utf8ToUtf16(e.what());
  } catch (DWORD code) {
    return GetErrorMessageText(code);
  } catch (...) {
    // The remaining rows are the foundation's, in the same order.
    return DescribeStandardException(std::current_exception());
  }
}

void CRLMXOutputThread::ReportException(const std::u16string& reportText) {
  ExceptionReporter reporter;
  {
    std::lock_guard guard(shared_->lock);
    reporter = shared_->reporter;
  }
  if (!reporter) {
    CZLThread::ReportException(reportText);
    return;
  }
  reporter(kExceptionCaption, Name() + u" : Exception occured\n\n     " + reportText +
                                  u"\n\n     Thread terminating.\n\n");
}
