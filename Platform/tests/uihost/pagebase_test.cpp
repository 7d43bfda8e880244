// The page base over the fixture module's page A, driven by hand the way a
// frame drives it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "dialog_script.h"
#include "page_fixture.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/dialogunits.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/stream.h"
#include "platform/winuser.h"
#include "registry_support.h"

namespace platform::test {
namespace {

// Stands in for the frame that owns a page. Each flag word a page sends is appended to statuses in
// arrival order, so a test can check how many notifications came as well as which ones.
class RecordingSite : public ComObjectRoot<RecordingSite>, public IPropertyPageSite {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IPropertyPageSite>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    *locale = 1033;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

  std::vector<DWORD> statuses;
};

// Holds one unactivated page, a site not yet given to it and a shown host widget. The probe is a
// separate object of the same module; through it tests count the calls a page received and choose
// what its Apply answers.
class PageBaseTest : public FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(RegisterModuleForTest(UIHOST_PAGES), S_OK);
    ASSERT_EQ(probe_.CoCreateInstance(CLSID_FixturePageProbe), S_OK);
    probe_->Reset();
    ASSERT_EQ(page_.CoCreateInstance(CLSID_FixturePageA), S_OK);
    site_ = MakeSite();
    host_ = std::make_unique<QWidget>();
    host_->resize(400, 300);
    // Qt reports a child as visible only when its ancestors are shown too, so the host must be
    // shown for the checks of Show to mean anything.
    host_->show();
  }
  void TearDown() override {
    // An assertion that fails in SetUp returns early and TearDown still runs, so the page may be
    // null here.
    if (page_) {
      // The page's controls live under host_, so the page is deactivated before the host is
      // destroyed below.
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    host_.reset();
    probe_.Reset();
    FreshRegistry::TearDown();
  }

  static ComPtr<ComObject<RecordingSite>> MakeSite() {
    ComObject<RecordingSite>* site = nullptr;
    EXPECT_EQ(ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    return ComPtr<ComObject<RecordingSite>>(site);
  }
  HRESULT ActivateAt(int x, int y) {
    // RECT holds edges, not a size, hence x + 300. The size is the page's 200 x 120 dialog units
    // at base units of 6 x 13: 200 * 6 / 4 = 300 and 120 * 13 / 8 = 195.
    RECT rect{x, y, x + 300, y + 195};
    return page_->Activate(HwndFromWidget(host_.get()), &rect, TRUE);
  }
  // Looks the control up on each call. A pointer kept across Deactivate would dangle, because that
  // destroys the widget.
  QLineEdit* Edit() { return Control<QLineEdit>(host_.get(), 201); }

  ComPtr<IPageFixtureProbe> probe_;
  ComPtr<IPropertyPage> page_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> host_;
};

TEST_F(PageBaseTest, SecondSiteIsRefusedAndTheFirstKept) {
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  auto other = MakeSite();
  EXPECT_EQ(page_->SetPageSite(other.Get()), E_UNEXPECTED);
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  // The edit makes the page report to whichever site it kept, which shows that the refused site
  // was not stored in part.
  Edit()->setText("changed");
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_TRUE(other->statuses.empty());
  EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(page_->SetPageSite(other.Get()), S_OK) << "a released site makes room";
}

TEST_F(PageBaseTest, CallsThatNeedAWidgetOrARectangle) {
  RECT rect{0, 0, 10, 10};
  // Before the first Activate there is no widget to show or move, whether or not the rectangle is
  // good.
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page_->Move(&rect), E_UNEXPECTED);
  EXPECT_EQ(page_->Activate(HwndFromWidget(host_.get()), nullptr, TRUE), E_POINTER);
  EXPECT_EQ(page_->Activate(nullptr, &rect, TRUE), E_INVALIDARG);
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  EXPECT_EQ(page_->Move(nullptr), E_POINTER);
  EXPECT_EQ(page_->Show(SW_HIDE), S_OK);
  // Visibility is read from a control on the page; hiding the page widget makes its children
  // invisible as well.
  EXPECT_FALSE(Edit()->isVisible());
  EXPECT_EQ(page_->Show(SW_SHOWNORMAL), S_OK);
  EXPECT_TRUE(Edit()->isVisible());
}

TEST_F(PageBaseTest, SecondActivateMovesWithoutReloading) {
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE) << "a freshly loaded page is clean";
  // The typed text is a marker: loading the page again would replace it, and the probe would count
  // a second Load.
  Edit()->setText("typed");
  ASSERT_EQ(ActivateAt(15, 25), S_OK);
  EXPECT_EQ(Edit()->text(), "typed");
  // The edit's parent is the page's own widget, so its position is relative to the host and equals
  // the corner of the rectangle.
  EXPECT_EQ(Edit()->parentWidget()->pos(), QPoint(15, 25));
  EXPECT_EQ(probe_->Calls(FixturePage::A, PageCall::Load), 1);
}

TEST_F(PageBaseTest, DirtyIsReportedOnceAndApplyCleans) {
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  Edit()->setText("one");
  // The page is already dirty at the second edit, so only the change from clean to dirty may reach
  // the site.
  Edit()->setText("two");
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site_->statuses, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_CLEAN}));
}

TEST_F(PageBaseTest, ApplyOnACleanPageWritesAndSendsNothing) {
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);
  // The probe counts the Apply call even though the page is clean. The empty status list is what
  // shows that no clean notice follows when nothing was dirty.
  EXPECT_EQ(probe_->Calls(FixturePage::A, PageCall::Apply), 1);
  EXPECT_TRUE(site_->statuses.empty());
}

// A write that failed, or that answered S_FALSE (nothing written), is not
// success: the answer is passed on and the page stays dirty.
TEST_F(PageBaseTest, AWriteThatFailedOrWroteNothingIsReturnedAndThePageStaysDirty) {
  ASSERT_EQ(page_->SetPageSite(site_.Get()), S_OK);
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  Edit()->setText("edited");
  // One edit serves both rounds: the page must still be dirty after the first answer for the
  // second to be tested. The status list keeps its single entry, so a refused write sends neither
  // a clean notice nor a second dirty one.
  for (HRESULT answer : {E_ACCESSDENIED, S_FALSE}) {
    SCOPED_TRACE(answer);
    probe_->SetApplyResult(FixturePage::A, answer);
    EXPECT_EQ(page_->Apply(), answer);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  }
  // The edit is still pending, so a later Apply that succeeds can finish it without another
  // change.
  probe_->SetApplyResult(FixturePage::A, S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(PageBaseTest, PageInfoFromTheRecordAndStrings) {
  PROPPAGEINFO info{};
  EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  EXPECT_EQ(std::u16string(info.pszTitle), u"Alpha");
  EXPECT_EQ(std::u16string(info.pszDocString), u"The first page");
  EXPECT_EQ(std::u16string(info.pszHelpFile), u"");
  // 200 x 120 dialog units of the dialog font.
  const QSize units = DialogBaseUnits(MapFont("MS Shell Dlg", 8));
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height. The expected size is computed from the mapped font because its metrics depend on the
  // machine.
  EXPECT_EQ(info.size.cx, MulDiv(200, units.width(), 4));
  EXPECT_EQ(info.size.cy, MulDiv(120, units.height(), 8));
  EXPECT_EQ(info.dwHelpContext, 0u);
  // The caller owns the three strings and frees them with the COM task allocator.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);

  ComPtr<IPropertyPage> noRecord;
  ASSERT_EQ(noRecord.CoCreateInstance(CLSID_FixturePageNoRecord), S_OK);
  // A page class without a dialog record has no size to report. The string pointers in info are
  // already freed here, so only the result is checked.
  EXPECT_EQ(noRecord->GetPageInfo(&info), E_UNEXPECTED);
}

// The page places its controls in dialog units of the sheet's font, and its
// drop-down keeps the field's height.
TEST_F(PageBaseTest, PagePlacesItsControlsInTheSheetsFont) {
  for (const int pixels : {12, 22}) {
    QFont font = MapFont("MS Shell Dlg", 8);
    font.setPixelSize(pixels);
    // The font is set before Activate because the controls are placed when the page's widget is
    // made.
    host_->setFont(font);
    ASSERT_EQ(ActivateAt(0, 0), S_OK);
    const QSize units = DialogBaseUnits(font);
    auto* dropDown = Control<QComboBox>(host_.get(), 202);
    // The drop-down's record is 7, 30 with a width of 100 units. At base units of 6 x 13 that
    // would be x 11, y 49 and width 150; the height comes from the size hint, not from units.
    EXPECT_EQ(dropDown->geometry(),
              QRect(MulDiv(7, units.width(), 4), MulDiv(30, units.height(), 8),
                    MulDiv(100, units.width(), 4), dropDown->sizeHint().height()))
        << pixels;
    // Without this the next round's Activate would only move the existing widget, and the larger
    // font would not be tested.
    EXPECT_EQ(page_->Deactivate(), S_OK);
  }
}

TEST_F(PageBaseTest, FixedAnswers) {
  MSG message{};
  EXPECT_EQ(page_->TranslateAccelerator(&message), S_FALSE);
  EXPECT_EQ(page_->Help(u"/nowhere"), S_OK);
  ComPtr<IPropertyPage2> page2;
  ASSERT_EQ(page_.As(&page2), S_OK);
  EXPECT_EQ(page2->EditProperty(1), E_NOTIMPL);
}

TEST_F(PageBaseTest, ObjectsAreHeldUntilReplaced) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  IUnknown* objects[] = {stream.Get()};
  EXPECT_EQ(page_->SetObjects(1, nullptr), E_POINTER);
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  // Release returns the remaining count, so AddRef followed by Release reads it without changing
  // it. Two means this test's pointer and the page's.
  stream->AddRef();
  EXPECT_EQ(stream->Release(), 2u) << "the page holds one reference";
  // A count of zero with a null array is the way to make the page let go, while a count of one
  // with a null array is refused above.
  ASSERT_EQ(page_->SetObjects(0, nullptr), S_OK);
  stream->AddRef();
  EXPECT_EQ(stream->Release(), 1u);
}

TEST_F(PageBaseTest, DeactivateDestroysTheWidget) {
  ASSERT_EQ(ActivateAt(0, 0), S_OK);
  ASSERT_NE(host_->findChild<QLineEdit*>("201"), nullptr);
  EXPECT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(host_->findChild<QLineEdit*>("201"), nullptr);
  // After Deactivate the page is back in the state it had before Activate, where Show has nothing
  // to act on.
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
}

}  // namespace
}  // namespace platform::test
