// The drawn and shaded buttons: hover, press and leave, captions, textures
// and the buffer drawn into an image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

#include "CDibBuffer.h"
#include "CShadedButton.h"
#include "dialog_script.h"

namespace {

using Look = CDrawnButton::Look;
using Face = CDrawnButton::Face;
using Border = CDrawnButton::Border;
using Caption = CDrawnButton::Caption;

// Counts the Paint events of the widget it is installed on. The filter returns false, so each
// event still reaches the widget and painting goes on as usual.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// Shows a dialog with the button under test, fixed at 100 x 24, and a second button that can take
// the focus away. The size is set before SetShade, because the textures are expected in the
// button's own size.
struct Harness {
  Harness() {
    button = new CShadedButton(QStringLiteral("&Add Command..."), &window);
    other = new QPushButton(QStringLiteral("Other"), &window);
    button->setFixedSize(100, 24);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(button);
    layout->addWidget(other);
    window.show();
    // ASSERT macros cannot be used in a constructor, so a window that is not active within 5
    // seconds is recorded as a failure and the test still runs on.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    button->SetShade(8, 8, 10, 0, 0);
    button->SetAlign(1);
  }
  // Sends the event straight to the button, so the real cursor plays no part. sendEvent returns
  // after the button has handled it, which lets the caller check the new look at once.
  void Enter() {
    QEnterEvent enter(QPointF(10, 10), button->mapTo(&window, QPointF(10, 10)),
                      button->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(button, &enter);
  }
  void Leave() {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
  }
  // Compares the hover flag and the current look except for its caption; a test that cares about
  // the caption checks it itself.
  void Expect(bool hovered, Face face, QPoint offset, Border border) {
    const Look look = button->CurrentLook();
    EXPECT_EQ(button->IsHovered(), hovered);
    EXPECT_EQ(look.face, face);
    EXPECT_EQ(look.offset, offset);
    EXPECT_EQ(look.border, border);
  }

  // The dialog is the parent of both buttons and deletes them, so the raw pointers stay valid for
  // as long as the harness lives.
  QDialog window;
  CShadedButton* button;
  QPushButton* other;
};

TEST(ShadedButton, FollowsHoverPressAndLeave) {
  Harness h;
  h.Expect(false, Face::Normal, {0, 0}, Border::None);
  h.Enter();
  h.Expect(true, Face::Hover, {0, 0}, Border::Raised);
  QTest::mousePress(h.button, Qt::LeftButton, {}, QPoint(10, 10));
  // Pressing keeps the hover face, shifts the contents by one pixel each way and turns the raised
  // border into a sunken one.
  h.Expect(true, Face::Hover, {1, 1}, Border::Sunken);
  QTest::mouseRelease(h.button, Qt::LeftButton, {}, QPoint(10, 10));
  h.Leave();
  h.Expect(false, Face::Normal, {0, 0}, Border::None);
}

// Apart from a leave event, three other things must end the hover. Each block builds its own
// harness, so no state carries over from one to the next.
TEST(ShadedButton, FocusLossDeactivationAndDisablingEndTheHover) {
  {
    Harness h;
    // The button needs the focus first; otherwise moving it to the other button would send this
    // one no focus-out event.
    h.button->setFocus();
    h.Enter();
    h.other->setFocus();
    h.Expect(false, Face::Normal, {0, 0}, Border::None);
  }
  {
    Harness h;
    h.Enter();
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(h.button, &deactivate);
    h.Expect(false, Face::Normal, {0, 0}, Border::None);
  }
  {
    Harness h;
    h.Enter();
    h.button->setEnabled(false);
    h.Expect(false, Face::Normal, {0, 0}, Border::None);
    EXPECT_EQ(h.button->CurrentLook().caption, Caption::Embossed);
  }
  {
    Harness h;
    // Without the border the hover still changes the face; just the frame stays away.
    h.button->SetDrawBorder(false);
    h.Enter();
    h.Expect(true, Face::Hover, {0, 0}, Border::None);
  }
}

// Checks the static rule behind the look, so no widget is needed. The contents shift by {1, 1}
// when the button is both hovered and pressed; pressed without hover gives the sunken border and
// hover caption, but the normal face and no shift.
TEST(DrawnButton, LookTable) {
  struct Case {
    bool hovered, pressed, disabled, border;
    Face face;
    QPoint offset;
    Border frame;
    Caption caption;
  };
  const std::vector<Case> cases = {
      {false, false, false, true, Face::Normal, {0, 0}, Border::None, Caption::Normal},
      {true, false, false, true, Face::Hover, {0, 0}, Border::Raised, Caption::Hover},
      {true, true, false, true, Face::Hover, {1, 1}, Border::Sunken, Caption::Hover},
      {false, true, false, true, Face::Normal, {0, 0}, Border::Sunken, Caption::Hover},
      {true, false, false, false, Face::Hover, {0, 0}, Border::None, Caption::Hover},
      {false, false, true, true, Face::Normal, {0, 0}, Border::None, Caption::Embossed},
  };
  for (const Case& c : cases) {
    const Look look = CDrawnButton::LookFor(c.hovered, c.pressed, c.disabled, c.border);
    SCOPED_TRACE(testing::Message() << c.hovered << c.pressed << c.disabled << c.border);
    EXPECT_EQ(look.face, c.face);
    EXPECT_EQ(look.offset, c.offset);
    EXPECT_EQ(look.border, c.frame);
    EXPECT_EQ(look.caption, c.caption);
  }
}

TEST(ShadedButton, DoubleClickActsAsTwoClicks) {
  Harness h;
  int clicks = 0;
  QObject::connect(h.button, &QPushButton::clicked, [&] { ++clicks; });
  // What a fast double click delivers: press, release, double click, release.
  const QPointF at(10, 10);
  const QPointF global = h.button->mapToGlobal(at);
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
    // The fourth argument is the button that caused the event, the fifth the buttons still held
    // after it. That is why a release names the left button but passes NoButton as the state.
    QMouseEvent event(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(h.button, &event);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(clicks, 2);
}

TEST(ShadedButton, SetAlignIgnoresOtherValuesButRepaints) {
  Harness h;
  // Paints still pending from showing the window are worked off before the counter is installed,
  // or they would be counted too.
  QCoreApplication::processEvents();
  PaintCounter counter;
  h.button->installEventFilter(&counter);
  h.button->SetAlign(3);
  EXPECT_EQ(h.button->Align(), 1);
  // A repaint request is queued, so it takes a pass of the event loop to become a paint. The
  // second pass would reveal an extra one.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
  // The counter is declared after the harness and is destroyed before it, so it is taken off the
  // button while both still exist.
  h.button->removeEventFilter(&counter);
}

TEST(ShadedButton, TexturesMatchTheButtonAndAnEmptyButtonHasNone) {
  Harness h;
  for (const CDibBuffer* texture : {&h.button->NormalTexture(), &h.button->HoverTexture()}) {
    EXPECT_EQ(texture->Width(), 100);
    EXPECT_EQ(texture->Height(), 24);
    EXPECT_EQ(texture->BitCount(), 8);
  }
  // A stack object with a parent has to be destroyed before that parent, or the parent would
  // delete it. Declaring it after the harness ensures that order.
  CShadedButton empty(QStringLiteral("x"), &h.window);
  empty.setFixedSize(0, 24);
  empty.SetShade(8, 8, 10, 0, 0);
  EXPECT_TRUE(empty.NormalTexture().IsEmpty());
  EXPECT_TRUE(empty.HoverTexture().IsEmpty());
  empty.show();
  // Nothing is expected of the result: coming through show and repaint without textures is the
  // check.
  empty.repaint();
  CShadedButton other(QStringLiteral("y"), &h.window);
  other.setFixedSize(50, 20);
  other.SetShade(3, 8, 10, 0, 0);  // another shade type builds nothing
  EXPECT_TRUE(other.NormalTexture().IsEmpty());
}

// Pixel (0, 0) has index 1, red, and pixel (1, 1) index 2, blue. Drawn at (1, 1) they must land on
// (1, 1) and (2, 2) of the image; with the rows upside down, red would appear at (1, 2).
TEST(DibBuffer, DrawsTopRowFirstAtItsPosition) {
  CDibBuffer buffer;
  ASSERT_NE(buffer.Create(2, 2, 8), nullptr);
  buffer.SetPaletteEntry(1, 255, 0, 0);
  buffer.SetPaletteEntry(2, 0, 0, 255);
  buffer.SetPixel(0, 0, 1);
  buffer.SetPixel(1, 1, 2);
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner scope ends the painter before the image's pixels are read.
    QPainter painter(&image);
    EXPECT_TRUE(buffer.Draw(&painter, 1, 1));
    CDibBuffer empty;
    EXPECT_FALSE(empty.Draw(&painter, 0, 0));
    EXPECT_FALSE(buffer.Draw(nullptr, 0, 0));
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      QRgb expected = qRgb(255, 255, 255);
      if (x == 1 && y == 1) expected = qRgb(255, 0, 0);
      if (x == 2 && y == 2) expected = qRgb(0, 0, 255);
      if ((x == 2 && y == 1) || (x == 1 && y == 2)) expected = qRgb(0, 0, 0);  // entry 0
      // The mask drops the alpha byte, so just the three colour channels are compared.
      EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, expected & 0xFFFFFF) << x << "," << y;
    }
  }
}

// Saves the four looks one after another for a person to judge and checks nothing itself. It is
// skipped unless the environment variable is set.
TEST(ShadedButton, PicturesForALookByEye) {
  if (std::getenv("ZL_KEEP_TEST_DIRS") == nullptr) GTEST_SKIP() << "pictures only on request";
  Harness h;
  platform::test::SaveWidgetImage(h.button, "button_normal");
  h.Enter();
  platform::test::SaveWidgetImage(h.button, "button_hover");
  QTest::mousePress(h.button, Qt::LeftButton, {}, QPoint(10, 10));
  platform::test::SaveWidgetImage(h.button, "button_pressed");
  QTest::mouseRelease(h.button, Qt::LeftButton, {}, QPoint(10, 10));
  h.button->setEnabled(false);
  platform::test::SaveWidgetImage(h.button, "button_disabled");
}

}  // namespace
