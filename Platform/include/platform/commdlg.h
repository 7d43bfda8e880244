// The common dialogs (open and save file, folder, colour), the shell's
// ShellExecute and the screen pixel, over Qt. Declared from the published
// documentation; nothing here names a Qt type.
//
// Each call asks its responder first when one is installed (tests, unattended
// runs); otherwise the Qt dialog runs on the GUI thread. Off the GUI thread
// a dialog answers "cancelled" and writes one log line.
//
// Differences from the system these calls are modelled on:
// - the file dialogs take an extension object (platform::FileDialogExtension)
//   in place of a hook procedure; the hook, CDN_SELCHANGE and
//   CDM_GETFILEPATH are not provided (a hook in the record is ignored);
// - the folder picker's item list is an opaque block holding the path;
// - "msinfo32" runs the command named by the registry value
//   HKLM\Software\Zanovar\Platform "SystemInfoCommand", or shows the system
//   facts in a message box when none is set;
// - the screen pixel cannot be read offscreen or on Wayland.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/winuser.h"

class QWidget;

// ---- Open and save ------------------------------------------------------------------
using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

constexpr DWORD OFN_READONLY = 0x1;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_NOCHANGEDIR = 0x8;
constexpr DWORD OFN_ENABLEHOOK = 0x20;
constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
constexpr DWORD OFN_EXPLORER = 0x80000;
constexpr DWORD OFN_ENABLESIZING = 0x800000;

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE with the chosen path in lpstrFile. Cancelled: FALSE and
// CommDlgExtendedError() 0; a path of nMaxFile characters or more: FALSE and
// FNERR_BUFFERTOOSMALL. The process's current folder is never changed.
BOOL GetOpenFileNameW(LPOPENFILENAMEW request) noexcept;
BOOL GetSaveFileNameW(LPOPENFILENAMEW request) noexcept;
// The reason the calling thread's last common dialog failed; 0 when it was
// cancelled or succeeded.
DWORD CommDlgExtendedError() noexcept;

// ---- Folders ----------------------------------------------------------------------------
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters: receives the folder's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;  // ignored
  LPARAM lParam;
  int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr int kMaxPath = 260;  // MAX_PATH

// The chosen folder as an item list in task memory (free it with
// CoTaskMemFree), or null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW request) noexcept;
// Copies the list's path into `path` (kMaxPath characters); FALSE when the
// list is not one of ours or the path does not fit.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) noexcept;

// ---- Colours -----------------------------------------------------------------------------
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;  // 16 colours, read before and written back after
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
using LPCHOOSECOLORW = CHOOSECOLORW*;

constexpr DWORD CC_RGBINIT = 0x1;
constexpr DWORD CC_FULLOPEN = 0x2;

BOOL ChooseColorW(LPCHOOSECOLORW request) noexcept;

// ---- Shell ----------------------------------------------------------------------------------
// An HINSTANCE above 32 on success, ERROR_FILE_NOT_FOUND (2) when the target
// could not be opened, SE_ERR_NOASSOC (31) for a verb other than "open".
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR target, LPCWSTR parameters,
                        LPCWSTR folder, INT show) noexcept;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

namespace platform {

// ---- Filters -----------------------------------------------------------------------------------
struct FileFilter {
  std::u16string name;      // "Text Files (*.txt)"
  std::u16string patterns;  // "*.txt;*.log"
  bool operator==(const FileFilter&) const = default;
};
// Either form: "Name\0pattern\0...\0\0" or the dialog classes'
// "Name|pattern|...||". A null or empty filter gives an empty list.
std::vector<FileFilter> ParseFilter(LPCWSTR filter);

// ---- The file dialogs' extension ------------------------------------------------------------------
// What a caller adds to a file dialog in place of a hook procedure: a widget
// beside the file list and the dialog's selection and result.
class FileDialogExtension {
 public:
  // Owned by the dialog once added; null adds nothing.
  virtual QWidget* CreateWidget(QWidget* parent) = 0;
  virtual void OnSelectionChanged(const std::u16string& path) = 0;
  virtual void OnAccepted(const std::u16string& path) = 0;
  virtual void OnRejected() = 0;
  // False: the widget goes right of all the dialog's controls. True: it goes
  // right of the file view, as high as it, and the two share the width
  // equally with a 4-pixel gap, also when the dialog is resized.
  virtual bool BesideFileView() const { return false; }

 protected:
  ~FileDialogExtension() = default;
};

BOOL GetOpenFileNameW(LPOPENFILENAMEW request, FileDialogExtension* extension) noexcept;
BOOL GetSaveFileNameW(LPOPENFILENAMEW request, FileDialogExtension* extension) noexcept;

// ---- Responders -----------------------------------------------------------------------------------
struct FileDialogRequest {
  HWND owner;
  bool save;
  std::u16string title;
  std::u16string initialFolder;
  std::u16string initialName;
  std::u16string defaultExtension;
  std::vector<FileFilter> filters;
  DWORD filterIndex;  // 1-based
  DWORD flags;
};
// The chosen path, or nothing for "cancelled".
using FileDialogResponder = std::function<std::optional<std::u16string>(const FileDialogRequest&)>;
FileDialogResponder SetFileDialogResponder(FileDialogResponder responder);

struct FolderDialogRequest {
  HWND owner;
  std::u16string title;
};
using FolderDialogResponder =
    std::function<std::optional<std::u16string>(const FolderDialogRequest&)>;
FolderDialogResponder SetFolderDialogResponder(FolderDialogResponder responder);

struct ColorDialogRequest {
  HWND owner;
  COLORREF initial;
  std::array<COLORREF, 16> custom;
  DWORD flags;
};
struct ColorDialogAnswer {
  COLORREF color;
  std::array<COLORREF, 16> custom;
};
using ColorDialogResponder =
    std::function<std::optional<ColorDialogAnswer>(const ColorDialogRequest&)>;
ColorDialogResponder SetColorDialogResponder(ColorDialogResponder responder);

struct ShellRequest {
  HWND owner;
  std::u16string verb;
  std::u16string target;
  std::u16string parameters;
  std::u16string folder;
  INT show;
};
// Answers what ShellExecuteW would return.
using ShellResponder = std::function<INT_PTR(const ShellRequest&)>;
ShellResponder SetShellResponder(ShellResponder responder);

// ---- Screen ---------------------------------------------------------------------------------------
// The colour of the screen pixel at (x, y); false where the screen cannot be
// read (offscreen, Wayland) or off the GUI thread.
bool GetScreenPixel(int x, int y, COLORREF* color) noexcept;

}  // namespace platform
