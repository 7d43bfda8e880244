/*
 * Sends and receives UDP datagrams for a stream whose settings may change while it is open. The
 * setters store a value under objectLock_ and fire the change once the lock is left. _Open
 * resolves the names, binds the socket and copies the settings under ioLock_; _Write and
 * _ReadThreadFunc work from those copies. Port, Broadcast, LocalIP and the output list therefore
 * count from the next open, while IgnoreLocal and MaxPacketSize are also written into the copies
 * at once. Where both locks are held, objectLock_ is taken first.
 */
#include "CZLStreamUdp.h"

#include <ifaddrs.h>

#include <algorithm>
#include <array>
#include <utility>

#include "CZLFailureRun.h"
#include "StreamEventTexts.h"
#include "platform/broadcast.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace {

// When TxWait is 0, a write still ends.
constexpr long kDefaultSendWait = 60000;

// Gives the caller a BSTR of its own to free. Empty text still yields an allocated string of
// length 0, so a null result means that memory ran out.
HRESULT NewText(std::u16string_view text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR reads as empty text. The length comes from SysStringLen, so characters after an
// embedded null are kept.
std::u16string TextOf(const platform::Bstr& text) {
  const BSTR raw = text.Get();
  return raw ? std::u16string(raw, SysStringLen(raw)) : std::u16string();
}

std::u16string DottedText(in_addr_t address) {
  sockaddr_in raw{};
  raw.sin_family = AF_INET;
  raw.sin_addr.s_addr = address;
  CZLSocketAddress text;
  text.Assign(raw);
  return text.GetIpText();
}

// Every IPv4 address of every interface of this host, loopback included;
// what cannot be read is left out.
std::vector<in_addr_t> HostAddresses() {
  std::vector<in_addr_t> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* item = list; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    // push_back may throw; catching it here keeps the addresses found so far and still reaches
    // freeifaddrs.
    try {
      found.push_back(reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr);
    } catch (...) {
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

// ---- The class ----------------------------------------------------------------------------

std::span<const platform::InterfaceEntry> CZLStreamUdp::InterfaceMap() noexcept {
  static constexpr platform::InterfaceEntry map[] = {
      Interface<IZLStreamUdp>(),
      PagesEntry(),
      {nullptr, nullptr, &BaseInterfaces},
  };
  return map;
}

HRESULT CZLStreamUdp::BaseInterfaces(void* object, REFIID iid, void** out) noexcept {
  return platform::QueryBaseInterfaceMap<Base>(object, iid, out);
}

XmlPropMapEntry* CZLStreamUdp::GetXmlPropMap(ULONG* count) noexcept {
  // Built on the first call and shared by every object of the class from then on. The output list
  // has no row here; SaveTransportXml and LoadTransportXml handle it.
  static auto map = MakeTransportPropMap<CZLStreamUdp>(
      std::array{&CLSID_CZLSPPUdp},
      std::array{
          XmlDispatchRow(u"Udp/@Port", DISPID_ZLSUDP_PORT, &IID_IZLStreamUdp, VT_I4),
          XmlDispatchRow(u"Udp/@IgnoreLocal", DISPID_ZLSUDP_IGNORELOCAL, &IID_IZLStreamUdp, VT_BOOL),
          XmlDispatchRow(u"Udp/@Broadcast", DISPID_ZLSUDP_BROADCAST, &IID_IZLStreamUdp, VT_BOOL),
          XmlDispatchRow(u"Udp/@LocalIP", DISPID_ZLSUDP_LOCALIP, &IID_IZLStreamUdp, VT_BSTR),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CZLStreamUdp::FinalConstruct() noexcept {
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  LoadPicture(kIconId);
  return S_OK;
}

void CZLStreamUdp::FinalRelease() noexcept {
  Base::FinalRelease();
  socket_.Close();
}

// Asks the socket rather than reading port_, since the two differ when Port is 0 or when _Open
// fell back to BindAnyPort.
WORD CZLStreamUdp::BoundPortForTest() const noexcept {
  const SOCKET s = socket_.Handle();
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in bound{};
  int length = CZLSocketAddress::kLength;
  if (platform::ws::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) == SOCKET_ERROR)
    return 0;
  return ntohs(bound.sin_port);
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamUdp::get_Port(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = port_;
  return S_OK;
}

HRESULT CZLStreamUdp::put_Port(LONG newVal) {
  if (newVal < 0 || newVal > 65535) return E_INVALIDARG;
  {
    CZLCritSecLock lock(objectLock_);
    port_ = static_cast<WORD>(newVal);
  }
  // Fired after the lock is left, so that a listener which calls back into the object does not
  // find the lock held by this call.
  FirePropertyChange(DISPID_ZLSUDP_PORT);
  return S_OK;
}

HRESULT CZLStreamUdp::get_IgnoreLocal(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = ignoreLocal_;
  return S_OK;
}

HRESULT CZLStreamUdp::put_IgnoreLocal(VARIANT_BOOL newVal) {
  {
    CZLCritSecLock lock(objectLock_);
    ignoreLocal_ = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    {
      // The read thread looks at ioIgnoreLocal_ for every datagram, so the change reaches an open
      // stream at once. Setting the copy while objectLock_ is still held keeps two concurrent
      // setters from leaving the setting and the copy different.
      std::lock_guard<std::mutex> io(ioLock_);
      ioIgnoreLocal_ = newVal != VARIANT_FALSE;
    }
  }
  FirePropertyChange(DISPID_ZLSUDP_IGNORELOCAL);
  return S_OK;
}

HRESULT CZLStreamUdp::get_Broadcast(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = broadcast_;
  return S_OK;
}

HRESULT CZLStreamUdp::put_Broadcast(VARIANT_BOOL newVal) {
  {
    CZLCritSecLock lock(objectLock_);
    // Turning this off does not by itself end broadcasting: BroadcastMode stays true while the
    // output list is empty.
    broadcast_ = newVal ? VARIANT_TRUE : VARIANT_FALSE;
  }
  FirePropertyChange(DISPID_ZLSUDP_BROADCAST);
  return S_OK;
}

HRESULT CZLStreamUdp::get_OutputList(LONG lIndex, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CZLCritSecLock lock(objectLock_);
  if (lIndex < 0 || static_cast<size_t>(lIndex) >= outputs_.size()) return NewText(u"", pVal);
  return NewText(outputs_[static_cast<size_t>(lIndex)], pVal);
}

// The destinations of an open stream are the ones it opened with: the list
// may change meanwhile without a write seeing half a change.
HRESULT CZLStreamUdp::put_OutputList(LONG lIndex, BSTR newVal) {
  if (lIndex < 0 || lIndex >= kMaxOutputs) return E_INVALIDARG;
  try {
    std::u16string text = newVal ? std::u16string(newVal, SysStringLen(newVal)) : std::u16string();
    CZLCritSecLock lock(objectLock_);
    // Writing past the end grows the list: index 3 on an empty list makes four entries, 0 to 2 of
    // them empty.
    if (static_cast<size_t>(lIndex) >= outputs_.size()) outputs_.resize(static_cast<size_t>(lIndex) + 1);
    outputs_[static_cast<size_t>(lIndex)] = std::move(text);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  FirePropertyChange(DISPID_ZLSUDP_OUTPUTLIST);
  return S_OK;
}

HRESULT CZLStreamUdp::get_OutputCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = static_cast<LONG>(outputs_.size());
  return S_OK;
}

HRESULT CZLStreamUdp::put_OutputCount(LONG newVal) {
  if (newVal < 0 || newVal > kMaxOutputs) return E_INVALIDARG;
  try {
    CZLCritSecLock lock(objectLock_);
    // Shrinking drops entries from the end, growing adds empty ones. A count of 0 empties the
    // list, which puts the next open into broadcast mode.
    outputs_.resize(static_cast<size_t>(newVal));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  FirePropertyChange(DISPID_ZLSUDP_OUTPUTCOUNT);
  return S_OK;
}

HRESULT CZLStreamUdp::get_LocalIP(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  return localIp_.CopyTo(pVal);
}

HRESULT CZLStreamUdp::put_LocalIP(BSTR newVal) {
  platform::Bstr copy;
  if (newVal) {
    // Copied before the lock is taken, so a failed allocation leaves the old address in place. A
    // null newVal stores an empty address, which _Open turns into 0.0.0.0.
    copy.Attach(SysAllocStringLen(newVal, SysStringLen(newVal)));
    if (!copy.Get()) return E_OUTOFMEMORY;
  }
  {
    CZLCritSecLock lock(objectLock_);
    localIp_ = std::move(copy);
  }
  FirePropertyChange(DISPID_ZLSUDP_LOCALIP);
  return S_OK;
}

HRESULT CZLStreamUdp::get_MaxPacketSize(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = maxPacketSize_;
  return S_OK;
}

HRESULT CZLStreamUdp::put_MaxPacketSize(LONG newVal) {
  if (newVal < 1 || newVal > kMaxPacketSize) return E_INVALIDARG;
  {
    CZLCritSecLock lock(objectLock_);
    maxPacketSize_ = newVal;
    {
      // _Write reads ioPacketSize_ at its start, so a new size counts from the next write even
      // while the stream is open.
      std::lock_guard<std::mutex> io(ioLock_);
      ioPacketSize_ = static_cast<int>(newVal);
    }
  }
  FirePropertyChange(DISPID_ZLSUDP_MAXPACKETSIZE);
  return S_OK;
}

// ---- Texts ---------------------------------------------------------------------------------

HRESULT CZLStreamUdp::_GetDescription(BSTR* text) {
  return NewText(u"UDP/IP stream used for non-connected network communications.", text);
}

HRESULT CZLStreamUdp::_GetTypeName(BSTR* text) { return NewText(u"UDP/IP", text); }

// Unsigned: a port above 32767 is shown as itself.
HRESULT CZLStreamUdp::_GetConfiguration(BSTR* text) {
  if (!text) return E_POINTER;
  std::u16string configuration;
  try {
    CZLCritSecLock lock(objectLock_);
    // The number is padded with spaces to five places: port 80 gives three spaces and then 80.
    configuration = platform::FormatWide(u"%5u", static_cast<unsigned>(port_));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return NewText(configuration, text);
}

// From the addresses resolved at open: no name is looked up for the monitor.
std::u16string CZLStreamUdp::_GetMonitorAddress() {
  bool broadcast;
  {
    std::lock_guard<std::mutex> io(ioLock_);
    broadcast = ioBroadcast_;
  }
  if (broadcast) return DottedText(platform::BroadcastAddress().s_addr);
  return ioOutputs_.MonitorText();
}

// ---- Open and close -------------------------------------------------------------------------

HRESULT CZLStreamUdp::_Open() {
  // The names are looked up once, here, with no lock held: a slow resolver
  // holds neither the settings nor a write, and a Close gives it up.
  // So is a named local address.
  std::vector<std::u16string> names;
  std::u16string bound;
  WORD port = 0;
  {
    CZLCritSecLock lock(objectLock_);
    try {
      // In broadcast mode the names stay empty, so Resolve has nothing to look up.
      if (!BroadcastMode()) names = outputs_;
      const std::u16string localIp = TextOf(localIp_);
      bound = localIp.empty() ? u"0.0.0.0" : localIp;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    port = port_;
  }
  CZLSocketAddress local;
  // Only an abort ends the open here. Another failure is kept in localFound and comes out below as
  // a failed bind, with the address and port in its text.
  const HRESULT localFound = local.Set(bound.c_str(), port, stopEvent_);
  if (localFound == E_ABORT) return E_ABORT;
  std::vector<CZLResolvedOutputs::Output> failed;
  try {
    failed = ioOutputs_.Resolve(names, port, GetTickCount64(), stopEvent_);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // A stop during the lookups discards their results, so no half-resolved list stays behind for
  // _Write.
  if (StopSignalled()) {
    ioOutputs_.Clear();
    return E_ABORT;
  }
  // An unresolved output is reported but does not fail the open; _Write tries its name again
  // later.
  for (const CZLResolvedOutputs::Output& output : failed) {
    std::u16string context;
    try {
      context = u"UDP Resolve " + output.name;
    } catch (...) {
    }
    FireStatus(output.result, context.c_str());
  }
  // A failed bind is said once the lock is left: the status and the log
  // call out.
  HRESULT bindFailure = S_OK;
  std::u16string bindContext;
  bool sendingOnly = false;
  // The lambda bounds the object lock: whichever return is taken, the lock is free before
  // FireStatus and the log run below.
  const HRESULT opened = [&]() -> HRESULT {
    CZLCritSecLock lock(objectLock_);
    const bool broadcast = BroadcastMode();
    HRESULT hr = socket_.Create(SOCK_DGRAM, broadcast ? TRUE : FALSE, TRUE);
    if (FAILED(hr)) return hr;
    CZLSocketAddress address = local;
    hr = localFound;
    if (SUCCEEDED(hr)) hr = socket_.Bind(&address);
    if (FAILED(hr)) {
      // Kept even when the fallback works, so the open can return S_OK and still report the port
      // it did not get.
      bindFailure = hr;
      bindContext = platform::FormatWide(u"UDP _Open (Bind) %s:%u", bound, static_cast<unsigned>(port_));
      // The port is where the stream receives; its datagrams go out from any
      // port. A sending stream stays open on one the system picks, so that
      // another program on the port costs only the receiving half.
      if (enableTx_.load() == VARIANT_FALSE || FAILED(localFound) || FAILED(BindAnyPort(local))) {
        // Reached when sending is off, when the local address itself was not found, or when the
        // second bind failed too. The first error is returned, not that of BindAnyPort.
        socket_.Close();
        return hr;
      }
      sendingOnly = true;
    }
    // Writes try each datagram at once and wait only for a full socket.
    hr = socket_.SetNonBlocking(true);
    if (FAILED(hr)) {
      socket_.Close();
      return hr;
    }
    std::vector<in_addr_t> local;
    if (enableRx_.load() != VARIANT_FALSE) local = HostAddresses();
    // The write and read paths take this same lock to read the copies, so they cannot see half an
    // update. objectLock_ is already held here; taking the two in the other order elsewhere could
    // deadlock.
    std::lock_guard<std::mutex> io(ioLock_);
    ioBroadcast_ = broadcast;
    ioPort_ = port_;
    ioPacketSize_ = static_cast<int>(maxPacketSize_);
    ioIgnoreLocal_ = ignoreLocal_ != VARIANT_FALSE;
    localAddresses_ = std::move(local);
    return S_OK;
  }();
  if (FAILED(bindFailure)) FireStatus(bindFailure, bindContext.c_str());
  if (sendingOnly)
    platform::PlatformLog(platform::LogLevel::Warning,
                          "UDP stream: " + platform::Utf16ToUtf8(StreamStatusText(bindFailure, bindContext)) +
                              " (sending from a port the system chose, receiving nothing)");
  return opened;
}

// A fresh socket of the same kind on a port the system picks; the caller
// holds the object lock.
HRESULT CZLStreamUdp::BindAnyPort(const CZLSocketAddress& local) {
  socket_.Close();
  HRESULT hr = socket_.Create(SOCK_DGRAM, BroadcastMode() ? TRUE : FALSE, TRUE);
  sockaddr_in raw = local.Raw();
  raw.sin_port = 0;
  CZLSocketAddress address;
  address.Assign(raw);
  if (SUCCEEDED(hr)) hr = socket_.Bind(&address);
  return hr;
}

HRESULT CZLStreamUdp::_Close() {
  CZLCritSecLock lock(objectLock_);
  socket_.Close();
  std::lock_guard<std::mutex> io(ioLock_);
  localAddresses_.clear();
  ioOutputs_.Clear();
  return S_OK;
}

// ---- Sending and receiving ------------------------------------------------------------------

// Every destination gets the whole block even when an earlier one failed;
// the first failure is the write's answer.
HRESULT CZLStreamUdp::_Write(BYTE* bytes, ULONG count) {
  bool broadcast;
  WORD port;
  int packetSize;
  {
    std::lock_guard<std::mutex> io(ioLock_);
    broadcast = ioBroadcast_;
    port = ioPort_;
    packetSize = ioPacketSize_;
  }
  // Only names that failed at open are looked up again, at most once a minute.
  std::vector<CZLResolvedOutputs::Output> outputs;
  try {
    if (!broadcast && ioOutputs_.HasFailed()) ioOutputs_.RetryFailed(GetTickCount64(), stopEvent_);
    // The sends below work on a copy, so a list cleared by _Close meanwhile does not change under
    // the loop.
    if (!broadcast) outputs = ioOutputs_.Snapshot();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const LONG wait = txWait_.load();
  const long limit = wait == 0 ? kDefaultSendWait : wait;
  socket_.SetMaxPieceSize(packetSize);
  const int length = static_cast<int>(count);
  if (broadcast) {
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = htons(port);
    raw.sin_addr = platform::BroadcastAddress();
    CZLSocketAddress to;
    to.Assign(raw);
    return socket_.SendToAll(bytes, length, to, limit, stopEvent_);
  }
  HRESULT first = S_OK;
  for (const CZLResolvedOutputs::Output& output : outputs) {
    HRESULT hr = output.result;
    // An output whose lookup failed is sent nothing, but its error still counts. With three
    // outputs and the second unresolved, the first and third get the block and the write returns
    // the second's error.
    if (SUCCEEDED(hr)) hr = socket_.SendToAll(bytes, length, output.address, limit, stopEvent_);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

DWORD CZLStreamUdp::_ReadThreadFunc() {
  const LONG configured = bufferSize_.load();
  // A configured size of 0 or less becomes 1, so the buffer is never empty; the upper end is the
  // socket's largest message.
  const int size = std::min<int>(configured > 0 ? configured : 1, socket_.GetMaxMessageSize());
  std::vector<BYTE> buffer;
  try {
    buffer.resize(static_cast<size_t>(size));
  } catch (...) {
    FireStatus(E_OUTOFMEMORY, u"UDP ReceiveDatagram");
    WaitForSingleObject(stopEvent_, INFINITE);
    return 1;
  }
  // A receive that keeps failing is reported once per run and waited out;
  // a datagram too large for the buffer is dropped and the loop goes on.
  CZLFailureRun failures;
  while (WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
    if (!failures.WaitPause(stopEvent_)) break;
    sockaddr_in sender{};
    int senderLength = CZLSocketAddress::kLength;
    int received = 0;
    const HRESULT hr = socket_.ReceiveFromWithTimeout(buffer.data(), size, kReceiveSlice, stopEvent_,
                                                      reinterpret_cast<sockaddr*>(&sender), &senderLength,
                                                      &received);
    CZLSocketAddress from;
    from.Assign(sender);
    // Not counted as a failure: the loop head looks at the stop event and ends the thread if it is
    // set.
    if (hr == E_ABORT) continue;
    if (hr == E_HANDLE) {
      // Closed under the thread: nothing more comes until the stop.
      WaitForSingleObject(stopEvent_, INFINITE);
      break;
    }
    // Tested before the general failure, so one bad datagram neither adds to a failure run nor
    // brings on a pause.
    if (CZLSocket::IsDatagramFault(hr)) {
      DropDatagram(hr, u"UDP ReceiveDatagram");
      continue;
    }
    if (FAILED(hr)) {
      if (failures.Failed()) FireStatus(hr, u"UDP ReceiveDatagram");
      continue;
    }
    failures.Succeeded();
    if (received <= 0) continue;
    {
      std::lock_guard<std::mutex> io(ioLock_);
      // Only the address is compared, not the port, so a datagram from another program on this
      // host is dropped too. The lock ends with this block, and HandleReceivedData runs without
      // it.
      if (ioIgnoreLocal_ && std::find(localAddresses_.begin(), localAddresses_.end(), from.Address()) !=
                                localAddresses_.end())
        continue;
    }
    const std::u16string senderText = from.GetIpText();
    const HRESULT handled = HandleReceivedData(buffer.data(), received, senderText.c_str());
    if (FAILED(handled)) FireStatus(handled, u"UDP HandleReceivedData");
  }
  return 0;
}
