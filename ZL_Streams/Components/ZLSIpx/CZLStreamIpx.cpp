/*
 * Sends a stream's bytes as broadcast IPX datagrams and passes received ones to the stream base.
 * _Open creates the socket and publishes the destination and local addresses under addressLock_;
 * the write, the read loop and the monitor text copy what they need under that lock and then work
 * without it. The settings are atomics, so a setter can run beside the loops, but a new socket
 * number reaches the wire only with the next _Open, which builds the destination. stopEvent_ ends
 * both loops and cuts their waits short.
 */
#include "CZLStreamIpx.h"

#include "CZLFailureRun.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IZLXmlPersistImpl.h"
#include "StreamEventTexts.h"
#include "TransportPropMap.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace ws = platform::ws;
using platform::SOCKADDR_IPX;

namespace {

// Ties the row to the property page as well; IgnoreLocal has no control on that page and uses the
// plain row.
constexpr XmlPropMapEntry PageEditedRow(const OLECHAR* path, DISPID dispid, VARTYPE type) noexcept {
  XmlPropMapEntry row = XmlDispatchRow(path, dispid, &IID_IZLStream, type);
  row.pageClsid = &CLSID_CZLSPPIpx;
  return row;
}

// The caller owns the string returned in out and frees it with SysFreeString.
HRESULT NewText(std::u16string_view text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Bytes are printed as they lie in memory, so on a little-endian machine the broadcast destination
// for socket 17000 (0x4268) reads "00000000.FFFFFFFFFFFF.6842".
std::u16string CZLStreamIpx::AddressText(const SOCKADDR_IPX& address) {
  auto hex = [](const void* bytes, size_t count) {
    std::u16string text;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
      const auto byte = static_cast<const unsigned char*>(bytes)[i];
      text.push_back(kDigits[byte >> 4]);
      text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
  };
  return hex(address.sa_netnum, 4) + u"." + hex(address.sa_nodenum, 6) + u"." + hex(&address.sa_socket, 2);
}

// The last entry names no interface of its own; it chains to BaseInterfaces, which keeps the
// interfaces of the base reachable.
std::span<const platform::InterfaceEntry> CZLStreamIpx::InterfaceMap() noexcept {
  static constexpr platform::InterfaceEntry map[] = {
      Interface<IZLStreamIpx>(),
      PagesEntry(),
      {nullptr, nullptr, &BaseInterfaces},
  };
  return map;
}

HRESULT CZLStreamIpx::BaseInterfaces(void* object, REFIID iid, void** out) noexcept {
  return platform::QueryBaseInterfaceMap<Base>(object, iid, out);
}

XmlPropMapEntry* CZLStreamIpx::GetXmlPropMap(ULONG* count) noexcept {
  // Built on the first call and kept afterwards, so the rows outlive the call that returns them.
  static auto map = MakeTransportPropMap<CZLStreamIpx>(
      std::array{&CLSID_CZLSPPIpx},
      std::array{
          PageEditedRow(u"Ipx/@Socket", DISPID_ZLSIPX_SOCKET, VT_I4),
          XmlDispatchRow(u"Ipx/@IgnoreLocal", DISPID_ZLSIPX_IGNORELOCAL, &IID_IZLStream, VT_BOOL),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CZLStreamIpx::FinalConstruct() noexcept {
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  // A missing icon leaves the picture empty; the stream works without it.
  LoadPicture(kIconId);
  return S_OK;
}

void CZLStreamIpx::FinalRelease() noexcept {
  Base::FinalRelease();
  socket_.Close();
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamIpx::get_Socket(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = socketNumber_.load();
  return S_OK;
}

HRESULT CZLStreamIpx::put_Socket(LONG newVal) {
  // 0 to 65535 is what the 16-bit address field holds; without the check _Open would narrow 65536
  // to 0.
  if (newVal < 0 || newVal > kMaxSocket) return E_INVALIDARG;
  socketNumber_.store(newVal);
  FirePropertyChange(DISPID_ZLSIPX_SOCKET);
  return S_OK;
}

HRESULT CZLStreamIpx::get_IgnoreLocal(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ignoreLocal_.load();
  return S_OK;
}

HRESULT CZLStreamIpx::put_IgnoreLocal(VARIANT_BOOL newVal) {
  // Any nonzero value is stored as VARIANT_TRUE, so a caller passing 1 reads back -1.
  ignoreLocal_.store(newVal ? VARIANT_TRUE : VARIANT_FALSE);
  FirePropertyChange(DISPID_ZLSIPX_IGNORELOCAL);
  return S_OK;
}

// ---- Hooks --------------------------------------------------------------------------------

// Runs with no lock of the stream held, so its statuses go out from here.
HRESULT CZLStreamIpx::_Open() {
  // Drops a socket left from an earlier open before a new one is created.
  socket_.Close();
  if (FAILED(socket_.Create(SOCK_DGRAM))) {
    FireStatus(E_FAIL, u"IPX _Open");
    return E_FAIL;
  }
  // A socket that cannot broadcast is of no use to the stream; it is
  // released here, since Close is never called for a failed open.
  if (HRESULT hr = socket_.SetIntOption(ws::SocketOption::Broadcast, TRUE); FAILED(hr)) {
    socket_.Close();
    FireStatus(hr, u"IPX _Open (broadcast)");
    return E_UNEXPECTED;
  }
  // Must precede the bind, which is when address reuse is decided.
  socket_.SetReuseAddress(TRUE);

  // One structure serves twice: with a zero node it is the address to bind, and once the node is
  // set to broadcast below it is the destination of the writes.
  SOCKADDR_IPX destination{};
  destination.sa_family = static_cast<short>(ws::kAfIpx);
  // The machine's byte order, as the system's peers and saved logs expect.
  destination.sa_socket = static_cast<unsigned short>(socketNumber_.load());
  SOCKADDR_IPX local{};
  // With EnableRx off nothing is bound and the local address stays zero.
  if (enableRx_.load() != VARIANT_FALSE) {
    if (ws::bind(socket_.Handle(), reinterpret_cast<const sockaddr*>(&destination), sizeof destination) ==
        SOCKET_ERROR) {
      // The stream still opens, as a sender; said once per open, as a UDP
      // stream's failed bind is.
      const HRESULT hr = CZLSocket::LastError();
      const std::u16string context = platform::FormatWide(
          u"IPX _Open (Bind) socket %lu", static_cast<unsigned long>(socketNumber_.load()));
      FireStatus(hr, context.c_str());
      platform::PlatformLog(platform::LogLevel::Warning,
                            "IPX stream: " + platform::Utf16ToUtf8(StreamStatusText(hr, context)) +
                                " (sending only)");
    } else {
      int length = sizeof local;
      // Fetches the address the bind really gave, whose node number the read loop needs for
      // IgnoreLocal.
      ws::getsockname(socket_.Handle(), reinterpret_cast<sockaddr*>(&local), &length);
    }
  }
  std::memset(destination.sa_nodenum, 0xFF, sizeof destination.sa_nodenum);
  int largest = 0;
  maxMessage_.store(SUCCEEDED(socket_.GetIntOption(ws::SocketOption::MaxMessageSize, &largest)) && largest > 0
                        ? largest
                        : kFallbackMaxMessage);
  {
    // Both addresses are finished in local variables first, so the lock is held only for the
    // copies.
    std::lock_guard<std::mutex> lock(addressLock_);
    destination_ = destination;
    local_ = local;
  }
  WaitForSingleObject(stopEvent_, kOpenPause);
  return S_OK;
}

HRESULT CZLStreamIpx::_Close() {
  socket_.Close();
  std::lock_guard<std::mutex> lock(addressLock_);
  // From here until the next open the monitor address reads as all zeros.
  destination_ = SOCKADDR_IPX{};
  local_ = SOCKADDR_IPX{};
  return S_OK;
}

HRESULT CZLStreamIpx::_GetDescription(BSTR* text) {
  return NewText(u"IPX stream used for non-connected network communications.", text);
}

HRESULT CZLStreamIpx::_GetTypeName(BSTR* text) { return NewText(u"IPX", text); }

// Unsigned: a socket number above 32767 is shown as it is.
HRESULT CZLStreamIpx::_GetConfiguration(BSTR* text) {
  char buffer[16];
  // Padded to five places, the width of the largest number: 452 becomes "  452" and 65535 fills
  // the field.
  std::snprintf(buffer, sizeof buffer, "%5u", static_cast<unsigned>(socketNumber_.load()));
  return NewText(platform::Utf8ToUtf16(buffer), text);
}

std::u16string CZLStreamIpx::_GetMonitorAddress() {
  SOCKADDR_IPX destination;
  {
    std::lock_guard<std::mutex> lock(addressLock_);
    destination = destination_;
  }
  return AddressText(destination);
}

// ---- Writing -------------------------------------------------------------------------------

bool CZLStreamIpx::Stopping() const noexcept {
  // A zero timeout only tests the event and does not wait.
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

HRESULT CZLStreamIpx::_Write(BYTE* bytes, ULONG count) {
  if (!socket_.HasSocket()) return E_HANDLE;
  SOCKADDR_IPX destination;
  {
    std::lock_guard<std::mutex> lock(addressLock_);
    destination = destination_;
  }
  const LONG txWait = txWait_.load();
  // A TxWait of zero or less selects the default of 60000 ms. The limit applies to each piece, not
  // to the whole write.
  const long limit = txWait > 0 ? txWait : kDefaultSendWait;
  // 1200 bytes go out as 545, 545 and 110. A count of 0 sends nothing and succeeds. When a piece
  // fails or a stop comes between pieces, the earlier ones are already on the wire.
  for (ULONG done = 0; done < count;) {
    if (Stopping()) return E_FAIL;
    const ULONG piece = std::min(count - done, kPiece);
    const HRESULT hr = socket_.SendToWithTimeout(bytes + done, static_cast<int>(piece),
                                                 reinterpret_cast<const sockaddr*>(&destination),
                                                 sizeof destination, limit);
    if (FAILED(hr)) return hr;
    done += piece;
    WaitForSingleObject(stopEvent_, kPiecePause);
  }
  return S_OK;
}

// ---- The read loop ---------------------------------------------------------------------------

DWORD CZLStreamIpx::_ReadThreadFunc() {
  // The smaller of the two limits, but at least 1: a buffer size of 4096 with a largest message of
  // 512 gives 512, and a buffer size of 0 gives 1.
  const int size = std::max(1, std::min(static_cast<int>(bufferSize_.load()), maxMessage_.load()));
  std::vector<BYTE> buffer;
  try {
    buffer.resize(static_cast<size_t>(size));
  } catch (...) {
    // The exception is caught here, so the thread ends with a status and exit code 1.
    FireStatus(E_OUTOFMEMORY, u"IPX ReceiveDatagram");
    return 1;
  }
  SOCKADDR_IPX local;
  {
    std::lock_guard<std::mutex> lock(addressLock_);
    local = local_;
  }
  // A receive that keeps failing is reported once per run and waited out;
  // a datagram too large for the buffer is dropped and the loop goes on.
  CZLFailureRun failures;
  while (!Stopping()) {
    if (!failures.WaitPause(stopEvent_)) break;
    SOCKADDR_IPX from{};
    int fromLength = sizeof from;
    int received = 0;
    const HRESULT hr = socket_.ReceiveFromWithTimeout(buffer.data(), size, kReceiveWait, stopEvent_,
                                                      reinterpret_cast<sockaddr*>(&from), &fromLength,
                                                      &received);
    // An aborted wait is not counted as a failure; the loop condition decides whether to go on.
    if (hr == E_ABORT || Stopping()) continue;
    if (CZLSocket::IsDatagramFault(hr)) {
      DropDatagram(hr, u"IPX ReceiveDatagram");
      continue;
    }
    if (FAILED(hr)) {
      if (failures.Failed()) FireStatus(hr, u"IPX ReceiveDatagram");
      continue;
    }
    failures.Succeeded();
    // An empty datagram still ends a run of failures, but there is nothing to hand on.
    if (received <= 0) continue;
    // Only the node numbers are compared, so datagrams from another stream on this host are
    // dropped too, not just this stream's own. The setting is read for each datagram and can
    // change while the stream is open.
    if (ignoreLocal_.load() != VARIANT_FALSE &&
        std::memcmp(from.sa_nodenum, local.sa_nodenum, sizeof from.sa_nodenum) == 0)
      continue;
    const std::u16string address = AddressText(from);
    const HRESULT handled = HandleReceivedData(buffer.data(), received, address.c_str());
    if (FAILED(handled)) FireStatus(handled, u"IPX HandleReceivedData");
  }
  return 0;
}
