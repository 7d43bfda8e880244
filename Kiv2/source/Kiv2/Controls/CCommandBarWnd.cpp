/*
 * Keeps a list of entries with one selected and one hot index, and lays them out and hit-tests
 * them through a CCommandBarGeometry completed afresh on each call. Mouse moves change the hot
 * index; a left press on another entry goes through SelectEntry, which emits one signal before the
 * change and one after it. Painting runs from paintEvent through the small or large entry drawing
 * to the background, selection and hot-frame steps, which are virtual so that a subclass can
 * replace one alone.
 */
#include "CCommandBarWnd.h"

#include <QFontMetrics>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>

#include "DrawEdgeLines.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

CCommandBarWnd::CCommandBarWnd(QWidget* parent)
    : QWidget(parent),
      selectedText_(platform::ToQColor(GetSysColor(COLOR_WINDOWTEXT))),
      background_(platform::ToQColor(GetSysColor(COLOR_BTNFACE))),
      text_(platform::ToQColor(GetSysColor(COLOR_WINDOWTEXT))),
      selectedBackground_(platform::ToQColor(GetSysColor(COLOR_BTNFACE))) {
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  MeasureText();
}

CCommandBarWnd::~CCommandBarWnd() = default;

void CCommandBarWnd::MeasureText() {
  const QFont font = parentWidget() ? parentWidget()->font() : this->font();
  geometry_.textHeight = QFontMetrics(font).lineSpacing();
}

bool CCommandBarWnd::CreateInPlace(QWidget* dialog, int id) {
  QWidget* placeholder = platform::FindControl<QWidget>(dialog, id);
  if (!placeholder) return false;
  // Position and size have to be read before the delete below, while the placeholder is still a
  // child of the dialog.
  const QRect rect(placeholder->mapTo(dialog, QPoint(0, 0)), placeholder->size());
  delete placeholder;
  return Create(dialog, rect, geometry_.style, 0, id);
}

bool CCommandBarWnd::Create(QWidget* parent, const QRect& rect, unsigned style, unsigned exStyle,
                            int id) {
  if (!parent) return false;
  setParent(parent);
  geometry_.style = style;
  id_ = id;
  platform::SetControlId(this, id);
  setGeometry(rect);
  // The sunken border of a static edge, unless the caller chose its own
  // extended style or the bar is flat.
  if (exStyle == 0 && !(style & CCommandBarGeometry::kFlat)) setContentsMargins(1, 1, 1, 1);
  // The font measured is the parent's, so a new parent calls for a new measurement.
  MeasureText();
  // setParent hides a widget, so the bar has to be shown again.
  show();
  return true;
}

void CCommandBarWnd::SetImageList(const QList<QPixmap>& images) {
  images_ = images;
  update();
}

void CCommandBarWnd::SetStyle(unsigned style) {
  geometry_.style = style;
  update();
}

void CCommandBarWnd::SetOffset(int offset) {
  geometry_.offset = offset;
  update();
}

int CCommandBarWnd::AddEntry(const QString& label, int image) {
  entries_.push_back(Entry{image, label, nullptr});
  // Only a bar without a selection takes one here, so later entries leave the selected index
  // alone.
  if (selected_ < 0) selected_ = 0;
  update();
  return static_cast<int>(entries_.size()) - 1;
}

void CCommandBarWnd::SetEntryData(int index, void* data) {
  if (index >= 0 && index < EntryCount()) entries_[static_cast<std::size_t>(index)].data = data;
}

void* CCommandBarWnd::GetEntryData(int index) const {
  if (index < 0 || index >= EntryCount()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].data;
}

QString CCommandBarWnd::EntryLabel(int index) const {
  if (index < 0 || index >= EntryCount()) return {};
  return entries_[static_cast<std::size_t>(index)].label;
}

bool CCommandBarWnd::RemoveEntry(int index) {
  if (index < 0 || index >= EntryCount()) return false;
  entries_.erase(entries_.begin() + index);
  // A selection past the new end falls back to the last entry: with three entries and 2 selected,
  // removing one leaves 1. No signal is sent for this.
  if (entries_.empty())
    selected_ = -1;
  else if (selected_ >= EntryCount())
    selected_ = EntryCount() - 1;
  if (hot_ >= EntryCount()) hot_ = -1;
  update();
  return true;
}

// The stored geometry keeps style, offset and text height; the image and client sizes are filled
// in here, so a resize or a new image list needs no bookkeeping. The client size leaves out the
// border, which makes the result relative to the contents rectangle: GetEntryRect adds that origin
// and HitTest subtracts it.
CCommandBarGeometry CCommandBarWnd::Geometry() const {
  CCommandBarGeometry geometry = geometry_;
  geometry.imageSize.reset();
  if (!images_.isEmpty() && !images_.front().isNull()) geometry.imageSize = images_.front().size();
  geometry.clientSize = contentsRect().size();
  return geometry;
}

int CCommandBarWnd::GetEntryExtent() const { return Geometry().EntryExtent(); }

QRect CCommandBarWnd::GetEntryRect(int index) const {
  if (index < 0 || index >= EntryCount()) return QRect();
  return Geometry().EntryRect(index).translated(contentsRect().topLeft());
}

int CCommandBarWnd::HitTest(int x, int y) const {
  return Geometry().HitTest(QPoint(x, y) - contentsRect().topLeft(), EntryCount());
}

NMHDR CCommandBarWnd::Header(UINT code) {
  NMHDR header{};
  header.hwndFrom = platform::HwndFromWidget(this);
  // A bar that was not given an id through Create falls back to its control id.
  header.idFrom = static_cast<UINT_PTR>(id_ ? id_ : platform::ControlId(this));
  header.code = code;
  return header;
}

void CCommandBarWnd::SelectEntry(int index) {
  bool cancel = false;
  // The veto is read as soon as emit returns, so a receiver must be connected directly and set the
  // flag before it returns. During this signal SelectedIndex still answers the old entry; during
  // selectionChanged it answers the new one.
  emit selectionChanging(Header(TCN_SELCHANGING), &cancel);
  if (cancel) return;
  selected_ = index;
  emit selectionChanged(Header(TCN_SELCHANGE));
  repaint();
}

QBrush CCommandBarWnd::Checkerboard() const {
  QImage pattern(8, 8, QImage::Format_RGB32);
  const QColor face = platform::ToQColor(GetSysColor(COLOR_BTNFACE));
  const QColor highlight = platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pattern.setPixelColor(x, y, (x + y) % 2 ? face : highlight);
  return QBrush(pattern);
}

void CCommandBarWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  // The margin set by Create doubles as the sign that there is a border to draw.
  if (contentsMargins().left() > 0)
    DrawEdgeLines(painter, rect(), platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)),
                  platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
  // Keeps entries that run past the contents rectangle from painting over the border.
  painter.setClipRect(contentsRect());
  for (int i = 0; i < EntryCount(); ++i) {
    if (geometry_.style & CCommandBarGeometry::kLarge)
      DrawEntryLarge(painter, i);
    else
      DrawEntrySmall(painter, i);
  }
}

void CCommandBarWnd::DrawEntrySmall(QPainter& painter, int index) {
  const QRect rect = GetEntryRect(index);
  DrawEntryBackground(painter, rect, index);
  const Entry& entry = entries_[static_cast<std::size_t>(index)];
  int x = rect.left() + 4;
  if (entry.image >= 0 && entry.image < images_.size()) {
    const QPixmap& image = images_[entry.image];
    painter.drawPixmap(x, rect.top() + (rect.height() - image.height()) / 2, image);
    x += image.width() + 4;
  }
  painter.setPen(index == selected_ ? selectedText_ : text_);
  // QRect::right() is the last pixel inside, hence the + 1. For an entry 100 wide at 0 without an
  // image, x is 4 and the width 99 - 4 - 4 + 1 = 92, which leaves 4 pixels on both sides.
  const QRect textRect(x, rect.top(), rect.right() - 4 - x + 1, rect.height());
  const QString shown =
      painter.fontMetrics().elidedText(entry.label, Qt::ElideRight, std::max(0, textRect.width()));
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CCommandBarWnd::DrawEntryLarge(QPainter& painter, int index) {
  const QRect rect = GetEntryRect(index);
  DrawEntryBackground(painter, rect, index);
  const Entry& entry = entries_[static_cast<std::size_t>(index)];
  if (entry.image >= 0 && entry.image < images_.size()) {
    const QPixmap& image = images_[entry.image];
    painter.drawPixmap(rect.left() + (rect.width() - image.width()) / 2, rect.top() + 8, image);
  }
  painter.setPen(index == selected_ ? selectedText_ : text_);
  // With 8 pixels above the image and 8 below the text, the 20 that EntryExtent adds leave 4
  // between image and text.
  const QRect textRect = rect.adjusted(0, 0, 0, -8);
  const QString shown =
      painter.fontMetrics().elidedText(entry.label, Qt::ElideRight, std::max(0, textRect.width()));
  painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, shown);
}

void CCommandBarWnd::DrawEntryBackground(QPainter& painter, const QRect& rect, int index) {
  // The order matters: the hot frame goes over the selection, and in the flat style its fill
  // covers it.
  if (index == selected_) DrawSelectedBackground(painter, rect);
  if (index == hot_) DrawHotFrame(painter, rect);
}

void CCommandBarWnd::DrawSelectedBackground(QPainter& painter, const QRect& rect) {
  if (geometry_.style & CCommandBarGeometry::kPatternSelection)
    painter.fillRect(rect, Checkerboard());
  else
    painter.fillRect(rect, selectedBackground_);
  // The edge shows only with the focus, which is why both focus handlers repaint.
  if (!(geometry_.style & CCommandBarGeometry::kFlat) && hasFocus())
    DrawEdgeLines(painter, rect, platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)),
                  platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
}

void CCommandBarWnd::DrawHotFrame(QPainter& painter, const QRect& rect) {
  // The style bit governs the drawing alone; the hot index is tracked without it too.
  if (!(geometry_.style & CCommandBarGeometry::kHotTrack)) return;
  if (geometry_.style & CCommandBarGeometry::kFlat)
    painter.fillRect(rect, Checkerboard());
  else
    DrawEdgeLines(painter, rect, platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)),
                  platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
}

void CCommandBarWnd::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int hot = HitTest(at.x(), at.y());
  // Moves within one entry cause no repaint.
  if (hot != hot_) {
    hot_ = hot;
    repaint();
  }
}

void CCommandBarWnd::leaveEvent(QEvent* event) {
  if (hot_ != -1) {
    hot_ = -1;
    repaint();
  }
  QWidget::leaveEvent(event);
}

void CCommandBarWnd::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  const QPoint at = event->position().toPoint();
  const int index = HitTest(at.x(), at.y());
  // A press on the selected entry or on empty space sends no signals.
  if (index >= 0 && index != selected_) SelectEntry(index);
}

void CCommandBarWnd::focusInEvent(QFocusEvent*) { repaint(); }
void CCommandBarWnd::focusOutEvent(QFocusEvent*) { repaint(); }

// The bar is driven by the mouse alone.
void CCommandBarWnd::keyPressEvent(QKeyEvent* event) { event->ignore(); }
