#include "CategoryClassCache.h"

#include <mutex>
#include <utility>

#include "CZLCategoryClasses.h"
#include "platform/registry.h"

namespace {

struct Cache {
  std::mutex mutex;
  std::vector<std::pair<CATID, std::vector<CLSID>>> lists;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

void Forget() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.lists.clear();
}

}  // namespace

std::vector<CLSID> CategoryClassCache(REFCATID category) {
  static std::once_flag hook;
  std::call_once(hook, [] { platform::AddRegistryResetHook(&Forget); });
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (const auto& [catid, classes] : cache.lists) {
    if (IsEqualGUID(catid, category)) return classes;
  }
  std::vector<CLSID> classes;
  CZLCategoryClasses listing;
  CAUUID ids{0, nullptr};
  // A category that cannot be read lists nothing, and stays so.
  if (SUCCEEDED(listing.Load(category)) && SUCCEEDED(listing.GetClassIDs(&ids)) && ids.pElems)
    classes.assign(ids.pElems, ids.pElems + ids.cElems);
  CoTaskMemFree(ids.pElems);
  cache.lists.emplace_back(category, classes);
  return classes;
}
