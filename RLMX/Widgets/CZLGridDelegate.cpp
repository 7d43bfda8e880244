/*
 * Passes cell painting on to the grid, between save and restore so that one cell's pen cannot
 * reach the next.
 */
#include "CZLGridDelegate.h"

#include <QPainter>

#include "CZLGridListCtrl.h"

CZLGridDelegate::CZLGridDelegate(CZLGridListCtrl* grid) : QStyledItemDelegate(grid), grid_(grid) {}

void CZLGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  painter->save();
  grid_->DrawCell(*painter, index.row(), index.column(), option.rect);
  painter->restore();
}
