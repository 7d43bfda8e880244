// The configuration wizard's General page, hosted alone under a parent that
// records the platform messages it gets, on a ZLStreams.ZLStream bound to the
// kit's transport A. Offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "ZLSTestKit.h"
#include "ZLSWizardMessages.h"
#include "dialog_script.h"
#include "kit_registry.h"
#include "platform/categories.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;

constexpr int kEnable = 207;
constexpr int kType = 206;
constexpr int kName = 205;
constexpr int kEncrypt = 245;
constexpr int kKey = 246;

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

class RecordingSite : public platform::ComObjectRoot<RecordingSite>, public IPropertyPageSite {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPageSite>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  std::vector<DWORD> statuses;
};

// The page's parent: records the types the page reports.
class RecordingParent : public QWidget, public platform::PlatformMessageReceiver {
 public:
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_ZLSCONFIG_TYPESELECTED) picked.push_back(*reinterpret_cast<CLSID*>(wParam));
    return 0;
  }
  std::vector<CLSID> picked;
};

class GeneralPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPGeneral, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLSPropertyPage, page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    stream_ = NewStream(u"ZLSTestKit.FakeTransportA");
    ASSERT_TRUE(stream_);
    ASSERT_EQ(stream_->put_Name(Bstr(u"south").Get()), S_OK);
    ASSERT_EQ(stream_->put_SessionKey(Bstr(u"secret").Get()), S_OK);
    ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    site_ = ComPtr<ComObject<RecordingSite>>(site);
    parent_ = std::make_unique<RecordingParent>();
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

  static ComPtr<IZLStream> NewStream(const char16_t* type) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
    ComPtr<IZLStream> stream;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (stream && type) {
      EXPECT_EQ(stream->put_Type(Variant(type)), S_OK);
    }
    return stream;
  }

  HRESULT Activate(IZLStream* stream, BOOL modal = FALSE) {
    if (stream) {
      IUnknown* objects[] = {stream};
      EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    }
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, modal);
  }

  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  QComboBox* TypeBox() { return Control<QComboBox>(kType); }

  ComPtr<IZLSPropertyPage> page_;
  ComPtr<IZLStream> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<RecordingParent> parent_;
};

TEST_F(GeneralPageTest, LivesOnlyInsideTheWizardAndNeedsItsStream) {
  EXPECT_EQ(Activate(nullptr), E_POINTER);
  page_->SetPageSite(nullptr);
  EXPECT_EQ(Activate(stream_.Get(), TRUE), E_INVALIDARG);
  page_->SetPageSite(nullptr);
  // Only a stream is accepted, and only one.
  ComPtr<IUnknown> protocol;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             protocol.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* objects[] = {protocol.Get()};
  EXPECT_EQ(page_->SetObjects(1, objects), E_INVALIDARG);
  IUnknown* two[] = {stream_.Get(), stream_.Get()};
  EXPECT_EQ(page_->SetObjects(2, two), E_INVALIDARG);
}

TEST_F(GeneralPageTest, LoadsTheSettingsMasksTheKeyAndListsTheInstalledTypes) {
  ASSERT_EQ(stream_->put_Enable(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  EXPECT_FALSE(Control<QCheckBox>(kEnable)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(kEncrypt)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(kName)->text(), QStringLiteral("south"));
  QLineEdit* key = Control<QLineEdit>(kKey);
  EXPECT_EQ(key->text(), QStringLiteral("**********"));
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);

  QComboBox* types = TypeBox();
  ASSERT_EQ(types->count(), 3);
  EXPECT_EQ(types->itemText(0), QStringLiteral("Fake Transport A"));
  EXPECT_EQ(types->itemText(1), QStringLiteral("Fake Transport B"));
  EXPECT_EQ(types->itemText(2), QStringLiteral("Fake Transport C"));
  EXPECT_EQ(types->currentIndex(), 0);
  EXPECT_FALSE(types->itemIcon(0).isNull());
  EXPECT_TRUE(types->itemIcon(1).isNull());

  EXPECT_TRUE(parent_->picked.empty());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_->statuses.empty());
}

TEST_F(GeneralPageTest, StreamWithoutTransportSelectsNoType) {
  ComPtr<IZLStream> bare = NewStream(nullptr);
  ASSERT_EQ(Activate(bare.Get()), S_OK);
  EXPECT_EQ(TypeBox()->count(), 3);
  EXPECT_EQ(TypeBox()->currentIndex(), -1);
}

TEST_F(GeneralPageTest, PickingATypeMarksThePageAndTellsTheParentOnce) {
  Variant before;
  ASSERT_EQ(stream_->get_Type(before.Out()), S_OK);
  ASSERT_EQ(before.vt, VT_BSTR);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  TypeBox()->setCurrentIndex(1);
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  ASSERT_EQ(parent_->picked.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(parent_->picked[0], CLSID_FakeTransportB));
  // Apply never retypes the stream.
  ASSERT_EQ(page_->Apply(), S_OK);
  Variant type;
  ASSERT_EQ(stream_->get_Type(type.Out()), S_OK);
  ASSERT_EQ(type.vt, VT_BSTR);
  EXPECT_EQ(Text(type.bstrVal), Text(before.bstrVal));
}

TEST_F(GeneralPageTest, TheKeyIsWrittenOnlyWhenTheOperatorTypedAnotherOne) {
  struct Case {
    const char* typed;  // null: untouched
    const char16_t* key;
  };
  for (const Case& c : {Case{nullptr, u"secret"}, Case{"**********", u"secret"},
                        Case{"abc", u"abc"}}) {
    SCOPED_TRACE(c.typed ? c.typed : "untouched");
    ASSERT_EQ(stream_->put_SessionKey(Bstr(u"secret").Get()), S_OK);
    ASSERT_EQ(Activate(stream_.Get()), S_OK);
    if (c.typed) {
      Control<QLineEdit>(kKey)->clear();
      QTest::keyClicks(Control<QLineEdit>(kKey), QString::fromLatin1(c.typed));
    }
    ASSERT_EQ(page_->Apply(), S_OK);
    Bstr key;
    ASSERT_EQ(stream_->get_SessionKey(key.Out()), S_OK);
    EXPECT_EQ(Text(key.Get()), c.key);
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

TEST_F(GeneralPageTest, ApplyWritesEnableNameAndEncryption) {
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  Control<QCheckBox>(kEnable)->click();
  Control<QCheckBox>(kEncrypt)->click();
  Control<QLineEdit>(kName)->setText(QStringLiteral("north"));
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  ASSERT_EQ(page_->Apply(), S_OK);
  VARIANT_BOOL enabled = VARIANT_TRUE;
  VARIANT_BOOL encrypted = VARIANT_FALSE;
  Bstr name;
  Bstr key;
  ASSERT_EQ(stream_->get_Enable(&enabled), S_OK);
  ASSERT_EQ(stream_->get_Encrypted(&encrypted), S_OK);
  ASSERT_EQ(stream_->get_Name(name.Out()), S_OK);
  ASSERT_EQ(stream_->get_SessionKey(key.Out()), S_OK);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  EXPECT_EQ(encrypted, VARIANT_TRUE);
  EXPECT_EQ(Text(name.Get()), u"north");
  EXPECT_EQ(Text(key.Get()), u"secret");
  EXPECT_EQ(site_->statuses,
            (std::vector<DWORD>{PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_CLEAN}));
}

TEST_F(GeneralPageTest, TheTypeListIsReadOncePerProcess) {
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  ASSERT_EQ(TypeBox()->count(), 3);
  page_->Deactivate();
  page_->SetPageSite(nullptr);

  // A fourth class joins the category: the copy already read stays.
  ComPtr<ICatRegister> categories;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatRegister, categories.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CATID category = CATID_ZLStream;
  CLSID late = CLSID_FakeTransportC;
  late.Data1 ^= 0x10;
  ASSERT_EQ(categories->RegisterClassImplCategories(late, 1, &category), S_OK);

  ComPtr<IZLSPropertyPage> second;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPGeneral, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IZLSPropertyPage, second.ReleaseAndGetVoidAddressOf()),
            S_OK);
  page_ = second;
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  EXPECT_EQ(TypeBox()->count(), 3);
}

}  // namespace
