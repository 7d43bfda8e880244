#include "damaged_xml.h"

namespace platform::test {

const std::vector<DamagedXml>& DamagedXmlDocuments() {
  using namespace std::string_literals;
  static const std::vector<DamagedXml> documents = {
      {"lt then 13 NULs", "<" + std::string(13, '\0')},
      {"cut declaration then 0xD5", "<?xml version=\"1.\" encoding=\"usascii\"\xD5"},
      {"bad declaration", "<?xml versio=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?><a/>"},
      {"unknown encoding name", "<?xml version=\"1.0\" encoding=\"no-such-charset\"?><a/>"},
      {"encoding name not a name", "<?xml version=\"1.0\" encoding=\"\xD5\xD5\"?><a/>"},
      {"UTF-16 named on 8-bit text", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xD5</a>"},
      {"UCS-4 big-endian guess then garbage", "\0\0\0<\xD5\xFF\xFF\xFF\0\0\0a"s},
      {"UCS-4 little-endian guess then garbage", "<\0\0\0\xFF\xFF\xFF\xD5?\0\0\0"s},
      {"UTF-16 guess then a lone surrogate", "<\0\x00\xD8?\0x\0"s},
      {"UTF-8 BOM then garbage", "\xEF\xBB\xBF\xD5\xFF\xFE<a/>"},
      {"UTF-8 BOM then a cut sequence", "\xEF\xBB\xBF<a>\xE2\x82</a>"},
      {"UTF-16LE BOM then lone surrogates", "\xFF\xFE\x00\xD8\x00\xD8"s},
      {"UTF-16LE BOM then a lone low surrogate",
       "\xFF\xFE<\0\x00\xDC"
       "a\0/\0>\0"s},
      {"UTF-16BE BOM then a lone surrogate", "\xFE\xFF\0<\xD8\x00\0a\0/\0>"s},
      {"UTF-16LE BOM then an odd byte", "\xFF\xFE<\0a\0/\0>"s},
      {"cut inside the declaration", "<?xml version=\"1.0\" enc"},
      {"cut inside the encoding name", "<?xml version=\"1.0\" encoding=\"UTF-1"},
      {"cut after the BOM", "\xEF\xBB\xBF<?xml"},
  };
  return documents;
}

}  // namespace platform::test
