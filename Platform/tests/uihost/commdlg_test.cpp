// The common dialogs, the shell and the screen pixel: the real file dialog
// driven once, everything else through the responders.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QTreeView>

#include <fstream>
#include <thread>

#include "dialog_script.h"
#include "platform/com.h"
#include "platform/commdlg.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registry.h"
#include "registry_support.h"
#include "responders.h"

namespace platform::test {
namespace {

class RecordingExtension final : public FileDialogExtension {
 public:
  QWidget* CreateWidget(QWidget* parent) override {
    widget = new QLabel("Preview", parent);
    return widget;
  }
  void OnSelectionChanged(const std::u16string& path) override { selections.push_back(path); }
  void OnAccepted(const std::u16string& path) override { accepted = path; }
  void OnRejected() override { rejected = true; }

  QPointer<QWidget> widget;
  std::vector<std::u16string> selections;
  std::u16string accepted;
  bool rejected = false;
};

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_ / "a.txt") << "a";
    std::ofstream(folder_ / "b.xml") << "<b/>";
    initialDir_ = folder_.path().u16string();
    std::fill(std::begin(file_), std::end(file_), u'\0');
    ofn_.lStructSize = sizeof ofn_;
    ofn_.lpstrFilter = u"Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0\0";
    ofn_.nFilterIndex = 1;
    ofn_.lpstrFile = file_;
    ofn_.nMaxFile = std::size(file_);
    ofn_.lpstrInitialDir = initialDir_.c_str();
    ofn_.lpstrTitle = u"Open Layout";
    ofn_.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLEHOOK;
  }

  // Makes a.txt the current item of the file list, as a click does.
  DialogAction PickA() {
    return Do([this](QDialog& dialog) {
      auto* view = dialog.findChild<QListView*>("listView");
      ASSERT_NE(view, nullptr);
      auto* model = qobject_cast<QFileSystemModel*>(view->model());
      ASSERT_NE(model, nullptr);
      const QModelIndex index = model->index(QString::fromStdString((folder_ / "a.txt").string()));
      ASSERT_TRUE(index.isValid());
      view->setCurrentIndex(index);
    });
  }

  TempDir folder_;
  std::u16string initialDir_;
  WCHAR file_[512];
  OPENFILENAMEW ofn_{};
  ScopedFileDialogResponder real_{nullptr};
};

TEST_F(FileDialogTest, RealDialogAnswersTheChosenPathAndTellsTheExtension) {
  RecordingExtension extension;
  const BOOL chosen = RunWithDialog(
      [&] { return GetOpenFileNameW(&ofn_, &extension); },
      {PickA(), Do([&](QDialog& dialog) {
         ASSERT_TRUE(extension.widget);
         EXPECT_EQ(extension.widget->window(), &dialog) << "the extension's widget is outside";
         EXPECT_EQ(dialog.windowTitle(), "Open Layout");
       }),
       Accept()});
  const std::u16string expected = (folder_ / "a.txt").u16string();
  ASSERT_EQ(chosen, TRUE);
  EXPECT_EQ(std::u16string(file_), expected);
  EXPECT_EQ(ofn_.nFilterIndex, 1u);
  EXPECT_EQ(std::u16string(file_ + ofn_.nFileOffset), u"a.txt");
  EXPECT_EQ(std::u16string(file_ + ofn_.nFileExtension), u"txt");
  ASSERT_FALSE(extension.selections.empty());
  EXPECT_EQ(extension.selections.back(), expected);
  EXPECT_EQ(extension.accepted, expected);
}

TEST_F(FileDialogTest, RealDialogWithATooSmallBuffer) {
  ofn_.nMaxFile = 5;
  const BOOL chosen = RunWithDialog([&] { return ::GetOpenFileNameW(&ofn_); }, {PickA(), Accept()});
  EXPECT_EQ(chosen, FALSE);
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
}

TEST_F(FileDialogTest, RealDialogCancelled) {
  RecordingExtension extension;
  // The detail view shows a file's whole date and time.
  const auto sizeOfDates = Do([](QDialog& dialog) {
    auto* details = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(details, nullptr);
    const QString date = QLocale::system().toString(QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)),
                                                    QLocale::ShortFormat);
    EXPECT_GE(details->header()->sectionSize(3), details->fontMetrics().horizontalAdvance(date));
    EXPECT_GE(dialog.width(), DialogUnitsToPixelsX(440));
  });
  const BOOL chosen =
      RunWithDialog([&] { return GetOpenFileNameW(&ofn_, &extension); }, {sizeOfDates, Reject()});
  EXPECT_EQ(chosen, FALSE);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_TRUE(extension.rejected);
}

TEST_F(FileDialogTest, OffTheGuiThreadIsCancelled) {
  LogCapture log;
  BOOL chosen = TRUE;
  std::thread worker([&] { chosen = ::GetSaveFileNameW(&ofn_); });
  worker.join();
  EXPECT_EQ(chosen, FALSE);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(FileDialogRequestTest, ResponderSeesTheRequest) {
  FileDialogRequest seen{};
  ScopedFileDialogResponder responder([&](const FileDialogRequest& request) {
    seen = request;
    return std::optional<std::u16string>(u"/data/out.xml");
  });
  WCHAR file[64] = u"start.xml";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = u"XML Files|*.xml|All|*.*||";
  ofn.nFilterIndex = 2;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 64;
  ofn.lpstrDefExt = u"xml";
  ofn.Flags = OFN_OVERWRITEPROMPT;
  ASSERT_EQ(::GetSaveFileNameW(&ofn), TRUE);
  EXPECT_EQ(std::u16string(file), u"/data/out.xml");
  EXPECT_TRUE(seen.save);
  EXPECT_EQ(seen.initialName, u"start.xml");
  EXPECT_EQ(seen.defaultExtension, u"xml");
  EXPECT_EQ(seen.filterIndex, 2u);
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[1], (FileFilter{u"All", u"*.*"}));
}

TEST(FilterTest, BothFormsGiveTheSameList) {
  const std::vector<FileFilter> expected{{u"Text Files (*.txt)", u"*.txt"},
                                         {u"Images", u"*.bmp;*.png"}};
  EXPECT_EQ(ParseFilter(u"Text Files (*.txt)\0*.txt\0Images\0*.bmp;*.png\0\0"), expected);
  EXPECT_EQ(ParseFilter(u"Text Files (*.txt)|*.txt|Images|*.bmp;*.png||"), expected);
  EXPECT_EQ(ParseFilter(u"Text Files (*.txt)|*.txt|Images|*.bmp;*.png"), expected);
  EXPECT_TRUE(ParseFilter(u"").empty());
  EXPECT_TRUE(ParseFilter(nullptr).empty());
}

TEST(FolderDialogTest, ItemListRoundTripsThePath) {
  FolderDialogRequest seen{};
  ScopedFolderDialogResponder responder([&](const FolderDialogRequest& request) {
    seen = request;
    return std::optional<std::u16string>(u"/srv/zanovar/Layouts");
  });
  WCHAR name[kMaxPath] = {};
  BROWSEINFOW info{};
  info.lpszTitle = u"Choose Directory";
  info.pszDisplayName = name;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(seen.title, u"Choose Directory");
  EXPECT_EQ(std::u16string(name), u"Layouts");
  WCHAR path[kMaxPath] = {};
  EXPECT_EQ(SHGetPathFromIDListW(list, path), TRUE);
  EXPECT_EQ(std::u16string(path), u"/srv/zanovar/Layouts");
  CoTaskMemFree(list);

  ScopedFolderDialogResponder cancel(
      [](const FolderDialogRequest&) { return std::optional<std::u16string>(); });
  EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
}

TEST(ColorDialogTest, CustomColoursGoInAndComeBack) {
  COLORREF custom[16];
  for (int i = 0; i < 16; ++i) custom[i] = RGB(static_cast<BYTE>(i), 0, 0);
  ColorDialogRequest seen{};
  ScopedColorDialogResponder responder([&](const ColorDialogRequest& request) {
    seen = request;
    ColorDialogAnswer answer{RGB(1, 2, 3), request.custom};
    answer.custom[15] = RGB(0, 0, 255);
    return std::optional<ColorDialogAnswer>(answer);
  });
  CHOOSECOLORW request{};
  request.lStructSize = sizeof request;
  request.rgbResult = RGB(9, 8, 7);
  request.lpCustColors = custom;
  request.Flags = CC_RGBINIT | CC_FULLOPEN;
  ASSERT_EQ(ChooseColorW(&request), TRUE);
  EXPECT_EQ(seen.initial, RGB(9, 8, 7));
  EXPECT_EQ(seen.custom[3], RGB(3, 0, 0));
  EXPECT_EQ(request.rgbResult, RGB(1, 2, 3));
  EXPECT_EQ(custom[14], RGB(14, 0, 0));
  EXPECT_EQ(custom[15], RGB(0, 0, 255));
}

TEST(ColorDialogTest, ColorRefAndQColor) {
  struct Case {
    COLORREF ref;
    QColor color;
  };
  for (const Case& c : {Case{0x000000FF, Qt::red}, Case{0x00FF0000, Qt::blue},
                        Case{0x0000FF00, Qt::green}, Case{0x00FFFFFF, Qt::white},
                        Case{0x00563412, QColor(0x12, 0x34, 0x56)}}) {
    EXPECT_EQ(ToQColor(c.ref), c.color) << std::hex << c.ref;
    EXPECT_EQ(ToColorRef(c.color), c.ref) << std::hex << c.ref;
  }
}

class ShellTest : public FreshRegistry {};

TEST_F(ShellTest, ResponderAnswersInsteadOfTheDesktop) {
  std::vector<ShellRequest> requests;
  ScopedShellResponder responder([&](const ShellRequest& request) {
    requests.push_back(request);
    return INT_PTR{33};
  });
  const HINSTANCE result =
      ShellExecuteW(nullptr, u"open", u"https://example.invalid/", nullptr, nullptr, SW_SHOWNORMAL);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(result), 33);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].verb, u"open");
  EXPECT_EQ(requests[0].target, u"https://example.invalid/");
}

TEST_F(ShellTest, UnexpectedRequestFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      ShellExecuteW(nullptr, u"open", u"https://example.invalid/", nullptr, nullptr, SW_SHOW),
      "unexpected shell request");
}

TEST_F(ShellTest, SystemInformationWithoutACommandShowsTheFacts) {
  ScopedShellResponder real(nullptr);
  ScopedMessageBoxAnswers answers({{"System Information", IDOK}});
  const HINSTANCE result = ShellExecuteW(nullptr, u"open", u"msinfo32", nullptr, nullptr, SW_SHOW);
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  const auto requests = answers.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].text.find(u"Operating system: "), std::u16string::npos);
  EXPECT_NE(requests[0].text.find(u"Processor: "), std::u16string::npos);
}

TEST_F(ShellTest, SystemInformationRunsTheConfiguredCommand) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string command = u"/bin/true --from-test";
  ASSERT_EQ(RegSetValueExW(key, u"SystemInfoCommand", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>((command.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ScopedShellResponder real(nullptr);
  const HINSTANCE result = ShellExecuteW(nullptr, nullptr, u"msinfo32", nullptr, nullptr, SW_SHOW);
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
}

TEST(ScreenTest, NoPixelOffscreen) {
  COLORREF color = 0x123456;
  EXPECT_FALSE(GetScreenPixel(0, 0, &color));
  EXPECT_EQ(color, 0x123456u);
}

}  // namespace
}  // namespace platform::test
