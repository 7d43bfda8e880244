/*
 * Lays out a fixed-size about dialog and lists the program files found beside the registered
 * driver manager, each with its file version. The constructor does everything in one pass: it
 * reads the dialog record, places the controls in dialog units, then calls ListComponents and sets
 * the focus order. ListComponents picks the folder, hands each file in it to AddComponentRow,
 * which keeps or refuses it, and sorts the rows at the end. A missing resource, server path or
 * version leaves a default or a blank and does not stop the dialog.
 */
#include "CAboutDlgWindow.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

#include "CHyperLink.h"
#include "CVersionInfoReader.h"
#include "PageHelpers.h"
#include "platform/commdlg.h"
#include "platform/dialogrecord.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/resources.h"
#include "platform/sysinfo.h"
#include "platform/wstring.h"

namespace {

// The texts the about box shows of the core.
constexpr char16_t kTitle[] = u"Kiv2 2.0.1851.24579 Beta";
constexpr char16_t kNotice[] = u"Copyright (C) Zanovar. All rights reserved.";
constexpr char16_t kWebAddress[] = u"http://www.example.com";
constexpr UINT kVersionLength = 260;

// The small square before each system line: a blue square with a one-pixel
// shadow to the lower right.
class Bullet : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The inset leaves room for the shadow inside the widget: in a 10 by 10 widget the square
    // covers pixels 1 to 8 and the shifted shadow 2 to 9.
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(inner.translated(1, 1), platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
    // Painted after the shadow, so only the shadow's right and bottom edges stay visible.
    painter.fillRect(inner, QColor(0x2A, 0x54, 0x9D));
  }
};

// Converts a rectangle from dialog units to pixels. The size is the difference of two converted
// edges, so controls that touch in units also touch in pixels. At 1.5 pixels a unit, rounded down,
// x 1 and width 1 give the edges 1 and 3, a width of 2, where the width converted alone would give
// 1.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

// An id of 0 leaves the widget without a control id. The widget comes back so that creation and
// placing fit in one expression; its Qt parent owns it.
template <class Widget>
Widget* Place(Widget* widget, int id, const QRect& geometry) {
  if (id) platform::SetControlId(widget, id);
  widget->setGeometry(geometry);
  return widget;
}

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CAboutDlgWindow::CAboutDlgWindow(QWidget* owner) : QDialog(owner) {
  // Without a record the dialog keeps the inherited font and takes the fixed title and the size of
  // 312 by 203 units.
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  setWindowTitle(record ? Text(record->caption) : QStringLiteral("About Kiv2"));
  if (record && !record->fontFace.empty())
    setFont(platform::MapFont(Text(record->fontFace), record->fontPoints));
  setFixedSize(platform::DialogUnitsToPixelsX(record ? record->width : 312),
               platform::DialogUnitsToPixelsY(record ? record->height : 203));

  auto* picture = Place(new QLabel(this), 0, Units(4, 4, 60, 167));
  QPixmap image;
  if (const auto data = platform::FindResourceData(ThisModule(), "BITMAP", kPictureBitmap))
    image.loadFromData(data->data(), static_cast<uint>(data->size()));
  picture->setPixmap(image);
  // The bitmap is stretched to the label's 60 by 167 units whatever its own proportions; if it
  // could not be loaded, the label stays empty.
  picture->setScaledContents(true);

  auto* separator = Place(new QFrame(this), 0, Units(4, 176, 304, 1));
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);

  auto* frame = Place(new QFrame(this), 0, Units(67, 4, 241, 25));
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setForegroundRole(QPalette::Mid);
  // Taken after setFont above, so the helper sees the font the dialog ends up with.
  const QFont bold = BoldFontOf(this);
  auto* title = Place(new QLabel(Text(kTitle), this), kTitleId, Units(72, 7, 229, 8));
  auto* notice = Place(new QLabel(Text(kNotice), this), kNoticeId, Units(72, 17, 229, 8));
  title->setFont(bold);
  notice->setFont(bold);

  Place(new QLabel(QStringLiteral("Kiv2 Components:"), this), 0, Units(68, 34, 62, 8));
  components_ = Place(new QTreeWidget(this), kComponentsId, Units(68, 43, 240, 66));
  components_->setColumnCount(2);
  components_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Version")});
  components_->setRootIsDecorated(false);
  components_->setSelectionMode(QAbstractItemView::SingleSelection);
  components_->setSelectionBehavior(QAbstractItemView::SelectRows);
  components_->setAllColumnsShowFocus(true);
  // Rows stay in the order in which they are added, so the order ListComponents gives them holds;
  // the header takes no clicks either.
  components_->setSortingEnabled(false);
  components_->header()->setSectionsClickable(false);
  components_->header()->setStretchLastSection(false);
  components_->setFrameStyle(QFrame::Box | QFrame::Plain);
  components_->setLineWidth(1);
  const int scrollBar = components_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  components_->setColumnWidth(0, 110);
  // The version column gets what the name column, a vertical scroll bar and 3 spare pixels leave
  // over: with 400 pixels inside and a 16 pixel bar, 400 - 16 - 3 - 110 = 271. A list too narrow
  // for that gets 0, not a negative width.
  components_->setColumnWidth(
      1, std::max(0, components_->contentsRect().width() - scrollBar - 3 - 110));

  // Each y is the top of the bullet; the loop below puts the text one unit higher, so the line at
  // 114 has its label at 113.
  const struct {
    int bullet, line, y;
    QString text;
  } lines[] = {
      {kSystemBulletId, kSystemLineId, 114,
       Text(platform::OperatingSystemName()) + QStringLiteral(" (") +
           Text(platform::KernelName()) + QStringLiteral(")")},
      {kHttpBulletId, kHttpLineId, 125, [] {
         const std::u16string http = platform::HttpLibraryLine();
         return http.empty() ? QStringLiteral("No internet client library was found")
                             : Text(http);
       }()},
      {kXmlBulletId, kXmlLineId, 136, Text(platform::XmlLibraryLine())},
  };
  for (const auto& line : lines) {
    Place(new Bullet(this), line.bullet, Units(68, line.y, 7, 6));
    Place(new QLabel(line.text, this), line.line, Units(79, line.y - 1, 229, 8));
  }

  Place(new CHyperLink(Text(kWebAddress), this), kLinkId, Units(67, 163, 120, 8));

  auto* systemInfo = Place(new QPushButton(QStringLiteral("System Info"), this), kSystemInfoId,
                           Units(258, 156, 50, 14));
  auto* ok = Place(new QPushButton(QStringLiteral("OK"), this), IDOK, Units(258, 185, 50, 14));
  // Without auto-default this button does not take over Enter when it has the focus; Enter still
  // means OK.
  systemInfo->setAutoDefault(false);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(systemInfo, &QPushButton::clicked, this, [this] { OnSystemInfo(); });

  // Needs components_ and its columns, so it comes after the layout. The focus chain follows
  // creation order and therefore waits until the controls exist.
  ListComponents();
  platform::ChainFocusInCreationOrder(this);
}

void CAboutDlgWindow::ListComponents() {
  components_->clear();
  // Starts empty, so a lookup that writes nothing ends in the fallback folder below.
  WCHAR server[MAX_PATH] = {};
  GetServerPathFromProgId(u"ZKiv2.DriverManager", server, MAX_PATH);
  WCHAR expanded[MAX_PATH] = {};
  const DWORD length = ExpandEnvironmentStringsW(server, expanded, MAX_PATH);
  // A result of 0 is a failure, and one above MAX_PATH is the size that would have been needed. In
  // both cases the buffer is emptied so that no partial path is used.
  if (length == 0 || length > MAX_PATH) expanded[0] = 0;
  WCHAR drive[_MAX_DRIVE] = {};
  WCHAR dir[_MAX_DIR] = {};
  // The directory part keeps its trailing separator, so a file name can be appended directly:
  // "C:\Kiv\core.dll" gives "C:" and "\Kiv\".
  _wsplitpath(expanded, drive, dir, nullptr, nullptr);
  std::u16string folder = std::u16string(drive) + dir;
  if (folder.empty()) {
    // Nothing registered: the process's own folder stands in.
    WCHAR current[MAX_PATH] = {};
    const DWORD size = GetCurrentDirectoryW(MAX_PATH, current);
    // A size of MAX_PATH or more means the path did not fit. The current directory usually comes
    // without a trailing separator, which the pattern and AddComponentRow both rely on.
    if (size > 0 && size < MAX_PATH) {
      folder = current;
      if (folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
    }
  }

  WIN32_FIND_DATAW entry{};
  const std::u16string pattern = folder + u"*.*";
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    // FindFirstFileW has already delivered the first entry, so the test comes last. Subfolders are
    // skipped, not searched.
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        AddComponentRow(folder, entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  // By the file name's code units: "A.so" before "a.DLL".
  std::vector<QTreeWidgetItem*> rows;
  while (components_->topLevelItemCount() > 0) rows.push_back(components_->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return a->text(0).toStdU16String() < b->text(0).toStdU16String();
  });
  // takeTopLevelItem gave up the list's ownership of the rows; adding them back returns it, so
  // nothing in between may leave the function.
  for (QTreeWidgetItem* row : rows) components_->addTopLevelItem(row);
}

// Adds a row if the file counts as a component. Both name tests ignore case.
void CAboutDlgWindow::AddComponentRow(const std::u16string& folder, const std::u16string& name) {
  if (_wcsicmp(name.c_str(), u"gdiplus.dll") == 0) return;
  const std::u16string path = folder + name;
  // Points at the last dot of the name, or at the end of the path when there is none. A name
  // without an extension is therefore refused, and so is "libx.so.2", whose extension is ".2".
  const WCHAR* extension = PathFindExtensionW(path.c_str());
  bool component = false;
  for (const char16_t* accepted : {u".dll", u".exe", u".ocx", u".so"})
    component = component || _wcsicmp(extension, accepted) == 0;
  if (!component) return;
  // Starts empty: a file whose version information cannot be loaded is still listed, with a blank
  // version.
  WCHAR version[kVersionLength] = {};
  CVersionInfoReader reader;
  if (reader.Load(path.c_str())) reader.GetString(u"FileVersion", version, kVersionLength);
  auto* row = new QTreeWidgetItem(QStringList{Text(name), QString::fromUtf16(version)});
  // The row's place in scan order, stored before the sort moves it: the third file accepted gets
  // 2.
  row->setData(0, Qt::UserRole, components_->topLevelItemCount());
  components_->addTopLevelItem(row);
}

void CAboutDlgWindow::OnSystemInfo() {
  // A tool that cannot be started changes nothing here.
  ShellExecuteW(platform::HwndFromWidget(this), u"open", u"msinfo32", nullptr, nullptr,
                SW_SHOWNORMAL);
}
