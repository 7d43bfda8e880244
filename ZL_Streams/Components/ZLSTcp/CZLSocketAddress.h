// CZLSocketAddress: an IPv4 socket address (family, port and address in
// network order, eight zero bytes), set from a host text that is either a
// dotted address or a name to look up.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "platform/types.h"

class CZLSocketAddress {
 public:
  // The length every socket call is given.
  static constexpr int kLength = sizeof(sockaddr_in);

  // AF_INET, port 0, the any-address 0.0.0.0.
  CZLSocketAddress() noexcept;

  // Family AF_INET and `port` in network order. The host, converted to the
  // ANSI code page, is taken as a dotted address when it holds only the
  // characters "0123456789." (so a malformed one gives 255.255.255.255) and
  // looked up by name otherwise (the first IPv4 address). A failed lookup
  // leaves the address part as it was and answers the lookup's error; the
  // callers start from the any-address. E_POINTER, nothing changed, for a
  // null host.
  HRESULT Set(const OLECHAR* host, int port) noexcept;
  // The same, with a look-up given up (E_ABORT) when the event `stop` is
  // set before the resolver answers.
  HRESULT Set(const OLECHAR* host, int port, HANDLE stop) noexcept;
  // The dotted text of the address, without the port.
  std::u16string GetIpText() const;

  const sockaddr* Get() const noexcept { return reinterpret_cast<const sockaddr*>(&address_); }
  const sockaddr_in& Raw() const noexcept { return address_; }
  void Assign(const sockaddr_in& address) noexcept { address_ = address; }
  // Network order.
  in_addr_t Address() const noexcept { return address_.sin_addr.s_addr; }
  in_port_t Port() const noexcept { return address_.sin_port; }

 private:
  sockaddr_in address_{};
};
