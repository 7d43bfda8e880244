// The multicast stream's page "ZLStreams.ZLSPPUdpM" on a multicast stream
// from ZLSUdpM.so, hosted under a plain parent with a site that records its
// status changes. Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "ZLSUdpM.h"
#include "kit_registry.h"
#include "recording_page_site.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/window.h"
#include "registry_support.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/qt_loop.h"
#include "responders.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;

// These repeat the ids the page class gives its controls. The test finds the controls by them, so
// both places must change together.
constexpr int kPort = 201;
constexpr int kAddress = 202;
constexpr int kTtl = 203;

using RecordingSite = zls_test::RecordingPageSite;

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

// Gives each test a new page and a new stream, created through the registered module as a client
// would. The two are not connected until Activate() is called, so a test can set up the stream
// first.
class UdpMPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    // Must come first: the CoCreateInstance calls below find their classes through this
    // registration.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSUDPM_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPUdpM, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamUdpM, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamUdpM,
                               stream_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    site_ = ComPtr<ComObject<RecordingSite>>(site);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp has failed, so the page may be null here.
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    stream_.Reset();
    // The host widget goes after the page has been deactivated and released, as the page's window
    // lives under it.
    parent_.reset();
    KitRegistry::TearDown();
  }

  // Object and site are set before the activation, because the page fills its boxes from the
  // stream. It can be called again after Deactivate(), as the second test does in each round.
  HRESULT Activate() {
    IUnknown* objects[] = {stream_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE);
  }
  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  struct Values {
    LONG port = 0;
    std::u16string address;
    LONG ttl = 0;
    // Compares port, address and TTL together, so one EXPECT_EQ covers the three stored values.
    bool operator==(const Values&) const = default;
  };
  // Reads the stream and not the controls, and so shows what Apply() really wrote.
  Values Stored() {
    Values values;
    EXPECT_EQ(stream_->get_Port(&values.port), S_OK);
    Bstr address;
    EXPECT_EQ(stream_->get_Address(address.Out()), S_OK);
    values.address = Text(address.Get());
    EXPECT_EQ(stream_->get_TTL(&values.ttl), S_OK);
    return values;
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamUdpM> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(UdpMPageTest, ShowsTheSettingsAndStoresAllThree) {
  // A new stream takes its TTL from the system, so the test sets a known one. Port and address are
  // checked at their defaults.
  ASSERT_EQ(stream_->put_TTL(8), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"UDP MultiCast Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify UDP Multicast Stream Settings");
  // The strings of PROPPAGEINFO belong to the caller, who has to free them.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);

  QComboBox* ttl = Control<QComboBox>(kTtl);
  ASSERT_EQ(ttl->count(), 255);
  EXPECT_EQ(ttl->itemText(0), QStringLiteral("1"));
  EXPECT_EQ(ttl->itemText(254), QStringLiteral("255"));
  EXPECT_EQ(ttl->currentText(), QStringLiteral("8"));
  QComboBox* port = Control<QComboBox>(kPort);
  EXPECT_EQ(port->currentText(), QStringLiteral("4444"));
  EXPECT_EQ(port->count(), 80);
  EXPECT_EQ(Control<QLineEdit>(kAddress)->text(), QStringLiteral("224.0.0.1"));
  // Filling the boxes must not count as an edit.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  port->setEditText(QStringLiteral("5000"));
  Control<QLineEdit>(kAddress)->setText(QStringLiteral("239.1.1.1"));
  // The list starts at 1, so index 31 chooses TTL 32, the value expected below.
  ttl->setCurrentIndex(31);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Stored(), (Values{5000, u"239.1.1.1", 32}));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// A box without a number, or a value the stream refuses, beeps, keeps the
// page dirty and writes nothing after it.
TEST_F(UdpMPageTest, ABadValueBeepsKeepsThePageDirtyAndStoresNothingAfterIt) {
  // `focused` is the id of the control that should have the focus after the refusal.
  struct Case {
    const char* port;
    const char* ttl;
    HRESULT expected;
    int focused;
  };
  // "abc" and "x" fail when the boxes are read; 70000 is a number, but the stream refuses it as a
  // port. A TTL of 256 would not fit this list: port and address would be stored before its
  // refusal, and the comparison with `before` would fail.
  for (const Case& c : {Case{"abc", "8", E_INVALIDARG, kPort}, Case{"5000", "x", E_INVALIDARG, kTtl},
                        Case{"70000", "8", E_INVALIDARG, kPort}}) {
    SCOPED_TRACE(std::string(c.port) + " " + c.ttl);
    ASSERT_EQ(Activate(), S_OK);
    const Values before = Stored();
    // Made anew in each round, so that only this round's beep is counted.
    platform::test::BeepCounter beeps;
    Control<QComboBox>(kPort)->setEditText(QString::fromLatin1(c.port));
    Control<QComboBox>(kTtl)->setEditText(QString::fromLatin1(c.ttl));
    // A good address is typed as well: if Apply() wrote it in spite of the bad number, Stored()
    // would differ.
    Control<QLineEdit>(kAddress)->setText(QStringLiteral("239.9.9.9"));
    EXPECT_EQ(page_->Apply(), c.expected);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(parent_->focusWidget(), Control<QWidget>(c.focused));
    // Ends the round so that the next Activate() loads the boxes from the unchanged stream again.
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

}  // namespace
