// The core's about box on a fresh registry with the core registered and the
// driver manager's server redirected into a folder of stamped copies: the
// component list, the system lines, the link and the two buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "responders.h"

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr int kTitleId = 208;
constexpr int kNoticeId = 209;
constexpr int kComponentsId = 210;
constexpr int kXmlLineId = 1098;
constexpr int kSystemLineId = 1101;
constexpr int kLinkId = 1104;
constexpr int kHttpLineId = 1105;
// This is also the value of IDCANCEL, yet the button is expected to leave the dialog open, as
// SystemInfoAndTheLinkGoThroughTheShell checks.
constexpr int kSystemInfoId = 2;

std::string U8(const QString& text) { return text.toStdString(); }
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// Pairs of file name and version, in display order. If the list control is missing the result is
// empty, so a comparison fails instead of dereferencing null.
Rows ComponentRows(QDialog& dialog) {
  Rows rows;
  if (auto* list = Control<QTreeWidget>(&dialog, kComponentsId))
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.emplace_back(U8(list->topLevelItem(i)->text(0)), U8(list->topLevelItem(i)->text(1)));
  return rows;
}

QColor LinkColour(QDialog& dialog) {
  auto* link = Control<QLabel>(&dialog, kLinkId);
  // The default QColor is invalid and equals none of the expected colours, so a missing label
  // fails the test.
  return link ? link->palette().color(QPalette::WindowText) : QColor();
}

// Fixture for the about box tests. SetUp points the driver manager's registered server into a
// folder with known content, and Run opens a box and plays a script of actions on it. Tests that
// need another link colour or no driver manager change the registry before they call Run.
class AboutBox : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // Has to come first: it provides the fresh registry and the home folder used below.
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    // The driver manager seems served from a folder of the test's own.
    components = Home() / "components";
    // A directory with a module's extension, which must not appear in the component list.
    fs::create_directories(components / "sub.so");
    for (const char* name : {"b.so", "A.so", "a.DLL", "gdiplus.DLL", "Z.exe"})
      fs::copy_file(KIV2_STAMPED_MODULE, components / name);
    // A module by its extension only: it is expected in the list with an empty version. The text
    // file below must be left out.
    std::ofstream(components / "c.ocx") << "not a module\n";
    std::ofstream(components / "notes.txt") << "notes\n";
    // No file of this name is created. Only the folder part matters, and so Kiv2.so is not among
    // the expected rows.
    SetServer(platform::Utf8ToUtf16((components / "Kiv2.so").string()));
  }

  static void SetServer(const std::u16string& path) {
    OLECHAR clsid[40] = {};
    ASSERT_GT(StringFromGUID2(CLSID_CDriverManager, clsid, 40), 0);
    const std::u16string key = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The null name sets the key's default value, where the server path of a class is kept. The
    // size is in bytes and includes the terminator, hence size() + 1 times two.
    ASSERT_EQ(RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }

  static void SetAnchorColour(const std::u16string& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\Settings",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // Written as text in the form "red,green,blue", with the size again in bytes including the
    // terminator.
    ASSERT_EQ(RegSetValueExW(handle, u"Anchor Color", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }

  static ComPtr<IKiv2Dialog> NewAboutBox() {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
    // returned pointer is empty and callers have to test it.
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.AboutBox", &clsid), S_OK);
    ComPtr<IKiv2Dialog> box;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Dialog,
                               box.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return box;
  }

  static HRESULT Run(std::vector<DialogAction> script) {
    ComPtr<IKiv2Dialog> box = NewAboutBox();
    // E_FAIL matches neither of the results the tests expect, S_OK and S_FALSE, so a box that
    // could not be created fails the caller's check as well.
    if (!box) return E_FAIL;
    return platform::test::RunWithDialog([&] { return box->Open(nullptr, 0, nullptr); },
                                         std::move(script));
  }

  fs::path components;
};

TEST_F(AboutBox, ListsTheComponentsAndTheSystem) {
  const std::string version = KIV2_STAMPED_VERSION;
  const HRESULT hr = Run({
      Do([&](QDialog& dialog) {
        EXPECT_EQ(U8(dialog.windowTitle()), "About Kiv2");
        // The order goes by character code, capitals first: A (65), Z (90), then a (97), b and c.
        // Three entries of the folder are absent: the directory sub.so, notes.txt, and
        // gdiplus.DLL, although that one is a stamped copy like the others.
        EXPECT_EQ(ComponentRows(dialog), (Rows{{"A.so", version},
                                               {"Z.exe", version},
                                               {"a.DLL", version},
                                               {"b.so", version},
                                               {"c.ocx", ""}}));
        auto* title = Control<QLabel>(&dialog, kTitleId);
        auto* notice = Control<QLabel>(&dialog, kNoticeId);
        EXPECT_EQ(U8(title->text()), "Kiv2 2.0.1851.24579 Beta");
        EXPECT_TRUE(title->font().bold());
        EXPECT_TRUE(notice->font().bold());
        const std::string system = U8(Control<QLabel>(&dialog, kSystemLineId)->text());
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // line begins with this text.
        EXPECT_EQ(system.rfind(U8(platform::OperatingSystemName()), 0), 0u) << system;
        EXPECT_NE(system.find(" (" + U8(platform::KernelName()) + ")"), std::string::npos);
        EXPECT_EQ(U8(Control<QLabel>(&dialog, kHttpLineId)->text()).rfind("libcurl ", 0), 0u);
        EXPECT_EQ(U8(Control<QLabel>(&dialog, kXmlLineId)->text()),
                  U8(platform::XmlLibraryLine()));
        // The fresh registry holds no anchor colour, so this is the default blue.
        EXPECT_EQ(LinkColour(dialog), QColor(0, 0, 255));
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
}

TEST_F(AboutBox, EscapeEndsWithoutOk) {
  const HRESULT hr = Run({Do([](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); })});
  // S_FALSE tells a cancelled box from one closed with OK, which gives S_OK.
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(AboutBox, SystemInfoAndTheLinkGoThroughTheShell) {
  std::vector<platform::ShellRequest> requests;
  // Records each request in place of a real launch. In the ShellExecute convention a result above
  // 32 means success, so 42 lets the dialog carry on as if the program had started.
  platform::test::ScopedShellResponder shell([&](const platform::ShellRequest& request) {
    requests.push_back(request);
    return INT_PTR{42};
  });
  const HRESULT hr = Run({
      Click(ById<QAbstractButton>(kSystemInfoId)),
      Do([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); }),
      Do([](QDialog& dialog) {
        auto* link = Control<QLabel>(&dialog, kLinkId);
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        // Clicking turns the link purple at once, while the dialog is still open.
        EXPECT_EQ(LinkColour(dialog), QColor(128, 0, 128));
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(link->font().underline());
        // The keyboard opens it too.
        link->setFocus();
        QTest::keyClick(link, Qt::Key_Space);
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
  // One request from the system information button, one from the mouse click and one from the
  // space key, in that order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(U8(requests[0].verb), "open");
  EXPECT_EQ(U8(requests[0].target), "msinfo32");
  EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(U8(requests[i].verb), "open");
    EXPECT_EQ(U8(requests[i].target), "http://www.example.com");
  }
}

TEST_F(AboutBox, LinkColourFromTheUserSettings) {
  // A setting counts only with three parts that each fit in a byte. "1,2" lacks one and 300 is
  // above 255, so both fall back to the default blue.
  const std::pair<std::u16string, QColor> cases[] = {
      {u"255,0,0", QColor(255, 0, 0)},
      {u"1,2", QColor(0, 0, 255)},
      {u"1,2,300", QColor(0, 0, 255)},
  };
  for (const auto& [setting, colour] : cases) {
    SCOPED_TRACE(U8(setting));
    // Overwrites the value of the round before. Each round opens a new box, which has to pick up
    // the current setting.
    SetAnchorColour(setting);
    // The colour is captured under a name of its own because C++17 does not let a lambda capture a
    // structured binding directly. The reference stays valid, as Run finishes within this round.
    const HRESULT hr = Run({
        Do([&expected = colour](QDialog& dialog) { EXPECT_EQ(LinkColour(dialog), expected); }),
        Click(ById<QAbstractButton>(IDOK)),
    });
    EXPECT_EQ(hr, S_OK);
  }
}

TEST_F(AboutBox, WithoutTheDriverManagerTheCurrentFolderIsListed) {
  // Only the ProgID is removed. The class key with the server path from SetUp remains, yet the
  // components folder must not be listed.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"ZKiv2.DriverManager"), ERROR_SUCCESS);
  const fs::path folder = Home() / "current";
  fs::create_directories(folder);
  fs::copy_file(KIV2_STAMPED_MODULE, folder / "x.so");
  // The current folder belongs to the whole process, so it is put back before the last check;
  // otherwise later tests would start in this one's folder.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  const HRESULT hr = Run({
      Do([](QDialog& dialog) {
        EXPECT_EQ(ComponentRows(dialog), (Rows{{"x.so", KIV2_STAMPED_VERSION}}));
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  fs::current_path(previous);
  EXPECT_EQ(hr, S_OK);
}

TEST_F(AboutBox, OpenOffTheGuiThreadShowsNothing) {
  // The box is created on the test's own thread; only Open is called on the other one.
  ComPtr<IKiv2Dialog> box = NewAboutBox();
  ASSERT_TRUE(box);
  platform::test::LogCapture log;
  HRESULT hr = E_FAIL;
  std::thread worker([&] { hr = box->Open(nullptr, 0, nullptr); });
  // The join comes before hr is read, so the worker's write is complete and visible here. E_FAIL
  // as the start value cannot be mistaken for the expected S_FALSE.
  worker.join();
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(log.Contains("off the GUI thread"));
  // A window left open by the refused call would show up among the application's top-level
  // widgets.
  for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
}

}  // namespace
