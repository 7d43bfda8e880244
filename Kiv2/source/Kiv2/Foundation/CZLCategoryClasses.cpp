/*
 * Lists the classes registered in a component category and updates the category keys when a class
 * is registered or unregistered. Load reads the class ids from the subkeys of the category's key
 * under HKEY_CLASSES_ROOT into an array the object owns, and GetClassIDs hands out a copy of it.
 * UpdateRegistry works apart from that array: it walks a map that ends at a null catid, writes or
 * deletes the keys that Load reads, and tells the system's category manager about the implemented
 * categories.
 */
#include "CZLCategoryClasses.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/categories.h"
#include "platform/comptr.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/log.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace {

constexpr LCID kEnglishUs = 1033;
constexpr int kGuidBufferLength = 39;  // 38 characters and the terminator
constexpr char16_t kCategoriesKey[] = u"Component Categories\\";

// Closes its key when it goes out of scope; copying is barred because two owners would close one
// handle twice. Receive does not close a key already held, so use it once per object.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* Receive() noexcept { return &key_; }
  HKEY Get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The registry form of a GUID, or empty when it cannot be made.
std::u16string GuidText(REFGUID guid) {
  OLECHAR buffer[kGuidBufferLength] = {};
  if (StringFromGUID2(guid, buffer, kGuidBufferLength) == 0) return {};
  return buffer;
}

// Dropping the error leaves a manager-less platform with the system's own
// layout, which is what the listing reads.
platform::ComPtr<ICatRegister> CategoryManager() {
  platform::ComPtr<ICatRegister> manager;
  CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                   manager.ReleaseAndGetVoidAddressOf());
  return manager;
}

void RegisterCategory(ICatRegister* manager, REFCATID catid) {
  if (!manager) return;
  CATEGORYINFO info{catid, kEnglishUs, {}};
  const std::u16string_view description = platform::kZanLibCategoryDescription;
  // One element is kept back for the terminator, which the braces above have already set to zero;
  // a longer description is cut.
  const size_t length = std::min<size_t>(description.size(), std::size(info.szDescription) - 1);
  std::copy_n(description.begin(), length, info.szDescription);
  static_cast<void>(manager->RegisterCategories(1, &info));
}

void WriteClassKey(const std::u16string& path, LPCOLESTR typeName) {
  RegistryKey key;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_READ | KEY_WRITE, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
    return;
  // The key alone is what Load lists. The type name is just its default value, so a class without
  // one is still entered.
  if (!typeName || !*typeName) return;
  // The registry wants the size in bytes with the terminator counted in: a three-letter name gives
  // (3 + 1) * 2 = 8.
  const size_t bytes = (std::char_traits<char16_t>::length(typeName) + 1) * sizeof(OLECHAR);
  RegSetValueEx(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(typeName),
                static_cast<DWORD>(bytes));
}

void DeleteClassKey(const std::u16string& categoryPath, const std::u16string& clsidText) {
  RegistryKey category;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, categoryPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_READ | KEY_WRITE, nullptr, category.Receive(), nullptr) != ERROR_SUCCESS)
    return;
  // Removes the class's subkey with everything below it; the category key stays, since other
  // classes may be in it.
  RegDeleteTree(category.Get(), clsidText.c_str());
}

std::vector<CATID> ImplementedCategories(const ZLCategoryMapEntry* map) {
  std::vector<CATID> catids;
  for (const ZLCategoryMapEntry* entry = map; entry->catid; ++entry) {
    if (entry->kind == ZL_CATEGORY_IMPLEMENTED) catids.push_back(*entry->catid);
  }
  return catids;
}

}  // namespace

CZLCategoryClasses::~CZLCategoryClasses() { Free(); }

void CZLCategoryClasses::Free() noexcept {
  CoTaskMemFree(classes_);
  classes_ = nullptr;
  count_ = 0;
}

HRESULT CZLCategoryClasses::Load(REFCATID category) {
  // Emptying the list first means that a failed load leaves no classes from an earlier one.
  Free();
  const std::u16string catidText = GuidText(category);
  if (catidText.empty()) return E_FAIL;
  // Read access is all a listing needs: a user who may not write the class
  // registry still sees its classes.
  RegistryKey key;
  const LONG opened = RegOpenKeyEx(HKEY_CLASSES_ROOT, (kCategoriesKey + catidText).c_str(), 0,
                                   KEY_READ, key.Receive());
  if (opened != ERROR_SUCCESS) {
    // A category no module has registered into yet is an ordinary state
    // (a first start lists its drivers before any is installed): worth a
    // line in the log, not a warning for the operator.
    const bool absent = opened == ERROR_FILE_NOT_FOUND;
    std::u16string cause = platform::GetSystemMessageText(static_cast<DWORD>(opened));
    // System messages can end in a full stop and a line break, which would split the log sentence
    // this text is placed in.
    while (!cause.empty() && (cause.back() == u'\n' || cause.back() == u'\r' ||
                              cause.back() == u'.'))
      cause.pop_back();
    platform::PlatformLog(
        absent ? platform::LogLevel::Info : platform::LogLevel::Warning,
        "component category " + platform::Utf16ToUtf8(catidText) + " lists no classes: " +
            (absent ? std::string("no class is registered in it")
                    : "its key cannot be read: " + platform::Utf16ToUtf8(cause) + " (error " +
                          std::to_string(opened) + ")"));
    return E_FAIL;
  }
  std::vector<GUID> found;
  try {
    for (DWORD index = 0;; ++index) {
      // A name that does not fit the buffer ends the listing, as the end does.
      OLECHAR name[kGuidBufferLength] = {};
      // RegEnumKeyEx overwrites length with the number of characters it returned, so it is set
      // again on each pass: left at the 38 of one class id, it would be too small for the next,
      // which needs 39.
      DWORD length = kGuidBufferLength;
      if (RegEnumKeyEx(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      CLSID clsid;
      if (SUCCEEDED(CLSIDFromString(name, &clsid))) found.push_back(clsid);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A category key without classes is a success with a count of 0, unlike a key that cannot be
  // opened.
  if (found.empty()) return S_OK;
  classes_ = static_cast<GUID*>(CoTaskMemAlloc(found.size() * sizeof(GUID)));
  if (!classes_) return E_OUTOFMEMORY;
  std::copy(found.begin(), found.end(), classes_);
  count_ = static_cast<LONG>(found.size());
  return S_OK;
}

HRESULT CZLCategoryClasses::GetClassIDs(CAUUID* classes) const {
  if (!classes) return E_POINTER;
  classes->cElems = static_cast<ULONG>(count_);
  classes->pElems = nullptr;
  if (count_ == 0) return S_OK;
  // The caller owns this copy and frees it with CoTaskMemFree; it stays valid after the next Load.
  classes->pElems = static_cast<GUID*>(CoTaskMemAlloc(static_cast<size_t>(count_) * sizeof(GUID)));
  if (!classes->pElems) return E_OUTOFMEMORY;
  std::copy_n(classes_, count_, classes->pElems);
  return S_OK;
}

HRESULT CZLCategoryClasses::UpdateRegistry(REFCLSID clsid, const ZLCategoryMapEntry* map,
                                           LPCOLESTR typeName, bool registering) {
  if (!map) return E_POINTER;
  try {
    platform::ComPtr<ICatRegister> manager = CategoryManager();
    const std::u16string clsidText = GuidText(clsid);
    for (const ZLCategoryMapEntry* entry = map; entry->catid; ++entry) {
      if (registering) RegisterCategory(manager.Get(), *entry->catid);
      const std::u16string catidText = GuidText(*entry->catid);
      // With either text empty, the path would no longer name one class in one category, so the
      // entry's key is neither written nor deleted.
      if (catidText.empty() || clsidText.empty()) continue;
      const std::u16string categoryPath = kCategoriesKey + catidText;
      if (registering)
        WriteClassKey(categoryPath + u"\\" + clsidText, typeName);
      else
        DeleteClassKey(categoryPath, clsidText);
    }
    // Entries of other kinds still get their class key above, but the manager is told only of the
    // implemented ones, in one call.
    std::vector<CATID> implemented = ImplementedCategories(map);
    if (manager && !implemented.empty()) {
      const ULONG count = static_cast<ULONG>(implemented.size());
      if (registering)
        static_cast<void>(manager->RegisterClassImplCategories(clsid, count, implemented.data()));
      else
        static_cast<void>(manager->UnRegisterClassImplCategories(clsid, count, implemented.data()));
    }
  } catch (const std::bad_alloc&) {
    // A category step never fails the registration.
  }
  return S_OK;
}
