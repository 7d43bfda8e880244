/*
 * Builds the dialog's controls in code from dialog-unit positions and switches between pages
 * chosen on a command bar. A bar entry that has a page stores a raw pointer to it, pages_ owns the
 * page, and PageOf turns a bar index back into that pointer. On a selection change the old page's
 * window is hidden and ShowPage makes or shows the new one. accept writes the visited pages into
 * working_ before the base class reaches done, which destroys them.
 */
#include "CStyleBuilderDlg.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

#include "CCommandBarWnd.h"
#include "CStyleBackgroundPage.h"
#include "CStyleTextPage.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/resources.h"

namespace {

// Converts both edges and subtracts, so a rectangle that ends at one unit and another that starts
// there meet at the same pixel, however the conversion rounds.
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

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

QPixmap ModuleIcon(unsigned id) {
  QPixmap pixmap;
  if (const auto data = platform::FindResourceData(ThisModule(), "ICON", id))
    pixmap.loadFromData(data->data(), static_cast<uint>(data->size()));
  return pixmap;
}

}  // namespace

CStyleBuilderDlg::CStyleBuilderDlg(QWidget* owner, IKiv2Style* working)
    : QDialog(owner), working_(working) {
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  setWindowTitle(record && !record->caption.empty() ? Text(record->caption)
                                                    : QStringLiteral("Style Builder"));
  if (record && !record->fontFace.empty())
    setFont(platform::MapFont(Text(record->fontFace), record->fontPoints));
  // Without a dialog record the size falls back to 300 by 209 units, enough for the controls
  // below, which reach to 296 and 204.
  setFixedSize(platform::DialogUnitsToPixelsX(record ? record->width : 300),
               platform::DialogUnitsToPixelsY(record ? record->height : 209));

  auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), IDOK, Units(205, 190, 44, 14));
  auto* cancel =
      Place(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, Units(252, 190, 44, 14));
  ok->setDefault(true);
  // An auto-default button takes over as the default when it gets the focus; switching that off
  // keeps OK as the dialog's default.
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* placeholder = Place(new QFrame(this), kCommandBarId, Units(4, 5, 67, 199));
  placeholder->setFrameStyle(QFrame::Box | QFrame::Plain);
  auto* separator = Place(new QFrame(this), kSeparatorId, Units(74, 5, 222, 1));
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  pagePlace_ = Place(new QFrame(this), kPagePlaceId, Units(74, 8, 222, 178));
  static_cast<QFrame*>(pagePlace_)->setFrameStyle(QFrame::Box | QFrame::Sunken);
  pagePlace_->hide();
  pagePlace_->setEnabled(false);
  noAttributes_ = Place(new QLabel(QStringLiteral("No attributes available"), this),
                        kNoAttributesId, Units(145, 88, 73, 8));

  bar_ = new CCommandBarWnd(this);
  bar_->CreateInPlace(this, kCommandBarId);
  QList<QPixmap> images;
  // An icon that is not found still adds a null pixmap, so the later images keep their positions
  // and entry i still refers to image i.
  for (const unsigned icon : kIcons) images.append(ModuleIcon(icon));
  bar_->SetImageList(images);
  connect(bar_, &CCommandBarWnd::selectionChanging, this, [this](const NMHDR&, bool*) {
    // The page being left is hidden; the change is never refused.
    if (CStylePage* page = PageOf(bar_->SelectedIndex()))
      if (QWidget* window = page->GetWindow()) window->hide();
  });
  connect(bar_, &CCommandBarWnd::selectionChanged, this,
          [this](const NMHDR&) { ShowPage(bar_->SelectedIndex()); });

  AddEntries();
  platform::ChainFocusInCreationOrder(this);
  bar_->setFocus(Qt::OtherFocusReason);
  ShowPage(0);
}

CStyleBuilderDlg::~CStyleBuilderDlg() { DestroyPages(); }

void CStyleBuilderDlg::AddEntries() {
  const char* labels[] = {"Text", "Background", "Layout", "Edges", "Data", "Other"};
  for (int i = 0; i < 6; ++i) {
    const int index = bar_->AddEntry(QString::fromUtf8(labels[i]), i);
    if (index < 0) return;
    std::unique_ptr<CStylePage> page;
    if (i == 0) page = std::make_unique<CStyleTextPage>();
    if (i == 1) page = std::make_unique<CStyleBackgroundPage>();
    // Entries 2 to 5 have no page; ShowPage answers them with the "No attributes available" label.
    if (!page) continue;
    // The bar gets a plain pointer; moving the unique_ptr into pages_ leaves the page's address
    // unchanged, so the pointer stays valid until pages_ is cleared.
    bar_->SetEntryData(index, page.get());
    pages_.push_back(std::move(page));
  }
}

CStylePage* CStyleBuilderDlg::PageOf(int index) const {
  if (!bar_ || index < 0 || index >= bar_->EntryCount()) return nullptr;
  return static_cast<CStylePage*>(bar_->GetEntryData(index));
}

void CStyleBuilderDlg::ShowPage(int index) {
  noAttributes_->hide();
  noAttributes_->setEnabled(false);
  CStylePage* page = PageOf(index);
  if (!page) {
    noAttributes_->setEnabled(true);
    noAttributes_->show();
    return;
  }
  // The window is made on the first visit and reused afterwards. pagePlace_ stays hidden and
  // merely lends its geometry.
  if (!page->GetWindow()) page->Create(this, pagePlace_->geometry(), working_.Get());
  if (QWidget* window = page->GetWindow()) window->show();
}

void CStyleBuilderDlg::accept() {
  if (working_) {
    for (int i = 0; bar_ && i < bar_->EntryCount(); ++i) {
      CStylePage* page = PageOf(i);
      // Pages never visited keep the copy's values as they are.
      if (page && page->GetWindow()) page->Apply();
    }
  }
  // Must come after the Apply loop: the base accept calls done, which destroys the page windows
  // that Apply reads from.
  QDialog::accept();
}

void CStyleBuilderDlg::done(int result) {
  QDialog::done(result);
  DestroyPages();
}

// Runs from done and again from the destructor, where the bar, a child widget, still exists; the
// second run finds no entries left. Entries go from last to first so that a removal does not shift
// the indices still to be visited, and pages_ is cleared last because PageOf reads pointers into
// it.
void CStyleBuilderDlg::DestroyPages() {
  if (bar_) {
    for (int i = bar_->EntryCount() - 1; i >= 0; --i) {
      if (CStylePage* page = PageOf(i)) page->Destroy();
      bar_->RemoveEntry(i);
    }
  }
  pages_.clear();
}
