// The About box with the main dialog's settings, its links, the System
// Information dialog it opens, and the logo drawn with white left out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "CLinkStatic.h"
#include "CRLMXAboutDlg.h"
#include "CSystemInfoDlg.h"
#include "DrawTransparentBitmap.h"
#include "dialog_script.h"
#include "platform/paths.h"
#include "platform/qt_dialogs.h"
#include "responders.h"

namespace {

using platform::test::Control;
using platform::test::Do;

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 0, 255);
const QColor kPurple(128, 0, 128);

// Writes the licence where the main dialog's settings look for it.
void WriteMainLicence(const std::string& bytes) {
  const auto native =
      platform::NativePath(u"\\Program Files\\Zanovar\\Relaymark 4000 Interface\\ZanLicense.txt");
  // A failed ASSERT ends just this helper, not the test that called it.
  ASSERT_TRUE(native.has_value());
  const std::filesystem::path path(*native);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The roles are parameters because labels paint with Window and WindowText, text boxes with Base
// and Text. A missing widget fails the ASSERT and returns before palette() is read.
void ExpectColours(QWidget* widget, QPalette::ColorRole background, QPalette::ColorRole text,
                   const QColor& back, const QColor& fore) {
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->palette().color(background), back) << widget->objectName().toStdString();
  EXPECT_EQ(widget->palette().color(text), fore) << widget->objectName().toStdString();
}

// Gives the text as displayed, whose lines end in LF, while the dialog's own accessors below give
// CRLF. A missing control gives an empty string, so the comparison fails instead of the test
// crashing.
QString Shown(QDialog& dialog, int id) {
  auto* edit = Control<QPlainTextEdit>(&dialog, id);
  return edit ? edit->toPlainText() : QString();
}

// Where the text after each line's tab (a figure) starts in `box`.
std::set<int> FigureColumns(QPlainTextEdit& box) {
  std::set<int> columns;
  for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
    // The search starts at 1 to pass over a tab that indents a heading: a line whose one tab is
    // its first character is skipped, while in "Free", tab, "12" the tab at 4 makes character 5
    // the one measured.
    const qsizetype tab = block.text().indexOf(u'\t', 1);
    if (tab < 1 || !block.layout() || block.layout()->lineCount() == 0) continue;
    columns.insert(qRound(block.layout()->lineAt(0).cursorToX(static_cast<int>(tab) + 1)));
  }
  return columns;
}

// The licence is written first so that it is there when the box looks for it. The steps then run
// against the open box: the first checks it, the second opens the system dialog from it, the last
// accepts it.
TEST(AboutBox, ShowsTheMainDialogsSettings) {
  WriteMainLicence("first\nsecond\n\n  third\nfourth\n");
  // An ASSERT inside a step ends only that step, so these flags, checked at the end, prove that
  // both dialogs appeared and were of the expected class.
  bool checked = false;
  bool systemChecked = false;
  platform::test::RunWithDialog(
      [] { RunRlmxAboutBox(nullptr, QStringLiteral("2.1.24.0")); },
      {Do([&](QDialog& dialog) {
         auto* about = qobject_cast<CRLMXAboutDlg*>(&dialog);
         ASSERT_NE(about, nullptr);
         checked = true;
         EXPECT_EQ(about->windowTitle(), QStringLiteral("About Relaymark 4000 by Zanovar"));
         EXPECT_EQ(about->InformationText(),
                   QStringLiteral("\r\nRelaymark 4000 by Zanovar\r\nVersion 2.1.24.0\r\n\r\n"));
         EXPECT_EQ(Shown(dialog, CRLMXAboutDlg::kInformationId),
                   QStringLiteral("\nRelaymark 4000 by Zanovar\nVersion 2.1.24.0\n\n"));
         EXPECT_EQ(
             about->AddressText(),
             QStringLiteral("Zanovar\r\n1 Example Road\r\nP.O. Box 100\r\nExampleton, EX 00000"));
         // The file's LF breaks become CRLF here, and one more break is added at the end.
         EXPECT_EQ(about->LicenceText(),
                   QStringLiteral("first\r\nsecond\r\n\r\n  third\r\nfourth\r\n\r\n"));
         // A paragraph's lines join, for the box to wrap at its own width;
         // empty and indented lines keep their breaks.
         EXPECT_EQ(Shown(dialog, CRLMXAboutDlg::kLicenceId),
                   QStringLiteral("first second\n\n  third fourth\n\n"));

         auto* web = Control<CLinkStatic>(&dialog, CRLMXAboutDlg::kWebId);
         auto* mail = Control<CLinkStatic>(&dialog, CRLMXAboutDlg::kEmailId);
         ASSERT_TRUE(web && mail);
         EXPECT_EQ(web->text(), QStringLiteral("Web Site: www.example.com"));
         EXPECT_EQ(web->Target(), QStringLiteral("https://www.example.com/"));
         EXPECT_EQ(web->toolTip(), QStringLiteral("https://www.example.com/"));
         EXPECT_EQ(mail->text(), QStringLiteral("support@example.com"));
         EXPECT_EQ(mail->Target(), QStringLiteral("mailto:support@example.com"));
         EXPECT_EQ(mail->toolTip(), QStringLiteral("mailto:support@example.com"));
         EXPECT_EQ(Control<QLabel>(&dialog, CRLMXAboutDlg::kPhoneId)->text(),
                   QStringLiteral("Phone: 555-0100"));
         EXPECT_EQ(Control<QLabel>(&dialog, CRLMXAboutDlg::kFaxId)->text(),
                   QStringLiteral("Fax: 555-0199"));

         ExpectColours(&dialog, QPalette::Window, QPalette::WindowText, kBlack, kWhite);
         for (int id : {CRLMXAboutDlg::kPhoneId, CRLMXAboutDlg::kFaxId})
           ExpectColours(Control<QLabel>(&dialog, id), QPalette::Window, QPalette::WindowText,
                         kBlack, kWhite);
         for (int id :
              {CRLMXAboutDlg::kAddressId, CRLMXAboutDlg::kInformationId, CRLMXAboutDlg::kLicenceId})
           ExpectColours(Control<QPlainTextEdit>(&dialog, id), QPalette::Base, QPalette::Text,
                         kBlack, kWhite);
         // On the black dialog the links' blue is a light blue that reads.
         for (CLinkStatic* link : {web, mail}) {
           // Pure blue has a lightness of about 127, so 160 calls for a lighter shade while the
           // equal hue keeps it blue.
           const QColor shown = link->palette().color(QPalette::WindowText);
           EXPECT_EQ(shown.hslHue(), kBlue.hslHue());
           EXPECT_GE(shown.lightness(), 160);
         }
         EXPECT_TRUE(web->font().underline());
         if (std::getenv("ZL_KEEP_TEST_DIRS"))
           platform::test::SaveWidgetImage(&dialog, "about_box");
       }),
       Do([&](QDialog& dialog) {
         auto* system = Control<QPushButton>(&dialog, CRLMXAboutDlg::kSystemId);
         ASSERT_NE(system, nullptr);
         EXPECT_EQ(system->text(), QStringLiteral("System"));
         // The click opens a second dialog while this step is still running, so it gets a script
         // of its own, which accepts it before the outer script goes on to accept the About box.
         platform::test::RunWithDialog(
             [&] { system->click(); },
             {Do([&](QDialog& inner) {
                auto* info = qobject_cast<CSystemInfoDlg*>(&inner);
                ASSERT_NE(info, nullptr);
                systemChecked = true;
                ExpectColours(info, QPalette::Window, QPalette::WindowText, kBlack, kWhite);
                for (int id : {1067, 1068, 1069}) {
                  ExpectColours(Control<QPlainTextEdit>(&inner, id), QPalette::Base, QPalette::Text,
                                kBlack, kWhite);
                  EXPECT_FALSE(Shown(inner, id).isEmpty()) << id;
                }
                // The two headings begin with the tab that FigureColumns passes over, so they add
                // no column of their own.
                EXPECT_TRUE(info->DiskShown().starts_with(u"\tDisk Space:\r\n\r\n"));
                EXPECT_TRUE(info->MemoryShown().starts_with(u"\tRAM Status:\r\n\r\n"));
                EXPECT_TRUE(info->SummaryShown().starts_with(u"User: "));
                // Each box's figures start in one column, and every line is
                // in sight without a scroll bar.
                for (int id : {1067, 1068}) {
                  auto* box = Control<QPlainTextEdit>(&inner, id);
                  EXPECT_EQ(FigureColumns(*box).size(), 1u) << id;
                  EXPECT_FALSE(box->verticalScrollBar()->isVisible()) << id;
                }
                // The navy logo lies on a light plate on the black face.
                const QImage face = inner.grab().toImage();
                EXPECT_GE(face.pixelColor(14, 50).lightness(), 200);
                if (std::getenv("ZL_KEEP_TEST_DIRS"))
                  platform::test::SaveWidgetImage(&inner, "system_information");
              }),
              platform::test::Accept()});
       }),
       platform::test::Accept()});
  EXPECT_TRUE(checked);
  EXPECT_TRUE(systemChecked);
}

// Builds the dialog directly and gives it no program name, so the title ends after "About ". The
// fax prefix is not switched off and stays, which shows that the phone flag does not reach it.
TEST(AboutBox, PrefixFlagsClearedShowTheBareTexts) {
  CRLMXAboutDlg about;
  about.SetWebPrefix(false);
  about.SetPhonePrefix(false);
  // With false as second argument the string comes back unchanged as the licence text, without the
  // line break added after the file's text above.
  about.SetLicenceSource(QStringLiteral("Licensed as is."), false);
  about.show();
  EXPECT_EQ(Control<CLinkStatic>(&about, CRLMXAboutDlg::kWebId)->text(),
            QStringLiteral("www.example.com"));
  EXPECT_EQ(Control<QLabel>(&about, CRLMXAboutDlg::kPhoneId)->text(), QStringLiteral("555-0100"));
  EXPECT_EQ(Control<QLabel>(&about, CRLMXAboutDlg::kFaxId)->text(),
            QStringLiteral("Fax: 555-0199"));
  EXPECT_EQ(about.LicenceText(), QStringLiteral("Licensed as is."));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About "));
  about.close();
}

// ---- Links --------------------------------------------------------------------------

struct ShellCall {
  platform::ShellRequest request;
  // Empty when no override cursor was set during the call.
  std::optional<Qt::CursorShape> cursor;
};

// A shown window with one link, plus a responder that records each shell request and returns the
// given answer.
class LinkHarness {
 public:
  explicit LinkHarness(INT_PTR answer)
      : responder_([this, answer](const platform::ShellRequest& request) {
          // Read during the request, because the link has put the cursor back by the time Click()
          // returns.
          const QCursor* cursor = QApplication::overrideCursor();
          calls.push_back({request, cursor ? std::optional(cursor->shape()) : std::nullopt});
          return answer;
        }) {
    link = new CLinkStatic(&window);
    link->setText(QStringLiteral("support@example.com"));
    link->setGeometry(10, 10, 200, 20);
    window.resize(250, 50);
    window.show();
  }
  void Click() { QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5)); }
  QColor Colour() const { return link->palette().color(QPalette::WindowText); }

  QWidget window;
  // Owned by window as its child, so it is not deleted here.
  CLinkStatic* link;
  std::vector<ShellCall> calls;

 private:
  // Declared last, so it is destroyed first: its callback writes to calls, which must outlive it.
  platform::test::ScopedShellResponder responder_;
};

// An answer above 32 means success by the ShellExecute convention, so 33 is the smallest one that
// counts as opened.
TEST(Link, OpensItsTargetUnderTheWaitCursorAndTurnsPurple) {
  LinkHarness h(33);
  h.link->SetTarget(QStringLiteral("mailto:support@example.com"));
  // Here the link is plain blue, not the lighter shade expected on the black About box.
  EXPECT_EQ(h.Colour(), kBlue);
  platform::test::BeepCounter beeps;
  h.Click();
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].request.verb, u"open");
  EXPECT_EQ(h.calls[0].request.target, u"mailto:support@example.com");
  EXPECT_EQ(h.calls[0].request.show, SW_SHOWNORMAL);
  EXPECT_EQ(h.calls[0].cursor, std::optional(Qt::WaitCursor));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(h.link->IsVisited());
  EXPECT_EQ(h.Colour(), kPurple);
  EXPECT_EQ(beeps.Count(), 0);
}

TEST(Link, ATargetNothingCanOpenBeepsAndStaysUnvisited) {
  // 2 is not above 32, so the link must take it as a failure: one beep, and no change to the
  // visited state.
  LinkHarness h(2);
  h.link->SetTarget(QStringLiteral("mailto:support@example.com"));
  platform::test::BeepCounter beeps;
  h.Click();
  EXPECT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(beeps.Count(), 1);
  EXPECT_FALSE(h.link->IsVisited());
  EXPECT_EQ(h.Colour(), kBlue);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Link, AnEmptyTargetOpensTheText) {
  // There is no SetTarget call: the text serves as the target just as it stands, without a mailto:
  // in front.
  LinkHarness h(33);
  h.Click();
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].request.target, u"support@example.com");
}

// ---- The logo ------------------------------------------------------------------------------

TEST(TransparentBitmap, LeavesOutTheTransparentColour) {
  // A chequer of white and blue, drawn at (1, 1) onto red. The white source pixels (0, 0) and (1,
  // 1) fall on (1, 1) and (2, 2), which must stay red; the blue ones fall on (2, 1) and (1, 2).
  // Target pixel (0, 0) lies outside the image.
  QImage source(2, 2, QImage::Format_RGB32);
  source.setPixelColor(0, 0, Qt::white);
  source.setPixelColor(1, 0, Qt::blue);
  source.setPixelColor(0, 1, Qt::blue);
  source.setPixelColor(1, 1, Qt::white);
  QImage target(4, 4, QImage::Format_RGB32);
  target.fill(Qt::red);
  {
    // The block ends the painter, so drawing is finished before the pixels are read.
    QPainter painter(&target);
    DrawTransparentImage(painter, 1, 1, source, RGB(255, 255, 255));
  }
  EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(target.pixelColor(2, 2), QColor(Qt::red));
  EXPECT_EQ(target.pixelColor(2, 1), QColor(Qt::blue));
  EXPECT_EQ(target.pixelColor(1, 2), QColor(Qt::blue));
  EXPECT_EQ(target.pixelColor(0, 0), QColor(Qt::red));
}

TEST(TransparentBitmap, DrawsTheProgramsLogoWithoutItsWhite) {
  // Red marks untouched pixels: after the missing bitmap the whole target must still be red, which
  // also lets the second drawing start on the same target.
  QImage target(120, 80, QImage::Format_RGB32);
  target.fill(Qt::red);
  {
    QPainter painter(&target);
    DrawTransparentBitmap(painter, 0, 0, 4321, RGB(255, 255, 255));  // no such bitmap
  }
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) ASSERT_EQ(target.pixelColor(x, y), QColor(Qt::red));
  {
    QPainter painter(&target);
    DrawTransparentBitmap(painter, 0, 0, 1054, RGB(255, 255, 255));
  }
  int drawn = 0;
  int white = 0;
  for (int y = 0; y < target.height(); ++y) {
    for (int x = 0; x < target.width(); ++x) {
      const QColor c = target.pixelColor(x, y);
      // Both counts are needed: without the first, a logo that was not drawn at all would pass the
      // check for white.
      if (c != QColor(Qt::red)) ++drawn;
      if (c == QColor(Qt::white)) ++white;
    }
  }
  EXPECT_GT(drawn, 100);
  EXPECT_EQ(white, 0);
}

}  // namespace
