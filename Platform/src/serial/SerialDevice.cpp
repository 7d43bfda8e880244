// The serial device: fast paths on the calling thread, everything that must
// wait on the device's I/O thread.
//
// A read or write that the device can serve at once runs its system call on
// the calling thread; only one that must wait is queued for the I/O thread,
// behind any operation of the same direction already queued, so operations
// complete in issue order. The I/O thread polls the descriptor, a wake
// descriptor and, while a line-event wait asks for them, the modem lines
// every 50 ms. Everything runs under the device's mutex except the poll.
#include "serial/SerialDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>

#include "files/FileCommon.h"
#include "platform/log.h"
#include "platform/serialtermios.h"
#include "platform/threads.h"
#include "serial/SerialSupport.h"

namespace platform::serial {
namespace {

using std::chrono::milliseconds;

// Implements one open serial port as three pieces of pending work: a queue of reads, a queue of
// writes and at most one event wait. A call creates an Operation, queues it, tries to serve it and
// then either returns pending or sleeps on changed_ until CompleteLocked marks it finished. The
// serving functions are shared by the callers and IoLoop, so methods ending in Locked expect
// mutex_ to be held. Open sets the port up before its thread starts and publishes the handle last;
// closed aborts the work, stops the thread and only then releases the descriptor.
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr auto kLinePollPeriod = milliseconds(50);
// Events that are found only by asking the modem lines and error counters. A mask with none of
// them, such as EV_RXCHAR alone, causes no line polling.
constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;
constexpr DWORD kStopWaitMs = 10000;

// Devices open in this process, by device number: a second open of the same
// device fails even where the lock would not see it.
struct OpenDevices {
  std::mutex mutex;
  // Keyed by the device number, so two paths that lead to one device, such as a symbolic link and
  // its target, collide here.
  std::set<dev_t> devices;
};
// The table is never destroyed, so a device closed during static destruction can still remove its
// entry.
OpenDevices& Opened() {
  static auto* table = new OpenDevices;
  return *table;
}

// These errors are taken as the device having disappeared. They end all pending work and make the
// device unusable for good, while other errors fail only the call or operation that met them.
bool IsGoneError(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// Builds the settings in force until the caller sets its own: 8 data bits, no parity and one stop
// bit at the given rate.
DCB DefaultDcb(DWORD rate) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = rate;
  SetDcbFlagWord(dcb, 0x1093);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  return dcb;
}

}  // namespace

// ---- Opening and closing ---------------------------------------------------------

DWORD SerialDevice::Open(const std::string& path, bool overlapped, HANDLE& handle) noexcept {
  handle = nullptr;
  struct stat st {};
  // The type is checked before opening, since opening something else, such as a FIFO, could have
  // side effects.
  if (stat(path.c_str(), &st) != 0)
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  if (!S_ISCHR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  // O_NONBLOCK keeps the open from waiting for a carrier, and the serving loops rely on it to get
  // EAGAIN instead of blocking with the mutex held. O_NOCTTY keeps the port from becoming the
  // controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return error == EACCES || error == EPERM || error == EBUSY ? ERROR_ACCESS_DENIED
                                                                : ERROR_FILE_NOT_FOUND;
  }
  // The second stat describes the descriptor actually opened, so the device number used below is
  // right even if the path changed after the first one.
  if (!isatty(fd) || fstat(fd, &st) != 0) {
    ::close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  auto& opened = Opened();
  {
    std::lock_guard lock(opened.mutex);
    // On a duplicate the entry belongs to the earlier open, so only the new descriptor is closed
    // and the entry stays.
    if (!opened.devices.insert(st.st_rdev).second) {
      ::close(fd);
      return ERROR_ACCESS_DENIED;
    }
  }
  // Used by the failure paths before a device object exists. They close the descriptor first, so
  // the number becomes free only when this open no longer holds the port.
  const auto release = [&] {
    std::lock_guard lock(opened.mutex);
    opened.devices.erase(st.st_rdev);
  };
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    release();
    return ERROR_ACCESS_DENIED;
  }
  // Holds off other programs that are not root; the lock above holds off ours.
  ioctl(fd, TIOCEXCL);

  std::shared_ptr<SerialDevice> device;
  try {
    device = std::make_shared<SerialDevice>(path, fd, st.st_rdev, overlapped,
                                            ModemLinesFor(path, fd));
  } catch (...) {
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    release();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  {
    // Raw at once, so that no byte is translated before the caller's
    // SetCommState; the speed stays what it is.
    std::lock_guard lock(device->mutex_);
    unsigned rate = 0;
    if (ReadLineSpeed(fd, rate) != 0 || rate == 0) rate = CBR_9600;
    device->ApplyTermiosLocked(DefaultDcb(rate));
    // The starting lines and counters are recorded so that the first poll reports only changes
    // made after the open. If either cannot be read, its first successful poll just sets the
    // baseline.
    device->lastLines_ = 0;
    device->linesKnown_ = device->lines_->Lines(device->lastLines_);
    device->countsKnown_ = device->lines_->ReadCounts(device->lastCounts_);
  }
  // From here on the device owns the descriptor and the table entry, so failures go through
  // closed(), which releases both and stops the thread if it runs.
  if (!device->wake_.valid() || !device->StartIoThread()) {
    device->closed();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The handle is created last, so no other thread can reach a device that is only half set up.
  handle = InsertKernelObject(device);
  if (!handle) {
    device->closed();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

SerialDevice::SerialDevice(std::string path, int fd, dev_t rdev, bool overlapped,
                           std::shared_ptr<ModemLineSource> lines) noexcept
    : path_(std::move(path)),
      fd_(fd),
      rdev_(rdev),
      overlapped_(overlapped),
      lines_(std::move(lines)),
      wake_(kernel::MakeEventFd(false)) {}

SerialDevice::~SerialDevice() {
  // Only reached without closed() for a device that never got a handle.
  if (fd_ >= 0) ::close(fd_);
}

int SerialDevice::pollFd() const noexcept { return INT_MAX; }

// The thread's function holds a shared pointer to the device, so the object cannot be destroyed
// while IoLoop runs. This also means the device must already be owned by a shared pointer when
// this is called.
bool SerialDevice::StartIoThread() noexcept {
  thread_ = StartThread([self = shared_from_this()]() -> DWORD {
    SetCurrentThreadName("serial io");
    return self->IoLoop();
  });
  return thread_ != nullptr;
}

// Makes a sleeping poll return, so that the I/O thread works out its descriptor events and timeout
// again. Without it, a newly queued operation could wait behind a poll that has no timeout.
void SerialDevice::Wake() noexcept { kernel::SignalEventFd(wake_.get()); }

void SerialDevice::closed() noexcept {
  {
    std::lock_guard lock(mutex_);
    // A second call returns here, so the thread is stopped and the descriptor released only once.
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
    // Callers blocked on changed_ are released before the thread is waited for; their operations
    // end with ERROR_OPERATION_ABORTED.
    AbortAllLocked(ERROR_OPERATION_ABORTED);
  }
  bool stopped = true;
  if (thread_) {
    const auto result =
        StopOrAbandonThread(thread_, [this] { Wake(); }, kStopWaitMs, false);
    stopped = result != ThreadStopResult::Abandoned;
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // An abandoned I/O thread may still poll the descriptor: it stays open
    // (and the device held) rather than be reused under that thread.
    if (stopped && fd_ >= 0) {
      ioctl(fd_, TIOCNXCL);
      flock(fd_, LOCK_UN);
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (stopped) {
    auto& opened = Opened();
    std::lock_guard lock(opened.mutex);
    opened.devices.erase(rdev_);
  }
}

// ---- Operations --------------------------------------------------------------------

DWORD SerialDevice::UsableLocked() const noexcept {
  if (closed_ || gone_ || fd_ < 0) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

// Tells whether the record already belongs to an unfinished operation. Reusing it would let two
// operations overwrite each other's result. Null never matches, so several synchronous calls can
// be queued together.
bool SerialDevice::PendingLocked(const OVERLAPPED* overlapped) const noexcept {
  if (!overlapped) return false;
  const auto same = [&](const OperationPtr& op) { return op->overlapped == overlapped; };
  return std::any_of(reads_.begin(), reads_.end(), same) ||
         std::any_of(writes_.begin(), writes_.end(), same) || (wait_ && same(wait_));
}

SerialDevice::OperationPtr SerialDevice::NewOperationLocked(Operation::Type type,
                                                            OVERLAPPED* overlapped) noexcept {
  try {
    auto op = std::make_shared<Operation>();
    op->type = type;
    op->overlapped = overlapped;
    if (overlapped) {
      op->event = overlapped->hEvent;
      // The event is reset before the operation is queued, so a signal left from an earlier use
      // cannot be taken for this completion.
      if (op->event) ResetEvent(op->event);
      overlapped->Internal = STATUS_PENDING;
      overlapped->InternalHigh = 0;
    }
    return op;
  } catch (...) {
    return nullptr;
  }
}

// Publishes a result but does not unlink the operation; the caller removes it from its queue under
// the same lock. Internal receives a Win32 error code, which Result later returns as it stands.
// The count is stored before the status and the event is set last, so a thread woken by the event
// finds both filled in.
void SerialDevice::CompleteLocked(const OperationPtr& op, DWORD error) noexcept {
  op->finished = true;
  op->error = error;
  // The caller's event variable is written at completion, so for an overlapped wait it must stay
  // valid until then.
  if (op->type == Operation::Type::Wait && op->eventsOut) *op->eventsOut = op->events;
  if (op->overlapped) {
    op->overlapped->InternalHigh = op->type == Operation::Type::Wait ? 0 : op->done;
    op->overlapped->Internal = error;
  }
  if (op->event) SetEvent(op->event);
  changed_.notify_all();
}

void SerialDevice::AbortAllLocked(DWORD error) noexcept {
  for (auto& op : reads_) CompleteLocked(op, error);
  for (auto& op : writes_) CompleteLocked(op, error);
  if (wait_) CompleteLocked(wait_, error);
  reads_.clear();
  writes_.clear();
  wait_.reset();
}

// The gone state is permanent: UsableLocked refuses later calls with ERROR_INVALID_HANDLE, and
// IoLoop stops polling the descriptor. The first call logs and aborts; later ones do nothing.
void SerialDevice::DeviceGoneLocked() noexcept {
  if (gone_) return;
  gone_ = true;
  PlatformLog(LogLevel::Warning, "serial device " + path_ + " is gone");
  AbortAllLocked(ERROR_INVALID_HANDLE);
}

// Common end of Read, Write and WaitEvent. An operation already served returns its result
// directly, even on an overlapped handle. Otherwise the I/O thread is woken, and the call either
// returns ERROR_IO_PENDING or sleeps. The wait gives up the mutex, and the shared pointer keeps
// the operation readable after it has left its queue.
BOOL SerialDevice::FinishCallLocked(std::unique_lock<std::mutex>& lock, const OperationPtr& op,
                                    DWORD* count, bool async) noexcept {
  if (!op->finished) {
    Wake();
    if (async) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    changed_.wait(lock, [&] { return op->finished; });
  }
  if (count) *count = op->type == Operation::Type::Wait ? 0 : op->done;
  if (op->error != ERROR_SUCCESS) {
    SetLastError(op->error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Decides whether a read may end with what it has. The interval runs only once a byte has arrived:
// with an interval of 20 ms and the last byte noted at 100 ms, the read is due at 120 ms. With
// neither deadline nor interval, it ends only when the buffer is full.
bool SerialDevice::ReadDue(const Operation& op, Clock::time_point now) const noexcept {
  if (op.done >= op.size || op.atOnce) return true;
  if (op.firstBytes && op.done > 0) return true;
  if (op.deadline && now >= *op.deadline) return true;
  return op.interval != 0 && op.done > 0 && now >= op.lastByte + milliseconds(op.interval);
}

BOOL SerialDevice::Read(void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) noexcept {
  if (read) *read = 0;
  std::unique_lock lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  if (PendingLocked(overlapped)) return kernel::Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto op = NewOperationLocked(Operation::Type::Read, overlapped);
  if (!op) return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  op->buffer = static_cast<char*>(buffer);
  op->size = size;
  const auto now = Clock::now();
  op->lastByte = now;
  const COMMTIMEOUTS t = timeouts_;
  // This combination means never wait: the read ends at once with whatever is in the input queue,
  // possibly zero bytes.
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    op->atOnce = true;
  } else if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
             t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
    op->firstBytes = true;
    op->deadline = now + milliseconds(t.ReadTotalTimeoutConstant);
  } else {
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
      // For a multiplier of 2, a size of 100 and a constant of 50 the limit is 2 * 100 + 50 = 250
      // ms. The product is formed in 64 bits because 70000 * 70000 would already wrap in 32.
      const auto total = static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * size +
                         t.ReadTotalTimeoutConstant;
      op->deadline = now + milliseconds(static_cast<std::int64_t>(total));
    }
    if (t.ReadIntervalTimeout != MAXDWORD) op->interval = t.ReadIntervalTimeout;
  }
  reads_.push_back(op);
  // Only a read that is alone in the queue is tried here; one behind others must wait, or it would
  // take bytes meant for them. False means the device went away, and the operation has then
  // already been aborted.
  if (reads_.size() == 1 && !ServeReadsLocked(now)) return kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
  return FinishCallLocked(lock, op, read, overlapped_ && overlapped);
}

BOOL SerialDevice::Write(const void* buffer, DWORD size, DWORD* written,
                         OVERLAPPED* overlapped) noexcept {
  if (written) *written = 0;
  std::unique_lock lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  if (PendingLocked(overlapped)) return kernel::Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto op = NewOperationLocked(Operation::Type::Write, overlapped);
  if (!op) return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  op->buffer = static_cast<char*>(const_cast<void*>(buffer));
  op->size = size;
  const auto now = Clock::now();
  // With both values zero the write has no deadline and waits until every byte has been accepted.
  if (timeouts_.WriteTotalTimeoutMultiplier != 0 || timeouts_.WriteTotalTimeoutConstant != 0) {
    const auto total = static_cast<std::uint64_t>(timeouts_.WriteTotalTimeoutMultiplier) * size +
                       timeouts_.WriteTotalTimeoutConstant;
    op->deadline = now + milliseconds(static_cast<std::int64_t>(total));
  }
  writes_.push_back(op);
  // Arms EV_TXEMPTY, which is reported only if a write was issued after the current wait began.
  txSinceWait_ = true;
  if (writes_.size() == 1 && !ServeWritesLocked(now)) return kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
  return FinishCallLocked(lock, op, written, overlapped_ && overlapped);
}

BOOL SerialDevice::WaitEvent(DWORD* events, OVERLAPPED* overlapped) noexcept {
  if (events) *events = 0;
  std::unique_lock lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  // Only one wait may be outstanding, and an empty mask is refused because no event could end the
  // wait.
  if (wait_ || mask_ == 0 || PendingLocked(overlapped))
    return kernel::Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto op = NewOperationLocked(Operation::Type::Wait, overlapped);
  if (!op) return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  op->eventsOut = events;
  wait_ = op;
  // Bytes already in the input queue do not count as new. If 3 are waiting now, EV_RXCHAR needs
  // the queue to grow past 3, unless the history already holds that event.
  rxBaseline_ = InQueueLocked();
  txSinceWait_ = false;
  if (WantsLinePollLocked()) PollLinesLocked();
  nextLinePoll_ = Clock::now() + kLinePollPeriod;
  // Events remembered in history_ since the last report can finish the wait right here, without
  // the I/O thread.
  ServeWaitLocked(Clock::now());
  return FinishCallLocked(lock, op, nullptr, overlapped_ && overlapped);
}

BOOL SerialDevice::Result(OVERLAPPED* overlapped, DWORD* transferred, bool wait) noexcept {
  std::unique_lock lock(mutex_);
  OperationPtr op;
  for (const auto* queue : {&reads_, &writes_}) {
    for (const auto& candidate : *queue) {
      if (candidate->overlapped == overlapped) op = candidate;
    }
  }
  if (wait_ && wait_->overlapped == overlapped) op = wait_;
  // An operation still in a queue is unfinished, since completing and unlinking happen under one
  // lock. The copied pointer keeps it alive while this call sleeps.
  if (op) {
    if (!wait) return kernel::Fail(ERROR_IO_INCOMPLETE, FALSE);
    changed_.wait(lock, [&] { return op->finished; });
    if (transferred) *transferred = op->type == Operation::Type::Wait ? 0 : op->done;
    if (op->error != ERROR_SUCCESS) return kernel::Fail(op->error, FALSE);
    return TRUE;
  }
  // The operation has left the queues, so the caller's record is the only place that still holds
  // its result.
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  const auto error = static_cast<DWORD>(overlapped->Internal);
  if (error == STATUS_PENDING) return kernel::Fail(ERROR_IO_INCOMPLETE, FALSE);
  if (error != ERROR_SUCCESS) return kernel::Fail(error, FALSE);
  return TRUE;
}

// Accepts a device that is gone, unlike most calls, and fails only once the handle is closed.
// Bytes already transferred stay counted in the cancelled operation.
BOOL SerialDevice::Cancel(OVERLAPPED* overlapped) noexcept {
  std::lock_guard lock(mutex_);
  if (closed_ || fd_ < 0) return kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
  bool found = false;
  const auto cancelFrom = [&](std::deque<OperationPtr>& queue) {
    for (auto it = queue.begin(); it != queue.end();) {
      if (!overlapped || (*it)->overlapped == overlapped) {
        CompleteLocked(*it, ERROR_OPERATION_ABORTED);
        it = queue.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
  };
  cancelFrom(reads_);
  cancelFrom(writes_);
  if (wait_ && (!overlapped || wait_->overlapped == overlapped)) {
    CompleteLocked(wait_, ERROR_OPERATION_ABORTED);
    wait_.reset();
    found = true;
  }
  Wake();
  // Cancelling everything succeeds even when nothing was queued; only a named operation that is
  // not found is an error.
  if (overlapped && !found) return kernel::Fail(ERROR_NOT_FOUND, FALSE);
  return TRUE;
}

BOOL SerialDevice::Purge(DWORD flags) noexcept {
  constexpr DWORD kAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (flags & ~kAll) return kernel::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  // Aborting ends the queued operations, while the clear flags discard bytes held by the driver.
  // Bytes of an aborted write that the driver already took are still sent unless PURGE_TXCLEAR is
  // given too.
  if (flags & PURGE_TXABORT) {
    for (auto& op : writes_) CompleteLocked(op, ERROR_OPERATION_ABORTED);
    writes_.clear();
  }
  if (flags & PURGE_RXABORT) {
    for (auto& op : reads_) CompleteLocked(op, ERROR_OPERATION_ABORTED);
    reads_.clear();
  }
  if (flags & PURGE_TXCLEAR) tcflush(fd_, TCOFLUSH);
  if (flags & PURGE_RXCLEAR) {
    tcflush(fd_, TCIFLUSH);
    // The input queue is now empty, so the very next byte must count as new; an old baseline of 5
    // would hide the first five.
    rxBaseline_ = 0;
  }
  Wake();
  return TRUE;
}

BOOL SerialDevice::Flush() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before UsableLocked, which would report a close during the wait as
    // ERROR_INVALID_HANDLE instead of an aborted operation.
    if (closed_) return kernel::Fail(ERROR_OPERATION_ABORTED, FALSE);
    if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
    if (writes_.empty() && OutQueueLocked() == 0) return TRUE;
    // The output queue drains without telling anyone: look again shortly,
    // or at once when a write completes or the handle closes.
    changed_.wait_for(lock, milliseconds(10));
  }
}

// ---- Settings ------------------------------------------------------------------------

int SerialDevice::ApplyTermiosLocked(const DCB& dcb) noexcept {
  const auto settings = TermiosFromDcb(dcb);
  if (!settings) return EINVAL;
  struct termios previous {};
  unsigned previousRate = 0;
  if (tcgetattr(fd_, &previous) != 0) return errno;
  ReadLineSpeed(fd_, previousRate);
  struct termios tio = settings->tio;
  const speed_t code = tio.c_cflag & CBAUD;
  int error = 0;
  if (code != BOTHER) {
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) error = errno;
  } else {
    // The C library only passes standard speeds: the flags first at the old
    // speed, then the rate itself.
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | (previous.c_cflag & CBAUD);
    // The old speed may itself be custom, which the C library would not pass, or B0, which hangs
    // up the line. B9600 then serves until the real rate is set just below.
    if ((tio.c_cflag & CBAUD) == BOTHER || (tio.c_cflag & CBAUD) == B0) {
      tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | B9600;
    }
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) error = errno;
    if (!error) error = SetLineSpeed(fd_, settings->baud);
  }
  unsigned rate = 0;
  // tcsetattr succeeds if it could make any of the changes, so the rate is read back and must
  // match exactly.
  if (!error && (ReadLineSpeed(fd_, rate) != 0 || rate != settings->baud)) error = EINVAL;
  if (error) {
    tcsetattr(fd_, TCSANOW, &previous);
    // A previous rate of zero means that it could not be read, so there is nothing to restore.
    if (previousRate) SetLineSpeed(fd_, previousRate);
  }
  return error;
}

BOOL SerialDevice::SetState(const DCB& dcb) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  if (const int error = ApplyTermiosLocked(dcb)) {
    if (IsGoneError(error)) {
      DeviceGoneLocked();
      return kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    return kernel::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Lines a device cannot set (a pseudo-terminal has none) do not fail the
  // settings that it took.
  if (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) {
    lines_->SetDtr(true);
  } else if (dcb.fDtrControl == DTR_CONTROL_DISABLE) {
    lines_->SetDtr(false);
  }
  if (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
    lines_->SetRts(true);
  } else if (dcb.fRtsControl == RTS_CONTROL_DISABLE) {
    lines_->SetRts(false);
  }
  // Stored only after the port took the settings, so GetState never returns a rejected DCB.
  dcb_ = dcb;
  stateSet_ = true;
  return TRUE;
}

BOOL SerialDevice::GetState(DCB& dcb) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  // Once set, the caller's own DCB is returned unchanged. Before that, one is built from the
  // defaults and the current line speed.
  if (stateSet_) {
    dcb = dcb_;
    return TRUE;
  }
  unsigned rate = 0;
  if (ReadLineSpeed(fd_, rate) != 0) rate = CBR_9600;
  dcb = DefaultDcb(rate);
  return TRUE;
}

BOOL SerialDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  // Each operation works out its limits when it is issued, so new timeouts do not affect those
  // already queued.
  timeouts_ = timeouts;
  return TRUE;
}

BOOL SerialDevice::GetTimeouts(COMMTIMEOUTS& timeouts) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  timeouts = timeouts_;
  return TRUE;
}

// Changing the mask forgets remembered events and ends an outstanding wait successfully with an
// event value of zero, so a waiter must be ready for an empty result.
BOOL SerialDevice::SetMask(DWORD mask) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  mask_ = mask;
  history_ = 0;
  if (wait_) {
    wait_->events = 0;
    CompleteLocked(wait_, ERROR_SUCCESS);
    wait_.reset();
  }
  Wake();
  return TRUE;
}

BOOL SerialDevice::GetMask(DWORD& mask) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  mask = mask_;
  return TRUE;
}

BOOL SerialDevice::ClearErrors(DWORD* errors, COMSTAT* status) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  // Polling first includes errors since the last poll. Events it finds under the mask stay in
  // history_ for the next wait.
  PollLinesLocked();
  if (errors) *errors = errors_;
  // Errors accumulate between calls and are cleared by this one, even when the caller passed no
  // place to store them.
  errors_ = 0;
  if (status) {
    *status = COMSTAT{};
    status->cbInQue = InQueueLocked();
    status->cbOutQue = OutQueueLocked();
  }
  return TRUE;
}

BOOL SerialDevice::ModemStatus(DWORD& status) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  status = 0;
  if (!lines_->Lines(status)) return kernel::Fail(ERROR_NOT_SUPPORTED, FALSE);
  return TRUE;
}

BOOL SerialDevice::Escape(DWORD function) noexcept {
  std::lock_guard lock(mutex_);
  if (const DWORD e = UsableLocked()) return kernel::Fail(e, FALSE);
  int error = 0;
  switch (function) {
    case SETRTS: error = lines_->SetRts(true); break;
    case CLRRTS: error = lines_->SetRts(false); break;
    case SETDTR: error = lines_->SetDtr(true); break;
    case CLRDTR: error = lines_->SetDtr(false); break;
    case SETBREAK: error = lines_->SetBreak(true); break;
    case CLRBREAK: error = lines_->SetBreak(false); break;
    default: return kernel::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (error == 0) return TRUE;
  if (IsGoneError(error)) {
    DeviceGoneLocked();
    return kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  // ENOTTY and EINVAL are how a device without such a line refuses the request, so they become
  // ERROR_NOT_SUPPORTED.
  return kernel::Fail(error == ENOTTY || error == EINVAL ? ERROR_NOT_SUPPORTED
                                                        : files::Win32FromErrno(error),
                      FALSE);
}

// ---- Serving ---------------------------------------------------------------------------

DWORD SerialDevice::InQueueLocked() const noexcept {
  int count = 0;
  if (fd_ < 0 || ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<DWORD>(count);
}

// A failed query counts as drained, which lets Flush finish instead of looping on a device that
// cannot answer.
DWORD SerialDevice::OutQueueLocked() const noexcept {
  int count = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &count) != 0 || count < 0) return 0;
  return static_cast<DWORD>(count);
}

// Serves reads strictly from the front until one has to wait. Returns false only when the device
// is gone, and all operations have then been aborted already.
bool SerialDevice::ServeReadsLocked(Clock::time_point now) noexcept {
  while (!reads_.empty() && !gone_) {
    // The copy keeps the operation alive after pop_front or an abort drops the queue's reference.
    const OperationPtr op = reads_.front();
    bool got = false;
    while (op->done < op->size) {
      const ssize_t n = ::read(fd_, op->buffer + op->done, op->size - op->done);
      if (n > 0) {
        op->done += static_cast<DWORD>(n);
        op->lastByte = now;
        got = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && IsGoneError(errno)) {
        DeviceGoneLocked();
        return false;
      }
      // EAGAIN only means that no more bytes are there now, so the read stays queued. Any other
      // error ends this read alone, and the loop goes on to the next.
      if (n < 0 && errno != EAGAIN) {
        reads_.pop_front();
        CompleteLocked(op, files::Win32FromErrno(errno));
        got = false;
      }
      break;
    }
    if (got) {
      NoteEventsLocked(EV_RXCHAR);
      // What remains after a read becomes the new baseline. If 10 bytes were queued and 4 were
      // taken, 6 remain, and a seventh raises EV_RXCHAR again.
      rxBaseline_ = InQueueLocked();
    }
    if (op->finished) continue;
    // A front read that is not due stops the loop, even if a later one has passed its deadline;
    // this keeps completions in order. A read of zero bytes is always due.
    if (!ReadDue(*op, now)) break;
    reads_.pop_front();
    CompleteLocked(op, ERROR_SUCCESS);
  }
  return !gone_;
}

// Mirrors ServeReadsLocked for output. A partial write keeps its count in done and resumes from
// there on the next pass.
bool SerialDevice::ServeWritesLocked(Clock::time_point now) noexcept {
  while (!writes_.empty() && !gone_) {
    const OperationPtr op = writes_.front();
    while (op->done < op->size) {
      const ssize_t n = ::write(fd_, op->buffer + op->done, op->size - op->done);
      if (n > 0) {
        op->done += static_cast<DWORD>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && IsGoneError(errno)) {
        DeviceGoneLocked();
        return false;
      }
      if (n < 0 && errno != EAGAIN) {
        writes_.pop_front();
        CompleteLocked(op, files::Win32FromErrno(errno));
      }
      break;
    }
    if (op->finished) continue;
    // A write time-out is a success with what went out.
    if (op->done < op->size && !(op->deadline && now >= *op->deadline)) break;
    writes_.pop_front();
    CompleteLocked(op, ERROR_SUCCESS);
  }
  return !gone_;
}

bool SerialDevice::WantsLinePollLocked() const noexcept {
  return wait_ && (mask_ & kLineEvents) != 0;
}

// Events outside the mask are dropped at once, so widening the mask later does not bring them
// back.
void SerialDevice::NoteEventsLocked(DWORD events) noexcept { history_ |= events & mask_; }

void SerialDevice::PollLinesLocked() noexcept {
  DWORD lines = 0;
  if (lines_->Lines(lines)) {
    if (linesKnown_) {
      // The exclusive or leaves the bits that differ, so a line raises its event both when it goes
      // on and when it goes off. With CTS on before and off now, EV_CTS is noted.
      const DWORD changed = lines ^ lastLines_;
      DWORD events = 0;
      if (changed & MS_CTS_ON) events |= EV_CTS;
      if (changed & MS_DSR_ON) events |= EV_DSR;
      if (changed & MS_RLSD_ON) events |= EV_RLSD;
      if (changed & MS_RING_ON) events |= EV_RING;
      NoteEventsLocked(events);
    }
    lastLines_ = lines;
    linesKnown_ = true;
  }
  ModemLineSource::Counts counts;
  if (lines_->ReadCounts(counts)) {
    if (countsKnown_) {
      DWORD errors = 0;
      // Counters are compared for inequality, not size, so one that wraps round to a smaller value
      // still counts as a change.
      if (counts.frame != lastCounts_.frame) errors |= CE_FRAME;
      if (counts.overrun != lastCounts_.overrun) errors |= CE_OVERRUN;
      if (counts.parity != lastCounts_.parity) errors |= CE_RXPARITY;
      if (counts.breaks != lastCounts_.breaks) errors |= CE_BREAK;
      errors_ |= errors;
      if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) NoteEventsLocked(EV_ERR);
      if (errors & CE_BREAK) NoteEventsLocked(EV_BREAK);
    }
    lastCounts_ = counts;
    countsKnown_ = true;
  }
}

// Gathers new events into history_ and ends the wait as soon as one is there. All events found so
// far are reported together, and the history is then emptied so that none is reported twice.
void SerialDevice::ServeWaitLocked(Clock::time_point now) noexcept {
  if (!wait_) return;
  if (WantsLinePollLocked() && now >= nextLinePoll_) {
    PollLinesLocked();
    nextLinePoll_ = now + kLinePollPeriod;
  }
  if ((mask_ & EV_RXCHAR) && InQueueLocked() > rxBaseline_) NoteEventsLocked(EV_RXCHAR);
  if ((mask_ & EV_TXEMPTY) && txSinceWait_ && writes_.empty() && OutQueueLocked() == 0)
    NoteEventsLocked(EV_TXEMPTY);
  if (history_ & mask_) {
    wait_->events = history_ & mask_;
    history_ = 0;
    CompleteLocked(wait_, ERROR_SUCCESS);
    wait_.reset();
  }
}

// Gives the earliest time at which work could become due without any descriptor activity. Only the
// front of each queue matters, since later operations cannot finish before it.
std::optional<SerialDevice::Clock::time_point> SerialDevice::NextDeadlineLocked() const noexcept {
  std::optional<Clock::time_point> next;
  const auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (!reads_.empty()) {
    const auto& op = *reads_.front();
    if (op.deadline) consider(*op.deadline);
    if (op.interval && op.done > 0) consider(op.lastByte + milliseconds(op.interval));
  }
  if (!writes_.empty() && writes_.front()->deadline) consider(*writes_.front()->deadline);
  // Received bytes and an empty output queue also use this timer, because draining output wakes no
  // poll and IoLoop does not always ask for POLLIN on behalf of a wait.
  if (wait_ && (WantsLinePollLocked() || (mask_ & (EV_RXCHAR | EV_TXEMPTY))))
    consider(nextLinePoll_);
  return next;
}

DWORD SerialDevice::IoLoop() noexcept {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    if (!gone_ && fd_ >= 0) {
      ServeReadsLocked(now);
      ServeWritesLocked(now);
      ServeWaitLocked(now);
      // ServeWaitLocked moves this time on only for line events. For other waits a time in the
      // past would give a zero timeout on each pass, and the loop would spin.
      if (wait_ && now >= nextLinePoll_) nextLinePoll_ = now + kLinePollPeriod;
    }
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {-1, 0, 0}};
    if (!gone_ && fd_ >= 0) {
      short events = 0;
      // For a wait, POLLIN is asked for only while the baseline is zero. With unread bytes lying
      // in the queue, poll would return at once every time, so growth is then found by the timer.
      if (!reads_.empty() || (wait_ && (mask_ & EV_RXCHAR) && rxBaseline_ == 0)) events |= POLLIN;
      if (!writes_.empty()) events |= POLLOUT;
      // Always polled, so that a device that goes away is noticed.
      fds[1] = {fd_, events, 0};
    }
    int timeout = -1;
    if (const auto next = NextDeadlineLocked()) {
      // Rounded up, so that 0.4 ms left becomes 1 and not 0, which would poll repeatedly until the
      // deadline. A deadline already past is clamped to 0.
      const auto left = std::chrono::ceil<milliseconds>(*next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    // The mutex is free only during the poll. State may have changed by the time it is taken
    // again, so the next pass computes everything anew.
    lock.unlock();
    const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
    lock.lock();
    if (ready > 0 && (fds[0].revents & POLLIN)) kernel::DrainEventFd(wake_.get());
    if (ready > 0 && fds[1].fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
        !stopping_) {
      // Bytes that arrived before the hang-up still go to the reader.
      ServeReadsLocked(Clock::now());
      DeviceGoneLocked();
    }
  }
  return 0;
}

// Returns null for an unknown handle and for one that names another kind of object. The last error
// is left to the caller, and the returned pointer keeps the device alive while it is in use.
std::shared_ptr<SerialDevice> SerialFromHandle(HANDLE handle) noexcept {
  auto object = ReferenceKernelObject(handle);
  if (!object || object->kind() != KernelObject::Kind::Other) return nullptr;
  return std::dynamic_pointer_cast<SerialDevice>(object);
}

}  // namespace platform::serial
