// The TCP stream's pages "ZLSTcp.ZLSPPTcp" and "ZLSTcp.ZLSPPHttpTunnel" on a
// TCP stream from ZLSTcp.so, hosted under a plain parent with a site that
// records its status changes, and the port and address helpers they share.
// Offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "Kiv2.h"
#include "PageHelpers.h"
#include "ZLSTcp.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "recording_page_site.h"
#include "registry_support.h"
#include "responders.h"
#include "dialog_script.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;

// Control ids hold within one page only: 202 is the address list here and the proxy address on the
// tunnel page, and 201 is also the Finish button of the sheet.
constexpr int kPort = 201;
constexpr int kOutputs = 202;

using RecordingSite = zls_test::RecordingPageSite;

// The values checked fit sixteen groups of five ports, 1000 apart: index 5 starts the second group
// at 18000, and index 79 is the fifth of the last, 17000 + 15 * 1000 + 4 = 32004.
TEST(PageHelpers, PortPresetsAndAddressLists) {
  const QStringList presets = zls_pages::PortPresetTexts();
  ASSERT_EQ(presets.size(), 80);
  EXPECT_EQ(presets.front(), QStringLiteral("17000"));
  EXPECT_EQ(presets[5], QStringLiteral("18000"));
  EXPECT_EQ(presets.back(), QStringLiteral("32004"));

  QComboBox box;
  box.setEditable(true);
  box.setEditText(QStringLiteral("4500"));
  // Qt can make the first item added to an empty combo box the current one, which would replace
  // the typed text. Filling the list must keep that text, even when it is not a preset.
  zls_pages::FillPortCombo(&box);
  EXPECT_EQ(box.count(), 80);
  EXPECT_EQ(box.currentText(), QStringLiteral("4500"));

  // The empty part between two semicolons is dropped, but spaces are kept as typed. An empty text
  // gives an empty list and not a list with one empty address.
  EXPECT_EQ(zls_pages::SplitAddressList(QStringLiteral("10.0.0.5;10.0.0.6;;10.0.0.7")),
            (QStringList{"10.0.0.5", "10.0.0.6", "10.0.0.7"}));
  EXPECT_EQ(zls_pages::SplitAddressList(QStringLiteral(" a ;b")), (QStringList{" a ", "b"}));
  EXPECT_TRUE(zls_pages::SplitAddressList(QString()).isEmpty());
  EXPECT_EQ(zls_pages::JoinAddressList({"a", "b"}), QStringLiteral("a;b"));
}

// Holds what a page needs to run without a sheet: the stream it edits, a site that records its
// notices and a parent widget. The tunnel tests derive from it and change only the page.
class TcpPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    // The module's classes must be registered before the CoCreateInstance calls below can find
    // them.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                               stream_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    site_ = ComPtr<ComObject<RecordingSite>>(site);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  // The page goes first, while its parent widget still exists, and is told to let go of its site.
  // It may be null if SetUp failed early. The registry is taken down last, after the page and the
  // stream are released.
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    stream_.Reset();
    parent_.reset();
    KitRegistry::TearDown();
  }

  // Keeps the order the page needs: objects, then site, then Activate, which answers E_POINTER
  // without objects. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  HRESULT Activate() {
    IUnknown* objects[] = {stream_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE);
  }
  // Looks under the parent widget, so it finds a control only while the page is active.
  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  // The count is set to 0 first, so nothing of an older list remains. Each entry is then written
  // at the index just past the end, which makes the list grow by one.
  void SetOutputs(std::initializer_list<const char16_t*> outputs) {
    ASSERT_EQ(stream_->put_OutputCount(0), S_OK);
    LONG i = 0;
    for (const char16_t* output : outputs) ASSERT_EQ(stream_->put_OutputList(i++, Bstr(output).Get()), S_OK);
  }
  // Reads the list back through the stream's interface, not the page. A null BSTR stands for an
  // empty string and is turned into one.
  std::vector<std::u16string> Outputs() {
    LONG count = 0;
    EXPECT_EQ(stream_->get_OutputCount(&count), S_OK);
    std::vector<std::u16string> result;
    for (LONG i = 0; i < count; ++i) {
      Bstr entry;
      EXPECT_EQ(stream_->get_OutputList(i, entry.Out()), S_OK);
      result.emplace_back(entry.Get() ? std::u16string(entry.Get(), SysStringLen(entry.Get())) : u"");
    }
    return result;
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamTcp> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  // The page's window is created inside this widget, so it has to outlive the active page.
  std::unique_ptr<QWidget> parent_;
};

// Two objects are refused even when both are the same valid stream, and so is one object that is
// not a TCP stream. Activate comes first because it has to fail while no objects are set.
TEST_F(TcpPageTest, AcceptsOneTcpStreamOnly) {
  RECT rect{0, 0, 300, 195};
  EXPECT_EQ(page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE), E_POINTER);
  IUnknown* two[] = {stream_.Get(), stream_.Get()};
  EXPECT_EQ(page_->SetObjects(2, two), E_INVALIDARG);
  ComPtr<IUnknown> other;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             other.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* notTcp[] = {other.Get()};
  EXPECT_EQ(page_->SetObjects(1, notTcp), E_INVALIDARG);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Tcp Stream Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify TCP stream settings");
  // The strings from GetPageInfo belong to the caller. The help file is freed too although it is
  // not compared; CoTaskMemFree accepts null.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
}

// 4500 is not among the presets, so the box must show a port its list does not contain.
TEST_F(TcpPageTest, ShowsThePortThePresetsAndTheJoinedAddresses) {
  ASSERT_EQ(stream_->put_Port(4500), S_OK);
  SetOutputs({u"10.0.0.1", u"10.0.0.2"});
  ASSERT_EQ(Activate(), S_OK);
  QComboBox* port = Control<QComboBox>(kPort);
  EXPECT_EQ(port->currentText(), QStringLiteral("4500"));
  ASSERT_EQ(port->count(), 80);
  EXPECT_EQ(port->itemText(0), QStringLiteral("17000"));
  EXPECT_EQ(port->itemText(79), QStringLiteral("32004"));
  EXPECT_EQ(Control<QLineEdit>(kOutputs)->text(), QStringLiteral("10.0.0.1;10.0.0.2"));
  // Filling the controls from the stream must not count as an edit. If it did, the page would be
  // dirty as soon as it opened.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  // Index 3 is the preset 17003. Choosing it sends the site exactly one notice, and the stream has
  // the new port only after Apply.
  port->setCurrentIndex(3);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  ASSERT_EQ(page_->Apply(), S_OK);
  LONG stored = 0;
  ASSERT_EQ(stream_->get_Port(&stored), S_OK);
  EXPECT_EQ(stored, 17003);
}

TEST_F(TcpPageTest, AppliesTheTypedAddressesInOrder) {
  SetOutputs({u"1.1.1.1", u"2.2.2.2", u"3.3.3.3", u"4.4.4.4", u"5.5.5.5"});
  ASSERT_EQ(Activate(), S_OK);
  Control<QLineEdit>(kOutputs)->setText(QStringLiteral("10.0.0.5;10.0.0.6;;10.0.0.7"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Outputs(), (std::vector<std::u16string>{u"10.0.0.5", u"10.0.0.6", u"10.0.0.7"}));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(TcpPageTest, ABadPortBeepsKeepsThePageDirtyAndWritesNothing) {
  struct Case {
    const char* typed;
    HRESULT expected;
  };
  // Three ways to be wrong: no number, a number above 65535, the highest port, and no text at all.
  for (const Case& c : {Case{"abc", E_INVALIDARG}, Case{"70000", E_INVALIDARG}, Case{"", E_INVALIDARG}}) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(stream_->put_Port(4500), S_OK);
    SetOutputs({u"1.1.1.1"});
    ASSERT_EQ(Activate(), S_OK);
    // Created anew for each case, so that the expected count is one every time.
    platform::test::BeepCounter beeps;
    Control<QComboBox>(kPort)->setEditText(QString::fromLatin1(c.typed));
    // A good value beside the bad port. It must not reach the stream either, so the port has to be
    // checked before anything is written.
    Control<QLineEdit>(kOutputs)->setText(QStringLiteral("9.9.9.9"));
    EXPECT_EQ(page_->Apply(), c.expected);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    LONG stored = 0;
    ASSERT_EQ(stream_->get_Port(&stored), S_OK);
    EXPECT_EQ(stored, 4500);
    EXPECT_EQ(Outputs(), std::vector<std::u16string>{u"1.1.1.1"});
    // The page object serves all three cases, so it is taken down here before the next pass
    // activates it again.
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

// The configuration wizard's case: the page listed by a stream of the
// library typed as a TCP stream, and working on that stream.
TEST_F(TcpPageTest, WorksOnALibraryStreamThatListsIt) {
  CLSID streamClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &streamClass), S_OK);
  ComPtr<IZLStream> stream;
  ASSERT_EQ(CoCreateInstance(streamClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             stream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The type turns the general library stream into a TCP one. The list of pages and the TCP
  // interface asked for below both depend on it.
  ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_GE(uuids.cElems, 1u);
  // Compared before the array is freed, and checked after it, so a failed check cannot leak the
  // array.
  const bool listed = IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPTcp);
  CoTaskMemFree(uuids.pElems);
  EXPECT_TRUE(listed);

  // Set up by hand, because the fixture's Activate would give the page its own stream and not this
  // one.
  IUnknown* objects[] = {stream.Get()};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  RECT rect{0, 0, 300, 195};
  ASSERT_EQ(page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE), S_OK);
  Control<QComboBox>(kPort)->setEditText(QStringLiteral("4600"));
  Control<QLineEdit>(kOutputs)->setText(QStringLiteral("127.0.0.1"));
  ASSERT_EQ(page_->Apply(), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG port = 0;
  ASSERT_EQ(tcp->get_Port(&port), S_OK);
  EXPECT_EQ(port, 4600);
  LONG count = 0;
  ASSERT_EQ(tcp->get_OutputCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  page_->Deactivate();
  page_->SetPageSite(nullptr);
  // SetObjects with no objects makes the page let go of this stream, which it would otherwise hold
  // until TearDown, past the end of the test.
  page_->SetObjects(0, nullptr);
}

// ---- The HTTP tunnel page -----------------------------------------------------------------

constexpr int kProxyAddress = 202;
constexpr int kProxyPort = 203;
constexpr int kUser = 204;
constexpr int kPassword = 205;
constexpr int kSystemSettings = 206;
// The fields that the system settings box turns on and off. The box itself is not among them, as
// it has to stay usable to turn them back on.
constexpr int kProxyControls[] = {kProxyAddress, kProxyPort, kUser, kPassword};

class TunnelPageTest : public TcpPageTest {
 protected:
  void SetUp() override {
    TcpPageTest::SetUp();
    // The base has already created the TCP page; taking the address this way releases it and puts
    // the tunnel page in its place. The base's helpers and TearDown then work on the new page
    // unchanged.
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPHttpTunnel, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  // Gives the stream a tunnel with known values and returns that same object, so a test can see
  // whether the page changed it or replaced it.
  ComPtr<IZLStreamTcpHttpTunnel> GiveTunnel(const char16_t* password) {
    ComPtr<IZLStreamTcpHttpTunnel> tunnel;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcpHttpTunnel, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLStreamTcpHttpTunnel, tunnel.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // EXPECT_EQ does not stop the function, so a failed creation has to be caught before the calls
    // below.
    if (!tunnel) return tunnel;
    tunnel->put_Address(Bstr(u"10.0.0.1").Get());
    tunnel->put_Port(8080);
    tunnel->put_UserName(Bstr(u"op").Get());
    tunnel->SetPassword(Bstr(password).Get());
    EXPECT_EQ(stream_->put_Tunnel(tunnel.Get()), S_OK);
    return tunnel;
  }
  // The pointer is null when the stream has no tunnel, which the test with the emptied fields
  // relies on.
  ComPtr<IZLStreamTcpTunnel> Tunnel() {
    ComPtr<IZLStreamTcpTunnel> tunnel;
    EXPECT_EQ(stream_->get_Tunnel(tunnel.ReleaseAndGetAddressOf()), S_OK);
    return tunnel;
  }
  // The password shows in the tunnel's saved form only.
  static std::u16string SavedXml(IUnknown* tunnel) {
    ComPtr<IZLXmlPersist> xml;
    EXPECT_EQ(tunnel->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
    Bstr saved;
    if (xml) {
      EXPECT_EQ(xml->SaveXml(0, saved.Out()), S_OK);
    }
    return saved.Get() ? std::u16string(saved.Get(), SysStringLen(saved.Get())) : u"";
  }
  // Takes the page down but keeps the object, so that a test can activate it again and see what it
  // loads from the stream.
  void Close() {
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
  // True only when all four controls are in the state asked for. With some on and some off it is
  // false for both arguments, so a false answer for one state does not prove the other.
  bool ProxyControlsEnabled(bool enabled) {
    for (int id : kProxyControls)
      if (Control<QWidget>(id)->isEnabled() != enabled) return false;
    return true;
  }
};

TEST_F(TunnelPageTest, AcceptsOneTcpStreamOnlyAndNamesItself) {
  RECT rect{0, 0, 300, 195};
  EXPECT_EQ(page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE), E_POINTER);
  IUnknown* two[] = {stream_.Get(), stream_.Get()};
  EXPECT_EQ(page_->SetObjects(2, two), E_INVALIDARG);
  ComPtr<IUnknown> other;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             other.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* notTcp[] = {other.Get()};
  EXPECT_EQ(page_->SetObjects(1, notTcp), E_INVALIDARG);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"HTTP Tunnel Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify HTTP Tunnel Settings");
  EXPECT_EQ(std::u16string(info.pszHelpFile), u"HTTP Tunnel Settings");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);

  // The stream lists it after its TCP page.
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  // Exactly two pages, and their order counts: it makes the tunnel page the second step in the
  // sheet test below.
  ASSERT_EQ(uuids.cElems, 2u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPTcp));
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[1], CLSID_CZLSPPHttpTunnel));
  CoTaskMemFree(uuids.pElems);
}

TEST_F(TunnelPageTest, ANewTunnelGetsTheTypedValuesAndItsPasswordIsNeverShown) {
  ASSERT_EQ(Activate(), S_OK);
  EXPECT_TRUE(ProxyControlsEnabled(true));
  // Without a tunnel there is no password to stand for, so the field is empty and shows no
  // placeholder.
  EXPECT_TRUE(Control<QLineEdit>(kPassword)->text().isEmpty());
  EXPECT_EQ(Control<QLineEdit>(kPassword)->echoMode(), QLineEdit::Password);
  Control<QLineEdit>(kProxyAddress)->setText(QStringLiteral("127.0.0.1"));
  Control<QLineEdit>(kProxyPort)->setText(QStringLiteral("3128"));
  Control<QLineEdit>(kUser)->setText(QStringLiteral("u"));
  Control<QLineEdit>(kPassword)->setText(QStringLiteral("p"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  // The stream had no tunnel before, so this one was made by Apply. Its class id, asked for
  // through IPersist, shows that it is an HTTP tunnel.
  ComPtr<IZLStreamTcpTunnel> tunnel = Tunnel();
  ASSERT_TRUE(tunnel);
  ComPtr<IPersist> persist;
  ASSERT_EQ(tunnel->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLStreamTcpHttpTunnel));
  // The whole text is compared, so the values the page was not given show as well: an empty bypass
  // list and the system settings off.
  EXPECT_EQ(SavedXml(tunnel.Get()),
            u"<HttpTunnel xmlns=\"urn:schemas-zanovar-com:ZLStreams:ZLSTcp:ZLStreamTcpHttpTunnel\" "
            u"Address=\"127.0.0.1\" Port=\"3128\" UserName=\"u\" Password=\"p\" BypassList=\"\" UseIESettings=\"0\"/>");
  Close();

  // Opened again: the values, and the placeholder for the password.
  ASSERT_EQ(Activate(), S_OK);
  EXPECT_EQ(Control<QLineEdit>(kProxyAddress)->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(Control<QLineEdit>(kProxyPort)->text(), QStringLiteral("3128"));
  EXPECT_EQ(Control<QLineEdit>(kUser)->text(), QStringLiteral("u"));
  // Twelve asterisks for a password of one letter: the field gives away neither the password nor
  // its length.
  EXPECT_EQ(Control<QLineEdit>(kPassword)->text(), QStringLiteral("************"));
  EXPECT_FALSE(Control<QCheckBox>(kSystemSettings)->isChecked());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// The placeholder left alone keeps the tunnel's password; a typed one
// replaces it, on a tunnel the stream already had.
TEST_F(TunnelPageTest, OnlyATypedPasswordReplacesTheTunnels) {
  ComPtr<IZLStreamTcpHttpTunnel> tunnel = GiveTunnel(u"old");
  ASSERT_EQ(Activate(), S_OK);
  EXPECT_EQ(Control<QLineEdit>(kProxyPort)->text(), QStringLiteral("8080"));
  // Only the user name is edited, yet Apply writes the tunnel. If it wrote the password field's
  // text as well, the asterisks would replace "old".
  Control<QLineEdit>(kUser)->setText(QStringLiteral("op2"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_NE(SavedXml(tunnel.Get()).find(u"UserName=\"op2\" Password=\"old\""), std::u16string::npos);
  // The same object as before: Apply changes the tunnel in place and does not give the stream a
  // new one.
  EXPECT_EQ(static_cast<IUnknown*>(Tunnel().Get()), static_cast<IUnknown*>(tunnel.Get()));

  // The page is still active after the first Apply, so this also shows that a second one picks up
  // later edits.
  Control<QLineEdit>(kPassword)->setText(QStringLiteral("new"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_NE(SavedXml(tunnel.Get()).find(u"Password=\"new\""), std::u16string::npos);
}

TEST_F(TunnelPageTest, ThePlatformsSettingsBoxDisablesTheProxyFields) {
  ComPtr<IZLStreamTcpHttpTunnel> tunnel = GiveTunnel(u"old");
  // Set before the page is activated, since the box and the state of the fields are loaded from
  // the tunnel at that point.
  ASSERT_EQ(tunnel->put_IESettings(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  auto* box = Control<QCheckBox>(kSystemSettings);
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(ProxyControlsEnabled(false));
  // A click, as a user would make it, also emits Qt's clicked signal, which setChecked does not.
  // The box starts checked, so the three clicks turn it off, on and off again, and Apply stores
  // off.
  box->click();
  EXPECT_TRUE(ProxyControlsEnabled(true));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  box->click();
  EXPECT_TRUE(ProxyControlsEnabled(false));
  box->click();
  ASSERT_EQ(page_->Apply(), S_OK);
  // Starts as the opposite of the expected value, so the check passes only if the getter has
  // written it.
  VARIANT_BOOL system = VARIANT_TRUE;
  ASSERT_EQ(tunnel->get_IESettings(&system), S_OK);
  EXPECT_EQ(system, VARIANT_FALSE);
}

TEST_F(TunnelPageTest, EmptiedFieldsRemoveTheTunnel) {
  GiveTunnel(u"old");
  ASSERT_EQ(Activate(), S_OK);
  // The password field keeps its placeholder. Emptying address, port and user name is enough to
  // remove the tunnel.
  for (int id : {kProxyAddress, kProxyPort, kUser}) Control<QLineEdit>(id)->clear();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_FALSE(Tunnel());
}

// In the library's sheet on the stream: its second step, typed values and
// Finish give the stream a tunnel.
TEST_F(TunnelPageTest, FinishInTheSheetGivesTheStreamANewTunnel) {
  constexpr int kStepList = 225;
  constexpr int kFinish = 201;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPropertySheet", &clsid), S_OK);
  ComPtr<IZLSPropertySheet> sheet;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                             sheet.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* objects[] = {stream_.Get()};
  ASSERT_EQ(sheet->SetObjects(objects, 1), S_OK);
  // Open runs the dialog and returns only once it is closed, so the steps are handed over
  // beforehand and run in order while it is up.
  const HRESULT hr = platform::test::RunWithDialog(
      [&] { return sheet->Open(nullptr, -1, -1, VARIANT_TRUE); },
      {
          platform::test::Do([](QDialog& dialog) {
            QWidget* steps = platform::test::Control<QWidget>(&dialog, kStepList);
            ASSERT_NE(steps, nullptr);
            // The step's label is found by its object name, "2", and its text confirms that it
            // belongs to the tunnel page.
            auto* step = steps->findChild<QLabel*>(QStringLiteral("2"));
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(step->text(), QStringLiteral("HTTP Tunnel Settings"));
            step->setFocus();
            // Sent straight to the label, so the test does not depend on the window being active.
            // The Return key selects the step.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(step, &press);
          }),
          platform::test::Do([](QDialog& dialog) {
            auto* box = platform::test::Control<QCheckBox>(&dialog, kSystemSettings);
            ASSERT_NE(box, nullptr);
            // The other controls are looked up within this page and not in the whole dialog,
            // because the TCP page in the same sheet uses 202 as well, for its address list.
            QWidget* page = box->parentWidget();
            ASSERT_TRUE(page->isVisible());
            platform::test::Control<QLineEdit>(page, kProxyAddress)->setText(QStringLiteral("127.0.0.1"));
            platform::test::Control<QLineEdit>(page, kProxyPort)->setText(QStringLiteral("3128"));
            platform::test::Control<QLineEdit>(page, kUser)->setText(QStringLiteral("u"));
            platform::test::Control<QLineEdit>(page, kPassword)->setText(QStringLiteral("p"));
          }),
          platform::test::Click(platform::test::ById<QAbstractButton>(kFinish)),
      });
  EXPECT_EQ(hr, S_OK);
  ComPtr<IZLStreamTcpTunnel> tunnel = Tunnel();
  ASSERT_TRUE(tunnel);
  // Only the part with the typed values is looked for; the complete saved form is checked in the
  // test of a new tunnel above.
  EXPECT_NE(SavedXml(tunnel.Get()).find(u"Address=\"127.0.0.1\" Port=\"3128\" UserName=\"u\" Password=\"p\""),
            std::u16string::npos);
}

}  // namespace
