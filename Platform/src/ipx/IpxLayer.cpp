// The IPX family over UDP (see platform/ipx.h for the wire and settings).
//
// Every IPX socket is an eventfd the socket layer polls: readable while the
// socket's queue holds a datagram. One endpoint per UDP port (a UDP socket
// and a receiving thread) serves every IPX socket of the process that bound
// or sent on that port; the thread files each accepted datagram in the
// queue of every socket bound to its destination socket number.
//
// Locks: the layer's one mutex guards the socket table and every socket's
// state; no system call that can wait is made under it. An endpoint is
// destroyed (its thread joined) only with the mutex released, since its
// thread takes the mutex to file datagrams.
#include "platform/ipx.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/broadcast.h"
#include "platform/registry.h"
#include "platform/winsock.h"
#include "sockets/SocketSupport.h"

namespace platform::ipx {
namespace {

namespace ws = platform::ws;
using Node = std::array<std::uint8_t, 6>;

// Carries IPX datagrams inside UDP broadcasts. Bind and SendTo attach a socket to the endpoint of
// the configured port; SendTo puts an IPX header before the data and broadcasts the packet, even
// one meant for a single node. On the receiving side Endpoint::Run checks the header and filters
// by node, Layer::Deliver queues a copy per matching socket and raises its eventfd, and
// ReceiveFrom takes it out. A socket must be bound before it can receive anything, while sending
// works unbound.
constexpr Node kBroadcastNode = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The first byte, 0x02, marks a locally administered address, so this does not clash with one
// assigned by a hardware vendor.
constexpr Node kFallbackNode = {0x02, 0x00, 0x7F, 0x00, 0x00, 0x01};
constexpr const char16_t* kSettingsKey = u"Software\\Zanovar\\Platform\\Network";

// Counts packets refused by Run and those with no bound socket; g_overflow counts the ones lost to
// a full queue or lack of memory. They are atomic because they are read without the layer's mutex.
std::atomic<std::size_t> g_dropped{0};
std::atomic<std::size_t> g_overflow{0};
std::atomic<bool> g_refuseBroadcast{false};

// Read again whenever a socket without an endpoint first binds or sends, so a changed setting does
// not move sockets that already have one.
std::uint32_t ReadUdpPort() noexcept {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kDefaultUdpPort;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG read =
      RegQueryValueExW(key, u"IpxUdpPort", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // The port must fit the 16-bit sin_port: 65536 would be cut to 0. Out-of-range values give the
  // default, as does a value that is missing or of another type.
  if (read != ERROR_SUCCESS || type != REG_DWORD || value == 0 || value > 65535) return kDefaultUdpPort;
  return value;
}

// Twelve hexadecimal digits, "-" or ":" allowed between them.
bool ParseNode(const std::string& text, Node& node) {
  std::string digits;
  for (char c : text) {
    if (c == '-' || c == ':') continue;
    // The cast matters: isxdigit is undefined for a negative char.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() != 12) return false;
  // Every character is known to be a hex digit here, so stoul cannot throw. The node is written
  // only once the whole text has passed.
  for (size_t i = 0; i < 6; ++i) node[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(i * 2, 2), nullptr, 16));
  return true;
}

bool RegistryNode(Node& node) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char16_t buffer[64] = {};
  // One unit is held back, so the zero-filled buffer stays terminated even if the stored string is
  // not. That leaves room for 63 characters.
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  const LONG read = RegQueryValueExW(key, u"IpxNode", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return false;
  std::string text;
  // Anything outside ASCII becomes "?", which ParseNode then rejects.
  for (const char16_t* p = buffer; *p; ++p) text.push_back(*p < 128 ? static_cast<char>(*p) : '?');
  return ParseNode(text, node);
}

bool InterfaceNode(Node& node) {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/sys/class/net")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "lo") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting makes the same set of interfaces yield the same node on
  // each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream file("/sys/class/net/" + name + "/address");
    std::string text;
    if (!(file >> text)) continue;
    Node candidate{};
    if (!ParseNode(text, candidate)) continue;
    // An interface without a hardware address can report all zeros, which would not identify this
    // machine.
    if (std::all_of(candidate.begin(), candidate.end(), [](std::uint8_t b) { return b == 0; })) continue;
    node = candidate;
    return true;
  }
  return false;
}

// A configured node wins over an interface address. The constant is used when neither gives a
// valid one.
Node ThisNode() {
  Node node{};
  if (RegistryNode(node) || InterfaceNode(node)) return node;
  return kFallbackNode;
}

// Writes the high byte first whatever the host's order: 0x1234 becomes 12 34.
void PutBigEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t GetBigEndian16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// A received payload with the IPX header removed, and the sender's address already in the form
// ReceiveFrom hands out.
struct Datagram {
  std::vector<char> data;
  SOCKADDR_IPX from{};
};

class Layer;

// One UDP port's socket and its receiving thread.
class Endpoint {
 public:
  // Takes ownership of both descriptors; the destructor closes them. No thread runs until Start is
  // called.
  Endpoint(Layer* layer, std::uint32_t port, int udp, int stop, Node node)
      : layer_(layer), port_(port), udp_(udp), stop_(stop), node_(node) {}
  ~Endpoint() {
    const std::uint64_t one = 1;
    // Wakes Run out of its poll. Nothing reads this eventfd, so it stays readable and the wake-up
    // cannot be missed, even if Run is busy with a packet.
    [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
    // The join comes before the closes so that Run never polls a closed or reused descriptor. The
    // thread is not joinable if Start failed.
    if (thread_.joinable()) thread_.join();
    ::close(udp_);
    ::close(stop_);
  }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  void Start() { thread_ = std::thread([this] { Run(); }); }
  std::uint32_t Port() const noexcept { return port_; }
  const Node& ThisNode() const noexcept { return node_; }
  int Udp() const noexcept { return udp_; }

 private:
  void Run();

  // Not owned; the registered layer is never destroyed, so the pointer outlives the thread.
  Layer* const layer_;
  const std::uint32_t port_;
  const int udp_;
  const int stop_;
  const Node node_;
  std::thread thread_;
};

// The state of one IPX socket. It is reached through the layer's table and touched only with the
// layer's mutex held.
struct IpxSocket {
  int fd = -1;  // the eventfd the socket layer polls
  bool bound = false;
  // Kept as the raw bytes of sa_socket, which are also the bytes on the wire, so it is compared
  // and copied without swapping.
  std::uint8_t socketNumber[2] = {};
  bool broadcast = false;
  bool reuse = false;
  // Null until the first bind or send. Dropping the last reference joins the endpoint's thread, so
  // that must not happen under the layer's mutex.
  std::shared_ptr<Endpoint> endpoint;
  std::deque<Datagram> queue;
};

class Layer : public ws::SocketFamily {
 public:
  // The eventfd's number doubles as the socket's descriptor and as its key in the table.
  int Open(int type, int protocol, int& error) noexcept override {
    if (type != SOCK_DGRAM) {
      error = static_cast<int>(WSAESOCKTNOSUPPORT);
      return -1;
    }
    if (protocol != NSPROTO_IPX && protocol != 0) {
      error = static_cast<int>(WSAEPROTONOSUPPORT);
      return -1;
    }
    // Non-blocking, so that the draining reads in ReceiveFrom return at once when the counter is
    // already zero.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
      error = static_cast<int>(WSAEMFILE);
      return -1;
    }
    try {
      auto socket = std::make_shared<IpxSocket>();
      socket->fd = fd;
      std::lock_guard lock(mutex_);
      sockets_[fd] = std::move(socket);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      error = static_cast<int>(WSAENOBUFS);
      return -1;
    }
    return fd;
  }

  // Addresses never reach a descriptor: the layer carries them itself.
  int ToNative(const sockaddr*, int, sockaddr_storage&, socklen_t&) noexcept override {
    return static_cast<int>(WSAEOPNOTSUPP);
  }
  int FromNative(const sockaddr*, socklen_t, sockaddr*, int*) noexcept override {
    return static_cast<int>(WSAEOPNOTSUPP);
  }

  bool CarriesDatagrams() const noexcept override { return true; }

  int Bind(int fd, const sockaddr* address, int length, int& error) noexcept override {
    SOCKADDR_IPX wanted{};
    if (int e = ReadAddress(address, length, wanted)) return Failed(error, e);
    // Declared before the lock and so released after it. If the socket is closed meanwhile, this
    // may be the last reference, and joining the thread under the mutex could deadlock.
    std::shared_ptr<Endpoint> endpoint;
    if (int e = EndpointFor(fd, endpoint)) return Failed(error, e);
    std::lock_guard lock(mutex_);
    // EndpointFor has released the mutex, so the socket may have been closed since and must be
    // looked up again.
    IpxSocket* socket = Find(fd);
    if (!socket) return Failed(error, static_cast<int>(WSAENOTSOCK));
    if (socket->bound) return Failed(error, static_cast<int>(WSAEINVAL));
    for (const auto& [otherFd, other] : sockets_) {
      if (other.get() == socket || !other->bound) continue;
      if (std::memcmp(other->socketNumber, &wanted.sa_socket, 2) != 0) continue;
      // Sharing a number needs the reuse option on both sockets: the one being bound and each one
      // already holding it.
      if (!socket->reuse || !other->reuse) return Failed(error, static_cast<int>(WSAEADDRINUSE));
    }
    std::memcpy(socket->socketNumber, &wanted.sa_socket, 2);
    socket->bound = true;
    return 0;
  }

  int SendTo(int fd, const char* bytes, int length, const sockaddr* to, int toLength,
             int& error) noexcept override {
    SOCKADDR_IPX destination{};
    if (int e = ReadAddress(to, toLength, destination)) return Failed(error, e);
    if (length > kMaxData) return Failed(error, static_cast<int>(WSAEMSGSIZE));
    std::shared_ptr<Endpoint> endpoint;
    if (int e = EndpointFor(fd, endpoint)) return Failed(error, e);
    // Stays zero for a socket that was never bound, so receivers see no number to answer to.
    std::uint8_t source[2] = {};
    {
      std::lock_guard lock(mutex_);
      IpxSocket* socket = Find(fd);
      if (!socket) return Failed(error, static_cast<int>(WSAENOTSOCK));
      if (socket->bound) std::memcpy(source, socket->socketNumber, 2);
    }
    std::vector<std::uint8_t> packet(static_cast<size_t>(kHeaderSize + length));
    std::uint8_t* header = packet.data();
    header[0] = 0xFF;
    header[1] = 0xFF;
    // The length covers header and data together. Run drops a packet whose field differs from the
    // size that arrived.
    PutBigEndian16(header + 2, static_cast<std::uint16_t>(kHeaderSize + length));
    header[4] = 0;
    header[5] = kPacketType;
    std::memcpy(header + 6, destination.sa_netnum, 4);
    std::memcpy(header + 10, destination.sa_nodenum, 6);
    std::memcpy(header + 16, &destination.sa_socket, 2);
    // The source network is sent as zero, and receivers pass it on as such in the sender's
    // address.
    std::memset(header + 18, 0, 4);
    std::memcpy(header + 22, endpoint->ThisNode().data(), 6);
    std::memcpy(header + 28, source, 2);
    if (length > 0) std::memcpy(header + kHeaderSize, bytes, static_cast<size_t>(length));

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(endpoint->Port()));
    // The destination node is only in the IPX header; UDP always broadcasts and each receiver
    // filters. Peers must use the same UDP port, since the endpoint's own port is also the target.
    target.sin_addr = platform::BroadcastAddress();
    for (;;) {
      const ssize_t sent = ::sendto(endpoint->Udp(), packet.data(), packet.size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&target), sizeof target);
      // Reports the caller's payload length, not the larger UDP size that includes the header.
      if (sent >= 0) return length;
      if (errno == EINTR) continue;
      return Failed(error, static_cast<int>(platform::sockets::WinsockError(errno)));
    }
  }

  int ReceiveFrom(int fd, char* buffer, int length, sockaddr* from, int* fromLength,
                  int& error) noexcept override {
    // Checked before anything is taken from the queue, so a bad address buffer does not cost a
    // datagram.
    if (from && (!fromLength || *fromLength < static_cast<int>(sizeof(SOCKADDR_IPX))))
      return Failed(error, static_cast<int>(WSAEFAULT));
    Datagram datagram;
    {
      std::lock_guard lock(mutex_);
      IpxSocket* socket = Find(fd);
      if (!socket) return Failed(error, static_cast<int>(WSAENOTSOCK));
      if (socket->queue.empty()) {
        // Nothing waits: the descriptor must stop polling readable.
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &drained, sizeof drained);
        return Failed(error, static_cast<int>(WSAEWOULDBLOCK));
      }
      datagram = std::move(socket->queue.front());
      socket->queue.pop_front();
      // One read sets the counter to zero however many writes went in, so it must wait for the
      // last datagram; draining earlier would hide the rest from poll. Deliver queues and signals
      // under the same mutex, so no signal is lost in between.
      if (socket->queue.empty()) {
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &drained, sizeof drained);
      }
    }
    if (from) {
      std::memcpy(from, &datagram.from, sizeof datagram.from);
      *fromLength = sizeof datagram.from;
    }
    const int size = static_cast<int>(datagram.data.size());
    const int copied = std::min(size, std::max(length, 0));
    if (copied > 0) std::memcpy(buffer, datagram.data.data(), static_cast<size_t>(copied));
    // A datagram of 100 bytes read into 60 fills the buffer and then fails with WSAEMSGSIZE. It
    // has already left the queue, so the other 40 bytes are gone.
    if (size > length) return Failed(error, static_cast<int>(WSAEMSGSIZE));
    return copied;
  }

  int GetName(int fd, sockaddr* address, int* length, int& error) noexcept override {
    if (*length < static_cast<int>(sizeof(SOCKADDR_IPX))) return Failed(error, static_cast<int>(WSAEFAULT));
    std::lock_guard lock(mutex_);
    IpxSocket* socket = Find(fd);
    if (!socket) return Failed(error, static_cast<int>(WSAENOTSOCK));
    // The socket must be bound: one that has only sent has an endpoint but no number to report.
    // The network in the returned name stays zero.
    if (!socket->bound || !socket->endpoint) return Failed(error, static_cast<int>(WSAEINVAL));
    SOCKADDR_IPX name{};
    name.sa_family = static_cast<short>(ws::kAfIpx);
    std::memcpy(name.sa_nodenum, socket->endpoint->ThisNode().data(), 6);
    std::memcpy(&name.sa_socket, socket->socketNumber, 2);
    std::memcpy(address, &name, sizeof name);
    *length = sizeof name;
    return 0;
  }

  int SetOption(int fd, ws::SocketOption option, int value, int& error) noexcept override {
    std::lock_guard lock(mutex_);
    IpxSocket* socket = Find(fd);
    if (!socket) return Failed(error, static_cast<int>(WSAENOTSOCK));
    switch (option) {
      case ws::SocketOption::Broadcast:
        if (g_refuseBroadcast.load()) return Failed(error, static_cast<int>(WSAENOPROTOOPT));
        socket->broadcast = value != 0;
        return 0;
      case ws::SocketOption::ReuseAddress:
        // Bind reads this flag on both sockets, so changing it on a bound socket still affects
        // later binds to the same number.
        socket->reuse = value != 0;
        return 0;
      default: return Failed(error, static_cast<int>(WSAENOPROTOOPT));
    }
  }

  int GetOption(int fd, ws::SocketOption option, int* value, int& error) noexcept override {
    std::lock_guard lock(mutex_);
    IpxSocket* socket = Find(fd);
    if (!socket) return Failed(error, static_cast<int>(WSAENOTSOCK));
    switch (option) {
      case ws::SocketOption::MaxMessageSize: *value = kMaxData; return 0;
      case ws::SocketOption::Broadcast: *value = socket->broadcast ? 1 : 0; return 0;
      case ws::SocketOption::ReuseAddress: *value = socket->reuse ? 1 : 0; return 0;
      // The layer stores no pending error; failures are reported by the call that meets them.
      case ws::SocketOption::Error: *value = 0; return 0;
      default: return Failed(error, static_cast<int>(WSAENOPROTOOPT));
    }
  }

  void Closing(int fd) noexcept override {
    std::shared_ptr<IpxSocket> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = sockets_.find(fd);
      if (it == sockets_.end()) return;
      gone = std::move(it->second);
      // Once erased, the socket is out of Deliver's reach, so nothing is written to this
      // descriptor number after it is closed and reused.
      sockets_.erase(it);
    }
    // The last socket of a port takes its endpoint along, with the mutex
    // released: the endpoint's thread may be waiting for it.
    gone.reset();
  }

  // Files a datagram the endpoint accepted with every socket of that
  // endpoint bound to `socketNumber`; one that no socket is bound for is
  // dropped and counted.
  void Deliver(const Endpoint* endpoint, const std::uint8_t* socketNumber, const Datagram& datagram) {
    std::lock_guard lock(mutex_);
    bool addressed = false;
    for (auto& [fd, socket] : sockets_) {
      // Sockets can sit on different UDP ports if the setting changed between their first uses; a
      // packet belongs only to those of the port it came in on.
      if (!socket->bound || socket->endpoint.get() != endpoint) continue;
      if (std::memcmp(socket->socketNumber, socketNumber, 2) != 0) continue;
      // Set before the queue is checked, so a packet that meets a full queue counts as overflow
      // and not also as dropped.
      addressed = true;
      // A full queue keeps its older datagrams and loses the new one; other sockets bound to the
      // number still get theirs.
      if (socket->queue.size() >= kQueueLimit) {
        g_overflow.fetch_add(1);
        continue;
      }
      try {
        socket->queue.push_back(datagram);
      } catch (const std::bad_alloc&) {
        g_overflow.fetch_add(1);
        continue;
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    if (!addressed) g_dropped.fetch_add(1);
  }

 private:
  // Stores the code and returns -1, so callers can fail in a single return statement.
  static int Failed(int& error, int code) noexcept {
    error = code;
    return -1;
  }

  // Returns 0 or a Winsock error code, not -1. The address is copied out, so the caller's pointer
  // need not be aligned for SOCKADDR_IPX.
  static int ReadAddress(const sockaddr* address, int length, SOCKADDR_IPX& out) noexcept {
    if (!address || length < static_cast<int>(sizeof(SOCKADDR_IPX))) return static_cast<int>(WSAEFAULT);
    std::memcpy(&out, address, sizeof out);
    if (out.sa_family != ws::kAfIpx) return static_cast<int>(WSAEAFNOSUPPORT);
    return 0;
  }

  // Call with mutex_ held. The pointer is good only until the mutex is released, since Closing may
  // then free the socket.
  IpxSocket* Find(int fd) {
    auto it = sockets_.find(fd);
    return it == sockets_.end() ? nullptr : it->second.get();
  }

  // The socket's endpoint, made (or shared with the other sockets of the
  // port) on its first bind or send.
  int EndpointFor(int fd, std::shared_ptr<Endpoint>& endpoint) noexcept {
    {
      std::lock_guard lock(mutex_);
      IpxSocket* socket = Find(fd);
      if (!socket) return static_cast<int>(WSAENOTSOCK);
      if (socket->endpoint) {
        endpoint = socket->endpoint;
        return 0;
      }
    }
    const std::uint32_t port = ReadUdpPort();
    std::shared_ptr<Endpoint> made;
    std::shared_ptr<Endpoint> unused;  // released with no lock held
    // Taken before mutex_, never while holding it; the reverse order could deadlock.
    std::lock_guard open(openMutex_);
    {
      std::lock_guard lock(mutex_);
      // Searched only after openMutex_ is held: a thread that waited there finds the endpoint the
      // first one made instead of binding the port again.
      for (auto& [otherFd, other] : sockets_) {
        if (other->endpoint && other->endpoint->Port() == port) {
          made = other->endpoint;
          break;
        }
      }
    }
    if (!made) {
      if (int e = MakeEndpoint(port, made)) return e;
    }
    std::lock_guard lock(mutex_);
    IpxSocket* socket = Find(fd);
    if (!socket) {
      unused = std::move(made);
      return static_cast<int>(WSAENOTSOCK);
    }
    // Another thread using the same socket may have attached an endpoint meanwhile. That one
    // stays, and ours is released after both locks.
    if (!socket->endpoint) socket->endpoint = std::move(made);
    else unused = std::move(made);
    endpoint = socket->endpoint;
    return 0;
  }

  // Runs without mutex_, because it makes sockets and starts a thread. Returns 0 or a Winsock
  // error code.
  int MakeEndpoint(std::uint32_t port, std::shared_ptr<Endpoint>& made) noexcept {
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0) return static_cast<int>(platform::sockets::WinsockError(errno));
    // Address reuse lets several processes on one machine bind the same UDP port; without the
    // broadcast option the system refuses sends to a broadcast address.
    const int one = 1;
    ::setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(udp, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      // Saved before the close, which may overwrite errno.
      const int e = static_cast<int>(platform::sockets::WinsockError(errno));
      ::close(udp);
      return e;
    }
    const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop < 0) {
      ::close(udp);
      return static_cast<int>(WSAEMFILE);
    }
    try {
      // The node is looked up once here and stays fixed for the endpoint's life, so its packets
      // and its filter agree.
      made = std::make_shared<Endpoint>(this, port, udp, stop, ThisNode());
      made->Start();
    } catch (...) {
      // Until made is set the descriptors belong to this function; afterwards the Endpoint's
      // destructor closes them, and closing them here too would hit them twice.
      if (!made) {
        ::close(udp);
        ::close(stop);
      }
      made.reset();
      return static_cast<int>(WSAENOBUFS);
    }
    return 0;
  }

  std::mutex mutex_;
  // Serialises the making of endpoints, so that two first sockets of a port
  // share one.
  std::mutex openMutex_;
  // Keyed by eventfd. These are the owning references, so erasing an entry frees the socket.
  std::map<int, std::shared_ptr<IpxSocket>> sockets_;
};

void Endpoint::Run() {
  // Larger than any UDP payload over IPv4, which is at most 65507 bytes.
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{udp_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is tested first, so a steady flow of packets cannot delay the destructor's join.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    // MSG_TRUNC returns the packet's real size even if it exceeds the buffer, which the check on
    // whole relies on. MSG_DONTWAIT keeps the thread from blocking where it could not see stop,
    // should poll's report prove empty.
    const ssize_t n = ::recv(udp_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) continue;
    const std::uint8_t* header = buffer.data();
    const bool whole = n <= static_cast<ssize_t>(buffer.size());
    // The size test comes before the field tests, so a short packet is never judged by bytes left
    // over from an earlier one.
    if (!whole || n < kHeaderSize || GetBigEndian16(header + 2) != n || header[5] != kPacketType) {
      g_dropped.fetch_add(1);
      continue;
    }
    const bool forAll = std::equal(kBroadcastNode.begin(), kBroadcastNode.end(), header + 10);
    // Needed because packets for other nodes are broadcast too and arrive here as well.
    const bool forUs = std::equal(node_.begin(), node_.end(), header + 10);
    if (!forAll && !forUs) {
      g_dropped.fetch_add(1);
      continue;
    }
    Datagram datagram;
    try {
      datagram.data.assign(header + kHeaderSize, header + n);
    } catch (const std::bad_alloc&) {
      g_overflow.fetch_add(1);
      continue;
    }
    datagram.from.sa_family = static_cast<short>(ws::kAfIpx);
    std::memcpy(datagram.from.sa_netnum, header + 18, 4);
    std::memcpy(datagram.from.sa_nodenum, header + 22, 6);
    std::memcpy(&datagram.from.sa_socket, header + 28, 2);
    // Bytes 16 and 17 hold the destination socket number, which Deliver matches against the bound
    // sockets.
    layer_->Deliver(this, header + 16, datagram);
  }
}

// Registered when the library loads; never destroyed, since sockets may
// close during the process's exit.
[[maybe_unused]] const bool kRegistered = [] {
  static auto* layer = new std::shared_ptr<Layer>(std::make_shared<Layer>());
  ws::RegisterSocketFamily(ws::kAfIpx, *layer);
  return true;
}();

}  // namespace

// A running total for the process, across all ports; nothing resets it.
std::size_t DroppedDatagramCount() noexcept { return g_dropped.load(); }
std::size_t OverflowCount() noexcept { return g_overflow.load(); }
// Affects later attempts to set the broadcast option; sockets that already have it keep it.
void RefuseBroadcastForTest(bool refuse) noexcept { g_refuseBroadcast.store(refuse); }

}  // namespace platform::ipx
