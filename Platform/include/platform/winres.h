// The Win32 resource calls over the resources embedded in each module
// (platform/resources.h), and the picture object that icons and bitmaps load
// into. Nothing here needs a display: a picture holds the encoded bytes and
// the size read from the image header; drawing belongs to the user interface.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/types.h"

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
struct HICON__;
using HICON = HICON__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

// Integer resource names and types travel in the pointer's low 16 bits.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) noexcept {
  return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) noexcept {
  return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const LPCWSTR RT_HTML = MAKEINTRESOURCEW(23);

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_SHARED = 0x8000;

// Copies at most size - 1 characters and a terminator and answers the number
// copied; 0 when the string is missing. A size of 0 stores a read-only
// pointer to the text in *(LPCWSTR*)buffer and answers its length.
// A null module is the program.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) noexcept;

// `type` is an integer type (RT_*) or a name such as u"XML"; `name` an
// integer id or "#<id>". The resource handle stays valid while the module is
// loaded; LoadResource and LockResource give the embedded bytes, which are
// followed by a zero byte that SizeofResource does not count.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) noexcept;
HGLOBAL LoadResource(HMODULE module, HRSRC resource) noexcept;
LPVOID LockResource(HGLOBAL data) noexcept;
DWORD SizeofResource(HMODULE module, HRSRC resource) noexcept;
// Resources need no freeing; kept for the documented call sequence.
BOOL FreeResource(HGLOBAL data) noexcept;

// Icons and bitmaps load as pictures (below); the handle identifies the
// picture. Loaded pictures are shared per module and id for the life of the
// process, so DestroyIcon and DeleteObject on them succeed and do nothing.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) noexcept;
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) noexcept;
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) noexcept;
BOOL DestroyIcon(HICON icon) noexcept;
BOOL DeleteObject(void* object) noexcept;

// Picture kinds, as the picture object (platform/olectl.h) reports them.
constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;
constexpr SHORT PICTYPE_ICON = 3;

namespace platform {

// An image as embedded (PNG, ICO or BMP bytes), its kind and its pixel size
// from the image header, with a non-null handle while it exists.
class Picture {
  struct Key {};

 public:
  // Nothing when the bytes are not a PNG, ICO or BMP image with a readable
  // header.
  static std::shared_ptr<Picture> FromBytes(std::span<const BYTE> bytes, SHORT kind);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  SHORT Type() const noexcept { return kind_; }
  LONG Width() const noexcept { return width_; }
  LONG Height() const noexcept { return height_; }
  HANDLE Handle() const noexcept { return handle_; }
  std::span<const BYTE> Bytes() const noexcept { return bytes_; }

  Picture(Key, std::span<const BYTE> bytes, SHORT kind, LONG width, LONG height);

 private:
  std::vector<BYTE> bytes_;
  SHORT kind_;
  LONG width_;
  LONG height_;
  HANDLE handle_;
};

// The picture behind an icon or bitmap handle, or nothing.
std::shared_ptr<Picture> PictureFromHandle(HANDLE handle) noexcept;
// The icon (ICON resource) or bitmap (BITMAP resource) `id` of `module`.
std::shared_ptr<Picture> LoadPicture(HMODULE module, SHORT kind, unsigned id) noexcept;

// The pixel size in an image header: PNG (IHDR), ICO (the 32-pixel entry,
// else the first) or BMP (info header). False when the header is unreadable.
bool ReadImageSize(std::span<const BYTE> bytes, LONG& width, LONG& height) noexcept;

}  // namespace platform
