/*
 * Loads an image by taking the whole stream into memory, checking its leading bytes and handing
 * them to the platform's decoder, whose size, stride and format then fill the description. Saving
 * goes the other way: an exact MIME type selects the encoder name passed to the image's own Save.
 * Neither method keeps state between calls.
 */
#include "CPlatformImageCodec.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "CStreamByteReader.h"

namespace {

// Only the formats this codec stands for: the platform's decoder would read
// Targa and others too, which have readers of their own or none.
bool IsPlatformFormat(const std::vector<BYTE>& bytes) {
  auto startsWith = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded zero bytes, so "II*\0"sv is compared as four bytes; taken as a
  // plain C string it would end after three and match more files.
  return startsWith("BM"sv) || startsWith("\xFF\xD8\xFF"sv) || startsWith("GIF87a"sv) ||
         startsWith("GIF89a"sv) || startsWith("\x89PNG\r\n\x1A\n"sv) || startsWith("II*\0"sv) ||
         startsWith("MM\0*"sv);
}

}  // namespace

std::optional<platform::Image> CPlatformImageCodec::Load(IStream* stream,
                                                        BitmapDescription* description) {
  if (!stream || !description) return std::nullopt;
  CStreamByteReader reader(stream);
  std::vector<BYTE> bytes;
  // The limit counts encoded bytes and applies before anything is decoded.
  if (!reader.ReadToEnd(bytes, static_cast<std::uint64_t>(platform::Image::kMaxBytes)) ||
      !IsPlatformFormat(bytes))
    return std::nullopt;
  auto image = platform::Image::FromBytes(bytes);
  if (!image) return std::nullopt;
  description->Width = static_cast<UINT>(image->Width());
  description->Height = static_cast<UINT>(image->Height());
  description->Stride = image->Stride();
  description->PixelFormat = image->Format();
  // No separate pixel block is handed over here, unlike the Targa codec, which passes its
  // allocation out through Scan0.
  description->Scan0 = nullptr;
  description->Reserved = 0;
  return image;
}

HRESULT CPlatformImageCodec::Save(LPCWSTR mimeType, IStream* stream, const platform::Image* image) {
  if (!stream || !image) return E_INVALIDARG;
  static constexpr std::array<std::pair<std::u16string_view, std::string_view>, 5> kEncoders{{
      {u"image/bmp", "image/bmp"},
      {u"image/jpeg", "image/jpeg"},
      {u"image/gif", "image/gif"},
      {u"image/tiff", "image/tiff"},
      {u"image/png", "image/png"},
  }};
  if (!mimeType) return E_FAIL;
  for (const auto& [wide, narrow] : kEncoders) {
    if (wide == std::u16string_view(mimeType))
      return SUCCEEDED(image->Save(stream, narrow)) ? S_OK : E_FAIL;
  }
  return E_FAIL;
}
