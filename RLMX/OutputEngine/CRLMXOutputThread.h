// The worker thread of one output: the foundation's worker thread with the
// desktop program's own exception texts and report, and a word to its
// output when the loop ends without having been asked to stop.
//
// The output registers its timer, starts the thread with StartWorker and
// stops it with StopWorker (the foundation's bounded stop: a thread that
// does not end within the bound is logged and left to finish on its own).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CZLThread.h"

class CRLMXOutputThread : public CZLThread {
 public:
  // Shows an exception that ended the thread; called on the worker thread.
  using ExceptionReporter =
      std::function<void(const std::u16string& caption, const std::u16string& text)>;
  // Called on the worker thread when the loop ended while nobody had asked
  // it to stop (a failed wait).
  using LoopEndHandler = std::function<void()>;

  CRLMXOutputThread();
  ~CRLMXOutputThread() override;

  void SetExceptionReporter(ExceptionReporter reporter);
  void SetLoopEndHandler(LoopEndHandler handler);

  // Start at normal priority with the default stack; returns once the
  // thread's queue exists, so a quit posted right after always arrives.
  HANDLE StartWorker();
  // Asks the loop to end and waits the stop bound. S_OK when it ended (or
  // none ran), S_FALSE when it was left behind.
  HRESULT StopWorker();

  DWORD Run() override;

  // Whether the current run was asked to stop (diagnostics and tests).
  bool StopAsked() const;
  // On a worker's own thread: whether its owner has asked it to stop (a
  // long write ends early then). False on any other thread.
  static bool StopAskedOfCurrentThread() noexcept;

 protected:
  std::u16string DescribeException(std::exception_ptr error) override;
  void ReportException(const std::u16string& reportText) override;

 private:
  // One run of the thread: whether its owner asked it to stop. Each run has
  // its own, so a thread left behind never reads a later run's request.
  struct RunRequest {
    std::atomic<bool> stop{false};
  };
  // What the thread reads while it runs, kept alive by the thread itself.
  struct Shared {
    std::mutex lock;
    ExceptionReporter reporter;
    LoopEndHandler loopEnd;
    std::shared_ptr<RunRequest> current;
  };

  std::shared_ptr<Shared> shared_;
};
