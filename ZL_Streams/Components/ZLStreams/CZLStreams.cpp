#include "CZLStreams.h"

#include "platform/categories.h"
#include "platform/registrar.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr CATID kSafeCategories[] = {CATID_SafeForScripting, CATID_SafeForInitializing};

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLStreams.1",
    .versionIndependentProgId = u"ZLStreams.ZLStreams",
    .friendlyName = u"CZLStreams Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
    .implementedCategories = kSafeCategories,
};

// A configuration may hold stream objects and transports, nothing else.
constexpr CLSID kStreamClasses[] = {CLSID_CZLStream};
constexpr CATID kTransportCategories[] = {CATID_ZLStream};
constexpr CZLAllowedClasses kItemClasses{kStreamClasses, kTransportCategories, &IID_IZLStream,
                                         false};

}  // namespace

const platform::ClassRegistration& CZLStreams::Registration() noexcept { return kRegistration; }

const CZLAllowedClasses& CZLStreams::ItemClasses() noexcept { return kItemClasses; }

HRESULT CZLStreams::get__NewEnum(IUnknown** pVal) {
  if (pVal) *pVal = nullptr;
  return E_NOTIMPL;
}

HRESULT CZLStreams::GetItemByName(BSTR bstrName, IZLStream** ppVal) {
  if (!bstrName || !ppVal) return E_POINTER;
  *ppVal = nullptr;
  CZLCritSecLock lock(ObjectLock());
  const std::u16string_view wanted(bstrName, SysStringLen(bstrName));
  for (const ComPtr<IZLStream>& item : Entries()) {
    Bstr name;
    if (FAILED(item->get_Name(name.Out()))) continue;
    if (name.View() == wanted) {
      *ppVal = ComPtr<IZLStream>(item).Detach();
      return S_OK;
    }
  }
  return E_INVALIDARG;
}
