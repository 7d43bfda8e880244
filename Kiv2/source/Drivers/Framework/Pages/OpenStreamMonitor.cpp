/*
 * Finds the monitor's class by its ProgID, creates it in process, gives it the one stream and
 * opens it. SetObjects has to come before Open, so that the sheet has its stream when it appears.
 */
#include "OpenStreamMonitor.h"

#include "Zls.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/registrar.h"

using platform::ComPtr;

HRESULT OpenStreamMonitor(IUnknown* stream) {
  if (!stream) return E_POINTER;
  CLSID monitorClass{};
  HRESULT hr = CLSIDFromProgID(u"ZLStreams.ZLSPSTools", &monitorClass);
  if (FAILED(hr)) return hr;
  ComPtr<IZLSPropertySheet> monitor;
  hr = CoCreateInstance(monitorClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                        monitor.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!monitor) return E_NOINTERFACE;
  IUnknown* objects[] = {stream};
  hr = monitor->SetObjects(objects, 1);
  if (FAILED(hr)) return hr;
  return monitor->Open(nullptr, -1, -1, VARIANT_FALSE);
}
