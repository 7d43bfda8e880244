// The client side: a request, the response it waits for, and the one answer
// to a 401 or 407 challenge, against a scripted server that answers each
// request it sees on the recording site.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>

#include "http_test_support.h"

namespace {

using namespace http_test;

// Closes the loop between client and server inside one process: what the protocol sends reaches
// the site, whose callback feeds the next scripted reply back through ProcessData. Each request is
// also recorded, so a test can check both the result of a call and how often it was transmitted.
class HttpFlows : public HttpProtocol {
 protected:
  void SetUp() override {
    HttpProtocol::SetUp();
    ASSERT_EQ(protocol_->put_RxWait(5000), S_OK);
    // The server answers every request head with the next scripted reply.
    site_->onSend = [this] {
      const auto items = site_->sent.Items();
      const std::string last = Text(items.back());
      // Only something that starts as a GET head counts as a request; anything else that is sent
      // uses up no reply.
      if (last.rfind("GET ", 0) != 0) return;
      std::string reply;
      {
        std::lock_guard lock(lock_);
        // Recorded before the script is looked at, so a request that gets no reply is still
        // counted.
        requests_.push_back(last);
        if (answers_.empty()) return;
        reply = answers_.front();
        answers_.pop_front();
      }
      // Called with lock_ released: if handling the reply leads to another send, this callback is
      // entered again and would otherwise block on its own mutex.
      protocol_->ProcessData(ByteArray(Of(reply)), const_cast<LPWSTR>(u"127.0.0.1:80"));
    };
    Attach();
  }
  // Replaces any replies left over but keeps the recorded requests, so the counts in a test add up
  // across its scripts.
  void Script(std::initializer_list<std::string> answers) {
    std::lock_guard lock(lock_);
    answers_.assign(answers.begin(), answers.end());
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(lock_);
    return requests_;
  }
  HRESULT Get(ComPtr<IZLSProtocolCommand>& response, const char16_t* user = u"",
              const char16_t* password = u"") {
    return protocol_->SendHTTPCmd(ZLPC_HTTP_SENDGET, Bstr(u"127.0.0.1").Get(), Variant(), Variant(),
                                  Bstr(u"n").Get(), Bstr(user).Get(), Bstr(password).Get(), 0,
                                  Variant(), response.ReleaseAndGetAddressOf());
  }

  std::mutex lock_;
  std::deque<std::string> answers_;
  std::vector<std::string> requests_;
};

const std::string k401 = "HTTP/1.0 401 Access Denied\r\n\r\n";
const std::string k407 = "HTTP/1.0 407 Proxy\r\n\r\n";
// The Name header lets a test tell that the response it was handed is this one and not the
// challenge before it.
const std::string k200 = "HTTP/1.0 200 OK\r\nName: done\r\n\r\n";

TEST_F(HttpFlows, AChallengeIsAnsweredOnceWithTheMatchingCredentials) {
  ASSERT_EQ(protocol_->put_Authorization(Bstr(u"user").Get(), Bstr(u"pass").Get()), S_OK);
  Script({k401, k200});
  ComPtr<IZLSProtocolCommand> response;
  ASSERT_EQ(Get(response), S_OK);
  ASSERT_TRUE(response);
  EXPECT_EQ(TextParam(response.Get(), u"Name"), u"done");
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  // The value is "user:pass" in Base64. The line breaks on both sides make sure it is a whole
  // header line, since "Authorization" alone would also match inside "Proxy-Authorization".
  EXPECT_NE(requests[1].find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);

  ASSERT_EQ(protocol_->put_ProxyAuthorization(Bstr(u"p").Get(), Bstr(u"q").Get()), S_OK);
  Script({k407, k200});
  ASSERT_EQ(Get(response), S_OK);
  requests = Requests();
  // Two requests from the first call and two from this one, so index 3 is the repeated
  // transmission.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[3].find("\r\nProxy-Authorization: Basic cDpx\r\n"), std::string::npos);

  // Credentials given with the call answer the challenge in place of the
  // protocol's own; the first transmission still carries none.
  Script({k401, k200});
  ASSERT_EQ(Get(response, u"other", u"secret"), S_OK);
  requests = Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[4].find("Authorization"), std::string::npos);
  EXPECT_NE(requests[5].find("Authorization: Basic b3RoZXI6c2VjcmV0\r\n"), std::string::npos);
}

TEST_F(HttpFlows, ASecondChallengeOrNoCredentialsIsAccessDenied) {
  ComPtr<IZLSProtocolCommand> response;
  Script({k401});
  EXPECT_EQ(Get(response), E_ACCESSDENIED);  // none known
  // With nothing to answer the challenge with, the request is not sent a second time.
  EXPECT_EQ(Requests().size(), 1u);

  ASSERT_EQ(protocol_->put_Authorization(Bstr(u"user").Get(), Bstr(u"pass").Get()), S_OK);
  Script({k401, k401});
  EXPECT_EQ(Get(response), E_ACCESSDENIED);
  EXPECT_EQ(Requests().size(), 3u);
  // A 407 after a 401 counts as a second challenge even though it is of the other kind. The total
  // goes from 3 to 5, so there is no third transmission.
  Script({k401, k407});
  EXPECT_EQ(Get(response), E_ACCESSDENIED);
  EXPECT_EQ(Requests().size(), 5u);
  EXPECT_FALSE(response);
}

TEST_F(HttpFlows, NoAnswerToTheSecondTransmissionIsPending) {
  ASSERT_EQ(protocol_->put_Authorization(Bstr(u"user").Get(), Bstr(u"pass").Get()), S_OK);
  ASSERT_EQ(protocol_->put_RxWait(200), S_OK);
  // The single reply is used up by the first transmission; the second is recorded and left
  // unanswered until the 200 ms run out.
  Script({k401});
  ComPtr<IZLSProtocolCommand> response;
  EXPECT_EQ(Get(response), E_PENDING);
  EXPECT_EQ(Requests().size(), 2u);

  // Without a wait nothing is answered, and the call returns at once.
  ASSERT_EQ(protocol_->put_RxWait(0), S_OK);
  Script({k401});
  EXPECT_EQ(Get(response), S_OK);
  EXPECT_FALSE(response);
  // Only one more than before: the 401 does not lead to a repeat when the call is not waiting.
  EXPECT_EQ(Requests().size(), 3u);
}

}  // namespace
