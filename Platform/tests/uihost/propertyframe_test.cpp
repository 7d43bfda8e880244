// The property frame with the fixture module's pages A (200 x 120 dialog
// units) and B (100 x 60), created by CLSID from a registered plug-in.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include <memory>
#include <thread>

#include "dialog_script.h"
#include "page_fixture.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/stream.h"
#include "platform/winuser.h"
#include "registry_support.h"

namespace platform::test {
namespace {

// A well-formed CLSID under which nothing is registered, so creating it fails with
// REGDB_E_CLASSNOTREG.
constexpr CLSID kUnregistered = MakeGuid("8E2F6C40-51A7-4B0C-9D31-6A0C2E7B4FFF");

// Opens the real frame over an owner window, with a memory stream as the object being edited. The
// frame is modal, so tests hand over a script of actions that runs while the opening call is still
// waiting, and afterwards ask the probe what the pages went through.
class PropertyFrameTest : public FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(RegisterModuleForTest(UIHOST_PAGES), S_OK);
    ASSERT_EQ(probe_.CoCreateInstance(CLSID_FixturePageProbe), S_OK);
    probe_->Reset();
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, object_.ReleaseAndGetAddressOf()), S_OK);
    owner_ = std::make_unique<QMainWindow>();
    owner_->resize(400, 300);
    owner_->show();
    ownerHandle_ = HwndFromWidget(owner_.get());
  }
  void TearDown() override {
    owner_.reset();
    object_.Reset();
    probe_.Reset();
    FreshRegistry::TearDown();
  }

  // The list is taken by value because the frame's parameter is a pointer to non-const CLSIDs.
  // Locale 0 is passed here; the test with a locale calls the function itself.
  HRESULT Open(std::vector<CLSID> pages) {
    IUnknown* objects[] = {object_.Get()};
    return OleCreatePropertyFrame(ownerHandle_, 20, 20, u"Fixture", 1, objects,
                                  static_cast<ULONG>(pages.size()), pages.data(), 0, 0, nullptr);
  }
  // Returns the frame's own result once the script has closed it, so a script has to end with a
  // click that closes the frame. Page A is first and therefore the one shown at the start.
  HRESULT OpenWith(std::vector<DialogAction> script) {
    return RunWithDialog(
        [this] {
          return Open({CLSID_FixturePageA, CLSID_FixturePageB});
        },
        std::move(script));
  }

  LONG Calls(FixturePage page, PageCall call) { return probe_->Calls(page, call); }

  // Tabs follow the order of the CLSIDs passed in: with OpenWith, 0 is A and 1 is B. A failed
  // assertion leaves only this action, not the whole script.
  static DialogAction ShowTab(int index) {
    return Do([index](QDialog& dialog) {
      auto* tabs = dialog.findChild<QTabWidget*>();
      ASSERT_NE(tabs, nullptr);
      tabs->setCurrentIndex(index);
    });
  }
  // The Apply button follows the dirty state of the pages, so this checks that a page's status
  // notice reached the frame.
  static DialogAction ExpectApplyEnabled(bool enabled) {
    return Do([enabled](QDialog& dialog) {
      auto* apply = Control<QPushButton>(&dialog, ID_APPLY_NOW);
      ASSERT_NE(apply, nullptr);
      EXPECT_EQ(apply->isEnabled(), enabled);
    });
  }

  ComPtr<IPageFixtureProbe> probe_;
  ComPtr<IStream> object_;
  std::unique_ptr<QMainWindow> owner_;
  HWND ownerHandle_ = nullptr;
};

TEST_F(PropertyFrameTest, OkAppliesTheShownPageAndReleasesEveryPage) {
  const HRESULT hr = OpenWith({ExpectApplyEnabled(false), TypeInto(ById<QLineEdit>(201), "edited"),
                               ExpectApplyEnabled(true), Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Apply), 1);
  // B's tab was never shown, so it was neither activated nor applied. It still received the
  // objects, since both pages are set up when the frame opens.
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Activate), 0);
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Apply), 0);
  EXPECT_EQ(Calls(FixturePage::A, PageCall::SetObjects), 1);
  EXPECT_EQ(Calls(FixturePage::B, PageCall::SetObjects), 1);
  // Deactivate is matched to Activate: A was shown and gets one, B was not and gets none.
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Deactivate), 1);
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Deactivate), 0);
  EXPECT_EQ(probe_->Alive(), 0) << "every page got its null site and was released";
  // With no page A alive the probe has nothing to ask and answers E_FAIL.
  EXPECT_EQ(probe_->PageDirty(FixturePage::A), E_FAIL);
  EXPECT_EQ(probe_->SiteLocale(), 1033u) << "locale 0 means the system's locale";
}

TEST_F(PropertyFrameTest, OkAppliesCleanPagesToo) {
  const HRESULT hr =
      OpenWith({ShowTab(1), ExpectApplyEnabled(false), Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  // Neither page was edited. OK applies A and B because both have been shown, not because they are
  // dirty.
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Apply), 1);
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Activate), 1);
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Apply), 1);
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Load), 1) << "a page is loaded once";
  EXPECT_EQ(probe_->Alive(), 0);
}

TEST_F(PropertyFrameTest, CancelAppliesNothingAndSucceeds) {
  const HRESULT hr =
      OpenWith({TypeInto(ById<QLineEdit>(201), "edited"), Click(ById<QAbstractButton>(IDCANCEL))});
  // Cancelling is not an error to the caller, so the result alone cannot tell OK from Cancel.
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Apply), 0);
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Apply), 0);
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Deactivate), 1);
  EXPECT_EQ(probe_->Alive(), 0);
}

TEST_F(PropertyFrameTest, ApplyThenCancelKeepsWhatWasApplied) {
  const HRESULT hr =
      OpenWith({TypeInto(ById<QLineEdit>(201), "edited"),
                Click(ById<QAbstractButton>(ID_APPLY_NOW)), ExpectApplyEnabled(false),
                Do([this](QDialog&) { EXPECT_EQ(probe_->PageDirty(FixturePage::A), S_FALSE); }),
                Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(hr, S_OK);
  // The single call comes from the Apply button; Cancel neither repeats it nor takes it back.
  EXPECT_EQ(Calls(FixturePage::A, PageCall::Apply), 1);
}

// A page that failed, or answered S_FALSE (wrote nothing), is not applied.
TEST_F(PropertyFrameTest, FailingApplyKeepsTheFrameOpenOnThatPage) {
  for (HRESULT answer : {E_ACCESSDENIED, S_FALSE}) {
    SCOPED_TRACE(answer);
    // Clears the counts of the previous round, so that the totals checked at the end hold for each
    // answer.
    probe_->Reset();
    probe_->SetApplyResult(FixturePage::A, answer);
    // Set by the action that runs after OK. Had the frame closed, that action's checks would not
    // have run, and this flag makes that visible.
    bool stillOpen = false;
    // B is the visible tab when OK is clicked, so finding index 0 afterwards proves that the frame
    // went back to the page that failed.
    const HRESULT hr = OpenWith({TypeInto(ById<QLineEdit>(201), "edited"), ShowTab(1),
                                 Click(ById<QAbstractButton>(IDOK)), Do([&](QDialog& dialog) {
                                   stillOpen = true;
                                   EXPECT_TRUE(dialog.isVisible())
                                       << "the frame closed although a page failed";
                                   EXPECT_EQ(dialog.findChild<QTabWidget*>()->currentIndex(), 0);
                                   EXPECT_EQ(probe_->PageDirty(FixturePage::A), S_OK);
                                   EXPECT_EQ(Calls(FixturePage::B, PageCall::Apply), 0)
                                       << "B comes after the failing page";
                                 }),
                                 Click(ById<QAbstractButton>(IDCANCEL))});
    EXPECT_TRUE(stillOpen) << "OK closed the frame although a page was not applied";
    EXPECT_EQ(hr, S_OK);
    // The one call is from OK; the Cancel that closes the frame does not try the failed page
    // again.
    EXPECT_EQ(Calls(FixturePage::A, PageCall::Apply), 1);
    EXPECT_EQ(probe_->Alive(), 0);
  }
}

TEST_F(PropertyFrameTest, UnregisteredPageFailsBeforeAnythingIsShown) {
  const HRESULT hr = Open({CLSID_FixturePageA, kUnregistered});
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  // A had already been created and given its site when B's class turned out to be missing, so the
  // frame has to undo that work before it returns.
  EXPECT_EQ(Calls(FixturePage::A, PageCall::SetPageSite), 1);
  EXPECT_EQ(probe_->Alive(), 0) << "the first page was not released";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The owner window is visible by design, so it is the one exception.
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_TRUE(window == owner_.get() || !window->isVisible()) << "a window was shown";
}

TEST_F(PropertyFrameTest, PageAreaComesFromTheLargestRecord) {
  const HRESULT hr = OpenWith({Do([](QDialog& dialog) {
                                 auto* edit = Control<QLineEdit>(&dialog, 201);
                                 ASSERT_NE(edit, nullptr);
                                 const QWidget* page = edit->parentWidget();
                                 // A needs 300 x 195 pixels at base units of 6 x 13, and B only
                                 // 150 x 98. The bounds are minimums, as the layout may give the
                                 // page more room.
                                 EXPECT_GE(page->width(), 300);
                                 EXPECT_GE(page->height(), 195);
                                 // The frame appends the word to the caption it was given, here
                                 // Fixture.
                                 EXPECT_EQ(dialog.windowTitle(), "Fixture Properties");
                                 SaveWidgetImage(&dialog, "property_frame");
                               }),
                               Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(hr, S_OK);
}

TEST_F(PropertyFrameTest, RefusedOffTheGuiThread) {
  LogCapture log;
  HRESULT hr = S_OK;
  // The join below makes hr readable without a lock. It starts as S_OK, so a worker that never
  // stored a result would fail the check.
  std::thread worker([&] { hr = Open({CLSID_FixturePageA}); });
  worker.join();
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(probe_->Alive(), 0);
  // The refusal comes before any page is given a site, and it leaves exactly one log line.
  EXPECT_EQ(Calls(FixturePage::A, PageCall::SetPageSite), 0);
}

TEST_F(PropertyFrameTest, FrameWithoutOwnerAndWithALocale) {
  IUnknown* objects[] = {object_.Get()};
  CLSID pages[] = {CLSID_FixturePageB};
  const HRESULT hr = RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(nullptr, 50, 50, u"Stored", 1, objects, 1, pages, 1031, 0,
                                      nullptr);
      },
      {Do([](QDialog& dialog) {
         // Without an owner the position is that of a top-level window, so 50, 50 is compared
         // directly.
         EXPECT_EQ(dialog.parentWidget(), nullptr);
         EXPECT_EQ(dialog.pos(), QPoint(50, 50));
       }),
       Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(probe_->SiteLocale(), 1031u);
  // B is the first page here, so it is shown and then applied by OK although nothing was edited.
  EXPECT_EQ(Calls(FixturePage::B, PageCall::Apply), 1);
}

TEST_F(PropertyFrameTest, NullArraysWithCountsAreRefused) {
  CLSID pages[] = {CLSID_FixturePageA};
  // No script is needed: a null array with a count of one is refused before a frame opens, so the
  // call returns at once.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, nullptr, 1, pages, 0, 0, nullptr),
            E_POINTER);
  IUnknown* objects[] = {object_.Get()};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 1, nullptr, 0, 0, nullptr),
            E_POINTER);
}

}  // namespace
}  // namespace platform::test
