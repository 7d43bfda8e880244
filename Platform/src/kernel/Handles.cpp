// The process-wide handle table and the waits over it.
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "kernel/KernelSupport.h"
#include "kernel/ThreadRecord.h"
#include "platform/threads.h"

namespace platform::kernel {
namespace {

// Handle values count up and are never reused; the low bits stay clear so a
// value can never be mistaken for INVALID_HANDLE_VALUE or the pseudo handles.
constexpr int kHandleShift = 4;

class HandleTable {
 public:
  HANDLE insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    std::uintptr_t value = nextSerial_++ << kHandleShift;
    objects_.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
  }

  std::shared_ptr<KernelObject> find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    return findLocked(handle);
  }

  bool findAll(DWORD count, const HANDLE* handles,
               std::vector<std::shared_ptr<KernelObject>>& out) {
    out.clear();
    out.reserve(count);
    std::lock_guard lock(mutex_);
    for (DWORD i = 0; i < count; ++i) {
      auto object = findLocked(handles[i]);
      if (!object) return false;
      out.push_back(std::move(object));
    }
    return true;
  }

  // Hands the reference out so that the object dies outside the lock.
  std::shared_ptr<KernelObject> remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::shared_ptr<KernelObject> findLocked(HANDLE handle) {
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects_;
  std::uintptr_t nextSerial_ = 1;
};

HandleTable& Table() {
  static NoDestructor<HandleTable> table;
  return *table;
}

}  // namespace

bool ReferenceKernelObjects(DWORD count, const HANDLE* handles,
                            std::vector<std::shared_ptr<KernelObject>>& objects) noexcept {
  if (count > 0 && !handles) return Fail(ERROR_INVALID_PARAMETER, false);
  if (!Table().findAll(count, handles, objects)) return Fail(ERROR_INVALID_HANDLE, false);
  return true;
}

DWORD WaitOnObjects(const std::vector<std::shared_ptr<KernelObject>>& objects,
                    const int* extraFds, size_t extraCount, DWORD milliseconds) noexcept {
  // A wait for a thread's end is drawn out by that thread's own work: not
  // the caller's hold, where one is measured.
  const AwaitedThreads awaited(objects);
  const size_t objectCount = objects.size();
  std::vector<pollfd> fds(objectCount + extraCount);
  for (size_t i = 0; i < objectCount; ++i) fds[i] = {objects[i]->pollFd(), POLLIN, 0};
  for (size_t i = 0; i < extraCount; ++i) fds[objectCount + i] = {extraFds[i], POLLIN, 0};

  const auto start = Clock::now();
  for (;;) {
    int timeout = RemainingPollTimeout(start, milliseconds);
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    // The lowest ready index wins; an auto-reset object another waiter took
    // first is passed over and the wait goes on with its remaining time.
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].revents & POLLNVAL) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
      if (i >= objectCount) return static_cast<DWORD>(objectCount);
      if (objects[i]->acquire()) return static_cast<DWORD>(i);
    }
    if (timeout == 0) return WAIT_TIMEOUT;
  }
}

}  // namespace platform::kernel

namespace platform {

HANDLE InsertKernelObject(std::shared_ptr<KernelObject> object) noexcept {
  if (!object) return kernel::Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  try {
    return kernel::Table().insert(std::move(object));
  } catch (const std::bad_alloc&) {
    return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  }
}

std::shared_ptr<KernelObject> ReferenceKernelObject(HANDLE handle) noexcept {
  auto object = kernel::Table().find(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) noexcept {
  if (handle == GetCurrentThread()) return TRUE;
  auto object = platform::kernel::Table().remove(handle);
  if (!object) return platform::kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
  object->closed();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) noexcept {
  using namespace platform::kernel;
  if (waitAll || count == 0) return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<platform::KernelObject>> objects;
  if (!ReferenceKernelObjects(count, handles, objects)) return WAIT_FAILED;
  return WaitOnObjects(objects, nullptr, 0, milliseconds);
}
