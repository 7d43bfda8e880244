/*
 * Builds the schema page's controls and keeps its tree in step with the working schema held by
 * editor_. Load fills the tree from a copy of a schema, user edits go to the editor first and
 * reach the tree once the editor has accepted them, and Apply writes the working schema back into
 * the held objects. Tree items store no text: they hold a reference to their element and ask it
 * for name and image when painted, so a change made elsewhere needs just a repaint. Buttons and
 * menu entries end in the same handlers, which act on the selected item.
 */
#include "CSchemaPageWidget.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTreeWidget>

#include "CFlatBitmapButton.h"
#include "PageHelpers.h"
#include "StreamPersistence.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/resources.h"

// A tree item holding one reference to its element; its text and image are
// asked of the element whenever the view asks, and an edited label renames
// the element.
class CSchemaItem : public QTreeWidgetItem {
 public:
  // The page pointer is borrowed and the element is counted: an item keeps its element alive even
  // after the schema has let go of it, until the item is deleted.
  CSchemaItem(CSchemaPageWidget* page, IZLCASchemaElement* element)
      : page_(page), element_(element) {}

  IZLCASchemaElement* Element() const { return element_.Get(); }

  QVariant data(int column, int role) const override {
    // Display and edit roles give the same text, so the inline editor opens on the element's
    // current name.
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
      return CSchemaTreeEditor::NameOf(element_.Get());
    if (column == 0 && role == Qt::DecorationRole) {
      // The image number is an index into images_. A negative one means no image, and the empty
      // QVariant then leaves the row without an icon.
      const int image = CSchemaTreeEditor::ImageOf(element_.Get());
      return image >= 0 ? QVariant(page_->images_[static_cast<std::size_t>(image)]) : QVariant();
    }
    return QTreeWidgetItem::data(column, role);
  }

  void setData(int column, int role, const QVariant& value) override {
    // The edited text goes to the element and is not stored in the item. The base class is
    // bypassed, so the view gets no change signal from here and OnRenamed has to ask for the
    // repaint.
    if (column == 0 && role == Qt::EditRole) {
      page_->OnRenamed(this, value.toString());
      return;
    }
    QTreeWidgetItem::setData(column, role, value);
  }

 private:
  CSchemaPageWidget* page_;
  platform::ComPtr<IZLCASchemaElement> element_;
};

namespace {

QIcon ModuleIcon(HMODULE module, unsigned id) {
  QPixmap pixmap;
  // When the resource is not found or cannot be decoded the pixmap stays null, and the icon is
  // simply empty.
  if (const auto data = platform::FindResourceData(module, "ICON", id))
    pixmap.loadFromData(data->data(), static_cast<uint>(data->size()));
  return QIcon(pixmap);
}

QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  // Width and height are differences of converted edges, not conversions of the sizes themselves.
  // Two rectangles that share an edge in dialog units therefore share it in pixels too, with no
  // rounding gap.
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  // Id 0 marks a control nobody looks up, such as a caption or separator, and sets no control id.
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

}  // namespace

CSchemaPageWidget::CSchemaPageWidget(QWidget* parent, HMODULE module) : QWidget(parent) {
  // The schema, a record (single, multiple), a simple value (single, multiple).
  const unsigned icons[] = {219, 220, 221, 218, 222};
  // The order of the icon ids must match CSchemaTreeEditor::Image, because ImageOf's answer
  // indexes this array: icon 221 lands at index 2, which is kRecordsImage.
  for (std::size_t i = 0; i < images_.size(); ++i) images_[i] = ModuleIcon(module, icons[i]);

  Place(new QLabel(QStringLiteral("MIME Type:"), this), 0, Units(7, 9, 40, 8));
  mimeType_ = Place(new QLineEdit(this), kMimeTypeId, Units(50, 7, 190, 12));
  auto* icon = Place(new QLabel(this), 0, Units(252, 4, 20, 20));
  icon->setPixmap(ModuleIcon(module, 216).pixmap(32, 32));
  auto* separator = Place(new QFrame(this), 0, Units(7, 26, 266, 1));
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);

  const struct {
    int id;
    unsigned bitmap;
    const char* tip;
    int x;
  } buttons[] = {
      {kExpandAllId, 264, "Expand All Elements", 7},
      {kUpId, 262, "Move Element Up", 21},
      {kDownId, 263, "Move Element Down", 35},
      {kDeleteId, 261, "Delete Element", 49},
  };
  // The buttons are 13 units wide and start 14 apart (7, 21, 35, 49), which leaves one unit
  // between neighbours. The table needs as many rows as buttons_ has places.
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    auto* button = new CFlatBitmapButton(buttons[i].id, this);
    button->setGeometry(Units(buttons[i].x, 31, 13, 12));
    button->SetBitmap(module, buttons[i].bitmap);
    button->SetTooltipText(QString::fromUtf8(buttons[i].tip));
    // The id is copied into the queued call, since the outer lambda has returned by the time it
    // runs. With the page as context object, a call still waiting when the page is destroyed is
    // dropped.
    connect(button, &CFlatBitmapButton::notifyClick, this, [this](int id) {
      // As the button's message would arrive: after the click is done.
      QMetaObject::invokeMethod(
          this,
          [this, id] {
            switch (id) {
              case kExpandAllId:
                return ExpandAll();
              case kUpId:
                return MoveSelected(true);
              case kDownId:
                return MoveSelected(false);
              case kDeleteId:
                return RunCommand(kDeleteCommand);
            }
          },
          Qt::QueuedConnection);
    });
    buttons_[i] = button;
  }

  tree_ = Place(new QTreeWidget(this), kTreeId, Units(7, 46, 266, 150));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The panel follows the selection through this signal, so handlers that change the selection
  // need no refresh of their own for that.
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { RefreshPanel(); });
  connect(tree_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowContextMenu(at); });

  auto* panel = Place(new QFrame(this), 0, Units(7, 200, 266, 44));
  panel->setFrameStyle(QFrame::Box | QFrame::Plain);
  const QFont bold = BoldFontOf(this);
  const int ids[] = {kNameLineId, kDisplayNameLineId, kOccursLineId, kDataTypeLineId};
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // The lines are 10 units apart and 9 high: tops at 203, 213, 223 and 233, the last ending at
    // 242, inside the frame that ends at 244.
    lines_[i] = Place(new QLabel(this), ids[i], Units(11, 203 + static_cast<int>(i) * 10, 258, 9));
    if (i != 1) lines_[i]->setFont(bold);
  }
  QPalette nameColours = lines_[0]->palette();
  nameColours.setColor(QPalette::WindowText, QColor(0, 0, 180));
  nameColours.setColor(QPalette::Window, platform::ToQColor(GetSysColor(COLOR_BTNFACE)));
  lines_[0]->setPalette(nameColours);
  // A label does not paint its palette's Window colour by itself; without this the background set
  // above would not show.
  lines_[0]->setAutoFillBackground(true);
  platform::ChainFocusInCreationOrder(this);
}

CSchemaPageWidget::~CSchemaPageWidget() {
  // Clearing changes the selection, which would call RefreshPanel on a page being torn down, so
  // signals are blocked first. The items are deleted here rather than by the QWidget base, which
  // runs after editor_ and images_ are gone; their element references are thus released while the
  // page is still whole.
  tree_->blockSignals(true);
  tree_->clear();
}

void CSchemaPageWidget::Load(IUnknown* held) {
  tree_->clear();
  // On failure the editor has no schema and the tree stays empty; Apply then finds nothing to
  // write and answers S_OK.
  if (!editor_.LoadCopyOf(held)) return;
  platform::Bstr mime;
  editor_.Schema()->get_MIMEType(mime.Out());
  mimeType_->setText(QString::fromUtf16(mime.View().data(), mime.Length()));
  // Adding the root builds the whole tree, because AddItem descends into the children.
  QTreeWidgetItem* root = AddItem(nullptr, editor_.Root());
  root->setExpanded(true);
  RefreshPanel();
}

HRESULT CSchemaPageWidget::Apply(const std::vector<platform::ComPtr<IUnknown>>& objects) {
  if (!editor_.Schema()) return S_OK;
  const std::u16string mime = mimeType_->text().toStdU16String();
  // The MIME type must be in the working schema before the loop, since the loop copies that
  // schema's state into the held objects.
  editor_.Schema()->put_MIMEType(platform::Bstr(mime).Get());
  HRESULT result = S_OK;
  for (const auto& object : objects) {
    platform::ComPtr<IZLCASchema> held;
    // An object that is null or no schema is passed over and does not count as a failure.
    if (!object ||
        FAILED(object->QueryInterface(IID_IZLCASchema, held.ReleaseAndGetVoidAddressOf())) ||
        !held)
      continue;
    // A copy that fails keeps the frame open on this page rather than
    // closing it over a schema that kept its old state.
    const HRESULT hr = CopyObjectState(object.Get(), editor_.Schema());
    // The first failure is remembered but does not stop the loop: if the second of three copies
    // fails, the third is still made and the second's error is returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// Makes the item for an element and, by recursion, for its whole subtree. The tree owns the items.
// A position that is negative or past the last child appends.
QTreeWidgetItem* CSchemaPageWidget::AddItem(QTreeWidgetItem* parent, IZLCASchemaElement* element,
                                            int at) {
  auto* item = new CSchemaItem(this, element);
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The schema itself cannot be renamed from the tree, so its item gets no edit flag.
  if (!editor_.IsRoot(element)) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  if (!parent)
    tree_->addTopLevelItem(item);
  else if (at < 0 || at >= parent->childCount())
    parent->addChild(item);
  else
    parent->insertChild(at, item);
  // The children carry no position and are appended in schema order, so an item's index equals its
  // element's index. MoveSelected relies on that.
  for (const auto& child : CSchemaTreeEditor::Children(element)) AddItem(item, child.Get());
  return item;
}

// The answer is borrowed from the item and is good only while the item lives or another reference
// is held. A null item gives null.
IZLCASchemaElement* CSchemaPageWidget::ElementOf(QTreeWidgetItem* item) const {
  auto* schemaItem = dynamic_cast<CSchemaItem*>(item);
  return schemaItem ? schemaItem->Element() : nullptr;
}

QTreeWidgetItem* CSchemaPageWidget::Selected() const {
  const auto selected = tree_->selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

void CSchemaPageWidget::RefreshPanel() {
  // With nothing selected the element is null and Info answers four empty strings, which blanks
  // the panel.
  const CSchemaTreeEditor::InfoLines info = CSchemaTreeEditor::Info(ElementOf(Selected()));
  lines_[0]->setText(info.name);
  lines_[1]->setText(info.displayName);
  lines_[2]->setText(info.occurs);
  lines_[3]->setText(info.dataType);
}

void CSchemaPageWidget::OnRenamed(QTreeWidgetItem* item, const QString& name) {
  IZLCASchemaElement* element = ElementOf(item);
  if (!element || editor_.IsRoot(element)) return;
  // The result is not needed here: the repaint asks the element for its name again, so a refused
  // name shows as the old one.
  editor_.Rename(element, name);
  RefreshPanel();
  tree_->viewport()->update();
}

void CSchemaPageWidget::ShowContextMenu(const QPoint& position) {
  QTreeWidgetItem* item = tree_->itemAt(position);
  IZLCASchemaElement* element = ElementOf(item);
  if (!element) return;
  // RunCommand works on the selected item, so the item under the pointer has to be selected before
  // the menu opens.
  tree_->setCurrentItem(item);
  QMenu menu(QStringLiteral("Schema"), this);
  QMenu* add = menu.addMenu(QStringLiteral("Add"));
  add->addAction(QStringLiteral("Simple Value"))->setData(kAddSimpleCommand);
  add->addAction(QStringLiteral("Record"))->setData(kAddRecordCommand);
  add->setEnabled(CSchemaTreeEditor::CanAdd(element));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Delete"))->setData(kDeleteCommand);
  menu.addSeparator();
  QAction* properties = menu.addAction(QStringLiteral("Properties"));
  properties->setData(kPropertiesCommand);
  properties->setEnabled(editor_.CanShowProperties(element));
  // Whichever way an entry is triggered (a click, the keyboard, a script),
  // its command runs once the menu has closed.
  int command = 0;
  // The submenu's entries are gathered along with the menu's own; separators and the "Add" entry
  // that opens the submenu carry no command.
  for (QAction* action : menu.actions() + add->actions())
    if (!action->isSeparator() && !action->menu())
      connect(action, &QAction::triggered, this,
              [&command, action] { command = action->data().toInt(); });
  // exec returns when the menu closes, so the local variable captured by reference outlives its
  // use. Closing without a choice leaves command at 0, which is no command's number.
  menu.exec(tree_->viewport()->mapToGlobal(position));
  if (command) RunCommand(command);
}

void CSchemaPageWidget::RunCommand(int command) {
  switch (command) {
    case kAddSimpleCommand:
      return Add(ZLCAElementSimple);
    case kAddRecordCommand:
      return Add(ZLCAElementRecord);
    case kDeleteCommand:
      return DeleteSelected();
    case kPropertiesCommand:
      return ShowProperties();
  }
}

void CSchemaPageWidget::Add(ZLCASchemaElemType type) {
  QTreeWidgetItem* parent = Selected();
  IZLCASchemaElement* element = ElementOf(parent);
  // The check is repeated here because RunCommand is public and can be reached without the menu
  // that disables "Add".
  if (!element || !CSchemaTreeEditor::CanAdd(element)) return;
  const CSchemaTreeEditor::Element added = editor_.Add(element, type);
  if (!added) return;
  // The editor appended the element as the last child, and AddItem without a position does the
  // same in the tree.
  QTreeWidgetItem* item = AddItem(parent, added.Get());
  // The parent is expanded first so the new row is visible when its inline editor opens on the
  // provisional name.
  parent->setExpanded(true);
  tree_->setCurrentItem(item);
  tree_->editItem(item);
}

void CSchemaPageWidget::DeleteSelected() {
  QTreeWidgetItem* item = Selected();
  QTreeWidgetItem* parent = item ? item->parent() : nullptr;
  // The root item has no parent, so deleting the schema ends here, as does a call with nothing
  // selected.
  if (!parent) return;
  // A refused removal keeps the item: the tree goes on showing the schema.
  if (!editor_.Delete(ElementOf(parent), ElementOf(item))) return;
  delete item;
  RefreshPanel();
}

void CSchemaPageWidget::MoveSelected(bool up) {
  QTreeWidgetItem* item = Selected();
  QTreeWidgetItem* parent = item ? item->parent() : nullptr;
  if (!parent) return;
  const int index = parent->indexOfChild(item);
  IZLCASchemaElement* parentElement = ElementOf(parent);
  const int moved = up ? editor_.MoveUp(parentElement, index) : editor_.MoveDown(parentElement, index);
  // -1 means the schema's order did not change, so the tree is left alone.
  if (moved < 0) return;
  // The moved element's item is made again, its subtree collapsed.
  const platform::ComPtr<IZLCASchemaElement> element(ElementOf(item));
  // The local reference keeps the element alive once the item holding it is gone. The item must go
  // before the new one is inserted, because moved counts positions without it: for A, B, C with A
  // moved down, moved is 1, the tree becomes B, C and then B, A, C.
  delete item;
  QTreeWidgetItem* again = AddItem(parent, element.Get(), moved);
  tree_->setCurrentItem(again);
}

void CSchemaPageWidget::ExpandAll() {
  if (QTreeWidgetItem* root = tree_->topLevelItem(0)) {
    root->setExpanded(true);
    tree_->expandAll();
  }
}

void CSchemaPageWidget::ShowProperties() {
  IZLCASchemaElement* element = ElementOf(Selected());
  if (!editor_.CanShowProperties(element)) return;
  ShowObjectPropertyFrame(this, element, u"Element");
  // The selection has not changed, so no signal reports what the frame may have altered; panel and
  // rows are read again by hand.
  RefreshPanel();
  tree_->viewport()->update();
}
