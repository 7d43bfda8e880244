/*
 * Gates object creation by class id and then performs it. Create runs Check before anything else,
 * so a refused id never reaches CoCreateInstance, and it hands out the object only once the
 * required interface has answered. Check looks through the explicit list before it asks about
 * categories, which takes a COM call for each one.
 */
#include "CZLAllowedClasses.h"

#include <algorithm>

#include "Kiv2.h"
#include "platform/categories.h"
#include "platform/comptr.h"
#include "platform/stream.h"

namespace {

bool Lists(std::span<const CLSID> classes, REFCLSID clsid) noexcept {
  return std::any_of(classes.begin(), classes.end(),
                     [&](const CLSID& listed) { return IsEqualCLSID(listed, clsid); });
}

// Each failure counts as "not implemented", so when the category manager cannot be created the
// class is refused, not let through.
bool ImplementsAny(std::span<const CATID> categories, REFCLSID clsid) noexcept {
  if (categories.empty()) return false;
  platform::ComPtr<ICatInformation> information;
  if (FAILED(information.CoCreateInstance(CLSID_StdComponentCategoriesMgr))) return false;
  for (const CATID& category : categories) {
    CATID implemented[] = {category};
    // A class outside the category gives S_FALSE, which SUCCEEDED would accept, hence the
    // comparison with S_OK. The count of -1 leaves the class's required categories out of the
    // question.
    if (information->IsClassOfCategories(clsid, 1, implemented, static_cast<ULONG>(-1), nullptr) ==
        S_OK)
      return true;
  }
  return false;
}

constexpr CLSID kMessageModelClasses[] = {
    CLSID_CXMessage,  CLSID_CXMessages, CLSID_CXElements,  CLSID_CXValue,
    CLSID_CXValues,   CLSID_CXResponse, CLSID_CXParameter, CLSID_CXCommand,
    CLSID_CXCommands, CLSID_CXParams,   CLSID_CXSchema,    CLSID_CXSchemaElement,
};

}  // namespace

HRESULT CZLAllowedClasses::Check(const CZLAllowedClasses* set, REFCLSID clsid) noexcept {
  // The null class names nothing: an unfilled entry of a set allows nothing.
  if (!set || IsEqualCLSID(clsid, CLSID_NULL)) return E_ACCESSDENIED;
  // Settled here so the stream IID never goes to the category manager; an entry in classes admits
  // it just as allowStream does.
  if (IsEqualCLSID(clsid, IID_IStream))
    return set->allowStream || Lists(set->classes, clsid) ? S_OK : E_ACCESSDENIED;
  if (Lists(set->classes, clsid) || ImplementsAny(set->categories, clsid)) return S_OK;
  return E_ACCESSDENIED;
}

HRESULT CZLAllowedClasses::Create(const CZLAllowedClasses* set, REFCLSID clsid,
                                  IUnknown** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = Check(set, clsid);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IUnknown> created;
  if (IsEqualCLSID(clsid, IID_IStream)) {
    platform::ComPtr<IStream> stream;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!stream) return E_FAIL;
    created = stream;
  } else {
    hr = created.CoCreateInstance(clsid);
    if (FAILED(hr)) return hr;
  }
  // Check has already refused a null set, so set can be dereferenced. The queried pointer is only
  // a probe, and on refusal created releases the new object.
  if (set->requiredInterface) {
    platform::ComPtr<IUnknown> required;
    if (FAILED(
            created.QueryInterface(*set->requiredInterface, required.ReleaseAndGetVoidAddressOf())))
      return E_ACCESSDENIED;
  }
  *object = created.Detach();
  return S_OK;
}

const CZLAllowedClasses& CZLAllowedClasses::AttributeValues() noexcept {
  static constexpr CZLAllowedClasses kSet{kMessageModelClasses, {}, nullptr, true};
  return kSet;
}
