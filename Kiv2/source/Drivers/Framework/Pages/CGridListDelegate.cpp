/*
 * Draws one grid cell at a time and says how wide a cell wants to be. The grid control supplies
 * the current cell, the options and the drawing rules, and the model supplies the text and the
 * column format. Painting takes one of three paths, tried in this order: raised row-header button,
 * check box, aligned and elided text. Painting and measuring use the same text margin, so the two
 * must change together.
 */
#include "CGridListDelegate.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "CGridListCtrl.h"
#include "CGridListModel.h"
#include "platform/qt_dialogs.h"

namespace {

RECT ToRect(const QRect& rect) {
  // QRect's right() and bottom() name the last pixel inside, while a RECT ends one past it. A cell
  // at 10,5 of 60 by 20 has right() 69 and bottom() 24 and becomes {10, 5, 70, 25}.
  return RECT{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
}

// Cell texts keep this far from the cell's sides.
constexpr int kTextMargin = 3;

}  // namespace

CGridListDelegate::CGridListDelegate(CGridListCtrl* grid, QObject* parent)
    : QStyledItemDelegate(parent), grid_(grid) {}

void CGridListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const int row = index.row();
  const int column = index.column();
  const RECT cell = ToRect(option.rect);
  const QString text = index.data(Qt::DisplayRole).toString();
  const bool current = row == grid_->CurrentRow() && column == grid_->CurrentColumn();
  const auto colours = CGridListCtrl::ColoursFor(grid_->RowHeader(), current, column);
  // The painter is shared with the view's other cells, so each of the three exits restores it.
  painter->save();
  if (colours.header) {
    const RECT r = CGridListCtrl::RowHeaderRect(cell);
    // A QRect made of two points includes both, so the fill stops one pixel inside the four edge
    // lines drawn next.
    painter->fillRect(QRect(QPoint(r.left + 1, r.top + 1), QPoint(r.right - 1, r.bottom - 1)),
                      platform::ToQColor(GetSysColor(COLOR_BTNFACE)));
    painter->setPen(Qt::black);
    painter->drawLine(r.right, r.top, r.right, r.bottom);
    painter->drawLine(r.right, r.bottom, r.left, r.bottom);
    painter->setPen(Qt::white);
    painter->drawLine(r.left, r.bottom, r.left, r.top);
    painter->drawLine(r.left, r.top, r.right, r.top);
    painter->setPen(Qt::black);
    painter->drawText(QRect(QPoint(r.left + 1, r.top + 1), QPoint(r.right - 1, r.bottom - 1)),
                      Qt::AlignCenter | Qt::TextSingleLine, text);
    painter->restore();
    return;
  }
  // A selected row is drawn in the current cell's colours, so that a click
  // shows one selection in one blue.
  const bool selected = (option.state & QStyle::State_Selected) != 0 && !current;
  const QColor background = platform::ToQColor(selected ? CGridListCtrl::kCurrentBackground
                                                        : colours.background);
  const QColor foreground =
      platform::ToQColor(selected ? CGridListCtrl::kCurrentText : colours.text);
  painter->fillRect(option.rect, background);
  // A negative state means the cell is drawn as text; 1 draws the box with its tick, other states
  // from 0 up the box alone.
  const int box = CGridListCtrl::CheckBoxState(grid_->Options(), text);
  if (box >= 0) {
    painter->setPen(platform::ToQColor(CGridListCtrl::kCellText));
    painter->fillRect(QRect(QPoint(cell.left + 1, cell.top), QPoint(cell.right - 1, cell.bottom - 2)),
                      platform::ToQColor(CGridListCtrl::kCellBackground));
    const auto outline = CGridListCtrl::CheckBoxOutline(cell);
    painter->drawPolyline(outline.data(), static_cast<int>(outline.size()));
    if (box == 1) {
      // drawLine paints its end point too, so a stroke with top 4 and bottom 7 covers pixels 4, 5
      // and 6.
      for (const auto& stroke : CGridListCtrl::TickStrokes(cell))
        painter->drawLine(stroke.x, stroke.top, stroke.x, stroke.bottom - 1);
    }
    painter->restore();
    return;
  }
  Qt::Alignment horizontal = Qt::AlignLeft;
  // Another model type, or a column the model lacks, keeps the left alignment.
  if (const auto* model = dynamic_cast<const CGridListModel*>(index.model())) {
    if (const auto* header = model->ColumnAt(column)) {
      horizontal = header->format == LVCFMT_CENTER  ? Qt::AlignHCenter
                   : header->format == LVCFMT_RIGHT ? Qt::AlignRight
                                                    : Qt::AlignLeft;
    }
  }
  painter->setPen(foreground);
  painter->setFont(option.font);
  const QRect textRect = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
  painter->drawText(textRect, horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
  painter->restore();
}

QSize CGridListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // As wide as the text is drawn, margins included, so that a column fitted
  // to it shows it whole (the eliding measures in fractions of a pixel).
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const QString text = index.data(Qt::DisplayRole).toString();
  // An empty cell keeps the base class's width. A text measuring 41.2 gives 42 plus twice the
  // margin of 3, so 48.
  if (!text.isEmpty())
    size.setWidth(static_cast<int>(std::ceil(QFontMetricsF(option.font).horizontalAdvance(text))) +
                  2 * kTextMargin);
  return size;
}
