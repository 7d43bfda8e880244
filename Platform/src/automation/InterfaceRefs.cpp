#include "automation/InterfaceRefs.h"

namespace platform::automation {

// Filled in once the component core's IUnknown is available.
void AddRefInterface(IUnknown*) noexcept {}
void ReleaseInterface(IUnknown*) noexcept {}

}  // namespace platform::automation
