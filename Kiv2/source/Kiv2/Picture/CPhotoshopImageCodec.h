// Reads 8-bit RGB Photoshop images, uncompressed or PackBits-compressed, as
// 32-bit pixels (channel 3, when present, is the alpha). Writing is not
// supported.
#pragma once

#include "CImageCodec.h"

class CPhotoshopImageCodec final : public CImageCodec {
 public:
  std::optional<platform::Image> Load(IStream* stream, BitmapDescription* description) override;
  HRESULT Save(LPCWSTR mimeType, IStream* stream, const platform::Image* image) override;

 private:
  ~CPhotoshopImageCodec() override = default;
};
