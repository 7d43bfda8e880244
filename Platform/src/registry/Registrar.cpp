// Writes and removes the standard keys of a module's classes, in the order
// the components expect: each class's ProgIDs and CLSID keys, its own
// additions, its categories through the categories manager; then, once per
// module, its AppID and type-library keys. A whole module is one registry
// batch, so other processes see all of its keys or none.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/categories.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "registry/RegistryHelpers.h"

namespace platform {
namespace {

using registry::DeleteTreeIfPresent;
using registry::ReadString;
using registry::WriteString;

// The IStream IID stands for "a memory stream" where a class id is expected
// and must never name a registered class.
constexpr CLSID kStreamIid = MakeGuid("0000000C-0000-0000-C000-000000000046");
constexpr LCID kEnglishUs = 1033;

// ERROR_SUCCESS (0) maps to S_OK, so a success code can go through here unchecked;
// ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// A null text becomes an empty string, because building std::u16string from a null pointer is
// undefined.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

bool Has(const char16_t* text) { return text && *text; }

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

// With no slash in the path, rfind returns npos and npos + 1 wraps to 0, so the whole text is the
// name. "/opt/zan/libzan.so" gives "libzan.so".
std::u16string FileName(const std::string& path) {
  return Utf8ToUtf16(path.substr(path.rfind('/') + 1));
}

// The caller must have checked that typeLibId is set, since it is dereferenced here. Both version
// numbers are written in hexadecimal, so major 1 and minor 10 give the subkey "1.a"; registering
// and unregistering must build the same text to meet at the same key.
std::u16string TypeLibVersionKey(const ClassRegistration& r) {
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", r.typeLibMajor, r.typeLibMinor);
  return u"TypeLib\\" + GuidToString(*r.typeLibId) + u"\\" + Utf8ToUtf16(version);
}

// Runs the writes in order and stops at the first failure.
class Steps {
 public:
  // Keeps the first error it is given: a later result, good or bad, does not replace it. The write
  // has already run when its result arrives here as the argument.
  void operator()(LONG error) {
    if (error_ == ERROR_SUCCESS) error_ = error;
  }
  HRESULT Result() const { return FromWin32(error_); }
  bool Failed() const { return error_ != ERROR_SUCCESS; }

 private:
  LONG error_ = ERROR_SUCCESS;
};

// Describes each category to the categories manager before linking the class to them. A class
// without categories returns early, so it does not need the manager at all.
HRESULT RegisterCategoriesOf(REFCLSID clsid, const ClassRegistration& r) {
  if (r.implementedCategories.empty()) return S_OK;
  ComPtr<ICatRegister> manager;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatRegister, manager.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // The manager takes a count and a pointer to an array, so the ids are first copied into
  // contiguous, writable storage.
  std::vector<CATID> catids(r.implementedCategories.begin(), r.implementedCategories.end());
  for (const CATID& catid : catids) {
    // The empty braces zero the description, so any part the copy below does not reach stays zero.
    // Each category gets the same description text.
    CATEGORYINFO info{catid, kEnglishUs, {}};
    std::copy(std::begin(kZanLibCategoryDescription), std::end(kZanLibCategoryDescription),
              info.szDescription);
    hr = manager->RegisterCategories(1, &info);
    if (FAILED(hr)) return hr;
  }
  return manager->RegisterClassImplCategories(clsid, static_cast<ULONG>(catids.size()), catids.data());
}

// Takes back only the links between this class and its categories. The categories themselves stay
// registered, as other classes may still implement them.
HRESULT UnregisterCategoriesOf(REFCLSID clsid, const ClassRegistration& r) {
  if (r.implementedCategories.empty()) return S_OK;
  ComPtr<ICatRegister> manager;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatRegister, manager.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  std::vector<CATID> catids(r.implementedCategories.begin(), r.implementedCategories.end());
  return manager->UnRegisterClassImplCategories(clsid, static_cast<ULONG>(catids.size()),
                                                catids.data());
}

// Writes the ProgID keys, then the CLSID key with its subkeys, then runs the hook, and links the
// categories last. It undoes nothing on failure: RegisterClasses drops the batch when an error
// comes back.
HRESULT RegisterClass(REFCLSID clsid, const ClassRegistration& r, const std::u16string& modulePath) {
  if (IsEqualGUID(clsid, kStreamIid)) {
    PlatformLog(LogLevel::Error, "refused to register the IStream IID as a class id");
    return E_INVALIDARG;
  }
  const std::u16string name = Text(r.friendlyName);
  const std::u16string clsidText = GuidToString(clsid);
  const std::u16string classKey = ClassKey(clsid);
  Steps step;
  if (Has(r.progId)) {
    step(WriteString(HKEY_CLASSES_ROOT, r.progId, nullptr, name));
    step(WriteString(HKEY_CLASSES_ROOT, Text(r.progId) + u"\\CLSID", nullptr, clsidText));
  }
  // The version-independent name leads to the class directly through its CLSID subkey, and CurVer
  // points on to the versioned ProgID. Without a versioned ProgID there is nothing for CurVer to
  // name, so it is left out.
  if (Has(r.versionIndependentProgId)) {
    const std::u16string key = r.versionIndependentProgId;
    step(WriteString(HKEY_CLASSES_ROOT, key, nullptr, name));
    step(WriteString(HKEY_CLASSES_ROOT, key + u"\\CLSID", nullptr, clsidText));
    if (Has(r.progId)) step(WriteString(HKEY_CLASSES_ROOT, key + u"\\CurVer", nullptr, r.progId));
  }
  step(WriteString(HKEY_CLASSES_ROOT, classKey, nullptr, name));
  if (Has(r.progId)) step(WriteString(HKEY_CLASSES_ROOT, classKey + u"\\ProgID", nullptr, r.progId));
  if (Has(r.versionIndependentProgId))
    step(WriteString(HKEY_CLASSES_ROOT, classKey + u"\\VersionIndependentProgID", nullptr,
                     r.versionIndependentProgId));
  {
    // Programmable carries no value; the key's presence is the whole information. It is created
    // directly, not through WriteString, which would also set a default value, and the scope
    // closes the handle at once.
    registry::ScopedKey programmable;
    step(RegCreateKeyEx(HKEY_CLASSES_ROOT, (classKey + u"\\Programmable").c_str(), 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, programmable.Receive(), nullptr));
  }
  step(WriteString(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", nullptr, modulePath));
  // ThreadingModel is a named value on the InprocServer32 key whose default value was just set to
  // the module path, so both calls must use the same key text.
  if (Has(r.threadingModel))
    step(WriteString(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", u"ThreadingModel",
                     r.threadingModel));
  if (r.typeLibId)
    step(WriteString(HKEY_CLASSES_ROOT, classKey + u"\\TypeLib", nullptr, GuidToString(*r.typeLibId)));
  if (r.appId) step(WriteString(HKEY_CLASSES_ROOT, classKey, u"AppID", GuidToString(*r.appId)));
  // The hook and the categories manager are not called once a standard key has failed.
  if (step.Failed()) return step.Result();
  // The hook gets true when registering and false when unregistering. It runs after the standard
  // keys are written, so what it adds can build on them or replace them.
  if (r.hook) {
    const HRESULT hr = r.hook(clsid, true);
    if (FAILED(hr)) return hr;
  }
  return RegisterCategoriesOf(clsid, r);
}

// A ProgID key goes only while it still names this class: another module
// may have taken the name over since.
LONG DeleteProgId(const char16_t* progId, const std::u16string& clsidText) {
  // A class without this ProgID has nothing to delete, which counts as success.
  if (!Has(progId)) return ERROR_SUCCESS;
  std::u16string named;
  // Both texts are parsed, so the ids are compared and not their spelling. When the CLSID subkey
  // is missing or not a string, ReadString returns false and the ProgID key is deleted, since it
  // names no other class.
  if (ReadString(HKEY_CLASSES_ROOT, Text(progId) + u"\\CLSID", nullptr, named) &&
      GuidFromString(named) != GuidFromString(clsidText))
    return ERROR_SUCCESS;
  return DeleteTreeIfPresent(HKEY_CLASSES_ROOT, progId);
}

// Runs the steps of RegisterClass roughly backwards: the hook goes first, while the class's keys
// are still there for it to use, then the categories, then the ProgIDs and the CLSID key.
HRESULT UnregisterClass(REFCLSID clsid, const ClassRegistration& r) {
  if (r.hook) {
    const HRESULT hr = r.hook(clsid, false);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = UnregisterCategoriesOf(clsid, r);
  if (FAILED(hr)) return hr;
  const std::u16string clsidText = GuidToString(clsid);
  Steps step;
  step(DeleteProgId(r.progId, clsidText));
  step(DeleteProgId(r.versionIndependentProgId, clsidText));
  // Deleting the tree takes InprocServer32, ProgID, TypeLib, Programmable and whatever else lies
  // below the CLSID key, so they need no steps of their own. A key that is already gone counts as
  // success.
  step(DeleteTreeIfPresent(HKEY_CLASSES_ROOT, ClassKey(clsid)));
  return step.Result();
}

HRESULT RegisterModuleKeys(const ClassRegistration& r, const std::string& modulePath) {
  Steps step;
  // An AppID needs two keys: one under its GUID that holds the display name, and one under the
  // module's file name whose AppID value leads back to the GUID. For libzan.so that is
  // AppID\{guid} and AppID\libzan.so.
  if (r.appId) {
    const std::u16string appId = GuidToString(*r.appId);
    const std::u16string fileName = FileName(modulePath);
    // The file name stands in when the record has no application name.
    step(WriteString(HKEY_CLASSES_ROOT, u"AppID\\" + appId, nullptr,
                     Has(r.appName) ? Text(r.appName) : fileName));
    step(WriteString(HKEY_CLASSES_ROOT, u"AppID\\" + fileName, u"AppID", appId));
  }
  if (r.typeLibId)
    step(WriteString(HKEY_CLASSES_ROOT, TypeLibVersionKey(r), nullptr, Text(r.typeLibName)));
  return step.Result();
}

HRESULT UnregisterModuleKeys(const ClassRegistration& r, const std::string& modulePath) {
  Steps step;
  if (r.appId) {
    step(DeleteTreeIfPresent(HKEY_CLASSES_ROOT, u"AppID\\" + GuidToString(*r.appId)));
    step(DeleteTreeIfPresent(HKEY_CLASSES_ROOT, u"AppID\\" + FileName(modulePath)));
  }
  // The version key must go first: RegDeleteKey refuses a key that still has subkeys, so in the
  // other order the library key would stay behind.
  if (r.typeLibId) {
    step(DeleteTreeIfPresent(HKEY_CLASSES_ROOT, TypeLibVersionKey(r)));
    // The library key itself goes with its last version.
    const LONG error = RegDeleteKey(HKEY_CLASSES_ROOT, (u"TypeLib\\" + GuidToString(*r.typeLibId)).c_str());
    // ERROR_ACCESS_DENIED here means that another version is still registered below the library,
    // and ERROR_FILE_NOT_FOUND that the key is already gone. Both are normal ends; other errors
    // are kept.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_FILE_NOT_FOUND) step(error);
  }
  return step.Result();
}

// The records that carry module-wide keys, each AppID and library once.
std::vector<const ClassRegistration*> ModuleRecords(std::span<const ClassEntry> classes) {
  std::vector<const ClassRegistration*> records;
  std::vector<GUID> seen;
  // Returns true the first time a GUID is met and remembers it; null and repeated ids give false.
  auto first = [&](const GUID* guid) {
    if (!guid || std::find(seen.begin(), seen.end(), *guid) != seen.end()) return false;
    seen.push_back(*guid);
    return true;
  };
  for (const ClassEntry& entry : classes) {
    const ClassRegistration* r = entry.registration;
    if (!r) continue;
    // Both calls must run before the test. Joined by ||, a new AppID would skip the library, which
    // would then still count as new at the next class. With two classes sharing AppID A and
    // library L, the first is recorded and marks both, and the second is left out.
    const bool newApp = first(r->appId);
    const bool newLib = first(r->typeLibId);
    if (!newApp && !newLib) continue;
    // The pointers refer to the callers' registrations, so the result is valid only as long as
    // those are.
    records.push_back(r);
  }
  return records;
}

}  // namespace

// Registers or unregisters all classes of a module as one unit. The function is noexcept, so the
// work runs inside CallAtBoundary.
HRESULT RegisterClasses(HMODULE module, std::span<const ClassEntry> classes, bool registering) noexcept {
  return CallAtBoundary([&]() -> HRESULT {
    const std::string modulePath = ModulePath(module);
    if (modulePath.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // Must be open before the first key is touched. Each return before Commit below destroys it
    // uncommitted.
    RegistryBatch batch;
    if (batch.Status() != ERROR_SUCCESS) return FromWin32(batch.Status());
    const std::u16string widePath = Utf8ToUtf16(modulePath);
    for (const ClassEntry& entry : classes) {
      // An entry without a registration record has no keys to write or remove.
      if (!entry.registration) continue;
      const HRESULT hr = registering ? RegisterClass(*entry.clsid, *entry.registration, widePath)
                                     : UnregisterClass(*entry.clsid, *entry.registration);
      if (FAILED(hr)) return hr;  // the batch is discarded: nothing of the module is written
    }
    // Module-wide keys come after the classes and are handled once per record, not once per class.
    for (const ClassRegistration* r : ModuleRecords(classes)) {
      const HRESULT hr =
          registering ? RegisterModuleKeys(*r, modulePath) : UnregisterModuleKeys(*r, modulePath);
      if (FAILED(hr)) return hr;
    }
    // Commit can fail as well, and its error becomes the result of the whole call.
    return FromWin32(batch.Commit());
  });
}

}  // namespace platform
