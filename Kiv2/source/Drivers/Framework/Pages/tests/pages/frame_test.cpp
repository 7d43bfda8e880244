// The page base: registration of a page class, the page in a property frame
// owned by a main window, and the saved-data message at that window.
#include <QAbstractButton>
#include <QPushButton>

#include "PageRegistration.h"
#include "pages_fixture.h"
#include "platform/registry.h"

namespace pages_test {
namespace {

using platform::test::ById;
using platform::test::Click;
using platform::test::Do;
using platform::test::RunWithDialog;

// Checks a page class in its names, its registry keys and a running property frame. Before each
// test the fixture stores ten conferences and registers the page class in the process, so that the
// frame can create the page from its CLSID. A scripted dialog then edits one display name and
// presses OK or Cancel. The result is read from the database, from the recorded documents and from
// the refreshes the main window got.
constexpr CLSID CLSID_TestConferencesPage = platform::MakeGuid("5B0E4C1A-77D2-4F57-9C1B-2E3A9D41C0F1");
constexpr GUID LIBID_TestPages = platform::MakeGuid("5B0E4C1A-77D2-4F57-9C1B-2E3A9D41C0F2");
constexpr GUID APPID_TestPages = platform::MakeGuid("5B0E4C1A-77D2-4F57-9C1B-2E3A9D41C0F3");

// Gives back a marker instead of failing, so a test can tell an absent key ("<missing>") from a
// key without that value ("<no value>"). A null name reads the key's default value.
std::u16string ReadValue(const std::u16string& key, const char16_t* name = nullptr) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return u"<missing>";
  char16_t buffer[512] = {};
  // The size is in bytes, 1024 for the 512 characters; a longer value makes the query fail and
  // reads as "<no value>".
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG result = RegQueryValueEx(opened, name, nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(opened);
  return result == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

std::u16string ClsidKey(REFCLSID clsid) {
  // A GUID in braces takes 38 characters and the terminator, so 40 is enough.
  OLECHAR text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return u"CLSID\\" + std::u16string(text);
}

TEST(PageRegistration, ProgIdsFromTheNames) {
  // The ProgID drops the leading C of the class name and the versioned form adds ".1"; the
  // friendly name keeps the C.
  const PageRegistration rule(u"Kiv2STATS", u"CSTATSPPConfig", &LIBID_TestPages, &APPID_TestPages);
  EXPECT_EQ(rule.ProgId(), u"Kiv2STATS.STATSPPConfig.1");
  EXPECT_EQ(rule.VersionIndependentProgId(), u"Kiv2STATS.STATSPPConfig");
  EXPECT_EQ(rule.FriendlyName(), u"CSTATSPPConfig Object");
  EXPECT_EQ(std::u16string(rule.Get()->threadingModel), u"apartment");
  // A ProgID given as the fifth argument replaces the derived one. The ".1" is still added to it,
  // and the friendly name still comes from the class name.
  const PageRegistration given(u"Kiv2STATS", u"CPPStatsCmd", &LIBID_TestPages, &APPID_TestPages,
                               u"Kiv2.STATS.PPStatsCmd");
  EXPECT_EQ(given.ProgId(), u"Kiv2.STATS.PPStatsCmd.1");
  EXPECT_EQ(given.VersionIndependentProgId(), u"Kiv2.STATS.PPStatsCmd");
  EXPECT_EQ(given.FriendlyName(), u"CPPStatsCmd Object");
}

class PageFrame : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the database is used.
    if (HasFatalFailure()) return;
    StoreTenConferences();
    ASSERT_EQ(classes_.Register(kClasses), S_OK);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the class goes before the base fixture it was
    // registered on top of.
    classes_.Revoke();
    PagesTest::TearDown();
  }

  // The frame on `owner` with the test page; `script` runs in it.
  HRESULT OpenFrame(QWidget* on, std::vector<platform::test::DialogAction> script) {
    IUnknown* objects[] = {owner_object_.Get()};
    return RunWithDialog(
        [&] {
          // The frame is modal and this call returns only once it closes, so the script has to run
          // meanwhile and must end by closing it.
          return OleCreatePropertyFrame(platform::HwndFromWidget(on), 10, 10, u"Test", 1, objects,
                                        1, &CLSID_TestConferencesPage, 1033, 0, nullptr);
        },
        std::move(script));
  }
  static platform::test::DialogAction EditDisplayName(const QString& text) {
    // The text is captured by value because the action runs after this function has returned. A
    // failed ASSERT inside leaves this action only, not the test.
    return Do([text](QDialog& dialog) {
      auto* view = platform::test::Control<QTableView>(&dialog, IDC_TEST_LIST);
      ASSERT_NE(view, nullptr);
      // Row 2 is the third conference, CONFID 3, and column 4 shows its display name.
      const QModelIndex index = view->model()->index(2, 4);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
      auto* edit = view->viewport()->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      ASSERT_TRUE(edit->isVisible());
      // Selecting everything first makes the typed text replace the old name instead of adding to
      // it.
      edit->selectAll();
      QTest::keyClicks(edit, text);
      QTest::keyClick(edit, Qt::Key_Return);
    });
  }

  // Must stay above kClasses, whose initializer calls Get() on it; the two are initialized in this
  // order.
  static inline const PageRegistration kRegistration{u"DriverPagesTest", u"CTestConferencesPage",
                                                     &LIBID_TestPages, &APPID_TestPages};
  static inline const platform::ClassEntry kClasses[] = {
      platform::ClassEntryFor<ConferencesPage>(CLSID_TestConferencesPage, kRegistration.Get())};

  platform::ProcessClassRegistration classes_;
  ComPtr<IUnknown> owner_object_ = [] {
    ComPtr<IUnknown> object;
    platform::ComObject<RecordingSite>* site = nullptr;
    platform::ComObject<RecordingSite>::CreateInstance(&site);
    object = ComPtr<IUnknown>(static_cast<IPropertyPageSite*>(site));
    return object;
  }();
};

TEST_F(PageFrame, RegistrationWritesAndRemovesThePageKeys) {
  ASSERT_EQ(platform::RegisterClasses(ThisModule(), kClasses, true), S_OK);
  const std::u16string clsid = ClsidKey(CLSID_TestConferencesPage);
  EXPECT_EQ(ReadValue(u"DriverPagesTest.TestConferencesPage.1"), u"CTestConferencesPage Object");
  EXPECT_EQ(ReadValue(u"DriverPagesTest.TestConferencesPage\\CurVer"),
            u"DriverPagesTest.TestConferencesPage.1");
  EXPECT_EQ(ReadValue(clsid), u"CTestConferencesPage Object");
  EXPECT_EQ(ReadValue(clsid + u"\\ProgID"), u"DriverPagesTest.TestConferencesPage.1");
  EXPECT_EQ(ReadValue(clsid + u"\\VersionIndependentProgID"), u"DriverPagesTest.TestConferencesPage");
  EXPECT_EQ(ReadValue(clsid + u"\\InprocServer32", u"ThreadingModel"), u"apartment");
  // Only the presence of the AppID value and of the TypeLib key is checked, not their contents.
  EXPECT_NE(ReadValue(clsid, u"AppID"), u"<no value>");
  EXPECT_NE(ReadValue(clsid + u"\\TypeLib"), u"<missing>");
  ASSERT_EQ(platform::RegisterClasses(ThisModule(), kClasses, false), S_OK);
  EXPECT_EQ(ReadValue(clsid), u"<missing>");
  EXPECT_EQ(ReadValue(u"DriverPagesTest.TestConferencesPage"), u"<missing>");
}

TEST_F(PageFrame, OkAppliesAndTheMainWindowHearsItOnce) {
  ASSERT_EQ(OpenFrame(owner_.get(), {EditDisplayName(QStringLiteral("Framed")),
                                     Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  EXPECT_EQ(Count(Client(), u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3"), u"Framed");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(PageFrame, FrameOnAChildStillReachesTheMainWindow) {
  // The parent deletes the child, so the test needs no clean-up for it. The frame gets the child's
  // window, yet the refresh is expected at the main window.
  auto* child = new QWidget(owner_.get());
  child->show();
  ASSERT_EQ(OpenFrame(child, {EditDisplayName(QStringLiteral("Nested")),
                              Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  EXPECT_EQ(Count(Client(), u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3"), u"Nested");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(PageFrame, CancelSavesNothing) {
  // Drops what the set-up recorded, so that the empty list below speaks for the frame alone.
  Recorder().Forget();
  ASSERT_EQ(OpenFrame(owner_.get(), {EditDisplayName(QStringLiteral("Dropped")),
                                     Click(ById<QAbstractButton>(IDCANCEL))}),
            S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Count(Client(), u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3"), u"Display 3");
  EXPECT_EQ(Refreshes(0), 0);
}

}  // namespace
}  // namespace pages_test
