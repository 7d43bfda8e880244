// The standard component-categories manager over the registry:
//   Component Categories\{catid}            value "<lcid in hex>" = description
//   CLSID\{clsid}\Implemented Categories\{catid}
//   CLSID\{clsid}\Required Categories\{catid}   (read only)
// Membership is answered from these keys alone, so a caller can refuse a
// class outside an allowed category before any of its code is loaded.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "com/ComInternal.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/unicode.h"
#include "registry/RegistryHelpers.h"

namespace platform {
namespace {

using registry::ScopedKey;

// HRESULT_FROM_WIN32 maps ERROR_SUCCESS to S_OK, so a Commit result can be returned through here
// unchecked.
HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

std::u16string CategoriesKeyOf(REFCLSID clsid, const char16_t* kind) {
  return u"CLSID\\" + GuidToString(clsid) + u"\\" + kind;
}

// A count of 0 gives false, and the list may then be null.
bool Contains(const CATID list[], ULONG count, REFCATID catid) {
  return std::any_of(list, list + count, [&](const CATID& c) { return IsEqualGUID(c, catid); });
}

// Holds no state of its own, so an answer reflects the registry at the time of the call. The
// writing methods open one RegistryBatch before their first change and commit after the last; an
// error midway returns without Commit.
class ComponentCategoriesManager : public ComObjectRoot<ComponentCategoriesManager>,
                                   public ICatRegister,
                                   public ICatInformation {
 public:
  static constexpr bool kLocksModule = false;  // the platform is never unloaded

  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<ICatRegister>(), Interface<ICatInformation>()};
    return map;
  }

  // ---- ICatRegister ----
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO categories[]) override {
    // A null array is accepted with a count of 0, when the loop never reads it.
    if (count && !categories) return E_POINTER;
    return CallAtBoundary([&]() -> HRESULT {
      RegistryBatch batch;
      for (ULONG i = 0; i < count; ++i) {
        const CATEGORYINFO& info = categories[i];
        char lcid[16];
        // The value name is bare lower-case hex: 1033 becomes "409". A 32-bit number needs at most
        // 8 digits, so 16 bytes suffice.
        std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(info.lcid));
        // The description is a fixed array that may lack a terminator. The search stops at the
        // last element, so an unterminated text loses that one character and the array is not
        // overrun.
        const auto end = std::find(std::begin(info.szDescription), std::end(info.szDescription) - 1, u'\0');
        const LONG error = registry::WriteString(
            HKEY_CLASSES_ROOT, u"Component Categories\\" + GuidToString(info.catid),
            Utf8ToUtf16(lcid).c_str(), std::u16string_view(info.szDescription, end - info.szDescription));
        if (error != ERROR_SUCCESS) return FromWin32(error);
      }
      return FromWin32(batch.Commit());
    });
  }

  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return CallAtBoundary([&]() -> HRESULT {
      RegistryBatch batch;
      const std::u16string base = CategoriesKeyOf(clsid, u"Implemented Categories");
      for (ULONG i = 0; i < count; ++i) {
        ScopedKey key;
        // Membership is the bare key, with no value in it. RegCreateKeyEx opens a key that exists
        // already, so registering twice succeeds.
        const LONG error =
            RegCreateKeyEx(HKEY_CLASSES_ROOT, (base + u"\\" + GuidToString(catids[i])).c_str(), 0,
                           nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Receive(), nullptr);
        if (error != ERROR_SUCCESS) return FromWin32(error);
      }
      return FromWin32(batch.Commit());
    });
  }

  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
    if (count && !catids) return E_POINTER;
    return CallAtBoundary([&]() -> HRESULT {
      RegistryBatch batch;
      const std::u16string base = CategoriesKeyOf(clsid, u"Implemented Categories");
      for (ULONG i = 0; i < count; ++i) {
        const LONG error = registry::DeleteTreeIfPresent(HKEY_CLASSES_ROOT,
                                                         base + u"\\" + GuidToString(catids[i]));
        if (error != ERROR_SUCCESS) return FromWin32(error);
      }
      // The list key goes with its last entry; one with entries left stays.
      const LONG error = RegDeleteKey(HKEY_CLASSES_ROOT, base.c_str());
      // RegDeleteKey refuses a key that has subkeys with ERROR_ACCESS_DENIED, and
      // ERROR_FILE_NOT_FOUND means the class had no list; both are normal endings here.
      if (error != ERROR_SUCCESS && error != ERROR_ACCESS_DENIED && error != ERROR_FILE_NOT_FOUND)
        return FromWin32(error);
      return FromWin32(batch.Commit());
    });
  }

  HRESULT UnRegisterCategories(ULONG, CATID[]) override { return E_NOTIMPL; }
  HRESULT RegisterClassReqCategories(REFCLSID, ULONG, CATID[]) override { return E_NOTIMPL; }
  HRESULT UnRegisterClassReqCategories(REFCLSID, ULONG, CATID[]) override { return E_NOTIMPL; }

  // ---- ICatInformation ----
  HRESULT IsClassOfCategories(REFCLSID clsid, ULONG cImplemented, const CATID implemented[],
                              ULONG cRequired, const CATID required[]) override {
    // A count of all one bits switches that test off, and its array is then not looked at.
    constexpr ULONG kAny = static_cast<ULONG>(-1);
    if ((cImplemented != kAny && cImplemented && !implemented) ||
        (cRequired != kAny && cRequired && !required))
      return E_POINTER;
    return CallAtBoundary([&]() -> HRESULT {
      // The class must implement every listed category, and the first missing one settles the
      // answer as S_FALSE. A count of 0 passes.
      if (cImplemented != kAny) {
        const std::u16string base = CategoriesKeyOf(clsid, u"Implemented Categories");
        for (ULONG i = 0; i < cImplemented; ++i)
          if (!registry::KeyExists(HKEY_CLASSES_ROOT, base + u"\\" + GuidToString(implemented[i])))
            return S_FALSE;
      }
      // With cRequired 0, unlike kAny, a class passes only if it requires no category.
      if (cRequired != kAny && !RequiresOnly(clsid, required, cRequired)) return S_FALSE;
      return S_OK;
    });
  }

  HRESULT EnumCategories(LCID, IEnumCATEGORYINFO** out) override { return NotImplemented(out); }
  HRESULT GetCategoryDesc(REFCATID, LCID, LPWSTR* out) override { return NotImplemented(out); }
  HRESULT EnumClassesOfCategories(ULONG, const CATID[], ULONG, const CATID[], IEnumGUID** out) override {
    return NotImplemented(out);
  }
  HRESULT EnumImplCategoriesOfClass(REFCLSID, IEnumGUID** out) override { return NotImplemented(out); }
  HRESULT EnumReqCategoriesOfClass(REFCLSID, IEnumGUID** out) override { return NotImplemented(out); }

 private:
  template <typename T>
  static HRESULT NotImplemented(T** out) {
    // Cleared so that a caller who ignores the result does not use a stale pointer.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // Every category the class requires is among `allowed`.
  static bool RequiresOnly(REFCLSID clsid, const CATID allowed[], ULONG count) {
    ScopedKey key;
    // A class without this key requires nothing, so it passes.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, CategoriesKeyOf(clsid, u"Required Categories").c_str(), 0,
                     KEY_READ, key.Receive()) != ERROR_SUCCESS)
      return true;
    for (DWORD index = 0;; ++index) {
      char16_t name[kRegMaxKeyNameLength + 1];
      // RegEnumKeyEx takes the buffer size in cch and overwrites it with the length of the name,
      // so it must be set anew for each subkey.
      DWORD cch = std::size(name);
      const LONG error = RegEnumKeyEx(key.get(), index, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (error == ERROR_NO_MORE_ITEMS) return true;
      if (error != ERROR_SUCCESS) return false;
      // A name that is not a GUID is a requirement that cannot be matched, so the class is turned
      // down, as it is when enumeration fails.
      const auto catid = GuidFromString(std::u16string_view(name, cch));
      if (!catid || !Contains(allowed, count, *catid)) return false;
    }
  }
};

HRESULT CreateComponentCategoriesManager(IUnknown* outer, REFIID iid, void** out) noexcept {
  return ComObject<ComponentCategoriesManager>::Create(outer, iid, out);
}

// Pairs the CLSID with its creation function during static initialisation.
const detail::BuiltInClass componentCategoriesManagerClass(CLSID_StdComponentCategoriesMgr,
                                                           &CreateComponentCategoriesManager);

}  // namespace
}  // namespace platform
