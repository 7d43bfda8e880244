/*
 * Lays scroll and close buttons in a row, paints them and turns clicks on the scroll buttons into
 * messages for the parent widget. Each button is an ordinary container item with a buttonKind,
 * which picks both its glyph and its message. The base class calls RecalcLayout from its paint
 * handler and keeps the pressed and hot flags that choose the colours; ZLTS_VERTICAL decides the
 * direction of the row, the arrows and the scroll message alike.
 */
#include "CZLTabCommandBar.h"

#include <QPainter>

#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/window.h"

CZLTabCommandBar::CZLTabCommandBar() {
  style_ |= ZLTS_HOTTRACK;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF text = GetSysColor(COLOR_BTNTEXT);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  colours_[ZLTC_BACKGROUND] = face;
  colours_[ZLTC_ITEM] = face;
  colours_[ZLTC_ITEMTEXT] = text;
  colours_[ZLTC_SELECTEDTEXT] = text;
  colours_[ZLTC_PRESSEDTEXT] = text;
  colours_[ZLTC_BUTTONFRAME] = highlight;
  // Weight 205 of 255 is mostly window colour: channels 100 and 255 give 224, against 191 at the
  // weight of 150 used for a pressed button.
  colours_[ZLTC_SELECTED] = BlendColours(highlight, window, 205);
  colours_[ZLTC_HOT] = BlendColours(highlight, window, 205);
  colours_[ZLTC_PRESSED] = BlendColours(highlight, window, 150);
}

void CZLTabCommandBar::AddButton(int kind, UINT commandId, const QString& name) {
  const int index = InsertItem(-1, name, -1, commandId);
  if (CZLTabItem* item = GetItem(index)) item->buttonKind = kind;
}

void CZLTabCommandBar::RecalcLayout() {
  if (!IsCreated()) return;
  total_ = 0;
  const QRect client = contentsRect();
  const bool vertical = style_ & ZLTS_VERTICAL;
  for (auto& item : items_) {
    // A hidden button loses its old shape and takes no room: with the second of three hidden, the
    // others sit at 0 and 14 and total_ is 28.
    item->ClearShape();
    if (!(item->flags & ZLTIF_VISIBLE)) continue;
    if (vertical) {
      item->rect = QRect(client.left(), client.top() + total_, client.width(), buttonSize_);
    } else {
      item->rect = QRect(client.left() + total_, client.top(), buttonSize_, client.height());
    }
    total_ += buttonSize_;
  }
}

bool CZLTabCommandBar::OnItemClicked(int index, bool notify) {
  const CZLTabItem* item = GetItem(index);
  if (item && notify) {
    const HWND parent = platform::HwndFromWidget(parentWidget());
    const UINT message = (style_ & ZLTS_VERTICAL) ? WM_VSCROLL : WM_HSCROLL;
    // Single steps are sent, and so are done before the base class sends the button's own command;
    // jumps to the ends are posted and wait in the message queue.
    switch (item->buttonKind) {
      case ZLTB_FIRST:
        PostMessageW(parent, message, SB_TOP, 0);
        break;
      case ZLTB_PREVIOUS:
        SendMessageW(parent, message, SB_LINEUP, 0);
        break;
      case ZLTB_NEXT:
        SendMessageW(parent, message, SB_LINEDOWN, 0);
        break;
      case ZLTB_LAST:
        PostMessageW(parent, message, SB_BOTTOM, 0);
        break;
      default:
        break;  // the close button does nothing
    }
  }
  return CZLTabItemContainer::OnItemClicked(index, notify);
}

void CZLTabCommandBar::DrawItems(QPainter& painter, const QRect&) {
  for (const auto& item : items_) {
    if (item->flags & ZLTIF_VISIBLE) DrawButton(painter, *item);
  }
}

CZLTabCommandBar::ButtonColours CZLTabCommandBar::ButtonColoursFor(UINT itemFlags, DWORD style) {
  // Pressed is tested first because a button under the mouse can carry both flags.
  if (itemFlags & ZLTIF_PRESSED) return {ZLTC_PRESSED, ZLTC_BUTTONFRAME, ZLTC_PRESSEDTEXT};
  if ((style & ZLTS_HOTTRACK) && (itemFlags & ZLTIF_HOT))
    return {ZLTC_HOT, ZLTC_BUTTONFRAME, ZLTC_HOTTEXT};
  return {ZLTC_ITEM, -1, ZLTC_ITEMTEXT};
}

void CZLTabCommandBar::DrawButton(QPainter& painter, const CZLTabItem& item) {
  const ButtonColours colours = ButtonColoursFor(item.flags, style_);
  const QColor fill = platform::ToQColor(GetColor(colours.fill));
  // GetColor answers 0, black, for -1, so the missing frame has to be caught here.
  const QColor frame = colours.frame < 0 ? fill : platform::ToQColor(GetColor(colours.frame));
  painter.save();
  painter.fillRect(item.rect, fill);
  painter.setPen(QPen(frame, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(item.rect.adjusted(0, 0, -1, -1));
  painter.restore();
  const COLORREF glyph = GetColor(colours.glyph);
  switch (item.buttonKind) {
    case ZLTB_FIRST:
    case ZLTB_PREVIOUS:
    case ZLTB_NEXT:
    case ZLTB_LAST:
      DrawArrowGlyph(painter, item, glyph);
      break;
    case ZLTB_CLOSE:
      DrawCloseGlyph(painter, item, glyph);
      break;
    default:
      DrawNoGlyph(painter, item, glyph);
      break;
  }
}

void CZLTabCommandBar::DrawNoGlyph(QPainter&, const CZLTabItem&, COLORREF) {}

void CZLTabCommandBar::DrawArrowGlyph(QPainter& painter, const CZLTabItem& item, COLORREF colour) {
  const int q = buttonSize_ / 4;
  const QPoint centre = item.rect.center();
  const int cx = centre.x();
  const int cy = centre.y();
  const bool backwards = item.buttonKind == ZLTB_FIRST || item.buttonKind == ZLTB_PREVIOUS;
  const bool vertical = style_ & ZLTS_VERTICAL;
  // A triangle 2q + 1 wide and q + 1 deep, its tip towards the scroll
  // direction, drawn in a frame where "forward" is +x.
  const int depth = q + 1;
  // With 14-pixel buttons q is 3 and depth 4: backwards the tip is -1 and the base 2, forwards 2
  // and -1. Both cover the same pixels, 5 to 8 of 0 to 13, as QRect::center() gives 6 there.
  const int tip = backwards ? -depth / 2 - (depth % 2) + 1 : depth / 2;
  const int base = backwards ? tip + q : tip - q;
  const auto at = [&](int along, int across) {
    return vertical ? QPoint(cx + across, cy + along) : QPoint(cx + along, cy + across);
  };
  const QPolygon triangle({at(tip, 0), at(base, -q), at(base, q)});
  const QColor pen = platform::ToQColor(colour);
  painter.save();
  painter.setPen(QPen(pen, 1));
  // A disabled button keeps the outline of its arrow but not the filling.
  painter.setBrush((item.flags & ZLTIF_DISABLED) ? QBrush(Qt::NoBrush) : QBrush(pen));
  painter.drawPolygon(triangle);
  if (item.buttonKind == ZLTB_FIRST || item.buttonKind == ZLTB_LAST) {
    // The bar across the tip, two pixels beyond it.
    const int bar = backwards ? tip - 2 : tip + 2;
    // In a 14-pixel button the bar falls on pixel 3 for the first button and 10 for the last,
    // equally far from the nearer edge.
    painter.drawLine(at(bar, -q), at(bar, q));
  }
  painter.restore();
}

void CZLTabCommandBar::DrawCloseGlyph(QPainter& painter, const CZLTabItem& item, COLORREF colour) {
  const int q = buttonSize_ / 4;
  const QPoint c = item.rect.center();
  painter.save();
  painter.setPen(QPen(platform::ToQColor(colour), 1));
  // The second pass, one pixel to the right, makes each stroke two pixels wide; with q = 3 the
  // cross covers columns 3 to 10 of 14.
  for (int shift = 0; shift < 2; ++shift) {
    painter.drawLine(c.x() - q + shift, c.y() - q, c.x() + q + shift, c.y() + q);
    painter.drawLine(c.x() + q + shift, c.y() - q, c.x() - q + shift, c.y() + q);
  }
  painter.restore();
}
