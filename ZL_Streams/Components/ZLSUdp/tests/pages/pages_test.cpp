// The UDP stream's page "ZLStreams.ZLSPPUdp" on a UDP stream from
// ZLSUdp.so, hosted under a plain parent with a site that records its status
// changes. Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include <memory>
#include <vector>

#include "ZLSUdp.h"
#include "kit_registry.h"
#include "recording_page_site.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/guid.h"
#include "platform/registrar.h"
#include "platform/registry.h"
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

constexpr int kPort = 211;
constexpr int kBroadcast = 212;
constexpr int kSendTo = 213;
constexpr int kOutputs = 214;

using RecordingSite = zls_test::RecordingPageSite;

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

class UdpPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSUDP_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPUdp, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamUdp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamUdp,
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
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    stream_.Reset();
    parent_.reset();
    KitRegistry::TearDown();
  }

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
    bool broadcast = false;
    std::vector<std::u16string> outputs;
    bool operator==(const Values&) const = default;
  };
  Values Stored() {
    Values values;
    EXPECT_EQ(stream_->get_Port(&values.port), S_OK);
    VARIANT_BOOL broadcast = VARIANT_FALSE;
    EXPECT_EQ(stream_->get_Broadcast(&broadcast), S_OK);
    values.broadcast = broadcast != VARIANT_FALSE;
    LONG count = 0;
    EXPECT_EQ(stream_->get_OutputCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
      Bstr address;
      EXPECT_EQ(stream_->get_OutputList(i, address.Out()), S_OK);
      values.outputs.push_back(Text(address.Get()));
    }
    return values;
  }
  void Store(const Values& values) {
    ASSERT_EQ(stream_->put_Port(values.port), S_OK);
    ASSERT_EQ(stream_->put_Broadcast(values.broadcast ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(stream_->put_OutputCount(0), S_OK);
    for (std::size_t i = 0; i < values.outputs.size(); ++i) {
      ASSERT_EQ(stream_->put_OutputList(static_cast<LONG>(i), Bstr(values.outputs[i].c_str()).Get()), S_OK);
    }
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamUdp> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(UdpPageTest, ShowsTheSettingsAndStoresThemInOrder) {
  Store(Values{5001, false, {u"10.0.0.1", u"10.0.0.2"}});
  ASSERT_EQ(Activate(), S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Udp Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify UDP stream settings.");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);

  QComboBox* port = Control<QComboBox>(kPort);
  EXPECT_EQ(port->currentText(), QStringLiteral("5001"));
  EXPECT_EQ(port->count(), 80);
  EXPECT_TRUE(Control<QRadioButton>(kSendTo)->isChecked());
  EXPECT_FALSE(Control<QRadioButton>(kBroadcast)->isChecked());
  QLineEdit* outputs = Control<QLineEdit>(kOutputs);
  EXPECT_EQ(outputs->text(), QStringLiteral("10.0.0.1;10.0.0.2"));
  EXPECT_TRUE(outputs->isEnabled());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  // Empty pieces are dropped, blanks are kept as typed.
  port->setEditText(QStringLiteral("6000"));
  outputs->setText(QStringLiteral("10.0.0.5;;10.0.0.6"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Stored(), (Values{6000, false, {u"10.0.0.5", u"10.0.0.6"}}));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// "Broadcast" disables the list but keeps it: the addresses are stored all
// the same, so switching back to "Send To" finds them.
TEST_F(UdpPageTest, BroadcastDisablesTheListAndStillStoresIt) {
  Store(Values{5001, false, {u"10.0.0.1"}});
  ASSERT_EQ(Activate(), S_OK);
  QLineEdit* outputs = Control<QLineEdit>(kOutputs);
  Control<QRadioButton>(kBroadcast)->click();
  EXPECT_FALSE(outputs->isEnabled());
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Stored(), (Values{5001, true, {u"10.0.0.1"}}));

  Control<QRadioButton>(kSendTo)->click();
  EXPECT_TRUE(outputs->isEnabled());
  outputs->clear();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Stored(), (Values{5001, false, {}}));
}

// A port that is not a number, or one the stream refuses, beeps, focuses the
// port box, keeps the page dirty and stores nothing.
TEST_F(UdpPageTest, ABadPortBeepsKeepsThePageDirtyAndStoresNothing) {
  for (const char* typed : {"abc", "70000"}) {
    SCOPED_TRACE(typed);
    Store(Values{5001, false, {u"10.0.0.1"}});
    ASSERT_EQ(Activate(), S_OK);
    platform::test::BeepCounter beeps;
    Control<QComboBox>(kPort)->setEditText(QString::fromLatin1(typed));
    Control<QRadioButton>(kBroadcast)->click();
    Control<QLineEdit>(kOutputs)->setText(QStringLiteral("10.9.9.9"));
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(Stored(), (Values{5001, false, {u"10.0.0.1"}}));
    EXPECT_EQ(parent_->focusWidget(), Control<QWidget>(kPort));
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

TEST_F(UdpPageTest, TheStreamListsThePageAndThePageIsRegistered) {
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPUdp));
  CoTaskMemFree(uuids.pElems);

  CLSID page{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPPUdp", &page), S_OK);
  EXPECT_TRUE(IsEqualGUID(page, CLSID_CZLSPPUdp));
  HKEY key = nullptr;
  const std::u16string path = u"CLSID\\" + platform::GuidToString(CLSID_CZLSPPUdp) + u"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t model[32] = {};
  DWORD size = sizeof model;
  EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(model), u"apartment");
}

}  // namespace
