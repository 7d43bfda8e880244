// The classes of a component category as the stream pages list them: read
// once per process and category (the registry listing that
// CZLCategoryClasses reads), kept until the module unloads, and dropped when
// a test resets the registry.
#pragma once

#include <vector>

#include "platform/types.h"

std::vector<CLSID> CategoryClassCache(REFCATID category);
