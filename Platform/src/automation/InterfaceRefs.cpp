/*
 * Forwards to AddRef and Release, and does nothing when the pointer is null.
 */
#include "automation/InterfaceRefs.h"

#include "platform/com.h"

namespace platform::automation {

void AddRefInterface(IUnknown* unk) noexcept {
  if (unk) unk->AddRef();
}

void ReleaseInterface(IUnknown* unk) noexcept {
  if (unk) unk->Release();
}

}  // namespace platform::automation
