/*
 * Answers a class's allowed child classes from a cached list. GetChildTypes fills the cache
 * through EnsureLoaded under the list's own mutex, then copies it into task memory for the caller.
 * Category lists also enter a process-wide registry, through which ResetAll empties them so that
 * the next request loads again.
 */
#include "CZLChildClassList.h"

#include <algorithm>
#include <new>

#include "CZLCategoryClasses.h"
#include "platform/registry.h"

namespace {

// Every list of the process, so that the registry's reset can reach them.
struct ListRegistry {
  std::mutex mutex;
  std::vector<CZLChildClassList*> lists;
};

// Made by the first list's constructor, so it outlives every list at exit.
ListRegistry& Lists() {
  static ListRegistry registry;
  static const bool hooked = [] {
    platform::AddRegistryResetHook(&CZLChildClassList::ResetAll);
    return true;
  }();
  static_cast<void>(hooked);
  return registry;
}

}  // namespace

CZLChildClassList::CZLChildClassList(REFCATID category) : fromCategory_(true), category_(category) {
  ListRegistry& registry = Lists();
  std::lock_guard guard(registry.mutex);
  registry.lists.push_back(this);
}

// Starts out loaded and stays out of the registry, so neither a load nor a reset can replace the
// fixed classes.
CZLChildClassList::CZLChildClassList(std::initializer_list<CLSID> fixedClasses)
    : fromCategory_(false), loaded_(true), classes_(fixedClasses) {}

CZLChildClassList::~CZLChildClassList() {
  if (!fromCategory_) return;
  ListRegistry& registry = Lists();
  std::lock_guard guard(registry.mutex);
  std::erase(registry.lists, this);
}

void CZLChildClassList::ResetAll() {
  ListRegistry& registry = Lists();
  std::lock_guard guard(registry.mutex);
  // Lock order is registry first, then list; taking the registry's mutex while holding a list's
  // could deadlock.
  for (CZLChildClassList* list : registry.lists) list->Forget();
}

void CZLChildClassList::Forget() {
  std::lock_guard guard(mutex_);
  loaded_ = false;
  classes_.clear();
}

// Under mutex_.
void CZLChildClassList::EnsureLoaded() {
  if (loaded_) return;
  // Marked first: a failed load is not retried while the process lives.
  loaded_ = true;
  CZLCategoryClasses category;
  if (FAILED(category.Load(category_))) return;
  CAUUID loaded{};
  if (FAILED(category.GetClassIDs(&loaded))) return;
  try {
    classes_.assign(loaded.pElems, loaded.pElems + loaded.cElems);
  } catch (const std::bad_alloc&) {
    classes_.clear();
  }
  // Reached after a failed assign too, so the temporary array is freed either way.
  CoTaskMemFree(loaded.pElems);
}

HRESULT CZLChildClassList::GetChildTypes(CAUUID* types) {
  if (!types) return E_POINTER;
  std::lock_guard guard(mutex_);
  EnsureLoaded();
  // Set before the allocation: with three classes and no memory, the caller gets a count of 3 and
  // a null array.
  types->cElems = static_cast<ULONG>(classes_.size());
  types->pElems = nullptr;
  if (classes_.empty()) return S_OK;
  types->pElems = static_cast<GUID*>(CoTaskMemAlloc(classes_.size() * sizeof(GUID)));
  if (!types->pElems) return E_OUTOFMEMORY;
  std::copy(classes_.begin(), classes_.end(), types->pElems);
  return S_OK;
}
