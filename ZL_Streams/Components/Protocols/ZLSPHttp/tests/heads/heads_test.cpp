// The messages the HTTP protocol writes, byte for byte, as a recording site
// receives them; its settings, saved forms and method description.
#include <gtest/gtest.h>

#include <string>

#include "described_methods.h"
#include "http_test_support.h"

namespace {

using namespace http_test;

constexpr char kGetHead[] =
    "GET http://127.0.0.1/ZLSProtocolHttp HTTP/1.0\r\nPragma: No-Cache\r\nHost: 127.0.0.1\r\n"
    "Name: n\r\nZan-Flags: 0\r\n\r\n";

// Checks the written bytes directly: a send goes to the recording site, and Sent() gives what has
// been recorded since it was last called. That is why an empty result after a failing call shows
// that nothing left the protocol.
class HttpHeads : public HttpProtocol {
 protected:
  void SetUp() override {
    HttpProtocol::SetUp();
    // No processing thread is needed to send; no response is waited for.
    ASSERT_EQ(protocol_->SetProtocolSite(site_.Get()), S_OK);
  }
  // The response pointer is null, so the call only sends. The defaults are those that produce
  // kGetHead for the host 127.0.0.1.
  HRESULT Get(const char16_t* host, const char16_t* name = u"n", LONG flags = 0,
              const VARIANT& content = Variant(), const VARIANT& source = Variant(),
              const VARIANT& dest = Variant()) {
    return protocol_->SendHTTPCmd(ZLPC_HTTP_SENDGET, Bstr(host).Get(), source, dest,
                                  Bstr(name).Get(), Bstr(u"").Get(), Bstr(u"").Get(), flags,
                                  content, nullptr);
  }
  HRESULT Respond(LONG code, const char16_t* phrase, const VARIANT& content = Variant(),
                  LONG flags = 0) {
    return protocol_->SendHTTPResponse(code, Bstr(phrase).Get(), Variant(), Variant(),
                                       Bstr(u"n").Get(), flags, content, nullptr);
  }
};

TEST_F(HttpHeads, RequestsCarryTheTargetAndTheGivenHeadersOnly) {
  ASSERT_EQ(Get(u"127.0.0.1"), S_OK);
  EXPECT_EQ(Sent(), kGetHead);

  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(protocol_->CreateCommand(ZLPC_HTTP_SENDGET, command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(protocol_->SendCommand(command.Get(), nullptr), S_OK);
  EXPECT_EQ(Sent(), "GET /ZLSProtocolHttp HTTP/1.0\r\nPragma: No-Cache\r\n\r\n");

  // A present host of no length still names the scheme.
  ASSERT_EQ(Get(u""), S_OK);
  const std::string empty = Sent();
  // A search from the end that may start only at position 0 is a test for the beginning of the
  // text.
  EXPECT_EQ(empty.rfind("GET http:///ZLSProtocolHttp HTTP/1.0\r\n", 0), 0u) << empty;
  EXPECT_NE(empty.find("\r\nHost: \r\n"), std::string::npos) << empty;

  // A header added by name follows the table's, as text.
  ASSERT_EQ(protocol_->CreateCommand(ZLPC_HTTP_SENDGET, command.ReleaseAndGetAddressOf()), S_OK);
  command->put_Params(Variant(u"Zan-Flags"), Variant(LONG(0)));
  // X-Extra has no row in the table, so it is kept under its name and written last, after
  // Zan-Flags.
  command->put_Params(Variant(u"X-Extra"), Variant(u"v"));
  ASSERT_EQ(protocol_->SendCommand(command.Get(), nullptr), S_OK);
  EXPECT_EQ(
      Sent(),
      "GET /ZLSProtocolHttp HTTP/1.0\r\nPragma: No-Cache\r\nZan-Flags: 0\r\nX-Extra: v\r\n\r\n");
}

TEST_F(HttpHeads, PersistedContentAndRawContentCountTheirBytes) {
  // Persisting a LONG takes six bytes: two for its type, VT_I4 = 3, and four for 42 = 0x2A, low
  // byte first. That is the Content-Length of 6. The source and destination are written as value,
  // bar and type number: 7|3 for a VT_I4 and x|8 for a VT_BSTR.
  ASSERT_EQ(
      protocol_->SendHTTPCmd(ZLPC_HTTP_SENDPOST, Bstr(u"h").Get(), Variant(LONG(7)), Variant(u"x"),
                             Bstr(u"n").Get(), Bstr(u"").Get(), Bstr(u"").Get(),
                             FLAG_PERSISTCONTENT, Variant(LONG(42)), nullptr),
      S_OK);
  const std::string head =
      "POST http://h/ZLSProtocolHttp HTTP/1.0\r\nPersistFormat: 1\r\n"
      "Content-Type: application/zlpersist-variant\r\nPragma: No-Cache\r\nHost: h\r\nName: n\r\n"
      "SourceID: 7|3\r\nDestID: x|8\r\nContent-Length: 6\r\nZan-Flags: 1\r\n\r\n";
  // The length is given explicitly because the content holds zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(Sent(), head + std::string("\x03\x00\x2A\x00\x00\x00", 6));

  // A format the protocol cannot write sends the content raw under the
  // announced format.
  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(protocol_->CreateCommand(ZLPC_HTTP_SENDPOST, command.ReleaseAndGetAddressOf()), S_OK);
  command->put_Params(Variant(LONG(PRM_PERSISTFMT)), Variant(LONG(7)));
  command->put_Params(Variant(LONG(PRM_FLAGS)), Variant(LONG(FLAG_PERSISTCONTENT)));
  command->put_Params(Variant(LONG(PRM_CONTENT)), Variant(LONG(42)));
  ASSERT_EQ(protocol_->SendCommand(command.Get(), nullptr), S_OK);
  const std::string raw = Sent();
  EXPECT_NE(raw.find("PersistFormat: 7\r\n"), std::string::npos) << raw;
  // Raw content is the value as text, so 42 is the two characters "42" and not the six bytes of
  // the persisted form.
  EXPECT_NE(raw.find("Content-Length: 2\r\n"), std::string::npos) << raw;
  // The last four bytes are the end of the blank line and the content, so nothing follows the 42.
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n42");

  ASSERT_EQ(Get(u"h", u"n", 0, Variant(true)), S_OK);
  const std::string boolean = Sent();
  // The text form of a true value ends in a space, and that space counts: "TRUE " is five bytes.
  EXPECT_NE(boolean.find("Content-Length: 5\r\n"), std::string::npos) << boolean;
  EXPECT_EQ(boolean.substr(boolean.size() - 5), "TRUE ");
}

TEST_F(HttpHeads, ResponsesAndTheirChallenges) {
  ASSERT_EQ(Respond(200, u"OK", Variant(u"hi")), S_OK);
  EXPECT_EQ(Sent(), "HTTP/1.0 200 OK\r\nName: n\r\nContent-Length: 2\r\nZan-Flags: 0\r\n\r\nhi");

  ASSERT_EQ(Respond(401, u"Access Denied"), S_OK);
  // Without an authentication type set, a 401 goes out with no challenge header; the status code
  // alone does not add one.
  EXPECT_EQ(Sent().find("WWW-Authenticate"), std::string::npos);
  ASSERT_EQ(protocol_->put_Authentication(AuthBasic), S_OK);
  ASSERT_EQ(Respond(401, u"Access Denied"), S_OK);
  EXPECT_NE(Sent().find("\r\nWWW-Authenticate: Basic realm=\"ZLSProtocolHttp\"\r\n"),
            std::string::npos);
  // The same setting serves both codes: 401 brings WWW-Authenticate and 407 brings
  // Proxy-Authenticate.
  ASSERT_EQ(Respond(407, u"Proxy"), S_OK);
  EXPECT_NE(Sent().find("\r\nProxy-Authenticate: Basic realm=\"ZLSProtocolHttp\"\r\n"),
            std::string::npos);

  // A phrase that is present but empty is written; one that is absent fails.
  ASSERT_EQ(Respond(200, u""), S_OK);
  EXPECT_EQ(Sent().rfind("HTTP/1.0 200 \r\n", 0), 0u);
  ComPtr<IZLSProtocolCommand> response;
  ASSERT_EQ(protocol_->CreateCommand(ZLPC_HTTP_SENDRESP, response.ReleaseAndGetAddressOf()), S_OK);
  response->put_Params(Variant(LONG(PRM_STATUSPHRASE)), Variant());
  EXPECT_EQ(protocol_->SendCommand(response.Get(), nullptr), E_FAIL);
  ComPtr<IZLSProtocolCommand> answer;
  response->put_Params(Variant(LONG(PRM_STATUSPHRASE)), Variant(u"OK"));
  // The phrase is valid again, so the refusal comes from asking for an answer: nothing can be
  // waited for after a response.
  EXPECT_EQ(protocol_->SendCommand(response.Get(), answer.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // Covers both refused sends above, since the last successful one was already fetched.
  EXPECT_EQ(Sent(), "");
}

TEST_F(HttpHeads, FlagsInvalidCallsAndLineBreaksSendNothing) {
  ASSERT_EQ(protocol_->put_Unicode(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Get(u"h"), S_OK);
  // The Unicode setting appears as the value 2 in the flags, although the caller passed 0. It is
  // switched off again so the calls below start from the default.
  EXPECT_NE(Sent().find("\r\nZan-Flags: 2\r\n"), std::string::npos);
  ASSERT_EQ(protocol_->put_Unicode(VARIANT_FALSE), S_OK);

  // A line break in any header would let a caller's text pass as headers.
  EXPECT_EQ(Get(u"h", u"a\r\nb"), E_INVALIDARG);
  EXPECT_EQ(Get(u"h\r\nX: y"), E_INVALIDARG);
  // The response id is refused here because this method sends requests only; responses have
  // SendHTTPResponse.
  EXPECT_EQ(protocol_->SendHTTPCmd(ZLPC_HTTP_SENDRESP, Bstr(u"h").Get(), Variant(), Variant(),
                                   Bstr(u"n").Get(), Bstr(u"").Get(), Bstr(u"").Get(), 0, Variant(),
                                   nullptr),
            E_INVALIDARG);
  // A null host is an error, whereas an empty one is accepted and written as an empty Host header.
  EXPECT_EQ(
      protocol_->SendHTTPCmd(ZLPC_HTTP_SENDGET, nullptr, Variant(), Variant(), Bstr(u"n").Get(),
                             Bstr(u"").Get(), Bstr(u"").Get(), 0, Variant(), nullptr),
      E_POINTER);
  EXPECT_EQ(protocol_->SendHTTPResponse(200, nullptr, Variant(), Variant(), Bstr(u"n").Get(), 0,
                                        Variant(), nullptr),
            E_POINTER);
  EXPECT_EQ(protocol_->SendCommand(nullptr, nullptr), E_POINTER);
  ComPtr<IZLSProtocolCommand> command;
  // Any id can be made into a command; an unknown one is refused only when it is sent.
  ASSERT_EQ(protocol_->CreateCommand(77, command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(protocol_->SendCommand(command.Get(), nullptr), E_INVALIDARG);
  // One check for all the refused calls above: none of them wrote even part of a head.
  EXPECT_EQ(Sent(), "");

  // No site: a response has nowhere to go, a request goes nowhere quietly.
  ASSERT_EQ(protocol_->SetProtocolSite(nullptr), S_OK);
  EXPECT_EQ(Respond(200, u"OK"), E_POINTER);
  EXPECT_EQ(Get(u"h"), S_OK);
}

TEST_F(HttpHeads, SettingsTheirLimitsAndTheSavedForm) {
  LONG wait = 0;
  protocol_->get_RxWait(&wait);
  EXPECT_EQ(wait, 30000);
  // Turning packets on is answered with S_FALSE, which still counts as success for the COM macros,
  // and the setting stays off.
  EXPECT_EQ(protocol_->put_EnablePacket(VARIANT_TRUE), S_FALSE);
  // The variable starts at the opposite of the expected value, so a getter that writes nothing
  // would be noticed. The authentication and format checks below do the same.
  VARIANT_BOOL packet = VARIANT_TRUE;
  protocol_->get_EnablePacket(&packet);
  EXPECT_EQ(packet, VARIANT_FALSE);
  // The refused value leaves the setting as it was, which the read below confirms as AuthNone.
  EXPECT_EQ(protocol_->put_Authentication(static_cast<AuthenticationType>(3)), E_INVALIDARG);
  AuthenticationType authentication = AuthBasic;
  EXPECT_EQ(protocol_->get_Authentication(&authentication), S_OK);
  EXPECT_EQ(authentication, AuthNone);
  EXPECT_EQ(protocol_->get_Authentication(nullptr), E_INVALIDARG);
  LONG count = 0;
  protocol_->get_CommandCount(&count);
  EXPECT_EQ(count, 5);
  Bstr text;
  protocol_->get_TypeName(text.Out());
  EXPECT_EQ(text.View(), u"HTTP");

  // Four settings are changed from their defaults, so that after loading each one shows whether it
  // was part of the saved form.
  ASSERT_EQ(protocol_->put_Authorization(Bstr(u"user").Get(), Bstr(u"pass").Get()), S_OK);
  ASSERT_EQ(protocol_->put_Authentication(AuthBasic), S_OK);
  ASSERT_EQ(protocol_->put_PersistFormat(PersistXML), S_OK);
  ASSERT_EQ(protocol_->put_AbortTimeout(5), S_OK);
  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(protocol_->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Bstr xml;
  ASSERT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
  const std::string saved = U8(xml.View());
  // The saved text holds the credentials as the finished header value. Base64 is an encoding and
  // not encryption, so whoever can read the saved form can read the password.
  EXPECT_NE(saved.find("Basic dXNlcjpwYXNz"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Authorization"), std::string::npos) << saved;

  // Loading goes into a fresh protocol, so what is read back can come only from the XML or from
  // the defaults.
  ComPtr<IZLSProtocolHttp> loaded = NewProtocol();
  ComPtr<IZLXmlPersist> into;
  ASSERT_EQ(loaded->QueryInterface(IID_IZLXmlPersist, into.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(into->LoadXml(0, xml.Get()), S_OK);
  loaded->get_Authentication(&authentication);
  EXPECT_EQ(authentication, AuthBasic);
  PersistContentFormat format = PersistXML;
  loaded->get_PersistFormat(&format);
  // The format and the abort timeout do not travel with the saved form: PersistXML and 5 were set
  // above, but the loaded protocol reports PersistStream and 10000.
  EXPECT_EQ(format, PersistStream);
  LONG abort = 0;
  loaded->get_AbortTimeout(&abort);
  EXPECT_EQ(abort, 10000);
  // The loaded credentials answer a challenge as the saved ones would.
  EXPECT_EQ(CZLSProtocolHttp::MakeBasicCredentials(u"user", u"pass"), u"Basic dXNlcjpwYXNz");
}

TEST_F(HttpHeads, TheMethodsAreDescribedFromTheTypeInformation) {
  // The KIV2 module is registered in this test alone, before the method description is requested.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
  ComPtr<IZLCAMethodInfo> info;
  ASSERT_EQ(protocol_->QueryInterface(IID_IZLCAMethodInfo, info.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCAMessage> message;
  ASSERT_EQ(info->DescribeMethods(message.ReleaseAndGetAddressOf()), S_OK);
  const auto commands = kiv2_test::CommandsOf(message.Get());
  const kiv2_test::DescribedCommand* send = kiv2_test::Find(commands, 106101, 0);
  // Find gives null when there is no such command, so the test stops here instead of reading
  // through it.
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->name, u"SendHTTPCmd");
  // Two is the least the checks below need for their indexes; further parameters are allowed and
  // not examined.
  ASSERT_GE(send->params.size(), 2u);
  EXPECT_EQ(send->params[0].name, u"lCmdID");
  EXPECT_EQ(send->params[1].name, u"bstrHost");
}

}  // namespace
