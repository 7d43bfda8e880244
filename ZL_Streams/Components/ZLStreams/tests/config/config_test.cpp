// The configuration wizard's General and Protocols pages, each hosted alone
// under a parent that records the platform messages it gets, on a
// ZLStreams.ZLStream bound to the kit's transport A. Offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "ZLSTestKit.h"
#include "ZLSWizardMessages.h"
#include "dialog_script.h"
#include "responders.h"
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

// A page site that is also a sheet as far as a page reads it: status
// changes are recorded, named properties come from a small store.
class RecordingSite : public platform::ComObjectRoot<RecordingSite>,
                      public IPropertyPageSite,
                      public IZLSPropertySheet {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPageSite>(),
                                                       Interface<IZLSPropertySheet>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Title(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Advanced(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Advanced(LONG) override { return E_NOTIMPL; }
  HRESULT get_PageAdvanced(VARIANT, LONG*) override { return E_NOTIMPL; }
  HRESULT put_PageAdvanced(VARIANT, LONG) override { return E_NOTIMPL; }
  HRESULT get_NamedPropCount(LONG* count) override { return store.GetItemCount(count); }
  HRESULT put_NamedPropCount(LONG count) override { return store.SetItemCount(count); }
  HRESULT SetObjects(IUnknown**, LONG) override { return E_NOTIMPL; }
  HRESULT Open(HWND, LONG, LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Show(ULONG) override { return E_NOTIMPL; }
  HRESULT IsOpen() override { return E_NOTIMPL; }
  HRESULT GetNamedProperty(VARIANT* key, VARIANT* value) override {
    return store.AccessProperty(key, value, true);
  }
  HRESULT PutNamedProperty(VARIANT* key, VARIANT value) override {
    return store.AccessProperty(key, &value, false);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) override { return S_OK; }
  HRESULT GetWindowPos(LONG*, LONG*) override { return E_NOTIMPL; }

  std::vector<DWORD> statuses;
  CZLNamedPropertyStore store;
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

// One page of the wizard alone, on a stream bound to transport A.
class HostedPageTest : public zls_kit::KitRegistry {
 protected:
  explicit HostedPageTest(const CLSID& page) : pageClass_(page) {}

  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(CoCreateInstance(pageClass_, nullptr, CLSCTX_INPROC_SERVER,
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
  const CLSID pageClass_;
  ComPtr<IZLSPropertyPage> page_;
  ComPtr<IZLStream> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<RecordingParent> parent_;
};

class GeneralPageTest : public HostedPageTest {
 protected:
  GeneralPageTest() : HostedPageTest(CLSID_CZLSPPGeneral) {}
  QComboBox* TypeBox() { return Control<QComboBox>(kType); }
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

// ---- The Protocols page ---------------------------------------------------------------

constexpr int kProtocolList = 222;

class ProtocolsPageTest : public HostedPageTest {
 protected:
  ProtocolsPageTest() : HostedPageTest(CLSID_CZLSPPProtocols) {}

  QListView* List() { return Control<QListView>(kProtocolList); }
  QPoint ItemPoint(int row, int dx) {
    const QRect item = List()->visualRect(List()->model()->index(row, 0));
    return QPoint(item.left() + dx, item.top() + item.height() / 2);
  }
  void ClickTick(int row) {
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(row, 7));
  }
  void DoubleClick(int row) {
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(row, 40));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(row, 40));
  }
  bool Ticked(int row) {
    return List()->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  QString ItemText(int row) { return List()->model()->index(row, 0).data().toString(); }
  bool Carries(const char16_t* progId) {
    ComPtr<IZLSProtocol> protocol;
    return SUCCEEDED(stream_->GetProtocol(Variant(progId), protocol.ReleaseAndGetAddressOf()));
  }
  static std::u16string ProgIdOf(const CLSID& clsid) {
    LPOLESTR text = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(clsid, &text), S_OK);
    std::u16string progId = text ? text : u"";
    CoTaskMemFree(text);
    return progId;
  }
  void Carry(const CLSID& clsid) {
    ComPtr<IZLSProtocol> added;
    ASSERT_EQ(stream_->AddProtocol(Bstr(ProgIdOf(clsid).c_str()).Get(),
                                   added.ReleaseAndGetAddressOf()),
              S_OK);
  }
  static std::u16string Log() {
    Bstr log;
    EXPECT_EQ(Probe()->ProtocolLog(log.Out()), S_OK);
    return Text(log.Get());
  }
  // Rows of the kit's protocols, in the category's order.
  static constexpr int kFake = 0;
  static constexpr int kFake2 = 1;
};

TEST_F(ProtocolsPageTest, ListsTheInstalledProtocolsTickingThoseTheStreamCarries) {
  Carry(CLSID_FakeProtocol2);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  ASSERT_EQ(List()->model()->rowCount(), 2);
  EXPECT_EQ(ItemText(kFake), QStringLiteral("Fake Protocol"));
  EXPECT_EQ(ItemText(kFake2), QStringLiteral("Fake Protocol 2"));
  EXPECT_FALSE(Ticked(kFake));
  EXPECT_TRUE(Ticked(kFake2));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(ProtocolsPageTest, SingleProtocolTickAddsFirstThenRemovesTheOthers) {
  Carry(CLSID_FakeProtocol2);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  Probe()->Reset();
  ClickTick(kFake);
  const std::u16string fake = ProgIdOf(CLSID_FakeProtocol);
  const std::u16string fake2 = ProgIdOf(CLSID_FakeProtocol2);
  EXPECT_TRUE(Carries(fake.c_str()));
  EXPECT_FALSE(Carries(fake2.c_str()));
  EXPECT_TRUE(Ticked(kFake));
  EXPECT_FALSE(Ticked(kFake2));
  const std::u16string log = Log();
  const size_t added = log.find(u"transport:addprotocol");
  const size_t removed = log.find(u"transport:removeprotocol");
  ASSERT_NE(added, std::u16string::npos);
  ASSERT_NE(removed, std::u16string::npos);
  EXPECT_LT(added, removed);
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
}

TEST_F(ProtocolsPageTest, MultiProtocolTickKeepsTheOthers) {
  Variant key(u"MultiProtocol");
  ASSERT_EQ(site_->PutNamedProperty(&key, Variant(LONG{1})), S_OK);
  Carry(CLSID_FakeProtocol2);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  ClickTick(kFake);
  EXPECT_TRUE(Carries(ProgIdOf(CLSID_FakeProtocol).c_str()));
  EXPECT_TRUE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));
  EXPECT_TRUE(Ticked(kFake));
  EXPECT_TRUE(Ticked(kFake2));
}

TEST_F(ProtocolsPageTest, FailedAddUnticksAndKeepsWhatTheStreamCarried) {
  Carry(CLSID_FakeProtocol2);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  Probe()->FailAddProtocol(VARIANT_TRUE);
  platform::test::ScopedMessageBoxAnswers boxes({{"Protocol List", IDOK}});
  ClickTick(kFake);
  EXPECT_FALSE(Ticked(kFake));
  EXPECT_TRUE(Ticked(kFake2));
  EXPECT_TRUE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));
  EXPECT_FALSE(Carries(ProgIdOf(CLSID_FakeProtocol).c_str()));
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text.rfind(u"The protocol could not be added to the stream.\r\n", 0), 0u);
}

TEST_F(ProtocolsPageTest, UntickRemovesAtOnceAndAClickOnTheTextOnlySelects) {
  Carry(CLSID_FakeProtocol2);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(kFake2, 40));
  EXPECT_EQ(List()->currentIndex().row(), kFake2);
  EXPECT_TRUE(Ticked(kFake2));
  EXPECT_TRUE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));

  ClickTick(kFake2);
  EXPECT_FALSE(Ticked(kFake2));
  EXPECT_FALSE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));
}

TEST_F(ProtocolsPageTest, AnUntickedProtocolCannotBeConfigured) {
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  platform::test::ScopedMessageBoxAnswers boxes({{"", IDOK}});
  DoubleClick(kFake);
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, u"Cannot configure a protocol that is not checked.");
}

TEST_F(ProtocolsPageTest, ATickedProtocolOpensItsOwnSheetAtThePagesLevel) {
  Carry(CLSID_FakeProtocol);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  platform::test::RunWithDialog([&] { DoubleClick(kFake); },
                                {platform::test::Do([](QDialog& dialog) {
                                   QFrame* banner = platform::test::Control<QFrame>(&dialog, 224);
                                   ASSERT_NE(banner, nullptr);
                                   EXPECT_EQ(banner->property("title").toString(),
                                             QStringLiteral("Protocol Configuration"));
                                   QWidget* steps = platform::test::Control<QWidget>(&dialog, 225);
                                   ASSERT_NE(steps, nullptr);
                                   QLabel* first = steps->findChild<QLabel*>(QStringLiteral("1"));
                                   ASSERT_NE(first, nullptr);
                                   EXPECT_EQ(first->text(), QStringLiteral("Page A"));
                                   EXPECT_EQ(steps->findChild<QLabel*>(QStringLiteral("2")),
                                             nullptr);
                                 }),
                                 platform::test::Click(
                                     platform::test::ById<QAbstractButton>(IDCANCEL))});
}

}  // namespace
