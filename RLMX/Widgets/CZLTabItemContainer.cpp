/*
 * Keeps a list of items in a child widget, paints them and turns mouse events into hot and pressed
 * flags and clicks. Changes to the list or the style only mark the layout as pending; paintEvent
 * then calls the virtual RecalcLayout before it draws, so shapes can be out of date in between.
 * The mouse handlers find their item through HitTest, change flags and repaint only if something
 * changed. Items may be inserted before CreateWithClass, which runs the first layout.
 */
#include "CZLTabItemContainer.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <new>

#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/window.h"

CZLTabItemContainer::CZLTabItemContainer() {
  // Without tracking, Qt reports moves only while a button is held, and no item would become hot
  // by pointing at it.
  setMouseTracking(true);
  hide();
  colours_[ZLTC_BACKGROUND] = GetSysColor(COLOR_BTNFACE);
  colours_[ZLTC_BORDER] = GetSysColor(COLOR_WINDOWFRAME);
  colours_[ZLTC_EDGE] = GetSysColor(COLOR_BTNSHADOW);
  colours_[ZLTC_EDGELIGHT] = GetSysColor(COLOR_BTNHIGHLIGHT);
}

CZLTabItemContainer::~CZLTabItemContainer() = default;

bool CZLTabItemContainer::CreateWithClass(const QString& className, QWidget* parent,
                                          const QString& windowName, DWORD style, const QRect& rect,
                                          int id, DWORD exStyle) {
  if (!parent || created_) return false;
  className_ = className;
  windowStyle_ = style;
  exStyle_ = exStyle;
  // The parent comes first, as the rectangle is in its co-ordinates and Qt hides a widget when it
  // is given a new parent; show() therefore waits until the end.
  setParent(parent);
  setGeometry(rect);
  if (id != 0) platform::SetControlId(this, id);
  setWindowTitle(windowName);
  // Needs exStyle_ for the border's width and must precede OnCreate, since layouts such as the
  // command bar's work inside contentsRect().
  ApplyBorderMargins();
  OnCreate();
  if (style & WS_VISIBLE) show();
  return true;
}

void CZLTabItemContainer::OnCreate() {
  // Set before the layout because an override such as the command bar's returns at once while
  // IsCreated() is false.
  created_ = true;
  RecalcLayout();
}

CZLTabItem* CZLTabItemContainer::GetItem(int index) const {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void CZLTabItemContainer::DeleteAllItems() {
  current_ = -1;
  items_.clear();
  RequestLayout();
}

int CZLTabItemContainer::InsertItem(int index, const QString& text, int image, UINT commandId) {
  std::unique_ptr<CZLTabItem> item(new (std::nothrow) CZLTabItem);
  if (!item) return -1;
  item->text = text;
  item->image = image;
  item->commandId = commandId;
  item->flags = ZLTIF_VISIBLE;
  int result;
  if (index >= 0 && index < GetItemCount()) {
    items_.insert(items_.begin() + index, std::move(item));
    result = index;
  } else {
    items_.push_back(std::move(item));
    result = GetItemCount() - 1;
  }
  if (current_ == -1) {
    current_ = 0;
    ShowItemWindows(0, true);
  }
  RequestLayout();
  return result;
}

// Frees the item, so pointers to it from GetItem end here. With three items and the last current,
// removing one makes the current index 1; removing the only item makes it -1.
void CZLTabItemContainer::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return;
  items_.erase(items_.begin() + index);
  // A current index below the new count stays, even when an item before it
  // went: the owners only ever append.
  if (current_ >= GetItemCount()) current_ = GetItemCount() - 1;
  RequestLayout();
}

void CZLTabItemContainer::RequestLayout() {
  // One flag serves any number of changes, so ten insertions in a row cost one layout. Before
  // creation no paint is asked for, but the flag stays set and the first paint lays out.
  if (layoutPending_) return;
  layoutPending_ = true;
  if (created_) update();
}

int CZLTabItemContainer::SetColor(int index, COLORREF colour) {
  if (index >= 0 && index < ZLTC_COUNT) colours_[static_cast<size_t>(index)] = colour;
  return index;
}

COLORREF CZLTabItemContainer::GetColor(int index) const {
  if (index < 0 || index >= ZLTC_COUNT) return 0;
  return colours_[static_cast<size_t>(index)];
}

void CZLTabItemContainer::SetStyle(DWORD flags) {
  // Replaces the whole word; to add a flag, combine it with GetStyle(). Border flags change the
  // margins too, so these are renewed before the next layout.
  style_ = flags;
  ApplyBorderMargins();
  RequestLayout();
}

int CZLTabItemContainer::HitTest(int x, int y) const {
  const QPoint point(x, y);
  // Where shapes overlap the highest index wins, but hidden and disabled items are passed over, so
  // an item beneath them can still be found.
  for (int i = GetItemCount() - 1; i >= 0; --i) {
    const CZLTabItem& item = *items_[static_cast<size_t>(i)];
    if (!(item.flags & ZLTIF_VISIBLE) || (item.flags & ZLTIF_DISABLED)) continue;
    if (item.Contains(point)) return i;
  }
  return -1;
}

bool CZLTabItemContainer::ModifyAllItemFlags(UINT remove, UINT add) {
  bool changed = false;
  for (auto& item : items_) {
    // Removal comes first, so a bit in both masks ends up set. Removing 0x05 from 0x15 (pressed,
    // hot, visible) leaves 0x10.
    const UINT flags = (item->flags & ~remove) | add;
    if (flags != item->flags) {
      item->flags = flags;
      changed = true;
    }
  }
  return changed;
}

void CZLTabItemContainer::ShowItemWindows(int index, bool show) {
  const CZLTabItem* item = GetItem(index);
  if (!item) return;
  for (HWND window : item->windows) {
    if (!IsWindow(window)) continue;
    ShowWindow(window, show ? SW_SHOWNORMAL : SW_HIDE);
    EnableWindow(window, show ? TRUE : FALSE);
  }
}

bool CZLTabItemContainer::OnItemClicked(int index, bool notify) {
  const CZLTabItem* item = GetItem(index);
  if (notify && item && item->commandId != 0) {
    // Goes to the top-level window, not the parent, and returns after the handler has run; the
    // handler may change the list, so item is not used afterwards.
    SendMessageW(platform::HwndFromWidget(window()), WM_COMMAND, item->commandId, 0);
  }
  return false;
}

COLORREF CZLTabItemContainer::BlendColours(COLORREF a, COLORREF b, int weight) {
  weight = std::clamp(weight, 0, 255);
  const double w = weight / 255.0;
  const auto mix = [w](BYTE x, BYTE y) {
    // The cast cuts the fraction off: 100 and 200 at weight 128 give 150.196, so 150.
    return static_cast<BYTE>(static_cast<int>(x * (1.0 - w) + y * w));
  };
  return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
             mix(GetBValue(a), GetBValue(b)));
}

void CZLTabItemContainer::DrawBackground(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, platform::ToQColor(colours_[ZLTC_BACKGROUND]));
}

void CZLTabItemContainer::DrawItems(QPainter&, const QRect&) {}

void CZLTabItemContainer::GetBorderWidths(QMargins& widths) const {
  // Must match DrawBorder, which draws two lines a side for a client edge and one otherwise; a
  // narrower margin would let the background cover the inner line.
  const int width = (exStyle_ & WS_EX_CLIENTEDGE) ? 2 : 1;
  if (style_ & ZLTS_BORDERLEFT) widths.setLeft(widths.left() + width);
  if (style_ & ZLTS_BORDERTOP) widths.setTop(widths.top() + width);
  if (style_ & ZLTS_BORDERRIGHT) widths.setRight(widths.right() + width);
  if (style_ & ZLTS_BORDERBOTTOM) widths.setBottom(widths.bottom() + width);
}

void CZLTabItemContainer::DrawBorder(QPainter& painter, const QRect& rect) {
  const int left = rect.left();
  const int top = rect.top();
  const int right = rect.right();    // last column
  const int bottom = rect.bottom();  // last row
  const auto line = [&painter](COLORREF colour, int x1, int y1, int x2, int y2) {
    painter.setPen(QPen(platform::ToQColor(colour), 1));
    painter.drawLine(x1, y1, x2, y2);
  };
  if (exStyle_ & WS_EX_CLIENTEDGE) {
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    if (style_ & ZLTS_BORDERLEFT) {
      line(shadow, left, top, left, bottom);
      line(dark, left + 1, top, left + 1, bottom);
    }
    if (style_ & ZLTS_BORDERTOP) {
      line(shadow, left, top, right, top);
      line(dark, left, top + 1, right, top + 1);
    }
    if (style_ & ZLTS_BORDERRIGHT) {
      line(face, right - 1, top, right - 1, bottom);
      line(light, right, top, right, bottom);
    }
    if (style_ & ZLTS_BORDERBOTTOM) {
      line(face, left, bottom - 1, right, bottom - 1);
      line(light, left, bottom, right, bottom);
    }
    return;
  }
  COLORREF dark;
  COLORREF light;
  if (exStyle_ & WS_EX_STATICEDGE) {
    dark = colours_[ZLTC_EDGE];
    light = colours_[ZLTC_EDGELIGHT];
  } else {
    dark = light = (windowStyle_ & WS_BORDER) ? colours_[ZLTC_BORDER] : colours_[ZLTC_EDGE];
  }
  // The side drawn later owns a shared corner, so right and bottom keep their full length in the
  // light colour.
  if (style_ & ZLTS_BORDERLEFT) line(dark, left, top, left, bottom);
  if (style_ & ZLTS_BORDERTOP) line(dark, left, top, right, top);
  if (style_ & ZLTS_BORDERRIGHT) line(light, right, top, right, bottom);
  if (style_ & ZLTS_BORDERBOTTOM) line(light, left, bottom, right, bottom);
}

void CZLTabItemContainer::ApplyBorderMargins() {
  QMargins widths;
  GetBorderWidths(widths);
  if (widths != contentsMargins()) setContentsMargins(widths);
}

void CZLTabItemContainer::paintEvent(QPaintEvent*) {
  if (layoutPending_) {
    // Cleared before the call so that a layout requested during RecalcLayout stays pending and
    // gets a paint of its own.
    layoutPending_ = false;
    RecalcLayout();
  }
  QPainter painter(this);
  if (contentsMargins() != QMargins()) DrawBorder(painter, rect());
  const QRect client = contentsRect();
  // The border lies outside contentsRect(), so it is drawn before this clip would cut it off.
  painter.setClipRect(client);
  DrawBackground(painter, client);
  DrawItems(painter, client);
}

void CZLTabItemContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RequestLayout();
}

bool CZLTabItemContainer::ClearHotAndPressed() {
  bool changed = ModifyAllItemFlags(ZLTIF_PRESSED | ZLTIF_HOT, 0);
  if (hot_ != -1) {
    hot_ = -1;
    changed = true;
  }
  return changed;
}

void CZLTabItemContainer::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPoint point = event->position().toPoint();
  bool changed = false;
  const int index = HitTest(point.x(), point.y());
  if (index < 0) {
    changed = ClearHotAndPressed();
  } else if (index != hot_ || !(items_[static_cast<size_t>(index)]->flags & ZLTIF_HOT)) {
    // Also reached when index equals hot_: a release clears the flags but leaves hot_, and without
    // the flag test above the item under the mouse would stay plain until the pointer left it.
    changed = ModifyAllItemFlags(ZLTIF_PRESSED | ZLTIF_HOT, 0);
    CZLTabItem& item = *items_[static_cast<size_t>(index)];
    if (!(item.flags & ZLTIF_DISABLED)) item.flags |= ZLTIF_HOT;
    hot_ = index;
    changed = true;
  }
  if (changed) repaint();
}

void CZLTabItemContainer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  const int index = HitTest(point.x(), point.y());
  if (index < 0) return;
  bool changed;
  if (style_ & ZLTS_SELECTONPRESS) {
    changed = OnItemClicked(index, true);
    // The call stands left of the || so that it runs even when changed is already true.
    changed = ModifyAllItemFlags(ZLTIF_PRESSED | ZLTIF_HOT, 0) || changed;
  } else {
    CZLTabItem& item = *items_[static_cast<size_t>(index)];
    changed = !(item.flags & ZLTIF_PRESSED);
    item.flags |= ZLTIF_PRESSED;
  }
  if (changed) repaint();
}

void CZLTabItemContainer::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CZLTabItemContainer::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  bool changed = false;
  if (!(style_ & ZLTS_SELECTONPRESS)) {
    const QPoint point = event->position().toPoint();
    const int index = HitTest(point.x(), point.y());
    const CZLTabItem* item = GetItem(index);
    // Only the item that took the press counts: moving to another item clears its flag, and coming
    // back does not restore it.
    if (item && (item->flags & ZLTIF_PRESSED) && !(item->flags & ZLTIF_DISABLED)) {
      changed = OnItemClicked(index, true);
    }
  }
  // The click may have removed items; clear what is left.
  changed = ModifyAllItemFlags(ZLTIF_PRESSED | ZLTIF_HOT, 0) || changed;
  if (changed) update();
}

void CZLTabItemContainer::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  const bool hadHot = hot_ >= 0;
  const bool changed = ClearHotAndPressed();
  if (hadHot || changed) repaint();
}

void CZLTabItemContainer::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // Moves over a child reach the child, so its Enter stands for the move
  // that finds the point inside a child window.
  if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

bool CZLTabItemContainer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter && watched->parent() == this) {
    // The parent test above ignores a former child, on which the filter remains installed. The
    // event is passed on, so the child still gets its Enter.
    if (ClearHotAndPressed()) repaint();
  }
  return QWidget::eventFilter(watched, event);
}
