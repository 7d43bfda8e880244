// Reference counting of the interface pointers that variants and arrays
// hold. Every interface begins with the IUnknown slots, so a dispatch
// pointer is counted through its IUnknown part.
#pragma once

#include "platform/oleauto.h"

namespace platform::automation {

void AddRefInterface(IUnknown* unk) noexcept;
void ReleaseInterface(IUnknown* unk) noexcept;

inline IUnknown* AsUnknown(IDispatch* disp) noexcept { return reinterpret_cast<IUnknown*>(disp); }

}  // namespace platform::automation
