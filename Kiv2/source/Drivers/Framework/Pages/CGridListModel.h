// The driver grid's rows: per row the cell texts and the item data, per cell
// the value the page filled it from and whether the operator changed it.
#pragma once

#include <QAbstractTableModel>

#include <optional>
#include <vector>

#include "platform/types.h"

class CGridListModel : public QAbstractTableModel {
 public:
  struct Column {
    QString caption;
    int format = 0;  // LVCFMT_LEFT, LVCFMT_CENTER, LVCFMT_RIGHT
  };
  struct Cell {
    QString text;
    std::optional<QString> stored;
    // The text the cell showed when the page filled it: an edit that puts
    // it back leaves the cell unedited.
    QString filled;
    bool edited = false;
    // The key of the entry chosen from a drop-down list, where entries may
    // share a text; any later text of the cell drops it.
    std::optional<QString> chosen;
  };
  struct Row {
    std::vector<Cell> cells;  // grown on demand
    LPARAM data = 0;
  };

  explicit CGridListModel(QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The item-model forms of InsertRow and SetText, for code that knows the
  // grid only as a view (a gallery filling lists with sample rows).
  bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  void InsertColumn(int index, const QString& caption, int format);
  bool RemoveColumn(int index);
  const Column* ColumnAt(int index) const;

  int InsertRow(int index, const QString& text);
  bool RemoveRow(int row);
  void Clear();
  Row* RowAt(int row);
  const Row* RowAt(int row) const;
  // Null for a cell outside the rows and columns.
  Cell* CellAt(int row, int column);
  const Cell* CellAt(int row, int column) const;
  bool SetText(int row, int column, const QString& text);
  QString Text(int row, int column) const;

 private:
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};
