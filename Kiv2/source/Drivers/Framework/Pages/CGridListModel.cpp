/*
 * Keeps the grid's columns and rows and serves them to Qt views as a flat table. A row holds only
 * the cells needed so far: the mutable CellAt lengthens a row on access, while the const one gives
 * null for a missing cell, which readers turn into an empty text. Inserting, removing and clearing
 * are wrapped in Qt's begin and end calls so that attached views stay in step. Pointers from
 * ColumnAt, RowAt and CellAt lead into the vectors and may go stale when these change size.
 */
#include "CGridListModel.h"

#include "platform/winuser.h"

CGridListModel::CGridListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CGridListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CGridListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CGridListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  // Being const, this method reads through the const CellAt, so showing a cell never lengthens its
  // row.
  const Cell* cell = CellAt(index.row(), index.column());
  return cell ? QVariant(cell->text) : QVariant(QString());
}

QVariant CGridListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  const Column* column = ColumnAt(section);
  if (!column) return {};
  if (role == Qt::DisplayRole) return column->caption;
  if (role == Qt::TextAlignmentRole) {
    const Qt::Alignment horizontal = column->format == LVCFMT_CENTER  ? Qt::AlignHCenter
                                     : column->format == LVCFMT_RIGHT ? Qt::AlignRight
                                                                      : Qt::AlignLeft;
    return QVariant::fromValue(horizontal | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags CGridListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Editing is the grid's own: the view never opens an editor.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void CGridListModel::InsertColumn(int index, const QString& caption, int format) {
  const int count = static_cast<int>(columns_.size());
  // An index out of range, such as -1, appends the column.
  if (index < 0 || index > count) index = count;
  beginInsertColumns({}, index, index);
  columns_.insert(columns_.begin() + index, Column{caption, format});
  for (Row& row : rows_) {
    // A row that does not reach the new column has nothing to shift: with index 2, a row of one
    // cell stays as it is, while a row of three gets a blank cell between its second and third.
    if (static_cast<int>(row.cells.size()) > index) row.cells.insert(row.cells.begin() + index, Cell{});
  }
  endInsertColumns();
}

bool CGridListModel::RemoveColumn(int index) {
  if (index < 0 || index >= static_cast<int>(columns_.size())) return false;
  beginRemoveColumns({}, index, index);
  columns_.erase(columns_.begin() + index);
  for (Row& row : rows_) {
    // A row that never grew to this column has no cell to drop.
    if (static_cast<int>(row.cells.size()) > index) row.cells.erase(row.cells.begin() + index);
  }
  endRemoveColumns();
  return true;
}

const CGridListModel::Column* CGridListModel::ColumnAt(int index) const {
  if (index < 0 || index >= static_cast<int>(columns_.size())) return nullptr;
  return &columns_[static_cast<size_t>(index)];
}

// Creates the cell of the first column only. The result is the index really used, which differs
// from the argument when that was out of range.
int CGridListModel::InsertRow(int index, const QString& text) {
  const int count = static_cast<int>(rows_.size());
  if (index < 0 || index > count) index = count;
  beginInsertRows({}, index, index);
  Row row;
  row.cells.push_back(Cell{text, std::nullopt, QString(), false, std::nullopt});
  rows_.insert(rows_.begin() + index, std::move(row));
  endInsertRows();
  return index;
}

bool CGridListModel::insertRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || row < 0 || row > rowCount() || count < 1) return false;
  // Each row is announced to the views on its own; row + i puts the blank rows one after another
  // from `row` on.
  for (int i = 0; i < count; ++i) InsertRow(row + i, QString());
  return true;
}

bool CGridListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
  return index.isValid() && !index.parent().isValid() &&
         SetText(index.row(), index.column(), value.toString());
}

bool CGridListModel::RemoveRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  return true;
}

void CGridListModel::Clear() {
  // The columns stay, and with no rows the views are spared a reset.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

CGridListModel::Row* CGridListModel::RowAt(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

const CGridListModel::Row* CGridListModel::RowAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

CGridListModel::Cell* CGridListModel::CellAt(int row, int column) {
  Row* found = RowAt(row);
  if (!found || column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  // The limit above is the column count, not the row's length: in a grid of three columns, a row
  // with one cell grows to three when column 2 is asked for.
  if (static_cast<int>(found->cells.size()) <= column)
    found->cells.resize(static_cast<size_t>(column) + 1);
  return &found->cells[static_cast<size_t>(column)];
}

const CGridListModel::Cell* CGridListModel::CellAt(int row, int column) const {
  const Row* found = RowAt(row);
  if (!found || column < 0 || column >= static_cast<int>(found->cells.size())) return nullptr;
  return &found->cells[static_cast<size_t>(column)];
}

bool CGridListModel::SetText(int row, int column, const QString& text) {
  Cell* cell = CellAt(row, column);
  if (!cell) return false;
  cell->text = text;
  // Only the text and the chosen key change here; stored, filled and edited keep their values.
  cell->chosen.reset();
  const QModelIndex at = index(row, column);
  Q_EMIT dataChanged(at, at, {Qt::DisplayRole});
  return true;
}

QString CGridListModel::Text(int row, int column) const {
  const Cell* cell = CellAt(row, column);
  return cell ? cell->text : QString();
}
