// One open serial device: a handle-table object whose I/O thread serves the
// pending reads, writes and line-event wait, and signals their records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/KernelSupport.h"
#include "platform/serial.h"

namespace platform::serial {

class SerialDevice final : public KernelObject,
                           public std::enable_shared_from_this<SerialDevice> {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the device at `path`; ERROR_SUCCESS with the new handle or the
  // Win32 code.
  static DWORD Open(const std::string& path, bool overlapped, HANDLE& handle) noexcept;

  SerialDevice(std::string path, int fd, dev_t rdev, bool overlapped,
               std::shared_ptr<ModemLineSource> lines) noexcept;
  ~SerialDevice() override;

  Kind kind() const noexcept override { return Kind::Other; }
  // A descriptor that can never be open: a wait on a serial handle fails,
  // as on a file handle.
  int pollFd() const noexcept override;
  bool acquire() noexcept override { return false; }
  void closed() noexcept override;

  BOOL Read(void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) noexcept;
  BOOL Write(const void* buffer, DWORD size, DWORD* written, OVERLAPPED* overlapped) noexcept;
  BOOL WaitEvent(DWORD* events, OVERLAPPED* overlapped) noexcept;
  BOOL Result(OVERLAPPED* overlapped, DWORD* transferred, bool wait) noexcept;
  BOOL Cancel(OVERLAPPED* overlapped) noexcept;
  BOOL Purge(DWORD flags) noexcept;
  BOOL Flush() noexcept;

  BOOL SetState(const DCB& dcb) noexcept;
  BOOL GetState(DCB& dcb) noexcept;
  BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) noexcept;
  BOOL GetTimeouts(COMMTIMEOUTS& timeouts) noexcept;
  BOOL SetMask(DWORD mask) noexcept;
  BOOL GetMask(DWORD& mask) noexcept;
  BOOL ClearErrors(DWORD* errors, COMSTAT* status) noexcept;
  BOOL ModemStatus(DWORD& status) noexcept;
  BOOL Escape(DWORD function) noexcept;

 private:
  struct Operation {
    enum class Type { Read, Write, Wait } type;
    OVERLAPPED* overlapped = nullptr;
    HANDLE event = nullptr;
    char* buffer = nullptr;
    DWORD size = 0;
    DWORD done = 0;
    DWORD* eventsOut = nullptr;
    DWORD events = 0;
    Clock::time_point lastByte;
    std::optional<Clock::time_point> deadline;  // the total time-out
    DWORD interval = 0;                         // ms between bytes, 0 for none
    bool atOnce = false;                        // answer with what is there
    bool firstBytes = false;                    // answer once bytes are there
    bool finished = false;
    DWORD error = ERROR_SUCCESS;
  };
  using OperationPtr = std::shared_ptr<Operation>;

  bool StartIoThread() noexcept;
  DWORD IoLoop() noexcept;
  void Wake() noexcept;

  // Every *Locked member runs with mutex_ held.
  DWORD UsableLocked() const noexcept;
  bool PendingLocked(const OVERLAPPED* overlapped) const noexcept;
  OperationPtr NewOperationLocked(Operation::Type type, OVERLAPPED* overlapped) noexcept;
  BOOL FinishCallLocked(std::unique_lock<std::mutex>& lock, const OperationPtr& op, DWORD* count,
                        bool async) noexcept;
  void CompleteLocked(const OperationPtr& op, DWORD error) noexcept;
  void AbortAllLocked(DWORD error) noexcept;
  void DeviceGoneLocked() noexcept;
  // Moves bytes for the front operations; false when the device is gone.
  bool ServeReadsLocked(Clock::time_point now) noexcept;
  bool ServeWritesLocked(Clock::time_point now) noexcept;
  bool ReadDue(const Operation& op, Clock::time_point now) const noexcept;
  void ServeWaitLocked(Clock::time_point now) noexcept;
  void PollLinesLocked() noexcept;
  void NoteEventsLocked(DWORD events) noexcept;
  DWORD InQueueLocked() const noexcept;
  DWORD OutQueueLocked() const noexcept;
  int ApplyTermiosLocked(const DCB& dcb) noexcept;
  std::optional<Clock::time_point> NextDeadlineLocked() const noexcept;
  bool WantsLinePollLocked() const noexcept;

  const std::string path_;
  int fd_;
  const dev_t rdev_;
  const bool overlapped_;
  const std::shared_ptr<ModemLineSource> lines_;
  kernel::UniqueFd wake_;
  HANDLE thread_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool gone_ = false;
  bool stopping_ = false;
  std::deque<OperationPtr> reads_;
  std::deque<OperationPtr> writes_;
  OperationPtr wait_;
  DCB dcb_{};
  bool stateSet_ = false;
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  DWORD history_ = 0;  // events of the mask not yet reported by a wait
  DWORD errors_ = 0;   // CE_* since the last ClearCommError
  DWORD lastLines_ = 0;
  bool linesKnown_ = false;
  ModemLineSource::Counts lastCounts_{};
  bool countsKnown_ = false;
  DWORD rxBaseline_ = 0;
  bool txSinceWait_ = false;
  Clock::time_point nextLinePoll_{};
};

// The device behind a handle, or null (the last error untouched).
std::shared_ptr<SerialDevice> SerialFromHandle(HANDLE handle) noexcept;

}  // namespace platform::serial
