// Address texts, host names and the replaceable resolver.
#include <arpa/inet.h>
#include <atomic>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/handles.h"
#include "sockets/SocketSupport.h"

namespace platform::ws {
namespace {

int SystemResolver(const std::string& name, std::vector<in_addr>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    switch (result) {
      case EAI_AGAIN: return static_cast<int>(WSATRY_AGAIN);
      case EAI_FAIL: return static_cast<int>(WSANO_RECOVERY);
      case EAI_NODATA:
      case EAI_ADDRFAMILY: return static_cast<int>(WSANO_DATA);
      default: return static_cast<int>(WSAHOST_NOT_FOUND);
    }
  }
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr)
      addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
  }
  ::freeaddrinfo(found);
  return addresses.empty() ? static_cast<int>(WSANO_DATA) : 0;
}

struct ResolverSlot {
  std::mutex mutex;
  Resolver resolver;
};

ResolverSlot& Slot() {
  static kernel::NoDestructor<ResolverSlot> slot;
  return *slot;
}

}  // namespace

in_addr_t inet_addr(const char* text) noexcept {
  if (!text) return INADDR_NONE;
  std::uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return INADDR_NONE;
      ++p;
    }
    int digits = 0;
    unsigned number = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return INADDR_NONE;
      number = number * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (digits == 0 || number > 255) return INADDR_NONE;
    value = (value << 8) | number;
  }
  if (*p != '\0') return INADDR_NONE;
  return htonl(value);
}

const char* inet_ntoa(in_addr address) noexcept {
  thread_local char text[16];
  const std::uint32_t value = ntohl(address.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                (value >> 8) & 0xFFu, value & 0xFFu);
  return text;
}

int gethostname(char* name, int length) noexcept {
  if (!name || length <= 0) return sockets::Fail(WSAEFAULT);
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return sockets::Fail(WSASYSCALLFAILURE);
  const size_t size = std::strlen(buffer);
  if (size + 1 > static_cast<size_t>(length)) return sockets::Fail(WSAEFAULT);
  std::memcpy(name, buffer, size + 1);
  return 0;
}

Resolver SetResolver(Resolver resolver) {
  ResolverSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  Resolver previous = std::move(slot.resolver);
  slot.resolver = std::move(resolver);
  return previous;
}

bool ResolveHostIPv4(std::string_view name, in_addr* address) noexcept {
  if (!address) {
    SetLastError(WSAEFAULT);
    return false;
  }
  try {
    Resolver resolver;
    {
      ResolverSlot& slot = Slot();
      std::lock_guard lock(slot.mutex);
      resolver = slot.resolver;
    }
    std::vector<in_addr> addresses;
    const std::string text(name);
    const int error = resolver ? resolver(text, addresses) : SystemResolver(text, addresses);
    if (error != 0 || addresses.empty()) {
      SetLastError(error != 0 ? static_cast<DWORD>(error) : WSANO_DATA);
      return false;
    }
    *address = addresses.front();
    return true;
  } catch (...) {
    SetLastError(WSANO_RECOVERY);
    return false;
  }
}

namespace {
// The look-ups given up whose threads still wait for the resolver. A
// resolver that never answers would otherwise leave a thread behind for
// every stream's retry, up to the process's exit.
constexpr int kMaxGivenUpLookups = 4;
std::atomic<int> givenUpLookups{0};
}  // namespace

// A resolver that does not answer (a name server gone, a lookup retried for
// tens of seconds) must not hold the stream that waits for it past its
// Close: the caller waits on its stop event beside the look-up, and a look-up
// given up ends on its own thread with state of its own. Once
// kMaxGivenUpLookups of those still wait, a look-up fails at once
// (WSATRY_AGAIN) until one ends.
bool ResolveHostIPv4Until(std::string_view name, in_addr* address, HANDLE stop) noexcept {
  if (!stop) return ResolveHostIPv4(name, address);
  if (!address) {
    SetLastError(WSAEFAULT);
    return false;
  }
  if (givenUpLookups.load() >= kMaxGivenUpLookups) {
    SetLastError(WSATRY_AGAIN);
    return false;
  }
  enum State { kRunning, kFinished, kGivenUp };
  struct Lookup {
    std::string name;
    in_addr found{};
    bool resolved = false;
    DWORD error = 0;
    HANDLE done = nullptr;
    std::atomic<int> state{kRunning};
    ~Lookup() {
      if (done) CloseHandle(done);
    }
  };
  std::shared_ptr<Lookup> lookup;
  try {
    lookup = std::make_shared<Lookup>();
    lookup->name = std::string(name);
  } catch (...) {
    SetLastError(WSANO_RECOVERY);
    return false;
  }
  lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!lookup->done) return ResolveHostIPv4(name, address);
  try {
    std::thread([lookup] {
      lookup->resolved = ResolveHostIPv4(lookup->name, &lookup->found);
      lookup->error = lookup->resolved ? 0 : GetLastError();
      SetEvent(lookup->done);
      if (lookup->state.exchange(kFinished) == kGivenUp) --givenUpLookups;
    }).detach();
  } catch (...) {
    // No thread for it: looked up here, as without a stop event.
    return ResolveHostIPv4(name, address);
  }
  const HANDLE waits[] = {stop, lookup->done};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    if (lookup->state.exchange(kGivenUp) == kRunning) ++givenUpLookups;
    SetLastError(WSAEINTR);
    return false;
  }
  if (!lookup->resolved) {
    SetLastError(lookup->error);
    return false;
  }
  *address = lookup->found;
  return true;
}

}  // namespace platform::ws
