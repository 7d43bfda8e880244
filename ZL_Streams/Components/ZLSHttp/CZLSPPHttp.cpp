/*
 * Builds the property page on which a user edits the client settings of one HTTP stream object.
 * AcceptObjects admits a single object that offers IZLStreamHttp, CreatePageWidget lays out the
 * controls, LoadPage fills them from the stream, and ApplyPage checks them and writes them back.
 * The controls are found again by their ids on each load and apply, so the page keeps no pointers
 * to them. A change made by the user calls MarkDirty, while the filling done by LoadPage does not.
 */
#include "CZLSPPHttp.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{
    .dialogId = 102, .titleId = 103, .docStringId = 105, .helpFileId = 104};

// The order matters: LoadPage falls back to the first entry when the stream's verb is not in this
// list and nothing was selected before.
constexpr const char* kVerbs[] = {"POST", "GET", "PUT"};

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// An id of 0 means the control gets none, as for the labels, which are not looked up later. The
// control is returned with its own type so that creation and placement fit in one expression.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// The length comes from the BSTR itself, so a NUL inside the text does not cut it short.
QString FromBstr(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// Empty text gives a BSTR of length zero, not a null one; null comes out only when the allocation
// fails.
Bstr ToBstr(const QString& text) {
  Bstr result;
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

// The first five ports of every thousand from 80 on, right-aligned in five
// places so that the text order is the numeric order.
QStringList HttpPortTexts() {
  // Bases run 80, 1080, 2080 up to 31080, each with offsets 0 to 4. That makes 32 * 5 = 160 texts,
  // from "   80" to "31084".
  QStringList texts;
  for (int base = 80; base < 32000; base += 1000)
    for (int offset = 0; offset < 5; ++offset)
      texts.push_back(QStringLiteral("%1").arg(base + offset, 5));
  return texts;
}

}  // namespace

CZLSPPHttp::CZLSPPHttp() noexcept : CZLSPropertyPageImpl(kResources) {}

HRESULT CZLSPPHttp::AcceptObjects(std::span<IUnknown* const> objects) {
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamHttp> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamHttp, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

// Queries the interface afresh on each call and returns an empty pointer when the page has no
// object, so callers must test the result.
ComPtr<IZLStreamHttp> CZLSPPHttp::Stream() const {
  ComPtr<IZLStreamHttp> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamHttp, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPHttp::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* portLabel = Place(new QLabel(QStringLiteral("&Port:"), page), 0, DialogRect(7, 10, 40, 8));
  auto* port = Place(new QComboBox(page), kPortId, DialogRect(50, 8, 55, 80));
  port->setEditable(true);
  portLabel->setBuddy(port);
  auto* verbLabel = Place(new QLabel(QStringLiteral("Http &Verb:"), page), 0, DialogRect(110, 10, 38, 8));
  auto* verb = Place(new QComboBox(page), kVerbId, DialogRect(150, 8, 43, 60));
  verbLabel->setBuddy(verb);
  struct Row {
    const char* label;
    int id;
    int top;
  };
  for (const Row& row : {Row{"U&RL:", kUrlId, 30}, Row{"&User:", kUserId, 50}, Row{"&Password:", kPasswordId, 70}}) {
    auto* label = Place(new QLabel(QString::fromLatin1(row.label), page), 0, DialogRect(7, row.top + 2, 40, 8));
    auto* edit = Place(new QLineEdit(page), row.id, DialogRect(50, row.top, 143, 14));
    label->setBuddy(edit);
  }
  // The password is a secret: shown masked, stored as typed.
  platform::MakeSecretEdit(platform::FindControl<QLineEdit>(page, kPasswordId));
  return page;
}

void CZLSPPHttp::LoadPage(QWidget& page) {
  ComPtr<IZLStreamHttp> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* verb = platform::FindControl<QComboBox>(&page, kVerbId);
  auto* url = platform::FindControl<QLineEdit>(&page, kUrlId);
  auto* user = platform::FindControl<QLineEdit>(&page, kUserId);
  auto* password = platform::FindControl<QLineEdit>(&page, kPasswordId);
  if (!stream || !port || !verb || !url || !user || !password) return;

  LONG portNumber = 0;
  stream->get_Port(&portNumber);
  Bstr verbText;
  stream->get_Verb(verbText.Out());
  Bstr urlText;
  stream->get_Url(urlText.Out());
  Bstr userText;
  stream->get_User(userText.Out());
  Bstr passwordText;
  stream->get_Password(passwordText.Out());
  {
    // The blockers last to the end of this block. Without them, clearing and filling would emit
    // change signals to whatever is already connected to the controls.
    const QSignalBlocker portBlocker(port);
    const QSignalBlocker verbBlocker(verb);
    const QSignalBlocker urlBlocker(url);
    const QSignalBlocker userBlocker(user);
    const QSignalBlocker passwordBlocker(password);
    port->clear();
    port->addItems(HttpPortTexts());
    // The number is set as edit text and not as a selection, so a port outside the preset list,
    // such as 8443, is shown as well.
    port->setEditText(QString::number(portNumber));
    // Read before clear(), which resets the index to -1.
    const int previous = verb->currentIndex();
    verb->clear();
    for (const char* name : kVerbs) verb->addItem(QString::fromLatin1(name));
    // Only the exact text selects a verb; anything else keeps the selection
    // the list had.
    const int found = verb->findText(FromBstr(verbText.Get()), Qt::MatchExactly | Qt::MatchCaseSensitive);
    verb->setCurrentIndex(found >= 0 ? found : (previous >= 0 ? previous : 0));
    url->setText(FromBstr(urlText.Get()));
    user->setText(FromBstr(userText.Get()));
    password->setText(FromBstr(passwordText.Get()));
  }
  // Connected only after the controls are filled, so that loading does not mark the page changed.
  // The port needs two signals, one for picking a preset and one for typing.
  QObject::connect(port, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  QObject::connect(port, &QComboBox::editTextChanged, &page, [this] { MarkDirty(); });
  QObject::connect(verb, &QComboBox::currentIndexChanged, &page, [this] { MarkDirty(); });
  for (QLineEdit* edit : {url, user, password})
    QObject::connect(edit, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
}

// The port and the verb are read before anything is stored: either one
// unreadable leaves the stream as it was.
HRESULT CZLSPPHttp::ApplyPage(QWidget& page) {
  ComPtr<IZLStreamHttp> stream = Stream();
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* verb = platform::FindControl<QComboBox>(&page, kVerbId);
  auto* url = platform::FindControl<QLineEdit>(&page, kUrlId);
  auto* user = platform::FindControl<QLineEdit>(&page, kUserId);
  auto* password = platform::FindControl<QLineEdit>(&page, kPasswordId);
  if (!stream || !port || !verb || !url || !user || !password) return E_UNEXPECTED;

  // Preset texts are right-aligned: the blanks are not part of the number.
  bool ok = false;
  // "   80" is trimmed and read as 80; empty text or "80x" clears ok. The range is not checked
  // here: 70000 parses, and put_Port then refuses it.
  const LONG portNumber = port->currentText().trimmed().toInt(&ok);
  if (!ok) {
    MessageBeep(MB_OK);
    port->setFocus();
    return E_INVALIDARG;
  }
  if (verb->currentIndex() < 0) {
    MessageBeep(MB_OK);
    verb->setFocus();
    return E_INVALIDARG;
  }
  // The port goes first because its setter is the one that can refuse a value, and a refusal then
  // leaves the other settings untouched. Each setter stores at once, so a later failure keeps what
  // was stored before it.
  HRESULT hr = stream->put_Port(portNumber);
  if (FAILED(hr)) {
    MessageBeep(MB_OK);
    port->setFocus();
    return hr;
  }
  hr = stream->put_Verb(ToBstr(verb->currentText()).Get());
  if (FAILED(hr)) return hr;
  hr = stream->put_Url(ToBstr(url->text()).Get());
  if (FAILED(hr)) return hr;
  hr = stream->put_User(ToBstr(user->text()).Get());
  if (FAILED(hr)) return hr;
  return stream->put_Password(ToBstr(password->text()).Get());
}
