// One image codec: reads a picture from a stream, and writes one for the
// formats it can encode. A codec is made for one load or save and deletes
// itself with its last reference.
#pragma once

#include <optional>

#include "BitmapDescription.h"
#include "platform/image.h"
#include "platform/stream.h"

class CImageCodec {
 public:
  CImageCodec(const CImageCodec&) = delete;
  CImageCodec& operator=(const CImageCodec&) = delete;

  virtual ULONG AddRef() noexcept;
  virtual ULONG Release() noexcept;
  // The image from the stream's position on, with `description` filled; the
  // readers' pixel memory (task memory) is then owned by the caller through
  // description->Scan0. Nothing when the stream holds no image this codec
  // reads.
  virtual std::optional<platform::Image> Load(IStream* stream, BitmapDescription* description) = 0;
  virtual HRESULT Save(LPCWSTR mimeType, IStream* stream, const platform::Image* image) = 0;

 protected:
  CImageCodec() = default;
  virtual ~CImageCodec() = default;

 private:
  ULONG references_ = 1;
};
