// The file stream's pages "ZLSFile.ZLSPPFile" and "ZLSFile.ZLSPPFileInet" on
// a file stream from ZLSFile.so, hosted under a plain parent with a site that
// records its status changes. Offscreen; the file dialog answered by the
// test's responder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZLSFile.h"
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

// Control ids are unique only within one page: 202 is the browse button here and the read user's
// edit on the internet page. The first four belong to the path page.
constexpr int kReadBrowse = 202;
constexpr int kInterval = 205;
constexpr int kReadPath = 208;
constexpr int kWritePath = 209;
// These four belong to the internet page.
constexpr int kReadUser = 202;
constexpr int kReadPassword = 201;
constexpr int kWriteUser = 204;
constexpr int kWritePassword = 203;

using RecordingSite = zls_test::RecordingPageSite;

// A null BSTR counts as the empty string. Taking the length from SysStringLen keeps text after an
// embedded null character.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

// Hosts one property page at a time over one file stream. A test puts values on stream_, calls
// Activate to show a page, works its Qt controls by id, and reads the stream back through Get and
// Interval to see what Apply stored.
class FilePageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    // Registration has to come before Activate, which creates the pages by class id.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSFILE_PAGES_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamFile, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamFile,
                               stream_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    site_ = ComPtr<ComObject<RecordingSite>>(site);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  // The page is deactivated and cut off from its site before its release, and the parent widget
  // goes only after that, because the page's controls live under it. The check covers tests that
  // never activated a page.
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

  // Ends the page shown before, if there is one, so that an id finds the new page's control and
  // not an old one under the same parent. The new page gets its object and site before it is
  // activated, so values to be shown must be on the stream before this call.
  HRESULT Activate(const CLSID& pageClass) {
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    EXPECT_EQ(CoCreateInstance(pageClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    IUnknown* objects[] = {stream_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    // The last argument asks for a page that is not modal.
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE);
  }
  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  // Takes a pointer to one of the stream's string getters, such as &IZLStreamFile::get_ReadPath,
  // so that one helper serves the paths, users and passwords.
  std::u16string Get(HRESULT (IZLStreamFile::*get)(BSTR*)) {
    Bstr value;
    EXPECT_EQ((stream_.Get()->*get)(value.Out()), S_OK);
    return Text(value.Get());
  }
  LONG Interval() {
    LONG seconds = 0;
    EXPECT_EQ(stream_->get_ReadInterval(&seconds), S_OK);
    return seconds;
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamFile> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(FilePageTest, ShowsThePathsAndStoresAllThreeOrNothing) {
  ASSERT_EQ(stream_->put_ReadPath(Bstr(u"/feeds/in.xml").Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(30), S_OK);
  ASSERT_EQ(Activate(CLSID_CZLSPPFile), S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"File Settings");
  EXPECT_EQ(std::u16string(info.pszDocString),
            u"Specify In-Path, Out-Path, and Auto-Read Inverval for file stream.");
  // GetPageInfo hands these strings to the caller, who frees them with the task allocator;
  // CoTaskMemFree accepts null.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  EXPECT_EQ(Control<QLineEdit>(kReadPath)->text(), QStringLiteral("/feeds/in.xml"));
  EXPECT_EQ(Control<QLineEdit>(kInterval)->text(), QStringLiteral("30"));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  // The order of the cases matters, as both run on the same active page and stream. The refused
  // "x" must come first, while the stream still holds 30 and "/feeds/in.xml"; the "0" then stores
  // everything.
  struct Case {
    const char* interval;
    HRESULT expected;
    LONG stored;
  };
  // The arrows stop at 1, but a typed 0 (no polling) is stored.
  for (const Case& c : {Case{"x", E_INVALIDARG, 30}, Case{"0", S_OK, 0}}) {
    SCOPED_TRACE(c.interval);
    // Made anew for each case, so the expected counts of 1 and 0 do not add up across cases.
    platform::test::BeepCounter beeps;
    // Both paths are valid in both cases and only the interval differs. Finding the old paths
    // after "x" therefore proves that a bad interval holds back the good values too.
    Control<QLineEdit>(kReadPath)->setText(QStringLiteral("/feeds/new.xml"));
    Control<QLineEdit>(kWritePath)->setText(QStringLiteral("/feeds/out.xml"));
    Control<QLineEdit>(kInterval)->setText(QString::fromLatin1(c.interval));
    EXPECT_EQ(page_->Apply(), c.expected);
    EXPECT_EQ(Interval(), c.stored);
    if (FAILED(c.expected)) {
      EXPECT_EQ(beeps.Count(), 1);
      // The edit hands its focus to the arrows that own it.
      QWidget* edit = Control<QWidget>(kInterval);
      EXPECT_TRUE(parent_->focusWidget() == edit || parent_->focusWidget() == edit->focusProxy());
      // After a refused Apply the page still has unsaved edits, so it stays dirty.
      EXPECT_EQ(page_->IsPageDirty(), S_OK);
      EXPECT_EQ(Get(&IZLStreamFile::get_ReadPath), u"/feeds/in.xml");
      EXPECT_EQ(Get(&IZLStreamFile::get_WritePath), u"");
    } else {
      EXPECT_EQ(beeps.Count(), 0);
      EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
      EXPECT_EQ(Get(&IZLStreamFile::get_ReadPath), u"/feeds/new.xml");
      EXPECT_EQ(Get(&IZLStreamFile::get_WritePath), u"/feeds/out.xml");
    }
  }
}

// A local path starts the dialog in its folder with its name; an internet
// path starts it with nothing; a cancel leaves the path as it was.
TEST_F(FilePageTest, BrowsePresetsALocalPathOnlyAndACancelChangesNothing) {
  // path is put on the stream, chosen is the dialog's answer with nullopt for a cancel, folder and
  // name are the presets expected in the request, and after is the text expected in the edit.
  struct Case {
    const char16_t* path;
    std::optional<std::u16string> chosen;
    const char16_t* folder;
    const char16_t* name;
    const char16_t* after;
  };
  for (const Case& c : {Case{u"http://h/x", u"/data/picked.txt", u"", u"", u"/data/picked.txt"},
                        Case{u"/feeds/in.xml", std::nullopt, u"/feeds", u"/feeds/in.xml", u"/feeds/in.xml"}}) {
    // Each case stores its own path and activates a fresh page, so an edit picked in the first
    // case cannot carry over into the second.
    ASSERT_EQ(stream_->put_ReadPath(Bstr(c.path).Get()), S_OK);
    ASSERT_EQ(Activate(CLSID_CZLSPPFile), S_OK);
    std::vector<platform::FileDialogRequest> requests;
    {
      // The responder answers in place of a dialog and lives only for the click. It keeps a copy
      // of each request, so the presets can be checked after it is gone.
      platform::test::ScopedFileDialogResponder responder(
          [&](const platform::FileDialogRequest& request) -> std::optional<std::u16string> {
            requests.push_back(request);
            return c.chosen;
          });
      Control<QPushButton>(kReadBrowse)->click();
    }
    // Exactly one dialog per click; the assertion also guards the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].initialFolder, c.folder);
    EXPECT_EQ(requests[0].initialName, c.name);
    EXPECT_FALSE(requests[0].save);
    EXPECT_EQ(requests[0].defaultExtension, u"*");
    ASSERT_EQ(requests[0].filters.size(), 2u);
    EXPECT_EQ(requests[0].filters[0].name, u"All Files (*.*)");
    EXPECT_EQ(requests[0].filters[1].name, u"Text Files (*.txt)");
    EXPECT_TRUE(requests[0].flags & OFN_NOCHANGEDIR);
    EXPECT_EQ(Control<QLineEdit>(kReadPath)->text(), QString::fromStdU16String(c.after));
    // Picking a file only edits the page, which turns dirty until Apply; a cancel leaves it clean.
    EXPECT_EQ(page_->IsPageDirty(), c.chosen ? S_OK : S_FALSE);
  }
}

TEST_F(FilePageTest, TheInternetPageMasksThePasswordsAndStoresTheFourValues) {
  ASSERT_EQ(stream_->put_ReadUser(Bstr(u"reader").Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadPassword(Bstr(u"old").Get()), S_OK);
  ASSERT_EQ(Activate(CLSID_CZLSPPFileInet), S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"File Internet Settings");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  EXPECT_EQ(Control<QLineEdit>(kReadUser)->text(), QStringLiteral("reader"));
  EXPECT_EQ(Control<QLineEdit>(kReadPassword)->text(), QStringLiteral("old"));
  // Both password edits must hide their text, while the user names below stay readable.
  for (int id : {kReadPassword, kWritePassword})
    EXPECT_EQ(Control<QLineEdit>(id)->echoMode(), QLineEdit::Password) << id;
  for (int id : {kReadUser, kWriteUser})
    EXPECT_EQ(Control<QLineEdit>(id)->echoMode(), QLineEdit::Normal) << id;
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  // All four values differ, so a control wired to the wrong property would show up when they are
  // read back. The space and semicolon in the read password must arrive unchanged.
  Control<QLineEdit>(kReadUser)->setText(QStringLiteral("ru"));
  Control<QLineEdit>(kReadPassword)->setText(QStringLiteral("r p;w"));
  Control<QLineEdit>(kWriteUser)->setText(QStringLiteral("wu"));
  Control<QLineEdit>(kWritePassword)->setText(QStringLiteral("wpw"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Get(&IZLStreamFile::get_ReadUser), u"ru");
  EXPECT_EQ(Get(&IZLStreamFile::get_ReadPassword), u"r p;w");
  EXPECT_EQ(Get(&IZLStreamFile::get_WriteUser), u"wu");
  EXPECT_EQ(Get(&IZLStreamFile::get_WritePassword), u"wpw");
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// Checks that each ProgID leads to its class id and that the class's InprocServer32 key names the
// "apartment" threading model, compared exactly, in lower case.
TEST_F(FilePageTest, BothPagesAreRegistered) {
  for (auto [progId, clsid] : {std::pair{u"ZLSFile.ZLSPPFile", CLSID_CZLSPPFile},
                               std::pair{u"ZLSFile.ZLSPPFileInet", CLSID_CZLSPPFileInet}}) {
    CLSID page{};
    ASSERT_EQ(CLSIDFromProgID(progId, &page), S_OK);
    EXPECT_TRUE(IsEqualGUID(page, clsid));
    HKEY key = nullptr;
    const std::u16string path = u"CLSID\\" + platform::GuidToString(clsid) + u"\\InprocServer32";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    // The buffer starts zeroed, so a value shorter than it is still terminated. The size passed to
    // the registry counts bytes, not characters: 32 elements of two bytes make 64.
    char16_t model[32] = {};
    DWORD size = sizeof model;
    EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(model), u"apartment");
  }
}

}  // namespace
