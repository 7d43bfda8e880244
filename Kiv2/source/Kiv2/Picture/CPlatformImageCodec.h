// BMP, JPEG, GIF, PNG and TIFF through the platform's decoders and encoders.
#pragma once

#include "CImageCodec.h"

class CPlatformImageCodec final : public CImageCodec {
 public:
  // Decodes by content, whatever the file was called; other formats the
  // platform might know are refused.
  std::optional<platform::Image> Load(IStream* stream, BitmapDescription* description) override;
  // The encoder whose MIME type equals `mimeType` exactly (case counts).
  HRESULT Save(LPCWSTR mimeType, IStream* stream, const platform::Image* image) override;

 private:
  ~CPlatformImageCodec() override = default;
};
