// Folder change notifications over inotify: readable means signalled, and
// FindNextChangeNotification drains what is pending so that only later
// changes signal again.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "kernel/KernelSupport.h"
#include "platform/paths.h"

namespace platform::kernel {
namespace {

class ChangeObject final : public KernelObject {
 public:
  explicit ChangeObject(UniqueFd fd) : fd_(std::move(fd)) {}

  Kind kind() const noexcept override { return Kind::ChangeNotification; }
  int pollFd() const noexcept override { return fd_.get(); }
  bool acquire() noexcept override { return true; }

  void drain() noexcept {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

 private:
  UniqueFd fd_;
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
    HANDLE handle = platform::InsertKernelObject(std::make_shared<ChangeObject>(std::move(fd)));
    return handle ? handle : INVALID_HANDLE_VALUE;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
}

BOOL FindNextChangeNotification(HANDLE notification) noexcept {
  auto object = FindChange(notification);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  object->drain();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE notification) noexcept {
  if (!FindChange(notification)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return CloseHandle(notification);
}
