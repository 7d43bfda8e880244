/*
 * Holds the format table and finds a row in it by MIME type or by file extension; the caller then
 * makes the codec through the row's create function. Both searches run from the top and stop at
 * the first match, so row order decides if two rows ever share a key. Several rows share the
 * platform codec, which tells formats apart by file content on loading and by MIME type on saving.
 */
#include "ImageCodecTable.h"

#include <new>
#include <string_view>

#include "CPhotoshopImageCodec.h"
#include "CPlatformImageCodec.h"
#include "CTargaImageCodec.h"
#include "platform/paths.h"
#include "platform/wstring.h"

namespace {

template <class Codec>
HRESULT CreateCodec(CImageCodec** codec) {
  if (!codec) return E_INVALIDARG;
  *codec = new (std::nothrow) Codec();
  return *codec ? S_OK : E_OUTOFMEMORY;
}

// The row listing `found` (an extension with its dot) among its own.
const ImageCodecEntry* FindByExtension(LPCWSTR found) {
  const std::u16string extension(found);
  for (const ImageCodecEntry& entry : ImageCodecTable) {
    const std::u16string_view list(entry.extensions);
    std::size_t start = 0;
    // For ".bmp;.ca7" start goes 0, 5 and then 10, past the length of 9, which ends the loop.
    while (start <= list.size()) {
      std::size_t end = list.find(u';', start);
      if (end == std::u16string_view::npos) end = list.size();
      // _wcsicmp needs a terminated string and a slice of the list is not one, hence the copy.
      // Whole entries are compared, so ".bm" does not find ".bmp".
      const std::u16string one(list.substr(start, end - start));
      if (!one.empty() && _wcsicmp(one.c_str(), extension.c_str()) == 0) return &entry;
      start = end + 1;
    }
  }
  return nullptr;
}

}  // namespace

const std::array<ImageCodecEntry, 7> ImageCodecTable{{
    {u"Targa", u"Targa (*.tga)", u".tga", u"image/tga", &CreateCodec<CTargaImageCodec>},
    {u"Windows Bitmap", u"Windows Bitmap (*.bmp)", u".bmp;.ca7", u"image/bmp",
     &CreateCodec<CPlatformImageCodec>},
    {u"JPEG", u"JPEG (*.jpg)", u".jpg", u"image/jpeg", &CreateCodec<CPlatformImageCodec>},
    {u"GIF", u"CompuServe GIF (*.gif)", u".gif", u"image/gif", &CreateCodec<CPlatformImageCodec>},
    {u"TIFF", u"TIFF (*.tif)", u".tif", u"image/tiff", &CreateCodec<CPlatformImageCodec>},
    {u"PNG", u"PNG (*.png)", u".png", u"image/png", &CreateCodec<CPlatformImageCodec>},
    {u"Photoshop", u"Photoshop (*.psd)", u".psd", u"image/psd", &CreateCodec<CPhotoshopImageCodec>},
}};

const ImageCodecEntry* FindImageCodecByMimeType(LPCWSTR mimeType) noexcept {
  if (!mimeType) return nullptr;
  for (const ImageCodecEntry& entry : ImageCodecTable)
    if (_wcsicmp(entry.mimeType, mimeType) == 0) return &entry;
  return nullptr;
}

const ImageCodecEntry* FindImageCodecByPath(LPCWSTR path) noexcept {
  if (!path) return nullptr;
  const LPCWSTR found = PathFindExtensionW(path);
  // For a path without an extension PathFindExtensionW points at the terminating zero, not null,
  // so the empty string is tested too.
  if (!found || !*found) return nullptr;
  // The search copies strings, which can throw, and an exception leaving a noexcept function would
  // end the program. Running out of memory therefore looks like no match.
  try {
    return FindByExtension(found);
  } catch (...) {
    return nullptr;
  }
}

