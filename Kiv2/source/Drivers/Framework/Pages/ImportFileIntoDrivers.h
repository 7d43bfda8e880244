// The import of a saved feed file that the drivers' settings pages offer:
// the open-file dialog owned by the active window, then for each object the
// page holds the driver's own import and a box with the outcome (with the
// cause the driver recorded, see CSportsDriverModule::SetCallFailure). It
// changes no page state and posts nothing.
#pragma once

#include <functional>
#include <vector>

#include "platform/comptr.h"
#include "platform/types.h"

// The driver's import of `path` into `object`; E_NOINTERFACE when the object
// is no driver of that kind.
using DriverFileImport = std::function<HRESULT(IUnknown* object, LPCOLESTR path)>;

// S_FALSE when the operator cancelled; E_POINTER at the first object
// without the driver's interface; S_OK otherwise (each import's outcome is
// the operator's box).
HRESULT ImportFileIntoDrivers(HWND page, const std::vector<platform::ComPtr<IUnknown>>& objects,
                              const DriverFileImport& import);
