/*
 * Lets the operator pick a class by category and leaves one object of it in chosen_. Selecting a
 * category refills the list with a new instance of each class in it that can be created and named;
 * selecting an item shows that instance's name and description. OK hands over the selected
 * instance under the typed name, while an import hands over the candidate that accepts the file.
 * The categories, the candidates and chosen_ are references to the caller's storage, which must
 * outlive the dialog.
 */
#include "CDriverWizardDlg.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

#include "platform/bstr.h"
#include "platform/commdlg.h"
#include "platform/dialogrecord.h"
#include "platform/olectl.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/qt_picture.h"
#include "platform/resources.h"
#include "platform/stream.h"
#include "platform/winres.h"
#include "platform/wstring.h"

namespace {

// Where a tree item keeps its category's identifier, and a list item the
// index of its object.
constexpr int kDataRole = Qt::UserRole;

// A missing resource, or data Qt cannot decode, leaves the pixmap null, so the caller gets an
// empty icon rather than an error.
QIcon ModuleIcon(unsigned id) {
  QPixmap pixmap;
  if (const auto data = platform::FindResourceData(ThisModule(), "ICON", id))
    pixmap.loadFromData(data->data(), static_cast<uint>(data->size()));
  return QIcon(pixmap);
}

QByteArray GuidBytes(const GUID& id) {
  return QByteArray(reinterpret_cast<const char*>(&id), sizeof id);
}

// Bytes of the wrong length, such as those of an item without data, give the null identifier,
// which Belongs accepts for every class.
GUID GuidFromBytes(const QByteArray& bytes) {
  GUID id{};
  if (bytes.size() == sizeof id) std::memcpy(&id, bytes.constData(), sizeof id);
  return id;
}

// The length comes from the string itself, so embedded NULs survive; null becomes an empty text.
QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// An object without IPersist has no class to report. Both callers test this before Belongs, so
// such a candidate appears under no category, not even the one for every class.
bool ClassOf(IUnknown* object, CLSID* clsid) {
  platform::ComPtr<IPersist> persist;
  if (FAILED(object->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf())) ||
      !persist)
    return false;
  return SUCCEEDED(persist->GetClassID(clsid));
}

// Dialog units of the dialog's record to pixels.
QRect Units(int x, int y, int width, int height) {
  // Both edges are converted and then subtracted, so controls that share an edge in dialog units
  // share it in pixels despite rounding. For x 7 and width 100, the width is pixels(107) less
  // pixels(7), not pixels(100).
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  // An id of 0 marks a label or separator that needs no control identifier.
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

}  // namespace

CDriverWizardDlg::CDriverWizardDlg(QWidget* owner, const std::vector<DriverCategory>& categories,
                                   const std::vector<platform::ComPtr<IKiv2Object>>& candidates,
                                   platform::ComPtr<IKiv2Object>& chosen)
    : QDialog(owner),
      categories_(categories),
      candidates_(candidates),
      chosen_(chosen),
      categoryIcon_(ModuleIcon(kCategoryIcon)),
      defaultClassIcon_(ModuleIcon(kDefaultClassIcon)) {
  // Without a record the dialog falls back to a fixed title and 305 by 225 units; the controls
  // below use the same positions either way.
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  setWindowTitle(record ? QString::fromStdU16String(record->caption)
                        : QStringLiteral("Add New Item"));
  if (record && !record->fontFace.empty())
    setFont(platform::MapFont(QString::fromStdU16String(record->fontFace), record->fontPoints));
  setFixedSize(platform::DialogUnitsToPixelsX(record ? record->width : 305),
               platform::DialogUnitsToPixelsY(record ? record->height : 225));

  Place(new QLabel(QStringLiteral("Category"), this), 0, Units(7, 7, 100, 8));
  tree_ = Place(new QTreeWidget(this), kTreeId, Units(7, 17, 100, 136));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);

  Place(new QLabel(QStringLiteral("Available"), this), 0, Units(114, 7, 184, 8));
  list_ = Place(new QListWidget(this), kListId, Units(114, 17, 184, 136));
  list_->setViewMode(QListView::IconMode);
  list_->setIconSize(QSize(32, 32));
  list_->setMovement(QListView::Static);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The selection keeps its colour while another control has the focus.
  QPalette colours = list_->palette();
  colours.setColor(QPalette::Inactive, QPalette::Highlight,
                   colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   colours.color(QPalette::Active, QPalette::HighlightedText));
  list_->setPalette(colours);

  description_ = Place(new QLabel(this), kDescriptionId, Units(7, 159, 291, 19));
  description_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  description_->setWordWrap(true);

  Place(new QLabel(QStringLiteral("Name:"), this), 0, Units(7, 186, 30, 8));
  name_ = Place(new QLineEdit(this), kNameId, Units(40, 184, 258, 12));

  auto* separator = Place(new QFrame(this), 0, Units(7, 201, 291, 1));
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);

  auto* import = Place(new QPushButton(QStringLiteral("Import..."), this), kImportId,
                       Units(7, 206, 50, 14));
  auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), IDOK, Units(194, 206, 50, 14));
  auto* cancel =
      Place(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, Units(248, 206, 50, 14));
  ok->setDefault(true);
  import->setAutoDefault(false);
  cancel->setAutoDefault(false);

  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
  // An empty selection is ignored, so the list keeps the classes of the last category chosen.
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto selected = tree_->selectedItems();
    if (!selected.isEmpty())
      FillList(GuidFromBytes(selected.first()->data(0, kDataRole).toByteArray()));
  });
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { RefreshFields(); });
  // As the dialog's own OK command would arrive: after the click is done.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) {
    QMetaObject::invokeMethod(this, [this] { OnOK(); }, Qt::QueuedConnection);
  });

  // The result is not checked because a null manager is a handled state: Belongs then accepts only
  // the null identifier. This must precede FillTree, which already asks Belongs.
  CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                   IID_ICatInformation, categoryManager_.ReleaseAndGetVoidAddressOf());
  // Runs after the connections, because selecting the first category here is what fills the list
  // for the first time.
  FillTree();
  platform::ChainFocusInCreationOrder(this);
}

CDriverWizardDlg::~CDriverWizardDlg() {
  // The items go first, so no selection signal reaches a half-destroyed
  // dialog while Qt deletes the children.
  list_->blockSignals(true);
  tree_->blockSignals(true);
  list_->clear();
  // Releases the instances that were not picked; the chosen one lives on through the reference
  // OnOK took.
  listed_.clear();
}

// The null identifier matches without asking the manager, so the category for every class works
// even when there is none.
bool CDriverWizardDlg::Belongs(const CLSID& clsid, const GUID& category) const {
  if (IsEqualGUID(category, GUID{})) return true;
  if (!categoryManager_) return false;
  const CATID implemented[] = {category};
  // A required count of -1 leaves required categories out of the test. Only S_OK counts as a
  // match, since S_FALSE is a success code that means no.
  return categoryManager_->IsClassOfCategories(clsid, 1, implemented, static_cast<ULONG>(-1),
                                               nullptr) == S_OK;
}

// Applies the same two tests as FillList but creates nothing, so a category shown on its word can
// still list nothing if its classes cannot be instantiated.
bool CDriverWizardDlg::AnyCandidateBelongs(const GUID& category) const {
  for (const auto& candidate : candidates_) {
    CLSID clsid{};
    if (ClassOf(candidate.Get(), &clsid) && Belongs(clsid, category)) return true;
  }
  return false;
}

// The tree is at most two levels deep. Given the null identifier, A and B, with candidates only in
// A, the null one becomes the root, A its child, and B is left out. If the first record is not the
// null identifier, every item is top level.
void CDriverWizardDlg::FillTree() {
  QTreeWidgetItem* parent = nullptr;
  for (std::size_t i = 0; i < categories_.size(); ++i) {
    const DriverCategory& category = categories_[i];
    if (!IsEqualGUID(category.id, GUID{}) && !AnyCandidateBelongs(category.id)) continue;
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdU16String(category.name)));
    item->setIcon(0, categoryIcon_);
    item->setData(0, kDataRole, GuidBytes(category.id));
    if (parent)
      parent->addChild(item);
    else
      tree_->addTopLevelItem(item);
    // Only a first record for every class gathers the later ones under it.
    if (i == 0 && IsEqualGUID(category.id, GUID{})) parent = item;
  }
  // Making the item current fires the selection handler, which calls FillList. With no categories
  // at all the list simply stays empty.
  if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
    tree_->setCurrentItem(first);
    first->setExpanded(true);
  }
}

void CDriverWizardDlg::ClearList() {
  {
    // Blocked so that RefreshFields does not run while the items and listed_ are out of step; the
    // caller refreshes the fields afterwards.
    const QSignalBlocker blocker(list_);
    list_->clear();
  }
  listed_.clear();
}

void CDriverWizardDlg::FillList(const GUID& category) {
  ClearList();
  struct Entry {
    std::u16string text;
    QIcon icon;
    platform::ComPtr<IKiv2Object> object;
  };
  // Entries are gathered and sorted before any reaches the list, because an item's index into
  // listed_ is fixed when it is added.
  std::vector<Entry> entries;
  for (const auto& candidate : candidates_) {
    CLSID clsid{};
    if (!ClassOf(candidate.Get(), &clsid) || !Belongs(clsid, category)) continue;
    // A new instance of its own, separate from the candidate.
    platform::ComPtr<IKiv2Object> object;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Object,
                                object.ReleaseAndGetVoidAddressOf())) ||
        !object)
      continue;
    // Puts the object in its initial state before its type name and image are read. An object
    // without this interface is used as created.
    platform::ComPtr<IPersistStreamInit> init;
    if (SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf())) &&
        init)
      init->InitNew();
    platform::Bstr type;
    // A class that gives no type name has no text to show or sort by, so it is left out.
    if (FAILED(object->get_Typename(type.Out())) || type.IsNull()) continue;
    // The default stays unless the class supplies a picture of icon type that converts; a bitmap,
    // for instance, is passed over.
    QIcon icon = defaultClassIcon_;
    platform::ComPtr<IPictureDisp> image;
    if (SUCCEEDED(object->get_TypeImage(image.ReleaseAndGetAddressOf())) && image) {
      platform::ComPtr<IPicture> picture;
      short kind = PICTYPE_NONE;
      if (SUCCEEDED(image->QueryInterface(IID_IPicture, picture.ReleaseAndGetVoidAddressOf())) &&
          picture && SUCCEEDED(picture->get_Type(&kind)) && kind == PICTYPE_ICON) {
        const QIcon own = platform::QIconFromPicture(picture.Get());
        if (!own.isNull()) icon = own;
      }
    }
    entries.push_back(Entry{std::u16string(type.View()), icon, std::move(object)});
  }
  // Ascending without regard to case, ties in code-unit order: the same
  // order under every locale.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // "News" and "news" tie here, and the second comparison puts "News" first because N (0x4E) is
    // below n (0x6E).
    const int order = _wcsicmp(a.text.c_str(), b.text.c_str());
    return order != 0 ? order < 0 : a.text < b.text;
  });
  {
    const QSignalBlocker blocker(list_);
    for (auto& entry : entries) {
      auto* item = new QListWidgetItem(entry.icon, QString::fromStdU16String(entry.text));
      // The index must be read before the push: the first entry gets 0 while listed_ is still
      // empty.
      item->setData(kDataRole, static_cast<qulonglong>(listed_.size()));
      listed_.push_back(std::move(entry.object));
      list_->addItem(item);
    }
    // Nothing starts out selected, so OK does nothing until the operator picks a class.
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
  }
  // Needed because the blocked signals did not trigger it; it clears the name and description left
  // from the previous category.
  RefreshFields();
}

// The pointer is borrowed from listed_ and holds only until the next ClearList; a caller that
// keeps the object must take its own reference.
IKiv2Object* CDriverWizardDlg::SelectedObject() const {
  const auto selected = list_->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const auto index = selected.first()->data(kDataRole).toULongLong();
  return index < listed_.size() ? listed_[index].Get() : nullptr;
}

// Each change of selection overwrites the name field, including anything the operator typed.
void CDriverWizardDlg::RefreshFields() {
  IKiv2Object* object = SelectedObject();
  if (!object) {
    name_->clear();
    description_->clear();
    return;
  }
  platform::Bstr name;
  object->get_Name(name.Out());
  name_->setText(FromBstr(name.Get()));
  platform::Bstr description;
  object->get_TypeDescription(description.Out());
  description_->setText(FromBstr(description.Get()));
}

// With nothing selected the dialog stays open and chosen_ is untouched.
void CDriverWizardDlg::OnOK() {
  IKiv2Object* object = SelectedObject();
  if (!object) return;
  chosen_.Reset();
  object->QueryInterface(IID_IKiv2Object, chosen_.ReleaseAndGetVoidAddressOf());
  if (!chosen_) return;
  // The limit counts UTF-16 units: a 300-unit text is cut to 259, or to 258 when unit 259 is the
  // first half of a pair.
  QString text = name_->text().left(kNameLimit);
  // A cut never leaves half of a surrogate pair.
  if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
  platform::Bstr name;
  // An empty field falls back to the type name; if that is null too, the object keeps the name it
  // has.
  if (!text.isEmpty())
    name = platform::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<std::size_t>(text.size())));
  else
    chosen_->get_Typename(name.Out());
  if (!name.IsNull()) chosen_->put_Name(name.Get());
  accept();
}

void CDriverWizardDlg::OnImport() {
  // Every candidate's filter in order, then the closing "|"; the bars become
  // the NUL separators of the platform's filter list.
  std::u16string filter;
  for (const auto& candidate : candidates_) {
    platform::ComPtr<IZLFileType> fileType;
    if (FAILED(candidate->QueryInterface(IID_IZLFileType, fileType.ReleaseAndGetVoidAddressOf())) ||
        !fileType)
      continue;
    platform::Bstr text;
    if (FAILED(fileType->GetFilterText(text.Out())) || text.Length() == 0) continue;
    // The length test above keeps this subtraction from wrapping. Texts "A|*.a||" and "B|*.b||"
    // each lose one bar and, with the closing one, join as "A|*.a|B|*.b||".
    filter.append(text.View().substr(0, text.Length() - 1));
  }
  filter += u'|';
  std::replace(filter.begin(), filter.end(), u'|', u'\0');

  WCHAR path[261] = {};
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = platform::HwndFromWidget(this);
  // Points into filter, which must stay unchanged until the call returns.
  request.lpstrFilter = filter.c_str();
  request.lpstrFile = path;
  request.nMaxFile = 261;
  request.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  // Cancelling returns to the dialog with its selection and chosen_ as they were.
  if (!GetOpenFileNameW(&request)) return;

  const platform::Bstr chosenPath(path);
  for (const auto& candidate : candidates_) {
    platform::ComPtr<IZLFileType> fileType;
    if (FAILED(candidate->QueryInterface(IID_IZLFileType, fileType.ReleaseAndGetVoidAddressOf())) ||
        !fileType || fileType->IsFileOfType(chosenPath.Get()) != S_OK)
      continue;
    // The first class that accepts the file takes it, loaded or not.
    chosen_ = candidate;
    platform::ComPtr<IPersistFile> file;
    // If loading fails the dialog stays open with chosen_ set; the wizard ignores it unless the
    // dialog ends with OK, and OnOK resets it first.
    if (SUCCEEDED(candidate->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf())) &&
        file && SUCCEEDED(file->Load(path, 0)))
      accept();
    return;
  }
}
