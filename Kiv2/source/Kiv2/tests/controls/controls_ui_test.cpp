// The flat bitmap button's mouse state machine and transparent drawing, and
// the command bar's entries, selection notifications with their veto, hot
// tracking and in-place creation, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <string>
#include <vector>

#include "CCommandBarWnd.h"
#include "CFlatBitmapButton.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

namespace {

// The mouse as the widget sees it: each event sent straight to it.
void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  // A move names no causing button, while a press, double click or release names the left one.
  // What is down after the event travels separately in `held`.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held,
                    Qt::NoModifier);
  // sendEvent returns only after the widget has handled the event, so a caller can read the
  // widget's state on the next line.
  QApplication::sendEvent(widget, &event);
}

// Moves and releases come in pairs, at a point inside the button and at one outside it, because
// the outcome of a press depends on where the mouse is afterwards.
enum class Step { Press, DoubleClick, MoveIn, MoveOut, Release, ReleaseOut, Leave };

void Perform(QWidget* widget, Step step) {
  // The scripts use a button of 20 by 20 at the origin, so (10, 10) lies inside it and (40, 40)
  // outside. A larger button would need another outside point.
  const QPoint inside(10, 10), outside(40, 40);
  switch (step) {
    case Step::Press:
      return Mouse(widget, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    case Step::DoubleClick:
      return Mouse(widget, QEvent::MouseButtonDblClick, inside, Qt::LeftButton);
    case Step::MoveIn:
      // The held buttons are taken from the application's state at this moment, so the same step
      // serves for hovering and for dragging.
      return Mouse(widget, QEvent::MouseMove, inside, QApplication::mouseButtons());
    case Step::MoveOut:
      return Mouse(widget, QEvent::MouseMove, outside, QApplication::mouseButtons());
    case Step::Release:
      // After a release nothing is held any more, so the held set is empty although the event
      // itself names the left button.
      return Mouse(widget, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    case Step::ReleaseOut:
      return Mouse(widget, QEvent::MouseButtonRelease, outside, Qt::NoButton);
    case Step::Leave: {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(widget, &leave);
      return;
    }
  }
}

struct Flags {
  bool hot, pressed, captured;
  // Compares all three flags, so one EXPECT_EQ checks the whole state after a step.
  bool operator==(const Flags&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "{hot " << f.hot << ", pressed " << f.pressed << ", captured " << f.captured
             << "}";
}

// Capture starts with a press and lasts until the release; in between, pressed follows the mouse
// out and back in. A click needs the release inside. Hot is set by a move, not by a press: a press
// without an earlier move gives {false, true, true}, and releasing inside then leaves all three
// flags off.
TEST(FlatBitmapButton, MouseScripts) {
  const struct {
    const char* name;
    std::vector<std::pair<Step, Flags>> steps;  // the flags after each step
    int clicks;
  } scripts[] = {
      {"press inside, release inside",
       {{Step::MoveIn, {true, false, false}},
        {Step::Press, {true, true, true}},
        {Step::Release, {true, false, false}}},
       1},
      {"press, move outside, release outside, move back in",
       {{Step::MoveIn, {true, false, false}},
        {Step::Press, {true, true, true}},
        {Step::MoveOut, {true, false, true}},
        {Step::ReleaseOut, {false, false, false}},
        {Step::MoveIn, {true, false, false}}},
       0},
      {"press, move outside, move back inside, release",
       {{Step::Press, {false, true, true}},
        {Step::MoveOut, {false, false, true}},
        {Step::MoveIn, {true, true, true}},
        {Step::Release, {true, false, false}}},
       1},
      {"double click inside",
       {{Step::DoubleClick, {false, true, true}}, {Step::Release, {false, false, false}}},
       1},
      {"hover, then leave", {{Step::MoveIn, {true, false, false}}, {Step::Leave, {false, false, false}}},
       0},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    // Each script gets a new parent and button, so no flag carries over from the one before. The
    // parent deletes the button when it goes out of scope.
    QWidget parent;
    auto* button = new CFlatBitmapButton(605, &parent);
    button->setGeometry(0, 0, 20, 20);
    parent.resize(80, 80);
    parent.show();
    std::vector<int> clicks;
    QObject::connect(button, &CFlatBitmapButton::notifyClick,
                     [&clicks](int id) { clicks.push_back(id); });
    int n = 0;
    for (const auto& [step, flags] : script.steps) {
      Perform(button, step);
      EXPECT_EQ((Flags{button->IsHot(), button->IsPressed(), button->IsCaptured()}), flags)
          << "after step " << n++;
    }
    // The parentheses choose the constructor that takes a count and a value: one click expects
    // {605}, none expects an empty vector. This checks the number of notifications and the id they
    // carry together.
    EXPECT_EQ(clicks, std::vector<int>(static_cast<std::size_t>(script.clicks), 605));
  }
}

// The picture has a magenta ground, a blue square from 4 to 11 in both directions and one green
// pixel at (13, 13). The ground must vanish, while the lone pixel away from the square must
// survive.
TEST(FlatBitmapButton, BitmapBackgroundIsTransparent) {
  QImage bitmap(16, 16, QImage::Format_RGB32);
  bitmap.fill(QColor(255, 0, 255));
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) bitmap.setPixelColor(x, y, QColor(0, 0, 200));
  bitmap.setPixelColor(13, 13, QColor(0, 150, 0));
  QWidget parent;
  QPalette white = parent.palette();
  // Pixels left undrawn show the parent, so it is filled with white, which is none of the three
  // colours searched for.
  white.setColor(QPalette::Window, Qt::white);
  parent.setPalette(white);
  parent.setAutoFillBackground(true);
  auto* button = new CFlatBitmapButton(603, &parent);
  button->setGeometry(0, 0, 20, 20);
  button->SetBitmap(bitmap);
  button->SetTooltipText(QStringLiteral("Move Up"));
  parent.resize(20, 20);
  parent.show();
  // The grab renders the parent with its child into an image. The whole image is searched, so the
  // test does not depend on where in the 20 by 20 button the 16 by 16 bitmap lands.
  const QImage shown = parent.grab().toImage();
  bool magenta = false, blue = false, green = false;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      magenta = magenta || c == QColor(255, 0, 255);
      blue = blue || c == QColor(0, 0, 200);
      green = green || c == QColor(0, 150, 0);
    }
  EXPECT_FALSE(magenta);
  EXPECT_TRUE(blue);
  EXPECT_TRUE(green);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Move Up"));
}

// A parent that records both notifications and may veto the change.
struct BarFixture : ::testing::Test {
  void SetUp() override {
    dialog.resize(200, 300);
    bar = new CCommandBarWnd(&dialog);
    // A failed creation is fatal here, which keeps the test body from running on a bar that was
    // not created. The id 612 is the one the notifications must carry.
    ASSERT_TRUE(bar->Create(&dialog, QRect(0, 0, 120, 200), 0x14, 0, 612));
    QObject::connect(bar, &CCommandBarWnd::selectionChanging,
                     [this](const NMHDR& header, bool* cancel) {
                       // The fields are copied into an event of the fixture's own, and the answer
                       // goes back through the pointer while the bar is still waiting in its
                       // signal.
                       events.push_back({header.code, header.idFrom, header.hwndFrom});
                       *cancel = veto;
                     });
    QObject::connect(bar, &CCommandBarWnd::selectionChanged, [this](const NMHDR& header) {
      events.push_back({header.code, header.idFrom, header.hwndFrom});
    });
    dialog.show();
  }

  void ClickEntry(int index) {
    // The centre is in the bar's own coordinates, as mouseClick expects. The index must name an
    // existing entry, since others have an empty rectangle.
    const QPoint at = bar->GetEntryRect(index).center();
    QTest::mouseClick(bar, Qt::LeftButton, {}, at);
  }

  struct Event {
    UINT code;
    UINT_PTR id;
    HWND from;
    bool operator==(const Event&) const = default;
  };

  QDialog dialog;
  // Owned by the dialog, its parent.
  CCommandBarWnd* bar = nullptr;
  std::vector<Event> events;
  bool veto = false;
};

TEST_F(BarFixture, SelectionAndItsVeto) {
  // The first entry added becomes the selected one by itself. Neither that nor the later additions
  // send a notification.
  EXPECT_EQ(bar->AddEntry(QStringLiteral("General"), 0), 0);
  EXPECT_EQ(bar->SelectedIndex(), 0);
  EXPECT_EQ(bar->AddEntry(QStringLiteral("Font"), 1), 1);
  EXPECT_EQ(bar->AddEntry(QStringLiteral("Colours"), 2), 2);
  EXPECT_TRUE(events.empty());

  ClickEntry(2);
  const HWND self = platform::HwndFromWidget(bar);
  ASSERT_EQ(events, (std::vector<Event>{{TCN_SELCHANGING, 612, self}, {TCN_SELCHANGE, 612, self}}));
  // The code field is unsigned, so the negative constant is held as 4294966744; the cast brings
  // back -552.
  EXPECT_EQ(static_cast<int>(events[0].code), -552);
  EXPECT_EQ(bar->SelectedIndex(), 2);

  events.clear();
  // A click on the entry already selected asks nobody and reports nothing.
  ClickEntry(2);
  EXPECT_TRUE(events.empty());

  veto = true;
  ClickEntry(1);
  // The veto ends the change after the first notification: no TCN_SELCHANGE follows and the
  // selection stays at 2.
  EXPECT_EQ(events, (std::vector<Event>{{TCN_SELCHANGING, 612, self}}));
  EXPECT_EQ(bar->SelectedIndex(), 2);

  // The keyboard changes nothing.
  veto = false;
  events.clear();
  bar->setFocus();
  for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Return})
    QTest::keyClick(bar, key);
  EXPECT_EQ(bar->SelectedIndex(), 2);
  EXPECT_TRUE(events.empty());
}

TEST_F(BarFixture, EntriesAndTheirData) {
  for (const char* label : {"a", "b", "c"}) bar->AddEntry(QString::fromUtf8(label), -1);
  bar->SelectEntry(2);
  int value = 7;
  bar->SetEntryData(1, &value);
  EXPECT_EQ(bar->GetEntryData(1), &value);
  // Three entries exist, so index 9 is out of range: the set is ignored and the get answers null.
  bar->SetEntryData(9, &value);
  EXPECT_EQ(bar->GetEntryData(9), nullptr);
  EXPECT_TRUE(bar->GetEntryRect(5).isEmpty());

  // Removing the selected last entry moves the selection to the new last one, from 2 to 1. Once
  // the bar is empty the index is -1.
  EXPECT_TRUE(bar->RemoveEntry(2));
  EXPECT_EQ(bar->SelectedIndex(), 1);
  EXPECT_TRUE(bar->RemoveEntry(0));
  EXPECT_TRUE(bar->RemoveEntry(0));
  EXPECT_EQ(bar->SelectedIndex(), -1);
  EXPECT_EQ(bar->EntryCount(), 0);
  EXPECT_FALSE(bar->RemoveEntry(7));
}

TEST_F(BarFixture, HotTracking) {
  for (const char* label : {"a", "b", "c"}) bar->AddEntry(QString::fromUtf8(label), -1);
  Mouse(bar, QEvent::MouseMove, bar->GetEntryRect(1).center(), Qt::NoButton);
  EXPECT_EQ(bar->HotIndex(), 1);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar, &leave);
  EXPECT_EQ(bar->HotIndex(), -1);
}

TEST(CommandBar, CreateInPlaceTakesThePlaceholder) {
  QDialog dialog;
  dialog.resize(300, 300);
  auto* frame = new QWidget(&dialog);
  frame->setGeometry(10, 10, 200, 200);
  auto* placeholder = new QWidget(frame);
  platform::SetControlId(placeholder, 613);
  placeholder->setGeometry(5, 6, 100, 150);

  auto* bar = new CCommandBarWnd();
  ASSERT_TRUE(bar->CreateInPlace(&dialog, 613));
  // The bar started without a parent; being found below the dialog shows that the call placed it
  // there under the placeholder's id.
  EXPECT_EQ(platform::FindControl<CCommandBarWnd>(&dialog, 613), bar);
  // The placeholder's (5, 6) within the frame at (10, 10) becomes (15, 16) in the dialog, because
  // the bar is placed in the dialog and not in the frame.
  EXPECT_EQ(bar->geometry(), QRect(15, 16, 100, 150));
  // One match means that the placeholder no longer answers to the id, so its pointer must not be
  // used from here on.
  EXPECT_EQ(dialog.findChildren<QWidget*>(QStringLiteral("613")).size(), 1);

  auto* other = new CCommandBarWnd(&dialog);
  // No control carries the id 614, so there is no place to take and the call fails.
  EXPECT_FALSE(other->CreateInPlace(&dialog, 614));
  EXPECT_TRUE(std::u16string(CCommandBarWnd::GetWindowClassName()) == u"ATLCOMMANDBAR");
}

}  // namespace
