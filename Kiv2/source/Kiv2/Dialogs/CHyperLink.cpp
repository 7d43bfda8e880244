/*
 * A label that works as a link: a left click, Enter or Space opens its text through the shell. The
 * text is also the target, so changing it changes where the link leads. Both input handlers go
 * through Navigate, which marks the link visited and refreshes its colour.
 */
#include "CHyperLink.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <string>

#include "platform/commdlg.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registry.h"

namespace {

// The user's own link colours, where the browser settings keep them.
constexpr char16_t kSettingsKey[] = u"Software\\Microsoft\\Internet Explorer\\Settings";

QString ReadSetting(HKEY key, const char16_t* name) {
  WCHAR text[64] = {};
  DWORD type = 0;
  // One character is held back, so the zeroed buffer stays terminated even if the stored value is
  // not. A longer value fails the query and reads as empty.
  DWORD bytes = sizeof text - sizeof(WCHAR);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return QString::fromUtf16(text);
}

}  // namespace

CHyperLink::CHyperLink(const QString& target, QWidget* parent) : QLabel(target, parent) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ParseColour(ReadSetting(key, u"Anchor Color"), &linkColour_);
    ParseColour(ReadSetting(key, u"Anchor Color Visited"), &visitedColour_);
    RegCloseKey(key);
  }
  if (parent) setFont(parent->font());
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(target);
  UpdateLook();
}

// "0,102,204" is accepted; "0,102" and "0,102,256" are refused and leave the colour as it was, as
// does the empty text of a missing setting.
bool CHyperLink::ParseColour(const QString& text, COLORREF* colour) {
  const QStringList parts = text.split(u',');
  if (parts.size() != 3) return false;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    values[i] = parts[i].trimmed().toInt(&ok, 10);
    if (!ok || values[i] < 0 || values[i] > 255) return false;
  }
  *colour = RGB(values[0], values[1], values[2]);
  return true;
}

void CHyperLink::Navigate() {
  const std::u16string target = text().toStdU16String();
  ShellExecuteW(platform::HwndFromWidget(window()), u"open", target.c_str(), nullptr, nullptr,
                SW_SHOWNORMAL);
  // Set whatever the shell call returns, and kept only in this label.
  visited_ = true;
  UpdateLook();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing the button outside the label abandons the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Navigate();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      event->key() == Qt::Key_Space) {
    Navigate();
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

void CHyperLink::UpdateLook() {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, platform::ToQColor(CurrentColour()));
  setPalette(colours);
}
