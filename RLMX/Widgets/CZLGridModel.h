// The grid's rows: per row its texts, its image and its record.
#pragma once

#include <QAbstractTableModel>

#include <memory>
#include <vector>

#include "CItemData.h"

class CZLGridListCtrl;

class CZLGridModel : public QAbstractTableModel {
 public:
  struct Column {
    QString caption;
    int format = 0;
  };
  struct Row {
    std::vector<QString> texts;  // one per column, grown on demand
    int image = -1;
    std::unique_ptr<CItemData> record;
  };

  explicit CZLGridModel(CZLGridListCtrl* grid);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The item-model forms of the grid's InsertItem and SetItemText, for code
  // that knows the grid only as a view (a gallery filling lists with sample
  // rows).
  bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  void InsertColumn(int index, const QString& caption, int format);
  void RemoveColumn(int index);
  const Column& ColumnAt(int index) const { return columns_[static_cast<size_t>(index)]; }

  int InsertRow(int index, const QString& text, int image, std::unique_ptr<CItemData> record);
  bool RemoveRow(int row);
  void Clear();
  Row* RowAt(int row);
  const Row* RowAt(int row) const;
  bool SetText(int row, int column, const QString& text);
  QString Text(int row, int column) const;
  void CellChanged(int row, int column);

 private:
  CZLGridListCtrl* grid_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};
