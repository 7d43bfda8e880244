// The configuration wizard "ZLStreams.ZLSConfig" on a ZLStreams.ZLStream bound
// to the kit's transport A, and its General and Protocols pages, each hosted
// alone under a parent that records the platform messages it gets.
// Offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QWidget>

#include <chrono>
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
#include "platform/unicode.h"
#include "platform/conversions.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "recording_page_site.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;
using zls_test::MakeSite;
using zls_test::RecordingSite;

// Control ids of the General page. kType and kName also serve the wizard tests, because there the
// same page sits inside the dialog and its controls are looked up from the dialog down.
constexpr int kEnable = 207;
constexpr int kType = 206;
constexpr int kName = 205;
constexpr int kEncrypt = 245;
constexpr int kKey = 246;

// A null BSTR reads as an empty string. The length comes from SysStringLen, so text with an
// embedded null character is compared in full.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

// A new stream by ProgID, of the transport `type` when one is given.
ComPtr<IZLStream> NewStream(const char16_t* type) {
  // The checks here are EXPECT ones, since ASSERT can't be used in a function that returns a
  // value. After a failure the result may be null, so the fixtures assert on it before they use
  // it.
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
  ComPtr<IZLStream> stream;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             stream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // With a null type the stream stays without a transport, the state that the "bare" stream tests
  // start from.
  if (stream && type) {
    EXPECT_EQ(stream->put_Type(Variant(type)), S_OK);
  }
  return stream;
}

// The page's parent: records the types the page reports.
class RecordingParent : public QWidget, public platform::PlatformMessageReceiver {
 public:
  // wParam carries a pointer to the picked CLSID. The value is copied while the message is being
  // handled, so `picked` doesn't depend on how long the sender keeps it.
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_ZLSCONFIG_TYPESELECTED) picked.push_back(*reinterpret_cast<CLSID*>(wParam));
    return 0;
  }
  std::vector<CLSID> picked;
};

// One page of the wizard alone, on a stream bound to transport A.
class HostedPageTest : public zls_kit::KitRegistry {
 protected:
  // The derived fixture chooses the page class. The page itself is created in SetUp, after the
  // base fixture has done its own set-up.
  explicit HostedPageTest(const CLSID& page) : pageClass_(page) {}

  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(CoCreateInstance(pageClass_, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLSPropertyPage, page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    stream_ = NewStream(u"ZLSTestKit.FakeTransportA");
    ASSERT_TRUE(stream_);
    // "south" and "secret" are the starting values that the tests compare with, both for what a
    // page loads and for what an Apply must leave alone.
    ASSERT_EQ(stream_->put_Name(Bstr(u"south").Get()), S_OK);
    ASSERT_EQ(stream_->put_SessionKey(Bstr(u"secret").Get()), S_OK);
    // The site is only made here. Activate attaches it, so a test can still put properties on it
    // that the page will find when it starts.
    site_ = MakeSite();
    ASSERT_TRUE(site_);
    parent_ = std::make_unique<RecordingParent>();
    parent_->resize(400, 300);
    parent_->show();
  }
  // The page goes before its parent: it is deactivated while the parent window it was activated
  // under still exists, and its site is taken away before the page is released. The check on page_
  // covers a SetUp that stopped before the page was created.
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


  // Runs the page's start in its fixed order: objects, site, then Activate. Only the last result
  // is returned, so a test can expect it to fail, while the first two are checked here. A null
  // stream skips SetObjects, which leaves the page without an object.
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
    // The search starts at the parent, so a control is found only once Activate has built the page
    // under it.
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
  // No object was ever given to the page, so activation fails with E_POINTER although the site is
  // in place.
  EXPECT_EQ(Activate(nullptr), E_POINTER);
  page_->SetPageSite(nullptr);
  // The stream is now valid and only the modal flag differs from a normal start, so the flag is
  // what is refused.
  EXPECT_EQ(Activate(stream_.Get(), TRUE), E_INVALIDARG);
  page_->SetPageSite(nullptr);
  // Only a stream is accepted, and only one.
  ComPtr<IUnknown> protocol;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             protocol.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* objects[] = {protocol.Get()};
  EXPECT_EQ(page_->SetObjects(1, objects), E_INVALIDARG);
  // The same valid stream is passed twice, so it is the count that is refused and not one of the
  // objects.
  IUnknown* two[] = {stream_.Get(), stream_.Get()};
  EXPECT_EQ(page_->SetObjects(2, two), E_INVALIDARG);
}

TEST_F(GeneralPageTest, LoadsTheSettingsMasksTheKeyAndListsTheInstalledTypes) {
  // Both flags are set before Activate because the page reads the stream's settings when it
  // starts.
  ASSERT_EQ(stream_->put_Enable(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  EXPECT_FALSE(Control<QCheckBox>(kEnable)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(kEncrypt)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(kName)->text(), QStringLiteral("south"));
  QLineEdit* key = Control<QLineEdit>(kKey);
  // The mask has ten characters while "secret" has six, so the box gives away neither the key nor
  // its length.
  EXPECT_EQ(key->text(), QStringLiteral("**********"));
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);

  QComboBox* types = TypeBox();
  ASSERT_EQ(types->count(), 3);
  EXPECT_EQ(types->itemText(0), QStringLiteral("Fake Transport A"));
  EXPECT_EQ(types->itemText(1), QStringLiteral("Fake Transport B"));
  EXPECT_EQ(types->itemText(2), QStringLiteral("Fake Transport C"));
  // Row 0 is the transport that SetUp gave to the stream, so the page has matched the stream's
  // type to a row of the list.
  EXPECT_EQ(types->currentIndex(), 0);
  EXPECT_FALSE(types->itemIcon(0).isNull());
  EXPECT_TRUE(types->itemIcon(1).isNull());

  // Filling the controls also changes them, and selects a row in the type box. None of this may
  // count as an edit: no type is reported, the page is not dirty and the site hears nothing.
  EXPECT_TRUE(parent_->picked.empty());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_->statuses.empty());
}

TEST_F(GeneralPageTest, StreamWithoutTransportSelectsNoType) {
  ComPtr<IZLStream> bare = NewStream(nullptr);
  ASSERT_EQ(Activate(bare.Get()), S_OK);
  EXPECT_EQ(TypeBox()->count(), 3);
  // -1 is Qt's index for no selection. The three types are still listed, so the operator can pick
  // one.
  EXPECT_EQ(TypeBox()->currentIndex(), -1);
}

TEST_F(GeneralPageTest, PickingATypeMarksThePageAndTellsTheParentOnce) {
  // The type is read first and compared as a whole at the end, so the test doesn't depend on how
  // the stream spells its ProgID.
  Variant before;
  ASSERT_EQ(stream_->get_Type(before.Out()), S_OK);
  ASSERT_EQ(before.vt, VT_BSTR);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  // Row 1 is transport B. Changing the index from code raises the same change signal in Qt as a
  // pick by the operator.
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

// Apply tells an unchanged key by the mask text. Left alone or typed back as ten asterisks, the
// box keeps "secret"; "abc" replaces it. A key that equals the mask therefore can't be entered on
// this page.
TEST_F(GeneralPageTest, TheKeyIsWrittenOnlyWhenTheOperatorTypedAnotherOne) {
  struct Case {
    const char* typed;  // null: untouched
    const char16_t* key;
  };
  for (const Case& c : {Case{nullptr, u"secret"}, Case{"**********", u"secret"},
                        Case{"abc", u"abc"}}) {
    SCOPED_TRACE(c.typed ? c.typed : "untouched");
    // Each case starts from the same key, so a key written by one case can't decide the result of
    // the next.
    ASSERT_EQ(stream_->put_SessionKey(Bstr(u"secret").Get()), S_OK);
    ASSERT_EQ(Activate(stream_.Get()), S_OK);
    if (c.typed) {
      // The mask is cleared first; otherwise the typed characters would be added to the asterisks
      // instead of replacing them.
      Control<QLineEdit>(kKey)->clear();
      QTest::keyClicks(Control<QLineEdit>(kKey), QString::fromLatin1(c.typed));
    }
    ASSERT_EQ(page_->Apply(), S_OK);
    Bstr key;
    ASSERT_EQ(stream_->get_SessionKey(key.Out()), S_OK);
    EXPECT_EQ(Text(key.Get()), c.key);
    // The loop uses one page object for every case, so the page must be stopped and detached
    // before it is activated again. The next activation also reloads the key box from the stream.
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

TEST_F(GeneralPageTest, ApplyWritesEnableNameAndEncryption) {
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  Control<QCheckBox>(kEnable)->click();
  Control<QCheckBox>(kEncrypt)->click();
  Control<QLineEdit>(kName)->setText(QStringLiteral("north"));
  // Three controls were changed but the site was told once: the page reports the step from clean
  // to dirty and not each edit.
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  ASSERT_EQ(page_->Apply(), S_OK);
  // Both flags start with the opposite of the expected value, so a getter that returned S_OK
  // without writing its result would fail the test.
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
  // The key box was not touched, so writing the other settings must not store the mask as the key.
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
  // Flipping one bit gives a CLSID that differs from transport C's. It is only entered in the
  // category, which is enough to make a fresh reading of the category find one more class.
  late.Data1 ^= 0x10;
  ASSERT_EQ(categories->RegisterClassImplCategories(late, 1, &category), S_OK);

  ComPtr<IZLSPropertyPage> second;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPGeneral, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IZLSPropertyPage, second.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Putting the second page in page_ releases the first one and lets Activate and TearDown work on
  // the new one. A new object that still lists three types shows that the list is not kept per
  // page.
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
  // The point is in viewport coordinates, where QTest sends its clicks: dx pixels from the row's
  // left edge and halfway down the row. The row must be laid out already, so the page has to be
  // active.
  QPoint ItemPoint(int row, int dx) {
    const QRect item = List()->visualRect(List()->model()->index(row, 0));
    return QPoint(item.left() + dx, item.top() + item.height() / 2);
  }
  void ClickTick(int row) {
    // Seven pixels from the left edge falls on the tick box. The other helper uses 40, which falls
    // on the text and leaves the tick alone.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(row, 7));
  }
  void DoubleClick(int row) {
    // A plain click comes before the double click, as it would from a real mouse. Both hit the
    // text, so neither changes the tick.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(row, 40));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(row, 40));
  }
  bool Ticked(int row) {
    return List()->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  QString ItemText(int row) { return List()->model()->index(row, 0).data().toString(); }
  // Asks the stream itself and not the list. The tests check both, because the tick and the stream
  // could disagree after a failed change.
  bool Carries(const char16_t* progId) {
    ComPtr<IZLSProtocol> protocol;
    return SUCCEEDED(stream_->GetProtocol(Variant(progId), protocol.ReleaseAndGetAddressOf()));
  }
  // ProgIDFromCLSID allocates the text and the caller frees it. CoTaskMemFree accepts null, so the
  // failure path needs no branch of its own.
  static std::u16string ProgIdOf(const CLSID& clsid) {
    LPOLESTR text = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(clsid, &text), S_OK);
    std::u16string progId = text ? text : u"";
    CoTaskMemFree(text);
    return progId;
  }
  // A failed ASSERT leaves only this helper, not the test that called it. Call it before Activate
  // when the page should show the protocol as ticked, since the ticks are set as the page loads.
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
  // Only the second protocol is carried, so a page that ticked by position or ticked every row
  // would fail.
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
  // Carrying the protocol above already went through AddProtocol. Without this reset its entry
  // would come first in the log, and the add would seem to precede the remove whatever the page
  // did.
  Probe()->Reset();
  ClickTick(kFake);
  const std::u16string fake = ProgIdOf(CLSID_FakeProtocol);
  const std::u16string fake2 = ProgIdOf(CLSID_FakeProtocol2);
  EXPECT_TRUE(Carries(fake.c_str()));
  EXPECT_FALSE(Carries(fake2.c_str()));
  EXPECT_TRUE(Ticked(kFake));
  EXPECT_FALSE(Ticked(kFake2));
  const std::u16string log = Log();
  // The two positions in the log give the order of the calls. Adding first means that a refused
  // add leaves the stream with its former protocol.
  const size_t added = log.find(u"transport:addprotocol");
  const size_t removed = log.find(u"transport:removeprotocol");
  ASSERT_NE(added, std::u16string::npos);
  ASSERT_NE(removed, std::u16string::npos);
  EXPECT_LT(added, removed);
  // The add and the remove belong to one click, so the site hears of one change.
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
}

TEST_F(ProtocolsPageTest, MultiProtocolTickKeepsTheOthers) {
  // The page takes this setting from its site, not from the stream, so it must be there before
  // Activate. Without it, ticking one protocol drops the others, as the test above shows.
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
  // This comes after Carry, which needs AddProtocol to succeed.
  Probe()->FailAddProtocol(VARIANT_TRUE);
  // Supplies the answer to the error box in advance, as nobody is there to press OK, and keeps the
  // request for the checks below.
  platform::test::ScopedMessageBoxAnswers boxes({{"Protocol List", IDOK}});
  ClickTick(kFake);
  EXPECT_FALSE(Ticked(kFake));
  EXPECT_TRUE(Ticked(kFake2));
  EXPECT_TRUE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));
  EXPECT_FALSE(Carries(ProgIdOf(CLSID_FakeProtocol).c_str()));
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // test. The text after the line break is left open.
  EXPECT_EQ(requests[0].text.rfind(u"The protocol could not be added to the stream.\r\n", 0), 0u);
}

TEST_F(ProtocolsPageTest, UntickRemovesAtOnceAndAClickOnTheTextOnlySelects) {
  Carry(CLSID_FakeProtocol2);
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  // Offset 40 is on the text: the row becomes current, but the tick and the stream stay as they
  // were.
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(kFake2, 40));
  EXPECT_EQ(List()->currentIndex().row(), kFake2);
  EXPECT_TRUE(Ticked(kFake2));
  EXPECT_TRUE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));

  ClickTick(kFake2);
  EXPECT_FALSE(Ticked(kFake2));
  // Apply was not called, so the protocol left the stream with the click itself.
  EXPECT_FALSE(Carries(ProgIdOf(CLSID_FakeProtocol2).c_str()));
}

TEST_F(ProtocolsPageTest, AnUntickedProtocolCannotBeConfigured) {
  ASSERT_EQ(Activate(stream_.Get()), S_OK);
  platform::test::ScopedMessageBoxAnswers boxes({{"", IDOK}});
  // Nothing was carried, so row 0 is unticked and the double click must end in a message instead
  // of the protocol's sheet.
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
                                   // Each step label is named by its number, counted from 1.
                                   // Finding "1" but no "2" proves that the sheet has exactly one
                                   // page.
                                   QLabel* first = steps->findChild<QLabel*>(QStringLiteral("1"));
                                   ASSERT_NE(first, nullptr);
                                   EXPECT_EQ(first->text(), QStringLiteral("Page A"));
                                   EXPECT_EQ(steps->findChild<QLabel*>(QStringLiteral("2")),
                                             nullptr);
                                 }),
                                 platform::test::Click(
                                     platform::test::ById<QAbstractButton>(IDCANCEL))});
}

// ---- The wizard ----------------------------------------------------------------------

constexpr int kWizardBanner = 223;
constexpr int kWizardSteps = 208;
constexpr int kFinish = 201;
constexpr int kApply = 3;

// Records the messages a modeless wizard posts to its parent.
class RecordingWindow : public platform::MessageWindow {
 public:
  struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Whether the wizard was still open when the message arrived. It has to be noted at that
    // moment, because by the time the test looks the wizard has closed in any case.
    bool wizardOpen;
  };
  // IsOpen also succeeds with S_FALSE, so only S_OK counts as open. Without a wizard pointer the
  // flag is simply false.
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ZLSPROPSHEET_APPLY || message == WM_ZLSPROPSHEET_CLOSE)
      messages.push_back({message, wParam, lParam, wizard && wizard->IsOpen() == S_OK});
    return 0;
  }
  std::vector<Message> messages;
  // Not owned and not reference counted: the fixture's wizard_ keeps the object alive while
  // messages can arrive.
  IZLSPropertySheet* wizard = nullptr;
};

class WizardTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSConfig", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet2,
                               wizard_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // The caller's own stream. The wizard edits a copy, so the tests look at this one to see what
    // really reached the caller.
    caller_ = NewStream(u"ZLSTestKit.FakeTransportA");
    ASSERT_TRUE(caller_);
    ASSERT_EQ(caller_->put_Name(Bstr(u"south").Get()), S_OK);
  }
  void TearDown() override {
    // A test that stopped early can leave a modeless window open, so the wizard is closed before
    // its last reference goes.
    if (wizard_) wizard_->Close();
    wizard_.Reset();
    caller_.Reset();
    // Widgets passed to deleteLater are not destroyed until such events are delivered, and no
    // event loop is running here. Sending them now destroys the widgets before the base fixture
    // takes its set-up down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KitRegistry::TearDown();
  }

  IZLSPropertySheet* Wizard() { return wizard_.Get(); }
  // The sheet takes the array first and the count second, the reverse of the page's SetObjects.
  void Give(IZLStream* stream) {
    IUnknown* objects[] = {stream};
    ASSERT_EQ(Wizard()->SetObjects(objects, 1), S_OK);
  }
  // Returns what Open returned: S_OK after Finish, S_FALSE after Cancel. A script must therefore
  // end with a step that closes the dialog. The default of -1 for both coordinates centres the
  // window.
  HRESULT RunModal(std::vector<platform::test::DialogAction> script, LONG x = -1, LONG y = -1) {
    return platform::test::RunWithDialog(
        [&] { return Wizard()->Open(nullptr, x, y, VARIANT_TRUE); }, std::move(script));
  }
  static QStringList Steps(QDialog& dialog) {
    QStringList titles;
    QWidget* list = platform::test::Control<QWidget>(&dialog, kWizardSteps);
    // The labels are numbered from 1 without gaps, so the first missing number ends the list. If
    // the list itself isn't found the result is empty, and the comparison in the test fails.
    for (int id = 1; list; ++id) {
      auto* label = list->findChild<QLabel*>(QString::number(id));
      if (!label) break;
      titles << label->text();
    }
    return titles;
  }
  static QAbstractButton* Button(QDialog& dialog, int id) {
    return platform::test::Control<QAbstractButton>(&dialog, id);
  }
  static QLineEdit* NameBox(QDialog& dialog) {
    return platform::test::Control<QLineEdit>(&dialog, kName);
  }
  static std::u16string NameOf(IZLStream* stream) {
    Bstr name;
    EXPECT_EQ(stream->get_Name(name.Out()), S_OK);
    return Text(name.Get());
  }
  // A stream without a transport gives an empty string here, whether get_Type fails or returns
  // something other than text.
  static std::u16string TypeOf(IZLStream* stream) {
    Variant type;
    if (FAILED(stream->get_Type(type.Out())) || type.vt != VT_BSTR) return u"";
    return Text(type.bstrVal);
  }
  static platform::test::DialogAction Click(int id) {
    return platform::test::Click(platform::test::ById<QAbstractButton>(id));
  }
  // Picks a type on the General page as the operator does, then lets the
  // wizard's posted retype run (a bounded pump of the loop).
  static platform::test::DialogAction Pick(int item) {
    // The row is captured by value because the action runs later, when Pick has long returned.
    return platform::test::Do([item](QDialog& dialog) {
      QComboBox* types = platform::test::Control<QComboBox>(&dialog, kType);
      ASSERT_NE(types, nullptr);
      types->setCurrentIndex(item);
      // The retype is already queued: serving the queue needs no waiting.
      for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    });
  }

  ComPtr<IZLSPropertySheet2> wizard_;
  ComPtr<IZLStream> caller_;
};

// The steps for transport A with every page shown: A brings Page A and Page B, and the other two
// belong to the wizard. Transport B brings no page of its own.
const QStringList kAllSteps = {QStringLiteral("General"), QStringLiteral("Page A"),
                               QStringLiteral("Page B"), QStringLiteral("Protocol List")};

TEST_F(WizardTest, ShowsTheGeneralTransportAndProtocolPagesAndCancelChangesNothing) {
  LONG advanced = 0;
  ASSERT_EQ(Wizard()->get_Advanced(&advanced), S_OK);
  EXPECT_EQ(advanced, 1);
  Give(caller_.Get());
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZLStreams Wizard"));
        QFrame* banner = platform::test::Control<QFrame>(&dialog, kWizardBanner);
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->property("title").toString(),
                  QStringLiteral("ZLStream Configuration Wizard"));
        EXPECT_EQ(Steps(dialog), kAllSteps);
        EXPECT_TRUE(Button(dialog, kFinish)->isEnabled());
        // Finish is available at once because the stream has a transport, while Apply waits for
        // the first edit.
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
        NameBox(dialog)->setText(QStringLiteral("north"));
        EXPECT_TRUE(Button(dialog, kApply)->isEnabled());
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
  // The edit was made in the copy, and Cancel drops that copy.
  EXPECT_EQ(NameOf(caller_.Get()), u"south");
}

TEST_F(WizardTest, AdvancedZeroLeavesOutTheProtocolsAndTheTransportsHigherPages) {
  Give(caller_.Get());
  // Advanced starts at 1. It is set before Open here, so the steps are built without Page B and
  // the protocol list.
  ASSERT_EQ(Wizard()->put_Advanced(0), S_OK);
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) {
        EXPECT_EQ(Steps(dialog), (QStringList{QStringLiteral("General"), QStringLiteral("Page A")}));
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(WizardTest, StreamWithoutTransportCanFinishOnlyOnceATypeIsPicked) {
  ComPtr<IZLStream> bare = NewStream(nullptr);
  Give(bare.Get());
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) {
        EXPECT_EQ(Steps(dialog),
                  (QStringList{QStringLiteral("General"), QStringLiteral("Protocol List")}));
        EXPECT_FALSE(Button(dialog, kFinish)->isEnabled());
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
        // Typed before a type is picked, so that the check after the pick shows the name surviving
        // the rebuild of the pages.
        NameBox(dialog)->setText(QStringLiteral("north"));
      }),
      Pick(0),
      platform::test::Do([](QDialog& dialog) {
        EXPECT_TRUE(Button(dialog, kFinish)->isEnabled());
        EXPECT_EQ(Steps(dialog), kAllSteps);
        EXPECT_EQ(NameBox(dialog)->text(), QStringLiteral("north"));
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
  // The pick changed the type of the copy only, so after Cancel the caller's stream still has no
  // transport.
  EXPECT_EQ(TypeOf(bare.Get()), u"");
}

// The counters are read with A's pages already built. Picking B and then A adds one to each, and
// the second pick of A adds nothing: a count of 1 would end at 2, not 3.
TEST_F(WizardTest, PickingTheSameTypeAgainRebuildsNothing) {
  Give(caller_.Get());
  LONG createdA = 0;
  LONG createdB = 0;
  const HRESULT hr = RunModal({
      platform::test::Do([&](QDialog&) {
        createdA = Created(4);
        createdB = Created(5);
      }),
      Pick(1),
      Pick(0),
      Pick(0),
      platform::test::Do([&](QDialog& dialog) {
        // B's pages went and A's came back once.
        EXPECT_EQ(Created(4), createdA + 1);
        EXPECT_EQ(Created(5), createdB + 1);
        EXPECT_EQ(Steps(dialog), kAllSteps);
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(WizardTest, PickingAnotherTypeKeepsTheNameAndFinishRetypesTheCaller) {
  Give(caller_.Get());
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) { NameBox(dialog)->setText(QStringLiteral("north")); }),
      Pick(1),
      platform::test::Do([](QDialog& dialog) {
        EXPECT_EQ(Steps(dialog),
                  (QStringList{QStringLiteral("General"), QStringLiteral("Protocol List")}));
        EXPECT_EQ(NameBox(dialog)->text(), QStringLiteral("north"));
      }),
      Click(kFinish),
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(NameOf(caller_.Get()), u"north");
  // Only the start of the ProgID is compared, so a suffix after the name is allowed.
  EXPECT_EQ(TypeOf(caller_.Get()).rfind(u"ZLSTestKit.FakeTransportB", 0), 0u)
      << platform::Utf16ToUtf8(TypeOf(caller_.Get()));
}

TEST_F(WizardTest, ApplyOnAnOpenStreamRewritesItAndOpensItAgainAndCancelKeepsThat) {
  // The stream is opened before the wizard gets it, so the settings have to be replaced on a
  // stream that is in use.
  ASSERT_EQ(caller_->Open(), S_OK);
  Give(caller_.Get());
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) { NameBox(dialog)->setText(QStringLiteral("north")); }),
      Click(kApply),
      platform::test::Do([](QDialog& dialog) { EXPECT_FALSE(Button(dialog, kApply)->isEnabled()); }),
      Click(IDCANCEL),
  });
  // Cancel still reports S_FALSE after a successful Apply. The result tells how the wizard was
  // closed, not whether the stream was changed.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(NameOf(caller_.Get()), u"north");
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(caller_->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
}

TEST_F(WizardTest, AFailingPageKeepsTheWizardOpenAndCopiesNothing) {
  Give(caller_.Get());
  // The failure is set on the transport's page and not on the General page, where the name is
  // edited. One page that refuses is enough to stop the copy to the caller.
  Probe()->FailPageApply(VARIANT_TRUE);
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) { NameBox(dialog)->setText(QStringLiteral("north")); }),
      Click(kFinish),
      platform::test::Do([](QDialog& dialog) {
        EXPECT_TRUE(dialog.isVisible());
        // The wizard opened on the General page, so the visible transport page shows that it has
        // turned to the page that failed.
        QWidget* page = dialog.findChild<QWidget*>(QStringLiteral("FakePageA"));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(NameOf(caller_.Get()), u"south");
}

TEST_F(WizardTest, AFailedCopyPutsTheFormerSettingsBackReopensAndTellsTheOperator) {
  ASSERT_EQ(caller_->Open(), S_OK);
  Give(caller_.Get());
  // Just one load is made to fail: the copy to the caller. The next one, which puts the former
  // settings back, has to succeed.
  Probe()->FailStreamLoads(1);
  platform::test::ScopedMessageBoxAnswers boxes({{"ZLStream Configuration Wizard", IDOK}});
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) { NameBox(dialog)->setText(QStringLiteral("north")); }),
      Click(kFinish),
      platform::test::Do([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text.rfind(u"The settings could not be applied to the stream.\r\n", 0), 0u);
  EXPECT_EQ(NameOf(caller_.Get()), u"south");
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(caller_->get_IsOpen(&open), S_OK);
  // The stream was open before the attempt, so it must be open again even though the new settings
  // were refused.
  EXPECT_EQ(open, VARIANT_TRUE);
}

TEST_F(WizardTest, NamedItemsAndProtocolsSurviveARoundTrip) {
  // Items with and without a name are mixed, so the round trip has to keep the names, the values
  // and the order.
  Variant first(LONG{0});
  ASSERT_EQ(caller_->PutNamedProperty(&first, Variant(LONG{7})), S_OK);
  Variant mode(u"Mode");
  ASSERT_EQ(caller_->PutNamedProperty(&mode, Variant(u"x")), S_OK);
  Variant third(LONG{2});
  ASSERT_EQ(caller_->PutNamedProperty(&third, Variant(LONG{9})), S_OK);
  ComPtr<IZLSProtocol> added;
  ASSERT_EQ(caller_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 added.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(caller_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol2").Get(),
                                 added.ReleaseAndGetAddressOf()),
            S_OK);
  // Writes the items and protocols as one string, in order, so that a single comparison covers
  // them all. An unnamed item holding 7 reads "#=7;" and the item Mode reads "Mode=x;".
  const auto describe = [](IZLStream* stream) {
    std::u16string text;
    LONG count = 0;
    EXPECT_EQ(stream->get_NamedPropCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
      // The key goes in as the index and is passed by address. If it holds a string after the
      // call, that string is the item's name; if it is still a number, the item has none and is
      // written as "#".
      Variant key(i);
      Variant value;
      stream->GetNamedProperty(&key, value.Out());
      Variant asText;
      // Turns numbers into text so that values of different types can be joined. A value that
      // can't be converted shows as "?" instead of ending the test.
      VariantChangeType(&asText, &value, 0, VT_BSTR);
      text += (key.vt == VT_BSTR ? Text(key.bstrVal) : u"#") + u"=" +
              (asText.vt == VT_BSTR ? Text(asText.bstrVal) : u"?") + u";";
    }
    LONG protocols = 0;
    EXPECT_EQ(stream->get_ProtocolCount(&protocols), S_OK);
    for (LONG i = 0; i < protocols; ++i) {
      ComPtr<IZLSProtocol> protocol;
      Bstr id;
      if (SUCCEEDED(stream->GetProtocol(Variant(i), protocol.ReleaseAndGetAddressOf())))
        protocol->get_ProtocolID(id.Out());
      text += u"protocol " + Text(id.Get()) + u";";
    }
    return text;
  };
  const std::u16string before = describe(caller_.Get());
  Give(caller_.Get());
  // Finish is pressed without any edit, so whatever differs afterwards was lost or changed by
  // copying the stream out and back.
  EXPECT_EQ(RunModal({Click(kFinish)}), S_OK);
  EXPECT_EQ(describe(caller_.Get()), before) << platform::Utf16ToUtf8(before);
}

TEST_F(WizardTest, ObjectsAreCheckedAndOpenNeedsACopy) {
  // Nothing was given to the wizard yet, so it has no copy to edit and can't open.
  EXPECT_EQ(Wizard()->Open(nullptr, -1, -1, VARIANT_TRUE), E_POINTER);
  IUnknown* two[] = {caller_.Get(), caller_.Get()};
  EXPECT_EQ(Wizard()->SetObjects(two, 2), E_INVALIDARG);
  CLSID bufferClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &bufferClass), S_OK);
  ComPtr<IUnknown> buffer;
  ASSERT_EQ(CoCreateInstance(bufferClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             buffer.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // A real object that can be created like a stream but isn't one, so the refusal must come from
  // checking its interface and not from a null pointer.
  IUnknown* notAStream[] = {buffer.Get()};
  EXPECT_EQ(Wizard()->SetObjects(notAStream, 1), E_INVALIDARG);
}

// With x = -1 and y = 200 the window must stand at exactly that point: a single -1 is an ordinary
// coordinate.
TEST_F(WizardTest, OnlyMinusOneTwiceCentresTheWizard) {
  Give(caller_.Get());
  const HRESULT hr = RunModal(
      {platform::test::Do([](QDialog& dialog) { EXPECT_EQ(dialog.pos(), QPoint(-1, 200)); }),
       Click(IDCANCEL)},
      -1, 200);
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(WizardTest, ModelessWizardWaitsForShowAndTellsItsParent) {
  RecordingWindow parent;
  ASSERT_TRUE(parent.Create());
  // Set before Open, so that the window can note the wizard's state from the first message on.
  parent.wizard = Wizard();
  Give(caller_.Get());
  ASSERT_EQ(Wizard()->Open(parent.Hwnd(), 30, 40, VARIANT_FALSE), S_OK);
  QDialog* window = nullptr;
  // Open hands back no window, so the dialog is found by its title among the top-level widgets. It
  // has to be looked for while still hidden.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog && dialog->windowTitle() == QStringLiteral("ZLStreams Wizard")) window = dialog;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  // A second Open while the window exists does nothing.
  EXPECT_EQ(Wizard()->Open(parent.Hwnd(), 0, 0, VARIANT_FALSE), S_OK);
  ASSERT_EQ(Wizard()->Show(SW_SHOW), S_OK);
  EXPECT_TRUE(window->isVisible());

  NameBox(*window)->setText(QStringLiteral("north"));
  Button(*window, kApply)->click();
  Button(*window, kFinish)->click();
  // The messages are posted, so the loop must be pumped before they arrive. The deadline keeps a
  // missing message from hanging the run; the size check that follows then reports it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (parent.messages.size() < 3 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(parent.messages.size(), 3u);
  // Three messages from two clicks: Apply posts one, and Finish applies as well before it closes,
  // so it posts an apply and then the close.
  EXPECT_EQ(parent.messages[0].message, static_cast<UINT>(WM_ZLSPROPSHEET_APPLY));
  EXPECT_EQ(parent.messages[1].message, static_cast<UINT>(WM_ZLSPROPSHEET_APPLY));
  EXPECT_EQ(parent.messages[2].message, static_cast<UINT>(WM_ZLSPROPSHEET_CLOSE));
  // The closing position, with y in the high word and x in the low one: 0x0028 is 40 and 0x001E is
  // 30. These are the coordinates of the first Open, so the second Open at 0, 0 did not move the
  // window.
  EXPECT_EQ(parent.messages[2].wParam, WPARAM{0x0028001E});
  EXPECT_EQ(parent.messages[2].lParam, LPARAM{0});
  // The wizard already counts as closed when the parent handles this message, so the parent may
  // take it as final.
  EXPECT_FALSE(parent.messages[2].wizardOpen);
  EXPECT_EQ(Live(4), 0);
  EXPECT_EQ(NameOf(caller_.Get()), u"north");
}

TEST_F(WizardTest, AnotherStreamWhileOpenRebuildsThePagesForIt) {
  Give(caller_.Get());
  ComPtr<IZLStream> other = NewStream(u"ZLSTestKit.FakeTransportB");
  ASSERT_EQ(other->put_Name(Bstr(u"east").Get()), S_OK);
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) { NameBox(dialog)->setText(QStringLiteral("north")); }),
      platform::test::Do([&](QDialog& dialog) {
        // Makes sure that there is an unsaved edit when the stream is exchanged, so the checks
        // below show what becomes of it.
        EXPECT_TRUE(Button(dialog, kApply)->isEnabled());
        IUnknown* objects[] = {other.Get()};
        EXPECT_EQ(Wizard()->SetObjects(objects, 1), S_OK);
        EXPECT_EQ(Steps(dialog),
                  (QStringList{QStringLiteral("General"), QStringLiteral("Protocol List")}));
        // The new stream's name replaces the typed "north". The pending edit is dropped and not
        // carried over as it is when only the type changes, and Apply is disabled again.
        EXPECT_EQ(NameBox(dialog)->text(), QStringLiteral("east"));
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
        // The box's parent widget is the General page. It must be visible, since rebuilding the
        // pages could otherwise leave the wizard with no page on show.
        QWidget* general = NameBox(dialog)->parentWidget();
        EXPECT_TRUE(general->isVisible());
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(NameOf(caller_.Get()), u"south");
  EXPECT_EQ(NameOf(other.Get()), u"east");
}

TEST_F(WizardTest, UntickingInsideTheWizardThenCancelLeavesTheCallerAsItWas) {
  ComPtr<IZLSProtocol> added;
  ASSERT_EQ(caller_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 added.ReleaseAndGetAddressOf()),
            S_OK);
  Give(caller_.Get());
  const HRESULT hr = RunModal({
      platform::test::Do([](QDialog& dialog) {
        QWidget* steps = platform::test::Control<QWidget>(&dialog, kWizardSteps);
        // With transport A the protocol list is the fourth step. Clicking its label turns to that
        // page, and the list must be visible before its rows can be clicked.
        auto* last = steps->findChild<QLabel*>(QStringLiteral("4"));
        ASSERT_NE(last, nullptr);
        QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(2, last->height() / 2));
        auto* list = platform::test::Control<QListView>(&dialog, kProtocolList);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        const QRect item = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(item.left() + 7, item.top() + item.height() / 2));
        // Unticking takes effect at once, but inside the wizard it acts on the copy. That is why
        // Cancel can still leave the caller's protocol in place.
        EXPECT_NE(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
      }),
      Click(IDCANCEL),
  });
  EXPECT_EQ(hr, S_FALSE);
  ComPtr<IZLSProtocol> still;
  // The protocol is looked up by position this time: index 0 exists only if the caller's stream
  // still carries one.
  EXPECT_EQ(caller_->GetProtocol(Variant(LONG{0}), still.ReleaseAndGetAddressOf()), S_OK);
}

}  // namespace
