// The test kit itself, each piece proved by an independent client (libcurl
// or plain sockets), and the two network helpers of the platform it serves:
// the libcurl start-up guard and the broadcast address.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "http_fixture.h"
#include "loopback_sockets.h"
#include "outside_server.h"
#include "platform/broadcast.h"
#include "platform/curlglobal.h"
#include "platform/serial.h"
#include "platform/unicode.h"
#include "private_network.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"
#include "scripted_tcp_peer.h"
#include "udp_receiver.h"

namespace {

using platform::test::HttpFixture;
using platform::test::OutsideServer;
using platform::test::ScriptedTcpPeer;
using platform::test::UdpReceiver;

// ---- A small libcurl client --------------------------------------------------------------

struct Response {
  // A status of 0 means that no answer came. code and status are separate: a 401 is still
  // CURLE_OK, because the transfer itself worked.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;
  std::string body;
};

// The libcurl callback for both headers and body. The data is not null-terminated, so its length
// is size * count, and returning any other number makes libcurl end the transfer with an error.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Wraps one easy handle whose options last from one Perform to the next, so a test sets extra ones
// through get() beforehand. The member order matters: scope_ starts libcurl before handle_ is
// made, and is destroyed after the destructor has cleaned the handle up.
class Curl {
 public:
  Curl() : scope_(CURL_GLOBAL_DEFAULT), handle_(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(handle_); }
  CURL* get() { return handle_; }

  Response Perform(const std::string& url) {
    Response response;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, 10000L);
    // Goes past a proxy named in the environment, which would otherwise be handed the loopback
    // requests.
    curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
    response.code = curl_easy_perform(handle_);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

 private:
  platform::CurlGlobalScope scope_;
  CURL* handle_;
};

HttpFixture::Route TextRoute(std::string body) {
  HttpFixture::Route route;
  route.body = std::move(body);
  route.contentType = "text/xml";
  return route;
}

// ---- HttpFixture ---------------------------------------------------------------------------

TEST(HttpFixture, ServesAProtectedRouteWithCredentialsInTheAddress) {
  HttpFixture server;
  HttpFixture::Route route = TextRoute("<files/>");
  // This count of seconds since 1970 is the moment expected below as Sun, 06 Nov 1994 08:49:37
  // GMT.
  route.lastModified = HttpFixture::HttpDate(784111777);
  route.basic = std::make_pair("feed", "s3cret");
  server.AddRoute("/u/FILE_LIST.XML", route);

  Curl curl;
  const Response ok = curl.Perform(server.Url("/u/FILE_LIST.XML", "feed:s3cret"));
  ASSERT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "<files/>");
  EXPECT_NE(ok.headers.find("Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"), std::string::npos);
  EXPECT_NE(ok.headers.find("HTTP/1.0 200"), std::string::npos);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic ZmVlZDpzM2NyZXQ=");
  EXPECT_EQ(server.Requests()[0].version, "HTTP/1.1");

  Curl other;
  const Response refused = other.Perform(server.Url("/u/FILE_LIST.XML", "feed:wrong"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.headers.find("WWW-Authenticate: Basic realm="), std::string::npos);
}

TEST(HttpFixture, HeadAnswersHeadersOnly) {
  HttpFixture server;
  server.AddRoute("/data.xml", TextRoute("0123456789"));
  Curl curl;
  // CURLOPT_NOBODY turns the request into a HEAD; the length in the answer still names the 10
  // bytes a GET would bring.
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  const Response head = curl.Perform(server.Url("/data.xml"));
  ASSERT_EQ(head.code, CURLE_OK);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_NE(head.headers.find("Content-Length: 10"), std::string::npos);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "HEAD");
}

TEST(HttpFixture, BodiesWithoutLengthCutAndSlow) {
  HttpFixture server;
  const std::string body(5000, 'b');
  HttpFixture::Route open = TextRoute(body);
  // Without a Content-Length only the closing of the connection marks the end of the body, and
  // libcurl accepts that as complete.
  open.withoutLength = true;
  server.AddRoute("/open", open);
  HttpFixture::Route cut = TextRoute(body);
  // Only 100 of the 5000 bytes are sent before the connection ends, so libcurl reports a partial
  // file.
  cut.cutAfter = 100;
  server.AddRoute("/cut", cut);
  HttpFixture::Route slow = TextRoute(body);
  slow.slowPieces = 5;
  server.AddRoute("/slow", slow);

  Curl a;
  const Response whole = a.Perform(server.Url("/open"));
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.body, body);
  EXPECT_EQ(whole.headers.find("Content-Length"), std::string::npos);
  Curl b;
  EXPECT_EQ(b.Perform(server.Url("/cut")).code, CURLE_PARTIAL_FILE);

  // A plain socket is used because it shows how the bytes arrive, which libcurl's joined body
  // would hide.
  const int fd = platform::test::ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::test::SendAll(fd, "GET /slow HTTP/1.0\r\n\r\n"));
  std::string received;
  int reads = 0;
  for (;;) {
    bool closed = false;
    const std::string more = platform::test::ReceiveSome(fd, std::chrono::seconds(10), closed);
    if (more.empty()) break;
    received += more;
    ++reads;
  }
  close(fd);
  // TCP may join the five pieces on the way, so the test does not count on five separate reads.
  EXPECT_GE(reads, 2);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), body);
}

TEST(HttpFixture, ScriptedAnswersInOrderAndConnectRelays) {
  HttpFixture server;
  // Two answers for one path form a queue: the first request gets the 407, the second the 200.
  server.Script("/feed", HttpFixture::Answer(407, "Proxy Authentication Required",
                                             {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}));
  server.Script("/feed", HttpFixture::Answer(200, "OK", {{"Content-Type", "text/plain"}}, "fed"));
  Curl first;
  const Response r407 = first.Perform(server.Url("/feed"));
  EXPECT_EQ(r407.status, 407);
  EXPECT_NE(r407.headers.find("Proxy-Authenticate: Basic"), std::string::npos);
  Curl second;
  const Response r200 = second.Perform(server.Url("/feed"));
  EXPECT_EQ(r200.status, 200);
  EXPECT_EQ(r200.body, "fed");

  // The peer is the destination behind the CONNECT: its port goes into the target, and its script
  // meets only what comes through the tunnel.
  ScriptedTcpPeer peer;
  peer.Expect("HELLO\r\n").Send("OK").Close();
  peer.Start();
  const int fd = platform::test::ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  const std::string target = "127.0.0.1:" + std::to_string(peer.Port());
  ASSERT_TRUE(platform::test::SendAll(
      fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
  std::string answer;
  // The headers may come in several reads, so reading goes on until the blank line is in. Bytes
  // after it are already tunnel data.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    bool closed = false;
    const std::string more = platform::test::ReceiveSome(fd, std::chrono::seconds(10), closed);
    ASSERT_FALSE(more.empty());
    answer += more;
  }
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 Connection established");
  ASSERT_TRUE(platform::test::SendAll(fd, "HELLO\r\n"));
  // Whatever followed the blank line starts the peer's reply; discarding it could lose part of the
  // OK.
  std::string reply = answer.substr(answer.find("\r\n\r\n") + 4);
  for (;;) {
    bool closed = false;
    const std::string more = platform::test::ReceiveSome(fd, std::chrono::seconds(10), closed);
    if (more.empty()) break;
    reply += more;
  }
  close(fd);
  EXPECT_EQ(reply, "OK");
  EXPECT_TRUE(peer.Wait()) << peer.Failure();
}

// ---- ScriptedTcpPeer and UdpReceiver ------------------------------------------------------

TEST(ScriptedTcpPeer, RunsItsScriptAgainstAPlainClient) {
  ScriptedTcpPeer peer;
  peer.Expect("HELLO\r\n").Send("OK").Close();
  peer.Start();
  const int fd = platform::test::ConnectLoopback(peer.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::test::SendAll(fd, "HELLO\r\n"));
  bool closed = false;
  EXPECT_EQ(platform::test::ReceiveSome(fd, std::chrono::seconds(10), closed), "OK");
  EXPECT_EQ(platform::test::ReceiveSome(fd, std::chrono::seconds(10), closed), "");
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_TRUE(peer.Wait()) << peer.Failure();
  EXPECT_EQ(peer.Received(), "HELLO\r\n");
}

TEST(ScriptedTcpPeer, AWrongGreetingFailsItsCheckInHex) {
  ScriptedTcpPeer peer;
  // The mismatch is what this test wants, so the peer must only record it for Wait and Failure to
  // report.
  peer.FailTestOnMismatch(false);
  peer.Expect("HELLO\r\n").Send("OK").Close();
  peer.Start();
  const int fd = platform::test::ConnectLoopback(peer.Port());
  ASSERT_GE(fd, 0);
  // The wrong greeting is filled up with an exclamation mark to 7 bytes, the length of the
  // expected one, so the peer has a full greeting to compare and the hex shows all seven.
  ASSERT_TRUE(platform::test::SendAll(fd, "HELO\r\n!"));
  EXPECT_FALSE(peer.Wait());
  EXPECT_NE(peer.Failure().find("48 45 4C 4F 0D 0A 21"), std::string::npos) << peer.Failure();
  close(fd);
}

TEST(UdpReceiver, CollectsDatagramsInOrderWithTheirSender) {
  UdpReceiver receiver;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(receiver.Port());
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_GT(sendto(fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  ASSERT_TRUE(receiver.WaitFor(3));
  const auto datagrams = receiver.Datagrams();
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(datagrams[0].bytes, "one");
  EXPECT_EQ(datagrams[1].bytes, "two");
  EXPECT_EQ(datagrams[2].bytes, "three");
  // The socket was never bound, so the system gave it a port at the first send; the receiver must
  // report that same port.
  EXPECT_EQ(ntohs(datagrams[2].sender.sin_port), platform::test::LocalPort(fd));
  close(fd);
}

// ---- The libcurl guard ---------------------------------------------------------------------

TEST(CurlGlobal, ConcurrentUsersStartLibcurlOncePerFirstUser) {
  {
    // This holder keeps the use count above zero while the 8 threads make 1600 start and cleanup
    // pairs, so none of them can be the first or the last user.
    platform::CurlGlobalScope held(CURL_GLOBAL_DEFAULT);
    ASSERT_EQ(held.Result(), CURLE_OK);
    const long before = platform::CurlGlobalInitCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) {
          EXPECT_EQ(platform::CurlGlobalInit(CURL_GLOBAL_DEFAULT), CURLE_OK);
          platform::CurlGlobalCleanup();
        }
      });
    }
    for (auto& t : threads) t.join();
    // libcurl was up all along: no user started it again.
    EXPECT_EQ(platform::CurlGlobalInitCount(), before);
  }
  // Without a holder every pair may start and end it; the count returns to
  // none, so the next user starts it exactly once more.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        platform::CurlGlobalScope scope(CURL_GLOBAL_DEFAULT);
      }
    });
  }
  for (auto& t : threads) t.join();
  // How often libcurl was started above depends on timing, so the count is read after the joins
  // and only its growth is tested.
  const long before = platform::CurlGlobalInitCount();
  HttpFixture server;
  server.AddRoute("/x", TextRoute("works"));
  Curl curl;
  EXPECT_EQ(platform::CurlGlobalInitCount(), before + 1);
  EXPECT_EQ(curl.Perform(server.Url("/x")).body, "works");
}

TEST(CurlGlobal, ABodyAfterAHeadNeedsHttpGet) {
  HttpFixture server;
  server.AddRoute("/list.xml", TextRoute("<list/>"));
  Curl curl;
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl.Perform(server.Url("/list.xml"));
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 0L);
  // The same handle serves all three requests, because the test is about options left over from an
  // earlier transfer.
  const Response second = curl.Perform(server.Url("/list.xml"));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  const Response third = curl.Perform(server.Url("/list.xml"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "HEAD");
  // Whether CURLOPT_NOBODY 0 alone goes back to GET depends on the libcurl
  // version (Debian 12's does); the body comes exactly when the method is
  // GET. CURLOPT_HTTPGET 1 is what every version honours.
  EXPECT_EQ(second.body.empty(), requests[1].method == "HEAD") << requests[1].method;
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(third.body, "<list/>");
}

// ---- The broadcast address -----------------------------------------------------------------

class BroadcastAddress : public platform::test::FreshRegistry {};

TEST_F(BroadcastAddress, DefaultSettingAndBadValue) {
  EXPECT_EQ(ntohl(platform::BroadcastAddress().s_addr), INADDR_BROADCAST);
  {
    platform::test::ScopedBroadcastAddress local;
    EXPECT_EQ(ntohl(platform::BroadcastAddress().s_addr), INADDR_LOOPBACK);
  }
  EXPECT_EQ(ntohl(platform::BroadcastAddress().s_addr), INADDR_BROADCAST);
  platform::test::LogCapture log;
  platform::test::ScopedBroadcastAddress bad("999.1.1.1");
  // 999 does not fit in an octet, so both calls fall back to the default. Asking twice shows that
  // the bad value is logged once, not on each call.
  EXPECT_EQ(ntohl(platform::BroadcastAddress().s_addr), INADDR_BROADCAST);
  EXPECT_EQ(ntohl(platform::BroadcastAddress().s_addr), INADDR_BROADCAST);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("BroadcastAddress"));
}

TEST_F(BroadcastAddress, ABroadcastDatagramStaysOnThisMachine) {
  platform::test::ScopedBroadcastAddress local;
  UdpReceiver receiver;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Linux refuses a send to the limited broadcast address on a socket without SO_BROADCAST. The
  // loopback setting does not need it, but a sender that may meet the default does.
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = platform::BroadcastAddress();
  to.sin_port = htons(receiver.Port());
  ASSERT_GT(sendto(fd, "score", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(receiver.WaitFor(1));
  EXPECT_EQ(receiver.Datagrams()[0].bytes, "score");
  close(fd);
}

// ---- Launchers of outside programs -----------------------------------------------------------

TEST(OutsideServers, PythonHttpServerServesAFileOfTheTestsFolder) {
  platform::test::TempDir folder;
  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before the server starts.
  std::ofstream(folder / "page.txt") << "from disk";
  OutsideServer server = OutsideServer::HttpServer(folder.path());
  ZL_START_OR_SKIP(server);
  Curl curl;
  const Response r = curl.Perform("http://127.0.0.1:" + std::to_string(server.Port()) + "/page.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "from disk");
}

// The libcurl callback that feeds an upload. It hands over at most size * count bytes and removes
// them from the string, so the next call goes on where this one stopped. For the 9-byte upload
// below, a call with a large enough buffer returns 9 and the next one 0, which libcurl takes as
// the end.
size_t ReadFrom(char* buffer, size_t size, size_t count, void* source) {
  auto* text = static_cast<std::string*>(source);
  const size_t n = std::min(size * count, text->size());
  std::memcpy(buffer, text->data(), n);
  text->erase(0, n);
  return n;
}

TEST(OutsideServers, FtpServerTakesAnActiveUploadAndARename) {
  platform::test::TempDir root;
  OutsideServer server = OutsideServer::FtpServer(root.path(), "scorer", "pw");
  ZL_START_OR_SKIP(server);
  Curl curl;
  std::string upload = "<scores/>";
  // The two commands rename the file once the upload is done: RNFR names it and RNTO gives the new
  // name, in that order. libcurl keeps only a pointer to the list, so the list is freed after
  // Perform.
  curl_slist* commands = curl_slist_append(nullptr, "RNFR scores.tmp");
  commands = curl_slist_append(commands, "RNTO scores.xml");
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadFrom);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
  // Setting CURLOPT_FTPPORT selects active mode: the server connects back to this address for the
  // data.
  curl_easy_setopt(curl.get(), CURLOPT_FTPPORT, "127.0.0.1");
  curl_easy_setopt(curl.get(), CURLOPT_POSTQUOTE, commands);
  curl_easy_setopt(curl.get(), CURLOPT_USERPWD, "scorer:pw");
  const Response r =
      curl.Perform("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/scores.tmp");
  curl_slist_free_all(commands);
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code) << "\n" << server.Output();
  std::ifstream in(root / "scores.xml");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "<scores/>");
  // The old name must be gone too, which tells a rename from a copy.
  EXPECT_FALSE(std::filesystem::exists(root / "scores.tmp"));
}

TEST(OutsideServers, TinyproxyRelaysAGetToTheFixture) {
  HttpFixture fixture;
  fixture.AddRoute("/proxied", TextRoute("through the proxy"));
  OutsideServer proxy = OutsideServer::Proxy();
  ZL_START_OR_SKIP(proxy);
  Curl curl;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxyUrl.c_str());
  const std::string url = fixture.Url("/proxied");
  // Perform is not used here because its CURLOPT_NOPROXY would send the request past the proxy;
  // the settings still needed are made by hand.
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  Response r;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << proxy.Output();
  EXPECT_EQ(r.body, "through the proxy");
  // The fixture's own record shows that the body came from it; the path arrives without the host
  // part that a client sends to a proxy.
  ASSERT_EQ(fixture.Requests().size(), 1u);
  EXPECT_EQ(fixture.Requests()[0].path, "/proxied");
}

TEST(OutsideServers, SocatRelaysBetweenAPtyAndATcpPort) {
  ScriptedTcpPeer peer;
  // WaitForSignal holds the TCP side open until the reply has been read; an early Close could make
  // socat drop the pty with the answer still in it.
  peer.Expect("HELLO\r\n").Send("OK").WaitForSignal().Close();
  peer.Start();
  platform::test::TempDir folder;
  const auto link = folder / "ttyRelay";
  // The rawer option makes the pty pass bytes unchanged, so the carriage return and line feed
  // reach the peer as sent.
  OutsideServer socat = OutsideServer::Socat(
      {"PTY,link=" + link.string() + ",rawer", "TCP:127.0.0.1:" + std::to_string(peer.Port())},
      link);
  ZL_START_OR_SKIP(socat);
  // The pty's link is opened through the Win32 device prefix, as a serial port would be.
  const std::u16string name = u"\\\\.\\" + platform::Utf8ToUtf16(link.string());
  HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  // Only the two constants are set, so a read or write may take 10000 ms in total, whatever its
  // length; the zero fields add nothing per byte and set no limit between bytes.
  COMMTIMEOUTS timeouts{0, 0, 10000, 0, 10000};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(port, "HELLO\r\n", 7, &count, nullptr));
  char reply[2] = {};
  // Asking for exactly 2 bytes lets the read return once the reply is complete, without waiting
  // out the timeout.
  ASSERT_TRUE(ReadFile(port, reply, 2, &count, nullptr));
  EXPECT_EQ(std::string(reply, count), "OK");
  peer.Signal();
  EXPECT_TRUE(peer.Wait()) << peer.Failure();
  CloseHandle(port);
}

// ---- A private network ---------------------------------------------------------------------

TEST(PrivateNetwork, LimitedBroadcastAndMulticastStayInside) {
  std::string reason;
  // Both sends go to addresses that could reach other machines on a real network, so they run
  // inside a network of their own. A false result means that the body did not run there; the test
  // is then skipped with the text in reason.
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        UdpReceiver receiver(true);
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = inet_addr("224.0.0.1");
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(receiver.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(receiver.Port());
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        EXPECT_GT(sendto(fd, "all", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0)
            << std::strerror(errno);
        to.sin_addr.s_addr = inet_addr("224.0.0.1");
        EXPECT_GT(sendto(fd, "group", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0)
            << std::strerror(errno);
        EXPECT_TRUE(receiver.WaitFor(2));
        const auto datagrams = receiver.Datagrams();
        // A failed ASSERT returns from this lambda only, which is enough to keep the indexing
        // below in range.
        ASSERT_EQ(datagrams.size(), 2u);
        EXPECT_EQ(datagrams[0].bytes, "all");
        EXPECT_EQ(datagrams[1].bytes, "group");
        close(fd);
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

}  // namespace
