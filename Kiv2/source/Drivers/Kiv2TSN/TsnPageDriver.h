// The TSN driver behind a page's bound objects, for the page operations that
// need the driver itself (News' switch, the roster download).
#pragma once

#include <vector>

#include "Kiv2TSN.h"
#include "platform/comptr.h"

// The first bound object's ITSNDriver; E_POINTER without bound objects or
// when the object is no TSN driver.
HRESULT BoundTsnDriver(const std::vector<platform::ComPtr<IUnknown>>& objects, ITSNDriver** driver);
