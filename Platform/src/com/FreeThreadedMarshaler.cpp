// The free-threaded marshaler's stand-in. Objects create and keep it, as they
// would on Windows, but every pointer is already usable on every thread, so it
// answers nothing beyond IUnknown and IMarshal stays unanswered.
#include <atomic>

#include "com/ComInternal.h"

namespace platform {
namespace {

std::atomic<HRESULT> marshalerFailure{S_OK};

class FreeThreadedMarshaler : public ComObjectRoot<FreeThreadedMarshaler>, public IUnknown {
 public:
  static constexpr bool kAggregatable = true;

  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IUnknown>()};
    return map;
  }
};

}  // namespace

void SetFreeThreadedMarshalerFailure(HRESULT hr) noexcept { marshalerFailure.store(hr); }

}  // namespace platform

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) noexcept {
  if (!marshaler) return E_POINTER;
  *marshaler = nullptr;
  const HRESULT failure = platform::marshalerFailure.load();
  if (FAILED(failure)) return failure;
  return platform::ComObject<platform::FreeThreadedMarshaler>::Create(
      outer, IID_IUnknown, reinterpret_cast<void**>(marshaler));
}
