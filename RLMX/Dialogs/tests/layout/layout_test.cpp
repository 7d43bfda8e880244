// The main dialog's resize rules and keyboard filter, without a window.
#include <gtest/gtest.h>

#include <algorithm>

#include "MainDialogLayout.h"
#include "platform/dialogrecord.h"

namespace {

using namespace main_dialog;

struct Size {
  int width;
  int height;
};

class LayoutTest : public ::testing::TestWithParam<Size> {};

// The rules restated as the operator sees them, for the frame margins of a
// case: every moved control, and the controls that keep their places.
void ExpectLayout(const QMargins& frame, const QSize& client) {
  const MainDialogRects t = MainDialogTemplateRects();
  const MainDialogRects r = LayoutMainDialog(frame, client, t);
  const int W = client.width() + frame.left() + frame.right();
  const int H = client.height() + frame.top() + frame.bottom();
  const int R = client.width() + frame.right();
  const int B = client.height() + frame.bottom();
  const int left = -frame.left();
  SCOPED_TRACE(testing::Message() << "client " << client.width() << "x" << client.height()
                                  << " frame " << frame.left() << "," << frame.top());

  // A window taller than the template gives its extra height to the upper
  // pages: their lists and the note grow, what lies below them moves down,
  // and the Diagnostics pane keeps its template height.
  MainDialogRects a = t;
  // The template (530 x 330 units) ends 7 units below the Diagnostics pane.
  const int extra = client.height() - platform::DialogUnitsToPixelsY(330);
  if (extra > 0) {
    for (int id : {kUpperTabs, kOutputsList, kDescription, kCommandsList, kNoteEdit})
      a[id].setHeight(a[id].height() + extra);
    for (int id : {kChangeDriver, kDriverConfigurations, kAddCommand, kDeleteCommand, kPrevious,
                   kNext, kCounter, kLowerTabs, kPortCombo, kPortStatic, kMonitorPort, kMonitorPane})
      a[id].translate(0, extra);
    EXPECT_EQ(r.at(kOutputsList).height(), t.at(kOutputsList).height() + extra);
    const MainDialogRects natural = LayoutMainDialog(
        frame, QSize(client.width(), platform::DialogUnitsToPixelsY(330)), t);
    EXPECT_EQ(r.at(kLowerTabs).height(), natural.at(kLowerTabs).height());
    EXPECT_EQ(r.at(kMonitorPane).height(), natural.at(kMonitorPane).height());
  }

  EXPECT_EQ(r.at(kHeaderBitmap), QRect(W - a.at(kHeaderBitmap).width() - 10, 2,
                                       a.at(kHeaderBitmap).width(), a.at(kHeaderBitmap).height()));
  EXPECT_EQ(r.at(kOutputsList),
            QRect(left + 30, a.at(kOutputsList).y(), W - 60, a.at(kOutputsList).height()));
  EXPECT_EQ(r.at(kPortCombo), QRect(a.at(kPortCombo).topLeft(), QSize(W - 190, H)));
  EXPECT_EQ(r.at(kMonitorPort), a.at(kMonitorPort).translated(R - 120 - a.at(kMonitorPort).x(), 0));
  EXPECT_EQ(r.at(kDescription).width(), W / 2 - a.at(kDescription).x() - left - 20);
  EXPECT_EQ(r.at(kDescription).topLeft(), a.at(kDescription).topLeft());
  EXPECT_EQ(r.at(kCommandsList),
            QRect(W / 2, a.at(kCommandsList).y(), W / 2 - 25, a.at(kCommandsList).height()));
  EXPECT_EQ(r.at(kAddCommand).x(), R - 260);
  EXPECT_EQ(r.at(kDeleteCommand).x(), R - 140);
  EXPECT_EQ(r.at(kAddCommand).y(), a.at(kAddCommand).y());
  const QRect pane = r.at(kMonitorPane);
  EXPECT_EQ(pane.topLeft(), a.at(kMonitorPane).topLeft());
  // The tab window keeps inside the client area whatever the frame, and
  // the pane inside the tab window's frame.
  const QRect tabs = r.at(kLowerTabs);
  EXPECT_EQ(tabs.height(),
            std::min(H - a.at(kLowerTabs).y() - 20, client.height() - kLowestEdge - tabs.y()));
  EXPECT_LE(tabs.y() + tabs.height(), client.height() - kLowestEdge);
  EXPECT_EQ(pane.width(), std::min(R - pane.x() - 20, tabs.x() + tabs.width() - kPaneInset - pane.x()));
  EXPECT_EQ(pane.height(),
            std::min(B - pane.y() - 20, tabs.y() + tabs.height() - kPaneInset - pane.y()));

  const QRect note = r.at(kNoteEdit);
  EXPECT_EQ(note.width(), R - note.x() - 105);
  const int noteRight = note.x() + note.width();
  const QRect counter = r.at(kCounter);
  EXPECT_LE(std::abs((counter.x() + counter.width() / 2) - (note.x() + note.width() / 2)), 1);
  EXPECT_EQ(counter.y(), a.at(kCounter).y());
  EXPECT_EQ(r.at(kNext).x() + r.at(kNext).width(), noteRight);
  EXPECT_EQ(r.at(kPrevious), a.at(kPrevious));
  for (int id : {kPlay, kClear, kClearAll}) {
    EXPECT_EQ(r.at(id).x(), noteRight + 3) << id;
    EXPECT_EQ(r.at(id).y(), a.at(id).y()) << id;
  }
  EXPECT_EQ(r.at(kAddNew).x(), noteRight + 3);
  EXPECT_EQ(r.at(kAddNew).y() + r.at(kAddNew).height(), note.y() + note.height());
  EXPECT_EQ(r.at(kUpperTabs).width(), W - 30);
  EXPECT_EQ(r.at(kLowerTabs).width(), W - 30);

  for (int id : {kChangeDriver, kDriverConfigurations, kDriverName, kDriverNameLabel, kDriverIcon,
                 kAutoDisplay, kPreview, kNotesLabel, kPortStatic})
    EXPECT_EQ(r.at(id), a.at(id)) << id;
}

TEST_P(LayoutTest, ControlsFollowTheWindowWithoutFrame) {
  ExpectLayout(QMargins(), QSize(GetParam().width, GetParam().height));
}

TEST_P(LayoutTest, ControlsFollowTheWindowWithFrameMargins) {
  ExpectLayout(QMargins(4, 24, 4, 4), QSize(GetParam().width, GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest,
                         ::testing::Values(Size{795, 536}, Size{710, 410}, Size{1200, 800}));

TEST(Layout, TemplateInPixelsAndStartSizeFigures) {
  const MainDialogRects t = MainDialogTemplateRects();
  // 242 x 26 dialog units at 6 x 13 base units.
  EXPECT_EQ(t.at(kHeaderBitmap), QRect(422, 11, 363, 43));
  const MainDialogRects r = LayoutMainDialog(QMargins(), QSize(795, 536), t);
  EXPECT_EQ(r.at(kHeaderBitmap).topLeft(), QPoint(795 - 363 - 10, 2));
  EXPECT_EQ(r.at(kOutputsList).x(), 30);
  EXPECT_EQ(r.at(kOutputsList).width(), 735);
  EXPECT_EQ(r.at(kCommandsList).x(), 397);
  EXPECT_EQ(r.at(kCommandsList).width(), 372);
  EXPECT_EQ(r.at(kAddCommand).x(), 535);
  EXPECT_EQ(r.at(kDeleteCommand).x(), 655);
  // With margins, W is wider than the client and R lies beyond it.
  const MainDialogRects m = LayoutMainDialog(QMargins(4, 24, 4, 4), QSize(795, 536), t);
  EXPECT_EQ(m.at(kOutputsList).x(), 26);
  EXPECT_EQ(m.at(kOutputsList).width(), 743);
  EXPECT_EQ(m.at(kDeleteCommand).x(), 659);
  // The tab window's own rule would end it 8 pixels below the client area.
  EXPECT_EQ(m.at(kLowerTabs).height(), 536 - kLowestEdge - t.at(kLowerTabs).y());
}

TEST(KeyFilter, EnterEscapeAndTheDriverPageMnemonics) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int page;
    bool inNote;
    MainDialogKey expected;
  };
  const auto pass = MainDialogKey::Pass;
  const auto swallow = MainDialogKey::Swallow;
  std::vector<Case> cases;
  for (int page = 0; page < 3; ++page) {
    for (bool inNote : {false, true}) {
      cases.push_back({Qt::Key_Return, Qt::NoModifier, page, inNote, swallow});
      cases.push_back({Qt::Key_Enter, Qt::KeypadModifier, page, inNote, swallow});
      cases.push_back({Qt::Key_Escape, Qt::NoModifier, page, inNote, swallow});
      cases.push_back({Qt::Key_M, Qt::AltModifier, page, inNote, pass});
      cases.push_back({Qt::Key_X, Qt::NoModifier, page, inNote, pass});
    }
  }
  cases.insert(cases.end(), {
                                {Qt::Key_C, Qt::NoModifier, 1, false, swallow},
                                {Qt::Key_C, Qt::AltModifier, 1, false, swallow},
                                {Qt::Key_D, Qt::AltModifier, 2, false, swallow},
                                {Qt::Key_A, Qt::NoModifier, 2, false, swallow},
                                {Qt::Key_C, Qt::NoModifier, 1, true, pass},
                                {Qt::Key_A, Qt::ShiftModifier, 1, true, pass},
                                {Qt::Key_A, Qt::NoModifier, 0, false, pass},
                                {Qt::Key_D, Qt::NoModifier, 0, false, pass},
                                {Qt::Key_C, Qt::AltModifier, 0, false, pass},
                                {Qt::Key_M, Qt::NoModifier, 2, false, pass},
                            });
  for (const Case& c : cases) {
    EXPECT_EQ(FilterMainDialogKey(c.key, c.modifiers, c.page, c.inNote), c.expected)
        << "key " << c.key << " page " << c.page << " note " << c.inNote;
  }
}

}  // namespace
