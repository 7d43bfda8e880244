// Reads uncompressed and run-length encoded true-colour Targa images of 16,
// 24 and 32 bits per pixel. Writing is not supported.
#pragma once

#include "CImageCodec.h"

class CTargaImageCodec final : public CImageCodec {
 public:
  std::optional<platform::Image> Load(IStream* stream, BitmapDescription* description) override;
  HRESULT Save(LPCWSTR mimeType, IStream* stream, const platform::Image* image) override;

 private:
  ~CTargaImageCodec() override = default;
};
