/*
 * Fills an IPv4 address from a host text and a port, reading dotted text directly and asking the
 * resolver for names.
 */
#include "CZLSocketAddress.h"

#include <arpa/inet.h>

#include <string_view>

#include "CZLSocket.h"
#include "platform/codepage.h"
#include "platform/winsock.h"

namespace ws = platform::ws;

CZLSocketAddress::CZLSocketAddress() noexcept { address_.sin_family = AF_INET; }

HRESULT CZLSocketAddress::Set(const OLECHAR* host, int port) noexcept {
  return Set(host, port, nullptr);
}

HRESULT CZLSocketAddress::Set(const OLECHAR* host, int port, HANDLE stop) noexcept {
  if (!host) return E_POINTER;
  address_.sin_family = AF_INET;
  // Only the low 16 bits count: 65616 becomes port 80. Family and port stay changed even when the
  // lookup fails.
  address_.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string ansi;
  try {
    ansi = platform::WideToAnsi(std::u16string_view(host));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // An empty text has no other character either, so it never reaches the resolver.
  if (ansi.find_first_not_of("0123456789.") == std::string::npos) {
    address_.sin_addr.s_addr = ws::inet_addr(ansi.c_str());
    return S_OK;
  }
  in_addr found{};
  // An interruption counts as a stop only when a stop event was given.
  if (!ws::ResolveHostIPv4Until(ansi, &found, stop))
    return stop && GetLastError() == WSAEINTR ? E_ABORT : CZLSocket::LastError();
  address_.sin_addr = found;
  return S_OK;
}

std::u16string CZLSocketAddress::GetIpText() const {
  const char* text = ws::inet_ntoa(address_.sin_addr);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}
