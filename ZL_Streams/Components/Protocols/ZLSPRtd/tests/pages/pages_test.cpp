// The RTD protocol's basic and advanced pages on a new protocol from
// ZLSPRtd.so, hosted under a plain parent with a recording site or in the
// library's sheet; and the arrows' acceleration. Offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "CZLSUpDownEdit.h"
#include "ZLSPRtd.h"
#include "ZLSTestKit.h"
#include "dialog_script.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "recording_page_site.h"
#include "registry_support.h"
#include "responders.h"

namespace {

using platform::ComObject;
using platform::ComPtr;

using RecordingSite = zls_test::RecordingPageSite;

TEST(UpDownAcceleration, StepsByTheRowWhoseTimeHasPassed) {
  constexpr ZLSUpDownAccel maxLength[] = {{0, 1}, {3, 256}, {6, 1024}};
  constexpr ZLSUpDownAccel lengths[] = {{0, 1}, {3, 3}, {6, 6}};
  EXPECT_EQ(AccelerationStep(0, maxLength), 1);
  EXPECT_EQ(AccelerationStep(2999, maxLength), 1);
  EXPECT_EQ(AccelerationStep(3000, maxLength), 256);
  EXPECT_EQ(AccelerationStep(6500, maxLength), 1024);
  EXPECT_EQ(AccelerationStep(6500, lengths), 6);
  EXPECT_EQ(AccelerationStep(6500, {}), 1);
}

class RtdPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSProtocolRtd, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSProtocolRtd,
                               protocol_.ReleaseAndGetVoidAddressOf()),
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
    protocol_.Reset();
    parent_.reset();
    KitRegistry::TearDown();
  }
  HRESULT Open(const CLSID& page) {
    EXPECT_EQ(CoCreateInstance(page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (!page_) return E_FAIL;
    IUnknown* objects[] = {protocol_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE);
  }
  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  LONG Get(HRESULT (IZLSProtocolRtd::*getter)(LONG*)) {
    LONG value = 0;
    EXPECT_EQ((protocol_.Get()->*getter)(&value), S_OK);
    return value;
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLSProtocolRtd> protocol_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(RtdPageTest, BothPagesAcceptOneRtdProtocolOnly) {
  for (const CLSID& clsid : {CLSID_CZLSPPRtdProtocol, CLSID_CZLSPPRtdProtocolAdv}) {
    ComPtr<IPropertyPage2> page;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page.ReleaseAndGetVoidAddressOf()),
              S_OK);
    RECT rect{0, 0, 300, 195};
    EXPECT_EQ(page->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE), E_POINTER);
    IUnknown* two[] = {protocol_.Get(), protocol_.Get()};
    EXPECT_EQ(page->SetObjects(2, two), E_INVALIDARG);
    ComPtr<IUnknown> other;
    ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               other.ReleaseAndGetVoidAddressOf()),
              S_OK);
    IUnknown* notRtd[] = {other.Get()};
    EXPECT_EQ(page->SetObjects(1, notRtd), E_INVALIDARG);
  }
  struct Titles {
    const CLSID* clsid;
    const char16_t* title;
    const char16_t* help;
    const char16_t* doc;
  };
  for (const Titles& t : {Titles{&CLSID_CZLSPPRtdProtocol, u"RTD Settings", u"Zanovr RTD Settings",
                                 u"Specify Zanovar RTD settings"},
                          Titles{&CLSID_CZLSPPRtdProtocolAdv, u"Advanced RTD Settings",
                                 u"Zanovar RTD Advanced", u"Specify Zanovar RTD advanced settings"}}) {
    ComPtr<IPropertyPage2> page;
    ASSERT_EQ(CoCreateInstance(*t.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page.ReleaseAndGetVoidAddressOf()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), t.title);
    EXPECT_EQ(std::u16string(info.pszHelpFile), t.help);
    EXPECT_EQ(std::u16string(info.pszDocString), t.doc);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
  }
}

// The sheet's step labels: the advanced page from level 1 on.
TEST_F(RtdPageTest, TheSheetShowsTheAdvancedPageFromLevelOne) {
  constexpr int kStepList = 225;
  struct Case {
    LONG advanced;
    QStringList labels;
  };
  for (const Case& c : {Case{0, {QStringLiteral("RTD Settings")}},
                        Case{1, {QStringLiteral("RTD Settings"), QStringLiteral("Advanced RTD Settings")}}}) {
    SCOPED_TRACE(c.advanced);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPropertySheet", &clsid), S_OK);
    ComPtr<IZLSPropertySheet> sheet;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                               sheet.ReleaseAndGetVoidAddressOf()),
              S_OK);
    IUnknown* objects[] = {protocol_.Get()};
    ASSERT_EQ(sheet->SetObjects(objects, 1), S_OK);
    ASSERT_EQ(sheet->put_Advanced(c.advanced), S_OK);
    QStringList labels;
    const HRESULT hr = platform::test::RunWithDialog(
        [&] { return sheet->Open(nullptr, -1, -1, VARIANT_TRUE); },
        {
            platform::test::Do([&](QDialog& dialog) {
              QWidget* list = platform::test::Control<QWidget>(&dialog, kStepList);
              ASSERT_NE(list, nullptr);
              for (int id = 1; id <= 3; ++id)
                if (auto* label = list->findChild<QLabel*>(QString::number(id))) labels.push_back(label->text());
            }),
            platform::test::Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
        });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(labels, c.labels);
  }
}

TEST_F(RtdPageTest, BasicPageShowsTheDefaultsAndTextModeEnablesTheLengths) {
  ASSERT_EQ(Open(CLSID_CZLSPPRtdProtocol), S_OK);
  auto* textMode = Control<QCheckBox>(201);
  EXPECT_FALSE(textMode->isChecked());
  EXPECT_EQ(Control<QLineEdit>(207)->text(), QStringLiteral("8"));
  EXPECT_EQ(Control<QLineEdit>(208)->text(), QStringLiteral("100"));
  for (int id : {207, 208, 209, 210, 211, 212}) EXPECT_FALSE(Control<QWidget>(id)->isEnabled()) << id;
  for (QGroupBox* group : parent_->findChildren<QGroupBox*>()) EXPECT_TRUE(group->isEnabled());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  textMode->click();
  for (int id : {207, 208, 209, 210, 211, 212}) EXPECT_TRUE(Control<QWidget>(id)->isEnabled()) << id;
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  textMode->click();
  EXPECT_FALSE(Control<QWidget>(207)->isEnabled());
}

TEST_F(RtdPageTest, TypedValuesPastTheArrowsAreStoredAsTyped) {
  ASSERT_EQ(protocol_->put_TextMode(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Open(CLSID_CZLSPPRtdProtocol), S_OK);
  Control<QLineEdit>(207)->setText(QStringLiteral("5000"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Get(&IZLSProtocolRtd::get_TabLength), 5000);
  VARIANT_BOOL mode = VARIANT_FALSE;
  ASSERT_EQ(protocol_->get_TextMode(&mode), S_OK);
  EXPECT_EQ(mode, VARIANT_TRUE);

  // The arrows keep to their range.
  auto* arrows = Control<CZLSUpDownEdit>(209);
  Control<QLineEdit>(207)->setText(QStringLiteral("999"));
  arrows->stepBy(1);
  EXPECT_EQ(Control<QLineEdit>(207)->text(), QStringLiteral("999"));
  arrows->stepBy(-1);
  EXPECT_EQ(Control<QLineEdit>(207)->text(), QStringLiteral("998"));
}

TEST_F(RtdPageTest, AnEmptyLengthBeepsAndWritesNothing) {
  ASSERT_EQ(Open(CLSID_CZLSPPRtdProtocol), S_OK);
  platform::test::BeepCounter beeps;
  Control<QCheckBox>(201)->click();
  Control<QLineEdit>(208)->setText(QStringLiteral("120"));
  Control<QLineEdit>(207)->clear();
  EXPECT_EQ(page_->Apply(), E_INVALIDARG);
  EXPECT_EQ(beeps.Count(), 1);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  VARIANT_BOOL mode = VARIANT_TRUE;
  ASSERT_EQ(protocol_->get_TextMode(&mode), S_OK);
  EXPECT_EQ(mode, VARIANT_FALSE);
  EXPECT_EQ(Get(&IZLSProtocolRtd::get_TabLength), 8);
  EXPECT_EQ(Get(&IZLSProtocolRtd::get_LineLength), 100);
}

TEST_F(RtdPageTest, AdvancedPageShowsAndStoresItsThreeValues) {
  ASSERT_EQ(Open(CLSID_CZLSPPRtdProtocolAdv), S_OK);
  EXPECT_EQ(Control<QLineEdit>(202)->text(), QStringLiteral("32768"));
  EXPECT_EQ(Control<QLineEdit>(204)->text(), QStringLiteral("200"));
  auto* checksum = Control<QCheckBox>(206);
  EXPECT_TRUE(checksum->isChecked());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  checksum->click();
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  Control<QLineEdit>(202)->setText(QStringLiteral("2000000"));
  Control<QLineEdit>(204)->setText(QStringLiteral("500"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Get(&IZLSProtocolRtd::get_MaxTransLength), 2000000);
  EXPECT_EQ(Get(&IZLSProtocolRtd::get_SRtdTimeout), 500);
  VARIANT_BOOL useChecksum = VARIANT_TRUE;
  ASSERT_EQ(protocol_->get_UseERtdCS(&useChecksum), S_OK);
  EXPECT_EQ(useChecksum, VARIANT_FALSE);
}

}  // namespace
