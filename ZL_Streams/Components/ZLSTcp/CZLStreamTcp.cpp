#include "CZLStreamTcp.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <utility>

#include "CZLCategoryClasses.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "XmlPropMapPages.h"
#include "platform/categories.h"
#include "platform/conversions.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace {

constexpr UINT kIconId = 201;

constexpr const OLECHAR* kDisplayBufferName = u"DisplayBuffer";
constexpr const OLECHAR* kCaptureBufferName = u"CaptureBuffer";

// Connection-callback calls under way on this thread: a callback that sets
// the callback again does not wait for itself.
// In the static TLS block, as every thread-local of a module (see
// CZLStreamCoreEvents.cpp).
thread_local int callbackDepth __attribute__((tls_model("initial-exec"))) = 0;

// A VT_UI1 array holding a copy of the bytes.
HRESULT ByteVariant(const BYTE* bytes, ULONG count, VARIANT* out) noexcept {
  VariantInit(out);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return E_OUTOFMEMORY;
  }
  if (count > 0) std::memcpy(data, bytes, count);
  SafeArrayUnaccessData(array);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
  return S_OK;
}

std::u16string PortText(LONG port) { return platform::FormatWide(u"%ld", static_cast<long>(port)); }

}  // namespace

CZLStreamTcp::CZLStreamTcp() : listenStarted_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CZLStreamTcp::~CZLStreamTcp() {
  if (listenThread_) CloseHandle(listenThread_);
  if (listenStarted_) CloseHandle(listenStarted_);
}

HRESULT CZLStreamTcp::FinalConstruct() noexcept {
  if (!listenStarted_) return E_OUTOFMEMORY;
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), ftm_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = LoadPicture(kIconId);
  if (FAILED(hr)) return hr;
  return TakeBuffers();
}

HRESULT CZLStreamTcp::GetOrCreateNamedBuffer(const OLECHAR* name, platform::ComPtr<IZLSBuffer>* buffer) {
  CZLCritSecLock lock(objectLock_);
  buffer->Reset();
  platform::Variant key(name);
  platform::Variant held;
  if (SUCCEEDED(AccessProperty(&key, held.Out(), true)) &&
      (held.vt == VT_DISPATCH || held.vt == VT_UNKNOWN) && held.punkVal) {
    // Something else under the name stays there untouched; the stream then
    // goes without that buffer.
    if (FAILED(held.punkVal->QueryInterface(IID_IZLSBuffer, buffer->ReleaseAndGetVoidAddressOf())))
      buffer->Reset();
    return *buffer ? S_OK : E_FAIL;
  }
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &clsid);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IZLSBuffer> made;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLSBuffer, made.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  made->put_TypeName(platform::Bstr(name).Get());
  platform::ComPtr<IDispatch> dispatch;
  hr = made->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  platform::Variant nameKey(name);
  platform::Variant value(dispatch.Get());
  hr = AccessProperty(&nameKey, &value, false);
  if (FAILED(hr)) return hr;
  *buffer = std::move(made);
  return S_OK;
}

HRESULT CZLStreamTcp::TakeBuffers() {
  platform::ComPtr<IZLSBuffer> display;
  platform::ComPtr<IZLSBuffer> capture;
  const HRESULT displayResult = GetOrCreateNamedBuffer(kDisplayBufferName, &display);
  const HRESULT captureResult = GetOrCreateNamedBuffer(kCaptureBufferName, &capture);
  CZLCritSecLock lock(objectLock_);
  displayBuffer_ = std::move(display);
  captureBuffer_ = std::move(capture);
  return SUCCEEDED(displayResult) && SUCCEEDED(captureResult) ? S_OK : E_FAIL;
}

HRESULT CZLStreamTcp::GetPages(CAUUID* pPages) { return GetXmlPropMapPages(GetXmlPropMap(nullptr), pPages); }

// Both pages belong to every level: the tunnel is as basic as the port.
HRESULT CZLStreamTcp::GetPagesAdvanced(tagCAUUID* pPages, LONG) { return GetPages(pPages); }

void CZLStreamTcp::FinalRelease() noexcept {
  Base::FinalRelease();
  RemoveAllConnections();
  listener_.Close();
  CloseConnection();
  {
    CZLCritSecLock lock(objectLock_);
    tunnel_.Reset();
  }
  ftm_.Reset();
}

HRESULT CZLStreamTcp::MarshalerEntry(void* object, REFIID iid, void** out) noexcept {
  const auto& ftm = static_cast<CZLStreamTcp*>(object)->ftm_;
  if (!ftm) return E_NOINTERFACE;
  return ftm->QueryInterface(iid, out);
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamTcp::get_Port(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = port_.load();
  return S_OK;
}

HRESULT CZLStreamTcp::put_Port(LONG newVal) {
  if (newVal < 0 || newVal > kMaxPort) return E_INVALIDARG;
  port_.exchange(newVal);
  FirePropertyChange(DISPID_ZLSTCP_PORT);
  return S_OK;
}

HRESULT CZLStreamTcp::get_OutputList(LONG lIndex, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CZLCritSecLock lock(objectLock_);
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= outputs_.size()) return S_OK;
  const std::u16string& entry = outputs_[static_cast<size_t>(lIndex)];
  if (entry.empty()) return S_OK;
  *pVal = SysAllocStringLen(entry.data(), static_cast<UINT>(entry.size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLStreamTcp::put_OutputList(LONG lIndex, BSTR newVal) {
  if (lIndex < 0) return E_INVALIDARG;
  try {
    CZLCritSecLock lock(objectLock_);
    if (static_cast<size_t>(lIndex) >= outputs_.size()) outputs_.resize(static_cast<size_t>(lIndex) + 1);
    outputs_[static_cast<size_t>(lIndex)] =
        newVal ? std::u16string(newVal, SysStringLen(newVal)) : std::u16string();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  FirePropertyChange(DISPID_ZLSTCP_OUTPUTLIST);
  return S_OK;
}

HRESULT CZLStreamTcp::get_OutputCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = static_cast<LONG>(outputs_.size());
  return S_OK;
}

HRESULT CZLStreamTcp::put_OutputCount(LONG newVal) {
  try {
    CZLCritSecLock lock(objectLock_);
    outputs_.resize(newVal <= 0 ? 0 : static_cast<size_t>(newVal));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  FirePropertyChange(DISPID_ZLSTCP_OUTPUTCOUNT);
  return S_OK;
}

HRESULT CZLStreamTcp::get_Connections(LONG lIndex, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  Connection connection;
  {
    CZLCritSecLock lock(listLock_);
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= connections_.size()) return E_INVALIDARG;
    connection = connections_[static_cast<size_t>(lIndex)];
  }
  return connection.ref->get_Description(pVal);
}

HRESULT CZLStreamTcp::get_ConnectionCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(listLock_);
  *pVal = static_cast<LONG>(connections_.size());
  return S_OK;
}

HRESULT CZLStreamTcp::get_LocalIP(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  return localIp_.CopyTo(pVal);
}

HRESULT CZLStreamTcp::put_LocalIP(BSTR newVal) {
  platform::Bstr copy;
  if (newVal) {
    copy = platform::Bstr(std::u16string_view(newVal, SysStringLen(newVal)));
    if (copy.IsNull()) return E_OUTOFMEMORY;
  }
  {
    CZLCritSecLock lock(objectLock_);
    localIp_ = std::move(copy);
  }
  FirePropertyChange(DISPID_ZLSTCP_LOCALIP);
  return S_OK;
}

HRESULT CZLStreamTcp::get_ReconnectWait(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = reconnectWait_.load();
  return S_OK;
}

HRESULT CZLStreamTcp::put_ReconnectWait(LONG newVal) {
  if (newVal < 0) return E_INVALIDARG;
  reconnectWait_.exchange(newVal);
  FirePropertyChange(DISPID_ZLSTCP_RECONNECTWAIT);
  return S_OK;
}

HRESULT CZLStreamTcp::get_MaxConnections(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = maxConnections_.load();
  return S_OK;
}

HRESULT CZLStreamTcp::put_MaxConnections(LONG newVal) {
  if (newVal < 0) return E_INVALIDARG;
  maxConnections_.store(newVal);
  FirePropertyChange(kMaxConnectionsDispid);
  return S_OK;
}

HRESULT CZLStreamTcp::get_Tunnel(IZLStreamTcpTunnel** pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = tunnel_.Get();
  if (*pVal) (*pVal)->AddRef();
  return S_OK;
}

HRESULT CZLStreamTcp::put_Tunnel(IZLStreamTcpTunnel* newVal) {
  CZLCritSecLock lock(objectLock_);
  tunnel_ = platform::ComPtr<IZLStreamTcpTunnel>(newVal);
  return S_OK;
}

HRESULT CZLStreamTcp::get_AsyncConnect(VARIANT_BOOL* pVal) {
  if (!pVal) return E_INVALIDARG;
  CZLCritSecLock lock(objectLock_);
  *pVal = asyncConnect_;
  return S_OK;
}

HRESULT CZLStreamTcp::put_AsyncConnect(VARIANT_BOOL newVal) {
  CZLCritSecLock lock(objectLock_);
  asyncConnect_ = newVal;
  return S_OK;
}

HRESULT CZLStreamTcp::get_Connected(VARIANT_BOOL* pVal) {
  if (!pVal) return E_INVALIDARG;
  const std::vector<Connection> connections = ConnectionSnapshot();
  if (!connections.empty()) {
    for (const Connection& connection : connections) {
      VARIANT_BOOL one = VARIANT_FALSE;
      connection.ref->get_Connected(&one);
      if (one == VARIANT_FALSE) {
        *pVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    *pVal = VARIANT_TRUE;
    return S_OK;
  }
  *pVal = linked_.load() && socket_.IsWritable() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- Writes to one client -------------------------------------------------------------

// The target lives under the write lock, which the write takes again.
HRESULT CZLStreamTcp::WriteToTarget(const std::function<HRESULT()>& write, const VARIANT& client,
                                    LONG port) {
  DeferredNotify deferred;
  CZLCritSecLock lock(syncWriteLock_);
  HRESULT hr;
  try {
    targetAddress_.clear();
    targetPort_.clear();
    if (client.vt == VT_BSTR && client.bstrVal)
      targetAddress_.assign(client.bstrVal, SysStringLen(client.bstrVal));
    if (port != 0) targetPort_ = PortText(port);
    hr = write();
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  targetAddress_.clear();
  targetPort_.clear();
  return hr;
}

HRESULT CZLStreamTcp::WriteCharToClient(USHORT wCh, VARIANT varClient, LONG lClientPort) {
  return WriteToTarget([&] { return WriteChar(wCh); }, varClient, lClientPort);
}

HRESULT CZLStreamTcp::WriteStringToClient(BSTR bstrData, VARIANT varClient, LONG lClientPort) {
  return WriteToTarget([&] { return WriteString(bstrData); }, varClient, lClientPort);
}

HRESULT CZLStreamTcp::WriteToClient(VARIANT varData, VARIANT varClient, LONG lClientPort) {
  return WriteToTarget([&] { return Write(varData); }, varClient, lClientPort);
}

// ---- Replaced stream members ------------------------------------------------------------

HRESULT CZLStreamTcp::get_Description(BSTR* pVal) {
  if (!pVal) return E_INVALIDARG;
  std::u16string ip;
  unsigned port = 0;
  ip = PeerIp();
  port = PeerPort();
  const bool open = isOpen_.load() != VARIANT_FALSE;
  const std::u16string text = platform::FormatWide(u"%s:%u, %s, %s", ip.c_str(), port,
                                                   outgoing_ ? u"Out" : u"In",
                                                   open ? u"Open" : u"Closed");
  *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLStreamTcp::put_Monitor(VARIANT_BOOL newVal) {
  if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
  const HRESULT hr = Base::put_Monitor(newVal);
  for (const Connection& connection : ConnectionSnapshot()) connection.ref->put_Monitor(newVal);
  return hr;
}

HRESULT CZLStreamTcp::ReadChar(BYTE* pCh) {
  if (const Connection first = FirstConnection(); first.ref) return first.ref->ReadChar(pCh);
  return Base::ReadChar(pCh);
}

HRESULT CZLStreamTcp::Read(VARIANT* pvarData, VARIANT* pvarCount) {
  if (const Connection first = FirstConnection(); first.ref)
    return first.ref->Read(pvarData, pvarCount);
  return Base::Read(pvarData, pvarCount);
}

HRESULT CZLStreamTcp::StreamIO(VARIANT varTxData, VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) {
  if (const Connection first = FirstConnection(); first.ref)
    return first.ref->StreamIO(varTxData, pvarData, pvarSize, varEnd);
  return Base::StreamIO(varTxData, pvarData, pvarSize, varEnd);
}

// The connection stream is called with no lock of this stream held: its
// protocol may wait for the controller's answer.
HRESULT CZLStreamTcp::SendCommand(VARIANT varKey, IZLSProtocolCommand* pCommand,
                                  IZLSProtocolCommand** ppResponse) {
  if (!HasConnections()) return Base::SendCommand(varKey, pCommand, ppResponse);
  Connection target;
  const HRESULT hr = FindCommandTarget(pCommand, &target);
  if (FAILED(hr)) return hr;
  if (!target.ref) return Base::SendCommand(varKey, pCommand, ppResponse);
  return target.ref->SendCommand(varKey, pCommand, ppResponse);
}

HRESULT CZLStreamTcp::FindCommandTarget(IZLSProtocolCommand* command, Connection* target) {
  std::u16string address;
  LONG port = 0;
  bool named = false;
  if (command) {
    platform::Variant addressValue;
    platform::Variant portValue;
    platform::Variant text;
    platform::Variant number;
    if (SUCCEEDED(command->get_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTADDR)),
                                      addressValue.Out())) &&
        SUCCEEDED(command->get_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTPORT)),
                                      portValue.Out())) &&
        SUCCEEDED(VariantChangeType(&text, &addressValue, 0, VT_BSTR)) &&
        SUCCEEDED(VariantChangeType(&number, &portValue, 0, VT_I4)) && text.bstrVal &&
        SysStringLen(text.bstrVal) > 0) {
      address.assign(text.bstrVal, SysStringLen(text.bstrVal));
      port = number.lVal;
      named = true;
    }
  }
  if (!named) {
    *target = FirstConnection();
    return S_OK;
  }
  for (const Connection& connection : ConnectionSnapshot()) {
    std::u16string ip;
    LONG remotePort = 0;
    ip = connection.impl->PeerIp();
    remotePort = static_cast<LONG>(connection.impl->PeerPort());
    if (ip == address && remotePort == port) {
      *target = connection;
      return S_OK;
    }
  }
  return E_FAIL;
}

// ---- Connection callback ----------------------------------------------------------------

// A change waits for the calls under way on other threads, so a cleared
// callback is never called afterwards.
HRESULT CZLStreamTcp::SetConnectionCallback(IZLStreamTcpConnection* pConn) {
  std::unique_lock<std::shared_mutex> use(callbackUse_, std::defer_lock);
  if (callbackDepth == 0) use.lock();
  CZLCritSecLock lock(callbackLock_);
  callback_ = pConn;
  return S_OK;
}

HRESULT CZLStreamTcp::CallConnectionCallback(bool connect, IZLStreamTcp* stream) {
  std::shared_lock<std::shared_mutex> use(callbackUse_);
  platform::ComPtr<IZLStreamTcpConnection> callback;
  {
    CZLCritSecLock lock(callbackLock_);
    callback = platform::ComPtr<IZLStreamTcpConnection>(callback_);
  }
  if (!callback) return S_FALSE;
  ++callbackDepth;
  HRESULT hr;
  try {
    hr = connect ? callback->OnConnect(stream) : callback->OnDisconnect(stream);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  --callbackDepth;
  return hr;
}

HRESULT CZLStreamTcp::OnConnect(IZLStreamTcp* pStream) { return CallConnectionCallback(true, pStream); }

HRESULT CZLStreamTcp::OnDisconnect(IZLStreamTcp* pStream) {
  return CallConnectionCallback(false, pStream);
}

// ---- Connection streams -------------------------------------------------------------------

HRESULT CZLStreamTcp::MakeConnection(CZLStreamTcp** made) {
  *made = nullptr;
  platform::ComObject<CZLStreamTcp>* object = nullptr;
  HRESULT hr = platform::ComObject<CZLStreamTcp>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IZLStreamTcp> hold;
  hr = object->InternalQueryInterface(IID_IZLStreamTcp, hold.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  CZLStreamTcp* connection = object;
  // The parent's whole state as it is now, through its binary form:
  // settings, named properties, output list and new instances of its
  // protocols. Later changes of the parent do not reach connection streams
  // already made.
  hr = CopyObjectState(static_cast<IZLStreamTcp*>(connection), static_cast<IZLStreamTcp*>(this));
  if (FAILED(hr)) return hr;
  // Bounds that are not settings (the tests lower them) go along too.
  connection->connectBound_.store(connectBound_.load());
  connection->threadStopBound_.store(threadStopBound_.load());
  connection->isConnection_ = true;
  // The named properties of the parent and of every connection stream hold
  // the same two buffer objects.
  platform::ComPtr<IZLSBuffer> display;
  platform::ComPtr<IZLSBuffer> capture;
  {
    CZLCritSecLock lock(objectLock_);
    display = displayBuffer_;
    capture = captureBuffer_;
  }
  for (const auto& [name, buffer] : {std::pair{kDisplayBufferName, display.Get()},
                                     std::pair{kCaptureBufferName, capture.Get()}}) {
    if (!buffer) continue;
    platform::ComPtr<IDispatch> dispatch;
    if (FAILED(buffer->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()))) continue;
    platform::Variant key(name);
    connection->PutNamedProperty(&key, platform::Variant(dispatch.Get()));
  }
  connection->TakeBuffers();
  // Neither role of its own.
  connection->put_EnableRx(VARIANT_FALSE);
  connection->put_OutputCount(0);
  connection->SetParent(this);
  connection->SetNotifyCallback(connection, reinterpret_cast<void*>(&CZLStreamTcp::ConnectionEvent), 0);
  (void)hold.Detach();  // the caller's reference
  *made = connection;
  return S_OK;
}

void CZLStreamTcp::SetParent(CZLStreamTcp* parent) {
  std::unique_lock<std::shared_mutex> lock(parentLock_);
  parent_ = parent;
}

// The parent is held by a keep-alive taken under the lock and called once
// the lock is released: a call that closes the parent, or that waits for
// anything, never holds up RemoveConnection. Once the parent has cleared the
// way back no new call starts; one already under way finds a stopping
// parent, whose memory the keep-alive keeps.
void CZLStreamTcp::CallParent(const std::function<void(CZLStreamTcp*)>& call) {
  platform::KeepAlive<CZLStreamTcp> parent;
  CZLStreamTcp* target = nullptr;
  {
    std::shared_lock<std::shared_mutex> lock(parentLock_);
    if (!parent_) return;
    target = parent_;
    parent = target->TakeKeepAlive();
  }
  call(target);
}

bool CZLStreamTcp::AddConnection(CZLStreamTcp* connection) {
  Connection entry;
  entry.impl = connection;
  entry.ref = platform::ComPtr<IZLStreamTcp>(static_cast<IZLStreamTcp*>(connection));
  static_cast<IZLStreamTcp*>(connection)->Release();  // MakeConnection's, now the list's
  CZLCritSecLock lock(listLock_);
  // A stream that is stopping takes no more connection streams: its close
  // may already have emptied the list.
  if (Stopping()) return false;
  try {
    connections_.push_back(std::move(entry));
  } catch (...) {
    return false;
  }
  return true;
}

void CZLStreamTcp::RemoveListed(CZLStreamTcp* connection) {
  Connection removed;
  {
    CZLCritSecLock lock(listLock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->impl != connection) continue;
      removed = std::move(*it);
      connections_.erase(it);
      break;
    }
  }
  if (removed.ref) RemoveConnection(removed);
}

void CZLStreamTcp::RemoveConnection(const Connection& connection) {
  // No new call through the connection stream reaches this stream once
  // this returns. One in flight is not waited for: it may be running on
  // this very thread (a callback that closes this stream).
  connection.impl->SetParent(nullptr);
  connection.ref->Close();
}

void CZLStreamTcp::RemoveAllConnections() {
  std::vector<Connection> removed;
  {
    CZLCritSecLock lock(listLock_);
    removed.swap(connections_);
  }
  for (const Connection& connection : removed) RemoveConnection(connection);
  if (!removed.empty()) FirePropertyChange(DISPID_ZLSTCP_CONNECTIONCOUNT);
}

void CZLStreamTcp::PruneClosedConnections() {
  std::vector<Connection> removed;
  {
    CZLCritSecLock lock(listLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!it->impl->outgoing_ && !it->impl->socket_.HasSocket()) {
        removed.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Connection& connection : removed) RemoveConnection(connection);
}

std::vector<CZLStreamTcp::Connection> CZLStreamTcp::ConnectionSnapshot() {
  CZLCritSecLock lock(listLock_);
  try {
    return connections_;
  } catch (...) {
    return {};
  }
}

CZLStreamTcp::Connection CZLStreamTcp::FirstConnection() {
  CZLCritSecLock lock(listLock_);
  return connections_.empty() ? Connection{} : connections_.front();
}

size_t CZLStreamTcp::IncomingCount() {
  CZLCritSecLock lock(listLock_);
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const Connection& c) { return !c.impl->outgoing_; }));
}

bool CZLStreamTcp::HasConnections() {
  CZLCritSecLock lock(listLock_);
  return !connections_.empty();
}

HRESULT CZLStreamTcp::ConnectToOutput(const std::shared_ptr<CZLResolvedOutputs>& outputs, size_t index) {
  const std::vector<CZLResolvedOutputs::Output> all = outputs->Snapshot();
  if (index >= all.size()) return E_INVALIDARG;
  const CZLResolvedOutputs::Output& output = all[index];
  CZLStreamTcp* connection = nullptr;
  HRESULT hr = MakeConnection(&connection);
  if (FAILED(hr)) return hr;
  connection->outgoing_ = true;
  connection->remoteHost_ = output.name;
  connection->outputSet_ = outputs;
  connection->outputIndex_ = index;
  if (SUCCEEDED(output.result)) {
    connection->remote_ = output.address;
    connection->resolved_ = true;
  }
  connection->SetPeer(connection->remote_);
  const platform::ComPtr<IZLStreamTcp> ref(static_cast<IZLStreamTcp*>(connection));
  if (!AddConnection(connection)) {
    connection->SetParent(nullptr);
    return E_ABORT;
  }
  const HRESULT hr2 = ref->Open();
  if (FAILED(hr2)) RemoveListed(connection);
  return hr2;
}

// ---- Event forwarding --------------------------------------------------------------------

void CZLStreamTcp::ConnectionEvent(void* connection, LONG_PTR, UINT code, VARIANT* param, void* info) {
  static_cast<CZLStreamTcp*>(connection)->CallParent(
      [&](CZLStreamTcp* parent) { parent->ForwardEvent(code, param, info); });
}

// Runs on the connection stream's threads and takes neither this stream's
// object lock nor its list lock: the sinks first, then the notification
// targets, each with the connection stream's own parameter and information.
HRESULT CZLStreamTcp::ForwardEvent(UINT code, VARIANT* param, void* info) {
  if (Stopping()) return S_OK;
  const VARIANT* data = param;
  switch (code) {
    case DISPID_ZLSE_ONOPEN:
    case DISPID_ZLSE_ONCLOSE:
      eventSinks_.Post(code, nullptr, 0);
      break;
    case DISPID_ZLSE_ONRECEIVEDATA: {
      // Not into this stream's own receive queue: its reads take the first
      // connection stream's, so its queue would only fill up.
      const auto* record = static_cast<const ZLSOnReceiveData*>(info);
      const LONG size = record ? record->lSize : 0;
      bytesReceived_.fetch_add(size);
      platform::Variant args[3];
      if (data) VariantCopy(&args[0], data);
      args[1] = platform::Variant(size);
      args[2] = platform::Variant(record && record->vbUnicode != VARIANT_FALSE);
      eventSinks_.Post(code, args, 3);
      break;
    }
    case DISPID_ZLSE_ONPROPERTYCHANGE:
    case DISPID_ZLSE_ONSTATUS:
      eventSinks_.Post(code, data, data ? 1 : 0);
      break;
    case DISPID_ZLSE_ONMONITOR: {
      const auto* record = static_cast<const ZLSOnMonitor*>(info);
      if (!record) return E_INVALIDARG;
      platform::Variant args[6];
      if (data) VariantCopy(&args[0], data);
      args[1] = platform::Variant(record->lSize);
      args[2] = platform::Variant(static_cast<LONG>(record->eDir));
      args[3] = platform::Variant(record->vbUnicode != VARIANT_FALSE);
      args[4] = platform::Variant(platform::Bstr(record->bstrAddr ? record->bstrAddr : u""));
      args[5] = platform::Variant(platform::Bstr(record->bstrTimeStamp ? record->bstrTimeStamp : u""));
      eventSinks_.Post(code, args, 6);
      break;
    }
    case DISPID_ZLSE_ONPROTOCOLCOMMAND: {
      LONG commandId = 0;
      platform::ComPtr<IZLSProtocolCommand> command;
      if (data && data->vt == VT_DISPATCH && data->pdispVal &&
          SUCCEEDED(data->pdispVal->QueryInterface(IID_IZLSProtocolCommand,
                                                    command.ReleaseAndGetVoidAddressOf())))
        command->get_CommandID(&commandId);
      platform::Variant args[2];
      args[0] = platform::Variant(commandId);
      if (data) VariantCopy(&args[1], data);
      eventSinks_.Post(code, args, 2);
      break;
    }
    case 200008:  // OnExecuteNamed stays with the connection stream
      return S_FALSE;
    default:
      return E_INVALIDARG;
  }
  if (HasSinks()) FireEvent(code, param, info);
  return S_OK;
}

// ---- Hooks ------------------------------------------------------------------------------

HRESULT CZLStreamTcp::_Open() {
  if (bufferSize_.load() > CZLSocket::kStreamMaxMessageSize)
    put_BufferSize(CZLSocket::kStreamMaxMessageSize);

  // Called with no lock of this stream held: what the settings say is
  // copied under the object lock, and the connects and events come after.
  std::vector<std::u16string> outputs;
  platform::Bstr localIp;
  VARIANT_BOOL asyncConnect;
  try {
    CZLCritSecLock lock(objectLock_);
    asyncConnect = asyncConnect_;
    if (!isConnection_) {
      outputs = outputs_;
      localIp = localIp_;
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }

  if (isConnection_) {
    if (!outgoing_) {
      socket_.SetNoDelay();
      linked_.store(true);
      return S_OK;
    }
    if (enableTx_.load() == VARIANT_FALSE || asyncConnect != VARIANT_FALSE) return S_FALSE;
    // The parent's Close sets this stream's stop event once it has set its
    // own; a close that came before this open cleared the stop event is
    // seen here instead, and the connect is not begun.
    bool parentStopping = false;
    CallParent([&](CZLStreamTcp* parent) { parentStopping = parent->Stopping(); });
    if (parentStopping) return E_ABORT;
    return CheckOpen() == S_OK ? S_OK : S_FALSE;
  }

  // An empty output names no peer: refuse the whole open before any
  // connection is made.
  for (const std::u16string& output : outputs)
    if (output.empty()) return E_INVALIDARG;

  HRESULT clientResult = S_OK;
  auto fail = [this](HRESULT hr) {
    RemoveAllConnections();
    listener_.Close();
    return hr;
  };
  if (enableTx_.load() != VARIANT_FALSE) {
    // A synchronous connect looks every name up once for this open, before
    // any connect (a Close gives the look-ups up); the connection streams
    // keep the result. An open that connects in the background looks
    // nothing up here: the caller does not wait for a slow name server,
    // and each connection stream looks its own name up on its thread.
    std::shared_ptr<CZLResolvedOutputs> resolved;
    try {
      resolved = std::make_shared<CZLResolvedOutputs>();
      if (asyncConnect != VARIANT_FALSE)
        resolved->Defer(outputs, static_cast<int>(port_.load()));
      else
        resolved->Resolve(outputs, static_cast<int>(port_.load()), GetTickCount64(), stopEvent_);
    } catch (...) {
      return fail(E_OUTOFMEMORY);
    }
    if (Stopping()) return fail(E_ABORT);
    for (size_t index = 0; index < outputs.size(); ++index) {
      const HRESULT hr = ConnectToOutput(resolved, index);
      FirePropertyChange(DISPID_ZLSTCP_CONNECTIONS);
      FirePropertyChange(DISPID_ZLSTCP_CONNECTIONCOUNT);
      if (FAILED(hr) && hr != E_PENDING) return fail(hr);
      if (hr != S_OK) clientResult = hr;
    }
  }
  if (enableRx_.load() == VARIANT_FALSE) return clientResult;

  CZLSocketAddress address;
  const OLECHAR* local = localIp.Get() && SysStringLen(localIp.Get()) > 0 ? localIp.Get() : u"0.0.0.0";
  HRESULT hr = address.Set(local, static_cast<int>(port_.load()), stopEvent_);
  if (FAILED(hr)) return fail(hr);
  if (listener_.HasSocket()) return fail(E_UNEXPECTED);
  if (FAILED(hr = listener_.Create(SOCK_STREAM)) || FAILED(hr = listener_.SetReuseAddress(TRUE)) ||
      FAILED(hr = listener_.Bind(&address)) || FAILED(hr = listener_.SetNoDelay()) ||
      FAILED(hr = listener_.Listen())) {
    listener_.Close();
    ReportListenFailure(hr, local);
    // The outgoing connections do not depend on the listening half: a
    // stream with outputs stays open for them, and the next Open tries the
    // listen again.
    if (!outputs.empty() && enableTx_.load() != VARIANT_FALSE) return clientResult;
    return fail(hr);
  }
  ResetEvent(listenStarted_);
  DWORD id = 0;
  listenThread_ = StartStreamThread(u"CZLStreamTcp Listen", &CZLStreamTcp::ListenLoop, &id);
  if (!listenThread_) return fail(E_FAIL);
  return WaitForThreadStart(listenStarted_, id) ? S_OK : E_PENDING;
}

// Once per open: the status, and one log line naming the address, the port
// and the system's text.
void CZLStreamTcp::ReportListenFailure(HRESULT hr, const OLECHAR* local) {
  std::u16string context;
  try {
    std::u16string cause = platform::GetSystemMessageText(hr, 0x400);
    while (!cause.empty() && (cause.back() == u'\n' || cause.back() == u'\r' || cause.back() == u' '))
      cause.pop_back();
    // The status adds the system's text to it.
    context = platform::FormatWide(u"TCP Listen %s:%ld", local, static_cast<long>(port_.load()));
    platform::PlatformLog(platform::LogLevel::Warning,
                          "TCP stream: cannot listen on " + platform::Utf16ToUtf8(context.substr(11) + u": " + cause));
  } catch (...) {
  }
  FireStatus(hr, context.empty() ? u"TCP Listen" : context.c_str());
}

HRESULT CZLStreamTcp::_Close() {
  listener_.Close();
  CloseConnection();
  return S_OK;
}

HRESULT CZLStreamTcp::_GetDescription(BSTR* text) { return get_Description(text); }

HRESULT CZLStreamTcp::_GetConfiguration(BSTR* text) {
  // The port as an unsigned 16-bit number: a signed one would show ports
  // above 32767 as negative numbers.
  const std::u16string value =
      platform::FormatWide(u"%5u", static_cast<unsigned>(static_cast<uint16_t>(port_.load())));
  *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLStreamTcp::_GetTypeName(BSTR* text) {
  *text = SysAllocString(u"TCP/IP");
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLStreamTcp::_Write(BYTE* bytes, ULONG count) {
  if (!bytes) return E_POINTER;
  const std::vector<Connection> connections = ConnectionSnapshot();
  if (connections.empty()) {
    if (enableRx_.load() != VARIANT_FALSE) return S_FALSE;
    return SendData(bytes, count);
  }
  const std::u16string address = targetAddress_;
  const bool hasPort = !targetPort_.empty() && targetPort_ != u"0";
  const std::u16string port = hasPort ? targetPort_ : std::u16string();
  auto matches = [&](CZLStreamTcp* c, bool byAddress, bool byPort) {
    if (byAddress && c->PeerIp() != address) return false;
    if (byPort && PortText(static_cast<LONG>(c->PeerPort())) != port) return false;
    return true;
  };
  platform::Variant data;
  HRESULT hr = ByteVariant(bytes, count, &data);
  if (FAILED(hr)) return hr;
  if (hasPort && !address.empty()) {
    for (const Connection& connection : connections)
      if (matches(connection.impl, true, true)) return connection.ref->Write(data);
    return E_FAIL;
  }
  // Every live connection gets the bytes. A connection without a socket (a
  // peer that has gone and stays listed until the next accept, an output
  // its stream is still connecting) is passed over, said once, and costs
  // the others nothing; the write fails when a connected output fails it,
  // or when it reached nobody.
  // A failure says the connection's own cause, for the writer to name.
  HRESULT result = S_OK;
  HRESULT unreached = E_FAIL;
  bool reached = false;
  for (const Connection& connection : connections) {
    if (!matches(connection.impl, !address.empty(), hasPort)) continue;
    CZLStreamTcp* target = connection.impl;
    if (!target->socket_.HasSocket()) {
      SkipDeadConnection(target);
      unreached = CZLSocket::ErrorToHResult(WSAENOTCONN);
      continue;
    }
    const HRESULT written = connection.ref->Write(data);
    if (SUCCEEDED(written)) {
      reached = true;
    } else if (!target->outgoing_) {
      SkipDeadConnection(target);
    } else {
      result = written;
    }
  }
  return SUCCEEDED(result) && !reached ? unreached : result;
}

void CZLStreamTcp::SkipDeadConnection(CZLStreamTcp* connection) {
  if (connection->skipReported_.exchange(true)) return;
  std::u16string context;
  try {
    context = u"TCP Write skips closed connection " + connection->PeerText();
  } catch (...) {
  }
  FireStatus(CZLSocket::ErrorToHResult(WSAENOTCONN), context.c_str());
}

// The outputs' addresses as their connection streams resolved them at
// open: no name is looked up per write.
std::u16string CZLStreamTcp::_GetMonitorAddress() {
  std::u16string joined;
  for (const Connection& connection : ConnectionSnapshot()) {
    if (!connection.impl->outgoing_) continue;
    if (!joined.empty()) joined += u", ";
    joined += connection.impl->PeerIp();
  }
  return joined;
}

HRESULT CZLStreamTcp::StartThreads() {
  bool outputs;
  {
    CZLCritSecLock lock(objectLock_);
    outputs = !outputs_.empty();
  }
  if (enableRx_.load() != VARIANT_FALSE || outputs) return S_FALSE;
  const HRESULT hr = StartReadThread();
  if (FAILED(hr)) return hr;
  return Base::StartThreads();
}

HRESULT CZLStreamTcp::_Decrypt(BYTE* bytes, ULONG count) {
  if (HasConnections()) return S_FALSE;
  return Base::_Decrypt(bytes, count);
}

HRESULT CZLStreamTcp::_Encrypt(BYTE* bytes, ULONG count) {
  if (HasConnections()) return S_FALSE;
  return Base::_Encrypt(bytes, count);
}

// Each output's connection stream may be connecting inside this stream's
// Open (which holds the open/close lock Close waits for): its connect ends
// on its own stop event. A connection stream added after this finds the
// stream stopping and is refused (AddConnection).
void CZLStreamTcp::_StopChildren() noexcept {
  CZLCritSecLock lock(listLock_);
  for (const Connection& connection : connections_)
    if (connection.impl->outgoing_) connection.impl->SignalStopOnly();
}

void CZLStreamTcp::_StopReadThread() noexcept {
  RemoveAllConnections();
  // Closing the listening socket ends the listen thread's accept.
  listener_.Close();
  if (listenThread_) {
    const HANDLE stop = stopEvent_;
    platform::StopOrAbandonThread(listenThread_, [stop] { SetEvent(stop); },
                                  listenStopBound_.load(), false);
    CloseHandle(std::exchange(listenThread_, nullptr));
  }
  // Closing the connection ends the receive loop's wait and a send in progress.
  CloseConnection();
  StopThread(readThread_);
}

