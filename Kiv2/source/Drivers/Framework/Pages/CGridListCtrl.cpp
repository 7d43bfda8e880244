/*
 * Works a bound QTableView as an editable grid. Texts, item data and stored values live in the
 * CGridListModel, selected rows in the view's selection model, and the current cell and open
 * editor here. Mouse and key events come in through eventFilter: a click goes by way of
 * OnMousePress to SelectCell and, depending on the style, on to EditCell. An open editor ends in
 * CommitEdit or CommitCombo, which hand their result to the virtual OnCellChanged or OnCellChosen
 * for the current cell. SubclassWindow has to come before columns and rows are added, since it
 * gives the view a new, empty model.
 */
#include "CGridListCtrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>

#include "CGridListDelegate.h"
#include "CGridListModel.h"
#include "platform/qt_columns.h"

namespace {

// The cut applies to reading only: a 300-character text reads back as its first 260 characters,
// while Edited still compares the whole texts.
QString Cut(const QString& text) { return text.left(CGridListCtrl::kMaxCellText); }

// OnEditKey swallows these keys before the line edit sees them, so inside the editor the arrows,
// Home and End do not move the caret and Delete removes nothing. Backspace is not listed and still
// works.
bool IsNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Delete:
      return true;
    default:
      return false;
  }
}

// Keys the dialog takes before a list on the platform: the focus chain, the
// default button and Cancel.
bool IsDialogKey(int key) {
  return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
         key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

CGridListCtrl::CGridListCtrl(QObject* parent) : QObject(parent) {}

CGridListCtrl::~CGridListCtrl() { Unbind(); }

// Asks for the view first because model_ can still be set while the view is being destroyed. The
// cast in View() already fails then, so the model counts as gone as well.
CGridListModel* CGridListCtrl::Model() const { return View() ? model_.data() : nullptr; }

void CGridListCtrl::Unbind() {
  if (View()) {
    // The view outlives the grid: it paints with a delegate of its own again.
    QAbstractItemDelegate* ours = View()->itemDelegate();
    // The view neither owns nor deletes its delegate, so the replacement is set first and only
    // then is the old one deleted. The other way round the view would hold a dangling pointer for
    // a moment.
    View()->setItemDelegate(new QStyledItemDelegate(View()));
    delete ours;
    View()->removeEventFilter(this);
    View()->viewport()->removeEventFilter(this);
    if (Edit()) Edit()->removeEventFilter(this);
    if (Combo()) Combo()->removeEventFilter(this);
  }
  // Cleared even when the view is already gone. The editors are children of the old viewport and
  // go with it; with editObject_ null, BeginEditCell makes a new line edit on the next view.
  viewObject_ = nullptr;
  model_ = nullptr;
  editObject_ = nullptr;
  comboObject_ = nullptr;
}

bool CGridListCtrl::SubclassWindow(QTableView* view) {
  if (!view) return false;
  // Binding the same view again keeps its model, so its columns and rows survive the call.
  if (view == View()) return true;
  Unbind();
  viewObject_ = view;
  auto* model = new CGridListModel(view);
  view->setModel(model);
  model_ = model;
  view->setItemDelegate(new CGridListDelegate(this, view));
  // The view's own editing stays off; cells are edited only through BeginEditCell, BeginComboCell
  // and EditCell.
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With tab navigation on, the view would use Tab to move between cells instead of leaving it to
  // the dialog's focus chain.
  view->setTabKeyNavigation(false);
  // EnsureCellVisible adds pixel distances to the horizontal scroll bar's value. Scrolling per
  // item would make that value count columns and the sums meaningless.
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->verticalHeader()->hide();
  view->horizontalHeader()->setStretchLastSection(false);
  view->horizontalHeader()->setHighlightSections(false);
  // Columns are as wide as the page asks: the style's minimum would widen
  // the 15-pixel row-header column to its own width.
  view->horizontalHeader()->setMinimumSectionSize(0);
  view->setWordWrap(false);
  // The widths pages give suit the original's narrower font.
  platform::FitColumns(view, view->horizontalHeader());
  // Two filters are needed: key presses arrive at the view itself, mouse presses at its viewport.
  view->installEventFilter(this);
  view->viewport()->installEventFilter(this);
  // Grid lines are a property of the view, so a style set before the bind has to be applied again
  // to the new view.
  SetExtendedStyle(extendedStyle_);
  // Rows and columns went with the previous view; the current cell too.
  currentRow_ = -1;
  currentColumn_ = -1;
  return true;
}

void CGridListCtrl::SetRowHeader(bool rowHeader) {
  rowHeader_ = rowHeader;
  if (View()) View()->viewport()->update();
}

void CGridListCtrl::SetOptions(DWORD options) {
  options_ = options;
  if (View()) View()->viewport()->update();
}

void CGridListCtrl::SetExtendedStyle(DWORD style) {
  extendedStyle_ = style;
  // Only the grid lines take effect here; OnMousePress reads the full-row and one-click bits from
  // extendedStyle_ at each press.
  if (View()) View()->setShowGrid((style & LVS_EX_GRIDLINES) != 0);
}

// ---- Columns and rows ---------------------------------------------------------------------

int CGridListCtrl::GetItemCount() const {
  const auto* model = Model();
  return model ? model->rowCount() : 0;
}

int CGridListCtrl::GetColumnCount() const {
  const auto* model = Model();
  return model ? model->columnCount() : -1;
}

int CGridListCtrl::InsertColumn(int index, const QString& caption, int format, int width) {
  auto* model = Model();
  if (!model) return 0;
  const int count = model->columnCount();
  // With 3 columns, an index of -1 or 7 becomes 3 and appends; 0 to 3 are used as given.
  const int at = index < 0 || index > count ? count : index;
  model->InsertColumn(at, caption, format);
  // A negative width leaves the column at the view's default width.
  if (width >= 0) View()->setColumnWidth(at, width);
  return 1;
}

int CGridListCtrl::DeleteAllColumns() {
  auto* model = Model();
  if (!model) return 0;
  // Removing from the end leaves the indexes of the remaining columns unchanged.
  for (int column = model->columnCount() - 1; column >= 0; --column) {
    if (!model->RemoveColumn(column)) return 0;
  }
  return 1;
}

int CGridListCtrl::InsertItem(int index, const QString& text) {
  auto* model = Model();
  if (!model) return -1;
  return model->InsertRow(index, text);
}

int CGridListCtrl::SetItem(const Item& item) {
  auto* model = Model();
  if (!model || !model->RowAt(item.row)) return 0;
  // A refused text ends the call before item data and selection are touched. Members of the item
  // that are not set leave the row's values as they are.
  if (item.text && !model->SetText(item.row, item.column, *item.text)) return 0;
  if (item.data) model->RowAt(item.row)->data = *item.data;
  if (item.selected) SetItemState(item.row, *item.selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
  return 1;
}

int CGridListCtrl::SetItemText(int row, int column, const QString& text) {
  auto* model = Model();
  return model && model->SetText(row, column, text) ? 1 : 0;
}

QString CGridListCtrl::GetItemText(int row, int column) const {
  const auto* model = Model();
  return model ? Cut(model->Text(row, column)) : QString();
}

QString CGridListCtrl::GetCellText(int row, int column) const { return GetItemText(row, column); }

LPARAM CGridListCtrl::GetItemData(int row) const {
  const auto* model = Model();
  const auto* found = model ? model->RowAt(row) : nullptr;
  return found ? found->data : 0;
}

bool CGridListCtrl::SetItemData(int row, LPARAM data) {
  auto* model = Model();
  auto* found = model ? model->RowAt(row) : nullptr;
  if (!found) return false;
  found->data = data;
  return true;
}

int CGridListCtrl::SetItemState(int row, UINT state, UINT mask) {
  auto* model = Model();
  if (!model || !model->RowAt(row)) return 0;
  // Selection is the only state kept; other bits in the mask are ignored and the call still
  // answers 1.
  if (mask & LVIS_SELECTED) {
    const auto command = (state & LVIS_SELECTED) ? QItemSelectionModel::Select
                                                 : QItemSelectionModel::Deselect;
    // The Rows flag widens the index of column 0 to the whole row. The command carries no Clear,
    // so the other rows keep their selection.
    View()->selectionModel()->select(model->index(row, 0), command | QItemSelectionModel::Rows);
  }
  return 1;
}

bool CGridListCtrl::IsItemSelected(int row) const {
  const auto* model = Model();
  if (!model || !model->RowAt(row)) return false;
  return View()->selectionModel()->isRowSelected(row, {});
}

void CGridListCtrl::GetSelectedItems(std::vector<int>& rows) const {
  const auto* model = Model();
  if (!model) return;
  const int count = model->rowCount();
  for (int row = 0; row < count; ++row) {
    if (View()->selectionModel()->isRowSelected(row, {})) rows.push_back(row);
  }
}

bool CGridListCtrl::DeleteItem(int row) {
  auto* model = Model();
  return model && model->RemoveRow(row);
}

void CGridListCtrl::DeleteAllItems() {
  if (auto* model = Model()) model->Clear();
}

int CGridListCtrl::FindItemByData(LPARAM value, int start) const {
  const auto* model = Model();
  if (!model) return -1;
  const int count = model->rowCount();
  // Passing the last hit as start continues the search: start 2 looks from row 3 on. The max keeps
  // a start below -1 from giving a negative row.
  for (int row = std::max(start + 1, 0); row < count; ++row) {
    if (model->RowAt(row)->data == value) return row;
  }
  return -1;
}

// ---- Stored values ------------------------------------------------------------------------

void CGridListCtrl::SetCellStoredValue(int row, int column, const QString& value) {
  auto* model = Model();
  if (auto* cell = model ? model->CellAt(row, column) : nullptr) {
    cell->stored = value;
    // Takes the text the cell shows now as the filled one, so the caller must set the text before
    // it sets the stored value. In the other order the cell would be compared with its old text.
    cell->filled = cell->text;
    cell->edited = false;
    cell->chosen.reset();
  }
}

namespace {

// Edited: changed by the operator and no longer showing what the fill put
// there (a toggle there and back is no edit), or holding an entry chosen
// from a list (the other of two teams of one location shows the same text).
bool Edited(const CGridListModel::Cell& cell) {
  // With the edited flag set, a cell filled with "TRUE" counts as edited while it shows "FALSE"
  // and no longer once it shows "TRUE" again, unless an entry was chosen for it. A cell without a
  // stored value has nothing to compare with, so there the flag alone decides.
  return cell.edited && (!cell.stored || cell.text != cell.filled || cell.chosen);
}

}  // namespace

std::optional<QString> CGridListCtrl::GetCellStoredValue(int row, int column) const {
  const auto* model = Model();
  const auto* cell = model ? model->CellAt(row, column) : nullptr;
  // An empty answer means either an edited cell or one that was never given a stored value;
  // HasCellStoredValue tells the two apart.
  if (!cell || Edited(*cell)) return std::nullopt;
  return cell->stored;
}

bool CGridListCtrl::HasCellStoredValue(int row, int column) const {
  const auto* model = Model();
  const auto* cell = model ? model->CellAt(row, column) : nullptr;
  return cell && cell->stored.has_value();
}

bool CGridListCtrl::IsCellEdited(int row, int column) const {
  const auto* model = Model();
  const auto* cell = model ? model->CellAt(row, column) : nullptr;
  return cell && Edited(*cell);
}

void CGridListCtrl::SetCellEdited(int row, int column, bool edited) {
  auto* model = Model();
  // Sets only the flag: IsCellEdited still answers false while the cell shows its filled text and
  // has no chosen entry.
  if (auto* cell = model ? model->CellAt(row, column) : nullptr) cell->edited = edited;
}

void CGridListCtrl::SetCellChosenId(int row, int column, const QString& id) {
  auto* model = Model();
  if (auto* cell = model ? model->CellAt(row, column) : nullptr) cell->chosen = id;
}

std::optional<QString> CGridListCtrl::GetCellChosenId(int row, int column) const {
  const auto* model = Model();
  const auto* cell = model ? model->CellAt(row, column) : nullptr;
  if (!cell) return std::nullopt;
  return cell->chosen;
}

// ---- The current cell -----------------------------------------------------------------------

void CGridListCtrl::RepaintCell(int row, int column) {
  auto* model = Model();
  // SelectCell passes the previous cell here, which is -1, -1 right after a bind.
  if (!model || row < 0 || column < 0) return;
  View()->viewport()->update(View()->visualRect(model->index(row, column)));
}

bool CGridListCtrl::SelectCell(int row, int column) {
  auto* model = Model();
  if (!model) return false;
  const int columns = model->columnCount();
  const int rows = model->rowCount();
  if (columns < 1 || rows < 0 || row < 0) return false;
  // Cells out of range are pulled in, except that a negative row is refused above. With 5 rows and
  // 3 columns, (9, -1) becomes (4, 0). In a list without rows, row 0 becomes -1, which means no
  // current row.
  if (column < 0) column = 0;
  if (row >= rows) row = rows - 1;
  if (column >= columns) column = columns - 1;
  // Selecting the current cell again succeeds without scrolling and without the signal.
  if (row == currentRow_ && column == currentColumn_) return true;
  // The old cell is repainted as well, or it would go on showing the current cell's colours.
  RepaintCell(currentRow_, currentColumn_);
  currentRow_ = row;
  currentColumn_ = column;
  RepaintCell(row, column);
  EnsureCellVisible(row, column);
  Q_EMIT currentCellChanged(row, column);
  return true;
}

void CGridListCtrl::EnsureCellVisible(int row, int column) {
  auto* model = Model();
  if (!model || row < 0 || row >= model->rowCount() || column < 0 ||
      column >= model->columnCount())
    return;
  const QRect client = View()->viewport()->rect();
  const QRect cell = View()->visualRect(model->index(row, column));
  QScrollBar* horizontal = View()->horizontalScrollBar();
  if (cell.right() > client.right()) {
    // In a client 300 pixels wide (0 to 299), a cell from 250 to 349 scrolls by 50, so that its
    // right edge just fits. A cell wider than the client is aligned at its left edge instead: one
    // starting at 250 scrolls by 250.
    const int by = cell.width() > client.width() ? cell.left() - client.left()
                                                 : cell.right() - client.right();
    horizontal->setValue(horizontal->value() + by);
  } else if (cell.left() < client.left()) {
    horizontal->setValue(horizontal->value() + cell.left() - client.left());
  } else {
    // The column already fits here, but scrollTo may move the view sideways too, so the horizontal
    // position is put back afterwards.
    const int keep = horizontal->value();
    View()->scrollTo(model->index(row, column), QAbstractItemView::EnsureVisible);
    horizontal->setValue(keep);
  }
}

// ---- Editors ----------------------------------------------------------------------------

QLineEdit* CGridListCtrl::BeginEditCell(int row, int column, DWORD styles) {
  auto* model = Model();
  if (!model) return nullptr;
  const QString text = GetCellText(row, column);
  const QRect rect = View()->visualRect(model->index(row, column));
  // The line edit is made once per view and then only hidden and shown again, unlike the
  // drop-down, which is new for each cell.
  if (!Edit()) {
    editObject_ = new QLineEdit(View()->viewport());
    Edit()->setFrame(true);
    Edit()->installEventFilter(this);
  }
  Edit()->setGeometry(rect);
  Edit()->show();
  addedEditStyles_ = styles;
  Edit()->setAlignment(((addedEditStyles_ & ES_RIGHT) ? Qt::AlignRight : Qt::AlignLeft) |
                      Qt::AlignVCenter);
  Edit()->setFont(View()->font());
  Edit()->setText(text);
  Edit()->selectAll();
  Edit()->setFocus(Qt::OtherFocusReason);
  return Edit();
}

QComboBox* CGridListCtrl::BeginComboCell(int row, int column) {
  auto* model = Model();
  if (!model) return nullptr;
  if (Combo()) {
    // A drop-down still open (its commit pending) gives way to the new one.
    Combo()->removeEventFilter(this);
    // The filter is off by now, so hiding the old list cannot commit it: its choice is dropped.
    Combo()->hide();
    Combo()->deleteLater();
    comboObject_ = nullptr;
  }
  QRect rect = View()->visualRect(model->index(row, column));
  rect.setTop(rect.top() + 1);
  auto* combo = new QComboBox(View()->viewport());
  combo->setEditable(false);
  combo->setFont(View()->font());
  // The list is at least as high as its size hint, so in a low row it reaches over the row below
  // instead of being squashed.
  combo->setGeometry(rect.left(), rect.top(), rect.width(),
                     std::max(rect.height(), combo->sizeHint().height()));
  combo->installEventFilter(this);
  // Must be set before the list is shown and focused, because eventFilter recognises the drop-down
  // by this pointer.
  comboObject_ = combo;
  combo->show();
  combo->setFocus(Qt::OtherFocusReason);
  return combo;
}

void CGridListCtrl::CommitEdit() {
  // Hiding the focused editor sends FocusOut, which leads back here through eventFilter;
  // committing_ stops that inner call. An editor already hidden has been committed, so a second
  // call does nothing.
  if (committing_ || !Edit() || !Edit()->isVisible()) return;
  committing_ = true;
  // Only the first line is kept: "AB", a line break and "CD" give "AB".
  const QString text = Edit()->text().section(QLatin1Char('\n'), 0, 0);
  Edit()->hide();
  committing_ = false;
  // The text goes to the current cell, so the editor has to commit before SelectCell moves on.
  // Nothing is written into the cell here; that is up to the override of OnCellChanged.
  OnCellChanged(currentRow_, currentColumn_, text);
}

void CGridListCtrl::CommitCombo() {
  QPointer<QComboBox> combo = Combo();
  if (!combo) return;
  // Pointer and filter are released before the list is hidden, so the FocusOut this causes does
  // not commit a second time. It also lets OnCellChosen open a new drop-down at once.
  comboObject_ = nullptr;
  combo->removeEventFilter(this);
  // A list with no entry selected is still reported, with an empty text and an invalid key.
  const QString text = combo->currentIndex() >= 0 ? combo->currentText() : QString();
  const QVariant key = combo->currentIndex() >= 0 ? combo->currentData() : QVariant();
  combo->hide();
  combo->deleteLater();
  OnCellChosen(currentRow_, currentColumn_, text, key);
}

void CGridListCtrl::EditCell(int row, int column) {
  if (!(options_ & kCheckBoxCells)) return;
  QString text = GetCellText(row, column);
  if (text.compare(u"true", Qt::CaseInsensitive) == 0)
    text = QStringLiteral("FALSE");
  else if (text.compare(u"false", Qt::CaseInsensitive) == 0)
    text = QStringLiteral("TRUE");
  // A text that is neither "true" nor "false" is written back unchanged, and OnCellChanged is
  // called for it all the same.
  SetItemText(row, column, text);
  OnCellChanged(row, column, text);
}

void CGridListCtrl::OnCellChanged(int, int, const QString&) {}

// The key is dropped here; a grid that needs the entry's key and not just its text has to override
// this.
void CGridListCtrl::OnCellChosen(int row, int column, const QString& text, const QVariant&) {
  OnCellChanged(row, column, text);
}

// ---- Input --------------------------------------------------------------------------------

CGridListCtrl::Hit CGridListCtrl::HitTest(const QPoint& point) const {
  Hit hit;
  const auto* model = Model();
  if (!model) return hit;
  const int row = View()->rowAt(point.y());
  const int column = View()->columnAt(point.x());
  if (row >= 0 && column >= 0) return Hit{row, column};
  // Past the columns: the rows' column-0 label rectangles.
  for (int r = 0; r < model->rowCount(); ++r) {
    if (View()->visualRect(model->index(r, 0)).contains(point)) return Hit{r, 0};
  }
  return hit;
}

bool CGridListCtrl::OnMousePress(QEvent* event, bool doubleClick) {
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Other buttons are left to the view's normal handling.
  if (mouse->button() != Qt::LeftButton) return false;
  const Hit hit = HitTest(mouse->position().toPoint());
  // A press below the last row changes nothing.
  if (hit.row < 0) return true;
  {
    // The view selects rows as usual (Ctrl, Shift) before the grid moves its cell.
    passingClick_ = true;
    QApplication::sendEvent(View()->viewport(), event);
    passingClick_ = false;
  }
  // The view is checked again because handlers of the passed click may have closed the dialog. The
  // answer from here on is true: the view has already had the event and must not get it twice.
  if (!View() || !SelectCell(hit.row, hit.column)) return true;
  if (doubleClick) {
    SetItemState(currentRow_, 0, LVIS_SELECTED);
    EditCell(currentRow_, currentColumn_);
    return true;
  }
  // The passed click has just selected the row. Without the full-row style that selection is taken
  // back, leaving only the current cell marked.
  if (!(extendedStyle_ & LVS_EX_FULLROWSELECT)) SetItemState(currentRow_, 0, LVIS_SELECTED);
  if (extendedStyle_ & LVS_EX_ONECLICKACTIVATE) EditCell(currentRow_, currentColumn_);
  return true;
}

// Answering true swallows the key, so the table view's own arrow-key movement and search by typing
// never start.
bool CGridListCtrl::OnViewKey(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  if (IsDialogKey(key->key())) {
    // Not the grid's: the view passes them on to the dialog's focus chain,
    // default button and Cancel.
    return false;
  }
  // The grid has no keyboard navigation of its own.
  return true;
}

bool CGridListCtrl::OnEditKey(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    // Enter commits here, so that the frame's default button never applies
    // the page without the text just typed.
    if (View()) View()->setFocus(Qt::OtherFocusReason);
    // Moving the focus has normally committed the text already by way of FocusOut, and this call
    // then finds the editor hidden. It covers the case in which no focus change took place.
    CommitEdit();
    return true;
  }
  return IsNavigationKey(key->key());
}

bool CGridListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (!View()) return false;
  if (watched == View()->viewport()) {
    if (passingClick_) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        return OnMousePress(event, false);
      case QEvent::MouseButtonDblClick:
        return OnMousePress(event, true);
      default:
        return false;
    }
  }
  if (watched == View()) {
    if (event->type() == QEvent::KeyPress) return OnViewKey(event);
    return false;
  }
  if (Edit() && watched == Edit()) {
    if (event->type() == QEvent::KeyPress) return OnEditKey(event);
    // The commit does not consume the event, so the line edit still finishes its own focus
    // handling.
    if (event->type() == QEvent::FocusOut) CommitEdit();
    return false;
  }
  if (Combo() && watched == Combo()) {
    // The drop-down's own popup takes the focus without ending the edit.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        !(Combo()->view() && Combo()->view()->window()->isVisible()) &&
        !QApplication::activePopupWidget())
      CommitCombo();
    return false;
  }
  return false;
}

// ---- Drawing rules --------------------------------------------------------------------------

CGridListCtrl::CellColours CGridListCtrl::ColoursFor(bool rowHeader, bool current, int column) {
  // The row header is tested first, so a current cell in column 0 still looks like a header
  // button.
  if (rowHeader && column == 0) return CellColours{true, GetSysColor(COLOR_BTNFACE), kCellText};
  if (current) return CellColours{false, kCurrentBackground, kCurrentText};
  return CellColours{false, kCellBackground, kCellText};
}

int CGridListCtrl::CheckBoxState(DWORD options, const QString& text) {
  // Texts other than the two words, an empty one included, also answer -1 even with the option on.
  if (!(options & kCheckBoxCells)) return -1;
  if (text.compare(u"true", Qt::CaseInsensitive) == 0) return 1;
  if (text.compare(u"false", Qt::CaseInsensitive) == 0) return 0;
  return -1;
}

std::vector<QPoint> CGridListCtrl::CheckBoxOutline(const RECT& cell) {
  // For a cell from (0, 0) to (40, 20) the centre is (20, 10), and the box runs from (14, 4) to
  // (25, 14): 12 pixels wide and 11 high. The first point is repeated at the end to close the
  // path.
  const int cx = (cell.left + cell.right) / 2;
  const int cy = (cell.top + cell.bottom) / 2;
  return {QPoint(cx - 6, cy - 6), QPoint(cx + 5, cy - 6), QPoint(cx + 5, cy + 4),
          QPoint(cx - 6, cy + 4), QPoint(cx - 6, cy - 6)};
}

std::vector<CGridListCtrl::Stroke> CGridListCtrl::TickStrokes(const RECT& cell) {
  const int cx = (cell.left + cell.right) / 2;
  const int cy = (cell.top + cell.bottom) / 2;
  // Offsets from the cell's centre, one stroke per x. With the centre at (20, 10) the tick starts
  // at x 16, y 8 to 11, goes down to x 18, y 10 to 13, and rises to x 22, y 6 to 9, which stays
  // inside the box of CheckBoxOutline.
  constexpr int dx[] = {-4, -3, -2, -1, 0, 1, 2};
  constexpr int dy[] = {-2, -1, 0, -1, -2, -3, -4};
  std::vector<Stroke> strokes;
  for (size_t i = 0; i < 7; ++i)
    strokes.push_back(Stroke{cx + dx[i], cy + dy[i], cy + dy[i] + 3});
  return strokes;
}

RECT CGridListCtrl::RowHeaderRect(const RECT& cell) {
  // The button starts 5 pixels left of the cell, so its left edge falls outside it: a cell (0, 0,
  // 15, 20) gives (-5, 0, 14, 18).
  return RECT{cell.left - 5, cell.top, cell.right - 1, cell.bottom - 2};
}
