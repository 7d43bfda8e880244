/*
 * Fetches one address with a single GET and hands back the body as raw bytes. The stream object is
 * looked up by ProgID, set up, opened, read in one StreamIO call and closed. The optional cancel
 * is asked before the start, when it is armed and after the read, and at each point it turns the
 * result into E_ABORT.
 */
#include "HttpDownload.h"

#include "Zls.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/oleauto.h"
#include "platform/registrar.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;

HRESULT HttpGetBytes(const std::u16string& address, LONG maxBytes, CDownloadCancel* cancel,
                     std::string& bytes) {
  bytes.clear();
  if (cancel && cancel->Cancelled()) return E_ABORT;
  CLSID httpClass{};
  HRESULT hr = CLSIDFromProgID(u"ZLSHttp.ZLStreamHttp", &httpClass);
  if (FAILED(hr)) return hr;
  ComPtr<IZLStreamHttp> stream;
  hr = CoCreateInstance(httpClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamHttp,
                        stream.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!stream) return E_POINTER;
  // A client only: with its server half on, each download would listen on
  // port 80 of every interface for as long as the stream lives.
  if (FAILED(hr = stream->put_EnableRx(VARIANT_FALSE))) return hr;
  if (FAILED(hr = stream->put_Verb(Bstr(u"GET").Get()))) return hr;
  if (FAILED(hr = stream->put_Url(Bstr(address).Get()))) return hr;
  if (FAILED(hr = stream->Open())) return hr;
  // A false from Arm counts as a cancel since the first check. The lambda holds its own reference
  // to the stream.
  if (cancel && !cancel->Arm([stream] { stream->Close(); })) {
    stream->Close();
    return E_ABORT;
  }
  platform::Variant received;
  platform::Variant size(maxBytes);
  platform::Variant none;
  hr = stream->StreamIO(platform::Variant(u""), received.Out(), &size, none);
  if (cancel) cancel->Disarm();
  stream->Close();
  // Asked before hr, since a close in mid-read may surface as a StreamIO failure.
  if (cancel && cancel->Cancelled()) return E_ABORT;
  if (FAILED(hr)) return hr;
  // An answer of another type leaves bytes empty with S_OK.
  if (received.vt == (VT_ARRAY | VT_UI1) && received.parray) {
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(received.parray, 1, &lower);
    SafeArrayGetUBound(received.parray, 1, &upper);
    if (upper >= lower) {
      void* data = nullptr;
      if (FAILED(hr = SafeArrayAccessData(received.parray, &data))) return hr;
      // Both bounds are inclusive, so 0 to 4 gives 5 bytes.
      bytes.assign(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
      SafeArrayUnaccessData(received.parray);
    }
  }
  return S_OK;
}
