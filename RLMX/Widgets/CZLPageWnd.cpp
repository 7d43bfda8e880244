/*
 * Gives a tab window flat rectangular tabs, of which the selected one runs into the page with no
 * line between them. GetTabLength measures a tab's text and keeps the size in the item,
 * BuildTabShape sets its rectangle, and the drawing methods and CalcTextPosition read these, so
 * measuring and shaping must come first. ZLTS_VERTICAL and ZLTS_BOTTOM together choose among four
 * strip positions; with a vertical strip the second flag means the right side.
 */
#include "CZLPageWnd.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/qt_dialogs.h"

CZLPageWnd::CZLPageWnd() {
  style_ = ZLTS_BOLDSELECTION | ZLTS_SELECTONPRESS | ZLTS_PREVNEXT;
  indent_ = 3;
  stripMargin_ = 3;
  textInset_ = 2;
  const COLORREF paper = RGB(247, 243, 233);
  const COLORREF ink = RGB(85, 85, 85);
  colours_[ZLTC_BACKGROUND] = paper;
  colours_[ZLTC_ITEM] = paper;
  colours_[ZLTC_PRESSED] = paper;
  colours_[ZLTC_ITEMTEXT] = ink;
  colours_[ZLTC_HOTTEXT] = ink;
  // DrawBackground fills the page with this same entry, which is what makes the selected tab and
  // the page one surface.
  colours_[ZLTC_SELECTED] = GetSysColor(COLOR_BTNFACE);
  colours_[ZLTC_SELECTEDTEXT] = GetSysColor(COLOR_BTNTEXT);
  colours_[ZLTC_PRESSEDTEXT] = GetSysColor(COLOR_BTNTEXT);
  // Weight 100 of 255 takes about 39 percent of the paper colour: a white window colour gives
  // RGB(251, 250, 246).
  colours_[ZLTC_HOT] = BlendColours(GetSysColor(COLOR_WINDOW), paper, 100);
  colours_[ZLTC_OUTLINE] = GetSysColor(COLOR_WINDOWFRAME);
  colours_[ZLTC_SHADOW] = GetSysColor(COLOR_BTNSHADOW);
  colours_[ZLTC_HIGHLIGHT] = GetSysColor(COLOR_BTNHIGHLIGHT);
  // Only here: later colour changes do not reach the bars.
  PropagateColours();
}

int CZLPageWnd::GetTabLength(CZLTabItem& item, int index) {
  // The bold font counts for the current tab only, so a tab's length depends on the selection and
  // has to be measured again when current_ changes.
  const bool bold = index == current_ && (style_ & ZLTS_BOLDSELECTION);
  const QFontMetrics metrics((bold ? boldFont_ : normalFont_).font);
  item.textSize = QSize(metrics.horizontalAdvance(item.text), metrics.height());
  // No image list is ever set, so no image widens a tab.
  return item.textSize.width() + tabAllowance_;
}

void CZLPageWnd::BuildTabShape(CZLTabItem& item, int x, int y, int cx, int cy) {
  QPolygon corners;
  if (style_ & ZLTS_VERTICAL)
    corners << QPoint(x, y + cy) << QPoint(x, y) << QPoint(x + cx, y) << QPoint(x + cx, y + cy);
  else
    corners << QPoint(x, y) << QPoint(x + cx, y) << QPoint(x + cx, y + cy) << QPoint(x, y + cy);
  item.SetPolygon(corners);
  // SetPolygon leaves rect alone, yet the outline, the text and the selection line work from it.
  // With x = 10 and cx = 60 the polygon reaches 70, while rect.right() is 69, the last column
  // inside.
  item.rect = QRect(x, y, cx, cy);
}

void CZLPageWnd::DrawBackground(QPainter& painter, const QRect& rect) {
  // The whole area gets the page colour first and the strip is laid over it; the reverse order
  // would wipe out the strip.
  painter.fillRect(rect, platform::ToQColor(GetColor(ZLTC_SELECTED)));
  const QRect client = contentsRect();
  const int s = stripThickness_;
  QRect band;
  if (style_ & ZLTS_VERTICAL) {
    band = (style_ & ZLTS_BOTTOM)
               ? QRect(client.left() + client.width() - s, client.top(), s, client.height())
               : QRect(client.left(), client.top(), s, client.height());
  } else {
    band = (style_ & ZLTS_BOTTOM)
               ? QRect(client.left(), client.top() + client.height() - s, client.width(), s)
               : QRect(client.left(), client.top(), client.width(), s);
  }
  painter.fillRect(band.intersected(rect), platform::ToQColor(GetColor(ZLTC_BACKGROUND)));
}

void CZLPageWnd::DrawTabOutline(QPainter& painter, CZLTabItem& item, int, bool selected) {
  const QRect& r = item.rect;
  if (r.isEmpty()) return;
  const int L = r.left();
  const int T = r.top();
  const int R = r.right();
  const int B = r.bottom();
  const auto line = [&painter, this](int colour, int x1, int y1, int x2, int y2) {
    painter.setPen(QPen(platform::ToQColor(GetColor(colour)), 1));
    painter.drawLine(x1, y1, x2, y2);
  };
  painter.save();
  const bool vertical = style_ & ZLTS_VERTICAL;
  const bool far = style_ & ZLTS_BOTTOM;
  // The side touching the page is never drawn for the selected tab.
  if (!vertical && !far) {
    if (selected) {
      line(ZLTC_HIGHLIGHT, L, T, L, B);
      line(ZLTC_HIGHLIGHT, L, T, R, T);
      line(ZLTC_OUTLINE, R, T, R, B);
    } else {
      // An unselected tab gets only a divider towards the next tab, here one pixel short at both
      // ends.
      line(ZLTC_SHADOW, R, T + 1, R, B - 1);
    }
  } else if (!vertical) {
    if (selected) {
      line(ZLTC_HIGHLIGHT, L, T, L, B);
      line(ZLTC_OUTLINE, L, B, R, B);
      line(ZLTC_OUTLINE, R, T, R, B);
    } else {
      line(ZLTC_SHADOW, R, T + 2, R, B);
    }
  } else if (!far) {
    if (selected) {
      line(ZLTC_SHADOW, L, B, R, B);
      line(ZLTC_SHADOW, L, T, L, B);
      line(ZLTC_SHADOW, L, T, R, T);
    } else {
      line(ZLTC_SHADOW, R - 1, B, L, B);
    }
  } else {
    if (selected) {
      line(ZLTC_SHADOW, L, B, R, B);
      line(ZLTC_SHADOW, R, T, R, B);
      line(ZLTC_SHADOW, L, T, R, T);
    } else {
      line(ZLTC_SHADOW, L + 2, B, R, B);
    }
  }
  painter.restore();
}

void CZLPageWnd::DrawSelectionLine(QPainter& painter) {
  const CZLTabItem* item = GetItem(current_);
  if (!item || !(item->flags & ZLTIF_VISIBLE) || item->rect.isEmpty()) return;
  const QRect client = contentsRect();
  const QRect& tab = item->rect;
  const bool vertical = style_ & ZLTS_VERTICAL;
  const bool far = style_ & ZLTS_BOTTOM;
  painter.save();
  painter.setPen(
      QPen(platform::ToQColor(GetColor((far && !vertical) ? ZLTC_OUTLINE : ZLTC_HIGHLIGHT)), 1));
  // A gap is left under the selected tab so that it merges with the page.
  if (!vertical) {
    // For tab rows 3 to 22 a top strip's line lies in row 23, the first below the tab; a bottom
    // strip uses the tab's own first row.
    const int y = far ? tab.top() : tab.bottom() + 1;
    // With client columns 0 to 399 and the tab at 40 to 99 the pieces are 0 to 39 and 100 to 399.
    // A tab touching the client's edge leaves no piece on that side.
    if (tab.left() > client.left()) painter.drawLine(client.left(), y, tab.left() - 1, y);
    if (tab.right() + 1 <= client.right()) painter.drawLine(tab.right() + 1, y, client.right(), y);
  } else {
    const int x = far ? tab.left() : tab.right() + 1;
    if (tab.top() > client.top()) painter.drawLine(x, client.top(), x, tab.top() - 1);
    if (tab.bottom() + 1 <= client.bottom())
      painter.drawLine(x, tab.bottom() + 1, x, client.bottom());
  }
  painter.restore();
}

void CZLPageWnd::CalcTextPosition(const CZLTabItem& item, QPoint& textOrigin, QPoint& imageOrigin,
                                  Qt::Alignment& alignment) {
  const int cx = item.rect.left() + item.rect.width() / 2;
  const int cy = item.rect.top() + item.rect.height() / 2;
  const int h = item.textSize.height();
  imageOrigin = QPoint(cx, cy);
  if (style_ & ZLTS_VERTICAL) {
    textOrigin = QPoint(cx - h / 2, cy);
    // Text rotated the other way reads from its bottom edge.
    alignment = Qt::AlignHCenter | ((style_ & ZLTS_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop);
  } else {
    // The point marks the middle of the text's top edge: a 60 by 20 tab at (10, 4) with text 14
    // high has its centre at (40, 14), so the origin is (40, 7).
    textOrigin = QPoint(cx, cy - h / 2);
    alignment = Qt::AlignHCenter | Qt::AlignTop;
  }
}
