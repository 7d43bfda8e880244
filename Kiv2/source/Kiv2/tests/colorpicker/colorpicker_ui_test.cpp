// The colour picker driven offscreen: the popup's mouse and keys, the custom
// colours shared by every later picker, the colour dialog and the
// eyedropper, a quit during the picking, and the colour button around it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "CColorButton.h"
#include "CColorPickerPopup.h"
#include "PickerColors.h"
#include "responders.h"

namespace {

using Step = std::function<void(CColorPickerPopup&)>;

// Drives the colour picker through scripts of steps, because opening a picker blocks its caller
// until the picker ends. RunWithPicker posts the steps into the event loop that runs meanwhile,
// and each step sends events to the popup or checks its state. The ColorPicker fixture resets the
// process-wide colour table and provides an owner window; ColorButton adds a button whose press
// opens the picker. Results are compared after the picker has closed, while its live state can
// only be checked from within a step.
CColorPickerPopup* ActivePicker() {
  return qobject_cast<CColorPickerPopup*>(QApplication::activePopupWidget());
}

// Runs `open`, which opens a picker and returns once it has ended, while the
// steps act on the open picker, one per turn of its loop (waiting a few
// turns for it to open). A picker still
// open after 5 s fails the test and is cancelled.
void RunWithPicker(const std::function<void()>& open, std::vector<Step> steps) {
  // Held by shared pointer because a timer already posted can fire after RunWithPicker has
  // returned, and must still find valid state.
  struct State {
    std::vector<Step> steps;
    std::size_t next = 0;
    int waits = 0;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  state->steps = std::move(steps);
  // The function refers to itself only weakly; a strong reference would form a cycle that is never
  // freed.
  auto runner = std::make_shared<std::function<void()>>();
  *runner = [state, weak = std::weak_ptr<std::function<void()>>(runner)] {
    if (state->done || state->next >= state->steps.size()) return;
    CColorPickerPopup* picker = ActivePicker();
    if (!picker) {
      // `open` may start the picker a few turns later.
      if (++state->waits > 50) {
        ADD_FAILURE() << "no picker open for step " << state->next;
        return;
      }
      if (auto again = weak.lock()) QTimer::singleShot(0, *again);
      return;
    }
    state->steps[state->next++](*picker);
    // Posted only after the step has returned, so steps do not overlap even where one opens a
    // dialog with a loop of its own.
    if (auto again = weak.lock()) QTimer::singleShot(0, *again);
  };
  // Relies on the loop that `open` runs. Escape cancels the picker, so a stuck test fails instead
  // of hanging.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    ADD_FAILURE() << "the picker was still open";
    if (CColorPickerPopup* picker = ActivePicker()) QTest::keyClick(picker, Qt::Key_Escape);
  });
  watchdog.start(5000);
  // Has to be posted before `open`, which does not return until the picker has ended.
  QTimer::singleShot(0, *runner);
  open();
  // Turns any timer still pending into a no-op.
  state->done = true;
}

// The event is delivered directly and synchronously, so `at` may lie outside the widget, as
// happens during a mouse grab. The global position is derived from the same point to keep both
// consistent. `held` is the button state after the event.
void Mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, held,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// Takes the geometry from the class, so a script can be written before any popup exists.
QPoint CellCentre(int index) {
  return CColorPickerPopup::Geometry().Cell(index).topLeft() + QPoint(8, 8);
}

Step Press(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  return [=](CColorPickerPopup& p) { Mouse(p, QEvent::MouseButtonPress, at, button, button); };
}
// The released button is no longer among those held, hence NoButton.
Step Release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  return
      [=](CColorPickerPopup& p) { Mouse(p, QEvent::MouseButtonRelease, at, button, Qt::NoButton); };
}
// By default this is a drag with the left button down; pass Qt::NoButton for hovering.
Step Move(QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
  return [=](CColorPickerPopup& p) { Mouse(p, QEvent::MouseMove, at, Qt::NoButton, held); };
}
Step Key(Qt::Key key) {
  return [=](CColorPickerPopup& p) { QTest::keyClick(&p, key); };
}
Step Check(std::function<void(CColorPickerPopup&)> check) { return check; }

// Initialised before main runs, so the geometry must not depend on an application object.
const QPoint kMoreColors = CColorPickerPopup::Geometry().MoreColorsRow().center();
const QPoint kEyedropper = CColorPickerPopup::Geometry().Eyedropper().center();

class ColorPicker : public testing::Test {
 protected:
  void SetUp() override {
    // The colour table and the current colour outlive a picker, so without this a test would see
    // what the previous one left.
    ResetPickerColorsForTest();
    owner.setGeometry(20, 20, 300, 200);
    owner.show();
  }
  // The pixel source is static and would otherwise stay in force for later tests.
  void TearDown() override { CColorPickerPopup::SetPixelSourceForTest({}); }

  // Blocks until the picker has ended. The odd starting value shows up in a comparison if the pick
  // never assigned a result.
  COLORREF Pick(COLORREF initial, std::vector<Step> steps, bool* chosen = nullptr) {
    COLORREF result = 0xDEADBEEF;
    RunWithPicker(
        [&] { result = CColorPickerPopup::Pick(&owner, QRect(40, 60, 41, 13), initial, chosen); },
        std::move(steps));
    return result;
  }

  QWidget owner;
};

TEST_F(ColorPicker, OpeningReleaseKeepsItOpen) {
  // Starts as true, so the final false proves that the picker wrote it.
  bool chosen = true;
  const COLORREF color = Pick(0x123456,
                              {Release(CellCentre(3)), Check([](CColorPickerPopup& p) {
                                 EXPECT_TRUE(p.isVisible());
                                 // The button rectangle is in screen coordinates: 40 + 1 = 41
                                 // across and 60 + 13 = 73 down.
                                 EXPECT_EQ(p.pos(), QPoint(41, 73));
                                 EXPECT_EQ(p.size(), QSize(188, 172));
                                 // The initial colour is in no cell of the table, so nothing is
                                 // selected.
                                 EXPECT_EQ(p.SelectedIndex(), -1);
                               }),
                               Key(Qt::Key_Escape)},
                              &chosen);
  EXPECT_EQ(color, 0x123456u);
  EXPECT_FALSE(chosen);
}

TEST_F(ColorPicker, MouseAndKeyScripts) {
  const QPoint outsideGrid(160, 60);  // inside the popup, beside the grid
  // Where the release falls decides the outcome. Dragging from cell 0 to (160, 60), beside the
  // grid but within the 188 by 172 popup, still ends in a choice, with 0x000000, the value the
  // table gives for index -1. Releasing at (300, 300), outside the popup, cancels and returns the
  // initial colour.
  const struct {
    const char* name;
    COLORREF initial;
    std::vector<Step> steps;
    COLORREF expected;
    bool chosen;
  } cases[] = {
      {"click on cell 10",
       0x123456,
       {Press(CellCentre(10)), Release(CellCentre(10))},
       0x80C0FF,
       true},
      {"drag over cells 1 and 9",
       0x123456,
       {Press(CellCentre(0)), Move(CellCentre(1)), Check([](CColorPickerPopup& p) {
          EXPECT_EQ(p.SelectedIndex(), 1);
          // The current colour follows the drag before the button is released.
          EXPECT_EQ(PickerColors::Current(), 0xC0C0FFu);
        }),
        Move(CellCentre(9)), Check([](CColorPickerPopup& p) { EXPECT_EQ(p.SelectedIndex(), 9); }),
        Release(CellCentre(9))},
       0x8080FF,
       true},
      {"drag out of the grid",
       0x123456,
       {Press(CellCentre(0)), Move(outsideGrid), Release(outsideGrid)},
       0x000000,
       true},
      {"press outside the popup", 0x123456, {Press(QPoint(-20, 40))}, 0x123456, false},
      {"right press outside the popup",
       0x123456,
       {Press(QPoint(200, 300), Qt::RightButton)},
       0x123456,
       false},
      {"release outside after a press inside",
       0x123456,
       {Press(CellCentre(10)), Move(QPoint(300, 300)), Release(QPoint(300, 300))},
       0x123456,
       false},
      {"Enter without a selected cell", 0x123456, {Key(Qt::Key_Return)}, 0x123456, false},
      {"Escape", 0xFF0000, {Key(Qt::Key_Escape)}, 0xFF0000, false},
      {"Enter on the initial cell",
       0xFF0000,
       {Check([](CColorPickerPopup& p) { EXPECT_EQ(p.SelectedIndex(), 22); }), Key(Qt::Key_Enter)},
       0xFF0000,
       true},
      {"Space on a clicked cell after the release outside the grid",
       0x123456,
       {Press(CellCentre(10)), Key(Qt::Key_Space)},
       0x80C0FF,
       true},
      {"right click on a standard cell",
       0x123456,
       {Press(CellCentre(5), Qt::RightButton), Release(CellCentre(5), Qt::RightButton),
        Check([](CColorPickerPopup& p) {
          // Cell 5 lies below 48 and is not a custom cell, so the right click neither redefines
          // it, nor picks it, nor closes the popup.
          EXPECT_TRUE(p.isVisible());
          EXPECT_EQ(PickerColors::Color(5), 0xFFFFC0u);
          EXPECT_EQ(PickerColors::Current(), 0x123456u);
        }),
        Key(Qt::Key_Escape)},
       0x123456,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture resets the table only once per test, while every case here needs a fresh one.
    ResetPickerColorsForTest();
    // Starts as the opposite of what is expected, so a flag left unwritten fails the case.
    bool chosen = !c.chosen;
    EXPECT_EQ(Pick(c.initial, c.steps, &chosen), c.expected);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(ActivePicker(), nullptr);
  }
}

TEST_F(ColorPicker, CustomColourIsOfferedByLaterPickers) {
  std::vector<platform::ColorDialogRequest> requests;
  std::array<COLORREF, 16> answered{};
  // Sixteen distinct greys, from 0x010101 up to 0x101010, so that a colour landing in the wrong
  // cell is noticed.
  for (std::size_t i = 0; i < answered.size(); ++i) answered[i] = 0x010101 * (i + 1);
  platform::test::ScopedColorDialogResponder responder(
      [&](const platform::ColorDialogRequest& request) {
        requests.push_back(request);
        return std::optional<platform::ColorDialogAnswer>({0x00FF00, answered});
      });
  // Cell 49 is custom slot 1, which the dialog must receive as custom[1].
  PickerColors::SetCustomColor(49, 0x445566);
  const COLORREF first =
      Pick(0x123456, {Press(CellCentre(60), Qt::RightButton),
                      Release(CellCentre(60), Qt::RightButton), Check([](CColorPickerPopup& p) {
                        EXPECT_TRUE(p.isVisible());
                        EXPECT_EQ(PickerColors::Current(), 0x00FF00u);
                      }),
                      Key(Qt::Key_Escape)});
  // Redefining a cell is not a choice: the picker stays open, and Escape still returns the initial
  // colour.
  EXPECT_EQ(first, 0x123456u);
  ASSERT_EQ(requests.size(), 1u);
  // The dialog starts from the colour of the clicked cell, still white after the reset, not from
  // the picker's initial colour.
  EXPECT_EQ(requests[0].initial, 0xFFFFFFu);
  EXPECT_TRUE(requests[0].flags & CC_FULLOPEN);
  EXPECT_EQ(requests[0].custom[1], 0x445566u);
  EXPECT_EQ(requests[0].custom[12], 0xFFFFFFu);
  for (int i = 0; i < 16; ++i) {
    // Cell 60 is slot 60 - 48 = 12. There the chosen green replaces the dialog's own 0x0D0D0D; the
    // other slots take the answered greys.
    const COLORREF expected = i == 12 ? 0x00FF00 : answered[static_cast<std::size_t>(i)];
    EXPECT_EQ(PickerColors::Color(48 + i), expected) << i;
  }
  // A new picker offers the redefined cell.
  EXPECT_EQ(Pick(0x123456, {Press(CellCentre(60)), Release(CellCentre(60))}), 0x00FF00u);
  // Cell 50 is slot 2, so this is 0x030303.
  EXPECT_EQ(Pick(0x123456, {Press(CellCentre(50)), Release(CellCentre(50))}), answered[2]);
}

TEST_F(ColorPicker, MoreColors) {
  std::vector<platform::ColorDialogRequest> requests;
  // The responder reads this by reference at each request, so emptying it later turns the same
  // responder into a cancelled dialog.
  std::optional<COLORREF> answer = 0x0000FF;
  platform::test::ScopedColorDialogResponder responder(
      [&](const platform::ColorDialogRequest& request)
          -> std::optional<platform::ColorDialogAnswer> {
        requests.push_back(request);
        if (!answer) return std::nullopt;
        // Hands the custom colours back as received, so this answer brings no new ones.
        return platform::ColorDialogAnswer{*answer, request.custom};
      });
  const std::vector<Step> steps = {Move(kMoreColors, Qt::NoButton), Check([](CColorPickerPopup& p) {
                                     EXPECT_TRUE(p.IsMoreColorsHot());
                                   }),
                                   Press(kMoreColors), Release(kMoreColors)};
  bool chosen = false;
  EXPECT_EQ(Pick(0x123456, steps, &chosen), 0x0000FFu);
  EXPECT_TRUE(chosen);
  ASSERT_EQ(requests.size(), 1u);
  // Unlike a right click on a cell, this row opens the dialog on the picker's current colour.
  EXPECT_EQ(requests[0].initial, 0x123456u);
  EXPECT_EQ(requests[0].flags, CC_FULLOPEN | CC_RGBINIT);

  // Cancelling the dialog ends the picker too: the script has no step left to close it, yet Pick
  // returns, with the initial colour and nothing chosen.
  answer.reset();
  EXPECT_EQ(Pick(0x123456, steps, &chosen), 0x123456u);
  EXPECT_FALSE(chosen);
  // Leaving the row clears its hot flag.
  Pick(0x123456, {Move(kMoreColors, Qt::NoButton), Move(CellCentre(3), Qt::NoButton),
                  Check([](CColorPickerPopup& p) { EXPECT_FALSE(p.IsMoreColorsHot()); }),
                  Key(Qt::Key_Escape)});
}

TEST_F(ColorPicker, EyedropperTakesTheLastPixel) {
  CColorPickerPopup::SetPixelSourceForTest([](const QPoint& at) -> std::optional<COLORREF> {
    // Encodes the screen position in red and green, so the resulting colour tells which pixel was
    // read.
    return RGB(at.x() % 256, at.y() % 256, 7);
  });
  QPoint last;
  bool chosen = false;
  const COLORREF color =
      Pick(0x123456,
           {Check([](CColorPickerPopup& p) { EXPECT_TRUE(p.CanReadScreen()); }), Press(kEyedropper),
            Check([](CColorPickerPopup& p) { EXPECT_TRUE(p.IsEyedropperActive()); }),
            Move(QPoint(30, 40)),
            [&](CColorPickerPopup& p) {
              // Recorded inside the step, because the popup has a screen position only while it is
              // open. x = 250 lies outside the 188 pixel wide popup, where the eyedropper must
              // keep following the mouse.
              last = p.mapToGlobal(QPoint(250, 90));
              Mouse(p, QEvent::MouseMove, QPoint(250, 90), Qt::NoButton, Qt::LeftButton);
            },
            Release(QPoint(250, 90))},
           &chosen);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(color, RGB(last.x() % 256, last.y() % 256, 7));
}

TEST_F(ColorPicker, EyedropperIsInertWhereTheScreenCannotBeRead) {
  // Offscreen the platform reads no pixel.
  COLORREF pixel = 0;
  // The rest of the test makes sense only if this holds; no test pixel source is set here, so the
  // picker has to rely on the platform.
  ASSERT_FALSE(platform::GetScreenPixel(0, 0, &pixel));
  const COLORREF color =
      Pick(0x123456, {Check([](CColorPickerPopup& p) { EXPECT_FALSE(p.CanReadScreen()); }),
                      Press(kEyedropper), Move(QPoint(30, 40)), Release(kEyedropper),
                      Check([](CColorPickerPopup& p) {
                        EXPECT_TRUE(p.isVisible());
                        EXPECT_FALSE(p.IsEyedropperActive());
                        EXPECT_EQ(PickerColors::Current(), 0x123456u);
                      }),
                      Key(Qt::Key_Escape)});
  EXPECT_EQ(color, 0x123456u);
}

// Ends a quit of the application that a test raised on purpose: the next
// run of the application's loop clears it.
void ClearQuit() {
  // Posted first, so that exec returns at once instead of waiting for events.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

TEST_F(ColorPicker, QuitEndsThePickerAndTheLoopOutside) {
  QEventLoop outer;
  COLORREF color = 0;
  bool pickReturned = false;
  bool outerEnded = false;
  RunWithPicker(
      [&] {
        // Posted, so that the picker opens inside the outer loop and the quit has two nested loops
        // to end. The first scripted turn comes before it and simply waits.
        QTimer::singleShot(0, [&] {
          color = CColorPickerPopup::Pick(&owner, QRect(40, 60, 41, 13), 0x123456);
          pickReturned = true;
        });
        outer.exec();
        outerEnded = true;
      },
      {Press(CellCentre(10)), [](CColorPickerPopup&) { QCoreApplication::exit(0); }});
  // Has to come before the last Pick, whose loop needs the quit to be cleared.
  ClearQuit();
  EXPECT_TRUE(pickReturned);
  EXPECT_TRUE(outerEnded);
  // The press had already selected cell 10, yet a quit counts as a cancel, so its 0x80C0FF is not
  // returned.
  EXPECT_EQ(color, 0x123456u);
  EXPECT_EQ(ActivePicker(), nullptr);
  // Loops run again afterwards.
  EXPECT_EQ(Pick(0x123456, {Press(CellCentre(10)), Release(CellCentre(10))}), 0x80C0FFu);
}

// ---- The colour button -------------------------------------------------------------------

class ColorButton : public ColorPicker {
 protected:
  void SetUp() override {
    ColorPicker::SetUp();
    button = new CColorButton(620, &owner);
    button->setGeometry(30, 30, 41, 13);
    // This colour sits in cell 22, which the picker should preselect.
    button->SetColor(0xFF0000);
    button->show();
    // The button answers presses where it was drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    button->repaint();
    QObject::connect(button, &CColorButton::picked,
                     [this](bool chosen) { notices.push_back(chosen); });
  }

  // The press handler opens the picker and returns only when it has closed, which is what
  // RunWithPicker requires of `open`.
  void Click(std::vector<Step> steps) {
    RunWithPicker(
        [&] {
          Mouse(*button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        },
        std::move(steps));
  }

  CColorButton* button = nullptr;
  // One entry per picked signal: true for a choice, false for a cancel.
  std::vector<bool> notices;
};

TEST_F(ColorButton, PickedColourBecomesTheButtons) {
  EXPECT_EQ(button->DrawnRect(), QRect(0, 0, 41, 13));
  const QPoint screen = button->mapToGlobal(QPoint(0, 0));
  Click({Check([&](CColorPickerPopup& p) {
           EXPECT_TRUE(button->IsPressed());
           // One pixel right of the button's left edge and directly below its 13 pixel height.
           EXPECT_EQ(p.pos(), screen + QPoint(1, 13));
           EXPECT_EQ(p.SelectedIndex(), 22);
           EXPECT_EQ(p.parentWidget(), &owner);
         }),
         Release(CellCentre(3)), Press(CellCentre(10)), Release(CellCentre(10))});
  // The script begins with a release on cell 3, the counterpart of the press that opened the
  // picker. It must not choose anything, so the result comes from cell 10.
  EXPECT_EQ(button->Color(), 0x80C0FFu);
  EXPECT_FALSE(button->IsPressed());
  EXPECT_EQ(notices, std::vector<bool>{true});
}

TEST_F(ColorButton, CancelKeepsTheColour) {
  Click({Key(Qt::Key_Escape)});
  EXPECT_EQ(button->Color(), 0xFF0000u);
  // A cancel is announced as well, exactly once and with false.
  EXPECT_EQ(notices, std::vector<bool>{false});
}

TEST_F(ColorButton, DisabledButtonOpensNothing) {
  button->setEnabled(false);
  // Brings what is drawn up to date with the disabled state before the press, since the button
  // goes by what it last drew.
  button->repaint();
  Mouse(*button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(ActivePicker(), nullptr);
  EXPECT_TRUE(notices.empty());
  // A disabled button draws no colour: its inside keeps the button face.
  const QImage image = button->grab().toImage();
  // A COLORREF keeps red in its lowest byte, so 0xFF0000 is blue. The pixel at (10, 6) lies inside
  // the face, away from the border.
  EXPECT_NE(image.pixelColor(10, 6), QColor(Qt::blue));
  button->setEnabled(true);
  EXPECT_EQ(button->grab().toImage().pixelColor(10, 6), QColor(Qt::blue));
}

}  // namespace
