#include "CLinkStatic.h"

#include <QEvent>
#include <QMouseEvent>

#include "platform/commdlg.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

CLinkStatic::CLinkStatic(QWidget* parent) : QLabel(parent) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  UpdateLook();
}

void CLinkStatic::SetTarget(const QString& target) {
  target_ = target;
  setToolTip(target);
}

void CLinkStatic::Open() {
  INT_PTR result;
  {
    platform::WaitCursor wait;
    if (target_.isEmpty()) target_ = text();
    const std::u16string target(reinterpret_cast<const char16_t*>(target_.utf16()),
                                static_cast<size_t>(target_.size()));
    result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(platform::HwndFromWidget(window()), u"open",
                                                target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  }
  if (result <= 32) {
    MessageBeep(MB_OK);
    return;
  }
  visited_ = true;
  UpdateLook();
  update();
}

void CLinkStatic::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Open();
}

void CLinkStatic::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The dialog's new background may call for the light form of the colour.
  if (event->type() == QEvent::PaletteChange) UpdateLook();
}

void CLinkStatic::UpdateLook() {
  // The link keeps its own colour whatever the dialog's colours are, in a
  // light form on a dark background so that it reads.
  QColor colour = platform::ToQColor(visited_ ? visitedColour_ : linkColour_);
  const QColor background = palette().color(QPalette::Window);
  if (background.lightness() < 128 && colour.lightness() < 160)
    colour.setHsl(colour.hslHue(), colour.hslSaturation(), 180);
  if (palette().color(QPalette::WindowText) == colour) return;
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, colour);
  setPalette(colours);
}
