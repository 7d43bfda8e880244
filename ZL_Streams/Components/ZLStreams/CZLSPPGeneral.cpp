/*
 * Carries a stream's enable, name and encryption settings into controls and back, and offers the
 * registered stream classes as types. LoadPage fills the controls before it connects their
 * signals, so loading does not count as an edit. ApplyPage writes everything except the type,
 * which goes to the parent window the moment it is picked. A pick is known only by its index, so
 * FillTypes keeps types_ parallel to the combo box.
 */
#include "CZLSPPGeneral.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <optional>

#include "CategoryClassCache.h"
#include "ZLSWizardMessages.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/qt_picture.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "platform/window.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPPGeneral.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPPGeneral",
    .friendlyName = u"CZLSPPGeneral Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 106, .titleId = 107, .docStringId = 109, .helpFileId = 108};

constexpr int kEnableId = 207;
constexpr int kTypeId = 206;
constexpr int kNameId = 205;
constexpr int kEncryptId = 245;
constexpr int kKeyId = 246;

// Himetric units per inch.
constexpr int kHimetricPerInch = 2540;

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// An id of 0 marks a control that is never looked up again, such as a label or the group box.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// The stream's current type as a CLSID: its Type in registry form, else as
// a ProgID; nothing otherwise.
std::optional<CLSID> CurrentType(IZLStream& stream) {
  platform::Variant type;
  if (FAILED(stream.get_Type(type.Out())) || type.vt != VT_BSTR || !type.bstrVal) return {};
  CLSID clsid{};
  if (SUCCEEDED(CLSIDFromString(type.bstrVal, &clsid))) return clsid;
  if (SUCCEEDED(CLSIDFromProgID(type.bstrVal, &clsid))) return clsid;
  return {};
}

// The length comes from the BSTR itself, so embedded nulls survive; a null BSTR reads as empty
// text.
QString BoxText(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

Bstr ToBstr(const QString& text) {
  Bstr result;
  // Attach hands the allocation to the Bstr, which then frees it. Empty text gives an allocated
  // string of length 0, not null.
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

}  // namespace

CZLSPPGeneral::CZLSPPGeneral() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPGeneral::Registration() noexcept { return kRegistration; }

std::vector<CLSID> CZLSPPGeneral::StreamClasses() { return CategoryClassCache(CATID_ZLStream); }

HRESULT CZLSPPGeneral::AcceptObjects(std::span<IUnknown* const> objects) {
  return AcceptOneStream(objects);
}

HRESULT CZLSPPGeneral::CheckActivate(BOOL modal) {
  // The page lives only inside the wizard.
  if (modal) return E_INVALIDARG;
  // Activation is refused without a stream, so SetObjects has to come first, as it does in the
  // wizard's BuildPages.
  return Stream() ? S_OK : E_POINTER;
}

// Queried afresh on each call, so the page follows whatever object it was given last. The result
// is null when there is no object or it is not a stream.
ComPtr<IZLStream> CZLSPPGeneral::Stream() const {
  ComPtr<IZLStream> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

// Positions are in dialog units and scale with the dialog font. Qt tabs through controls in the
// order they are created, so moving these lines changes the tab order. The buddies let a label's
// mnemonic, such as Alt+T, reach the field beside it.
QWidget* CZLSPPGeneral::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  Place(new QCheckBox(QStringLiteral("&Enable"), page), kEnableId, DialogRect(17, 22, 38, 10));
  auto* typeLabel = Place(new QLabel(QStringLiteral("&Type:"), page), 0, DialogRect(21, 41, 19, 8));
  auto* type = Place(new QComboBox(page), kTypeId, DialogRect(43, 39, 132, 14));
  typeLabel->setBuddy(type);
  auto* nameLabel = Place(new QLabel(QStringLiteral("&Name:"), page), 0, DialogRect(19, 61, 22, 8));
  auto* name = Place(new QLineEdit(page), kNameId, DialogRect(44, 58, 130, 14));
  nameLabel->setBuddy(name);
  Place(new QGroupBox(QStringLiteral("Security"), page), 0, DialogRect(15, 78, 170, 32));
  Place(new QCheckBox(QStringLiteral("En&crypt"), page), kEncryptId, DialogRect(22, 91, 40, 10));
  auto* keyLabel = Place(new QLabel(QStringLiteral("Ke&y:"), page), 0, DialogRect(71, 91, 15, 8));
  auto* key = Place(new QLineEdit(page), kKeyId, DialogRect(89, 89, 91, 14));
  platform::MakeSecretEdit(key);
  keyLabel->setBuddy(key);
  // The group box was made before the controls it frames, so it stays
  // behind them.
  return page;
}

void CZLSPPGeneral::LoadPage(QWidget& page) {
  ComPtr<IZLStream> stream = Stream();
  auto* enable = platform::FindControl<QCheckBox>(&page, kEnableId);
  auto* type = platform::FindControl<QComboBox>(&page, kTypeId);
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  auto* encrypt = platform::FindControl<QCheckBox>(&page, kEncryptId);
  auto* key = platform::FindControl<QLineEdit>(&page, kKeyId);
  // With no stream or a control missing, nothing is filled or connected, so the page cannot become
  // dirty.
  if (!stream || !enable || !type || !name || !encrypt || !key) return;

  // A stream that cannot say counts as enabled.
  VARIANT_BOOL enabled = VARIANT_TRUE;
  if (FAILED(stream->get_Enable(&enabled))) enabled = VARIANT_TRUE;
  Bstr streamName;
  // The results of this call and get_Encrypted are not examined: if they fail, the starting
  // values, an empty name and no encryption, are shown.
  stream->get_Name(streamName.Out());
  VARIANT_BOOL encrypted = VARIANT_FALSE;
  stream->get_Encrypted(&encrypted);

  enable->setChecked(enabled != VARIANT_FALSE);
  name->setText(BoxText(streamName.Get()));
  encrypt->setChecked(encrypted != VARIANT_FALSE);
  // The field never shows the stream's key. The placeholder stands in for it, and ApplyPage writes
  // a key only when the text differs.
  key->setText(QString::fromUtf16(kKeyPlaceholder));
  FillTypes(*stream, *type);

  // Connected after the fill, because setText raises textChanged and would mark the page dirty.
  // The page is the context object, so the connections end with it and the captured reference is
  // not used afterwards.
  QObject::connect(enable, &QCheckBox::clicked, &page, [this] { MarkDirty(); });
  QObject::connect(encrypt, &QCheckBox::clicked, &page, [this] { MarkDirty(); });
  QObject::connect(name, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
  QObject::connect(key, &QLineEdit::textChanged, &page, [this] { MarkDirty(); });
  QObject::connect(type, &QComboBox::currentIndexChanged, &page,
                   [this, &page](int index) { OnTypeSelected(page, index); });
}

// Creates an instance of each registered class to ask for its name and picture. A class that
// cannot be created or named is left out; one without a picture is listed with an empty icon.
void CZLSPPGeneral::FillTypes(IZLStream& stream, QComboBox& box) {
  // The fill's own selection neither marks the page nor tells the wizard.
  const QSignalBlocker blocker(&box);
  box.clear();
  types_.clear();
  pictures_.clear();
  const std::optional<CLSID> current = CurrentType(stream);
  for (const CLSID& clsid : StreamClasses()) {
    ComPtr<IZLStream> instance;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                                instance.ReleaseAndGetVoidAddressOf())) ||
        !instance)
      continue;
    Bstr typeName;
    if (FAILED(instance->get_TypeName(typeName.Out())) || typeName.IsNull()) continue;
    ComPtr<IPicture> picture;
    if (FAILED(instance->get_Picture(picture.ReleaseAndGetAddressOf()))) picture.Reset();
    QIcon icon;
    if (picture) {
      icon = platform::QIconFromPicture(picture.Get());
      OLE_XSIZE_HIMETRIC width = 0;
      OLE_YSIZE_HIMETRIC height = 0;
      if (SUCCEEDED(picture->get_Width(&width)) && SUCCEEDED(picture->get_Height(&height)) &&
          width > 0 && height > 0) {
        const int dpiX = box.logicalDpiX();
        const int dpiY = box.logicalDpiY();
        // Himetric to pixels: a width of 847 at 96 dpi is 847 * 96 / 2540 = 32. The icon size
        // belongs to the whole box, so the last picture with a usable size decides it, up to 64 by
        // 64.
        box.setIconSize(QSize(width * dpiX / kHimetricPerInch, height * dpiY / kHimetricPerInch)
                            .boundedTo(QSize(64, 64)));
      }
    }
    box.addItem(icon, BoxText(typeName.Get()));
    // Pushed together with addItem and after the last continue, so a skipped class leaves no gap
    // and one index fits the box and both vectors.
    types_.push_back(clsid);
    pictures_.push_back(picture);
    if (current && IsEqualGUID(*current, clsid)) box.setCurrentIndex(box.count() - 1);
  }
  // QComboBox selects the first item added to an empty box by itself. If the stream's type is not
  // in the list, index 0 would pass for it: with A and B listed and C current, types_[0] is A, so
  // the selection is cleared.
  if (!current || box.currentIndex() < 0 || !IsEqualGUID(types_[box.currentIndex()], *current))
    box.setCurrentIndex(-1);
}

void CZLSPPGeneral::OnTypeSelected(QWidget& page, int index) {
  MarkDirty();
  if (index < 0 || static_cast<size_t>(index) >= types_.size()) return;
  // A copy: the wizard may rebuild while it handles the message.
  CLSID picked = types_[static_cast<size_t>(index)];
  const HWND parent = platform::HwndFromWidget(page.parentWidget());
  // Sent, not posted: the message carries the address of a local variable, which has to live until
  // the wizard has copied the value.
  if (parent)
    SendMessageW(parent, WM_ZLSCONFIG_TYPESELECTED, reinterpret_cast<WPARAM>(&picked), 0);
}

// Writes to the object the sheet handed over, which in this wizard is the working clone, so the
// caller's stream is not changed here. The type is not written, since the wizard's Retype has
// already set it.
HRESULT CZLSPPGeneral::ApplyPage(QWidget& page) {
  ComPtr<IZLStream> stream = Stream();
  auto* enable = platform::FindControl<QCheckBox>(&page, kEnableId);
  auto* name = platform::FindControl<QLineEdit>(&page, kNameId);
  auto* encrypt = platform::FindControl<QCheckBox>(&page, kEncryptId);
  auto* key = platform::FindControl<QLineEdit>(&page, kKeyId);
  if (!stream || !enable || !name || !encrypt || !key) return E_UNEXPECTED;
  // The puts validate nothing this page can produce: their results are not
  // examined.
  stream->put_Enable(enable->isChecked() ? VARIANT_TRUE : VARIANT_FALSE);
  stream->put_Name(ToBstr(name->text()).Get());
  stream->put_Encrypted(encrypt->isChecked() ? VARIANT_TRUE : VARIANT_FALSE);
  const QString keyText = key->text();
  // Untouched placeholder text means the key was not edited; writing it would replace the stream's
  // real key with the placeholder.
  if (keyText != QString::fromUtf16(kKeyPlaceholder)) stream->put_SessionKey(ToBstr(keyText).Get());
  return S_OK;
}
