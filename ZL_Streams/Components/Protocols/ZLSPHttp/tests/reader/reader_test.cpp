// The HTTP message reader: bytes fed to an opened protocol in arrivals as a
// stream would hand them over, what reaches the recording site, and the
// server-side check of Basic credentials.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "platform/logon.h"
#include "platform/registry.h"

namespace {

using namespace http_test;

constexpr char kGet[] = "GET /ZLSProtocolHttp HTTP/1.0\r\nName: probe\r\n\r\n";

class HttpReader : public HttpProtocol {
 protected:
  void SetUp() override {
    HttpProtocol::SetUp();
    Attach();
  }
  void TearDown() override {
    CZLSHttpReader::SetClockForTesting(nullptr);
    HttpProtocol::TearDown();
  }
  // What was delivered after `bytes`, found by feeding a closing GET named
  // "end" and waiting for it.
  std::vector<RecordingSite::Received> DeliveredFrom(const std::vector<std::string>& arrivals,
                                                     const char16_t* address = u"10.1.2.3:4567") {
    const std::size_t before = site_->received.Items().size();
    for (const std::string& arrival : arrivals) Feed(arrival, address);
    // A response: never examined, so it also closes a run under the server check.
    Feed("HTTP/1.0 200 OK\r\nName: end\r\n\r\n");
    std::vector<RecordingSite::Received> got;
    for (std::size_t count = before + 1; site_->received.WaitForCount(count, kBound); ++count) {
      const auto items = site_->received.Items();
      const auto& last = items[count - 1];
      if (TextParam(last.command.Get(), u"Name") == u"end") break;
      got.push_back(last);
    }
    return got;
  }
};

TEST_F(HttpReader, MessagesAreFoundInAnySplitOfBytes) {
  auto got = DeliveredFrom({std::string("\r\n") + kGet});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ZLPC_HTTP_SENDGET);
  EXPECT_EQ(TextParam(got[0].command.Get(), u"Name"), u"probe");
  // The defaults of a request that did not carry them.
  EXPECT_EQ(TextParam(got[0].command.Get(), u"Pragma"), u"No-Cache");
  EXPECT_EQ(TextParam(got[0].command.Get(), u"ServerObject"), u"ZLSProtocolHttp");
  EXPECT_EQ(TextParam(got[0].command.Get(), u"ClientAddr"), u"10.1.2.3");
  EXPECT_EQ(TextParam(got[0].command.Get(), u"ClientPort"), u"4567");

  const std::string whole = kGet;
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    got = DeliveredFrom({whole.substr(0, cut), whole.substr(cut)});
    ASSERT_EQ(got.size(), 1u) << cut;
    EXPECT_EQ(TextParam(got[0].command.Get(), u"Name"), u"probe") << cut;
  }
  for (const char* head : {"GET / HTTP/1.0\nName: lf\n\n", "GET / HTTP/1.0\rName: cr\r\r"}) {
    got = DeliveredFrom({head});
    ASSERT_EQ(got.size(), 1u) << head;
  }
  // Start words are matched with regard to case.
  EXPECT_TRUE(DeliveredFrom({"get / HTTP/1.0\r\nName: x\r\n\r\n"}).empty());

  // Two messages in one arrival; the second ends with its head.
  got =
      DeliveredFrom({"POST / HTTP/1.0\r\nContent-Length: 2\r\nName: a\r\n\r\nhi"
                     "GET / HTTP/1.0\r\nName: b\r\n\r\n"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(TextParam(got[0].command.Get(), u"Name"), u"a");
  EXPECT_EQ(TextParam(got[1].command.Get(), u"Name"), u"b");
}

TEST_F(HttpReader, HeadersBecomeParametersOfTheirTypes) {
  auto got =
      DeliveredFrom({"PUT / HTTP/1.0\r\ncontent-length: 3\r\nX-Count: 5|3\r\n"
                     "X-Obj: 5|9\r\nX-Plain: a|b\r\n\r\nabc"});
  ASSERT_EQ(got.size(), 1u);
  IZLSProtocolCommand* put = got[0].command.Get();
  EXPECT_EQ(BytesParam(put, u"Content"), Of("abc"));
  EXPECT_EQ(TextParam(put, u"Content-Length"), u"3");
  Variant count = Param(put, u"X-Count");
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 5);
  Variant object = Param(put, u"X-Obj");
  ASSERT_EQ(object.vt, VT_BSTR);  // an object type is not taken from a peer
  EXPECT_EQ(TextParam(put, u"X-Obj"), u"5");
  EXPECT_EQ(TextParam(put, u"X-Plain"), u"a|b");

  got = DeliveredFrom({"HTTP/1.0 404 Not Found Here\r\n\r\n"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ZLPC_HTTP_SENDRESP);
  EXPECT_EQ(TextParam(got[0].command.Get(), u"StatusCode"), u"404");
  EXPECT_EQ(TextParam(got[0].command.Get(), u"StatusPhrase"), u"Not Found Here");

  // A header that reads as a start word begins the message again.
  got = DeliveredFrom({"GET / HTTP/1.0\r\nName: before\r\nHEADER-X: 1\r\nUser1: after\r\n\r\n"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ZLPC_HTTP_SENDHEAD);
  EXPECT_EQ(TextParam(got[0].command.Get(), u"User1"), u"after");
  EXPECT_EQ(Param(got[0].command.Get(), u"Name").vt, VT_EMPTY);

  // A source without a port: the message still holds across arrivals.
  got = DeliveredFrom({"POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\n", "ok"}, u"pipe");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(BytesParam(got[0].command.Get(), u"Content"), Of("ok"));
  EXPECT_EQ(TextParam(got[0].command.Get(), u"ClientAddr"), u"");
  EXPECT_EQ(TextParam(got[0].command.Get(), u"ClientPort"), u"-1");
}

std::atomic<ULONGLONG> g_now{0};
// Every read of the clock is 60 ms after the one before.
ULONGLONG SteppingClock() { return g_now.fetch_add(60) + 60; }

TEST_F(HttpReader, APauseInsideAMessageDropsIt) {
  CZLSHttpReader::SetClockForTesting(&SteppingClock);
  const std::vector<std::string> halves = {"GET / HTTP/1.0\r\nNa", "me: slow\r\n\r\n"};
  struct Case {
    LONG timeout;
    std::size_t delivered;
  };
  for (const Case& c : {Case{50, 0}, Case{0, 0}, Case{100, 1}, Case{-1, 1}}) {
    ASSERT_EQ(protocol_->put_AbortTimeout(c.timeout), S_OK);
    EXPECT_EQ(DeliveredFrom(halves).size(), c.delivered) << c.timeout;
  }
}

Bytes Persisted(std::string_view record, int format = 1) {
  std::string message =
      "POST / HTTP/1.0\r\nZan-Flags: 1\r\nPersistFormat: " + std::to_string(format) +
      "\r\nContent-Length: " + std::to_string(record.size()) + "\r\n\r\n";
  message += record;
  return Of(message);
}

TEST_F(HttpReader, PersistedContentMayCreateNoObject) {
  auto got = DeliveredFrom({Text(Persisted(std::string("\x03\x00\x2A\x00\x00\x00", 6)))});
  ASSERT_EQ(got.size(), 1u);
  Variant content = Param(got[0].command.Get(), u"Content");
  ASSERT_EQ(content.vt, VT_I4);
  EXPECT_EQ(content.lVal, 42);

  std::string object("\x0D\x00", 2);
  object += std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF\x01", 16);
  object += std::string(8, '\0');
  std::string strings("\x08\x20", 2);
  strings += std::string("\x08\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 16);
  strings += std::string(8, '\x41');
  for (const std::string& record : {object, strings})
    EXPECT_TRUE(DeliveredFrom({Text(Persisted(record))}).empty());
  // A format the reader does not know.
  EXPECT_TRUE(DeliveredFrom({Text(Persisted("42", 7))}).empty());
}

TEST_F(HttpReader, SizesAPeerAnnouncesAreBoundedBeforeAnythingIsTaken) {
  platform::test::LogCapture log;
  std::string longHead = "GET / HTTP/1.0\r\nUser1: ";
  longHead += std::string(kMaxHttpHead, 'x');
  longHead += "\r\n\r\n";
  EXPECT_TRUE(DeliveredFrom({longHead}).empty());
  for (const char* length : {"4294967295", "16777217", "99999999999"})
    EXPECT_TRUE(
        DeliveredFrom({std::string("POST / HTTP/1.0\r\nContent-Length: ") + length + "\r\n\r\nab"})
            .empty())
        << length;
  size_t drops = 0;
  for (const std::string& line : log.Lines())
    if (line.find("dropped") != std::string::npos) ++drops;
  EXPECT_EQ(drops, 3u);  // the head and the two lengths that parse
  // The reader goes on with the next message.
  EXPECT_EQ(DeliveredFrom({kGet}).size(), 1u);
}

// ---- The server check -------------------------------------------------------------------------

void SetLogonValue(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Logon", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

class HttpServerCheck : public HttpReader {
 protected:
  void SetUp() override {
    HttpReader::SetUp();
    const std::filesystem::path file = Home() / "credentials";
    std::ofstream(file) << platform::MakeCredentialLine("user", "pass") << "\n";
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SetLogonValue(u"Backend", u"file");
    SetLogonValue(u"File", file.u16string());
    ASSERT_EQ(protocol_->put_Authentication(AuthBasic), S_OK);
  }
  static std::string Request(const char* authorization) {
    std::string request = "GET / HTTP/1.0\r\nName: guarded\r\n";
    if (authorization) request += std::string("Authorization: ") + authorization + "\r\n";
    return request + "\r\n";
  }
};

TEST_F(HttpServerCheck, EveryRequestNeedsAnAccountTheCheckAccepts) {
  auto got = DeliveredFrom({Request(nullptr)});
  EXPECT_TRUE(got.empty());
  const std::string reply = Sent();
  EXPECT_EQ(reply.rfind("HTTP/1.0 401 Access Denied\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("WWW-Authenticate: Basic realm=\"ZLSProtocolHttp\""), std::string::npos);

  EXPECT_EQ(DeliveredFrom({Request("Basic dXNlcjpwYXNz")}).size(), 1u);
  // An accepted request vouches for none after it.
  EXPECT_TRUE(DeliveredFrom({Request(nullptr)}).empty());
  for (const char* refused : {"Basic !!!", "dXNlcjpwYXNz", "Basic dXNlcjp3cm9uZw=="})
    EXPECT_TRUE(DeliveredFrom({Request(refused)}).empty()) << refused;
  Sent();
  // Responses are never examined.
  EXPECT_EQ(DeliveredFrom({"HTTP/1.0 200 OK\r\nName: r\r\n\r\n"}).size(), 1u);
  EXPECT_EQ(Sent(), "");
}

}  // namespace
