/*
 * Asks an HTTP proxy, over a socket already connected to it, to open a tunnel to a destination
 * with the CONNECT method. Open borrows the caller's socket handle, runs the exchange on it and
 * hands it back, so that on success the next byte read belongs to the tunnelled stream. The
 * exchange sends a request, reads the status, and then either reads the reply's head to its end or
 * drains the refusal and tries once more with Basic credentials. The settings sit behind the
 * object lock, which is held while fields are copied and not during network waits.
 */
#include "CZLStreamTcpHttpTunnel.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "CZLSocket.h"
#include "XmlPropMapPages.h"
#include "platform/base64.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/sync.h"

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLSTcp.ZLStreamTcpHttpTunnel.1",
    .versionIndependentProgId = u"ZLSTcp.ZLStreamTcpHttpTunnel",
    .friendlyName = u"CZLStreamTcpHttpTunnel Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_ZLSTcpLib,
    .typeLibName = u"ZLSTcp 1.0 Type Library",
};

// The tunnel's own namespace (the other stream objects share one).
constexpr OLECHAR kTunnelNamespace[] = u"urn:schemas-zanovar-com:ZLStreams:ZLSTcp:ZLStreamTcpHttpTunnel";

using Tunnel = CZLStreamTcpHttpTunnel;

// Text that held a secret is overwritten before its memory goes back.
void Wipe(std::string& text) noexcept {
  // The overwrite has to come before clear(), which sets the size to 0 and leaves the characters
  // in memory. explicit_bzero is used because a plain memset of a buffer about to be dropped may
  // be optimized away.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

HRESULT SendWhole(CZLSocket& socket, const std::string& request, long wait) {
  int sent = 0;
  const HRESULT hr = socket.SendWithTimeout(reinterpret_cast<const BYTE*>(request.data()),
                                            static_cast<int>(request.size()), wait, &sent);
  // A partial send counts as a failure: the proxy would be left waiting for the rest of the
  // request. Whatever error the socket gave, the caller sees E_FAIL.
  return SUCCEEDED(hr) && sent == static_cast<int>(request.size()) ? S_OK : E_FAIL;
}

// One wait of the exchange: `wait`, cut at the exchange's deadline; 0 once
// it has passed.
long WaitBefore(ULONGLONG deadline, long wait) {
  // With a wait of 5000 and 1200 ms left, the result is 1200. The test for a passed deadline comes
  // first because the subtraction is unsigned and would wrap to a huge value. Callers check for 0
  // before they start a receive.
  const ULONGLONG now = platform::MonotonicMilliseconds();
  if (now >= deadline) return 0;
  return static_cast<long>(std::min<ULONGLONG>(static_cast<ULONGLONG>(wait), deadline - now));
}

// The status of the proxy's reply: its first 12 bytes, which may come in
// pieces, all within one wait. The code is the number at bytes 9-11; -1
// when they are not three digits.
HRESULT ReadStatus(CZLSocket& socket, ULONGLONG deadline, int* code, long wait) {
  // In "HTTP/1.1 407" the version fills bytes 0-7, a space is byte 8 and the code is bytes 9-11.
  // No more than these bytes are taken, so the rest of the reply is still in the socket for
  // ReadRestOfHead or Drain.
  BYTE status[Tunnel::kStatusBytes];
  int got = 0;
  const ULONGLONG end = std::min(deadline, platform::MonotonicMilliseconds() + static_cast<ULONGLONG>(wait));
  while (got < Tunnel::kStatusBytes) {
    const ULONGLONG now = platform::MonotonicMilliseconds();
    if (now >= end) return E_FAIL;
    int received = 0;
    const HRESULT hr = socket.ReceiveWithTimeout(status + got, Tunnel::kStatusBytes - got,
                                                 static_cast<long>(end - now), &received);
    // A timeout or abort reported as E_ABORT, and a success without data, become E_FAIL; other
    // socket errors go to the caller unchanged.
    if (hr == E_ABORT || (SUCCEEDED(hr) && received <= 0)) return E_FAIL;
    if (FAILED(hr)) return hr;
    got += received;
  }
  *code = 0;
  // For "407" the value grows 4, 40, 407. A non-digit still returns S_OK, with -1, which
  // RunConnectExchange treats like any refusal other than 407.
  for (int i = 9; i < 12; ++i) {
    if (status[i] < '0' || status[i] > '9') {
      *code = -1;
      return S_OK;
    }
    *code = *code * 10 + (status[i] - '0');
  }
  return S_OK;
}

// The rest of an accepted reply, one byte at a time, so that the first byte
// after its blank line is the first the stream reads. A proxy that sends a
// byte just inside each wait is given up at the deadline.
HRESULT ReadRestOfHead(CZLSocket& socket, ULONGLONG deadline, long byteWait) {
  std::uint32_t last = 0;  // the last four bytes
  for (size_t count = 0;; ++count) {
    // Tested before the receive, so a head whose blank line ends exactly at the limit is still
    // accepted. The 12 bytes ReadStatus took are not counted.
    if (count >= Tunnel::kMaxProxyReplyHead) {
      platform::PlatformLog(platform::LogLevel::Warning,
                            "HTTP tunnel: the proxy's reply header passed 8192 bytes without its end; "
                            "the connection attempt is given up");
      return E_FAIL;
    }
    BYTE byte = 0;
    int received = 0;
    const long wait = WaitBefore(deadline, byteWait);
    if (wait == 0) return E_FAIL;
    const HRESULT hr = socket.ReceiveWithTimeout(&byte, 1, wait, &received);
    if (FAILED(hr) || received != 1) return E_FAIL;
    // The shift drops the oldest byte, so the value equals 0x0D0A0D0A exactly when the last four
    // bytes were CR LF CR LF. Starting from 0, it cannot match before four bytes have come.
    last = (last << 8) | byte;
    if (last == 0x0D0A0D0A) return S_OK;
  }
}

// Reads away what the proxy sends while more arrives within a wait. E_FAIL
// when it sends more than a reply can hold.
HRESULT Drain(CZLSocket& socket, ULONGLONG deadline) {
  BYTE buffer[Tunnel::kDrainPiece];
  size_t total = 0;
  for (;;) {
    int received = 0;
    const long wait = WaitBefore(deadline, Tunnel::kProxyWait);
    // Running out of time is not an error here. A ReadStatus that follows fails at once, as its
    // own end is never later than the same deadline.
    if (wait == 0) return S_OK;
    const HRESULT hr = socket.ReceiveWithTimeout(buffer, sizeof buffer, wait, &received);
    // Silence, a closed connection and a socket error all mean there is nothing more to read away,
    // so they end the drain with S_OK. Passing the size limit is the one failure.
    if (FAILED(hr) || received <= 0) return S_OK;
    total += static_cast<size_t>(received);
    if (total > Tunnel::kMaxProxyDrain) {
      platform::PlatformLog(platform::LogLevel::Warning,
                            "HTTP tunnel: the proxy's refusal passed 65536 bytes; "
                            "the connection attempt is given up");
      return E_FAIL;
    }
  }
}

std::string FromBstr(const platform::Bstr& text) {
  return text.IsNull() ? std::string()
                       : platform::WideToAnsi(std::u16string_view(text.Get(), SysStringLen(text.Get())));
}

}  // namespace

const platform::ClassRegistration& CZLStreamTcpHttpTunnel::Registration() noexcept { return kRegistration; }

const OLECHAR* CZLStreamTcpHttpTunnel::XmlNamespace() noexcept { return kTunnelNamespace; }

XmlPropMapEntry* CZLStreamTcpHttpTunnel::GetXmlPropMap(ULONG* count) noexcept {
  // Built once, on the first call, and shared by all objects, since the rows hold member offsets
  // and not addresses. A field whose type changes needs its size and VT code changed here too.
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"@Address", ZL_XML_MEMBER_OFFSET(CZLStreamTcpHttpTunnel, address_), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"@Port", ZL_XML_MEMBER_OFFSET(CZLStreamTcpHttpTunnel, port_), sizeof(LONG), VT_I4),
      XmlMemberRow(u"@UserName", ZL_XML_MEMBER_OFFSET(CZLStreamTcpHttpTunnel, userName_), sizeof(BSTR),
                   VT_BSTR),
      XmlMemberRow(u"@Password", ZL_XML_MEMBER_OFFSET(CZLStreamTcpHttpTunnel, password_), sizeof(BSTR),
                   VT_BSTR),
      XmlMemberRow(u"@BypassList", ZL_XML_MEMBER_OFFSET(CZLStreamTcpHttpTunnel, bypass_), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"@UseIESettings", ZL_XML_MEMBER_OFFSET(CZLStreamTcpHttpTunnel, useSystemSettings_),
                   sizeof(VARIANT_BOOL), VT_BOOL),
      XmlPageRow(&CLSID_CZLSPPHttpTunnel),
  });
  return XmlPropMapOf(map, count);
}

// ---- Fields ---------------------------------------------------------------------------------

HRESULT CZLStreamTcpHttpTunnel::CopyText(const platform::Bstr& text, BSTR* out) noexcept {
  // A null field comes back as null with S_OK, while an empty but non-null one comes back as an
  // allocated string of length 0. Callers hold the object lock and own the returned copy.
  if (text.IsNull()) {
    *out = nullptr;
    return S_OK;
  }
  *out = SysAllocStringLen(text.Get(), SysStringLen(text.Get()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The copy is made before the field is touched, so a failed allocation leaves the old value in
// place. A null text sets the field to null.
HRESULT CZLStreamTcpHttpTunnel::StoreText(platform::Bstr& field, BSTR text) noexcept {
  platform::Bstr copy;
  if (text) {
    copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
    if (copy.IsNull()) return E_OUTOFMEMORY;
  }
  field = std::move(copy);
  return S_OK;
}

HRESULT CZLStreamTcpHttpTunnel::get_Address(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  return CopyText(address_, pVal);
}

HRESULT CZLStreamTcpHttpTunnel::put_Address(BSTR newVal) {
  platform::CriticalSectionLock lock(ObjectLock());
  return StoreText(address_, newVal);
}

HRESULT CZLStreamTcpHttpTunnel::get_Port(LONG* pVal) {
  // A null pointer gives E_INVALIDARG here and in get_IESettings, but E_POINTER in the text
  // getters.
  if (!pVal) return E_INVALIDARG;
  platform::CriticalSectionLock lock(ObjectLock());
  *pVal = port_;
  return S_OK;
}

HRESULT CZLStreamTcpHttpTunnel::put_Port(LONG newVal) {
  platform::CriticalSectionLock lock(ObjectLock());
  port_ = newVal;
  return S_OK;
}

HRESULT CZLStreamTcpHttpTunnel::get_UserName(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  return CopyText(userName_, pVal);
}

HRESULT CZLStreamTcpHttpTunnel::put_UserName(BSTR newVal) {
  platform::CriticalSectionLock lock(ObjectLock());
  return StoreText(userName_, newVal);
}

HRESULT CZLStreamTcpHttpTunnel::put_Bypass(BSTR newVal) {
  platform::CriticalSectionLock lock(ObjectLock());
  return StoreText(bypass_, newVal);
}

HRESULT CZLStreamTcpHttpTunnel::get_Bypass(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  return CopyText(bypass_, pVal);
}

HRESULT CZLStreamTcpHttpTunnel::SetPassword(BSTR newVal) {
  platform::CriticalSectionLock lock(ObjectLock());
  return StoreText(password_, newVal);
}

HRESULT CZLStreamTcpHttpTunnel::get_IESettings(VARIANT_BOOL* pVal) {
  if (!pVal) return E_INVALIDARG;
  platform::CriticalSectionLock lock(ObjectLock());
  *pVal = useSystemSettings_;
  return S_OK;
}

HRESULT CZLStreamTcpHttpTunnel::put_IESettings(VARIANT_BOOL newVal) {
  // Only -1 and 0 pass; a C-style true of 1 is refused and the stored value stays.
  if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
  platform::CriticalSectionLock lock(ObjectLock());
  useSystemSettings_ = newVal;
  return S_OK;
}

HRESULT CZLStreamTcpHttpTunnel::GetPages(CAUUID* pPages) {
  return GetXmlPropMapPages(GetXmlPropMap(nullptr), pPages);
}

HRESULT CZLStreamTcpHttpTunnel::GetPagesAdvanced(tagCAUUID* pPages, LONG) { return GetPages(pPages); }

// ---- The exchange -----------------------------------------------------------------------------

std::string CZLStreamTcpHttpTunnel::BuildCredentials() {
  std::string plain;
  {
    // The lock ends with this block, so the Base64 step runs without it. User "user" and password
    // "pass" give "user:pass" and then "Basic dXNlcjpwYXNz". The returned text still reveals the
    // password, so the caller has to wipe it.
    platform::CriticalSectionLock lock(ObjectLock());
    plain = FromBstr(userName_);
    plain += ':';
    std::string password = FromBstr(password_);
    plain += password;
    Wipe(password);
  }
  std::string value = "Basic " + platform::Base64Encode(std::span<const std::uint8_t>(
                                     reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  Wipe(plain);
  return value;
}

// Both rounds share one deadline, so a slow refusal leaves less time for the second reply. Sends
// are limited by `wait` alone.
HRESULT CZLStreamTcpHttpTunnel::RunConnectExchange(CZLSocket& socket, const std::string& destination,
                                                   LONG port, const std::function<std::string()>& credentials,
                                                   long wait) {
  // One deadline for the whole reply, however the proxy spreads its bytes.
  const ULONGLONG deadline = platform::MonotonicMilliseconds() + replyDeadline_.load();
  const std::string target = destination + ":" + std::to_string(port);
  // Left without its closing blank line so that the second request can add a header. For host h
  // and port 443 it is "CONNECT h:443 HTTP/1.1" and then "Host:h".
  const std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost:" + destination + "\r\n";
  // The first request carries no credentials; they are built and sent only after a 407 asks for
  // them.
  HRESULT hr = SendWhole(socket, head + "\r\n", wait);
  if (FAILED(hr)) return hr;
  int code = 0;
  hr = ReadStatus(socket, deadline, &code, wait);
  if (FAILED(hr)) return hr;
  if (code == 200) return ReadRestOfHead(socket, deadline, wait);
  // Leftover bytes of the refusal would otherwise be read as the status of the second reply. On a
  // connection that stays open, this costs one quiet kProxyWait, or what is left of the deadline.
  const HRESULT drained = Drain(socket, deadline);
  if (code != 407 || FAILED(drained)) return E_FAIL;

  // One round of Basic authentication.
  std::string authorization = credentials();
  std::string request = head + "Proxy-Authorization:" + authorization + "\r\n\r\n";
  Wipe(authorization);
  hr = SendWhole(socket, request, wait);
  // Wiped before the result is checked, so a failed send does not leave the credentials behind.
  Wipe(request);
  if (FAILED(hr)) return hr;
  hr = ReadStatus(socket, deadline, &code, wait);
  if (FAILED(hr)) {
    Drain(socket, deadline);
    return hr;
  }
  // There is no third try: any other code, a second 407 included, gives E_ACCESSDENIED, unless the
  // refusal passes the drain limit.
  if (code != 200) return FAILED(Drain(socket, deadline)) ? E_FAIL : E_ACCESSDENIED;
  return ReadRestOfHead(socket, deadline, wait);
}

HRESULT CZLStreamTcpHttpTunnel::Open(LONG lSocket, BSTR bstrAddress, LONG lPort) {
  if (lSocket == -1) return E_INVALIDARG;
  // SysStringLen gives 0 for a null BSTR, so a null address becomes an empty view and is refused
  // below.
  const std::u16string_view address(bstrAddress ? bstrAddress : u"", SysStringLen(bstrAddress));
  // The address goes into the request's lines: nothing may end a line early.
  if (address.empty() || std::any_of(address.begin(), address.end(), [](char16_t c) { return c < 0x20; }))
    return E_INVALIDARG;
  CZLSocket socket;
  if (FAILED(socket.Attach(static_cast<SOCKET>(lSocket)))) return E_INVALIDARG;
  HRESULT hr;
  // An exception must not leave this COM method or skip the Detach below, so each one is turned
  // into E_OUTOFMEMORY.
  try {
    hr = RunConnectExchange(socket, platform::WideToAnsi(address), lPort, [this] { return BuildCredentials(); },
                            replyWait_.load());
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  // The handle belongs to the caller and has to be released from the local wrapper on success and
  // failure alike, before that wrapper is destroyed.
  socket.Detach();
  return hr;
}

// Open keeps nothing after it returns, so there is nothing to undo; the argument is ignored.
HRESULT CZLStreamTcpHttpTunnel::Close(LONG) { return S_FALSE; }
