/*
 * Holds the grid's columns and rows and presents them to the Qt view as a two-dimensional table. A
 * row's list of texts may be shorter than the column count: reads beyond its end give an empty
 * string, and SetText lengthens it on demand. Edits arriving through Qt's generic setData and
 * insertRows are routed to the grid control, while the model's own methods change the storage
 * directly and notify attached views.
 */
#include "CZLGridModel.h"

#include "CZLGridListCtrl.h"

CZLGridModel::CZLGridModel(CZLGridListCtrl* grid) : QAbstractTableModel(grid), grid_(grid) {}

int CZLGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CZLGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CZLGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  // In callback mode the grid's virtual GetCellText supplies the text on each query, so a subclass
  // can compute it.
  if ((grid_->Options() & GLO_TEXTCALLBACK) != 0) {
    return grid_->GetCellText(index.row(), index.column());
  }
  return Text(index.row(), index.column());
}

QVariant CZLGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].caption;
  if (role == Qt::TextAlignmentRole) {
    return static_cast<int>(grid_->GetColumnAlignment(section) | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags CZLGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void CZLGridModel::InsertColumn(int index, const QString& caption, int format) {
  // A negative index inserts at the front here, whereas InsertRow treats one as a request to
  // append.
  index = std::clamp(index, 0, columnCount());
  beginInsertColumns({}, index, index);
  columns_.insert(columns_.begin() + index, Column{caption, format});
  for (Row& row : rows_) {
    // Only rows with a text at or after the new position need shifting. With two texts, inserting
    // at 1 moves the second to column 2; inserting at 2 changes nothing, and the new cell reads as
    // empty.
    if (static_cast<int>(row.texts.size()) > index) {
      row.texts.insert(row.texts.begin() + index, QString());
    }
  }
  endInsertColumns();
}

void CZLGridModel::RemoveColumn(int index) {
  if (index < 0 || index >= columnCount()) return;
  beginRemoveColumns({}, index, index);
  columns_.erase(columns_.begin() + index);
  for (Row& row : rows_) {
    if (static_cast<int>(row.texts.size()) > index) row.texts.erase(row.texts.begin() + index);
  }
  endRemoveColumns();
}

bool CZLGridModel::insertRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || row < 0 || row > rowCount() || count < 1) return false;
  for (int i = 0; i < count; ++i) grid_->InsertItem(row + i, QString());
  return true;
}

bool CZLGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
  return index.isValid() && !index.parent().isValid() &&
         grid_->SetItemText(index.row(), index.column(), value.toString());
}

int CZLGridModel::InsertRow(int index, const QString& text, int image,
                            std::unique_ptr<CItemData> record) {
  // Callers need the returned index: passing -1 with five rows present appends and returns 5.
  if (index < 0 || index > rowCount()) index = rowCount();
  beginInsertRows({}, index, index);
  Row row;
  row.texts.push_back(text);
  row.image = image;
  row.record = std::move(record);
  // The row is moved because it owns its record; erasing the row later destroys that record too.
  rows_.insert(rows_.begin() + index, std::move(row));
  endInsertRows();
  return index;
}

bool CZLGridModel::RemoveRow(int row) {
  if (row < 0 || row >= rowCount()) return false;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  return true;
}

void CZLGridModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// The pointer is valid only until rows are next inserted or removed.
CZLGridModel::Row* CZLGridModel::RowAt(int row) {
  if (row < 0 || row >= rowCount()) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

const CZLGridModel::Row* CZLGridModel::RowAt(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

bool CZLGridModel::SetText(int row, int column, const QString& text) {
  Row* r = RowAt(row);
  if (r == nullptr || column < 0 || column >= columnCount()) return false;
  // Writing column 3 of a row holding one text grows it to four, leaving columns 1 and 2 empty.
  if (static_cast<int>(r->texts.size()) <= column) r->texts.resize(static_cast<size_t>(column) + 1);
  r->texts[static_cast<size_t>(column)] = text;
  CellChanged(row, column);
  return true;
}

QString CZLGridModel::Text(int row, int column) const {
  const Row* r = RowAt(row);
  if (r == nullptr || column < 0 || column >= static_cast<int>(r->texts.size())) return {};
  return r->texts[static_cast<size_t>(column)];
}

void CZLGridModel::CellChanged(int row, int column) {
  // No roles are named in the signal, so views must assume that all of them changed.
  const QModelIndex at = index(row, column);
  Q_EMIT dataChanged(at, at);
}
