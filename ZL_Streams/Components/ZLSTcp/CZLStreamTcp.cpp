#include "CZLStreamTcp.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <utility>

#include "CZLCategoryClasses.h"
#include "platform/categories.h"
#include "platform/errors.h"
#include "platform/format.h"

namespace {

constexpr UINT kIconId = 201;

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
  return LoadPicture(kIconId);
}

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
    FirePropertyChange(DISPID_ZLSTCP_OUTPUTLIST);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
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
    FirePropertyChange(DISPID_ZLSTCP_OUTPUTCOUNT);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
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
  CZLCritSecLock lock(objectLock_);
  localIp_ = std::move(copy);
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

HRESULT CZLStreamTcp::WriteToTarget(const std::function<HRESULT()>& write, const VARIANT& client,
                                    LONG port) {
  CZLCritSecLock lock(objectLock_);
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
  {
    CZLCritSecLock lock(connectLock_);
    ip = remote_.GetIpText();
    port = ntohs(remote_.Port());
  }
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

// ---- Connection callback ----------------------------------------------------------------

HRESULT CZLStreamTcp::SetConnectionCallback(IZLStreamTcpConnection* pConn) {
  CZLCritSecLock lock(callbackLock_);
  callback_ = pConn;
  return S_OK;
}

HRESULT CZLStreamTcp::OnConnect(IZLStreamTcp* pStream) {
  platform::ComPtr<IZLStreamTcpConnection> callback;
  {
    CZLCritSecLock lock(callbackLock_);
    callback = platform::ComPtr<IZLStreamTcpConnection>(callback_);
  }
  if (!callback) return S_FALSE;
  try {
    return callback->OnConnect(pStream);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CZLStreamTcp::OnDisconnect(IZLStreamTcp* pStream) {
  platform::ComPtr<IZLStreamTcpConnection> callback;
  {
    CZLCritSecLock lock(callbackLock_);
    callback = platform::ComPtr<IZLStreamTcpConnection>(callback_);
  }
  if (!callback) return S_FALSE;
  try {
    return callback->OnDisconnect(pStream);
  } catch (...) {
    return E_UNEXPECTED;
  }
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
  // A copy of the settings as they are now: later changes of the parent do
  // not reach connection streams already made.
  {
    CZLCritSecLock lock(objectLock_);
    connection->name_ = name_;
    connection->localIp_ = localIp_;
    connection->asyncConnect_ = asyncConnect_;
    connection->tunnel_ = tunnel_;
  }
  connection->unicode_.store(unicode_.load());
  connection->enableTx_.store(enableTx_.load());
  connection->enableRx_.store(VARIANT_FALSE);
  connection->monitor_.store(monitor_.load());
  connection->bufferSize_.store(bufferSize_.load());
  connection->txWait_.store(txWait_.load());
  connection->rxWait_.store(rxWait_.load());
  connection->port_.store(port_.load());
  connection->reconnectWait_.store(reconnectWait_.load());
  connection->connectBound_.store(connectBound_.load());
  connection->threadStopBound_.store(threadStopBound_.load());
  connection->isConnection_ = true;
  connection->SetParent(this);
  (void)hold.Detach();  // the caller's reference
  *made = connection;
  return S_OK;
}

void CZLStreamTcp::SetParent(CZLStreamTcp* parent) {
  std::unique_lock<std::shared_mutex> lock(parentLock_);
  parent_ = parent;
}

void CZLStreamTcp::CallParent(const std::function<void(CZLStreamTcp*)>& call) {
  std::shared_lock<std::shared_mutex> lock(parentLock_);
  if (parent_) call(parent_);
}

void CZLStreamTcp::AddConnection(CZLStreamTcp* connection) {
  Connection entry;
  entry.impl = connection;
  entry.ref = platform::ComPtr<IZLStreamTcp>(static_cast<IZLStreamTcp*>(connection));
  static_cast<IZLStreamTcp*>(connection)->Release();  // MakeConnection's, now the list's
  CZLCritSecLock lock(listLock_);
  connections_.push_back(std::move(entry));
}

void CZLStreamTcp::RemoveConnection(const Connection& connection) {
  // No call through the connection stream reaches this stream once this
  // returns; one in flight on another thread has ended.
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

bool CZLStreamTcp::HasConnections() {
  CZLCritSecLock lock(listLock_);
  return !connections_.empty();
}

HRESULT CZLStreamTcp::ConnectToOutput(const std::u16string& address) {
  CZLStreamTcp* connection = nullptr;
  HRESULT hr = MakeConnection(&connection);
  if (FAILED(hr)) return hr;
  connection->outgoing_ = true;
  connection->remoteHost_ = address;
  const platform::ComPtr<IZLStreamTcp> ref(static_cast<IZLStreamTcp*>(connection));
  AddConnection(connection);
  hr = ref->Open();
  if (SUCCEEDED(hr)) FireOpen();
  return hr;
}

// ---- Event forwarding --------------------------------------------------------------------

void CZLStreamTcp::ForwardReceived(BYTE* bytes, ULONG count, const OLECHAR* address) {
  if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return;
  // Not into the parent's own receive queue: the parent's reads take the
  // first connection stream's, so its queue would only fill up.
  FireReceiveData(bytes, count);
  bytesReceived_.fetch_add(static_cast<LONG>(count));
  FirePropertyChange(DISPID_ZLS_BYTESRECEIVED);
  FireMonitor(bytes, count, ZLS_RECEIVE, address);
}

void CZLStreamTcp::ForwardOpen() {
  if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return;
  FireOpen();
}

void CZLStreamTcp::ForwardStatus(HRESULT status, const OLECHAR* context) {
  if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return;
  FireStatus(status, context);
}

// ---- Hooks ------------------------------------------------------------------------------

HRESULT CZLStreamTcp::_Open() {
  if (bufferSize_.load() > CZLSocket::kStreamMaxMessageSize)
    put_BufferSize(CZLSocket::kStreamMaxMessageSize);

  if (isConnection_) {
    if (!outgoing_) {
      socket_.SetNoDelay();
      linked_.store(true);
      return S_OK;
    }
    if (enableTx_.load() == VARIANT_FALSE || asyncConnect_ != VARIANT_FALSE) return S_FALSE;
    return CheckOpen() == S_OK ? S_OK : S_FALSE;
  }

  // An empty output names no peer: refuse the whole open before any
  // connection is made.
  for (const std::u16string& output : outputs_)
    if (output.empty()) return E_INVALIDARG;

  HRESULT clientResult = S_OK;
  auto fail = [this](HRESULT hr) {
    RemoveAllConnections();
    listener_.Close();
    return hr;
  };
  if (enableTx_.load() != VARIANT_FALSE) {
    for (const std::u16string& output : outputs_) {
      const HRESULT hr = ConnectToOutput(output);
      FirePropertyChange(DISPID_ZLSTCP_CONNECTIONS);
      FirePropertyChange(DISPID_ZLSTCP_CONNECTIONCOUNT);
      if (FAILED(hr) && hr != E_PENDING) return fail(hr);
      if (hr != S_OK) clientResult = hr;
    }
  }
  if (enableRx_.load() == VARIANT_FALSE) return clientResult;

  CZLSocketAddress address;
  const OLECHAR* local = localIp_.Get() && SysStringLen(localIp_.Get()) > 0 ? localIp_.Get() : u"0.0.0.0";
  HRESULT hr = address.Set(local, static_cast<int>(port_.load()));
  if (FAILED(hr)) return fail(hr);
  if (listener_.HasSocket()) return fail(E_UNEXPECTED);
  if (FAILED(hr = listener_.Create(SOCK_STREAM)) || FAILED(hr = listener_.SetReuseAddress(TRUE)) ||
      FAILED(hr = listener_.Bind(&address)) || FAILED(hr = listener_.SetNoDelay()) ||
      FAILED(hr = listener_.Listen())) {
    FireStatus(hr, u"TCP Listen");
    return fail(hr);
  }
  ResetEvent(listenStarted_);
  DWORD id = 0;
  listenThread_ = StartStreamThread(u"CZLStreamTcp Listen", &CZLStreamTcp::ListenLoop, &id);
  if (!listenThread_) return fail(E_FAIL);
  // The listen thread never takes the object lock: waiting here is safe.
  return WaitForSingleObject(listenStarted_, 1000) == WAIT_OBJECT_0 ? S_OK : E_PENDING;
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
    std::u16string ip;
    unsigned remotePort = 0;
    {
      CZLCritSecLock lock(c->connectLock_);
      ip = c->remote_.GetIpText();
      remotePort = ntohs(c->remote_.Port());
    }
    if (byAddress && ip != address) return false;
    if (byPort && PortText(static_cast<LONG>(remotePort)) != port) return false;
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
  HRESULT result = S_OK;
  for (const Connection& connection : connections) {
    if (!matches(connection.impl, !address.empty(), hasPort)) continue;
    if (FAILED(connection.ref->Write(data))) result = E_FAIL;
  }
  return result;
}

std::u16string CZLStreamTcp::_GetMonitorAddress() {
  std::u16string joined;
  for (const std::u16string& output : outputs_) {
    CZLSocketAddress address;
    address.Set(output.c_str(), 0);
    if (!joined.empty()) joined += u", ";
    joined += address.GetIpText();
  }
  return joined;
}

HRESULT CZLStreamTcp::StartThreads() {
  if (enableRx_.load() != VARIANT_FALSE || !outputs_.empty()) return S_FALSE;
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

// ---- Own operations -----------------------------------------------------------------------

HRESULT CZLStreamTcp::IsConnectionAlive(bool* alive) {
  if (!alive) return E_POINTER;
  *alive = socket_.HasSocket();
  return S_OK;
}

HRESULT CZLStreamTcp::ConnectWithTimeout(CZLSocket* socket, const CZLSocketAddress* address) {
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return E_OUTOFMEMORY;
  HRESULT result;
  if (WSAEventSelect(socket->Handle(), event, FD_WRITE) == SOCKET_ERROR) {
    result = CZLSocket::LastError();
  } else {
    const HRESULT connected = socket->Connect(address);
    if (connected == S_OK) {
      result = S_OK;
    } else if (connected != CZLSocket::ErrorToHResult(WSAEWOULDBLOCK)) {
      result = connected;
    } else {
      const HANDLE waits[] = {stopEvent_, event};
      switch (WaitForMultipleObjects(2, waits, FALSE, connectBound_.load())) {
        case WAIT_OBJECT_0:
          result = E_ABORT;
          break;
        case WAIT_OBJECT_0 + 1:
          result = S_OK;
          break;
        case WAIT_TIMEOUT:
          result = E_PENDING;
          break;
        default:
          result = E_UNEXPECTED;
          break;
      }
    }
    WSAEventSelect(socket->Handle(), event, 0);
  }
  WSACloseEvent(event);
  return result;
}

HRESULT CZLStreamTcp::MatchBypassList(const OLECHAR*, const OLECHAR*) { return E_NOTIMPL; }

HRESULT CZLStreamTcp::ConnectThroughTunnel(CZLSocket*, const CZLSocketAddress*) {
  return E_NOTIMPL;
}

// ---- Connection of a connection stream ----------------------------------------------------

bool CZLStreamTcp::Stopping() const noexcept {
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

HRESULT CZLStreamTcp::CheckOpen() {
  CZLCritSecLock lock(connectLock_);
  if (socket_.HasSocket()) return S_OK;
  CZLSocketAddress address;
  HRESULT hr = address.Set(remoteHost_.c_str(), static_cast<int>(port_.load()));
  if (SUCCEEDED(hr)) hr = socket_.Create(SOCK_STREAM);
  if (SUCCEEDED(hr)) {
    bool tunnelled;
    {
      CZLCritSecLock object(objectLock_);
      tunnelled = static_cast<bool>(tunnel_);
    }
    hr = tunnelled ? ConnectThroughTunnel(&socket_, &address) : ConnectWithTimeout(&socket_, &address);
  }
  if (hr != S_OK) {
    socket_.Close();
    if (hr != E_ABORT) {
      std::u16string context;
      try {
        context = u"TCP Connect " + remoteHost_ + u": " + platform::GetSystemMessageText(hr, 0x400);
      } catch (...) {
      }
      FireStatus(hr, context.c_str());
      CallParent([&](CZLStreamTcp* parent) { parent->ForwardStatus(hr, context.c_str()); });
    }
    return FAILED(hr) ? hr : E_FAIL;
  }
  platform::ws::SetNonBlocking(socket_.Handle(), false);
  socket_.SetNoDelay();
  remote_ = address;
  linked_.store(true);
  return S_OK;
}

void CZLStreamTcp::CloseConnection() noexcept {
  linked_.store(false);
  socket_.Close();
}

HRESULT CZLStreamTcp::SendData(const BYTE* bytes, ULONG count) noexcept {
  const SOCKET handle = socket_.Handle();
  if (handle == INVALID_SOCKET) return E_FAIL;
  platform::ws::SetNonBlocking(handle, true);
  const LONG wait = txWait_.load();
  const long bound = wait < 0 ? LONG_MAX : wait;
  ULONG done = 0;
  while (done < count) {
    int sent = 0;
    const int piece = static_cast<int>(std::min<ULONG>(count - done, 0x40000000));
    const HRESULT hr = socket_.SendWithTimeout(bytes + done, piece, bound, &sent);
    if (FAILED(hr) || sent <= 0) {
      if (!Stopping()) {
        FireStatus(FAILED(hr) ? hr : E_FAIL, u"TCP SendData");
        CallParent([&](CZLStreamTcp* parent) {
          parent->ForwardStatus(FAILED(hr) ? hr : E_FAIL, u"TCP SendData");
        });
      }
      // The connection is dropped: an outgoing stream connects again.
      CloseConnection();
      return E_FAIL;
    }
    done += static_cast<ULONG>(sent);
  }
  return S_OK;
}

bool CZLStreamTcp::PauseBeforeReconnect() {
  return WaitForSingleObject(stopEvent_, static_cast<DWORD>(reconnectWait_.load())) == WAIT_TIMEOUT;
}

std::u16string CZLStreamTcp::PeerText() const {
  return platform::FormatWide(u"%s:%u", remote_.GetIpText().c_str(),
                              static_cast<unsigned>(ntohs(remote_.Port())));
}

void CZLStreamTcp::ReceiveLoop() {
  std::vector<BYTE> buffer(static_cast<size_t>(std::max<LONG>(bufferSize_.load(), 1)));
  std::u16string peer;
  {
    CZLCritSecLock lock(connectLock_);
    peer = PeerText();
  }
  for (;;) {
    HRESULT hr = socket_.WaitReadable();
    // A Close shuts the socket down first, which makes it readable at once:
    // the stop comes before any reading of what that means.
    if (Stopping() || FAILED(hr)) return;
    int received = 0;
    hr = socket_.ReceiveWithTimeout(buffer.data(), static_cast<int>(buffer.size()), 0, &received);
    if (Stopping()) return;
    if (FAILED(hr)) {
      if (hr == E_ABORT) continue;
      FireStatus(hr, u"TCP Receive");
      return;
    }
    if (received == 0) return;  // the peer closed
    HandleReceivedData(buffer.data(), received, peer.c_str());
    CallParent([&](CZLStreamTcp* parent) {
      parent->ForwardReceived(buffer.data(), static_cast<ULONG>(received), peer.c_str());
    });
  }
}

DWORD CZLStreamTcp::_ReadThreadFunc() {
  if (!outgoing_) {
    ReceiveLoop();
    if (!Stopping()) {
      CZLCritSecLock lock(connectLock_);
      CloseConnection();
    }
    return 0;
  }
  bool announced = false;
  while (!Stopping()) {
    if (!socket_.HasSocket()) {
      const HRESULT hr = CheckOpen();
      if (Stopping()) break;
      if (hr != S_OK) {
        CallParent([&](CZLStreamTcp* parent) { parent->OnDisconnect(this); });
        if (!PauseBeforeReconnect()) break;
        continue;
      }
      announced = false;
    }
    if (!announced) {
      announced = true;
      CallParent([&](CZLStreamTcp* parent) { parent->OnConnect(this); });
    }
    ReceiveLoop();
    if (Stopping()) break;
    {
      CZLCritSecLock lock(connectLock_);
      CloseConnection();
    }
    CallParent([&](CZLStreamTcp* parent) { parent->OnDisconnect(this); });
    if (!PauseBeforeReconnect()) break;
  }
  return 0;
}

DWORD CZLStreamTcp::ListenLoop() {
  SetEvent(listenStarted_);
  while (!Stopping()) {
    CZLStreamTcp* connection = nullptr;
    if (FAILED(MakeConnection(&connection))) {
      FireStatus(E_OUTOFMEMORY, u"TCP Accept");
      break;
    }
    platform::ComPtr<IZLStreamTcp> hold;
    hold.Attach(static_cast<IZLStreamTcp*>(connection));
    CZLSocketAddress peer;
    const HRESULT hr = listener_.Accept(&connection->socket_, &peer);
    if (FAILED(hr) || Stopping()) {
      connection->SetParent(nullptr);
      if (Stopping() || !listener_.HasSocket() || hr == E_ABORT) break;
      FireStatus(hr, u"TCP Accept");
      continue;
    }
    {
      CZLCritSecLock lock(connection->connectLock_);
      connection->remote_ = peer;
    }
    PruneClosedConnections();
    static_cast<IZLStreamTcp*>(connection)->AddRef();  // AddConnection takes over one reference
    AddConnection(connection);
    if (SUCCEEDED(hold->Open())) ForwardOpen();
    FirePropertyChange(DISPID_ZLSTCP_CONNECTIONS);
    FirePropertyChange(DISPID_ZLSTCP_CONNECTIONCOUNT);
  }
  return 0;
}
