// The open, save, folder and colour dialogs.
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QSplitter>
#include <QTreeView>
#include <QEvent>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/com.h"
#include "platform/commdlg.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "ui/GuiThreadCheck.h"
#include "ui/ResponderSlot.h"

namespace platform {
namespace {

thread_local DWORD t_lastDialogError = 0;

ui::ResponderSlot<FileDialogResponder>& FileResponder() {
  static ui::ResponderSlot<FileDialogResponder> slot;
  return slot;
}
ui::ResponderSlot<FolderDialogResponder>& FolderResponder() {
  static ui::ResponderSlot<FolderDialogResponder> slot;
  return slot;
}
ui::ResponderSlot<ColorDialogResponder>& ColorResponder() {
  static ui::ResponderSlot<ColorDialogResponder> slot;
  return slot;
}

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

// "Name (*.a *.b)", unless the name already shows exactly its patterns.
QString QtNameFilter(const FileFilter& filter) {
  QString patterns = ToQString(filter.patterns);
  patterns.replace(u';', u' ');
  const QString name = ToQString(filter.name);
  if (name.endsWith(u'(' + patterns + u')')) return name;
  return name + QStringLiteral(" (") + patterns + u')';
}

FileDialogRequest MakeRequest(const OPENFILENAMEW& ofn, bool save) {
  FileDialogRequest request{ofn.hwndOwner, save, Text(ofn.lpstrTitle), Text(ofn.lpstrInitialDir),
                            {}, Text(ofn.lpstrDefExt), ParseFilter(ofn.lpstrFilter),
                            ofn.nFilterIndex, ofn.Flags};
  if (ofn.lpstrFile && ofn.nMaxFile > 0) {
    const WCHAR* begin = ofn.lpstrFile;
    const WCHAR* end = std::find(begin, begin + ofn.nMaxFile, u'\0');
    request.initialName.assign(begin, end);
  }
  return request;
}

// Stores the chosen path the way the caller's record expects it.
BOOL ReturnPath(OPENFILENAMEW& ofn, const std::u16string& path) {
  if (path.size() + 1 > ofn.nMaxFile) {
    t_lastDialogError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn.lpstrFile, path.data(), path.size() * sizeof(WCHAR));
  ofn.lpstrFile[path.size()] = 0;
  const size_t slash = path.find_last_of(u'/');
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of(u'.');
  ofn.nFileOffset = static_cast<WORD>(std::min<size_t>(nameStart, 0xFFFF));
  ofn.nFileExtension = static_cast<WORD>(
      std::min<size_t>(dot == std::u16string::npos || dot < nameStart ? path.size() : dot + 1, 0xFFFF));
  if (ofn.lpstrFileTitle && ofn.nMaxFileTitle > 0) {
    const std::u16string name = path.substr(nameStart);
    const size_t count = std::min<size_t>(name.size(), ofn.nMaxFileTitle - 1);
    std::memcpy(ofn.lpstrFileTitle, name.data(), count * sizeof(WCHAR));
    ofn.lpstrFileTitle[count] = 0;
  }
  return TRUE;
}

// Gives the file view and the widget beside it the same width, the places
// list keeping its own.
void ShareEqually(QSplitter& splitter) {
  QList<int> sizes = splitter.sizes();
  if (sizes.size() != 3) return;
  const int both = sizes[1] + sizes[2];
  sizes[1] = both - both / 2;
  sizes[2] = both / 2;
  splitter.setSizes(sizes);
}

// Keeps the equal share when the dialog is resized: a splitter hands the
// change to its widgets by their stretch, which drifts with rounding and
// with the minimum sizes.
class EqualShareKeeper final : public QObject {
 public:
  explicit EqualShareKeeper(QSplitter* splitter) : QObject(splitter), splitter_(splitter) {
    splitter->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // After the splitter has handed out the new width itself.
    if (watched == splitter_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
      QMetaObject::invokeMethod(this, [this] { ShareEqually(*splitter_); }, Qt::QueuedConnection);
    return false;
  }

 private:
  QSplitter* splitter_;
};

std::optional<std::u16string> RunFileDialog(const FileDialogRequest& request,
                                            FileDialogExtension* extension,
                                            DWORD& filterIndex) {
  QFileDialog dialog(WidgetFromHwnd(OwnerOrActive(request.owner)), ToQString(request.title),
                     ToQString(request.initialFolder));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (request.save && !(request.flags & OFN_OVERWRITEPROMPT))
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters;
  for (const FileFilter& filter : request.filters) filters << QtNameFilter(filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const DWORD index = request.filterIndex == 0 ? 1 : request.filterIndex;
    if (index <= static_cast<DWORD>(filters.size())) dialog.selectNameFilter(filters[static_cast<int>(index - 1)]);
  }
  if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(ToQString(request.defaultExtension));
  // Wide enough for the detail view's columns, and the date column for a
  // whole date and time (the style's default cuts it).
  dialog.resize(std::max(dialog.sizeHint().width(), DialogUnitsToPixelsX(440)),
                std::max(dialog.sizeHint().height(), DialogUnitsToPixelsY(230)));
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    const QString sample = QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)),
                                                      QLocale::ShortFormat);
    const int date = details->fontMetrics().horizontalAdvance(sample) + 4 * details->fontMetrics().averageCharWidth();
    if (details->header()->count() > 3 && details->header()->sectionSize(3) < date)
      details->header()->resizeSection(3, date);
  }
  if (!request.initialName.empty()) dialog.selectFile(ToQString(request.initialName));
  if (extension) {
    if (QWidget* widget = extension->CreateWidget(&dialog)) {
      auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
      if (extension->BesideFileView() && splitter && splitter->count() == 2) {
        // The file view is the splitter's second widget (after the places).
        splitter->addWidget(widget);
        splitter->setHandleWidth(4);
        splitter->setCollapsible(2, false);
        splitter->setStretchFactor(0, 0);
        splitter->setStretchFactor(1, 1);
        splitter->setStretchFactor(2, 1);
        ShareEqually(*splitter);
        new EqualShareKeeper(splitter);
      } else if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(widget, 0, grid->columnCount(), grid->rowCount(), 1);
      else if (dialog.layout())
        dialog.layout()->addWidget(widget);
    }
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [extension](const QString& path) {
      extension->OnSelectionChanged(QDir::toNativeSeparators(path).toStdU16String());
    });
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    if (extension) extension->OnRejected();
    return std::nullopt;
  }
  const std::u16string path = QDir::toNativeSeparators(dialog.selectedFiles().first()).toStdU16String();
  const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
  if (chosen >= 0) filterIndex = static_cast<DWORD>(chosen + 1);
  if (extension) extension->OnAccepted(path);
  return path;
}

BOOL FileDialog(LPOPENFILENAMEW ofn, bool save, FileDialogExtension* extension) noexcept {
  t_lastDialogError = 0;
  if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEW, pvReserved)) {
    t_lastDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_lastDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  try {
    const FileDialogRequest request = MakeRequest(*ofn, save);
    std::optional<std::u16string> path;
    DWORD filterIndex = ofn->nFilterIndex;
    if (const auto responder = FileResponder().Get()) {
      path = responder(request);
    } else {
      if (!ui::RequireGuiThread(save ? "GetSaveFileNameW" : "GetOpenFileNameW")) return FALSE;
      if (ModalLoopsAreEnded()) return FALSE;
      path = RunFileDialog(request, extension, filterIndex);
    }
    if (!path) return FALSE;
    if (!ReturnPath(*ofn, *path)) return FALSE;
    ofn->nFilterIndex = filterIndex;
    return TRUE;
  } catch (...) {
    t_lastDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
}

// The item list: one item holding the UTF-16 path and its terminator, then
// the zero that ends every list.
PIDLIST_ABSOLUTE MakeItemList(const std::u16string& path) {
  const size_t bytes = (path.size() + 1) * sizeof(WCHAR);
  if (bytes + sizeof(USHORT) > 0xFFFF) return nullptr;
  const USHORT cb = static_cast<USHORT>(sizeof(USHORT) + bytes);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(cb + sizeof(USHORT)));
  if (!block) return nullptr;
  std::memcpy(block, &cb, sizeof cb);
  std::memcpy(block + sizeof cb, path.c_str(), bytes);
  const USHORT end = 0;
  std::memcpy(block + cb, &end, sizeof end);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

}  // namespace

std::vector<FileFilter> ParseFilter(LPCWSTR filter) {
  std::vector<FileFilter> filters;
  if (!filter || !*filter) return filters;
  const std::u16string_view first(filter);
  std::vector<std::u16string> parts;
  if (first.find(u'|') != std::u16string_view::npos) {
    size_t start = 0;
    while (start < first.size()) {
      size_t bar = first.find(u'|', start);
      if (bar == std::u16string_view::npos) bar = first.size();
      if (bar == start) break;  // "||" ends the list
      parts.emplace_back(first.substr(start, bar - start));
      start = bar + 1;
    }
  } else {
    for (const WCHAR* p = filter; *p; p += std::char_traits<char16_t>::length(p) + 1)
      parts.emplace_back(p);
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) filters.push_back({parts[i], parts[i + 1]});
  return filters;
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW request, FileDialogExtension* extension) noexcept {
  return FileDialog(request, false, extension);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW request, FileDialogExtension* extension) noexcept {
  return FileDialog(request, true, extension);
}

FileDialogResponder SetFileDialogResponder(FileDialogResponder responder) {
  return FileResponder().Swap(std::move(responder));
}
FolderDialogResponder SetFolderDialogResponder(FolderDialogResponder responder) {
  return FolderResponder().Swap(std::move(responder));
}
ColorDialogResponder SetColorDialogResponder(ColorDialogResponder responder) {
  return ColorResponder().Swap(std::move(responder));
}

}  // namespace platform

using namespace platform;

BOOL GetOpenFileNameW(LPOPENFILENAMEW request) noexcept {
  return platform::GetOpenFileNameW(request, nullptr);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW request) noexcept {
  return platform::GetSaveFileNameW(request, nullptr);
}

DWORD CommDlgExtendedError() noexcept { return t_lastDialogError; }

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW request) noexcept {
  if (!request) return nullptr;
  try {
    const FolderDialogRequest asked{request->hwndOwner, Text(request->lpszTitle)};
    std::optional<std::u16string> folder;
    if (const auto responder = FolderResponder().Get()) {
      folder = responder(asked);
    } else {
      if (!ui::RequireGuiThread("SHBrowseForFolderW") || ModalLoopsAreEnded()) return nullptr;
      const QString chosen = QFileDialog::getExistingDirectory(
          WidgetFromHwnd(OwnerOrActive(asked.owner)), ToQString(asked.title), QString(),
          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
      if (!chosen.isEmpty()) folder = QDir::toNativeSeparators(chosen).toStdU16String();
    }
    if (!folder || folder->empty()) return nullptr;
    if (request->pszDisplayName) {
      const std::u16string name = QFileInfo(ToQString(*folder)).fileName().toStdU16String();
      const size_t count = std::min<size_t>(name.size(), kMaxPath - 1);
      std::memcpy(request->pszDisplayName, name.data(), count * sizeof(WCHAR));
      request->pszDisplayName[count] = 0;
    }
    return MakeItemList(*folder);
  } catch (...) {
    return nullptr;
  }
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) noexcept {
  if (!list || !path) return FALSE;
  path[0] = 0;
  USHORT cb = 0;
  std::memcpy(&cb, list, sizeof cb);
  if (cb < sizeof(USHORT) + sizeof(WCHAR) || (cb - sizeof(USHORT)) % sizeof(WCHAR) != 0) return FALSE;
  const size_t units = (cb - sizeof(USHORT)) / sizeof(WCHAR);  // with the terminator
  if (units > static_cast<size_t>(kMaxPath)) return FALSE;
  const auto* bytes = reinterpret_cast<const BYTE*>(list) + sizeof(USHORT);
  std::memcpy(path, bytes, units * sizeof(WCHAR));
  path[units - 1] = 0;
  return TRUE;
}

BOOL ChooseColorW(LPCHOOSECOLORW request) noexcept {
  t_lastDialogError = 0;
  if (!request || request->lStructSize < sizeof(CHOOSECOLORW)) {
    t_lastDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  try {
    ColorDialogRequest asked{request->hwndOwner,
                             (request->Flags & CC_RGBINIT) ? request->rgbResult : RGB(0, 0, 0),
                             {},
                             request->Flags};
    if (request->lpCustColors)
      std::copy(request->lpCustColors, request->lpCustColors + 16, asked.custom.begin());
    std::optional<ColorDialogAnswer> answer;
    if (const auto responder = ColorResponder().Get()) {
      answer = responder(asked);
    } else {
      if (!ui::RequireGuiThread("ChooseColorW") || ModalLoopsAreEnded()) return FALSE;
      for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, ToQColor(asked.custom[static_cast<size_t>(i)]));
      QColorDialog dialog(ToQColor(asked.initial), WidgetFromHwnd(OwnerOrActive(asked.owner)));
      dialog.setOption(QColorDialog::DontUseNativeDialog);
      const bool accepted = dialog.exec() == QDialog::Accepted;
      ColorDialogAnswer result{ToColorRef(dialog.selectedColor()), {}};
      for (int i = 0; i < 16; ++i)
        result.custom[static_cast<size_t>(i)] = ToColorRef(QColorDialog::customColor(i));
      if (accepted) answer = result;
    }
    if (!answer) return FALSE;
    request->rgbResult = answer->color;
    if (request->lpCustColors) std::copy(answer->custom.begin(), answer->custom.end(), request->lpCustColors);
    return TRUE;
  } catch (...) {
    t_lastDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
}
