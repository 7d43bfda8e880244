/*
 * Lists the columns of the first held table and lets the user add, delete and open them. The table
 * itself is the only model: adding and deleting change it directly and then call Fill, which
 * throws the rows away and reads them again. Each row keeps its column object, because a row
 * number need not equal the column's position in the table. The list widget is looked up through
 * the page on each use, so code that runs after a property frame can notice that the page has
 * gone.
 */
#include "CPPTable.h"

#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>

#include <algorithm>
#include <functional>
#include <vector>

#include "CFlatBitmapButton.h"
#include "PageHelpers.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dialogrecord.h"
#include "platform/object.h"
#include "platform/qt_columns.h"
#include "platform/qt_dialogs.h"
#include "platform/resources.h"
#include "platform/variant.h"

namespace {

// Right and bottom edges are converted on their own and the size follows from them, so rounding
// doesn't shift a control against its neighbour.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

// A missing resource, or data that Qt can't read as an image, leaves the pixmap null.
QPixmap ModuleIcon(HMODULE module, unsigned id) {
  QPixmap pixmap;
  if (const auto data = platform::FindResourceData(module, "ICON", id))
    pixmap.loadFromData(data->data(), static_cast<uint>(data->size()));
  return pixmap;
}

QString Text(const platform::Bstr& text) {
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.Length()));
}

// A null column or a failed read gives an empty name, so the row is still shown.
QString NameOf(IKiv2Column* column) {
  platform::Bstr name;
  if (!column || FAILED(column->get_Name(name.Out()))) return QString();
  return Text(name);
}

// The first cell of a row: it holds one reference to the row's column,
// released with the row.
class CColumnItem : public QTableWidgetItem {
 public:
  explicit CColumnItem(IKiv2Column* column) : column_(column) {}
  // The pointer is lent and lives only as long as the row. Callers that may lose the row take a
  // reference of their own first, as OpenRow and DeleteColumns do.
  IKiv2Column* Column() const { return column_.Get(); }

 private:
  platform::ComPtr<IKiv2Column> column_;
};

// The 32-bit position of a column slot.
platform::Variant Position(LONG index) {
  // The table's get_Column takes its index as a variant; the type tag and the number must be set
  // together.
  platform::Variant position;
  position.vt = VT_I4;
  position.lVal = index;
  return position;
}

}  // namespace

CPPTable::CPPTable() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPTable::CreatePageWidget(QWidget* parent) {
  const HMODULE module = PageModule();
  auto* page = new QWidget(parent);
  auto* icon = Place(new QLabel(page), 0, Units(231, 7, 20, 20));
  icon->setPixmap(ModuleIcon(module, kTableIcon).scaled(32, 32));
  Place(new QLabel(QStringLiteral("Columns:"), page), 0, Units(7, 91, 30, 8));
  auto* separator = Place(new QFrame(page), 0, Units(39, 95, 212, 1));
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);

  // Pairs each button with the method it runs, so one loop builds and connects them alike.
  const struct {
    int id;
    unsigned bitmap;
    const char* tip;
    int x;
    void (CPPTable::*action)();
  } buttons[] = {
      {kDeleteId, kDeleteBitmap, "Delete Column(s)", 239, &CPPTable::DeleteColumns},
      {kAddId, kAddBitmap, "Add Column", 225, &CPPTable::AddColumn},
  };
  for (const auto& entry : buttons) {
    auto* button = new CFlatBitmapButton(entry.id, page);
    button->setGeometry(Units(entry.x, 100, 13, 11));
    button->SetBitmap(module, entry.bitmap);
    button->SetTooltipText(QString::fromUtf8(entry.tip));
    // Copied out of the entry because the array is local to this method and is gone by the time a
    // click arrives.
    const auto action = entry.action;
    QObject::connect(button, &CFlatBitmapButton::notifyClick, page, [this, page, action] {
      // As the button's message would arrive: after the click is done.
      QMetaObject::invokeMethod(
          page, [this, action] { (this->*action)(); }, Qt::QueuedConnection);
    });
  }

  auto* list = Place(new QTableWidget(0, 2, page), kListId, Units(12, 114, 240, 103));
  list->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
  list->setColumnWidth(0, 150);
  list->setColumnWidth(1, 150);
  list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->horizontalHeader()->setSectionsClickable(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->verticalHeader()->setVisible(false);
  list->setShowGrid(true);
  // Rows stay in the table's column order. Sorting would also move a row as soon as AppendRow sets
  // its first cell, and the type would then land in another row.
  list->setSortingEnabled(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A double click must open the column's property frame, not an editor in the cell.
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setIconSize(QSize(16, 16));
  platform::FitColumns(list, list->horizontalHeader());
  list->setFont(BoldFontOf(page));
  QObject::connect(list, &QTableWidget::cellDoubleClicked, page,
                   [this, list] { OpenRow(list->currentRow()); });
  platform::ChainFocusInCreationOrder(page);
  return page;
}

void CPPTable::LoadPage(QWidget&) { Fill(); }

// The page's edits reached the table when they were made.
HRESULT CPPTable::ApplyPage(QWidget&) { return S_OK; }

platform::ComPtr<IKiv2Table> CPPTable::Table() const {
  platform::ComPtr<IKiv2Table> table;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IKiv2Table, table.ReleaseAndGetVoidAddressOf());
  return table;
}

QTableWidget* CPPTable::List() const {
  return platform::FindControl<QTableWidget>(PageWidget(), kListId);
}

// Rebuilds the list from the table. An empty slot is skipped, so with slots 0 and 2 filled and 1
// empty, slot 2 appears in row 1; that is why a row number is never used as a column position.
void CPPTable::Fill() {
  QTableWidget* list = List();
  if (!list) return;
  // Comes before the table is checked, so a page without a table shows no stale rows. Dropping the
  // rows also releases their column references.
  list->setRowCount(0);
  const platform::ComPtr<IKiv2Table> table = Table();
  if (!table) return;
  LONG count = 0;
  if (FAILED(table->get_ColumnCount(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    platform::ComPtr<IKiv2Column> column;
    // An empty slot gives no row.
    if (FAILED(table->get_Column(Position(i), column.ReleaseAndGetAddressOf())) || !column)
      continue;
    AppendRow(column.Get());
  }
}

void CPPTable::AppendRow(IKiv2Column* column) {
  QTableWidget* list = List();
  if (!list || !column) return;
  const int row = list->rowCount();
  list->insertRow(row);
  // The list owns the item once setItem takes it, and deletes it with the row.
  auto* name = new CColumnItem(column);
  name->setIcon(QIcon(ModuleIcon(PageModule(), kColumnIcon)));
  name->setText(NameOf(column));
  list->setItem(row, 0, name);
  platform::Bstr type;
  column->get_Typename(type.Out());
  list->setItem(row, 1, new QTableWidgetItem(Text(type)));
}

void CPPTable::AddColumn() {
  const platform::ComPtr<IKiv2Table> table = Table();
  if (!table) return;
  platform::ComPtr<IKiv2Column> column;
  if (FAILED(table->CreateColumn(column.ReleaseAndGetAddressOf())) || !column) return;
  // The frame is shown while the column is still outside the table, so the user's settings are in
  // place before the insertion.
  ShowObjectPropertyFrame(PageWidget(), column.Get(), u"Column");
  // The new column joins the table at its end, where the table makes its
  // name unique and gives every row a field for it.
  LONG count = 0;
  // Read after the frame closes, so the end is the current one: a table with 3 columns takes the
  // new one at position 3.
  if (FAILED(table->get_ColumnCount(&count))) return;
  if (FAILED(table->InsertColumn(count, column.Get()))) return;
  Fill();
}

void CPPTable::DeleteColumns() {
  QTableWidget* list = List();
  const platform::ComPtr<IKiv2Table> table = Table();
  if (!list || !table) return;
  // These references keep the chosen columns alive independently of the list's rows.
  std::vector<platform::ComPtr<IKiv2Column>> selected;
  for (const QModelIndex& index : list->selectionModel()->selectedRows(0))
    if (auto* item = dynamic_cast<CColumnItem*>(list->item(index.row(), 0)))
      selected.emplace_back(item->Column());
  if (selected.empty()) return;
  // Each selected column's current slot, found by identity, removed from
  // the highest down so that the lower positions stay valid.
  std::vector<LONG> positions;
  // Stays 0 if the count can't be read, and then nothing is deleted.
  LONG count = 0;
  table->get_ColumnCount(&count);
  for (LONG i = 0; i < count; ++i) {
    platform::ComPtr<IKiv2Column> column;
    if (FAILED(table->get_Column(Position(i), column.ReleaseAndGetAddressOf())) || !column)
      continue;
    for (const auto& wanted : selected)
      if (platform::IsSameObject(column.Get(), wanted.Get())) positions.push_back(i);
  }
  // With slots 1 and 3 chosen, 3 goes first and then 1. In rising order, deleting 1 would move the
  // other column from 3 to 2 and the second call would miss it.
  std::sort(positions.begin(), positions.end(), std::greater<>());
  // Needs the sorted order, as std::unique drops only neighbouring repeats. A column held in slots
  // 0 and 2 with both rows selected is matched twice in each, giving 2, 2, 0, 0 and then 2, 0.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (const LONG position : positions) table->DeleteColumn(position);
  Fill();
}

void CPPTable::OpenRow(int row) {
  QTableWidget* list = List();
  if (!list || row < 0 || row >= list->rowCount()) return;
  auto* item = dynamic_cast<CColumnItem*>(list->item(row, 0));
  if (!item) return;
  // Holds the column while the frame is open, since the row that lent the pointer may be removed
  // in that time.
  const platform::ComPtr<IKiv2Column> column(item->Column());
  ShowObjectPropertyFrame(PageWidget(), column.Get(), u"Column");
  // The frame may have closed the page meanwhile.
  list = List();
  if (!list || row >= list->rowCount()) return;
  if (QTableWidgetItem* name = list->item(row, 0)) name->setText(NameOf(column.Get()));
}
