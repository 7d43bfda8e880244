// A picture loaded from a file, a stream, a device-independent bitmap or a
// bitmap resource, kept with its description; drawn scaled into a
// rectangle, resized and saved again. One thread at a time.
#pragma once

#include <optional>

#include "BitmapDescription.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "platform/winuser.h"

class QPainter;

class CPictureImage {
 public:
  CPictureImage();
  virtual ~CPictureImage();
  CPictureImage(const CPictureImage&) = delete;
  CPictureImage& operator=(const CPictureImage&) = delete;

  virtual HRESULT SaveToFile(LPCWSTR path);
  virtual HRESULT SaveToStream(LPCWSTR mimeType, IStream* stream);
  virtual HRESULT LoadFromFile(LPCWSTR path);
  virtual HRESULT LoadFromStream(LPCWSTR mimeType, IStream* stream);
  // S_OK whether or not anything loaded; the picture is empty when not.
  virtual HRESULT LoadFromDib(const BITMAPINFO* info, const void* bits);
  virtual HRESULT LoadFromResource(HINSTANCE module, LPCWSTR name);
  virtual HRESULT DrawRect(QPainter* painter, const RECT* rect);
  virtual HRESULT Draw(QPainter* painter, int x, int y, int width, int height);
  // Negative sizes stand for the image's own; the image is never enlarged.
  virtual bool Resize(int width, int height);

  void Clear() noexcept;
  bool IsEmpty() const noexcept { return !image_.has_value(); }
  const BitmapDescription& Description() const noexcept { return description_; }
  const platform::Image* Image() const noexcept { return image_ ? &*image_ : nullptr; }
  UINT FrameCount() const noexcept { return frameCount_; }
  UINT ActiveFrame() const noexcept { return activeFrame_; }

 private:
  void TakePlatformImage(platform::Image image);

  std::optional<platform::Image> image_;
  BitmapDescription description_{};
  UINT frameCount_ = 0;
  UINT activeFrame_ = 0;
};
