#include "CGridListDelegate.h"

#include <QPainter>

#include "CGridListCtrl.h"
#include "CGridListModel.h"
#include "platform/qt_dialogs.h"

namespace {

RECT ToRect(const QRect& rect) {
  return RECT{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
}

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
  painter->save();
  if (colours.header) {
    const RECT r = CGridListCtrl::RowHeaderRect(cell);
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
  // A selected row keeps the platform's highlight where the current cell is
  // not.
  const bool selected = (option.state & QStyle::State_Selected) != 0 && !current;
  const QColor background =
      selected ? option.palette.color(QPalette::Highlight) : platform::ToQColor(colours.background);
  const QColor foreground = selected ? option.palette.color(QPalette::HighlightedText)
                                     : platform::ToQColor(colours.text);
  painter->fillRect(option.rect, background);
  const int box = CGridListCtrl::CheckBoxState(grid_->Options(), text);
  if (box >= 0) {
    painter->setPen(platform::ToQColor(CGridListCtrl::kCellText));
    painter->fillRect(QRect(QPoint(cell.left + 1, cell.top), QPoint(cell.right - 1, cell.bottom - 2)),
                      platform::ToQColor(CGridListCtrl::kCellBackground));
    const auto outline = CGridListCtrl::CheckBoxOutline(cell);
    painter->drawPolyline(outline.data(), static_cast<int>(outline.size()));
    if (box == 1) {
      for (const auto& stroke : CGridListCtrl::TickStrokes(cell))
        painter->drawLine(stroke.x, stroke.top, stroke.x, stroke.bottom - 1);
    }
    painter->restore();
    return;
  }
  Qt::Alignment horizontal = Qt::AlignLeft;
  if (const auto* model = dynamic_cast<const CGridListModel*>(index.model())) {
    if (const auto* header = model->ColumnAt(column)) {
      horizontal = header->format == LVCFMT_CENTER  ? Qt::AlignHCenter
                   : header->format == LVCFMT_RIGHT ? Qt::AlignRight
                                                    : Qt::AlignLeft;
    }
  }
  painter->setPen(foreground);
  painter->setFont(option.font);
  const QRect textRect = option.rect.adjusted(3, 0, -3, 0);
  painter->drawText(textRect, horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
  painter->restore();
}
