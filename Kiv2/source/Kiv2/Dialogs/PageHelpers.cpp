/*
 * Supplies a bold font and shows an object's property pages, either in the platform's frame or
 * through a replaceable hook that all callers share.
 */
#include "PageHelpers.h"

#include <QWidget>

#include <utility>

#include "platform/PlatformInterfaces.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"

namespace {

// A function-local static is constructed on first use, so the hook does not depend on the
// initialisation order of other globals.
PropertyFrameHook& FrameHook() {
  static PropertyFrameHook hook;
  return hook;
}

}  // namespace

QFont BoldFontOf(QWidget* widget) {
  QFont font = widget ? widget->font() : QFont();
  font.setWeight(QFont::Bold);
  return font;
}

HRESULT ShowObjectPropertyFrame(QWidget* owner, IUnknown* object, const OLECHAR* caption) {
  if (!object) return E_POINTER;
  platform::ComPtr<ISpecifyPropertyPages> specify;
  if (FAILED(object->QueryInterface(IID_ISpecifyPropertyPages,
                                    specify.ReleaseAndGetVoidAddressOf())) ||
      !specify)
    return E_NOINTERFACE;
  CAUUID pages{};
  // Failing to list pages counts as having none, so the caller gets success and no frame appears.
  if (FAILED(specify->GetPages(&pages))) return S_OK;
  HRESULT hr = S_OK;
  if (const PropertyFrameHook& hook = FrameHook()) {
    const std::vector<CLSID> named(pages.pElems, pages.pElems + pages.cElems);
    hr = hook(owner, caption, object, named);
  } else {
    IUnknown* objects[] = {object};
    hr = OleCreatePropertyFrame(platform::HwndFromWidget(owner), 50, 50, caption, 1, objects,
                                pages.cElems, pages.pElems, 0, 0, nullptr);
  }
  // GetPages hands the array to the caller, so it is freed here after either branch.
  CoTaskMemFree(pages.pElems);
  return hr;
}

PropertyFrameHook SetPropertyFrameHookForTest(PropertyFrameHook hook) {
  return std::exchange(FrameHook(), std::move(hook));
}
