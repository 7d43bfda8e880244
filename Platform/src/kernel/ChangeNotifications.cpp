// Folder change notifications over inotify.
//
// The handle is signalled while changes are pending or a wait has taken the
// signal and the handle has not been re-armed since. The wait that takes the
// signal reads the changes pending at that moment; FindNextChangeNotification
// discards only those, so a change made between the signal and the re-arm
// (a file arriving while the callback runs) signals the handle again at once.
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "kernel/KernelSupport.h"
#include "platform/paths.h"

namespace platform::kernel {
namespace {

class ChangeObject final : public KernelObject {
 public:
  ChangeObject(UniqueFd watch, UniqueFd taken, UniqueFd poll)
      : watch_(std::move(watch)), takenFd_(std::move(taken)), poll_(std::move(poll)) {}

  // Null when the descriptors cannot be made.
  static std::shared_ptr<ChangeObject> Create(UniqueFd watch) {
    UniqueFd taken = MakeEventFd(false);
    UniqueFd poll(::epoll_create1(EPOLL_CLOEXEC));
    if (!taken.valid() || !poll.valid()) return nullptr;
    for (int member : {watch.get(), taken.get()}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = member;
      if (::epoll_ctl(poll.get(), EPOLL_CTL_ADD, member, &event) != 0) return nullptr;
    }
    return std::make_shared<ChangeObject>(std::move(watch), std::move(taken), std::move(poll));
  }

  Kind kind() const noexcept override { return Kind::ChangeNotification; }
  int pollFd() const noexcept override { return poll_.get(); }

  // The handle stays signalled for every later wait until the re-arm; only
  // the first wait after a re-arm takes (and so fixes) what is pending.
  bool acquire() noexcept override {
    std::lock_guard lock(mutex_);
    if (!signalTaken_) {
      DrainWatch();
      SignalEventFd(takenFd_.get());
      signalTaken_ = true;
    }
    return true;
  }

  void rearm() noexcept {
    std::lock_guard lock(mutex_);
    if (signalTaken_) {
      DrainEventFd(takenFd_.get());
      signalTaken_ = false;
    } else {
      // Re-armed without a wait having taken the signal: what is pending now
      // counts as seen.
      DrainWatch();
    }
  }

 private:
  void DrainWatch() noexcept {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = ::read(watch_.get(), buffer, sizeof buffer);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  std::mutex mutex_;
  bool signalTaken_ = false;  // a wait took the signal since the last re-arm
  UniqueFd watch_;            // the inotify descriptor
  UniqueFd takenFd_;          // readable while `signalTaken_`
  UniqueFd poll_;             // readable while either is
};

std::shared_ptr<ChangeObject> FindChange(HANDLE handle) {
  auto object = ReferenceKernelObject(handle);
  if (!object || object->kind() != KernelObject::Kind::ChangeNotification) return nullptr;
  return std::static_pointer_cast<ChangeObject>(object);
}

constexpr DWORD kKnownFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE;

std::uint32_t WatchMask(DWORD filter) {
  std::uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_CREATE;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
    mask |= IN_DELETE | IN_MOVED_FROM;
  return mask | IN_ONLYDIR;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE FindFirstChangeNotificationW(LPCWSTR folder, BOOL watchSubtree, DWORD filter) noexcept {
  // Only single folders are watched: no caller asks for a subtree.
  if (!folder || !*folder || watchSubtree || filter == 0 || (filter & ~kKnownFilters))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  try {
    // Windows paths from configuration reach the system by the file layer's
    // path policy (drive letters, "\" separators).
    std::string path;
    if (DWORD error = platform::ToNativePath(folder, path)) return Fail(error, INVALID_HANDLE_VALUE);
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    if (::inotify_add_watch(fd.get(), path.c_str(), WatchMask(filter)) < 0)
      return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    auto object = ChangeObject::Create(std::move(fd));
    if (!object) return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    HANDLE handle = platform::InsertKernelObject(std::move(object));
    return handle ? handle : INVALID_HANDLE_VALUE;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
}

BOOL FindNextChangeNotification(HANDLE notification) noexcept {
  auto object = FindChange(notification);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  object->rearm();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE notification) noexcept {
  if (!FindChange(notification)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return CloseHandle(notification);
}
