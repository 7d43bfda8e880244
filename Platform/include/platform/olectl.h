// The property frame and the picture object: the OLE control calls that the
// system's pages and pictures go through, over Qt. Declared from the
// published documentation; nothing here names a Qt type (the Qt adapters
// are in platform/qt_picture.h, the page base in platform/propertypage.h).
//
// Differences from the system these calls are modelled on:
// - the frame activates a page the first time its tab is shown and applies
//   every page activated so far on OK and Apply, dirty or not; the first
//   page whose Apply fails keeps the frame open with its tab selected;
// - the frame's title is "<caption> Properties"; there is no context help;
// - a picture's OLE_HANDLE is a process-wide 32-bit id of the picture object
//   (never reused), not the icon or bitmap handle it was made from;
// - pictures do not render themselves (Render, SelectPicture, get_CurDC are
//   not implemented): drawing goes through platform/qt_picture.h.
#pragma once

#include <memory>

#include "platform/PlatformInterfaces.h"
#include "platform/types.h"
#include "platform/winres.h"

// ---- Property pages -------------------------------------------------------------------
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

// The control id of the frame's Apply button (OK and Cancel are IDOK and
// IDCANCEL).
constexpr int ID_APPLY_NOW = 0x3021;

// Creates each page by CLSID, shows them as tabs of a modal dialog owned by
// `owner` at (x, y) in the owner's client co-ordinates (on the screen without
// an owner) and answers S_OK once the operator closed it with OK or Cancel.
// A page that cannot be created (REGDB_E_CLASSNOTREG for an unregistered
// CLSID) or refuses its site or objects is returned before anything is
// shown. On the GUI thread only (else E_UNEXPECTED).
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG cObjects,
                               LPUNKNOWN* objects, ULONG cPages, const CLSID* pageClsids,
                               LCID lcid, DWORD reserved, LPVOID reservedPointer) noexcept;

// ---- Pictures ----------------------------------------------------------------------------
// PICTYPE_NONE, PICTYPE_BITMAP and PICTYPE_ICON are in platform/winres.h.
constexpr SHORT PICTYPE_METAFILE = 2;
constexpr SHORT PICTYPE_ENHMETAFILE = 4;

constexpr DWORD PICTURE_SCALABLE = 0x1;
constexpr DWORD PICTURE_TRANSPARENT = 0x2;

constexpr DISPID DISPID_PICT_HANDLE = 0;
constexpr DISPID DISPID_PICT_HPAL = 2;
constexpr DISPID DISPID_PICT_TYPE = 3;
constexpr DISPID DISPID_PICT_WIDTH = 4;
constexpr DISPID DISPID_PICT_HEIGHT = 5;
constexpr DISPID DISPID_PICT_RENDER = 6;

struct HPALETTE__;
using HPALETTE = HPALETTE__*;

struct tagPICTDESC {
  UINT cbSizeofstruct;
  UINT picType;
  union {
    struct {
      HBITMAP hbitmap;
      HPALETTE hpal;
    } bmp;
    struct {
      HICON hicon;
    } icon;
  };
};
using PICTDESC = tagPICTDESC;
using LPPICTDESC = PICTDESC*;

// A picture over the icon or bitmap picture named by the descriptor's handle
// (platform::PictureFromHandle), held for the new picture's whole life;
// PICTYPE_NONE or a null descriptor make an empty picture. With fOwn the
// handle is destroyed (DestroyIcon, DeleteObject) when the last reference
// goes. E_INVALIDARG for another type or a handle that names no picture.
// Answers IPicture, IPictureDisp and IUnknown.
HRESULT OleCreatePictureIndirect(LPPICTDESC description, REFIID iid, BOOL fOwn,
                                 LPVOID* picture) noexcept;

namespace platform {

// The picture object behind an OLE_HANDLE from IPicture::get_Handle, held by
// the caller, or nothing once that picture is gone.
std::shared_ptr<Picture> PictureObjectFromHandle(OLE_HANDLE handle) noexcept;

// The pixels of a picture's image (the icon or bitmap it wraps), or nothing
// for an empty picture or an object that is not one of ours.
std::shared_ptr<Picture> PictureOf(IPicture* picture) noexcept;

}  // namespace platform
