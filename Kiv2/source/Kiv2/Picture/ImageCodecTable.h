// The image formats a picture loads and saves, in lookup order, each with
// the factory of its codec.
#pragma once

#include <array>

#include "CImageCodec.h"

// A new codec holding one reference: E_INVALIDARG for a null result,
// E_OUTOFMEMORY when it cannot be made.
using ImageCodecFactory = HRESULT (*)(CImageCodec** codec);

struct ImageCodecEntry {
  LPCWSTR name;
  LPCWSTR filterText;
  LPCWSTR extensions;  // with their dots, ";" between them
  LPCWSTR mimeType;
  ImageCodecFactory create;
};

extern const std::array<ImageCodecEntry, 7> ImageCodecTable;

// The row with that MIME type (case does not count), or null.
const ImageCodecEntry* FindImageCodecByMimeType(LPCWSTR mimeType) noexcept;
// The row listing the extension of the path's last component (case does not
// count), or null.
const ImageCodecEntry* FindImageCodecByPath(LPCWSTR path) noexcept;
