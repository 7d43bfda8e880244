// The HTTP stream's server half fed damaged request heads: each input is
// one peer's whole sending on a loopback connection, read by the server's
// own accept, head and body reads and answered as the server answers. A
// file outside the web folder (and a link to it inside) holds bytes no
// answer may carry: every answer is a file of the web folder, a generated
// page or a head.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CZLStreamHttp.h"
#include "fuzz_driver.h"
#include "kit_registry.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using namespace std::chrono_literals;

const std::vector<std::string>& HttpTokens() {
  static const std::vector<std::string> tokens = {
      "\r\n", "\r\n\r\n", "\n", "GET ", "HEAD ", "POST ", "PUT ", "DELETE ", " HTTP/1.0",
      " HTTP/1.1", "Content-Length: ", "Content-length:", "Transfer-Encoding: chunked",
      "Authorization: Basic ", "Host: 127.0.0.1", "Connection: keep-alive", ": ", "/", "../",
      "%2e%2e/", "%00", "%", "?", "#", "debug", "Default.htm", "sub/", "\t", " ", "\xFF",
      std::string("\0", 1), "-1", "4294967296", "18446744073709551616", "secret", "../secret", "leak",
      "/..", "%2fsecret"};
  return tokens;
}

constexpr const char* kCanary = "canary 5e1d: bytes of a file outside the web folder";
constexpr const char* kDefault = "<html>served</html>\r\n";
constexpr const char* kPage = "a page\r\n";

class HttpFuzz : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSHTTP_MODULE), S_OK);
    const fs::path web = data_.path() / "web";
    fs::create_directories(web / "sub");
    std::ofstream(web / "Default.htm", std::ios::binary) << kDefault;
    std::ofstream(web / "sub" / "page.txt", std::ios::binary) << kPage;
    std::ofstream(data_.path() / "secret", std::ios::binary) << kCanary;
    fs::create_symlink(data_.path() / "secret", web / "leak");
    platform::ComObject<CZLStreamHttp>* object = nullptr;
    ASSERT_EQ(platform::ComObject<CZLStreamHttp>::CreateInstance(&object), S_OK);
    object->InternalQueryInterface(IID_IZLStreamHttp, stream_.ReleaseAndGetVoidAddressOf());
    object->SetThreadStopBound(10000);
    // A file that does not open is tried again after a pause, for a file
    // being written; the fuzz inputs name missing files all the time.
    object->SetRetrySleepForTest([](DWORD) {});
    ASSERT_EQ(stream_->put_WebPath(Bstr(platform::Utf8ToUtf16(web.string())).Get()), S_OK);
    ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    const int probe = platform::test::ListenLoopback(port_);
    ASSERT_GE(probe, 0);
    close(probe);
    ASSERT_EQ(stream_->put_Port(port_), S_OK);
    ASSERT_EQ(stream_->Open(), S_OK);
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    if (stream_) stream_->Close();
    stream_.Reset();
    KitRegistry::TearDown();
  }

 public:
  // One connection per input: the bytes, then the end of the peer's
  // sending, then the answer read until the server closes.
  // Whether every answer body in `answer` is one of the web folder's files,
  // a generated page, or nothing (a head).
  static bool FromTheWebFolder(const std::string& answer) {
    size_t at = 0;
    while (at < answer.size()) {
      const size_t end = answer.find("\r\n\r\n", at);
      if (end == std::string::npos) return true;  // a head cut short: no body
      const std::string head = answer.substr(at, end - at);
      const size_t field = head.find("Content-length: ");
      if (field == std::string::npos) return false;
      const size_t length = std::strtoul(head.c_str() + field + 16, nullptr, 10);
      const std::string body = answer.substr(end + 4, length);
      if (!body.empty() && body != kDefault && body != kPage && body.rfind("<html><h1><body>", 0) != 0) return false;
      at = end + 4 + body.size();
    }
    return true;
  }

  static int FuzzRequestHead(const uint8_t* data, size_t size) {
    const int fd = platform::test::ConnectLoopback(current->port_);
    if (fd < 0) {
      ADD_FAILURE() << "no connection to the server";
      return 0;
    }
    platform::test::SendAll(fd, std::string_view(reinterpret_cast<const char*>(data), size));
    shutdown(fd, SHUT_WR);
    bool closed = false;
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!closed && std::chrono::steady_clock::now() < deadline)
      answer += platform::test::ReceiveSome(fd, 1s, closed);
    if (answer.rfind("HTTP/1.0 200", 0) == 0) ++current->served_;
    close(fd);
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (answer.find(kCanary) != std::string::npos)
      ADD_FAILURE() << "a file outside the web folder was served for: " << ::testing::PrintToString(input);
    else if (!FromTheWebFolder(answer))
      ADD_FAILURE() << "an answer from outside the web folder: " << ::testing::PrintToString(answer)
                    << " for: " << ::testing::PrintToString(input);
    if (!closed) ADD_FAILURE() << "the server kept a finished peer's connection open";
    return 0;
  }

 private:
  static inline HttpFuzz* current = nullptr;

 protected:
  size_t served_ = 0;

 private:
  platform::test::TempDir data_;
  std::uint16_t port_ = 0;
  ComPtr<IZLStreamHttp> stream_;
};

TEST_F(HttpFuzz, ServerSurvivesDamagedRequestHeads) {
  platform::test::RunFuzzTarget("http_request_head", fs::path(FUZZ_CORPUS) / "http_request_head",
                                &HttpFuzz::FuzzRequestHead, 250, HttpTokens());
  EXPECT_GT(served_, 0u);
}

}  // namespace
