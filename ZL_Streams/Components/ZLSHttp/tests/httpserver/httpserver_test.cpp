// The HTTP stream's server half on 127.0.0.1: raw requests (exact bytes)
// and libcurl as an independent client; files served only from inside the
// web folder; bodies delivered with the peer's address; the limits on
// headers and bodies; connections listed while they last; Close with busy
// and idle peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "CZLStreamHttp.h"
#include "descriptor_shortage.h"
#include "kit_registry.h"
#include "loopback_sockets.h"
#include "notify_recorder.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "stream_test_support.h"
#include "test_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr DWORD kBound = 10000;

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

void SetContentType(const char16_t* extension, const char16_t* type) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, extension, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string value(type);
  RegSetValueEx(key, u"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

size_t Threads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A loopback connect that does not wait for the accept; -1 when refused.
int ConnectNoWait(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!platform::test::ConnectToLoopback(fd, port)) {
    close(fd);
    return -1;
  }
  return fd;
}

class HttpServer : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSHTTP_MODULE), S_OK);
    SetContentType(u".htm", u"text/html");
    SetContentType(u".Html", u"text/html");
    web_ = data_.path() / "web";
    fs::create_directories(web_ / "sub");
    fs::create_directories(web_ / "a");
    WriteFile(web_ / "Default.htm", "<html>twenty-seven</html>\r\n");
    WriteFile(data_.path() / "secret", "outside");
    fs::create_symlink(data_.path() / "secret", web_ / "leak");
    platform::ComObject<CZLStreamHttp>* object = nullptr;
    ASSERT_EQ(platform::ComObject<CZLStreamHttp>::CreateInstance(&object), S_OK);
    object->InternalQueryInterface(IID_IZLStreamHttp, stream_.ReleaseAndGetVoidAddressOf());
    http_ = object;
    object->SetThreadStopBound(10000);
    object->SetRetrySleepForTest([this](DWORD) { ++sleeps_; });
    ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
    ASSERT_EQ(stream_->put_WebPath(Bstr(Wide(web_.string())).Get()), S_OK);
    ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    sink_ = CRecordingSink::Create();
    const ComPtr<IConnectionPoint> point = zlstcp_test::EventsPoint(stream_.Get());
    ASSERT_TRUE(point);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
    ComPtr<IZLEventNotifyEx> notify;
    ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(notified_.Register(notify.Get()), S_OK);
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    stream_.Reset();
    KitRegistry::TearDown();
  }

  void OpenOnFreePort() {
    const int probe = platform::test::ListenLoopback(port_);
    ASSERT_GE(probe, 0);
    close(probe);
    ASSERT_EQ(stream_->put_Port(port_), S_OK);
    ASSERT_EQ(stream_->Open(), S_OK);
  }

  bool GetServedWithin(std::chrono::milliseconds bound) const {
    return platform::test::HttpGetServedWithin(port_, bound);
  }

  static size_t StatusesStartingWith(const std::vector<RecordedEvent>& events, std::u16string_view prefix) {
    size_t count = 0;
    for (const RecordedEvent& event : events)
      if (event.dispid == DISPID_ZLSE_ONSTATUS && !event.args.empty() && event.args[0].vt == VT_BSTR &&
          event.args[0].bstrVal)
        count += std::u16string_view(event.args[0].bstrVal, SysStringLen(event.args[0].bstrVal)).rfind(prefix, 0) == 0;
    return count;
  }
  size_t StatusesStartingWith(std::u16string_view prefix) const {
    return StatusesStartingWith(sink_->Events(), prefix);
  }

  // Sends `request` on a new connection and collects the answer until the
  // server closes it (bounded).
  std::string Exchange(const std::string& request, bool* closed = nullptr) {
    const int fd = platform::test::ConnectLoopback(port_);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_TRUE(platform::test::SendAll(fd, request));
    std::string answer = ReadToClose(fd, closed);
    close(fd);
    return answer;
  }
  static std::string ReadToClose(int fd, bool* closedOut = nullptr) {
    std::string answer;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      answer += platform::test::ReceiveSome(fd, 1s, closed);
    }
    if (closedOut) *closedOut = closed;
    return answer;
  }

  // Each change of the list raises a property change; the count is read
  // after each one (bounded).
  bool WaitForConnections(LONG wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      LONG count = 0;
      if (SUCCEEDED(stream_->get_ConnectionCount(&count)) && count == wanted) return true;
      sink_->WaitUntil([&](const std::vector<RecordedEvent>& events) { return events.size() > seen; }, 200);
      seen = sink_->Events().size();
    }
    return false;
  }

  std::vector<std::string> Received(const std::vector<RecordedEvent>& events) const {
    std::vector<std::string> blocks;
    for (const RecordedEvent& event : events) {
      if (event.dispid != DISPID_ZLSE_ONRECEIVEDATA || event.args.empty()) continue;
      const VARIANT& data = event.args[0];
      if (data.vt == (VT_ARRAY | VT_UI1) && data.parray)
        blocks.emplace_back(static_cast<const char*>(data.parray->pvData), data.parray->rgsabound[0].cElements);
    }
    return blocks;
  }

  platform::test::TempDir data_;
  fs::path web_;
  std::uint16_t port_ = 0;
  ComPtr<IZLStreamHttp> stream_;
  CZLStreamHttp* http_ = nullptr;
  CRecordingSink::Ptr sink_;
  DWORD cookie_ = 0;
  CNotifyRecorder notified_;
  std::atomic<int> sleeps_{0};
};

const std::regex kDate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

TEST_F(HttpServer, GetOfTheRootServesDefaultHtmWithTheExactHead) {
  OpenOnFreePort();
  bool closed = false;
  const std::string answer = Exchange("GET / HTTP/1.0\r\n\r\n", &closed);
  EXPECT_TRUE(closed);
  const std::regex head(
      "HTTP/1\\.0 200 OK\r\nServer: Zanovar-HttpSvr/1\\.0\r\nDate: (.*)\r\nContent-type: text/html\r\n"
      "Content-length: 27\r\nLast-Modified: (.*)\r\n\r\n<html>twenty-seven</html>\r\n");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(answer, parts, head)) << answer;
  EXPECT_TRUE(std::regex_match(parts[1].str(), kDate)) << parts[1];
  EXPECT_TRUE(std::regex_match(parts[2].str(), kDate)) << parts[2];

  const std::string headOnly = Exchange("HEAD / HTTP/1.0\r\n\r\n");
  EXPECT_NE(headOnly.find("Content-length: 27\r\n"), std::string::npos);
  EXPECT_EQ(headOnly.substr(headOnly.size() - 4), "\r\n\r\n");
  LONG sent = 0;
  ASSERT_EQ(stream_->get_BytesSent(&sent), S_OK);
  EXPECT_EQ(sent, 27);
}

TEST_F(HttpServer, TheDebugPageAndAQueryAndUnknownMethods) {
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const std::uint16_t peerPort = platform::test::LocalPort(fd);
  ASSERT_TRUE(platform::test::SendAll(fd, "get /debug HTTP/1.0\r\n\r\n"));
  const std::string debug = ReadToClose(fd);
  close(fd);
  EXPECT_NE(debug.find("Zanovar-HttpSvr Debug Message"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Connection number: 0 on IP 127.0.0.1, port " + std::to_string(peerPort)),
            std::string::npos)
      << debug;

  const std::string query = Exchange("GET /a?x=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(query.rfind("HTTP/1.0 501 Not Implemented\r\n", 0), 0u) << query;
  EXPECT_NE(query.find("<html><h1><body>HTTP/1.0 501 Not Implemented</h1></body></html>\r\n"), std::string::npos);

  bool closed = false;
  EXPECT_EQ(Exchange("DELETE /x HTTP/1.0\r\n\r\n", &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(HttpServer, AMissingFileOrAFolderIsNotFoundAfterThreeTriesAndNothingIsCreated) {
  OpenOnFreePort();
  for (const char* path : {"/missing.htm", "/sub"}) {
    SCOPED_TRACE(path);
    sleeps_ = 0;
    const std::string answer = Exchange(std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<body>HTTP/1.0 404 Not Found</h1>"), std::string::npos);
    EXPECT_EQ(sleeps_.load(), 2);  // three tries, two waits between them
  }
  EXPECT_FALSE(fs::exists(web_ / "missing.htm"));
}

TEST_F(HttpServer, APathLeadingOutOfTheWebFolderIsRefusedAtOnce) {
  OpenOnFreePort();
  for (const char* path : {"/../secret", "/..%2fsecret", "/a/../../secret", "//etc/passwd", "/a\\..\\secret",
                           "/leak", "/./Default.htm"}) {
    SCOPED_TRACE(path);
    sleeps_ = 0;
    const std::string answer = Exchange(std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("outside"), std::string::npos);
    // "%2f" is no separator: that name stays inside and is simply missing.
    if (std::string(path) != "/..%2fsecret") {
      EXPECT_EQ(sleeps_.load(), 0);
    }
  }
}

TEST_F(HttpServer, APostBodyIsReceivedDataWithThePeersAddress) {
  OpenOnFreePort();
  const std::string answer = Exchange("POST /in HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  ASSERT_TRUE(sink_->WaitUntil([&](const auto& events) { return !Received(events).empty(); }, kBound));
  EXPECT_EQ(Received(sink_->Events()), (std::vector<std::string>{"hello"}));
  std::vector<std::u16string> addresses;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (addresses.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const NotifiedEvent& event : notified_.Events())
      if (event.code == DISPID_ZLSE_ONMONITOR && event.direction == ZLS_RECEIVE) addresses.push_back(event.address);
    const size_t seen = sink_->Events().size();
    if (addresses.empty())
      sink_->WaitUntil([&](const std::vector<RecordedEvent>& events) { return events.size() > seen; }, 100);
  }
  EXPECT_EQ(addresses, (std::vector<std::u16string>{u"127.0.0.1"}));

  const std::string empty = Exchange("PUT /in HTTP/1.0\r\ncontent-length:\t0\r\n\r\n");
  EXPECT_EQ(empty.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << empty;
  EXPECT_EQ(Received(sink_->Events()).size(), 1u);
}

TEST_F(HttpServer, OversizedBodiesAndHeadersEndTheConnection) {
  http_->SetBodyLimitForTest(4096);
  OpenOnFreePort();
  platform::test::LogCapture log;
  bool closed = false;
  const std::string answer = Exchange("POST /in HTTP/1.0\r\nContent-Length: 1000000\r\n\r\nabc", &closed);
  EXPECT_EQ(answer.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << answer;
  EXPECT_TRUE(closed);
  size_t lines = 0;
  for (const std::string& line : log.Lines()) lines += line.find("1000000") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(Received(sink_->Events()).empty());

  std::string headers = "GET / HTTP/1.0\r\n";
  while (headers.size() < 70000) headers += "X-Filler: " + std::string(100, 'f') + "\r\n";
  headers += "\r\n";
  EXPECT_EQ(Exchange(headers, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(HttpServer, KeepClientConnectedServesSeveralRequestsOnOneConnection) {
  ASSERT_EQ(stream_->put_RxWait(500), S_OK);
  for (VARIANT_BOOL keep : {VARIANT_TRUE, VARIANT_FALSE}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    ASSERT_EQ(stream_->put_KeepClientConnected(keep), S_OK);
    OpenOnFreePort();
    const std::string answer = Exchange("GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n");
    size_t heads = 0;
    for (size_t at = answer.find("HTTP/1.0 200 OK"); at != std::string::npos;
         at = answer.find("HTTP/1.0 200 OK", at + 1))
      ++heads;
    EXPECT_EQ(heads, keep ? 2u : 1u);
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(HttpServer, ConnectionsAreListedWhileAPeerStaysConnected) {
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitForConnections(1));
  Bstr text;
  ASSERT_EQ(stream_->get_Connections(0, text.Out()), S_OK);
  EXPECT_EQ(std::u16string(text.Get(), SysStringLen(text.Get())), u"127.0.0.1, In");
  close(fd);
  // The accepting thread lists the connection before it raises the change.
  EXPECT_TRUE(notified_.WaitForPropertyChange(DISPID_ZLSHTTP_CONNECTIONS, 10000));
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

TEST_F(HttpServer, LibcurlGetsALargeFileByteForByte) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) % 256);
  WriteFile(web_ / "big.bin", big);
  OpenOnFreePort();
  CURL* curl = curl_easy_init();
  ASSERT_TRUE(curl);
  std::string body;
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/big.bin";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(body == big) << body.size();
}

TEST_F(HttpServer, CloseEndsEveryServerThreadWithIdleAndSlowPeers) {
  OpenOnFreePort();
  const int idle1 = platform::test::ConnectLoopback(port_);
  const int idle2 = platform::test::ConnectLoopback(port_);
  const int slow = platform::test::ConnectLoopback(port_);
  ASSERT_TRUE(idle1 >= 0 && idle2 >= 0 && slow >= 0);
  ASSERT_TRUE(platform::test::SendAll(slow, "POST /in HTTP/1.0\r\nContent-Length: 100\r\n\r\nab"));
  ASSERT_TRUE(WaitForConnections(3));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  LONG count = -1;
  ASSERT_EQ(stream_->get_ConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  for (int fd : {idle1, idle2, slow}) close(fd);
  stream_.Reset();
}

TEST_F(HttpServer, RepeatedOpenAndCloseLeavesNoDescriptor) {
  // The first cycle also makes what lives as long as the process or the
  // sink (event queues, the socket layer's wake descriptors).
  const auto cycle = [&] {
    ASSERT_EQ(stream_->Open(), S_OK);
    int fds[3];
    for (int& fd : fds) fd = platform::test::ConnectLoopback(port_);
    ASSERT_TRUE(WaitForConnections(3));
    ASSERT_EQ(stream_->Close(), S_OK);
    for (int fd : fds) close(fd);
  };
  OpenOnFreePort();
  ASSERT_EQ(stream_->Close(), S_OK);
  cycle();
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) cycle();
  // A leak grows with the cycles (three connections and a listener each)
  // and never goes; the event delivery may hold one descriptor for a
  // moment, and on busy cores that moment can outlast the last Close.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (OpenDescriptors() > before + 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(OpenDescriptors(), before + 1);
}

// A descriptor shortage while a peer connects: the failed accept is reported
// once, and once descriptors are free the next peer is served at once.
TEST_F(HttpServer, ADescriptorShortageDuringAnAcceptIsWaitedOutAndServingGoesOn) {
#if defined(ZL_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (its checks open pipes)";
#else
  OpenOnFreePort();
  ASSERT_TRUE(GetServedWithin(5s));
  platform::test::LogCapture log;
  // The peer's socket is made first; its connect needs no descriptor.
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  platform::test::DescriptorShortage shortage;
  ASSERT_TRUE(shortage.Engaged());
  (void)platform::test::ConnectToLoopback(peer, port_);
  const bool reported = sink_->WaitUntil(
      [&](const std::vector<RecordedEvent>& events) { return StatusesStartingWith(events, u"Http Accept") > 0; },
      kBound);
  shortage.Restore();
  EXPECT_TRUE(reported);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(GetServedWithin(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(StatusesStartingWith(u"Http Accept"), 1u);
  size_t lines = 0;
  for (const std::string& line : log.Lines()) lines += line.find("Http Accept failed") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  close(peer);
#endif
}

// Peers that send a byte now and then, just inside each read's wait, hold a
// server thread no longer than the head's deadline, and no more of them are
// served at once than the limit: the legitimate requests all get their
// answers, threads and descriptors stay within the limit plus a constant.
TEST_F(HttpServer, DrippingPeersCostTheLimitAndLegitimateRequestsAreServed) {
  constexpr int kDrippers = 500;
  http_->SetHeadDeadlineForTest(1500);
  ASSERT_EQ(http_->MaxConnections(), 32);
  OpenOnFreePort();
  const size_t threads = Threads();
  const size_t descriptors = OpenDescriptors();
  std::vector<int> drippers;
  for (int i = 0; i < kDrippers; ++i) {
    const int fd = ConnectNoWait(port_);
    ASSERT_GE(fd, 0) << i;
    drippers.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<size_t> mostThreads{0};
  std::atomic<size_t> mostDescriptors{0};
  std::thread drip([&] {
    while (!stop.load()) {
      for (int fd : drippers) (void)send(fd, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      mostThreads.store(std::max(mostThreads.load(), http_->ServeThreadsForTest()));
      mostDescriptors.store(std::max(mostDescriptors.load(), OpenDescriptors()));
      std::this_thread::sleep_for(300ms);  // the drip's pace (under each read's wait)
    }
  });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(GetServedWithin(6s)) << i;
  stop = true;
  drip.join();
  // A thread serves each peer; its slot is free again once the thread is
  // joined, not as it leaves the list (a thread still ending beside its
  // successor was a thread over the limit). Each client holds its own
  // descriptor here in the test, each peer served about three (its socket,
  // its thread's handle and wake-up), each peer waiting for a slot two (its
  // socket and wake-up).
  EXPECT_LE(mostThreads.load(), 32u);
  EXPECT_LE(mostDescriptors.load(), descriptors + kDrippers + 32 * 4 + CZLAcceptLoop::MostWaiting(32) * 2 + 8);
  // One run at the limit, one status: the peers let go are not each
  // reported.
  EXPECT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return StatusesStartingWith(events, u"Http Accept let go 127.0.0.1:") > 0;
      },
      kBound));
  EXPECT_LE(StatusesStartingWith(u"Http Accept "), 3u);
  for (int fd : drippers) close(fd);
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(http_->ServerThreadCountForTest(), 0u);
  // Joined threads leave the system's list a moment after they end.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((Threads() > threads || OpenDescriptors() > descriptors) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(Threads(), threads);
  EXPECT_LE(OpenDescriptors(), descriptors);
}

// Ended server threads are joined as the next one ends: serving one peer
// after another keeps no handle of theirs.
TEST_F(HttpServer, EndedServerThreadsAreJoinedAsTheyEnd) {
  OpenOnFreePort();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(GetServedWithin(5s)) << i;
  // The listen thread, and at most the one that ended last.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (http_->ServerThreadCountForTest() > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(http_->ServerThreadCountForTest(), 2u);
}

// Slow peers that reconnect as soon as they are let go, more of them than
// the limit: requests whose head comes at once are served all the same, and
// the limit is reported once, not per peer.
TEST_F(HttpServer, ReconnectingDrippersGiveWayToRequestsSentAtOnce) {
  constexpr int kDrippers = 64;
  constexpr int kRequests = 10;
  ASSERT_EQ(http_->MaxConnections(), 32);
  OpenOnFreePort();
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread drip([&] {
    const std::string head = "GET / HTTP/1.0\r\nX-Drip: ";
    std::vector<int> fds(kDrippers, -1);
    std::vector<size_t> sent(kDrippers, 0);
    while (!stop.load()) {
      for (int i = 0; i < kDrippers; ++i) {
        int& fd = fds[i];
        if (fd >= 0) {
          char byte = 0;
          const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
          bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          const char next = sent[i] < head.size() ? head[sent[i]] : 'a';
          if (!gone && send(fd, &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent[i];
          else gone = gone || (errno != EAGAIN && errno != EWOULDBLOCK);
          if (gone) {
            close(fd);
            fd = -1;
            ++reconnects;
          }
        }
        if (fd < 0) {
          fd = ConnectNoWait(port_);
          sent[i] = 0;
        }
      }
      std::this_thread::sleep_for(400ms);  // the drip's pace: one byte a peer
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  // The slots are all taken before the first request.
  EXPECT_TRUE(WaitForConnections(32));
  int served = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = platform::test::ConnectLoopback(port_);
    if (fd < 0) continue;
    std::string answer;
    bool closed = false;
    if (platform::test::SendAll(fd, "GET / HTTP/1.0\r\n\r\n", 1s))
      while (!closed && std::chrono::steady_clock::now() - start < 2s) answer += platform::test::ReceiveSome(fd, 100ms, closed);
    close(fd);
    served += answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && std::chrono::steady_clock::now() - start < 2s;
    std::this_thread::sleep_for(200ms);  // requests spread over the drip
  }
  stop = true;
  drip.join();
  EXPECT_GE(served, kRequests - 1);
  EXPECT_GT(reconnects.load(), kDrippers / 2) << "the drippers were let go and came back";
  EXPECT_LE(StatusesStartingWith(u"Http Accept "), 3u);
}

// Enough descriptors for `peers` clients of this process and their server
// side; false when the hard limit does not allow it.
bool RoomForDescriptors(size_t peers) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(peers) + 512;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// `peers` clients at once, each sending one whole GET as soon as it has
// connected and reading its answer to the server's close, all in one poll
// loop. The count answered "200 OK" (bounded by `bound` in all).
size_t GetsServedInABurst(std::uint16_t port, size_t peers, std::chrono::seconds bound) {
  struct Peer {
    int fd = -1;
    bool done = false;
    std::string answer;
  };
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  std::vector<Peer> clients(peers);
  for (Peer& peer : clients) {
    peer.fd = ConnectNoWait(port);
    pollfd connected{peer.fd, POLLOUT, 0};
    peer.done = peer.fd < 0 || poll(&connected, 1, 10000) != 1 ||
                send(peer.fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size());
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<pollfd> polled;
  std::vector<Peer*> owners;
  for (;;) {
    polled.clear();
    owners.clear();
    for (Peer& peer : clients)
      if (!peer.done) {
        polled.push_back({peer.fd, POLLIN, 0});
        owners.push_back(&peer);
      }
    if (polled.empty() || std::chrono::steady_clock::now() >= deadline) break;
    if (poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) owners[i]->answer.append(buffer, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) owners[i]->done = true;
    }
  }
  size_t served = 0;
  for (Peer& peer : clients) {
    served += peer.answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0;
    if (peer.fd >= 0) close(peer.fd);
  }
  return served;
}

// Requests sent all at once, far more than the connection limit: each is
// served in its turn, none is let go or refused while another is answered.
TEST_F(HttpServer, EveryRequestOfABurstIsServed) {
  for (const size_t peers : {size_t{1000}, size_t{300}}) {
    SCOPED_TRACE(peers);
    ASSERT_TRUE(RoomForDescriptors(peers)) << "the hard limit of open descriptors is too low";
    OpenOnFreePort();
    EXPECT_EQ(GetsServedInABurst(port_, peers, 120s), peers);
    EXPECT_EQ(StatusesStartingWith(u"Http Accept "), 0u);
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

// A request whose bytes come at `bytesPerSecond`, a little at a time, the
// pace kept over the whole request: bytes a pause held back go with the
// next piece. True once all are out.
bool SendAtPace(int fd, const std::string& bytes, size_t bytesPerSecond) {
  const auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  while (done < bytes.size()) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const size_t due = std::min(bytes.size(), static_cast<size_t>(elapsed.count()) * bytesPerSecond / 1000 + 1);
    if (due > done) {
      if (!platform::test::SendAll(fd, std::string_view(bytes).substr(done, due - done))) return false;
      done = due;
    }
    std::this_thread::sleep_for(50ms);  // the pace, in pieces
  }
  return true;
}

// Reads one answer with its body (the server may keep the connection).
std::string ReadOneAnswer(int fd) {
  std::string answer;
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    answer += platform::test::ReceiveSome(fd, 200ms, closed);
    const size_t head = answer.find("\r\n\r\n");
    const size_t length = answer.find("Content-length: ");
    if (head != std::string::npos && length != std::string::npos &&
        answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
      break;
  }
  return answer;
}

// Slow peers at the limit that reconnect as soon as they are let go (64 of
// them, a byte each every 100 ms), and beside them peers on a slow link:
// a 3 KB head at 1,200 bytes a second and a 4 KB body at 4 KB a second
// (the least rate here is 1,024 bytes a second after half a second, a
// quarter of the server's own times: the proportions of a 3 KB head at
// 300 bytes a second and a 4 KB body at 1 KB a second), and a kept-alive
// client that comes back once its idle connection was let go. The slow
// link is served, the drippers never.
TEST_F(HttpServer, BesideReconnectingDrippersASlowLinkAndAKeptAliveClientAreServed) {
  constexpr int kDrippers = 64;
  constexpr size_t kLeastRate = 1024;
  http_->SetPaceForTest(CZLStreamHttp::kHeadGrace / 4, kLeastRate);
  http_->SetHeadDeadlineForTest(CZLStreamHttp::kHeadDeadline / 4);
  // Each pause of a body as long as half a second (two in the server's own
  // times): the body's time is the least rate's, not RxWait's.
  ASSERT_EQ(stream_->put_RxWait(500), S_OK);
  ASSERT_EQ(http_->MaxConnections(), 32);
  ASSERT_EQ(stream_->put_KeepClientConnected(VARIANT_TRUE), S_OK);
  OpenOnFreePort();

  // The kept-alive client is served once before the drippers come.
  int kept = platform::test::ConnectLoopback(port_);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(platform::test::SendAll(kept, "GET / HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(ReadOneAnswer(kept).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);

  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::atomic<int> answered{0};
  std::thread drip([&] {
    const std::string head = "GET / HTTP/1.0\r\nX-Drip: ";
    std::vector<int> fds(kDrippers, -1);
    std::vector<size_t> sent(kDrippers, 0);
    std::vector<std::string> back(kDrippers);
    while (!stop.load()) {
      for (int i = 0; i < kDrippers; ++i) {
        int& fd = fds[i];
        if (fd >= 0) {
          char bytes[512];
          const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
          if (got > 0) back[i].append(bytes, static_cast<size_t>(got));
          bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          const char next = sent[i] < head.size() ? head[sent[i]] : 'a';
          if (!gone && send(fd, &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent[i];
          else gone = gone || (errno != EAGAIN && errno != EWOULDBLOCK);
          if (gone) {
            answered += back[i].find("HTTP/1.0 200") != std::string::npos;
            back[i].clear();
            close(fd);
            fd = -1;
            ++reconnects;
          }
        }
        if (fd < 0) {
          fd = ConnectNoWait(port_);
          sent[i] = 0;
        }
      }
      std::this_thread::sleep_for(100ms);  // the drip's pace: one byte a peer
    }
    for (int i = 0; i < kDrippers; ++i) {
      if (fds[i] < 0) continue;
      answered += back[i].find("HTTP/1.0 200") != std::string::npos;
      close(fds[i]);
    }
  });
  EXPECT_TRUE(WaitForConnections(32));

  auto slowHead = std::async(std::launch::async, [&] {
    const int fd = platform::test::ConnectLoopback(port_);
    if (fd < 0) return std::string("no connection");
    std::string head = "GET / HTTP/1.0\r\n";
    while (head.size() < 3 * 1024 - 100) head += "X-Pad: " + std::string(91, 'a') + "\r\n";
    head += "X-End: " + std::string(3 * 1024 - head.size() - 11, 'e') + "\r\n\r\n";
    const bool sent = SendAtPace(fd, head, 1200);
    const std::string answer = sent ? ReadOneAnswer(fd) : "not sent";
    close(fd);
    return answer;
  });
  const std::string body(4 * 1024, 'b');
  auto slowBody = std::async(std::launch::async, [&] {
    const int fd = platform::test::ConnectLoopback(port_);
    if (fd < 0) return std::string("no connection");
    bool sent = platform::test::SendAll(fd, "POST /in HTTP/1.0\r\nContent-Length: 4096\r\n\r\n");
    sent = sent && SendAtPace(fd, body, 4096);
    const std::string answer = sent ? ReadOneAnswer(fd) : "not sent";
    close(fd);
    return answer;
  });
  // The kept-alive connection, idle, is let go (or ends its idle wait);
  // the client comes back on a new one.
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!closed && std::chrono::steady_clock::now() < deadline) platform::test::ReceiveSome(kept, 200ms, closed);
  EXPECT_TRUE(closed);
  close(kept);
  kept = platform::test::ConnectLoopback(port_);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(platform::test::SendAll(kept, "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadOneAnswer(kept).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  close(kept);

  const std::string headAnswer = slowHead.get();
  const std::string bodyAnswer = slowBody.get();
  stop = true;
  drip.join();
  EXPECT_EQ(headAnswer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << headAnswer;
  EXPECT_EQ(bodyAnswer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << bodyAnswer;
  EXPECT_TRUE(sink_->WaitUntil([&](const auto& events) { return !Received(events).empty(); }, kBound));
  EXPECT_EQ(Received(sink_->Events()), (std::vector<std::string>{body}));
  EXPECT_EQ(answered.load(), 0) << "a dripper got a GET through";
  EXPECT_GT(reconnects.load(), kDrippers / 2) << "the drippers were let go and came back";
}

// At the limit the peer that gives way is the connection idle longest, here
// a kept-alive one; a head that comes at the least rate or faster and a
// newer peer that has sent nothing yet are kept, and served once their
// requests are whole. The status names the peer let go.
TEST_F(HttpServer, AnIdleKeptAliveConnectionGivesWayBeforeAHeadOrANewPeer) {
  // Nothing here ends by its own wait during the test.
  http_->SetPaceForTest(60000, 1);
  ASSERT_EQ(stream_->put_RxWait(60000), S_OK);
  ASSERT_EQ(stream_->put_KeepClientConnected(VARIANT_TRUE), S_OK);
  http_->SetMaxConnections(3);
  OpenOnFreePort();
  const int idle = platform::test::ConnectLoopback(port_);
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(platform::test::SendAll(idle, "GET / HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(ReadOneAnswer(idle).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  const int head = platform::test::ConnectLoopback(port_);
  ASSERT_GE(head, 0);
  ASSERT_TRUE(platform::test::SendAll(head, "GET / HTTP/1.0\r\nX-Part: "));
  const int fresh = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fresh, 0);
  ASSERT_TRUE(WaitForConnections(3));

  const int next = platform::test::ConnectLoopback(port_);
  ASSERT_GE(next, 0);
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!closed && std::chrono::steady_clock::now() < deadline) platform::test::ReceiveSome(idle, 200ms, closed);
  EXPECT_TRUE(closed) << "the idle connection was let go";
  ASSERT_TRUE(platform::test::SendAll(next, "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadOneAnswer(next).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  ASSERT_TRUE(platform::test::SendAll(head, "1\r\n\r\n"));
  EXPECT_EQ(ReadOneAnswer(head).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  ASSERT_TRUE(platform::test::SendAll(fresh, "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadOneAnswer(fresh).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  const std::u16string letGo = u"Http Accept let go 127.0.0.1:" +
                               Wide(std::to_string(platform::test::LocalPort(idle))) + u" for 127.0.0.1:" +
                               Wide(std::to_string(platform::test::LocalPort(next))) + u": connection limit";
  EXPECT_TRUE(sink_->WaitUntil([&](const auto& events) { return StatusesStartingWith(events, letGo) > 0; }, kBound));
  EXPECT_EQ(StatusesStartingWith(u"Http Accept "), 1u);
  for (int fd : {idle, head, fresh, next}) close(fd);
}

// Holds the first serving thread that runs its hook until Open, or the end
// of the test: a thread that waits for a core on a busy machine.
class FirstThreadHeld {
 public:
  FirstThreadHeld() = default;
  ~FirstThreadHeld() { Open(); }
  FirstThreadHeld(const FirstThreadHeld&) = delete;
  FirstThreadHeld& operator=(const FirstThreadHeld&) = delete;

  std::function<void()> Hook() const {
    return [state = state_] {
      std::unique_lock<std::mutex> guard(state->lock);
      if (state->held) return;
      state->held = true;
      state->changed.notify_all();
      state->changed.wait_for(guard, 30s, [&] { return state->open; });
    };
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, 10s, [&] { return state_->held; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->open = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A peer whose serving thread the test holds (a thread waiting for a core).
class HttpServerHeldThread : public HttpServer {
 protected:
  // The next peer comes while the first one's thread is held: the listen
  // thread, making room for it at the limit, finds no connection to let go;
  // once the held thread runs, both are answered and nobody was let go.
  void ExpectTheNextWaitsAndBothAreServed(int first) {
    const size_t looks = http_->FullLooksForTest();
    const int next = platform::test::ConnectLoopback(port_);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(platform::test::SendAll(next, "GET / HTTP/1.0\r\n\r\n"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (http_->FullLooksForTest() == looks && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    const bool kept = http_->FullLooksForTest() > looks;
    held_.Open();
    EXPECT_TRUE(kept) << "the next peer's wait found a connection to let go";
    EXPECT_EQ(ReadOneAnswer(first).rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << "the first peer was let go unanswered";
    EXPECT_EQ(ReadOneAnswer(next).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(StatusesStartingWith(u"Http Accept let go"), 0u);
    close(next);
  }

  FirstThreadHeld held_;
};

// A new peer whose first look found nothing and whose request came while
// its thread had not run again (a busy machine) has not gone silent: at the
// limit it is kept, while the next peer waits for the slot, and both are
// served once its thread runs.
TEST_F(HttpServerHeldThread, ANewPeerWhoseRequestWaitsUnreadIsNotLetGoAsSilent) {
  http_->SetSilentLookHookForTest(held_.Hook());
  http_->SetMaxConnections(1);
  OpenOnFreePort();
  const int first = platform::test::ConnectLoopback(port_);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(held_.WaitHeld());
  ASSERT_TRUE(platform::test::SendAll(first, "GET / HTTP/1.0\r\n\r\n"));
  // The time after which a peer that sent nothing is silent passes while
  // the request waits unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(CZLStreamHttp::kSilentNew + 50));
  ExpectTheNextWaitsAndBothAreServed(first);
  close(first);
}

// A head whose bytes came while its thread waited for a core has kept the
// pace the peer sent at: at the limit it is not let go as below the least
// rate for what its thread has read so far, and it is served once its
// thread runs. (The grace is long here: only the rate decides.)
TEST_F(HttpServerHeldThread, AHeadWhoseBytesWaitUnreadIsNotLetGoAsBelowTheLeastRate) {
  http_->SetHeadReceiveHookForTest(held_.Hook());
  http_->SetPaceForTest(60000, 1024);
  http_->SetMaxConnections(1);
  OpenOnFreePort();
  const int first = platform::test::ConnectLoopback(port_);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(platform::test::SendAll(first, "GET / HTTP/1.0\r\n"));
  ASSERT_TRUE(held_.WaitHeld());
  // The rest of the head, a kilobyte, waits unread; what was read falls
  // below the least rate after 16 ms.
  ASSERT_TRUE(platform::test::SendAll(first, "X-Pad: " + std::string(1000, 'a') + "\r\n\r\n"));
  std::this_thread::sleep_for(50ms);
  ExpectTheNextWaitsAndBothAreServed(first);
  close(first);
}

// A body is received data: RxWait bounds each pause in it, whatever TxWait
// says; one that stops is refused once RxWait has passed without a byte,
// with one status.
TEST_F(HttpServer, ABodyThatStopsIsRefusedAfterRxWait) {
  ASSERT_EQ(stream_->put_RxWait(500), S_OK);
  ASSERT_EQ(stream_->put_TxWait(60000), S_OK);
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::test::SendAll(fd, "POST /in HTTP/1.0\r\nContent-Length: 10\r\n\r\nab"));
  const std::string answer = ReadToClose(fd);
  close(fd);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(answer.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << answer;
  ASSERT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return StatusesStartingWith(events, u"Http ReceivePost 127.0.0.1: body stopped") > 0;
      },
      kBound));
  EXPECT_EQ(StatusesStartingWith(u"Http ReceivePost "), 1u);
  EXPECT_TRUE(Received(sink_->Events()).empty());
}

// A large body sent steadily, slower than RxWait allows for the whole of it
// but never pausing that long, is received.
TEST_F(HttpServer, ASteadySlowBodyIsReceived) {
  constexpr size_t kLength = 160 * 1024;
  constexpr size_t kPiece = 4096;
  http_->SetBodyLimitForTest(CZLStreamHttp::kMaxBody);
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::test::SendAll(fd, "POST /in HTTP/1.0\r\nContent-Length: " + std::to_string(kLength) +
                                              "\r\n\r\n"));
  std::string body(kLength, '\0');
  for (size_t i = 0; i < kLength; ++i) body[i] = static_cast<char>('a' + i % 26);
  for (size_t done = 0; done < kLength; done += kPiece) {
    ASSERT_TRUE(platform::test::SendAll(fd, std::string_view(body).substr(done, kPiece)));
    std::this_thread::sleep_for(100ms);  // 40 KB a second
  }
  const std::string answer = ReadToClose(fd);
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  ASSERT_TRUE(sink_->WaitUntil([&](const auto& events) { return !Received(events).empty(); }, kBound));
  EXPECT_EQ(Received(sink_->Events()), (std::vector<std::string>{body}));
  EXPECT_EQ(StatusesStartingWith(u"Http ReceivePost "), 0u);
}

// A head of many lines sent steadily, well above the least rate but for
// longer than the grace, is served: every byte of the head earns time, not
// only the line under way.
TEST_F(HttpServer, ASteadySlowHeadOfManyLinesIsServed) {
  constexpr int kLines = 30;
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  bool sent = platform::test::SendAll(fd, "GET / HTTP/1.0\r\n");
  for (int i = 0; sent && i < kLines; ++i) {
    std::this_thread::sleep_for(100ms);  // 1 KB a second
    sent = platform::test::SendAll(fd, "X-Pad: " + std::string(91, 'a') + "\r\n");
  }
  if (sent) sent = platform::test::SendAll(fd, "\r\n");
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CZLStreamHttp::kHeadGrace));
  const std::string answer = ReadToClose(fd);
  close(fd);
  EXPECT_TRUE(sent);
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
}

// A non-blocking TCP socket bound to the loopback address `local` (any of
// 127.0.0.0/8 on this system, with no set-up), its connect to
// 127.0.0.1:port under way; -1 when refused.
int ConnectFrom(const char* local, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, local, &from.sin_addr);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      !platform::test::ConnectToLoopback(fd, port)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Peers that send a request head that never ends, each at `bytesPerSecond`
// from its connect on (the pace kept over the whole head, a few bytes every
// few milliseconds), spread over `addresses`; each reconnects as soon as the
// server lets it go. Runs on a thread of its own until destroyed.
class EndlessHeads {
 public:
  EndlessHeads(std::uint16_t port, size_t peers, size_t bytesPerSecond, std::vector<std::string> addresses)
      : port_(port), rate_(bytesPerSecond), addresses_(std::move(addresses)), peers_(peers) {
    thread_ = std::thread([this] { Run(); });
  }
  ~EndlessHeads() {
    stop_ = true;
    thread_.join();
    for (Peer& peer : peers_)
      if (peer.fd >= 0) close(peer.fd);
  }
  int Reconnects() const { return reconnects_.load(); }
  int Answered() const { return answered_.load(); }

 private:
  struct Peer {
    int fd = -1;
    std::chrono::steady_clock::time_point start;
    size_t sent = 0;
  };
  static char ByteAt(size_t at) {
    static const std::string kFirst = "GET / HTTP/1.0\r\n";
    static const std::string kLine = "X-Endless: " + std::string(51, 'e') + "\r\n";
    return at < kFirst.size() ? kFirst[at] : kLine[(at - kFirst.size()) % kLine.size()];
  }
  void Run() {
    char bytes[4096];
    while (!stop_.load()) {
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < peers_.size(); ++i) {
        Peer& peer = peers_[i];
        if (peer.fd >= 0) {
          const ssize_t got = recv(peer.fd, bytes, sizeof bytes, MSG_DONTWAIT);
          bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          if (got > 0) {
            answered_ += std::string_view(bytes, static_cast<size_t>(got)).find("HTTP/1.0 200") != std::string::npos;
            gone = true;
          }
          const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - peer.start).count();
          const size_t due = static_cast<size_t>(elapsed) * rate_ / 1000 + 1;
          while (!gone && peer.sent < due) {
            const size_t count = std::min(due - peer.sent, sizeof bytes);
            for (size_t k = 0; k < count; ++k) bytes[k] = ByteAt(peer.sent + k);
            const ssize_t put = send(peer.fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) peer.sent += static_cast<size_t>(put);
            else gone = put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
            if (put <= 0) break;
          }
          if (gone) {
            close(peer.fd);
            peer.fd = -1;
            ++reconnects_;
          }
        }
        if (peer.fd < 0) {
          peer.fd = ConnectFrom(addresses_[i % addresses_.size()].c_str(), port_);
          peer.start = now;
          peer.sent = 0;
        }
      }
      std::this_thread::sleep_for(10ms);  // the pace, in pieces
    }
  }

  const std::uint16_t port_;
  const size_t rate_;
  const std::vector<std::string> addresses_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// `count` GETs from 127.0.0.1, one every `spacing`, each sent as soon as
// its connect is through and read until the server closes it (all in one
// poll loop): for each, the time from its connect to its whole "200 OK"
// answer, or nothing when it was not served within `bound` (then what
// happened is in `failures`).
std::vector<std::optional<std::chrono::milliseconds>> TimedGets(std::uint16_t port, size_t count,
                                                                std::chrono::milliseconds spacing,
                                                                std::chrono::milliseconds bound,
                                                                std::string* failures = nullptr) {
  struct Get {
    int fd = -1;
    std::chrono::steady_clock::time_point start;
    bool sent = false;
    bool done = false;
    std::string answer;
    std::optional<std::chrono::milliseconds> took;
    std::string why;
  };
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  const auto since = [](const Get& get) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                get.start)
                              .count()) +
           " ms";
  };
  std::vector<Get> gets(count);
  const auto first = std::chrono::steady_clock::now();
  size_t started = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (started < count && now >= first + spacing * started) {
      Get& get = gets[started++];
      get.start = now;
      get.fd = ConnectFrom("127.0.0.1", port);
      get.done = get.fd < 0;
      if (get.done) get.why = "no connection";
      // A loopback connect is mostly through at once.
      if (!get.done && send(get.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        get.sent = true;
    }
    std::vector<pollfd> polled;
    std::vector<Get*> owners;
    for (Get& get : gets) {
      if (get.fd < 0 || get.done) continue;
      if (now - get.start >= bound) {
        get.done = true;
        get.why = "no answer within the bound";
        continue;
      }
      polled.push_back({get.fd, static_cast<short>(get.sent ? POLLIN : POLLOUT), 0});
      owners.push_back(&get);
    }
    if (polled.empty() && started == count) break;
    if (poll(polled.data(), polled.size(), 5) <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      Get& get = *owners[i];
      if (polled[i].revents == 0) continue;
      if (!get.sent) {
        get.sent = true;
        get.done = send(get.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size());
        if (get.done) get.why = "not sent: " + std::string(strerror(errno)) + " after " + since(get);
        continue;
      }
      char bytes[4096];
      const ssize_t got = recv(get.fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (got > 0) {
        get.answer.append(bytes, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        get.done = true;
        if (get.answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0)
          get.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - get.start);
        else
          get.why = (got == 0 ? "closed after " : "failed (" + std::string(strerror(errno)) + ") after ") + since(get) +
                    (get.answer.empty() ? ", unanswered" : ", answered " + get.answer.substr(0, 24));
      }
    }
  }
  std::vector<std::optional<std::chrono::milliseconds>> took;
  for (size_t i = 0; i < gets.size(); ++i) {
    Get& get = gets[i];
    if (get.fd >= 0) close(get.fd);
    took.push_back(get.took);
    if (failures && !get.took) *failures += "; GET " + std::to_string(i) + ": " + get.why;
  }
  return took;
}

// Peers whose request heads never end, at the least rate or just above it,
// from one address and from several, more of them than the limit: each
// keeps its pace, yet gives way once its grace is over, and GETs sent one
// every 100 ms are all served, each within 3 s. The server's times are a
// quarter of its own here (a 500 ms grace, a least rate of 1,024 bytes a
// second: the heads come at 1,024 and 1,200 bytes a second, the
// proportions of 256 and 300), so that every head stays within its 7.5 s
// deadline through the case. While peers of several addresses wait, an
// address that holds its share is refused the next slot, with its own line
// in the log.
TEST_F(HttpServer, EndlessHeadsAtTheLeastRateGiveWayAndGetsAreServed) {
  constexpr size_t kGets = 15;
  http_->SetPaceForTest(CZLStreamHttp::kHeadGrace / 4, CZLStreamHttp::kLeastRate * 4);
  http_->SetHeadDeadlineForTest(CZLStreamHttp::kHeadDeadline / 4);
  ASSERT_EQ(http_->MaxConnections(), 32);
  ASSERT_TRUE(RoomForDescriptors(256));
  const std::vector<std::string> one{"127.0.0.1"};
  const std::vector<std::string> several{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const size_t peers : {size_t{32}, size_t{64}, size_t{128}}) {
    for (const size_t rate : {size_t{CZLStreamHttp::kLeastRate * 4}, size_t{1200}}) {
      for (const auto* addresses : {&one, &several}) {
        SCOPED_TRACE(std::to_string(peers) + " peers at " + std::to_string(rate) + " B/s from " +
                     std::to_string(addresses->size()) + " addresses");
        platform::test::LogCapture log;
        OpenOnFreePort();
        {
          EndlessHeads heads(port_, peers, rate, *addresses);
          ASSERT_TRUE(WaitForConnections(32));
          std::string failures;
          const auto took = TimedGets(port_, kGets, 100ms, 10s, &failures);
          std::string figures;
          size_t served = 0;
          for (const auto& time : took) {
            figures += time ? std::to_string(time->count()) + " " : "- ";
            served += time && *time < 3s;
          }
          EXPECT_EQ(served, kGets) << "ms to each answer: " << figures << failures;
          std::printf("%zu peers at %zu B/s from %zu addresses: ms to each answer: %s\n", peers, rate,
                      addresses->size(), figures.c_str());
          EXPECT_EQ(heads.Answered(), 0) << "an endless head was answered";
          EXPECT_GT(heads.Reconnects(), 0) << "no endless head was let go";
        }
        ASSERT_EQ(stream_->Close(), S_OK);
        if (addresses == &several && peers > 32) {
          EXPECT_TRUE(log.Contains("Http Accept at the address limit: "));
        } else if (addresses == &one) {
          EXPECT_FALSE(log.Contains("Http Accept at the address limit: "));
        }
      }
    }
  }
}

// Requests that hold every slot while they are answered (bodies that
// stall, with no time of theirs running out during the case) never give
// way. GETs that arrive together then wait side by side, each for the
// server's wait from its own accept, and are refused together, none after
// another's wait.
TEST_F(HttpServer, PeersArrivingTogetherAtAFullServerWaitSideBySide) {
  http_->SetPaceForTest(60000, 1);
  ASSERT_EQ(stream_->put_RxWait(60000), S_OK);
  http_->SetMaxConnections(8);
  ASSERT_TRUE(RoomForDescriptors(128));
  OpenOnFreePort();
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(platform::test::ConnectLoopback(port_));
    ASSERT_GE(held.back(), 0);
    ASSERT_TRUE(platform::test::SendAll(held.back(), "POST /in HTTP/1.0\r\nContent-Length: 10\r\n\r\nab"));
  }
  ASSERT_TRUE(WaitForConnections(8));
  for (const size_t count : {size_t{4}, size_t{40}}) {
    SCOPED_TRACE(count);
    std::vector<int> fds;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
      fds.push_back(ConnectFrom("127.0.0.1", port_));
      ASSERT_GE(fds.back(), 0);
      ASSERT_TRUE(platform::test::SendAll(fds.back(), "GET / HTTP/1.0\r\n\r\n"));
    }
    std::string figures;
    std::chrono::milliseconds longest{0};
    for (int fd : fds) {
      const std::string answer = ReadToClose(fd);
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      EXPECT_EQ(answer, "") << "a peer at the full server was answered";
      figures += std::to_string(at.count()) + " ";
      longest = std::max(longest, at);
      close(fd);
    }
    std::printf("%zu GETs at a full server closed after (ms): %s\n", count, figures.c_str());
    // In single file the second would wait twice the server's wait.
    EXPECT_LT(longest, std::chrono::milliseconds(CZLStreamHttp::kRoomWait) + 2500ms) << figures;
  }
  for (int fd : held) close(fd);
}

// Sends `bytes` on `fd` paced at `perSecond` bytes a second after the first
// `first` until the server closes the connection or 10 s have passed, taking
// what it answers meanwhile. `sent` is how much of `bytes` went out.
std::string Drip(int fd, const std::string& bytes, size_t perSecond, size_t first, size_t& sent,
                 bool& closed) {
  const auto start = std::chrono::steady_clock::now();
  sent = 0;
  closed = false;
  std::string answer;
  while (!closed && std::chrono::steady_clock::now() - start < 10s) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    const size_t due =
        std::min(bytes.size(), static_cast<size_t>(elapsed) * perSecond / 1000 + first);
    if (due > sent) {
      const ssize_t took = send(fd, bytes.data() + sent, due - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (took > 0) sent += static_cast<size_t>(took);
    }
    answer += platform::test::ReceiveSome(fd, 50ms, closed);  // the pace, in pieces
  }
  return answer;
}

// A body that keeps coming, a few bytes at a time (each pause far inside
// RxWait), but below the least rate once the grace is over, loses its slot:
// it is refused as too slow long before the whole of it could come.
TEST_F(HttpServer, ABodyDrippedBelowTheLeastRateIsLetGo) {
  constexpr size_t kLeastRate = 1024;
  http_->SetPaceForTest(300, kLeastRate);
  ASSERT_EQ(stream_->put_RxWait(60000), S_OK);
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  const std::string body(8192, 'b');
  ASSERT_TRUE(platform::test::SendAll(fd, "POST /in HTTP/1.0\r\nContent-Length: 8192\r\n\r\n"));
  // A quarter of the least rate: the whole body would take 32 s.
  size_t sent = 0;
  bool closed = false;
  const std::string answer = Drip(fd, body, kLeastRate / 4, 1, sent, closed);
  close(fd);
  EXPECT_TRUE(closed) << "the dripped body kept its slot";
  EXPECT_LT(sent, body.size());
  EXPECT_EQ(answer.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << answer;
  EXPECT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return StatusesStartingWith(events, u"Http ReceivePost 127.0.0.1: body too slow") > 0;
      },
      kBound));
  EXPECT_TRUE(Received(sink_->Events()).empty());
}

// A head that keeps coming faster than the least rate, line after line,
// is let go at the head's deadline all the same, unanswered.
TEST_F(HttpServer, AHeadAboveTheLeastRateIsLetGoAtItsDeadline) {
  constexpr size_t kLeastRate = 1024;
  constexpr auto kDeadline = 1500ms;
  http_->SetPaceForTest(200, kLeastRate);
  http_->SetHeadDeadlineForTest(static_cast<DWORD>(kDeadline.count()));
  ASSERT_EQ(stream_->put_RxWait(60000), S_OK);
  OpenOnFreePort();
  const int fd = platform::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  std::string head = "GET / HTTP/1.0\r\n";
  while (head.size() < 64 * 1024) head += "X-Line: " + std::string(54, 'a') + "\r\n";
  // Four times the least rate.
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  bool closed = false;
  const std::string answer = Drip(fd, head, kLeastRate * 4, 64, sent, closed);
  const auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  EXPECT_TRUE(closed) << "the head kept its slot past its deadline";
  EXPECT_EQ(answer, "");
  EXPECT_GE(took, kDeadline - 100ms);
  EXPECT_LT(took, kDeadline + 3s);
}

TEST_F(HttpServer, MimeTypesComeFromTheRegistryThenTheSystemTable) {
  EXPECT_EQ(CZLStreamHttp::GetMimeType(u".Html"), u"text/html");
  EXPECT_EQ(CZLStreamHttp::GetMimeType(u"page.htm"), u"text/html");
  EXPECT_EQ(CZLStreamHttp::GetMimeType(u"noext"), u"");
  if (!fs::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types on this machine";
  EXPECT_EQ(CZLStreamHttp::GetMimeType(u"logo.PNG"), u"image/png");
}

}  // namespace
