#include "CDriverWizard.h"

#include <new>

#include "platform/log.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

CDriverWizard::CDriverWizard() {
  // Every new wizard offers these, in this order; a failure leaves one out.
  static constexpr GUID kAllItems{};
  const struct {
    const OLECHAR* name;
    const GUID* category;
  } defaults[] = {
      {u"All Items", &kAllItems},
      {u"News", &CATID_Kiv2News},
      {u"Financial", &CATID_Kiv2Financial},
      {u"Sports", &CATID_Kiv2Sports},
      {u"Weather", &CATID_Kiv2Weather},
  };
  for (const auto& entry : defaults) AddCategory(entry.name, const_cast<GUID*>(entry.category));
}

HRESULT CDriverWizard::AddCategory(LPCOLESTR name, GUID* category) {
  if (!name || !category) return E_POINTER;
  try {
    categories_.push_back(DriverCategory{std::u16string(name), *category});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CDriverWizard::RemoveAllCategories() {
  categories_.clear();
  return S_OK;
}

HRESULT CDriverWizard::Open(HWND hwndParent, IKiv2Object* parent, IKiv2Object** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  platform::ComPtr<IZLBindContextPrivate> parentPrivate;
  if (!parent || FAILED(parent->QueryInterface(IID_IZLBindContextPrivate,
                                               parentPrivate.ReleaseAndGetVoidAddressOf())) ||
      !parentPrivate)
    return E_INVALIDARG;

  // Each Open starts afresh, so a wizard opened twice lists every class once.
  candidates_.clear();
  chosen_.Reset();

  CAUUID types{};
  if (FAILED(parentPrivate->GetChildTypes(&types))) return E_FAIL;
  for (ULONG i = 0; i < types.cElems; ++i) {
    platform::ComPtr<IKiv2Object> candidate;
    if (SUCCEEDED(CoCreateInstance(types.pElems[i], nullptr, CLSCTX_ALL, IID_IKiv2Object,
                                   candidate.ReleaseAndGetVoidAddressOf())) &&
        candidate)
      candidates_.push_back(std::move(candidate));
  }
  CoTaskMemFree(types.pElems);

  // Qt's widgets live on the GUI thread alone: elsewhere no dialog can be
  // made, which ends Open as a dialog that failed to start does.
  if (!platform::IsGuiThread()) {
    platform::PlatformLog(platform::LogLevel::Error,
                          "The driver wizard was opened off the GUI thread; no dialog was shown");
    return S_FALSE;
  }
  int result = IDCANCEL;
  {
    CDriverWizardDlg dialog(platform::WidgetFromHwnd(hwndParent), categories_, candidates_,
                            chosen_);
    result = platform::RunModal(dialog);
  }
  if (result != IDOK || !chosen_) return S_FALSE;
  return chosen_.CopyTo(object);
}
