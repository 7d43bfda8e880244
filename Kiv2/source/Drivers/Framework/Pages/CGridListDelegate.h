// Paints the driver grid's cells: the current cell in its colours, the
// row-header column as raised buttons and check-box cells, with the grid's
// pure drawing rules. Pens and brushes live for one paint only.
#pragma once

#include <QStyledItemDelegate>

class CGridListCtrl;

class CGridListDelegate : public QStyledItemDelegate {
 public:
  CGridListDelegate(CGridListCtrl* grid, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CGridListCtrl* grid_;
};
