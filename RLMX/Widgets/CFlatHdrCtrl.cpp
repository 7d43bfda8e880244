/*
 * Paints the grid's column headers and turns mouse presses into column clicks. A left press adds
 * its section to pressed_, which paintSection reads to choose the colours; the release empties the
 * set and reports its sections to the grid. Captions come from the model, cut with an ellipsis
 * when too wide, and the tooltip test uses the same text width as the painting.
 */
#include "CFlatHdrCtrl.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <vector>

#include "CZLGridListCtrl.h"
#include "platform/qt_dialogs.h"

CFlatHdrCtrl::CFlatHdrCtrl(CZLGridListCtrl* grid)
    : QHeaderView(Qt::Horizontal, grid),
      grid_(grid),
      textColor_(GetSysColor(COLOR_BTNTEXT)),
      bkColor_(GetSysColor(COLOR_BTNFACE)),
      pressedTextColor_(GetSysColor(COLOR_CAPTIONTEXT)),
      pressedBkColor_(RGB(60, 60, 60)) {
  setSectionsMovable(false);
  setSectionsClickable(true);
  setHighlightSections(false);
  setMouseTracking(true);  // hot tracking
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CFlatHdrCtrl::SetTextColor(COLORREF color) {
  textColor_ = color;
  viewport()->update();
}

void CFlatHdrCtrl::SetBkColor(COLORREF color) {
  bkColor_ = color;
  viewport()->update();
}

void CFlatHdrCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  const bool pressed = IsPressed(logicalIndex);
  painter->save();
  painter->fillRect(rect, platform::ToQColor(pressed ? pressedBkColor_ : bkColor_));
  painter->setPen(platform::ToQColor(pressed ? pressedTextColor_ : textColor_));
  // Three pixels are kept free on each side, so a section 100 wide has 94 for its caption;
  // viewportEvent subtracts the same 6, and the two must change together.
  const QRect textRect = rect.adjusted(3, 1, -3, -1);
  const QString caption = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString()
                                  : QString();
  const QString shown =
      painter->fontMetrics().elidedText(caption, Qt::ElideRight, textRect.width());
  painter->drawText(textRect,
                    static_cast<int>(grid_->GetColumnAlignment(logicalIndex) | Qt::AlignVCenter |
                                     Qt::TextSingleLine),
                    shown);
  painter->restore();
}

void CFlatHdrCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int section = logicalIndexAt(event->position().toPoint());
    // logicalIndexAt answers -1 where there is no section, which must not enter the set.
    if (section >= 0) {
      pressed_.insert(section);
      viewport()->update();
    }
  }
  QHeaderView::mousePressEvent(event);
}

void CFlatHdrCtrl::mouseReleaseEvent(QMouseEvent* event) {
  QHeaderView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || pressed_.empty()) return;
  // The grid may change its columns while it handles a click, so the set is
  // emptied before any click is reported.
  const std::vector<int> released(pressed_.begin(), pressed_.end());
  pressed_.clear();
  viewport()->update();
  // The release position is not tested: a press dragged off its section still counts as a click on
  // that section.
  for (int section : released) grid_->HeaderColumnClicked(section);
}

bool CFlatHdrCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int section = logicalIndexAt(help->pos());
    QString tip;
    if (section >= 0 && model() != nullptr) {
      const QString caption = model()->headerData(section, Qt::Horizontal).toString();
      tip = CZLGridListCtrl::TooltipFor(caption, fontMetrics().horizontalAdvance(caption),
                                        sectionSize(section) - 6);
    }
    if (tip.isEmpty()) {
      QToolTip::hideText();
      // An ignored help event tells Qt that no tip was shown here. True is returned either way, so
      // the base class does not handle the tooltip as well.
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
  }
  return QHeaderView::viewportEvent(event);
}
