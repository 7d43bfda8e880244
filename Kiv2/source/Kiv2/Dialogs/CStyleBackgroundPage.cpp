/*
 * Shows a style's background colour and image path and writes them back. Load reads both
 * properties through IDispatch and converts them to the types the controls need, Browse changes
 * just the text of the path, and Apply hands both values to the style's setters. Nothing reaches
 * the style before Apply, and the controls must have been created before Load runs.
 */
#include "CStyleBackgroundPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

#include "CColorButton.h"
#include "CImageFileDialog.h"
#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/dispatch.h"
#include "platform/qt_dialogs.h"
#include "platform/variant.h"

namespace {

// These ids are what ReadAs passes to Invoke; writing goes through the setters and does not use
// them.
constexpr DISPID kBkColorId = 0x4001;
constexpr DISPID kBkImageId = 0x4002;

// Sizes are taken from converted edges, so rounding opens no gaps between neighbours.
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

// The property read through IDispatch, converted to `type`; nothing when the
// read fails, yields no value or does not convert.
std::optional<platform::Variant> ReadAs(IKiv2Style* style, DISPID id, VARTYPE type) {
  if (!style) return std::nullopt;
  DISPPARAMS none{};
  platform::Variant value;
  // A property read takes no arguments, hence the empty parameter block. An empty result counts as
  // no value, because converting it would yield a plausible 0 or empty string.
  if (FAILED(style->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.Out(), nullptr,
                           nullptr)) ||
      value.vt == VT_EMPTY)
    return std::nullopt;
  platform::Variant converted;
  if (FAILED(VariantChangeType(converted.Out(), &value, 0, type)) || converted.vt != type)
    return std::nullopt;
  return converted;
}

}  // namespace

void CStyleBackgroundPage::CreateControls(QWidget* window) {
  Place(new QLabel(QStringLiteral("Background Color:"), window), 0, Units(2, 0, 80, 8));
  color_ = Place(new CColorButton(kColorId, window), 0, Units(29, 13, 41, 13));
  Place(new QLabel(QStringLiteral("Background Image:"), window), 0, Units(3, 50, 80, 8));
  image_ = Place(new QLineEdit(window), kImageId, Units(0, 62, 200, 13));
  // The path can be chosen or loaded but not typed, so the length limit applied in Browse cannot
  // be bypassed from the keyboard.
  image_->setReadOnly(true);
  auto* browse =
      Place(new QPushButton(QStringLiteral("..."), window), kBrowseId, Units(202, 62, 16, 13));
  // Without this the button could become the dialog's default and open the file dialog on Enter.
  browse->setAutoDefault(false);
  QObject::connect(browse, &QPushButton::clicked, window, [this] { Browse(); });
  platform::ChainFocusInCreationOrder(window);
}

void CStyleBackgroundPage::Load() {
  const auto color = ReadAs(Style(), kBkColorId, VT_UI4);
  // A colour that cannot be read is shown as 0.
  color_->SetColor(color ? color->ulVal : 0);
  // An unreadable image leaves the edit as it is. The length is taken from the BSTR itself, not
  // from a search for a terminator.
  if (const auto image = ReadAs(Style(), kBkImageId, VT_BSTR))
    image_->setText(
        QString::fromUtf16(image->bstrVal, static_cast<qsizetype>(SysStringLen(image->bstrVal))));
}

void CStyleBackgroundPage::Browse() {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
  // An answer other than 1 leaves the present path in place.
  if (dialog.Run() != 1) return;
  // A longer path is cut: of 300 characters the first 259 are kept.
  const std::u16string path = dialog.FileName().substr(0, kMaxImagePath);
  if (image_) image_->setText(QString::fromStdU16String(path));
}

void CStyleBackgroundPage::Apply() {
  IKiv2Style* style = Style();
  // The control pointers are null until CreateControls has run, so applying a page that was not
  // created changes nothing.
  if (!style || !color_ || !image_) return;
  // A style keeps any value it is given; what the setters answer is not
  // looked at.
  platform::Variant color;
  // The type tag must agree with the member filled next; it is also the type Load converts the
  // colour to.
  color.vt = VT_UI4;
  color.ulVal = color_->Color();
  style->put_bkColor(color);
  const std::u16string path = image_->text().toStdU16String();
  style->put_bkImage(platform::Variant(std::u16string_view(path)));
}
