/*
 * Carries a stream's bytes over UDP multicast with two sockets: receiver_ is bound to the port and
 * joined to the group, sender_ sends to group_. The property setters only store values, the
 * numbers in atomics and the address under the object lock; _Open copies them, so a change reaches
 * the sockets at the next open. _Open has to come before _Write and _ReadThreadFunc, which use the
 * sockets it made. The read loop hands datagrams to HandleReceivedData until stopEvent_ is
 * signalled.
 */
#include "CZLStreamUdpM.h"

#include "CZLFailureRun.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "IZLXmlPersistImpl.h"
#include "StreamEventTexts.h"
#include "TransportPropMap.h"
#include "platform/codepage.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace ws = platform::ws;

namespace {

// An ordinary dispatch row with the page's class id added. IgnoreLocal gets a plain row because
// the page has no control for it.
constexpr XmlPropMapEntry PageEditedRow(const OLECHAR* path, DISPID dispid, VARTYPE type) noexcept {
  XmlPropMapEntry row = XmlDispatchRow(path, dispid, &IID_IZLStream, type);
  row.pageClsid = &CLSID_CZLSPPUdpM;
  return row;
}

HRESULT NewText(std::u16string_view text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // Empty text still gives a BSTR of length zero, so null here means that the allocation failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The system's default time-to-live, or `fallback` when it has none.
LONG SystemDefaultTtl(LONG fallback) noexcept {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return fallback;
  // On entry size tells the room in value, four bytes; a longer registry value makes the read fail
  // and gives the fallback.
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG read =
      RegQueryValueExW(key, u"DefaultTTL", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_DWORD) return fallback;
  return static_cast<LONG>(value & 0xFFFF);
}

}  // namespace

// ---- The class ----------------------------------------------------------------------------

std::span<const platform::InterfaceEntry> CZLStreamUdpM::InterfaceMap() noexcept {
  // The last entry names no interface and passes the query to BaseInterfaces, so the base's own
  // interfaces are still found.
  static constexpr platform::InterfaceEntry map[] = {
      Interface<IZLStreamUdpM>(),
      PagesEntry(),
      {nullptr, nullptr, &BaseInterfaces},
  };
  return map;
}

HRESULT CZLStreamUdpM::BaseInterfaces(void* object, REFIID iid, void** out) noexcept {
  return platform::QueryBaseInterfaceMap<Base>(object, iid, out);
}

XmlPropMapEntry* CZLStreamUdpM::GetXmlPropMap(ULONG* count) noexcept {
  // Built at the first call and then shared by all instances; being static, it stays valid after
  // the function returns its rows.
  static auto map = MakeTransportPropMap<CZLStreamUdpM>(
      std::array{&CLSID_CZLSPPUdpM},
      std::array{
          PageEditedRow(u"UdpM/@Port", DISPID_ZLSUDPM_PORT, VT_I4),
          PageEditedRow(u"UdpM/@TTL", DISPID_ZLSUDPM_TTL, VT_I4),
          PageEditedRow(u"UdpM/@Address", DISPID_ZLSUDPM_ADDRESS, VT_BSTR),
          XmlDispatchRow(u"UdpM/@IgnoreLocal", DISPID_ZLSUDPM_IGNORELOCAL, &IID_IZLStream, VT_BOOL),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CZLStreamUdpM::FinalConstruct() noexcept {
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  // The function is noexcept, so an exception from the string would end the process; it is turned
  // into a result instead.
  try {
    address_ = u"224.0.0.1";
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Replaces the initial value from the class; kDefaultTtl remains only where the system gives no
  // usable setting.
  ttl_.store(SystemDefaultTtl(kDefaultTtl));
  // A missing icon leaves the picture empty; the stream works without it.
  LoadPicture(kIconId);
  return S_OK;
}

void CZLStreamUdpM::FinalRelease() noexcept {
  // The base is released first, so the sockets are still there while it shuts down.
  Base::FinalRelease();
  CloseSockets();
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamUdpM::get_Port(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = port_.load();
  return S_OK;
}

HRESULT CZLStreamUdpM::put_Port(LONG newVal) {
  // A refused port keeps the old value and fires no change. _Open relies on this range when it
  // narrows the port to 16 bits.
  if (newVal < 0 || newVal > kMaxPort) return E_INVALIDARG;
  port_.store(newVal);
  FirePropertyChange(DISPID_ZLSUDPM_PORT);
  return S_OK;
}

HRESULT CZLStreamUdpM::get_Address(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  // The address is a string and not an atomic: without the lock, put_Address could replace its
  // buffer during the copy.
  CZLCritSecLock lock(objectLock_);
  return NewText(address_, pVal);
}

HRESULT CZLStreamUdpM::put_Address(BSTR newVal) {
  {
    // The inner block frees the lock before the change is fired, so a handler is not called with
    // it held by this method.
    CZLCritSecLock lock(objectLock_);
    try {
      // A null BSTR is stored as an empty address. The form of the text is not looked at until
      // _Open.
      address_.assign(newVal ? newVal : u"", newVal ? SysStringLen(newVal) : 0);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  FirePropertyChange(DISPID_ZLSUDPM_ADDRESS);
  return S_OK;
}

HRESULT CZLStreamUdpM::get_TTL(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ttl_.load();
  return S_OK;
}

HRESULT CZLStreamUdpM::put_TTL(LONG newVal) {
  // Zero is accepted although the page's list starts at 1, since its box also takes typed text.
  if (newVal < 0 || newVal > kMaxTtl) return E_INVALIDARG;
  ttl_.store(newVal);
  FirePropertyChange(DISPID_ZLSUDPM_TTL);
  return S_OK;
}

HRESULT CZLStreamUdpM::get_IgnoreLocal(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ignoreLocal_.load();
  return S_OK;
}

HRESULT CZLStreamUdpM::put_IgnoreLocal(VARIANT_BOOL newVal) {
  // Any nonzero value is stored as VARIANT_TRUE: 1 becomes -1.
  ignoreLocal_.store(newVal ? VARIANT_TRUE : VARIANT_FALSE);
  FirePropertyChange(DISPID_ZLSUDPM_IGNORELOCAL);
  return S_OK;
}

// ---- Hooks --------------------------------------------------------------------------------

void CZLStreamUdpM::CloseSockets() noexcept {
  receiver_.Close();
  sender_.Close();
}

// Runs with no lock of the stream held (statuses go out from here); the
// settings are copied under the object lock first.
HRESULT CZLStreamUdpM::_Open() {
  std::u16string addressText;
  {
    CZLCritSecLock lock(objectLock_);
    try {
      addressText = address_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // Each setting is read once, so a setter running meanwhile cannot give the two halves different
  // ports.
  const LONG port = port_.load();
  const int ttl = static_cast<int>(ttl_.load());
  const bool ignoreLocal = ignoreLocal_.load() != VARIANT_FALSE;
  const bool receive = enableRx_.load() != VARIANT_FALSE;
  const bool send = enableTx_.load() != VARIANT_FALSE;

  // An address that is no dotted quad is refused whatever the stream is
  // opened for: sending to what the parse gives would broadcast the
  // stream's bytes.
  std::string ansi;
  try {
    ansi = platform::WideToAnsi(addressText);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const in_addr_t group = ws::inet_addr(ansi.c_str());
  if (group == INADDR_NONE) {
    FireStatus(E_INVALIDARG, u"UDP Multicast _Open");
    return E_INVALIDARG;
  }

  // Sockets of an earlier open go only now, after the address has passed: a refused address leaves
  // them untouched.
  CloseSockets();
  if (receive) {
    std::u16string context;
    const HRESULT hr = OpenReceiver(group, port, context);
    if (FAILED(hr)) {
      const std::u16string text =
          platform::FormatWide(u"UDP Multicast _Open (%s) %s:%ld", context, addressText, port);
      FireStatus(hr, text.c_str());
      receiver_.Close();
      if (!send) return hr;
      // The sending half needs neither the port nor the group, as a UDP
      // stream's does not: it stays open, and the next open tries again.
      platform::PlatformLog(
          platform::LogLevel::Warning,
          "UDP multicast stream: " + platform::Utf16ToUtf8(StreamStatusText(hr, text)) +
              " (sending only)");
    }
  }
  if (send) {
    const HRESULT hr = sender_.Create(SOCK_DGRAM);
    if (FAILED(hr)) {
      // Without a sender the open fails as a whole, so a receiver that did open must not stay
      // joined.
      receiver_.Close();
      return hr;
    }
    // Neither option failing stops the stream: the system's defaults apply.
    sender_.SetIntOption(ws::SocketOption::MulticastTtl, ttl);
    // The option switches loopback on, the opposite sense of ignoreLocal, hence 0 for true.
    sender_.SetIntOption(ws::SocketOption::MulticastLoop, ignoreLocal ? 0 : 1);
    group_ = sockaddr_in{};
    group_.sin_family = AF_INET;
    group_.sin_port = htons(static_cast<uint16_t>(port));
    // inet_addr already gives network byte order, so the address is not converted as the port is.
    group_.sin_addr.s_addr = group;
  }
  return S_OK;
}

HRESULT CZLStreamUdpM::OpenReceiver(in_addr_t group, LONG port, std::u16string& step) {
  // Named before the work starts, so an early return leaves the right step; a socket that cannot
  // be created also counts as "Bind".
  step = u"Bind";
  HRESULT hr = receiver_.Create(SOCK_DGRAM, FALSE, TRUE);
  if (FAILED(hr)) return hr;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(port));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (ws::bind(receiver_.Handle(), reinterpret_cast<const sockaddr*>(&any), sizeof any) ==
      SOCKET_ERROR)
    return CZLSocket::LastError();
  step = u"Join";
  ip_mreq request{};
  request.imr_multiaddr.s_addr = group;
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  if (ws::setsockopt(receiver_.Handle(), ws::SocketOption::MulticastJoin, &request,
                     sizeof request) == SOCKET_ERROR) {
    hr = CZLSocket::LastError();
    // Should the error code not be a failure, E_FAIL still keeps a failed join from passing as
    // success.
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT CZLStreamUdpM::_Close() {
  CloseSockets();
  return S_OK;
}

HRESULT CZLStreamUdpM::_GetDescription(BSTR* text) {
  return NewText(u"UDP Multicast stream used for multicast network communications.", text);
}

HRESULT CZLStreamUdpM::_GetTypeName(BSTR* text) { return NewText(u"UDP MultiCast", text); }

// Unsigned: a port above 32767 is shown as it is.
HRESULT CZLStreamUdpM::_GetConfiguration(BSTR* text) {
  char buffer[32];
  // The number is padded to five places: port 80 gives "Port:    80".
  std::snprintf(buffer, sizeof buffer, "Port: %5u", static_cast<unsigned>(port_.load()));
  return NewText(platform::Utf8ToUtf16(buffer), text);
}

// ---- Writing -------------------------------------------------------------------------------

HRESULT CZLStreamUdpM::_Write(BYTE* bytes, ULONG count) {
  // There is no sender before _Open, after _Close, or when the stream was opened for receiving
  // only. The check also covers group_, which is set together with the sender.
  if (!sender_.HasSocket()) return E_HANDLE;
  const LONG txWait = txWait_.load();
  // The limit holds for each piece, not for the whole write, so a long write may take several
  // times as long.
  const long limit = txWait > 0 ? txWait : kDefaultSendWait;
  for (ULONG done = 0; done < count;) {
    // 1300 bytes go out as datagrams of 512, 512 and 276 bytes; a count of 0 sends none and
    // succeeds.
    const ULONG piece = std::min(count - done, kPiece);
    const HRESULT hr = sender_.SendToWithTimeout(bytes + done, static_cast<int>(piece),
                                                 reinterpret_cast<const sockaddr*>(&group_),
                                                 sizeof group_, limit);
    // Pieces sent before the failure are not taken back, and the caller is not told how many there
    // were.
    if (FAILED(hr)) return hr;
    done += piece;
  }
  return S_OK;
}

// ---- The read loop ---------------------------------------------------------------------------

bool CZLStreamUdpM::Stopping() const noexcept {
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

DWORD CZLStreamUdpM::_ReadThreadFunc() {
  // A sending stream whose bind or join failed has nothing to receive.
  if (!receiver_.HasSocket()) {
    WaitForSingleObject(stopEvent_, INFINITE);
    return 0;
  }
  // Held between 1 and the socket's largest message: a buffer size of 0 or below gives 1, so the
  // cast for resize cannot turn a negative number into a huge one.
  const int size = std::max(1, std::min(static_cast<int>(bufferSize_.load()), receiver_.GetMaxMessageSize()));
  std::vector<BYTE> buffer;
  try {
    buffer.resize(static_cast<size_t>(size));
  } catch (...) {
    FireStatus(E_OUTOFMEMORY, u"UDP ReceiveDatagram");
    return 1;
  }
  // A receive that keeps failing is reported once per run and waited out;
  // a datagram too large for the buffer is dropped and the loop goes on.
  CZLFailureRun failures;
  while (!Stopping()) {
    if (!failures.WaitPause(stopEvent_)) break;
    sockaddr_in from{};
    // The receive call may change this length, so it is set again in each round.
    int fromLength = sizeof from;
    int received = 0;
    const HRESULT hr = receiver_.ReceiveFromWithTimeout(buffer.data(), size, kReceiveWait, stopEvent_,
                                                        reinterpret_cast<sockaddr*>(&from),
                                                        &fromLength, &received);
    // Goes back to the loop condition, which decides whether to end. A datagram that arrives
    // together with the stop is not handed on.
    if (hr == E_ABORT || Stopping()) continue;
    // Tested before the general failure, so one bad datagram does not count towards a run of
    // failures.
    if (CZLSocket::IsDatagramFault(hr)) {
      DropDatagram(hr, u"UDP ReceiveDatagram");
      continue;
    }
    if (FAILED(hr)) {
      if (failures.Failed()) FireStatus(hr, u"UDP ReceiveDatagram");
      continue;
    }
    failures.Succeeded();
    // A receive without bytes has nothing to hand on, but it has already ended a run of failures
    // above.
    if (received <= 0) continue;
    const std::u16string address = platform::Utf8ToUtf16(ws::inet_ntoa(from.sin_addr));
    const HRESULT handled = HandleReceivedData(buffer.data(), received, address.c_str());
    // A failure in handling is reported and the loop goes on; it does not count as a failing
    // receive.
    if (FAILED(handled)) FireStatus(handled, u"UDP HandleReceivedData");
  }
  return 0;
}
