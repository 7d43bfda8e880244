// What the TCP stream's tests share: raw POSIX peers on 127.0.0.1, the
// server and client fixtures, a recorder of connects and disconnects, and
// small helpers over events, threads and descriptors.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <filesystem>
#include <future>
#include <iterator>
#include <fstream>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

#include "persist_bytes.h"
#include "CZLCategoryClasses.h"
#include "CZLStreamTcp.h"
#include "platform/categories.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "kit_registry.h"
#include "notify_recorder.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "scripted_tcp_peer.h"
#include "test_support.h"

namespace zlstcp_test {

using platform::ComPtr;

constexpr int kBound = 10000;  // ms: generous, for what takes milliseconds

// ---- Raw POSIX peers ------------------------------------------------------------------------

class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket() { Close(); }
  RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // Listens on 127.0.0.1 at `port` (0: any free one); the port taken.
  uint16_t Listen(uint16_t port = 0) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::listen(fd_, 5) != 0) return 0;
    return LocalPort();
  }
  uint16_t LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  bool Connect(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // A waiting connection within the bound, else an empty socket.
  RawSocket Accept(int ms = kBound) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return RawSocket(-1);
    return RawSocket(::accept(fd_, nullptr, nullptr));
  }
  // Exactly `count` bytes, or what came before the bound or the peer's close.
  std::string Receive(size_t count, int ms = kBound) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Whether anything (data or a close) arrives within `ms`.
  bool Readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int fd_;
};

// A listener at `host`:`port` whose queue is full: a connect to it gets no
// answer at all, so an attempt waits out its whole bound, or a Close. It
// holds the attempt for as long as it lives.
class SilentPort {
 public:
  explicit SilentPort(uint16_t port, uint32_t host = 0x7F000002) {
    const int on = 1;
    ::setsockopt(listener_.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    address_.sin_family = AF_INET;
    address_.sin_port = htons(port);
    address_.sin_addr.s_addr = htonl(host);
    if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        ::listen(listener_.fd(), 0) != 0)
      return;
    for (int i = 0; i < 2; ++i) {
      RawSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(filler.fd(), reinterpret_cast<sockaddr*>(&address_), sizeof address_);
      queued_.push_back(std::move(filler));
    }
    listening_ = true;
  }
  bool Listening() const { return listening_; }

 private:
  RawSocket listener_;
  sockaddr_in address_{};
  std::vector<RawSocket> queued_;
  bool listening_ = false;
};

// Polls `condition` until it holds or the bound runs out.
template <class Condition>
inline bool Eventually(Condition condition, int ms = kBound) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

inline std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ---- Both saved forms of any persistent object --------------------------------------------

inline std::u16string SaveXmlText(IUnknown* object) {
  ComPtr<IZLXmlPersist> xml;
  EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  platform::Bstr saved;
  if (xml) {
    EXPECT_EQ(xml->SaveXml(0, saved.Out()), S_OK);
  }
  return Text(saved.Get());
}

inline HRESULT LoadXmlText(IUnknown* object, const std::u16string& text) {
  ComPtr<IZLXmlPersist> xml;
  if (FAILED(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()))) return E_NOINTERFACE;
  return xml->LoadXml(0, platform::Bstr(std::u16string_view(text)).Get());
}

using stream_test::LoadStreamBytes;
using stream_test::SaveStreamBytes;

// The kit's registry: ZLStreams (the buffers every TCP stream makes) and the
// kit's fake protocol.
class TcpFixture : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    stream_ = Make(&tcp_);
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    stream_.Reset();
    KitRegistry::TearDown();
  }

  static ComPtr<IZLStreamTcp> Make(CZLStreamTcp** object) {
    platform::ComObject<CZLStreamTcp>* made = nullptr;
    EXPECT_EQ(platform::ComObject<CZLStreamTcp>::CreateInstance(&made), S_OK);
    ComPtr<IZLStreamTcp> stream;
    if (made) made->InternalQueryInterface(IID_IZLStreamTcp, stream.ReleaseAndGetVoidAddressOf());
    if (object) *object = made;
    return stream;
  }

  // Opens the stream as a server on 127.0.0.1 at a free port; the port.
  LONG OpenServer() {
    platform::Bstr local(u"127.0.0.1");
    EXPECT_EQ(stream_->put_LocalIP(local.Get()), S_OK);
    for (int attempt = 0; attempt < 5; ++attempt) {
      RawSocket probe;
      const uint16_t port = probe.Listen();
      probe.Close();
      EXPECT_EQ(stream_->put_Port(port), S_OK);
      const HRESULT hr = stream_->Open();
      if (hr == S_OK) return port;
      // Somebody took the port between the probe and the bind: another one.
    }
    ADD_FAILURE() << "no free port to listen on";
    return 0;
  }

  LONG Count(IZLStreamTcp* stream) {
    LONG count = -1;
    stream->get_ConnectionCount(&count);
    return count;
  }

  std::string ReadFrom(IZLStream* stream, LONG count) {
    platform::Variant data;
    platform::Variant wanted(count);
    if (FAILED(stream->Read(&data, &wanted))) return "<failed>";
    if (data.vt != (VT_ARRAY | VT_UI1)) return "";
    std::string text(static_cast<const char*>(data.parray->pvData), static_cast<size_t>(wanted.lVal));
    return text;
  }

  ComPtr<IZLStreamTcp> stream_;
  CZLStreamTcp* tcp_ = nullptr;
};

// ---- Connection streams: events, protocols, copies ------------------------------------------

inline DWORD AdviseSink(IUnknown* source, IUnknown* sink) {
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(source->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IConnectionPoint> point;
  if (container) container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
  DWORD cookie = 0;
  EXPECT_TRUE(point);
  if (point) {
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  }
  return cookie;
}

inline std::vector<std::u16string> StatusTexts(const std::vector<RecordedEvent>& events) {
  std::vector<std::u16string> texts;
  for (const RecordedEvent& event : events)
    if (event.dispid == DISPID_ZLSE_ONSTATUS && event.args.at(0).vt == VT_BSTR)
      texts.push_back(Text(event.args.at(0).bstrVal));
  return texts;
}

inline bool AnyStartsWith(const std::vector<std::u16string>& texts, std::u16string_view prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::u16string& text) { return text.rfind(prefix, 0) == 0; });
}

inline size_t CountOf(const std::vector<DISPID>& ids, DISPID wanted) {
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), wanted));
}

inline std::u16string ArgText(const platform::Variant& value) {
  return value.vt == VT_BSTR ? Text(value.bstrVal) : u"<not text>";
}

// ---- Client side --------------------------------------------------------------------------

class TcpClientFixture : public TcpFixture {
 protected:
  void SetUp() override {
    TcpFixture::SetUp();
    port_ = listener_.Listen();
    ASSERT_NE(port_, 0);
    stream_->put_EnableRx(VARIANT_FALSE);
    stream_->put_Port(port_);
    stream_->put_ReconnectWait(50);
    stream_->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get());
  }
  RawSocket listener_;
  uint16_t port_ = 0;
};

// Records the connects and disconnects a parent passes on.
class ConnectionRecorder : public platform::ComObjectRoot<ConnectionRecorder>,
                           public IZLStreamTcpConnection {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamTcpConnection>()};
    return map;
  }
  HRESULT OnConnect(IZLStreamTcp* stream) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stream) streams_.emplace_back(stream);
    }
    ++connects;
    return S_OK;
  }
  HRESULT OnDisconnect(IZLStreamTcp*) override {
    ++disconnects;
    return S_OK;
  }
  // The connection streams reported connected, in order.
  std::vector<ComPtr<IZLStreamTcp>> Streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};

 private:
  std::mutex mutex_;
  std::vector<ComPtr<IZLStreamTcp>> streams_;
};

inline ComPtr<IZLStreamTcpEx> TcpEx(IZLStreamTcp* stream) {
  ComPtr<IZLStreamTcpEx> ex;
  EXPECT_EQ(stream->QueryInterface(IID_IZLStreamTcpEx, ex.ReleaseAndGetVoidAddressOf()), S_OK);
  return ex;
}

using Recorder = ComPtr<platform::ComObject<ConnectionRecorder>>;
inline Recorder NewRecorder() {
  platform::ComObject<ConnectionRecorder>* recorder = nullptr;
  EXPECT_EQ(platform::ComObject<ConnectionRecorder>::CreateInstance(&recorder), S_OK);
  return Recorder(recorder);
}

// The names of the process's threads.
inline std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

inline bool HasThread(const std::string& name) {
  for (const std::string& each : ThreadNames())
    if (each == name) return true;
  return false;
}

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// A sink recording the stream's events, advised on `stream`.
inline auto AdvisedSink(IUnknown* stream) {
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream, sinkUnknown.Get());
  return sink;
}

inline size_t CountStartingWith(const std::vector<std::u16string>& texts, std::u16string_view prefix) {
  return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::u16string& text) {
    return text.rfind(prefix, 0) == 0;
  }));
}

inline size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

inline size_t DescriptorCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Connects without blocking beyond `ms`; false when no connection was made.
inline bool ConnectWithin(RawSocket& socket, uint16_t port, int ms) {
  const int flags = ::fcntl(socket.fd(), F_GETFL, 0);
  ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{socket.fd(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::poll(&p, 1, ms) == 1 &&
                ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::fcntl(socket.fd(), F_SETFL, flags);
  return connected;
}

[[maybe_unused]] inline bool ConnectionIsOpen(IZLStreamTcp* stream, LONG index, uint16_t peerPort) {
  platform::Bstr text;
  return SUCCEEDED(stream->get_Connections(index, text.Out())) &&
         Text(text.Get()) == u"127.0.0.1:" + U16(std::to_string(peerPort)) + u", In, Open";
}

}  // namespace zlstcp_test
