// The size and layout of a loaded picture's pixels.
#pragma once

#include "platform/image.h"
#include "platform/types.h"

struct BitmapDescription {
  UINT Width;
  UINT Height;
  INT Stride;  // bytes from one row to the next
  ::PixelFormat PixelFormat;  // a code of platform/image.h
  void* Scan0;  // the pixel memory of a reader's image; null when the platform decoded it
  UINT_PTR Reserved;
};
