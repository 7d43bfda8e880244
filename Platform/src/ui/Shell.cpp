// ShellExecute over the desktop's URL handlers, the system-information
// command, and reading a screen pixel.
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <string>

#include "platform/commdlg.h"
#include "platform/log.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/unicode.h"
#include "ui/GuiThreadCheck.h"
#include "ui/ResponderSlot.h"

namespace platform {
namespace {

// Answers ShellExecuteW by copying the caller's strings into a request and giving it to an
// installed responder or, without one, to Open, which chooses between the system-information
// display and the desktop's URL handler. Outcomes travel as INT_PTR codes and become an HINSTANCE
// only at the exported call, where values above 32 mean success. GetScreenPixel stands apart from
// this path and grabs a one-pixel image on the GUI thread.
constexpr INT_PTR kShellSuccess = 42;

ui::ResponderSlot<ShellResponder>& Responder() {
  static ui::ResponderSlot<ShellResponder> slot;
  return slot;
}

HINSTANCE ShellResult(INT_PTR value) { return reinterpret_cast<HINSTANCE>(value); }

// Null becomes an empty string, so Open treats a missing verb like an empty one.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return QString::fromUtf16(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf16(b.data(), static_cast<qsizetype>(b.size())),
                      Qt::CaseInsensitive) == 0;
}

// HKLM\Software\Zanovar\Platform "SystemInfoCommand", empty when unset.
std::u16string SystemInfoCommand() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return {};
  std::u16string value;
  DWORD type = 0, size = 0;
  // The first query fetches only type and size; a value of another type counts as unset.
  if (RegQueryValueExW(key, u"SystemInfoCommand", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    // The size is in bytes: "ab" stored with its terminator is 6 bytes, so 3 units, and the loop
    // below trims the trailing null.
    value.resize(size / sizeof(WCHAR));
    if (RegQueryValueExW(key, u"SystemInfoCommand", nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
      value.clear();
    while (!value.empty() && value.back() == 0) value.pop_back();
  }
  RegCloseKey(key);
  return value;
}

std::u16string SystemFacts() {
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  // Integer division rounds down, so 1,572,864 bytes show as "1 MB".
  const auto megabytes = [](SIZE_T bytes) {
    return Utf8ToUtf16(std::to_string(bytes / (1024 * 1024)) + " MB");
  };
  return u"Operating system: " + OperatingSystemName() + u"\nProcessor: " + ProcessorName() +
         u"\nUser: " + UserName() + u"\nPhysical memory: " + megabytes(memory.dwTotalPhys) +
         u" (" + megabytes(memory.dwAvailPhys) + u" free)\nXML: " + XmlLibraryLine();
}

// The configured command is split into arguments and started without a
// shell, so nothing in it is interpreted.
INT_PTR ShowSystemInformation(HWND owner) {
  const std::u16string command = SystemInfoCommand();
  if (!command.empty()) {
    QStringList arguments = QProcess::splitCommand(QString::fromStdU16String(command));
    // A command of nothing but spaces is set yet names no program; it fails here instead of
    // falling back to the message box.
    if (arguments.isEmpty()) return static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
    const QString program = arguments.takeFirst();
    // Success means the program started; its exit code is not awaited.
    return QProcess::startDetached(program, arguments) ? kShellSuccess
                                                       : static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
  }
  MessageBoxW(owner, SystemFacts().c_str(), u"System Information", MB_OK | MB_ICONINFORMATION);
  return kShellSuccess;
}

INT_PTR Open(const ShellRequest& request) {
  if (!request.verb.empty() && !EqualsNoCase(request.verb, u"open")) return SE_ERR_NOASSOC;
  // Tested before the file lookup, so a file named msinfo32 in the working directory does not take
  // precedence.
  if (EqualsNoCase(request.target, u"msinfo32") || EqualsNoCase(request.target, u"msinfo32.exe"))
    return ShowSystemInformation(request.owner);
  if (!ui::RequireGuiThread("ShellExecuteW")) return static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
  const QString target = QString::fromStdU16String(request.target);
  if (target.isEmpty()) return static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
  QUrl url;
  // Existing files win over URL parsing; a relative name is resolved against the working
  // directory, since a file URL needs a full path.
  if (QFileInfo::exists(target)) {
    url = QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
  } else {
    url = QUrl(target, QUrl::StrictMode);
    // A name such as "report.pdf" that is not on disk parses as a valid relative URL, so the empty
    // scheme is what rejects it.
    if (!url.isValid() || url.scheme().isEmpty()) return static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
  }
  return QDesktopServices::openUrl(url) ? kShellSuccess : static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
}

}  // namespace

ShellResponder SetShellResponder(ShellResponder responder) {
  return Responder().Swap(std::move(responder));
}

bool GetScreenPixel(int x, int y, COLORREF* color) noexcept {
  // Every false return leaves *color untouched.
  if (!color || !qApp || !IsGuiThread()) return false;
  const QString platformName = QGuiApplication::platformName();
  // The prefix test also covers variants such as "wayland-egl".
  if (platformName == u"offscreen" || platformName == u"minimal" ||
      platformName.startsWith(u"wayland"))
    return false;
  QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  // The grab takes coordinates relative to the screen: with a screen at (1920, 0), global x 2000
  // becomes 80.
  const QPoint local = QPoint(x, y) - screen->geometry().topLeft();
  const QImage pixel = screen->grabWindow(0, local.x(), local.y(), 1, 1).toImage();
  if (pixel.isNull() || pixel.width() < 1 || pixel.height() < 1) return false;
  *color = ToColorRef(pixel.pixelColor(0, 0));
  return true;
}

}  // namespace platform

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR target, LPCWSTR parameters,
                        LPCWSTR folder, INT show) noexcept {
  using namespace platform;
  // Copying the strings can throw, and an exception leaving this noexcept function would end the
  // process.
  try {
    const ShellRequest request{owner, Text(verb), Text(target), Text(parameters), Text(folder), show};
    // A responder replaces Open entirely, including its verb and thread checks.
    if (const auto responder = Responder().Get()) return ShellResult(responder(request));
    return ShellResult(Open(request));
  } catch (...) {
    return ShellResult(static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND));
  }
}
