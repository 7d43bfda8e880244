/*
 * Builds and runs the property page for the user names and passwords a file stream uses for
 * reading and writing. One table pairs each control id with the stream's getter and setter, and
 * both loading and applying walk it, so the two cannot differ in which fields they cover. The
 * stream is asked for its interface anew each time. Loading also connects the edits that mark the
 * page dirty.
 */
#include "CZLSPPFileInet.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{
    .dialogId = 110, .titleId = 111, .docStringId = 113, .helpFileId = 112};

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// Position and size are set in any case, the id only when it is not 0; LoadPage and ApplyPage find
// the edits by that id.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// Empty text becomes an empty BSTR, not a null one.
Bstr ToBstr(const QString& text) {
  Bstr result;
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

// The fields in the order the page stores them.
struct Field {
  int id;
  // Pointers to interface methods, called on whichever stream the page holds at the time.
  HRESULT (IZLStreamFile::*get)(BSTR*);
  HRESULT (IZLStreamFile::*put)(BSTR);
};
// A new field needs a row here and a control with the same id in CreatePageWidget. Without the
// control, LoadPage skips the row but ApplyPage fails.
constexpr Field kFields[] = {
    {CZLSPPFileInet::kReadUserId, &IZLStreamFile::get_ReadUser, &IZLStreamFile::put_ReadUser},
    {CZLSPPFileInet::kReadPasswordId, &IZLStreamFile::get_ReadPassword, &IZLStreamFile::put_ReadPassword},
    {CZLSPPFileInet::kWriteUserId, &IZLStreamFile::get_WriteUser, &IZLStreamFile::put_WriteUser},
    {CZLSPPFileInet::kWritePasswordId, &IZLStreamFile::get_WritePassword, &IZLStreamFile::put_WritePassword},
};

}  // namespace

CZLSPPFileInet::CZLSPPFileInet() noexcept : CZLSPropertyPageImpl(kResources) {}

// Only tests for the interface; the pointer obtained is released on return.
HRESULT CZLSPPFileInet::AcceptObjects(std::span<IUnknown* const> objects) {
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamFile> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

ComPtr<IZLStreamFile> CZLSPPFileInet::Stream() const {
  ComPtr<IZLStreamFile> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPFileInet::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  struct Group {
    const char* title;
    int top;
    int userId;
    int passwordId;
  };
  // Both groups share one layout, shifted by top: the user edit sits at 7 + 12 = 19 in the first
  // and 60 + 12 = 72 in the second.
  for (const Group& group : {Group{"&Input", 7, kReadUserId, kReadPasswordId},
                             Group{"&Output", 60, kWriteUserId, kWritePasswordId}}) {
    // The edits are children of the page, not of the box, so their coordinates count from the
    // page. The box is made first and so lies beneath them.
    Place(new QGroupBox(QString::fromLatin1(group.title), page), 0, DialogRect(7, group.top, 186, 50));
    auto* userLabel =
        Place(new QLabel(QStringLiteral("&User:"), page), 0, DialogRect(14, group.top + 14, 45, 8));
    auto* user = Place(new QLineEdit(page), group.userId, DialogRect(62, group.top + 12, 120, 14));
    userLabel->setBuddy(user);
    auto* passwordLabel =
        Place(new QLabel(QStringLiteral("&Password:"), page), 0, DialogRect(14, group.top + 32, 45, 8));
    auto* password = Place(new QLineEdit(page), group.passwordId, DialogRect(62, group.top + 30, 120, 14));
    platform::MakeSecretEdit(password);
    passwordLabel->setBuddy(password);
  }
  return page;
}

void CZLSPPFileInet::LoadPage(QWidget& page) {
  ComPtr<IZLStreamFile> stream = Stream();
  if (!stream) return;
  for (const Field& field : kFields) {
    auto* edit = platform::FindControl<QLineEdit>(&page, field.id);
    if (!edit) continue;
    Bstr value;
    (stream.Get()->*field.get)(value.Out());
    {
      // Ends with the inner block, before the connection below, so typing afterwards is signalled
      // as usual.
      const QSignalBlocker blocker(edit);
      edit->setText(FromBstr(value.Get()));
    }
    QObject::connect(edit, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
  }
}

HRESULT CZLSPPFileInet::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamFile> stream = Stream();
  if (!stream) return E_UNEXPECTED;
  for (const Field& field : kFields) {
    auto* edit = platform::FindControl<QLineEdit>(&page, field.id);
    if (!edit) return E_UNEXPECTED;
    // The stream copies the text, so the temporary may be freed once the call returns.
    const HRESULT hr = (stream.Get()->*field.put)(ToBstr(edit->text()).Get());
    if (FAILED(hr)) {
      // The focus shows which field was refused. Fields earlier in the table are already stored
      // and stay so: if the write user fails, both read values have changed.
      edit->setFocus();
      return hr;
    }
  }
  return S_OK;
}
