// Events over eventfd. A manual-reset event is signalled while the counter is
// above zero; an auto-reset event is consumed by the waiter that reads the
// counter, so SetEvent calls before a wait collapse into one signal and each
// signal releases exactly one waiter.
#include "kernel/KernelSupport.h"

namespace platform::kernel {
namespace {

class EventObject final : public KernelObject {
 public:
  EventObject(UniqueFd fd, bool manualReset) : fd_(std::move(fd)), manualReset_(manualReset) {}

  Kind kind() const noexcept override { return Kind::Event; }
  int pollFd() const noexcept override { return fd_.get(); }
  bool acquire() noexcept override { return manualReset_ || DrainEventFd(fd_.get()); }

  void set() noexcept { SignalEventFd(fd_.get()); }
  void reset() noexcept { DrainEventFd(fd_.get()); }

 private:
  UniqueFd fd_;
  bool manualReset_;
};

std::shared_ptr<EventObject> FindEvent(HANDLE handle) {
  auto object = ReferenceKernelObject(handle);
  if (!object || object->kind() != KernelObject::Kind::Event) return nullptr;
  return std::static_pointer_cast<EventObject>(object);
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                    LPCWSTR) noexcept {
  UniqueFd fd = MakeEventFd(initialState != FALSE);
  if (!fd.valid()) return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  try {
    return platform::InsertKernelObject(
        std::make_shared<EventObject>(std::move(fd), manualReset != FALSE));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  }
}

BOOL SetEvent(HANDLE event) noexcept {
  auto object = FindEvent(event);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  object->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) noexcept {
  auto object = FindEvent(event);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  object->reset();
  return TRUE;
}
