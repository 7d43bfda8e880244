/*
 * Asks for one file and runs the given import on each object in turn, showing a box for each
 * outcome. An import that fails does not stop the loop, but an object of the wrong kind does.
 */
#include "ImportFileIntoDrivers.h"

#include <string>

#include "CSportsDriverModule.h"
#include "platform/commdlg.h"
#include "platform/winuser.h"

HRESULT ImportFileIntoDrivers(HWND page, const std::vector<platform::ComPtr<IUnknown>>& objects,
                              const DriverFileImport& import) {
  // The dialog reads this buffer as the initial file name, so it must start out empty.
  char16_t path[260] = {};
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = GetActiveWindow();
  request.lpstrFile = path;
  request.nMaxFile = 260;
  // The drivers read XML files; any other file can still be picked.
  request.lpstrFilter = u"XML Files (*.xml)\0*.xml;*.XML\0All Files (*.*)\0*.*\0";
  request.nFilterIndex = 1;
  request.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&request)) return S_FALSE;
  const std::u16string chosen(path);
  CSportsDriverModule& module = CSportsDriverModule::Instance();
  for (const auto& object : objects) {
    // Discards a cause left by an earlier call, so that the failure box cannot show it for this
    // import.
    static_cast<void>(module.TakeCallFailure());
    const HRESULT hr = import(object.Get(), chosen.c_str());
    // Returns without a box; objects before this one have already been imported and later ones are
    // not tried.
    if (hr == E_NOINTERFACE) return E_POINTER;
    if (FAILED(hr)) {
      const std::u16string cause = module.TakeCallFailure();
      const std::u16string text =
          u"Failed to import " + chosen + (cause.empty() ? u"." : u": " + cause);
      MessageBoxW(page, text.c_str(), u"Import Failed", MB_OK | MB_ICONERROR);
    } else {
      const std::u16string text = u"Import of file '" + chosen + u"' succeeded!";
      MessageBoxW(page, text.c_str(), u"Import Succeeded", MB_OK | MB_ICONINFORMATION);
    }
  }
  return S_OK;
}
