// The window and dialog calls of the user-interface layer over Qt widgets:
// window helpers on the handles of platform/qt_loop.h, dialog results and
// control ids, system colours, beeps and message boxes. Declared from the
// published documentation; nothing here names a Qt type.
//
// Every call that touches a widget runs on the GUI thread. Called on another
// thread it fails (FALSE with ERROR_INVALID_THREAD_ID, or null) and writes
// one line to the platform log; message boxes are the exception (below).
//
// Differences from the system these calls are modelled on:
// - a handle that is no live widget gives ERROR_INVALID_HANDLE (6), the code
//   the whole window layer uses, where the documentation has 1400;
// - SetSysColors is not provided: it changed the whole desktop; a program
//   sets its own palette instead;
// - a message box raised off the GUI thread is never shown: it is logged and
//   answered with the answer that changes nothing (see MessageBoxW).
#pragma once

#include <functional>
#include <string>

#include "platform/PlatformInterfaces.h"
#include "platform/types.h"

using COLORREF = DWORD;  // 0x00BBGGRR
using LPCOLORREF = COLORREF*;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) noexcept {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) noexcept { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) noexcept { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) noexcept { return static_cast<BYTE>((c >> 16) & 0xFF); }

// number * numerator / denominator with a 64-bit intermediate, rounded half
// away from zero; -1 when the denominator is 0 or the result does not fit.
int MulDiv(int number, int numerator, int denominator) noexcept;

constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// ---- Dialog results ---------------------------------------------------------------
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ---- Showing and placing windows -------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOW = 5;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;

// SW_HIDE hides; every other value shows. The previous visibility.
BOOL ShowWindow(HWND window, int command) noexcept;
BOOL IsWindowVisible(HWND window) noexcept;
// Answers whether the window was disabled before.
BOOL EnableWindow(HWND window, BOOL enable) noexcept;
BOOL IsWindowEnabled(HWND window) noexcept;
// Screen co-ordinates.
BOOL GetWindowRect(HWND window, RECT* rect) noexcept;
// (0, 0) to the client size.
BOOL GetClientRect(HWND window, RECT* rect) noexcept;
// SWP_NOSIZE, SWP_NOMOVE and SWP_NOZORDER are honoured; other flags are
// accepted. A child moves in its parent's co-ordinates, a window on the screen.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) noexcept;
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) noexcept;
// The window that had the focus, or null.
HWND SetFocus(HWND window) noexcept;
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) noexcept;
// A top-level window's title; a label's, button's or edit's text.
BOOL SetWindowTextW(HWND window, LPCWSTR text) noexcept;
// Copies at most size - 1 characters and a terminator; the number copied.
int GetWindowTextW(HWND window, LPWSTR buffer, int size) noexcept;
int GetWindowTextLengthW(HWND window) noexcept;
// The active top-level widget, else null.
HWND GetActiveWindow() noexcept;

// ---- Dialogs and their controls -----------------------------------------------------
// A control carries its id as its object name in decimal ("201").
// The first descendant of `dialog` with that id, or null.
HWND GetDlgItem(HWND dialog, int id) noexcept;
// The id of a control, 0 when it has none.
int GetDlgCtrlID(HWND control) noexcept;
// Ends a modal dialog run by platform::RunModal (or exec()) with `result`.
BOOL EndDialog(HWND dialog, INT_PTR result) noexcept;

// ---- System colours -----------------------------------------------------------------
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
constexpr int COLOR_3DDKSHADOW = 21;

// From the application palette; any other index answers the window colour.
// Without an application object: white for backgrounds, black otherwise.
COLORREF GetSysColor(int index) noexcept;

// ---- List-view and control styles --------------------------------------------------
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
constexpr UINT LVHT_NOWHERE = 0x1;
constexpr UINT LVHT_ONITEMICON = 0x2;
constexpr UINT LVHT_ONITEMLABEL = 0x4;
constexpr UINT LVHT_ONITEMSTATEICON = 0x8;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD CBS_DROPDOWN = 0x2;
constexpr DWORD LVS_EX_GRIDLINES = 0x1;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr DWORD LVS_EX_ONECLICKACTIVATE = 0x40;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr DWORD ES_RIGHT = 0x2;

// ---- Window styles, notifications and scrolling --------------------------------------
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;

constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

// The header every notification starts with.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// Tab-control notification codes and styles.
constexpr UINT TCN_SELCHANGE = 0u - 551u;
constexpr UINT TCN_SELCHANGING = 0u - 552u;
constexpr DWORD TCS_BOTTOM = 0x0002;
constexpr DWORD TCS_RIGHT = 0x0002;
constexpr DWORD TCS_VERTICAL = 0x0080;

// ---- Beeps and message boxes ---------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr UINT MB_ICONMASK = 0xF0;

// QApplication::beep(); every beep also reaches the beep hook.
BOOL MessageBeep(UINT type) noexcept;

// IDOK ... IDNO. With a responder installed (platform::SetMessageBoxResponder)
// it answers, on any thread. Without one, on the GUI thread a modal box with
// the type's buttons and icon, owned by platform::OwnerOrActive(owner); off
// the GUI thread nothing is shown: one log line "<caption>: <text>" and the
// answer that changes nothing (IDOK for MB_OK, IDNO for MB_YESNO, IDCANCEL
// for the other types). Never pass a secret: the text may reach the log.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) noexcept;

namespace platform {

// The given window when it is a live widget, else GetActiveWindow().
HWND OwnerOrActive(HWND window) noexcept;

// Stands in for WM_SETREDRAW: stops or resumes painting of the window.
BOOL SetRedraw(HWND window, bool redraw) noexcept;

// The answer a box gets when nobody can be asked: the one that changes
// nothing.
int DefaultMessageBoxAnswer(UINT type) noexcept;

struct MessageBoxRequest {
  HWND owner;
  std::u16string caption;
  std::u16string text;
  UINT type;
  DWORD thread;  // the calling thread's id
};
// Answers a box instead of showing it (tests, unattended runs). Called on the
// thread that raised the box.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
// Installs `responder` (an empty function removes it) and returns the
// previous one. Thread-safe.
MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder);

// Sees every MessageBeep (tests count them). An empty function removes it.
using BeepHook = std::function<void(UINT type)>;
BeepHook SetBeepHook(BeepHook hook);

}  // namespace platform
