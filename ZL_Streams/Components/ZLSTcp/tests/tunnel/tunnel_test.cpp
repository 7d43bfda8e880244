// The TCP transport's proxy bypass rule, directly and through the stream's
// MatchBypassList; the platform proxy list as the stream reads it; the HTTP
// tunnel object, its members and both saved forms, alone and in a stream.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../tcp/tcp_fixture.h"
#include "BypassList.h"
#include "CZLStreamTcp.h"
#include "CZLStreamTcpHttpTunnel.h"
#include "ProxyList.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/unicode.h"

namespace {

struct BypassCase {
  const char16_t* list;
  const char16_t* address;
  bool matches;
};

class BypassRule : public zls_kit::KitRegistry {};

TEST_F(BypassRule, EntriesMatchWholeOrLabelByLabelFromTheLeft) {
  platform::ComObject<CZLStreamTcp>* stream = nullptr;
  ASSERT_EQ(platform::ComObject<CZLStreamTcp>::CreateInstance(&stream), S_OK);
  platform::ComPtr<IZLStreamTcp> hold;
  // This reference keeps the object alive while the test works through the raw pointer.
  ASSERT_EQ(stream->InternalQueryInterface(IID_IZLStreamTcp, hold.ReleaseAndGetVoidAddressOf()), S_OK);
  for (const BypassCase& c : {
           BypassCase{u"192.168.*", u"192.168.4.17", true},
           BypassCase{u"*.5", u"10.5", true},
           BypassCase{u"*.5", u"10.1.1.5", false},
           BypassCase{u"10.*.3", u"10.2.4", false},
           BypassCase{u"10.*", u"10.1.1.5", true},
           BypassCase{u"a.b; 10.1.1.5", u"10.1.1.5", true},
           BypassCase{u"", u"10.1.1.5", false},
           BypassCase{u"10.1.1.5 ", u"10.1.1.5", true},
           BypassCase{u";;  ;", u"10.1.1.5", false},
           BypassCase{u"Display.Local", u"display.local", true},
           BypassCase{u"*.LOCAL", u"board.local", true},
           BypassCase{u"10.1.1.5", u"10.1.1.50", false},
       }) {
    // Copying each character into a narrow one works because the cases hold ASCII only.
    SCOPED_TRACE(std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list)) + " / " +
                 std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address)));
    // The rule and the stream's method must agree, with a match given as S_OK and no match as
    // S_FALSE. S_FALSE is a success code too, so callers cannot use SUCCEEDED to tell the two
    // apart.
    EXPECT_EQ(zls_tcp::MatchesBypassList(c.address, c.list), c.matches);
    EXPECT_EQ(stream->MatchBypassList(c.address, c.list), c.matches ? S_OK : S_FALSE);
  }
  // A null list is no error but simply matches nothing.
  EXPECT_EQ(stream->MatchBypassList(u"10.1.1.5", nullptr), S_FALSE);
}

TEST(SystemProxyList, KeepsTheEntriesThatCarryHttpInOrder) {
  using zls_tcp::ProxyEntry;
  struct Case {
    const char16_t* list;
    std::vector<ProxyEntry> entries;
  };
  // Entries are split at semicolons and blanks. One without a scheme counts, as do http and https
  // in either case, while ftp and socks are left out. A missing port becomes 80, as for
  // "proxy.local". Ports of 0, 70000, "x" or nothing after the colon, and an empty host, each drop
  // their entry without affecting the others.
  for (const Case& c : {
           Case{u"http=127.0.0.1:9;127.0.0.1:3128", {{u"127.0.0.1", 9}, {u"127.0.0.1", 3128}}},
           Case{u"ftp=10.0.0.1:21", {}},
           Case{u"ftp=10.0.0.1:21 HTTPS=proxy.local:8443;;", {{u"proxy.local", 8443}}},
           Case{u"proxy.local", {{u"proxy.local", 80}}},
           Case{u"a:0;b:70000;c:x;:8080;d:", {}},
           Case{u"socks=10.0.0.1:1080 http=10.0.0.2:8080", {{u"10.0.0.2", 8080}}},
           Case{u"", {}},
       }) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.list));
    EXPECT_EQ(zls_tcp::HttpProxyEntries(c.list), c.entries);
  }
}

// ---- The tunnel object ---------------------------------------------------------------------

using platform::Bstr;
using platform::ComPtr;
using zlstcp_test::Text;

class HttpTunnel : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    // The kit's set-up runs first, then the module is registered, and only then can Make find the
    // class by its CLSID.
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    tunnel_ = Make();
  }
  static ComPtr<IZLStreamTcpHttpTunnel> Make() {
    ComPtr<IZLStreamTcpHttpTunnel> tunnel;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcpHttpTunnel, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLStreamTcpHttpTunnel, tunnel.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return tunnel;
  }
  // Address "10.0.0.1", port 3128, user "u", password "p", bypass "10.*",
  // the platform's settings on.
  static void Configure(IZLStreamTcpHttpTunnel* tunnel) {
    ASSERT_EQ(tunnel->put_Address(Bstr(u"10.0.0.1").Get()), S_OK);
    ASSERT_EQ(tunnel->put_Port(3128), S_OK);
    ASSERT_EQ(tunnel->put_UserName(Bstr(u"u").Get()), S_OK);
    ASSERT_EQ(tunnel->SetPassword(Bstr(u"p").Get()), S_OK);
    ASSERT_EQ(tunnel->put_Bypass(Bstr(u"10.*").Get()), S_OK);
    ASSERT_EQ(tunnel->put_IESettings(VARIANT_TRUE), S_OK);
  }
  // The parameter is the general tunnel interface, so that a tunnel taken out of a loaded stream
  // can be checked as well. The system setting needs the HTTP interface, which is asked for below.
  static void ExpectConfigured(IZLStreamTcpTunnel* tunnel) {
    ASSERT_TRUE(tunnel);
    Bstr address, user, bypass;
    LONG port = 0;
    EXPECT_EQ(tunnel->get_Address(address.Out()), S_OK);
    EXPECT_EQ(tunnel->get_Port(&port), S_OK);
    EXPECT_EQ(tunnel->get_UserName(user.Out()), S_OK);
    EXPECT_EQ(tunnel->get_Bypass(bypass.Out()), S_OK);
    EXPECT_EQ(Text(address.Get()), u"10.0.0.1");
    EXPECT_EQ(port, 3128);
    EXPECT_EQ(Text(user.Get()), u"u");
    EXPECT_EQ(Text(bypass.Get()), u"10.*");
    ComPtr<IZLStreamTcpHttpTunnel> http;
    ASSERT_EQ(tunnel->QueryInterface(IID_IZLStreamTcpHttpTunnel, http.ReleaseAndGetVoidAddressOf()), S_OK);
    // The flag starts as false, so the true expected below has to come from the getter.
    VARIANT_BOOL system = VARIANT_FALSE;
    EXPECT_EQ(http->get_IESettings(&system), S_OK);
    EXPECT_EQ(system, VARIANT_TRUE);
    // The password has no getter: it shows in the saved form only.
    EXPECT_NE(zlstcp_test::SaveXmlText(tunnel).find(u"Password=\"p\""), std::u16string::npos);
  }

  ComPtr<IZLStreamTcpHttpTunnel> tunnel_;
};

TEST_F(HttpTunnel, MembersAnswerAsTheInterfaceSays) {
  // The two groups of getters refuse null differently: the texts answer E_POINTER, the port and
  // the flag E_INVALIDARG.
  EXPECT_EQ(tunnel_->get_Address(nullptr), E_POINTER);
  EXPECT_EQ(tunnel_->get_UserName(nullptr), E_POINTER);
  EXPECT_EQ(tunnel_->get_Bypass(nullptr), E_POINTER);
  EXPECT_EQ(tunnel_->get_Port(nullptr), E_INVALIDARG);
  EXPECT_EQ(tunnel_->get_IESettings(nullptr), E_INVALIDARG);
  // As a VARIANT_BOOL, true is -1, so 1 is refused.
  EXPECT_EQ(tunnel_->put_IESettings(1), E_INVALIDARG);
  EXPECT_EQ(tunnel_->Open(-1, Bstr(u"10.0.0.1").Get(), 80), E_INVALIDARG);
  // Closing something that was not opened is no failure; S_FALSE says there was nothing to do.
  EXPECT_EQ(tunnel_->Close(5), S_FALSE);

  // A fresh tunnel: no texts, port 80, own settings.
  Bstr address(u"x");
  // The text starts as "x", so a null afterwards shows that the getter replaced it.
  EXPECT_EQ(tunnel_->get_Address(address.Out()), S_OK);
  EXPECT_TRUE(address.IsNull());
  LONG port = 0;
  EXPECT_EQ(tunnel_->get_Port(&port), S_OK);
  EXPECT_EQ(port, 80);
  // No range check on the port; a null text clears.
  EXPECT_EQ(tunnel_->put_Port(-5), S_OK);
  EXPECT_EQ(tunnel_->get_Port(&port), S_OK);
  EXPECT_EQ(port, -5);
  EXPECT_EQ(tunnel_->put_UserName(Bstr(u"u").Get()), S_OK);
  EXPECT_EQ(tunnel_->put_UserName(nullptr), S_OK);
  Bstr user;
  EXPECT_EQ(tunnel_->get_UserName(user.Out()), S_OK);
  EXPECT_TRUE(user.IsNull());

  // The page it names, and the class it saves as.
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(tunnel_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPHttpTunnel));
  // The array of pages was allocated for the caller, who frees it.
  CoTaskMemFree(uuids.pElems);
  ComPtr<IPersist> persist;
  ASSERT_EQ(tunnel_->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLStreamTcpHttpTunnel));
  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSTcp.ZLStreamTcpHttpTunnel", &byName), S_OK);
  EXPECT_TRUE(IsEqualGUID(byName, CLSID_CZLStreamTcpHttpTunnel));
}

// The module registers the tunnel "both" and its page "apartment", each
// under both ProgIDs and with no category.
TEST_F(HttpTunnel, RegistersTheTunnelAndItsPage) {
  // A failure of any kind gives an empty text, which no case expects. The size passed is one
  // character short of the zeroed buffer, so the value read is terminated even if the stored one
  // is not.
  auto text = [](const std::u16string& key, const char16_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::u16string();
    char16_t value[256] = {};
    DWORD size = sizeof value - sizeof(char16_t);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    return read == ERROR_SUCCESS ? std::u16string(value) : std::u16string();
  };
  struct Case {
    const CLSID* clsid;
    const char16_t* progId;
    const char16_t* friendlyName;
    const char16_t* threading;
  };
  for (const Case& c : {Case{&CLSID_CZLStreamTcpHttpTunnel, u"ZLSTcp.ZLStreamTcpHttpTunnel",
                             u"CZLStreamTcpHttpTunnel Object", u"both"},
                        Case{&CLSID_CZLSPPHttpTunnel, u"ZLSTcp.ZLSPPHttpTunnel", u"CZLSPPHttpTunnel Object",
                             u"apartment"}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.progId));
    // The name with ".1" at the end is the versioned ProgID, and both must lead to the same class.
    for (const std::u16string& progId : {std::u16string(c.progId), std::u16string(c.progId) + u".1"}) {
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
      EXPECT_TRUE(IsEqualGUID(clsid, *c.clsid));
    }
    const std::u16string key = u"CLSID\\" + platform::GuidToString(*c.clsid);
    EXPECT_EQ(text(key, nullptr), c.friendlyName);
    EXPECT_EQ(text(key + u"\\InprocServer32", u"ThreadingModel"), c.threading);
    HKEY categories = nullptr;
    // Failing to open this key is the expected result: it would exist if the class had been put
    // into a category.
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, (key + u"\\Implemented Categories").c_str(), 0, KEY_READ,
                            &categories),
              ERROR_SUCCESS);
  }
}

TEST_F(HttpTunnel, AFreshTunnelSavesTheTwentySixBytesOfTheStreamForm) {
  // Six fields of four bytes and a flag of two make 26, each with its lowest byte first. An empty
  // text is stored as the length 0 alone, with no closing zero after it.
  const std::vector<BYTE> expected = {0x00, 0x00, 0x01, 0x00,  // version
                                      0x00, 0x00, 0x00, 0x00,  // no address
                                      0x50, 0x00, 0x00, 0x00,  // port 80
                                      0x00, 0x00, 0x00, 0x00,  // no user name
                                      0x00, 0x00, 0x00, 0x00,  // no password
                                      0x00, 0x00, 0x00, 0x00,  // no bypass list
                                      0x00, 0x00};             // own settings
  EXPECT_EQ(zlstcp_test::SaveStreamBytes(tunnel_.Get()), expected);
}

TEST_F(HttpTunnel, AConfiguredTunnelRoundTripsInBothForms) {
  Configure(tunnel_.Get());
  const std::u16string xml = zlstcp_test::SaveXmlText(tunnel_.Get());
  std::ifstream file(std::string(ZLSTCP_TESTS_DIR) + "/tunnel/golden/http_tunnel.xml", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  // Line ends at the end of the golden file are dropped below, because the saved text has none
  // there.
  std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(platform::Utf16ToUtf8(xml), golden);

  ComPtr<IZLStreamTcpHttpTunnel> fromXml = Make();
  ASSERT_EQ(zlstcp_test::LoadXmlText(fromXml.Get(), xml), S_OK);
  ExpectConfigured(fromXml.Get());

  // The bytes are taken from the original tunnel and not from the one loaded from XML, so a fault
  // in one form cannot hide or cause one in the other.
  const std::vector<BYTE> bytes = zlstcp_test::SaveStreamBytes(tunnel_.Get());
  ComPtr<IZLStreamTcpHttpTunnel> fromBytes = Make();
  ASSERT_EQ(zlstcp_test::LoadStreamBytes(fromBytes.Get(), bytes), S_OK);
  ExpectConfigured(fromBytes.Get());
}

TEST_F(HttpTunnel, AStreamKeepsItsTunnelUnderTcpTunnelInBothForms) {
  ComPtr<IZLStreamTcp> stream;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                             stream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Configure(tunnel_.Get());
  ASSERT_EQ(stream->put_Tunnel(tunnel_.Get()), S_OK);
  const std::u16string xml = zlstcp_test::SaveXmlText(stream.Get());
  // Only the start of the element is compared: the class ID is what a load needs to create the
  // right tunnel, and its settings are checked after loading.
  EXPECT_NE(xml.find(u"<Tunnel clsid=\"" + platform::GuidToString(CLSID_CZLStreamTcpHttpTunnel) + u"\""),
            std::u16string::npos)
      << platform::Utf16ToUtf8(xml);
  const std::vector<BYTE> bytes = zlstcp_test::SaveStreamBytes(stream.Get());
  for (bool fromXml : {true, false}) {
    SCOPED_TRACE(fromXml);
    ComPtr<IZLStreamTcp> loaded;
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                               loaded.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(fromXml ? zlstcp_test::LoadXmlText(loaded.Get(), xml) : zlstcp_test::LoadStreamBytes(loaded.Get(), bytes),
              S_OK);
    ComPtr<IZLStreamTcpTunnel> tunnel;
    ASSERT_EQ(loaded->get_Tunnel(tunnel.ReleaseAndGetAddressOf()), S_OK);
    // The test stops here if no tunnel was loaded, since the checks below need one.
    ASSERT_TRUE(tunnel);
    // The loaded tunnel must be an object of its own. If it were the one given to the first
    // stream, its settings would match without anything having been saved.
    EXPECT_NE(static_cast<IUnknown*>(tunnel.Get()), static_cast<IUnknown*>(tunnel_.Get()));
    ExpectConfigured(tunnel.Get());
  }
}

}  // namespace
