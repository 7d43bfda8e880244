#include "RlmxPlatformUi.h"

#include <cstdio>

#include "platform/com.h"
#include "platform/registrar.h"
#include "platform/olectl.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/unicode.h"
#include "platform/winuser.h"

RlmxPlatformUi::RlmxPlatformUi() = default;
RlmxPlatformUi::~RlmxPlatformUi() = default;

int RlmxPlatformUi::Ask(const std::u16string& text, const std::u16string& caption, UINT type) {
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), type);
}

void RlmxPlatformUi::Tell(const std::u16string& text, const std::u16string&, UINT) {
  std::fprintf(stderr, "rlmx: %s\n", platform::Utf16ToUtf8(text).c_str());
}

void RlmxPlatformUi::BeginWait() {
  // The cursor belongs to Qt's application; without one (the headless
  // program) there is nothing to show it on.
  if (platform::IsGuiThread())
    waits_.push_back(std::make_unique<platform::WaitCursor>());
  else
    waits_.push_back(nullptr);
}

void RlmxPlatformUi::EndWait() {
  if (!waits_.empty()) waits_.pop_back();
}

HRESULT RlmxPlatformUi::ShowPropertyFrame(HWND owner, UINT x, UINT y, const std::u16string& caption,
                                          ULONG objectCount, IUnknown** objects, ULONG pageCount,
                                          const CLSID* pages, LCID locale) {
  return OleCreatePropertyFrame(owner, x, y, caption.c_str(), objectCount, objects, pageCount,
                                pages, locale, 0, nullptr);
}

HRESULT RlmxPlatformUi::CreateDriverWizard(IKiv2Wizard** wizard) {
  if (!wizard) return E_POINTER;
  *wizard = nullptr;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZKiv2.DriverWizard", &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Wizard,
                          reinterpret_cast<void**>(wizard));
}

int RlmxPlatformUi::RunOutputSetupDialog(IZLStream*, const std::u16string&, CommandMap*) {
  return IDCANCEL;
}
