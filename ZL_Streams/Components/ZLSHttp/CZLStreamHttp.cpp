/*
 * Implements a stream that sends data as HTTP requests and passes the answers on as received data,
 * with a listening socket as its other side. _Open copies the settings, opens the client when
 * sending is enabled and a URL is set, then starts listening when receiving is enabled; _Close
 * takes both down. While open, _Write feeds an answer to HandleReceivedData, whereas StreamIO
 * returns it to the caller and raises the events itself. objectLock_ guards the settings and
 * connections, hookLock_ the copies of verb and host that are read without it, and requestLock_
 * admits one request at a time to the client. Where objectLock_ and hookLock_ are both held,
 * objectLock_ is taken first.
 */
#include "CZLStreamHttp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "CZLSocketAddress.h"
#include "InetUrl.h"
#include "VariantBytes.h"
#include "platform/format.h"

namespace {

constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006);  // E_HANDLE

// Adds the settings page's class id to an ordinary dispatch row, which ties the persisted property
// to the page.
constexpr XmlPropMapEntry PageEditedRow(const OLECHAR* path, DISPID dispid, VARTYPE type) noexcept {
  XmlPropMapEntry row = XmlDispatchRow(path, dispid, &IID_IZLStream, type);
  row.pageClsid = &CLSID_CZLSPPHttp;
  return row;
}

// On success the caller owns the new BSTR and frees it with SysFreeString.
HRESULT NewText(std::u16string_view text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Makes an independent copy, so the text stays usable after the lock around the setting is
// released. A null BSTR becomes an empty string.
std::u16string TextOf(const platform::Bstr& text) {
  const BSTR raw = text.Get();
  return raw ? std::u16string(raw, SysStringLen(raw)) : std::u16string();
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// VariantToBytes hands its buffer over as COM task memory, so it has to go back through
// CoTaskMemFree and not delete.
struct TaskMemFree {
  void operator()(BYTE* bytes) const { CoTaskMemFree(bytes); }
};
using TaskBytes = std::unique_ptr<BYTE, TaskMemFree>;

// The bytes of a value, at most `limit` of them (a longer value is cut).
HRESULT BytesOfValue(const VARIANT& value, BOOL unicode, std::vector<BYTE>& out) {
  // The conversion works on a copy, so the caller's VARIANT keeps its type and value.
  platform::Variant copy;
  HRESULT hr = VariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  BYTE* bytes = nullptr;
  ULONG count = 0;
  const int converted =
      VariantToBytes(&copy, &bytes, &count, unicode, CZLStreamHttp::kStreamIoLimit);
  // Takes ownership before the result is tested, so that the failure return and an exception in
  // assign both free the buffer.
  TaskBytes owned(bytes);
  if (converted == kVariantBytesFailed) return E_INVALIDARG;
  try {
    out.assign(owned.get(), owned.get() + count);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Where the response ends after the first character of the terminator set:
// single bytes, or with `unicode` two-byte characters at even offsets.
size_t EndAfterTerminator(const std::vector<BYTE>& response, const std::vector<BYTE>& set,
                          bool unicode) {
  // The set lists single characters, not a sequence. For the response "OK\r\nX" and the set "\r\n"
  // the result is 3, just after the "\r"; with the set "\n" it is 4. The terminator itself is
  // kept, and with no match the whole length is returned.
  if (set.empty()) return response.size();
  if (!unicode) {
    for (size_t i = 0; i < response.size(); ++i)
      if (std::find(set.begin(), set.end(), response[i]) != set.end()) return i + 1;
    return response.size();
  }
  // Stepping by two from offset 0 keeps the comparison on whole characters; a match across the
  // halves of two neighbours would cut in the middle of one. An odd last byte on either side is
  // ignored.
  for (size_t i = 0; i + 1 < response.size(); i += 2) {
    for (size_t j = 0; j + 1 < set.size(); j += 2)
      if (response[i] == set[j] && response[i + 1] == set[j + 1]) return i + 2;
  }
  return response.size();
}

}  // namespace

// ---- The class ----------------------------------------------------------------------------

std::span<const platform::InterfaceEntry> CZLStreamHttp::InterfaceMap() noexcept {
  // The last entry has no interface id of its own; it passes the query on to the base class's map
  // through BaseInterfaces.
  static constexpr platform::InterfaceEntry map[] = {
      Interface<IZLStreamHttp>(),
      PagesEntry(),
      {nullptr, nullptr, &BaseInterfaces},
  };
  return map;
}

HRESULT CZLStreamHttp::BaseInterfaces(void* object, REFIID iid, void** out) noexcept {
  return platform::QueryBaseInterfaceMap<Base>(object, iid, out);
}

XmlPropMapEntry* CZLStreamHttp::GetXmlPropMap(ULONG* count) noexcept {
  // The static map is built on the first call and shared by all instances, so it must hold nothing
  // that belongs to one object.
  static auto map = MakeTransportPropMap<CZLStreamHttp>(
      std::array{&CLSID_CZLSPPHttp},
      std::array{
          PageEditedRow(u"Http/@Port", DISPID_ZLSHTTP_PORT, VT_I4),
          PageEditedRow(u"Http/@Verb", DISPID_ZLSHTTP_VERB, VT_BSTR),
          PageEditedRow(u"Http/@Url", DISPID_ZLSHTTP_URL, VT_BSTR),
          PageEditedRow(u"Http/@User", DISPID_ZLSHTTP_USER, VT_BSTR),
          PageEditedRow(u"Http/@Password", DISPID_ZLSHTTP_PASSWORD, VT_BSTR),
          PageEditedRow(u"Http/@ProxyUser", DISPID_ZLSHTTP_PROXYUSER, VT_BSTR),
          PageEditedRow(u"Http/@ProxyPassword", DISPID_ZLSHTTP_PROXYPASSWORD, VT_BSTR),
          PageEditedRow(u"Http/@LocalIP", DISPID_ZLSHTTP_LOCALIP, VT_BSTR),
          PageEditedRow(u"Http/@KeepClientConnected", DISPID_ZLSHTTP_KEEPCLIENTCONNECTED, VT_BOOL),
          PageEditedRow(u"Http/@WebPath", DISPID_ZLSHTTP_WEBPATH, VT_BSTR),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CZLStreamHttp::FinalConstruct() noexcept {
  // The base aggregates the free-threaded marshaler; its failure fails the creation.
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  try {
    client_ = std::make_shared<CZLInetConnection>();
    verb_ = platform::Bstr(u"POST");
    webPath_ = platform::Bstr(u"C:\\WebSite");
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Covers a text allocation that failed without throwing, which the catch above does not see.
  if (verb_.IsNull() || webPath_.IsNull()) return E_OUTOFMEMORY;
  // Every request of the stream ends once it stops.
  client_->SetCancelEvent(stopEvent_);
  port_ = 80;
  keepClientConnected_ = VARIANT_FALSE;
  // A missing icon leaves the picture empty; the stream works without it.
  LoadPicture(kIconId);
  return S_OK;
}

// The base goes first because its close sequence still uses the client and the listener.
void CZLStreamHttp::FinalRelease() noexcept {
  Base::FinalRelease();
  CZLCritSecLock lock(objectLock_);
  // Closed by the base's close sequence; an open that failed half-way keeps
  // nothing either.
  listener_.Close();
  serverConnections_.clear();
  // The client is null when FinalConstruct failed before creating it.
  if (client_) {
    client_->CloseConnectionHandle();
    client_->CloseInternetHandle();
  }
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamHttp::GetText(const platform::Bstr& setting, BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  // The copy is made under the lock, so a setter on another thread cannot free the text while it
  // is being read. The caller owns the result.
  return setting.CopyTo(pVal);
}

// The new text is allocated before the lock is taken, so running out of memory leaves the old
// setting in place and announces no change. A null newVal is accepted and stores a null text.
HRESULT CZLStreamHttp::PutText(platform::Bstr& setting, BSTR newVal, DISPID dispid) noexcept {
  platform::Bstr copy;
  if (newVal) {
    copy.Attach(SysAllocStringLen(newVal, SysStringLen(newVal)));
    if (!copy.Get()) return E_OUTOFMEMORY;
  }
  {
    CZLCritSecLock lock(objectLock_);
    setting = std::move(copy);
  }
  FirePropertyChange(dispid);
  return S_OK;
}

HRESULT CZLStreamHttp::get_Port(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = static_cast<LONG>(port_);
  return S_OK;
}

HRESULT CZLStreamHttp::put_Port(LONG newVal) {
  // The check keeps the cast to WORD lossless: without it 65616 would be stored as 80.
  if (newVal < 0 || newVal > 65535) return E_INVALIDARG;
  {
    CZLCritSecLock lock(objectLock_);
    port_ = static_cast<WORD>(newVal);
  }
  FirePropertyChange(DISPID_ZLSHTTP_PORT);
  return S_OK;
}

HRESULT CZLStreamHttp::get_Verb(BSTR* pVal) { return GetText(verb_, pVal); }
HRESULT CZLStreamHttp::put_Verb(BSTR newVal) {
  // Copied before anything changes, so that a failed allocation cannot leave verb_ and writeVerb_
  // different. The move further down needs no new memory.
  std::u16string copy;
  try {
    copy = newVal ? std::u16string(newVal, SysStringLen(newVal)) : std::u16string();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Held across both stores so that StreamIO's verb and _Write's verb change together. PutText
  // takes the same lock again on this thread, so the lock has to be recursive.
  CZLCritSecLock lock(objectLock_);
  const HRESULT hr = PutText(verb_, newVal, DISPID_ZLSHTTP_VERB);
  if (SUCCEEDED(hr)) {
    // writeVerb_ has its own lock because _Write reads it without taking the object lock.
    std::lock_guard<std::mutex> guard(hookLock_);
    writeVerb_ = std::move(copy);
  }
  return hr;
}
HRESULT CZLStreamHttp::get_Url(BSTR* pVal) { return GetText(url_, pVal); }
HRESULT CZLStreamHttp::put_Url(BSTR newVal) { return PutText(url_, newVal, DISPID_ZLSHTTP_URL); }
HRESULT CZLStreamHttp::get_User(BSTR* pVal) { return GetText(user_, pVal); }
HRESULT CZLStreamHttp::put_User(BSTR newVal) { return PutText(user_, newVal, DISPID_ZLSHTTP_USER); }
HRESULT CZLStreamHttp::get_Password(BSTR* pVal) { return GetText(password_, pVal); }
HRESULT CZLStreamHttp::put_Password(BSTR newVal) {
  return PutText(password_, newVal, DISPID_ZLSHTTP_PASSWORD);
}
HRESULT CZLStreamHttp::get_ProxyUser(BSTR* pVal) { return GetText(proxyUser_, pVal); }
HRESULT CZLStreamHttp::put_ProxyUser(BSTR newVal) {
  return PutText(proxyUser_, newVal, DISPID_ZLSHTTP_PROXYUSER);
}
HRESULT CZLStreamHttp::get_ProxyPassword(BSTR* pVal) { return GetText(proxyPassword_, pVal); }
HRESULT CZLStreamHttp::put_ProxyPassword(BSTR newVal) {
  return PutText(proxyPassword_, newVal, DISPID_ZLSHTTP_PROXYPASSWORD);
}
HRESULT CZLStreamHttp::get_LocalIP(BSTR* pVal) { return GetText(localIp_, pVal); }
HRESULT CZLStreamHttp::put_LocalIP(BSTR newVal) {
  return PutText(localIp_, newVal, DISPID_ZLSHTTP_LOCALIP);
}
HRESULT CZLStreamHttp::get_WebPath(BSTR* pVal) { return GetText(webPath_, pVal); }
HRESULT CZLStreamHttp::put_WebPath(BSTR newVal) {
  return PutText(webPath_, newVal, DISPID_ZLSHTTP_WEBPATH);
}

HRESULT CZLStreamHttp::get_KeepClientConnected(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = keepClientConnected_;
  return S_OK;
}

HRESULT CZLStreamHttp::put_KeepClientConnected(VARIANT_BOOL newVal) {
  {
    CZLCritSecLock lock(objectLock_);
    keepClientConnected_ = newVal;
  }
  FirePropertyChange(DISPID_ZLSHTTP_KEEPCLIENTCONNECTED);
  return S_OK;
}

// The client counts as a connection only while both its session and its connection handle exist.
bool CZLStreamHttp::ClientUp() const {
  return client_ && client_->HasInternetHandle() && client_->HasConnectionHandle();
}

HRESULT CZLStreamHttp::get_ConnectionCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = static_cast<LONG>(serverConnections_.size()) + (ClientUp() ? 1 : 0);
  return S_OK;
}

// The client, when up, takes index 0 and moves the server connections up by one. With the client
// up and two server connections the count is 3, and index 2 means serverConnections_[1]; with the
// client down, index 0 is serverConnections_[0].
HRESULT CZLStreamHttp::get_Connections(LONG lIndex, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CZLCritSecLock lock(objectLock_);
  const bool clientUp = ClientUp();
  const LONG count = static_cast<LONG>(serverConnections_.size()) + (clientUp ? 1 : 0);
  if (lIndex < 0 || lIndex >= count) return E_INVALIDARG;
  try {
    // User name and password embedded in the URL are stripped, because this text goes out to
    // callers.
    if (clientUp && lIndex == 0) return NewText(UrlWithoutUserInfo(client_->Url()) + u", Out", pVal);
    const size_t server = static_cast<size_t>(lIndex - (clientUp ? 1 : 0));
    return NewText(serverConnections_[server]->PeerText() + u", In", pVal);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// ---- Texts ---------------------------------------------------------------------------------

HRESULT CZLStreamHttp::_GetDescription(BSTR* text) {
  return NewText(u"HTTP stream used for internet/intranet communications.", text);
}

HRESULT CZLStreamHttp::_GetTypeName(BSTR* text) { return NewText(u"HTTP", text); }

HRESULT CZLStreamHttp::_GetConfiguration(BSTR* text) {
  if (!text) return E_POINTER;
  std::u16string configuration;
  try {
    CZLCritSecLock lock(objectLock_);
    // The port is right-aligned in five places, so 80 becomes "   80", the same form as the
    // presets on the settings page.
    configuration = platform::FormatWide(u"%5u", static_cast<unsigned>(port_));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return NewText(configuration, text);
}

// Works without the object lock by reading the host copy that _Open made. The result is empty
// while the client has no connection handle.
std::u16string CZLStreamHttp::_GetMonitorAddress() {
  if (!client_ || !client_->HasConnectionHandle()) return {};
  std::lock_guard<std::mutex> guard(hookLock_);
  return monitorHost_;
}

// ---- Open and close -------------------------------------------------------------------------

HRESULT CZLStreamHttp::_Open() {
  // A named local address is looked up before the object lock is taken,
  // and a Close gives the look-up up: no getter waits for a name server.
  CZLSocketAddress listenAddress;
  // A failed look-up is only remembered here. It is returned further down, after the client side
  // has been opened, where the shared cleanup closes the client again.
  HRESULT listenLookup = S_OK;
  if (enableRx_.load() != VARIANT_FALSE) {
    std::u16string local;
    int listenPort = 0;
    try {
      CZLCritSecLock lock(objectLock_);
      local = TextOf(localIp_);
      listenPort = port_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    listenLookup = listenAddress.Set(local.empty() ? u"0.0.0.0" : local.c_str(), listenPort, stopEvent_);
  }
  CZLCritSecLock lock(objectLock_);
  // URL, user and password are read here and handed to the client, so changing them on an open
  // stream has no effect until the next _Open. The verb differs: it is read for each request.
  const std::u16string url = TextOf(url_);
  const std::u16string user = TextOf(user_);
  const std::u16string password = TextOf(password_);
  const int port = port_;
  HRESULT hr = S_OK;
  // An empty URL is no error: the stream then opens without a client and can still act as a
  // server.
  if (enableTx_.load() != VARIANT_FALSE && !url.empty()) {
    std::u16string requestUrl;
    if (StartsWithNoCase(url, u"http://")) {
      requestUrl = url;
    } else if (url.find(u"://") != std::u16string::npos) {
      // "https://" and any other scheme: the client speaks plain HTTP only.
      return E_INVALIDARG;
    } else {
      requestUrl = u"http://" + url;
    }
    hr = client_->Open(requestUrl.c_str(), user.c_str(), password.c_str());
    if (FAILED(hr)) {
      client_->CloseInternetHandle();
      return hr;
    }
    // The URL's own port, when it names one, is the one its server listens on.
    if (!client_->UrlNamesPort()) client_->SetPort(static_cast<WORD>(port));
    // hookLock_ is taken inside the object lock, as in _Close and put_Verb. Taking them in the
    // opposite order elsewhere could deadlock.
    std::lock_guard<std::mutex> guard(hookLock_);
    monitorHost_ = client_->HostName();
  }
  if (enableRx_.load() != VARIANT_FALSE) {
    hr = listenLookup;
    // Each step runs only if the one before it succeeded, so hr holds the first failure, including
    // that of the look-up.
    if (SUCCEEDED(hr)) hr = listener_.Create(SOCK_STREAM, FALSE, TRUE);
    if (SUCCEEDED(hr)) hr = listener_.Bind(&listenAddress);
    if (SUCCEEDED(hr)) hr = listener_.Listen();
    if (FAILED(hr)) {
      // Undoes the client side too, so that a failed open leaves neither half open.
      listener_.Close();
      client_->CloseConnectionHandle();
      client_->CloseInternetHandle();
      return hr;
    }
    // A server that cannot listen is no open server.
    hr = StartListenThread();
    if (FAILED(hr)) {
      listener_.Close();
      client_->CloseConnectionHandle();
      client_->CloseInternetHandle();
      return hr;
    }
  }
  return S_OK;
}

// Does not take requestLock_, so it does not wait for a running request. Closing the client's
// handles cancels that request, and the client frees its handle once the request has returned.
HRESULT CZLStreamHttp::_Close() {
  {
    CZLCritSecLock lock(objectLock_);
    client_->CloseConnectionHandle();
    client_->CloseInternetHandle();
    listener_.Close();
    serverConnections_.clear();
    std::lock_guard<std::mutex> guard(hookLock_);
    monitorHost_.clear();
  }
  // Raised after the block above has released both locks, so a handler that asks for the
  // connection count finds it already at zero.
  FirePropertyChange(DISPID_ZLSHTTP_CONNECTIONS);
  FirePropertyChange(DISPID_ZLSHTTP_CONNECTIONCOUNT);
  return S_OK;
}

// There is nothing to poll: received data arrives as the answers to requests, inside _Write and
// StreamIO. The function therefore just waits until the stream is stopped.
DWORD CZLStreamHttp::_ReadThreadFunc() {
  WaitForSingleObject(stopEvent_, INFINITE);
  return 0;
}

// ---- Requests ------------------------------------------------------------------------------

HRESULT CZLStreamHttp::_Write(BYTE* bytes, ULONG count) {
  if (isOpen_.load() == VARIANT_FALSE) {
    FireStatus(kInvalidHandle, u"_Write");
    return kInvalidHandle;
  }
  std::u16string verb;
  {
    std::lock_guard<std::mutex> guard(hookLock_);
    verb = writeVerb_;
  }
  std::vector<BYTE> response;
  HRESULT hr;
  {
    // The client serves one caller at a time, so _Write and StreamIO queue here. The lock ends
    // before the answer is handled, which lets a handler start another request without blocking on
    // itself.
    std::lock_guard<std::mutex> request(requestLock_);
    hr = client_->SendRequest(verb.c_str(), bytes, count, &response, {});
  }
  if (FAILED(hr)) return hr;
  if (response.empty()) return S_OK;
  const std::u16string address = _GetMonitorAddress();
  const HRESULT handled =
      HandleReceivedData(response.data(), static_cast<LONG>(response.size()), address.c_str());
  // Success codes other than S_OK, such as S_FALSE, are reported as S_OK.
  return FAILED(handled) ? handled : S_OK;
}

// Reports the failure as a status event and returns the same code, so that StreamIO can do both in
// its return statement.
HRESULT CZLStreamHttp::StreamIoFailure(HRESULT hr) {
  FireStatus(hr, u"StreamIO");
  return hr;
}

// The request is made under the request lock, not the object lock: Close
// and the settings never wait for a server, and Close ends the request
// through the stop event. The events are raised once no lock is held.
HRESULT CZLStreamHttp::StreamIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize,
                                VARIANT varEnd) {
  if (!pvarRxData) return E_POINTER;
  // Initialised without being cleared: whatever the VARIANT held is not released, so the caller
  // must pass one that owns nothing. From here on, a failure leaves it empty.
  VariantInit(pvarRxData);
  if (isOpen_.load() == VARIANT_FALSE || closing_.load()) return StreamIoFailure(kInvalidHandle);
  // VT_ERROR is how COM passes an omitted optional argument, so it counts as no data here, and as
  // no terminator for varEnd below.
  if (varTxData.vt == VT_EMPTY || varTxData.vt == VT_NULL || varTxData.vt == VT_ERROR)
    return StreamIoFailure(E_INVALIDARG);
  LONG maximum = 0;
  if (pvarRxSize) {
    // The size goes both ways. It is converted in place to VT_I4, read as the largest answer
    // wanted, then set to 0 so that a failed request reports no bytes.
    const HRESULT hr = VariantChangeType(pvarRxSize, pvarRxSize, 0, VT_I4);
    if (FAILED(hr)) return StreamIoFailure(hr);
    maximum = pvarRxSize->lVal;
    pvarRxSize->lVal = 0;
  }

  std::u16string verb;
  std::vector<BYTE> terminators, body;
  std::u16string headers;
  const bool unicode = unicode_.load() != VARIANT_FALSE;
  {
    CZLCritSecLock lock(objectLock_);
    verb = TextOf(verb_);
  }
  // A terminator value that cannot be converted is treated as none given, so the answer is not cut
  // at a character; the request still goes out.
  if (varEnd.vt != VT_EMPTY && varEnd.vt != VT_NULL && varEnd.vt != VT_ERROR &&
      FAILED(BytesOfValue(varEnd, unicode, terminators)))
    terminators.clear();
  HRESULT hr = BytesOfValue(varTxData, unicode, body);
  if (FAILED(hr)) return StreamIoFailure(E_INVALIDARG);
  {
    // Extra request headers come from the named property "Headers". If it is missing or not a
    // string, the request is sent without them.
    platform::Variant key(u"Headers");
    platform::Variant value;
    if (SUCCEEDED(GetNamedProperty(&key, value.Out())) && value.vt == VT_BSTR && value.bstrVal)
      headers.assign(value.bstrVal, SysStringLen(value.bstrVal));
  }

  std::vector<BYTE> response;
  {
    std::lock_guard<std::mutex> request(requestLock_);
    hr = client_->SendRequest(verb.c_str(), body.data(), static_cast<DWORD>(body.size()), &response,
                              headers);
  }
  if (FAILED(hr)) return StreamIoFailure(hr);
  // The size limit is applied before the terminator search, and 0 or less means no limit. Take an
  // answer of 25 bytes and a maximum of 10: a terminator at index 6 leaves 7 bytes, while one at
  // index 14 is already cut off, which leaves 10.
  if (maximum > 0 && response.size() > static_cast<size_t>(maximum))
    response.resize(static_cast<size_t>(maximum));
  response.resize(EndAfterTerminator(response, terminators, unicode));

  // The array is built in a local VARIANT and handed over only when complete, so a failure here
  // still leaves the caller's result empty.
  platform::Variant result;
  hr = ByteArray(response.data(), static_cast<ULONG>(response.size()), &result);
  if (FAILED(hr)) return StreamIoFailure(hr);
  result.Detach(pvarRxData);
  if (pvarRxSize) pvarRxSize->lVal = static_cast<LONG>(response.size());

  // The result and its size are already stored when the events start. Both monitor events and the
  // receive event come before the counters are raised, so their handlers still see the totals
  // without this exchange.
  const std::u16string address = _GetMonitorAddress();
  FireMonitor(body.data(), static_cast<ULONG>(body.size()), ZLS_SEND, address.c_str());
  FireReceiveData(response.data(), static_cast<ULONG>(response.size()));
  FireMonitor(response.data(), static_cast<ULONG>(response.size()), ZLS_RECEIVE, address.c_str());
  // The totals are raised before the property events, so a handler that reads them finds the new
  // values. The received total counts the bytes left after cutting, not all that the server sent.
  bytesSent_.fetch_add(static_cast<LONG>(body.size()));
  bytesReceived_.fetch_add(static_cast<LONG>(response.size()));
  FirePropertyChange(DISPID_ZLS_BYTESRECEIVED);
  FirePropertyChange(DISPID_ZLS_BYTESSENT);
  return S_OK;
}
