#include "CLinkStatic.h"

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

void CLinkStatic::UpdateLook() {
  // The link keeps its own colour whatever the dialog's colours are.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText,
                   platform::ToQColor(visited_ ? visitedColour_ : linkColour_));
  setPalette(colours);
}
