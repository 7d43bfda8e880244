/*
 * Turns a QTableView into a grid that draws its own cells, keeps colours and an image for them and
 * opens editors on top of them. Texts and records live in the model; the delegate calls DrawCell,
 * and paintEvent adds the focus frame last. Qt selects whole rows, so selectedColumn_ and
 * currentColumn_ add the column, and mouse and keyboard code must keep them in step with Qt's
 * current index. Text, image and selection changes go out through NotifyItemChanged, and the
 * result of an edit through EndCellEdit to OnEndCellEdit.
 */
#include "CZLGridListCtrl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QToolTip>

#include <algorithm>

#include "CButtonIPE.h"
#include "CComboBoxIPE.h"
#include "CDateTimeIPE.h"
#include "CEditIPE.h"
#include "CFlatHdrCtrl.h"
#include "CSpinnerIPE.h"
#include "CZLGridDelegate.h"
#include "CZLGridModel.h"
#include "platform/qt_columns.h"
#include "platform/qt_dialogs.h"

namespace {

constexpr int kSpinWidth = 17;
constexpr int kTooltipLength = 80;

QColor Q(COLORREF c) { return platform::ToQColor(c); }

}  // namespace

CZLGridListCtrl::CZLGridListCtrl(QWidget* parent, int extraRowHeight)
    : QTableView(parent),
      extraRowHeight_(extraRowHeight),
      bkColor_(GetSysColor(COLOR_WINDOW)),
      textColor_(GetSysColor(COLOR_WINDOWTEXT)),
      defSelBk_(GetSysColor(COLOR_HIGHLIGHT)),
      defSelText_(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      defText_(GetSysColor(COLOR_BTNTEXT)),
      defBk_(GetSysColor(COLOR_WINDOW)),
      gridLine_(GetSysColor(COLOR_BTNSHADOW)) {
  model_ = new CZLGridModel(this);
  header_ = new CFlatHdrCtrl(this);
  setHorizontalHeader(header_);
  setModel(model_);
  setItemDelegate(new CZLGridDelegate(this));
  // Qt selects by row; IsCellSelected narrows that down to a cell where the options ask for it.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Qt's own editing is off because the Create functions below place the editors, and its grid
  // lines are off because DrawCellBackground draws them cell by cell.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  header_->setStretchLastSection(false);
  header_->setMinimumSectionSize(0);
  // A user scrolling takes the focus first, so that an open editor ends.
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    // The signal comes from actions on the bar, not from setValue, so the scrolling that
    // EnsureCellVisible does leaves the focus where it is.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, this,
                     [this](int) { setFocus(Qt::OtherFocusReason); });
  }
  ApplyColors();
  UpdateRowHeight();
}

CZLGridListCtrl::~CZLGridListCtrl() = default;

// ---- Settings ------------------------------------------------------------------------

void CZLGridListCtrl::SetOptions(DWORD options) {
  // The flags are looked up when they are needed, so a repaint is enough to put new ones into
  // effect.
  options_ = options;
  viewport()->update();
}

void CZLGridListCtrl::SetExtraRowHeight(int extra) {
  extraRowHeight_ = extra;
  UpdateRowHeight();
}

void CZLGridListCtrl::UpdateRowHeight() {
  const QFontMetrics metrics(font());
  // The last 1 is the pixel row that holds the bottom grid line. A font of height 15 and leading 1
  // with 4 extra gives rows of 21.
  verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.leading() +
                                          extraRowHeight_ + 1);
}

void CZLGridListCtrl::ApplyColors() {
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Q(bkColor_));
  palette.setColor(QPalette::Window, Q(bkColor_));
  palette.setColor(QPalette::Text, Q(textColor_));
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(true);
  viewport()->update();
}

// Colours the area without cells and stands in for cells that have no record. Existing records
// keep their own colour, and InsertItem fills new ones from defBk_, not from this value.
void CZLGridListCtrl::SetBkColor(COLORREF color) {
  bkColor_ = color;
  ApplyColors();
}

void CZLGridListCtrl::SetTextColor(COLORREF color) {
  textColor_ = color;
  ApplyColors();
}

void CZLGridListCtrl::SetShowSelectionAlways(bool always) {
  showSelectionAlways_ = always;
  viewport()->update();
}

void CZLGridListCtrl::SetImageList(std::vector<QIcon> icons) {
  images_ = std::move(icons);
  viewport()->update();
}

// ---- Columns -------------------------------------------------------------------------

int CZLGridListCtrl::InsertColumn(int index, const QString& caption, int format, int width) {
  // An index out of range is moved to the nearest end, so the caller should go on with the
  // returned index and not with the one it passed.
  index = std::clamp(index, 0, GetColumnCount());
  model_->InsertColumn(index, caption, format);
  // A negative width leaves the new column at the header's default size.
  if (width >= 0) header_->resizeSection(index, width);
  ApplyAutosize();
  return index;
}

void CZLGridListCtrl::DeleteAllColumns() {
  const int count = GetColumnCount();
  // The columns behind move up after each removal, so index 0 is the next one until none is left.
  for (int i = 0; i < count; ++i) model_->RemoveColumn(0);
  // Reset with the columns, or the stretching and the selected column would carry over to whatever
  // columns are inserted next.
  autosizeColumn_ = -1;
  currentColumn_ = selectedColumn_ = -1;
}

int CZLGridListCtrl::GetColumnCount() const { return model_->columnCount(); }

int CZLGridListCtrl::GetColumnFormat(int column) const {
  if (column < 0 || column >= GetColumnCount()) return LVCFMT_LEFT;
  return model_->ColumnAt(column).format;
}

bool CZLGridListCtrl::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnCount()) return false;
  // On the last column this width is a lasting setting: the column keeps filling the free space
  // when the grid is resized. On another column it is a single fit to the caption.
  if (width == LVSCW_AUTOSIZE_USEHEADER && column == GetColumnCount() - 1) {
    autosizeColumn_ = column;
    ApplyAutosize();
    return true;
  }
  if (width == LVSCW_AUTOSIZE_USEHEADER) {
    width = header_->CaptionWidth(column);
  }
  // A fixed width ends the stretching, or the next resize would overwrite it.
  if (column == autosizeColumn_) autosizeColumn_ = -1;
  header_->resizeSection(column, std::max(0, width));
  return true;
}

void CZLGridListCtrl::ApplyAutosize() {
  // Stretching applies while the chosen column is the last one. It rests when a column is inserted
  // behind it.
  if (autosizeColumn_ < 0 || autosizeColumn_ != GetColumnCount() - 1) return;
  // Fitted columns share the free width themselves: the columns cut short
  // take it first, then the last one.
  if (platform::AreColumnsFitted(header_)) return;
  int used = 0;
  for (int c = 0; c < autosizeColumn_; ++c) used += header_->sectionSize(c);
  const int header = header_->CaptionWidth(autosizeColumn_);
  // With a viewport of 400 and 250 used by the other columns the last one gets 150. With 380 used
  // and a caption of 60 it gets 60, not 20, and the grid scrolls sideways.
  header_->resizeSection(autosizeColumn_, std::max(header, viewport()->width() - used));
}

int CZLGridListCtrl::GetColumnWidth(int column) const {
  if (column < 0 || column >= GetColumnCount()) return 0;
  return header_->sectionSize(column);
}

Qt::Alignment CZLGridListCtrl::GetColumnAlignment(int column) const {
  // The low two bits of the format hold the justification; the mask drops other flags that may be
  // set with it. Columns out of range count as left-aligned.
  switch (column < 0 ? LVCFMT_LEFT : GetColumnFormat(column) & 3) {
    case LVCFMT_RIGHT:
      return Qt::AlignRight;
    case LVCFMT_CENTER:
      return Qt::AlignHCenter;
    default:
      return Qt::AlignLeft;
  }
}

// ---- Rows ----------------------------------------------------------------------------

int CZLGridListCtrl::InsertItem(int index, const QString& text, int image) {
  // The row gets a record for each column that exists now, so columns should be in place before
  // rows. The colours are copies that can then be changed cell by cell, and the image goes to
  // column 0.
  auto record = std::make_unique<CItemData>();
  for (int c = 0; c < GetColumnCount(); ++c) {
    auto cell = std::make_unique<CSubItemData>();
    cell->textColor = defText_;
    cell->bkColor = defBk_;
    cell->selTextColor = defSelText_;
    cell->selBkColor = defSelBk_;
    cell->image = c == 0 ? image : -1;
    record->cells[c] = std::move(cell);
  }
  return model_->InsertRow(index, text, image, std::move(record));
}

bool CZLGridListCtrl::SetItemText(int row, int column, const QString& text) {
  if (!model_->SetText(row, column, text)) return false;
  NotifyItemChanged(row, column);
  return true;
}

// The stored text. Drawing and tooltips ask GetCellText instead, which a derived grid can override
// to show something else.
QString CZLGridListCtrl::GetItemText(int row, int column) const {
  return model_->Text(row, column);
}

bool CZLGridListCtrl::DeleteItem(int row) { return model_->RemoveRow(row); }

void CZLGridListCtrl::DeleteAllItems() { model_->Clear(); }

int CZLGridListCtrl::GetItemCount() const { return model_->rowCount(); }

void CZLGridListCtrl::SelectRow(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  // Leaves selectedColumn_ alone. Without GLO_FULLROWSELECT that column still decides which part
  // of the newly selected row IsCellSelected reports.
  selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                QItemSelectionModel::Rows);
}

void CZLGridListCtrl::RedrawItems(int first, int last) {
  first = std::max(first, 0);
  for (int row = first; row <= last && row < GetItemCount(); ++row) {
    viewport()->update(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
  }
}

QRect CZLGridListCtrl::GetCellRect(int row, int column) const {
  // The null rectangle is the sign for a cell that does not exist; the Create functions and
  // EnsureCellVisible test for it.
  if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount()) return {};
  return {columnViewportPosition(column), rowViewportPosition(row), columnWidth(column),
          rowHeight(row)};
}

// Takes viewport coordinates. A point outside the cells returns the untouched default record;
// viewportEvent takes a row of 0 or more as a hit.
CZLGridListCtrl::HitTestInfo CZLGridListCtrl::HitTest(const QPoint& point) const {
  HitTestInfo info;
  const int row = rowAt(point.y());
  if (row < 0) return info;
  const int column = GetColumnAtPoint(row, point);
  if (column < 0) return info;
  info.row = row;
  info.column = column;
  info.flags = LVHT_ONITEMLABEL;
  const int image = GetCellImage(row, column);
  if (image >= 0 && image < static_cast<int>(images_.size())) {
    const QRect cell = GetCellRect(row, column);
    const int side = std::min(16, cell.height());  // as DrawCellContent draws it
    // For a cell that starts at 100 and is 21 high the icon takes x 100 to 115, and 116 is label.
    // A cell narrower than the icon is icon over its full width.
    if (point.x() < cell.left() + std::min(side, cell.width())) info.flags = LVHT_ONITEMICON;
  }
  return info;
}

int CZLGridListCtrl::GetSelectedRow() const {
  // Several rows can be selected at once; this returns the topmost, or -1 if there is none.
  for (int row = 0; row < GetItemCount(); ++row) {
    if (selectionModel()->isRowSelected(row, {})) return row;
  }
  return -1;
}

// The row of Qt's current index, which need not be selected: clearing the selection leaves the
// current index in place.
int CZLGridListCtrl::GetFocusedRow() const {
  const QModelIndex current = selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

int CZLGridListCtrl::GetColumnAtPoint(int row, const QPoint& point) const {
  if (row < 0 || row >= GetItemCount()) return -1;
  const int top = rowViewportPosition(row);
  if (point.y() < top || point.y() >= top + rowHeight(row)) return -1;
  // Starts left of the viewport by the scrolled distance. Scrolled by 30, with widths 50 and 80,
  // column 0 covers -30 to 19 and column 1 covers 20 to 99. The right edge belongs to the next
  // column, so a column of width 0 is not hit.
  int left = -horizontalOffset();
  for (int column = 0; column < GetColumnCount(); ++column) {
    const int width = header_->sectionSize(column);
    if (point.x() >= left && point.x() < left + width) return column;
    left += width;
  }
  return -1;
}

// Qt's row selection is the precondition; the options then decide how far it reaches. With neither
// option set, just the cell in selectedColumn_ counts, and at -1 no cell of the row does.
bool CZLGridListCtrl::IsCellSelected(int row, int column) const {
  if (row < 0 || row >= GetItemCount() || !selectionModel()->isRowSelected(row, {})) return false;
  if ((options_ & GLO_FULLROWSELECT) != 0) return true;
  if ((options_ & GLO_FIRSTCOLUMNSELECTSROW) != 0 && selectedColumn_ == 0) return true;
  return column == selectedColumn_;
}

// ---- Cell records --------------------------------------------------------------------

void CZLGridListCtrl::ForEachCell(int row, int column,
                                  const std::function<void(int, int, CSubItemData&)>& f) {
  // A negative row or column stands for all of them: (-1, 2) visits column 2 of each row, (3, -1)
  // the cells of row 3. Rows and cells without a record are skipped silently.
  const int firstRow = row < 0 ? 0 : row;
  const int lastRow = row < 0 ? GetItemCount() - 1 : row;
  for (int r = firstRow; r <= lastRow; ++r) {
    CZLGridModel::Row* data = model_->RowAt(r);
    if (data == nullptr || !data->record) continue;
    if (column < 0) {
      for (auto& [c, cell] : data->record->cells) f(r, c, *cell);
    } else if (auto found = data->record->cells.find(column); found != data->record->cells.end()) {
      f(r, column, *found->second);
    }
  }
}

// The pointer belongs to the row's record and is good only as long as the row is. Null sends the
// getters below to the grid-wide or system colours.
const CSubItemData* CZLGridListCtrl::Cell(int row, int column) const {
  const CZLGridModel::Row* data = model_->RowAt(row);
  if (data == nullptr || !data->record) return nullptr;
  const auto found = data->record->cells.find(column);
  return found == data->record->cells.end() ? nullptr : found->second.get();
}

void CZLGridListCtrl::SetCellImage(int row, int column, int image) {
  ForEachCell(row, column, [&](int r, int c, CSubItemData& cell) {
    cell.image = image;
    // The image of column 0 is held twice, in the row and in the cell's record, as InsertItem sets
    // it; both have to change together.
    if (c == 0) {
      if (CZLGridModel::Row* data = model_->RowAt(r)) data->image = image;
    }
    model_->CellChanged(r, c);
    viewport()->update(GetCellRect(r, c));
    // Sent for each cell while the walk over the records is still going on, so a handler must not
    // add or remove rows or columns.
    NotifyItemChanged(r, c);
  });
}

void CZLGridListCtrl::SetCellTextColor(int row, int column, COLORREF color) {
  // Changes the record without a repaint or a notification. The new colour shows when the cell is
  // next painted, which RedrawItems can request.
  ForEachCell(row, column, [&](int, int, CSubItemData& cell) { cell.textColor = color; });
}

void CZLGridListCtrl::SetCellBkColor(int row, int column, COLORREF color) {
  ForEachCell(row, column, [&](int, int, CSubItemData& cell) { cell.bkColor = color; });
}

int CZLGridListCtrl::GetCellImage(int row, int column) const {
  const CSubItemData* cell = Cell(row, column);
  return cell ? cell->image : -1;
}

COLORREF CZLGridListCtrl::GetCellTextColor(int row, int column) const {
  const CSubItemData* cell = Cell(row, column);
  return cell ? cell->textColor : textColor_;
}

COLORREF CZLGridListCtrl::GetCellBkColor(int row, int column) const {
  const CSubItemData* cell = Cell(row, column);
  return cell ? cell->bkColor : bkColor_;
}

COLORREF CZLGridListCtrl::GetCellSelTextColor(int row, int column) const {
  const CSubItemData* cell = Cell(row, column);
  return cell ? cell->selTextColor : GetSysColor(COLOR_HIGHLIGHTTEXT);
}

COLORREF CZLGridListCtrl::GetCellSelBkColor(int row, int column) const {
  const CSubItemData* cell = Cell(row, column);
  return cell ? cell->selBkColor : GetSysColor(COLOR_HIGHLIGHT);
}

BOOL CZLGridListCtrl::SetRowData(int row, LPARAM value) {
  CZLGridModel::Row* data = model_->RowAt(row);
  if (data == nullptr || !data->record) return FALSE;
  data->record->userData = value;
  return TRUE;
}

LPARAM CZLGridListCtrl::GetRowData(int row) const {
  const CZLGridModel::Row* data = model_->RowAt(row);
  // A missing row also gives 0, so the result does not tell it apart from a stored 0.
  return data != nullptr && data->record ? data->record->userData : 0;
}

QString CZLGridListCtrl::GetCellTextCopy(int row, int column) { return GetCellText(row, column); }

void CZLGridListCtrl::SetHeaderBkColor(COLORREF color) { header_->SetBkColor(color); }

void CZLGridListCtrl::SetHeaderTextColor(COLORREF color) { header_->SetTextColor(color); }

// ---- Editors -------------------------------------------------------------------------

QRect CZLGridListCtrl::EditorRect(int row, int column, int width) const {
  // The shift by one pixel covers the grid lines to the left and above and leaves the cell's own
  // lines free: a cell from 100 to 179 gets an editor from 99 to 178. A width of 0 keeps that of
  // the cell.
  QRect rect = GetCellRect(row, column).translated(-1, -1);
  if (width > 0) rect.setWidth(width);
  return rect;
}

QLineEdit* CZLGridListCtrl::CreateEditEditor(int row, int column, DWORD extraStyle,
                                             const QString& text, int width) {
  // Null means that the grid does not allow editing or the cell does not exist, so callers have to
  // test the result. The other Create functions keep the same rule.
  if (!CanEdit() || GetCellRect(row, column).isNull()) return nullptr;
  auto* edit = new CEditIPE(this, row, column, text);
  if ((extraStyle & ES_NUMBER) != 0) {
    // Digits only, without a sign; an empty text passes too.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  }
  edit->setGeometry(EditorRect(row, column, width));
  edit->show();
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  edit->home(true);
  edit->selectAll();
  return edit;
}

QLineEdit* CZLGridListCtrl::CreateSpinEditor(int row, int column, DWORD extraStyle, int minimum,
                                             int maximum, const QString& text, int width) {
  if (!CanEdit() || GetCellRect(row, column).isNull()) return nullptr;
  auto* edit = new CEditIPE(this, row, column, text);
  if ((extraStyle & ES_NUMBER) != 0) {
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  }
  QRect rect = EditorRect(row, column, width);
  // The arrows take their width from the edit, so that both together fill the cell. An editor
  // rectangle from 99 to 178 is split into an edit from 99 to 161 and arrows from 162 to 178.
  rect.setWidth(std::max(0, rect.width() - kSpinWidth));
  edit->setGeometry(rect);
  auto* spin = new CSpinnerIPE(viewport(), edit, minimum, maximum);
  spin->setGeometry(rect.right() + 1, rect.top(), kSpinWidth, rect.height());
  edit->SetCompanion(spin);
  edit->show();
  spin->show();
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  return edit;
}

QComboBox* CZLGridListCtrl::CreateComboEditor(int row, int column, DWORD extraStyle,
                                              const std::vector<QString>& items, int dropWidth) {
  if (!CanEdit() || GetCellRect(row, column).isNull()) return nullptr;
  auto* combo = new CComboBoxIPE(this, row, column, (extraStyle & CBS_DROPDOWN) != 0);
  for (const QString& item : items) combo->addItem(item);
  // Adding the first item to an empty combo box makes it the current one. This takes that back, so
  // the editor opens without a choice made.
  combo->setCurrentIndex(-1);
  combo->setGeometry(EditorRect(row, column, 0));
  // A minimum for the list alone, so it can open wider than a narrow column.
  if (dropWidth > 0) combo->view()->setMinimumWidth(dropWidth);
  combo->view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  combo->show();
  combo->setFocus(Qt::OtherFocusReason);
  return combo;
}

QPushButton* CZLGridListCtrl::CreateButtonEditor(int row, int column, DWORD, const QString& caption,
                                                 int width, int controlId) {
  if (!CanEdit() || GetCellRect(row, column).isNull()) return nullptr;
  auto* button = new CButtonIPE(this, row, column, caption);
  button->setObjectName(QString::number(controlId));
  const QRect cell = GetCellRect(row, column);
  const int w = width > 0 ? width : kSpinWidth;
  // Sits at the right end inside the grid lines. In a cell from 100 to 179 a button 17 wide covers
  // 161 to 177, which leaves one free pixel and then the line at 179.
  button->setGeometry(cell.right() + 1 - w - 2, cell.top() + 1, w, cell.height() - 3);
  button->show();
  button->setFocus(Qt::OtherFocusReason);
  return button;
}

QDateTimeEdit* CZLGridListCtrl::CreateDateTimeEditor(int row, int column, DWORD,
                                                     const QDateTime& value,
                                                     const QString& format, int width) {
  if (!CanEdit() || GetCellRect(row, column).isNull()) return nullptr;
  auto* editor = new CDateTimeIPE(this, row, column, value, format);
  // Reaches two pixels past the cell at the left and top and one at the right and bottom, so a
  // cell from 100 to 179 gets an editor from 98 to 180.
  QRect rect = GetCellRect(row, column).adjusted(-2, -2, 1, 1);
  if (width > 0) rect.setWidth(width);
  editor->setGeometry(rect);
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  return editor;
}

void CZLGridListCtrl::EndCellEdit(int row, int column, const std::optional<QString>& text,
                                  LPARAM value) {
  // A missing text goes out with length 0, just like an empty one; a handler has to look at the
  // optional itself to tell them apart.
  OnEndCellEditEx(row, column, text, text ? static_cast<int>(text->size()) : 0, value);
}

// ---- Overridable operations ----------------------------------------------------------

QString CZLGridListCtrl::GetCellText(int row, int column) { return model_->Text(row, column); }

void CZLGridListCtrl::EnsureCellVisible(int row, int column) {
  const QRect cell = GetCellRect(row, column);
  if (cell.isNull()) return;
  const int clientWidth = viewport()->width();
  const int cellRight = cell.x() + cell.width();
  int dx = 0;
  // Scrolls sideways only. In a view 300 wide a cell from 250 to 350 moves by 50, just enough to
  // show its right edge; a cell wider than the view is lined up at its left edge instead.
  if (cellRight > clientWidth) {
    dx = clientWidth < cell.width() ? cell.x() : cellRight - clientWidth;
  } else if (cell.x() < 0) {
    dx = cell.x();
    // Going back to the first cell after a row header scrolls further by the header's width and 10
    // pixels, so that the header comes into view too. The clamp below stops this at the bar's
    // minimum.
    if (column == 1 && (options_ & GLO_ROWHEADER) != 0) dx -= columnWidth(0) + 10;
  }
  if (dx != 0) {
    QScrollBar* bar = horizontalScrollBar();
    // Adding pixels to the bar's value works because the constructor sets scrolling per pixel.
    bar->setValue(std::clamp(bar->value() + dx, bar->minimum(), bar->maximum()));
    viewport()->update();
  }
}

// Just brings the cell into view. Opening an editor is left to a derived grid's override.
void CZLGridListCtrl::OnCellActivate(int row, int column) { EnsureCellVisible(row, column); }

// Takes the focus back and repaints the row, but does not store the text: an override that wants
// to keep it has to call SetItemText.
void CZLGridListCtrl::OnEndCellEdit(int row, int, const std::optional<QString>&) {
  setFocus(Qt::OtherFocusReason);
  RedrawItems(row, row);
}

void CZLGridListCtrl::OnEndCellEditEx(int row, int column, const std::optional<QString>& text,
                                      int, LPARAM) {
  // The simpler handler is reached through this one, so an override that does not call the base
  // cuts OnEndCellEdit off.
  OnEndCellEdit(row, column, text);
}

void CZLGridListCtrl::OnColumnClick(int) {}
void CZLGridListCtrl::OnItemStateChanged(int, int, UINT, UINT) {}
void CZLGridListCtrl::OnItemStateSet(int, int, UINT) {}
void CZLGridListCtrl::OnItemChanged(int, int) {}

// The reports from SetItemText, SetCellImage and selectionChanged come together here, so a derived
// grid can catch them in one place. OnItemChanged runs only if its override calls on to this.
void CZLGridListCtrl::NotifyItemChanged(int row, int column) { OnItemChanged(row, column); }

void CZLGridListCtrl::HeaderColumnClicked(int column) { OnColumnClick(column); }

// ---- Drawing -------------------------------------------------------------------------

CZLGridListCtrl::GridLines CZLGridListCtrl::CellGridLines(DWORD options, bool lastRow,
                                                          bool lastColumn) {
  const bool rowLines = (options & GLO_NOROWLINES) == 0;
  const bool columnLines = (options & GLO_NOCOLUMNLINES) == 0;
  GridLines lines;
  // The lines of one direction still close the grid's outer edge in the other. With GLO_NOROWLINES
  // alone, cells have a right line and the last row has a bottom line as well; with both flags set
  // there are no lines.
  lines.bottom = rowLines || (lastRow && columnLines);
  lines.right = columnLines || (lastColumn && rowLines);
  return lines;
}

int CZLGridListCtrl::CheckBoxState(DWORD options, const QString& text) {
  // -1 means that the cell is drawn as text. The whole text must be TRUE or FALSE in whatever
  // case, so a blank beside the word is enough to show it as text.
  if ((options & GLO_CHECKBOXES) == 0) return -1;
  if (text.compare(QStringLiteral("TRUE"), Qt::CaseInsensitive) == 0) return 1;
  if (text.compare(QStringLiteral("FALSE"), Qt::CaseInsensitive) == 0) return 0;
  return -1;
}

QRect CZLGridListCtrl::CheckBoxRect(const QRect& cell) {
  // The middle in whole pixels: a cell at 100 that is 80 wide has its centre at 140, and the box
  // covers 134 to 144.
  const int cx = (cell.left() + cell.left() + cell.width()) / 2;
  const int cy = (cell.top() + cell.top() + cell.height()) / 2;
  return {cx - 6, cy - 6, 11, 11};
}

QRect CZLGridListCtrl::TextRect(const QRect& cell, int spaceWidth) {
  // One space of margin on the left and two on the right. With a space of 4 pixels an 80 wide cell
  // leaves 68 for the text.
  return cell.adjusted(spaceWidth, 0, -2 * spaceWidth, 0);
}

QRect CZLGridListCtrl::FocusRect(const QRect& bounds) { return bounds.adjusted(2, 2, -2, -2); }

QString CZLGridListCtrl::TooltipFor(const QString& text, int textWidth, int cellWidth) {
  // An empty result tells viewportEvent to show no tip. A text exactly as wide as the cell does
  // get one.
  if (text.isEmpty() || textWidth < cellWidth) return {};
  return text.left(kTooltipLength);
}

void CZLGridListCtrl::DrawCell(QPainter& painter, int row, int column, const QRect& rect) {
  // The selection is painted while the grid itself has the focus. An open editor holds the focus,
  // so the highlight goes out meanwhile unless SetShowSelectionAlways is on.
  const bool selected =
      IsCellSelected(row, column) && (showSelectionAlways_ || hasFocus());
  DrawCellBackground(painter, row, column, rect, selected);
  DrawCellContent(painter, row, column, rect, selected);
}

void CZLGridListCtrl::DrawCellBackground(QPainter& painter, int row, int column,
                                         const QRect& rect, bool selected) {
  if (column == 0 && (options_ & GLO_ROWHEADER) != 0) {
    // A raised button face: of the light fill a one-pixel edge remains around the face, and the
    // shadow lines run just inside it at the bottom and right. A row header looks the same whether
    // or not its row is selected.
    painter.fillRect(rect, Q(GetSysColor(COLOR_BTNHIGHLIGHT)));
    const QRect face = rect.adjusted(0, 0, -1, -1);
    painter.fillRect(face.adjusted(1, 1, 0, 0), Q(GetSysColor(COLOR_BTNFACE)));
    painter.setPen(Q(GetSysColor(COLOR_BTNSHADOW)));
    painter.drawLine(face.left(), face.bottom(), face.right(), face.bottom());
    painter.drawLine(face.right(), face.top(), face.right(), face.bottom());
  } else {
    painter.fillRect(rect, Q(selected ? GetCellSelBkColor(row, column)
                                      : GetCellBkColor(row, column)));
    const GridLines lines = CellGridLines(options_, row == GetItemCount() - 1,
                                          column == GetColumnCount() - 1);
    painter.setPen(QPen(Q(gridLine_), 1));
    // These are one past the last pixel, unlike QRect's own right() and bottom(), so the lines lie
    // on the cell's last pixel. The bottom line starts one pixel early to meet the line of the
    // cell before.
    const int right = rect.x() + rect.width();
    const int bottom = rect.y() + rect.height();
    if (lines.bottom) painter.drawLine(rect.x() - 1, bottom - 1, right - 1, bottom - 1);
    if (lines.right) painter.drawLine(right - 1, bottom - 1, right - 1, rect.y());
  }
  if (column == 0 && (options_ & GLO_ROWMARKER) != 0 && row == GetFocusedRow()) {
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    const int h = inner.height() / 4;
    painter.setPen(Q((options_ & GLO_ROWHEADER) != 0 ? GetSysColor(COLOR_BTNTEXT)
                                                     : GetCellTextColor(row, column)));
    // An arrow head pointing right, drawn as upright lines that lose a pixel at each end. An inner
    // height of 20 gives h = 5 and lines of 11, 9, 7, 5, 3 and 1 pixels.
    int top = inner.top() + h;
    int bottom = inner.top() + h + inner.height() / 2;
    for (int x = inner.x() + inner.width() - h - 5; top <= bottom; ++x, ++top, --bottom) {
      painter.drawLine(x, top, x, bottom);
    }
  }
}

void CZLGridListCtrl::DrawCellContent(QPainter& painter, int row, int column, const QRect& rect,
                                      bool selected) {
  const bool rowHeader = column == 0 && (options_ & GLO_ROWHEADER) != 0;
  const QColor color = Q(rowHeader  ? GetSysColor(COLOR_BTNTEXT)
                         : selected ? GetCellSelTextColor(row, column)
                                    : GetCellTextColor(row, column));
  QRect area = rect;
  const int image = GetCellImage(row, column);
  // An index outside the image list draws nothing and takes no room, so the text then starts at
  // the cell's edge.
  if (image >= 0 && image < static_cast<int>(images_.size())) {
    const int side = std::min(16, rect.height());
    const QRect target(rect.x(), rect.y() + (rect.height() - side) / 2, side, side);
    images_[static_cast<size_t>(image)].paint(&painter, target);
    area.setLeft(target.x() + target.width());
  }
  const QString text = GetCellText(row, column);
  const int check = CheckBoxState(options_, text);
  if (check >= 0) {
    // Centred in the full cell, not in the area beside an icon, and drawn instead of the text.
    const QRect box = CheckBoxRect(rect);
    painter.fillRect(box, Q(selected ? GetCellSelBkColor(row, column)
                                     : GetCellBkColor(row, column)));
    painter.setPen(Qt::black);
    // drawRect with a one-pixel pen reaches one pixel beyond the rectangle's size, so this is made
    // smaller to keep the frame on the box's edge.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (check == 1) {
      painter.setPen(color);
      // The tick is seven upright strokes of three pixels. Counted from the box's corner they
      // start at x 2 to 8 and y 4, 5, 6, 6, 5, 4, 3: a short way down, then a longer one up.
      int x = box.x() + 2;
      int y = box.y() + 4;
      for (int i = 0; i < 3; ++i, ++x, ++y) painter.drawLine(x, y, x, y + 2);
      for (int i = 0; i < 4; ++i, ++x) {
        y -= 1;
        painter.drawLine(x, y, x, y + 2);
      }
    }
    return;
  }
  // The text is shortened to this width, margins included, so a cut text ends in its dots before
  // the cell's edge.
  const QRect textRect = TextRect(area, painter.fontMetrics().horizontalAdvance(u' '));
  painter.setPen(color);
  painter.drawText(textRect,
                   static_cast<int>(GetColumnAlignment(column) | Qt::AlignVCenter |
                                    Qt::TextSingleLine),
                   painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
}

void CZLGridListCtrl::DrawCellFocus(QPainter& painter, int row) {
  if (row < 0 || row != GetFocusedRow() || !hasFocus()) return;
  QRect bounds;
  const bool wholeRow = (options_ & GLO_FULLROWSELECT) != 0 ||
                        ((options_ & GLO_FIRSTCOLUMNSELECTSROW) != 0 && selectedColumn_ == 0);
  if (wholeRow) {
    int left = -horizontalOffset();
    int width = 0;
    for (int c = 0; c < GetColumnCount(); ++c) width += columnWidth(c);
    // The row header stays outside the frame, so the start moves right and the width shrinks by
    // the same amount. Unscrolled columns of 40, 80 and 100 give a frame from 40 with a width of
    // 180.
    if ((options_ & GLO_ROWHEADER) != 0 && GetColumnCount() > 0) {
      left += columnWidth(0);
      width -= columnWidth(0);
    }
    bounds = QRect(left, rowViewportPosition(row), width, rowHeight(row));
  } else {
    // Without a chosen column, or on a row header, there is no cell to frame.
    if (currentColumn_ < 0 || (currentColumn_ == 0 && (options_ & GLO_ROWHEADER) != 0)) return;
    bounds = GetCellRect(row, currentColumn_);
  }
  const QRect focus = FocusRect(bounds);
  if (focus.isEmpty()) return;
  painter.setPen(QPen(Q(textColor_), 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(focus.adjusted(0, 0, -1, -1));
}

void CZLGridListCtrl::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  QPainter painter(viewport());
  // Comes after the cells because the frame can span several of them, and their backgrounds would
  // cover it.
  DrawCellFocus(painter, GetFocusedRow());
}

void CZLGridListCtrl::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The free width depends on the viewport, so a stretched last column has to be fitted again.
  ApplyAutosize();
  header_->viewport()->update();
}

bool CZLGridListCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const HitTestInfo hit = HitTest(help->pos());
    QString tip;
    if (hit.row >= 0) {
      const QString text = GetCellText(hit.row, hit.column);
      tip = TooltipFor(text, fontMetrics().horizontalAdvance(text), columnWidth(hit.column));
    }
    if (tip.isEmpty()) {
      QToolTip::hideText();
      // Returning true without a tip keeps the base class from looking for one of its own.
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, viewport());
    }
    return true;
  }
  return QTableView::viewportEvent(event);
}

// ---- Selection notifications ---------------------------------------------------------

void CZLGridListCtrl::selectionChanged(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  auto report = [this](const QItemSelection& range, UINT oldState, UINT newState) {
    std::vector<int> rows;
    // A selected row comes as one index for each of its columns; the list brings that down to one
    // report per row.
    for (const QModelIndex& index : range.indexes()) {
      if (std::find(rows.begin(), rows.end(), index.row()) == rows.end()) rows.push_back(index.row());
    }
    for (int row : rows) {
      OnItemStateSet(row, 0, newState);
      OnItemStateChanged(row, 0, oldState, newState);
      NotifyItemChanged(row, 0);
    }
  };
  // Rows that lost the selection are reported before those that gained it: going from row 3 to row
  // 5 reports 3 as off, then 5 as on. The selection itself has already changed by then, so
  // GetSelectedRow returns 5 in both cases.
  report(deselected, GLIS_SELECTED, 0);
  report(selected, 0, GLIS_SELECTED);
}

void CZLGridListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // The row marker and the focus frame follow the current row and can lie outside the two cells
  // concerned, so the whole viewport is repainted.
  if (previous.isValid() && previous.row() != current.row()) viewport()->update();
  if (current.isValid()) viewport()->update();
}

// ---- Mouse ---------------------------------------------------------------------------

void CZLGridListCtrl::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int row = rowAt(point.y());
  const int column = GetColumnAtPoint(row, point);
  if (event->button() == Qt::LeftButton) {
    if (row < 0 || column < 0) {
      selectedColumn_ = -1;
      QTableView::mousePressEvent(event);
      return;
    }
    // Has to be read before the press below changes the selection; it tells a second click on a
    // cell from the first.
    const bool wasSelected = IsCellSelected(row, column);
    // Another cell of the same row is no change to Qt, which selects rows. Clearing first makes it
    // one, so the handlers hear of it.
    if ((options_ & GLO_FULLROWSELECT) == 0 && column != selectedColumn_) clearSelection();
    // Set before the base class call, because handlers that run during it ask IsCellSelected. With
    // full-row selection no column is current, so MoveCell and the Enter key find no cell to act
    // on.
    currentColumn_ = selectedColumn_ = (options_ & GLO_FULLROWSELECT) != 0 ? -1 : column;
    QTableView::mousePressEvent(event);
    // Painted at once, not queued, so the cell shows as selected before OnCellActivate may put an
    // editor over it.
    viewport()->repaint(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    // The first click selects and the next one on the same cell activates, unless
    // GLO_ACTIVATEONFIRSTCLICK joins the two.
    if (CanEdit() && ((options_ & GLO_ACTIVATEONFIRSTCLICK) != 0 || wasSelected)) {
      OnCellActivate(row, column);
    }
    Q_EMIT gridClicked(row, column);
    return;
  }
  if (event->button() == Qt::RightButton) {
    const bool wasSelected = row >= 0 && column >= 0 && IsCellSelected(row, column);
    QTableView::mousePressEvent(event);
    // A right click on a selected cell leaves the chosen column as it is; elsewhere the clicked
    // cell takes over.
    if (row >= 0 && column >= 0 && !wasSelected) {
      currentColumn_ = selectedColumn_ = column;
      viewport()->update();
    }
    // Sent for clicks beside the cells too, with -1 for what was missed, so receivers have to
    // check both numbers.
    Q_EMIT gridRightClicked(row, column);
    return;
  }
  QTableView::mousePressEvent(event);
}

void CZLGridListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int row = rowAt(point.y());
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) Q_EMIT gridDoubleClicked(row, GetColumnAtPoint(row, point));
}

void CZLGridListCtrl::wheelEvent(QWheelEvent* event) {
  // As with the scroll bars, the grid takes the focus before it scrolls, so that an open editor
  // ends.
  setFocus(Qt::MouseFocusReason);
  QTableView::wheelEvent(event);
}

// ---- Keyboard ------------------------------------------------------------------------

bool CZLGridListCtrl::MoveCell(bool right) {
  const int row = GetFocusedRow();
  const int column = currentColumn_;
  // False tells the caller that nothing moved: there is no current cell, or it is already at the
  // edge. event() then lets Tab leave the grid.
  if (row < 0 || column < 0) return false;
  int target = column;
  if (right) {
    if (column >= GetColumnCount() - 1) return false;
    target = column + 1;
  } else {
    // A row header cannot be entered, so column 1 is then the leftmost one and going left from it
    // fails.
    const int first = (options_ & GLO_ROWHEADER) != 0 ? 1 : 0;
    if (column <= first) return false;
    target = column - 1;
  }
  // The row stays the same, so without this Qt would see no change in the selection and the
  // handlers would not be told.
  clearSelection();
  EnsureCellVisible(row, target);
  // What a click on the neighbouring cell would do, without activating it.
  currentColumn_ = selectedColumn_ = (options_ & GLO_FULLROWSELECT) != 0 ? -1 : target;
  selectionModel()->setCurrentIndex(model_->index(row, target),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  setFocus(Qt::OtherFocusReason);
  viewport()->update();
  return true;
}

bool CZLGridListCtrl::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab is caught here because QWidget::event would use it to move the focus before
    // keyPressEvent saw it. Shift+Tab can arrive as Backtab or as Tab with Shift, so both forms
    // count.
    const bool tab = key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier) == 0;
    const bool backtab = key->key() == Qt::Key_Backtab ||
                         (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier) != 0);
    if (tab || backtab) {
      if (MoveCell(tab)) {
        key->accept();
        return true;
      }
      // At the edge the dialog moves the focus on.
      return QTableView::event(event);
    }
  }
  return QTableView::event(event);
}

void CZLGridListCtrl::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if ((options_ & GLO_ENTERKEY) == 0) {
        event->ignore();  // the dialog's default button
        return;
      }
      // Without a current cell nothing is activated, yet the key is still taken, so the dialog's
      // default button does not react.
      if (GetFocusedRow() >= 0 && currentColumn_ >= 0) OnCellActivate(GetFocusedRow(), currentColumn_);
      event->accept();
      return;
    case Qt::Key_Escape:
      // The current index and currentColumn_ stay, so the arrow keys go on from the same cell.
      clearSelection();
      event->ignore();  // and the dialog cancels
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Taken even at the edge and not handed to QTableView, which would move the current index by
      // itself and leave currentColumn_ behind.
      MoveCell(event->key() == Qt::Key_Right);
      event->accept();
      return;
    default:
      // Up and Down are among the keys that go to Qt. They change the row and leave
      // selectedColumn_ alone, so the highlight stays in its column.
      QTableView::keyPressEvent(event);
  }
}
