/*
 * Runs the colour picker as a popup with an event loop of its own. Pick creates the popup, waits
 * in the loop and returns the result; meanwhile the input handlers change the current colour,
 * which lives in PickerColors and not in the popup. The handlers finish through End, which records
 * whether a colour was chosen and stops the loop. Painting reads the same shared colours and the
 * geometry that the hit tests use, so what is drawn and what is clicked agree.
 */
#include "CColorPickerPopup.h"

#include <QBitmap>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <array>
#include <climits>
#include <utility>

#include "DrawEdgeLines.h"
#include "PickerColors.h"
#include "platform/commdlg.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

namespace {

// The eyedropper, tip at the lower left (the cursor's hot spot).
constexpr const char* kEyedropper[16] = {
    "................",  //
    "...........XX...",  //
    "..........XXXX..",  //
    ".........XXXXXX.",  //
    "........XXXXXXX.",  //
    ".......X.XXXXX..",  //
    "......X...XXX...",  //
    ".....X...X.X....",  //
    "....X...X.......",  //
    "...X...X........",  //
    "..X...X.........",  //
    "..X..X..........",  //
    "..X.X...........",  //
    "..XX............",  //
    ".X..............",  //
    "................",  //
};
// Column 1 of row 14, the lowest inked pixel of the picture above.
constexpr QPoint kEyedropperHotSpot(1, 14);

// Positions outside the picture count as blank, so the rim search may ask for neighbours at -1 or
// 16.
bool Inked(int x, int y) {
  return x >= 0 && y >= 0 && x < 16 && y < 16 && kEyedropper[y][x] == 'X';
}

// Text in the picker is drawn in this colour, as it always was.
constexpr COLORREF kTextColor = 8;

QColor SysColor(int index) { return platform::ToQColor(GetSysColor(index)); }

int Bottom(const QRect& rect) { return rect.y() + rect.height(); }

// A 1-pixel frame inside `rect`.
void Frame(QPainter& painter, const QRect& rect, const QColor& color) {
  DrawEdgeLines(painter, rect, color, color);
}

// Holds an empty function until a test sets one; ReadPixel then uses it in place of the screen.
CColorPickerPopup::PixelSource& PixelSourceForTest() {
  static CColorPickerPopup::PixelSource source;
  return source;
}

}  // namespace

const CColorPickerGeometry& CColorPickerPopup::Geometry() {
  static const CColorPickerGeometry geometry(PickerColors::kColumns, PickerColors::kCount);
  return geometry;
}

CColorPickerPopup::PixelSource CColorPickerPopup::SetPixelSourceForTest(PixelSource source) {
  // Hands back the source it replaces, so a test can restore it.
  return std::exchange(PixelSourceForTest(), std::move(source));
}

CColorPickerPopup::CColorPickerPopup(QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint),
      font_(platform::MapFont(QStringLiteral("MS Shell Dlg 2"), 0)),
      eyedropperCursor_(CreateEyedropperCursor()) {
  // Without tracking, Qt reports moves only while a button is down, and the More Colors row could
  // not light up under the pointer.
  setMouseTracking(true);
  setFixedSize(Geometry().Size());
  setFont(font_);
  setCursor(Qt::ArrowCursor);
  // One trial read decides for the popup's lifetime whether the eyedropper can be used and how it
  // is painted.
  canReadScreen_ = ReadPixel(QPoint(0, 0)).has_value();
}

COLORREF CColorPickerPopup::Pick(QWidget* owner, const QRect& buttonScreenRect, COLORREF initial,
                                 bool* chosen) {
  if (chosen) *chosen = false;
  // Widgets belong to the GUI thread; elsewhere the call counts as cancelled.
  if (!platform::IsGuiThread()) return initial;
  // The popup is a child of the owner's window and may be destroyed with it while the loop runs.
  // The QPointer then turns null and the clean-up below is skipped.
  QPointer<CColorPickerPopup> popup = new CColorPickerPopup(owner ? owner->window() : nullptr);
  const QScreen* screen = QGuiApplication::screenAt(buttonScreenRect.center());
  if (!screen) screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  // With no screen known, the largest integer makes Origin place the popup below the button.
  const int screenHeight = screen ? screen->availableGeometry().height() : INT_MAX;
  popup->move(Geometry().Origin(buttonScreenRect, screenHeight));
  popup->SetCurrentColor(initial);
  popup->show();

  // A quit of the application ends this loop and every loop outside it; the
  // picking then counts as cancelled.
  QEventLoop loop;
  // Points at a local of this function, so it is cleared as soon as the loop has returned and the
  // popup still exists.
  popup->loop_ = &loop;
  loop.exec();
  bool picked = false;
  if (popup) {
    popup->loop_ = nullptr;
    // A loop stopped from outside leaves ended_ false, which counts as not chosen.
    picked = popup->ended_ && popup->chosen_;
    delete popup.data();
  }
  if (chosen) *chosen = picked;
  // After a cancel the shared current colour may be one that was only tried, so the initial colour
  // is returned instead.
  return picked ? PickerColors::Current() : initial;
}

void CColorPickerPopup::SetCurrentColor(COLORREF color) {
  PickerColors::SetCurrent(color);
  // A negative index means that no cell shows this colour; PaintGrid then draws no mark.
  selected_ = PickerColors::IndexOf(color);
  update();
}

void CColorPickerPopup::End(bool chosen) {
  // hide() below calls hideEvent, which calls End(false) again. Because ended_ is set first, that
  // second call returns here and cannot overwrite a choice already recorded.
  if (ended_) return;
  ended_ = true;
  chosen_ = chosen;
  StopEyedropper();
  hide();
  if (loop_) loop_->exit(0);
}

// Runs the system colour dialog on a copy of the custom colours and writes them back only when it
// is confirmed. Returns nothing if the dialog was cancelled or the popup ended meanwhile.
std::optional<COLORREF> CColorPickerPopup::EditColor(COLORREF color) {
  std::array<COLORREF, PickerColors::kCustomCount> custom{};
  for (int i = 0; i < PickerColors::kCustomCount; ++i)
    custom[static_cast<std::size_t>(i)] = PickerColors::Color(PickerColors::kCustomFirst + i);
  CHOOSECOLORW request{};
  request.lStructSize = sizeof(request);
  request.hwndOwner = platform::HwndFromWidget(this);
  request.rgbResult = color;
  request.lpCustColors = custom.data();
  // CC_RGBINIT makes the dialog start from rgbResult; CC_FULLOPEN shows its custom colour controls
  // at once.
  request.Flags = CC_FULLOPEN | CC_RGBINIT;
  // A popup keeps every mouse event to itself; the dialog gets them while
  // the popup is away, and the popup has them again once it is back.
  editing_ = true;
  // editing_ must already be set, or hideEvent would take this for a cancel.
  hide();
  const bool confirmed = ChooseColorW(&request) != FALSE;
  editing_ = false;
  // Tested before show(), so a popup that has ended does not come back on screen.
  if (ended_) return std::nullopt;
  show();
  if (!confirmed) return std::nullopt;
  for (int i = 0; i < PickerColors::kCustomCount; ++i)
    PickerColors::SetCustomColor(PickerColors::kCustomFirst + i,
                                 custom[static_cast<std::size_t>(i)]);
  return request.rgbResult;
}

std::optional<COLORREF> CColorPickerPopup::ReadPixel(const QPoint& screenPoint) {
  if (const PixelSource& source = PixelSourceForTest()) return source(screenPoint);
  COLORREF color = 0;
  if (!platform::GetScreenPixel(screenPoint.x(), screenPoint.y(), &color)) return std::nullopt;
  return color;
}

void CColorPickerPopup::StartEyedropper() {
  eyedropper_ = true;
  setCursor(eyedropperCursor_);
  update();
}

void CColorPickerPopup::StopEyedropper() {
  // Does nothing when the eyedropper is off, so callers need not check first.
  if (!eyedropper_) return;
  eyedropper_ = false;
  setCursor(Qt::ArrowCursor);
  update();
}

void CColorPickerPopup::TakePixel(const QPoint& screenPoint) {
  const std::optional<COLORREF> color = ReadPixel(screenPoint);
  // A pixel that cannot be read keeps the present colour, and an equal one saves a repaint.
  if (color && *color != PickerColors::Current()) SetCurrentColor(*color);
}

// In a QCursor a pixel set in both bitmaps is black, one set only in the mask is white, and one
// set in neither is transparent. At (1, 14) there is ink, so it is black; its neighbour (0, 14) is
// only in the mask and becomes part of the white rim.
QCursor CColorPickerPopup::CreateEyedropperCursor() {
  QImage ink(32, 32, QImage::Format_MonoLSB);
  QImage mask(32, 32, QImage::Format_MonoLSB);
  ink.fill(0);
  mask.fill(0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (Inked(x, y)) ink.setPixel(x, y, 1);
      // A white rim around the ink keeps it visible on dark screens.
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near = near || Inked(x + dx, y + dy);
      if (near) mask.setPixel(x, y, 1);
    }
  }
  return QCursor(QBitmap::fromImage(ink), QBitmap::fromImage(mask), kEyedropperHotSpot.x(),
                 kEyedropperHotSpot.y());
}

// ---- Input ---------------------------------------------------------------------------

void CColorPickerPopup::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool inside = rect().contains(at);
  const bool endsEyedropper = eyedropper_;
  if (event->button() == Qt::LeftButton) {
    if (!inside) return End(false);
    const CColorPickerGeometry& geometry = Geometry();
    if (geometry.Eyedropper().contains(at)) {
      // Where the screen cannot be read the box is inert.
      if (!canReadScreen_ || endsEyedropper) return StopEyedropper();
      // The eyedropper works as one drag: this press starts it, moves sample the screen, and the
      // left release ends the picking with the last colour read.
      pressed_ = true;
      return StartEyedropper();
    }
    // Lets the matching release act. A press on the More Colors row only arms it; the dialog opens
    // on release.
    pressed_ = true;
    if (!geometry.MoreColorsRow().contains(at)) {
      const int index = geometry.HitTest(at);
      if (index >= 0) SetCurrentColor(PickerColors::Color(index));
    }
    update();
  } else if (event->button() == Qt::RightButton) {
    rightPressed_ = true;
    if (!inside) return End(false);
  }
  if (endsEyedropper) StopEyedropper();
}

// The second press of a double click arrives as this event and must set the same state as a first
// one.
void CColorPickerPopup::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CColorPickerPopup::mouseMoveEvent(QMouseEvent* event) {
  // Global co-ordinates are used because the pointer may be far outside the popup.
  if (eyedropper_) return TakePixel(event->globalPosition().toPoint());
  const QPoint at = event->position().toPoint();
  const CColorPickerGeometry& geometry = Geometry();
  const bool onRow = geometry.MoreColorsRow().contains(at);
  if (onRow != hot_) {
    hot_ = onRow;
    update();
  }
  if (!pressed_ || onRow) return;
  const int index = geometry.HitTest(at);
  // Dragging over the cells previews each colour. Off the cells the index is -1 and the preview
  // becomes black.
  if (index != selected_) SetCurrentColor(index >= 0 ? PickerColors::Color(index) : 0x000000);
}

void CColorPickerPopup::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool inside = rect().contains(at);
  if (event->button() == Qt::LeftButton) {
    if (eyedropper_) return End(true);
    // The release of the click that opened the popup finds nothing pressed.
    if (!pressed_) return;
    // Cleared before the dialog can open, so a move handled meanwhile is not taken for a drag.
    pressed_ = false;
    if (!inside) return End(false);
    // A release inside the popup but off the row takes the current colour, even between the cells.
    if (!Geometry().MoreColorsRow().contains(at)) return End(true);
    const std::optional<COLORREF> edited = EditColor(PickerColors::Current());
    if (!edited) return End(false);
    SetCurrentColor(*edited);
    return End(true);
  }
  if (event->button() == Qt::RightButton) {
    const bool wasPressed = std::exchange(rightPressed_, false);
    StopEyedropper();
    if (!wasPressed || !inside) return;
    const int index = Geometry().HitTest(at);
    // Only custom cells can be edited; the test also drops the -1 for a point outside the cells.
    if (index < PickerColors::kCustomFirst) return;
    const std::optional<COLORREF> edited = EditColor(PickerColors::Color(index));
    if (!edited || ended_) return;
    // EditColor has already stored the dialog's custom colours, so the confirmed colour is put in
    // the clicked cell afterwards and wins. Unlike a left click on the row, this leaves the popup
    // open.
    PickerColors::SetCustomColor(index, *edited);
    SetCurrentColor(*edited);
  }
}

void CColorPickerPopup::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // The keys accept only a colour that has a cell; with selected_ at -1 they cancel.
      return End(selected_ >= 0);
    case Qt::Key_Escape:
      return End(false);
    default:
      event->ignore();
  }
}

void CColorPickerPopup::keyReleaseEvent(QKeyEvent*) { StopEyedropper(); }

// Qt closes a popup itself when the operator clicks elsewhere or another
// application takes the activation: both cancel.
void CColorPickerPopup::closeEvent(QCloseEvent*) {
  // Hiding for the colour dialog is the exception, marked by editing_.
  if (!editing_) End(false);
}

void CColorPickerPopup::hideEvent(QHideEvent*) {
  if (!editing_) End(false);
}

// ---- Drawing -------------------------------------------------------------------------

void CColorPickerPopup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SysColor(COLOR_BTNFACE));
  painter.setFont(font_);
  PaintGrid(painter);
  PaintMoreColors(painter);
  PaintSwatch(painter);
  PaintEyedropper(painter);
  // A raised edge around the client area.
  DrawEdgeLines(painter, rect(), SysColor(COLOR_BTNHIGHLIGHT), SysColor(COLOR_3DDKSHADOW));
  DrawEdgeLines(painter, rect().adjusted(1, 1, -1, -1), SysColor(COLOR_BTNFACE),
                SysColor(COLOR_BTNSHADOW));
}

void CColorPickerPopup::PaintGrid(QPainter& painter) {
  const CColorPickerGeometry& geometry = Geometry();
  painter.fillRect(geometry.Grid(), QColor(0x80, 0x80, 0x80));
  Frame(painter, geometry.Grid(), Qt::black);
  for (int i = 0; i < PickerColors::kCount; ++i) {
    // The swatch is 16 pixels in a pitch of 17, so a grey line of one pixel stays between cells.
    const QRect swatch = geometry.CellSwatch(i);
    painter.fillRect(swatch, platform::ToQColor(PickerColors::Color(i)));
    Frame(painter, swatch, Qt::black);
  }
  // The mark reaches over the neighbouring cells and is therefore drawn after them. It is left out
  // while the eyedropper is on.
  if (eyedropper_ || selected_ < 0) return;
  const QRect mark = geometry.SelectionMark(selected_);
  Frame(painter, mark, Qt::black);
  Frame(painter, mark.adjusted(1, 1, -1, -1), Qt::white);
}

void CColorPickerPopup::PaintMoreColors(QPainter& painter) {
  QRect row = Geometry().MoreColorsRow();
  const QColor highlight = SysColor(COLOR_BTNHIGHLIGHT);
  const QColor shadow = SysColor(COLOR_BTNSHADOW);
  // Swapping the two edge colours makes the row look sunken, and the text moves one pixel with it.
  if (hot_ && pressed_) {
    DrawEdgeLines(painter, row, shadow, highlight);
    row.translate(1, 1);
  } else if (hot_) {
    DrawEdgeLines(painter, row, highlight, shadow);
  }
  painter.setPen(platform::ToQColor(kTextColor));
  painter.drawText(row, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("More Colors..."));
}

void CColorPickerPopup::PaintSwatch(QPainter& painter) {
  const QRect swatch = Geometry().Swatch();
  const COLORREF current = PickerColors::Current();
  painter.fillRect(swatch, platform::ToQColor(current));
  Frame(painter, swatch, Qt::black);
  const int line = painter.fontMetrics().boundingRect(QStringLiteral("X")).height();
  // A COLORREF keeps red in its lowest byte: 0xC08040 gives R 64, G 128 and B 192.
  const int values[] = {static_cast<int>(current & 0xFF), static_cast<int>((current >> 8) & 0xFF),
                        static_cast<int>((current >> 16) & 0xFF)};
  const char* labels[] = {"R:%1", "G:%1", "B:%1"};
  painter.setPen(platform::ToQColor(kTextColor));
  for (int i = 0; i < 3; ++i) {
    const QRect text(swatch.x() + 1, Bottom(swatch) + i * line, 40, line);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromLatin1(labels[i]).arg(values[i]));
  }
}

void CColorPickerPopup::PaintEyedropper(QPainter& painter) {
  const QRect box = Geometry().Eyedropper();
  if (eyedropper_) painter.fillRect(box, SysColor(COLOR_BTNHIGHLIGHT));
  Frame(painter, box, SysColor(COLOR_3DDKSHADOW));
  // Greyed where the screen cannot be read.
  const QColor ink = canReadScreen_ ? QColor(Qt::black) : SysColor(COLOR_BTNSHADOW);
  // The centre of the 32-pixel box is at offset 15; less 7 the picture starts at 8 and ends at 23,
  // with 8 free pixels on either side.
  const QPoint origin = box.center() - QPoint(7, 7);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (Inked(x, y)) painter.fillRect(QRect(origin.x() + x, origin.y() + y, 1, 1), ink);
}
