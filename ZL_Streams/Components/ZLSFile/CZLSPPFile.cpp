/*
 * Builds and runs the property page on which a user edits a file stream's two paths and its read
 * interval. The page accepts exactly one object and asks it for IZLStreamFile anew whenever it
 * loads or applies. Controls are tied together by their numeric ids: they are set when the widget
 * is built and looked up again to fill the fields and to store them. Edits, including a path
 * picked in the browse dialog, mark the page dirty through the connections made on loading, so the
 * widget must be built before it is loaded.
 */
#include "CZLSPPFile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "CZLSUpDownEdit.h"
#include "platform/commdlg.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{
    .dialogId = 102, .titleId = 103, .docStringId = 105, .helpFileId = 104};

// These bound the arrows only. ApplyPage does not check them, so the 0 that stands for an infinite
// interval can be typed.
constexpr int kIntervalMin = 1;
constexpr int kIntervalMax = 500000;
constexpr ZLSUpDownAccel kIntervalAccel[] = {{0, 1}, {3, 3}, {6, 6}};
// The longest path the dialog hands back, with its terminator.
constexpr std::size_t kPathChars = 261;

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// Id 0 leaves the control without an id, which suits labels that nothing looks up. The control is
// returned so that creation and placing fit in one expression.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// A null BSTR reads as empty text. The length comes from the BSTR itself, not from a search for a
// terminator.
QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// The result owns the new string. Used as a temporary argument, it lives until the put call has
// returned.
Bstr ToBstr(const QString& text) {
  Bstr result;
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

// An internet path names no folder of this machine to start the dialog in.
bool IsInternetPath(const QString& path) {
  for (const char* scheme : {"ftp://", "http://", "https://"})
    if (path.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

CZLSPPFile::CZLSPPFile() noexcept : CZLSPropertyPageImpl(kResources) {}

HRESULT CZLSPPFile::AcceptObjects(std::span<IUnknown* const> objects) {
  // The page shows one set of values, so a selection of several streams is turned down.
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamFile> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

// Null when no object is set or it lacks the interface; callers test for that.
ComPtr<IZLStreamFile> CZLSPPFile::Stream() const {
  ComPtr<IZLStreamFile> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPFile::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* readLabel = Place(new QLabel(QStringLiteral("&In Path:"), page), 0, DialogRect(7, 10, 60, 8));
  auto* readPath = Place(new QLineEdit(page), kReadPathId, DialogRect(7, 20, 160, 14));
  readLabel->setBuddy(readPath);
  auto* readBrowse = Place(new QPushButton(QStringLiteral("..."), page), kReadBrowseId, DialogRect(171, 20, 22, 14));
  auto* writeLabel = Place(new QLabel(QStringLiteral("&Out Path:"), page), 0, DialogRect(7, 40, 60, 8));
  auto* writePath = Place(new QLineEdit(page), kWritePathId, DialogRect(7, 50, 160, 14));
  writeLabel->setBuddy(writePath);
  auto* writeBrowse =
      Place(new QPushButton(QStringLiteral("..."), page), kWriteBrowseId, DialogRect(171, 50, 22, 14));
  auto* intervalLabel =
      Place(new QLabel(QStringLiteral("&Auto-Read Interval (Secs):"), page), 0, DialogRect(7, 74, 100, 8));
  Place(new QLabel(QStringLiteral("(Zero=Infinite)"), page), 0, DialogRect(7, 84, 100, 8));
  auto* interval = Place(new CZLSUpDownEdit(page), kIntervalUpDownId, DialogRect(110, 74, 50, 14));
  // The edit inside the up-down control has an id of its own, because LoadPage and ApplyPage look
  // for a QLineEdit, not for the control around it.
  platform::SetControlId(interval->Edit(), kIntervalId);
  interval->SetArrowRange(kIntervalMin, kIntervalMax);
  interval->SetAccelerations({std::begin(kIntervalAccel), std::end(kIntervalAccel)});
  intervalLabel->setBuddy(interval);
  // With the page as context, the connection ends when the page is destroyed, and so does the use
  // of the captured edit.
  QObject::connect(readBrowse, &QPushButton::clicked, page, [this, readPath] { Browse(readPath); });
  QObject::connect(writeBrowse, &QPushButton::clicked, page, [this, writePath] { Browse(writePath); });
  return page;
}

void CZLSPPFile::LoadPage(QWidget& page) {
  ComPtr<IZLStreamFile> stream = Stream();
  auto* readPath = platform::FindControl<QLineEdit>(&page, kReadPathId);
  auto* writePath = platform::FindControl<QLineEdit>(&page, kWritePathId);
  auto* interval = platform::FindControl<QLineEdit>(&page, kIntervalId);
  if (!stream || !readPath || !writePath || !interval) return;

  Bstr read;
  stream->get_ReadPath(read.Out());
  Bstr write;
  stream->get_WritePath(write.Out());
  LONG seconds = 0;
  stream->get_ReadInterval(&seconds);
  {
    // The blockers last to the end of this inner block, so the interval below is set with its
    // signals on.
    const QSignalBlocker readBlocker(readPath);
    const QSignalBlocker writeBlocker(writePath);
    readPath->setText(FromBstr(read.Get()));
    writePath->setText(FromBstr(write.Get()));
  }
  // Not blocked: the arrows take their value from the edit's text signal.
  interval->setText(QString::number(seconds));
  // Connected after the fields are filled, so the unblocked interval text set above does not reach
  // the handlers made here.
  for (QLineEdit* edit : {readPath, writePath, interval})
    QObject::connect(edit, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
}

void CZLSPPFile::Browse(QLineEdit* path) {
  const QString current = path->text();
  // Zero-filled, so the dialog starts with an empty name unless the current path is copied in.
  std::vector<WCHAR> file(kPathChars, 0);
  std::u16string folder;
  if (!current.isEmpty() && !IsInternetPath(current)) {
    const std::u16string text = current.toStdU16String();
    // Up to 260 characters fit and leave the last zero as terminator. A longer path is not offered
    // as the name, but its folder is still used.
    if (text.size() < kPathChars) std::copy(text.begin(), text.end(), file.begin());
    // Either slash ends the folder: C:/data/in.xml starts the dialog in C:/data. A bare file name
    // gives none, and a null folder is passed.
    const std::size_t slash = text.find_last_of(u"/\\");
    if (slash != std::u16string::npos) folder = text.substr(0, slash);
  }
  // Pairs of label and pattern, each ended by a zero; the literal's own terminator adds the second
  // zero that closes the list.
  static constexpr WCHAR kFilter[] = u"All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0";
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = GetActiveWindow();
  request.lpstrFilter = kFilter;
  request.nFilterIndex = 1;
  request.lpstrFile = file.data();
  request.nMaxFile = static_cast<DWORD>(file.size());
  request.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  request.lpstrDefExt = u"*";
  request.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&request)) return;
  // The signal is not blocked here, so a picked file marks the page dirty as typing does.
  path->setText(QString::fromUtf16(file.data()));
}

// The three values are read before anything is stored: a bad interval
// leaves both paths as they were too.
HRESULT CZLSPPFile::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamFile> stream = Stream();
  auto* readPath = platform::FindControl<QLineEdit>(&page, kReadPathId);
  auto* writePath = platform::FindControl<QLineEdit>(&page, kWritePathId);
  auto* interval = platform::FindControl<QLineEdit>(&page, kIntervalId);
  if (!stream || !readPath || !writePath || !interval) return E_UNEXPECTED;

  bool ok = false;
  // Spaces around the number are allowed: " 15 " gives 15. Empty text, other characters or a
  // number beyond int clear ok.
  const LONG seconds = interval->text().trimmed().toInt(&ok);
  if (!ok) {
    MessageBeep(MB_OK);
    interval->setFocus();
    return E_INVALIDARG;
  }
  // Each put takes effect at once. If a later one fails, the values stored before it stay in the
  // stream.
  HRESULT hr = stream->put_ReadPath(ToBstr(readPath->text()).Get());
  if (FAILED(hr)) return hr;
  hr = stream->put_WritePath(ToBstr(writePath->text()).Get());
  if (FAILED(hr)) return hr;
  hr = stream->put_ReadInterval(seconds);
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    interval->setFocus();
    return hr;
  }
  return S_OK;
}
