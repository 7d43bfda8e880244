// Component categories of the system: the registry layout a class writes for
// each category it belongs to, and the listing of a category's classes.
//
//   HKEY_CLASSES_ROOT\Component Categories\{CATID}            (the category key)
//   HKEY_CLASSES_ROOT\Component Categories\{CATID}\{CLSID}    default value: the type name
//
// Besides this layout, the class is recorded as implementing the category
// through the platform's category manager ("Implemented Categories").
#pragma once

#include "platform/com.h"
#include "platform/types.h"

// One entry of a class's category map; a map ends with an entry whose CATID
// pointer is null.
struct ZLCategoryMapEntry {
  int kind;  // ZL_CATEGORY_IMPLEMENTED
  const CATID* catid;
};
constexpr int ZL_CATEGORY_IMPLEMENTED = 1;

class CZLCategoryClasses {
 public:
  CZLCategoryClasses() = default;
  ~CZLCategoryClasses();
  CZLCategoryClasses(const CZLCategoryClasses&) = delete;
  CZLCategoryClasses& operator=(const CZLCategoryClasses&) = delete;

  // Fills the list from the category's key, in the registry's enumeration
  // order. E_FAIL when the key cannot be opened, E_OUTOFMEMORY when the list
  // cannot be stored; the list is empty after any failure.
  HRESULT Load(REFCATID category);
  // A new copy of the list in task memory that the caller frees. E_POINTER
  // for null; E_OUTOFMEMORY with the count set and no array.
  HRESULT GetClassIDs(CAUUID* classes) const;

  LONG Count() const noexcept { return count_; }

  // Writes (or removes) the category layout of one class for every entry of
  // `map`. Meant for a class's registration routine, after its own keys are
  // written; a failing category step does not fail the registration, so the
  // result is S_OK unless `map` is null (E_POINTER).
  static HRESULT UpdateRegistry(REFCLSID clsid, const ZLCategoryMapEntry* map, LPCOLESTR typeName,
                                bool registering);

 private:
  void Free() noexcept;

  LONG count_ = 0;
  GUID* classes_ = nullptr;  // from CoTaskMemAlloc
};
