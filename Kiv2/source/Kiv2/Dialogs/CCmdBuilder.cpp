#include "CCmdBuilder.h"

#include "CCmdBuilderDlg.h"
#include "StreamPersistence.h"
#include "platform/log.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/stream.h"

HRESULT CCmdBuilder::Open(HWND hwndParent, ULONG count, IUnknown** objects) {
  if (count != 1 || !objects) return E_INVALIDARG;
  command_.Reset();
  working_.Reset();
  if (objects[0])
    objects[0]->QueryInterface(IID_IZLCACommand, command_.ReleaseAndGetVoidAddressOf());
  const HRESULT hr = MakeWorkingCopy();
  if (FAILED(hr)) {
    working_.Reset();
    return hr;
  }

  // Qt's widgets live on the GUI thread alone: elsewhere no dialog can be
  // made, which ends Open as a dialog that failed to start does.
  if (!platform::IsGuiThread()) {
    platform::PlatformLog(platform::LogLevel::Error,
                          "The command builder was opened off the GUI thread; no dialog was shown");
    return S_FALSE;
  }
  // The dialog and the write-back keep their own references: an Open nested
  // in the dialog's loop replaces the builder's.
  const platform::ComPtr<IZLCACommand> command = command_;
  const platform::ComPtr<IZLCACommand> working = working_;
  int result = IDCANCEL;
  {
    CCmdBuilderDlg dialog(platform::WidgetFromHwnd(hwndParent), command, working, setIndex_,
                          identifierType_);
    result = platform::RunModal(dialog);
  }
  if (result != IDOK) return S_FALSE;
  return WriteBack(command.Get(), working.Get());
}

HRESULT CCmdBuilder::MakeWorkingCopy() {
  platform::ComPtr<IPersistStreamInit> persist;
  if (!command_ ||
      FAILED(
          command_->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())) ||
      !persist)
    return E_NOINTERFACE;
  CLSID clsid{};
  if (FAILED(persist->GetClassID(&clsid))) return E_FAIL;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                                working_.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!working_) return E_NOINTERFACE;
  return CopyObjectState(working_.Get(), command_.Get());
}

HRESULT CCmdBuilder::WriteBack(IZLCACommand* command, IZLCACommand* working) {
  platform::ComPtr<IPersistStreamInit> persist;
  if (FAILED(
          command->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())) ||
      !persist)
    return E_NOINTERFACE;
  // The copy below replaces the command's state only after its sets are gone;
  // the snapshot lets a failed copy leave the command as the operator found it.
  platform::ComPtr<IStream> snapshot;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, snapshot.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = persist->Save(snapshot.Get(), FALSE);
  if (FAILED(hr)) return hr;

  command->RemoveParams(-1);
  hr = CopyObjectState(command, working);
  if (FAILED(hr)) {
    LARGE_INTEGER start{};
    snapshot->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(persist->Load(snapshot.Get())))
      platform::PlatformLog(platform::LogLevel::Error,
                            "The command builder could not restore a command after a failed "
                            "write-back");
    return hr;
  }
  return S_OK;
}
