// Paints every cell through its grid's DrawCell.
#pragma once

#include <QStyledItemDelegate>

class CZLGridListCtrl;

class CZLGridDelegate : public QStyledItemDelegate {
 public:
  explicit CZLGridDelegate(CZLGridListCtrl* grid);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  CZLGridListCtrl* grid_;
};
