/*
 * Converts text between UTF-8 and UTF-16 and reaches files through the standard library and stat,
 * so that tests can compare what the Windows-style calls report with what is on disk. The helpers
 * keep no state between calls. The scoped folder object is the exception: it changes the current
 * folder of the whole process and puts the old one back when it is destroyed.
 */
#include "files_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace platform::test {

// Expects well-formed UTF-8, since the lead byte alone decides how many bytes follow. For example,
// C3 B6 gives extra = 1, then (0x03 << 6) | 0x36 = U+00F6.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The mask shrinks with the sequence length: 0x1F, 0x0F and 0x07 for one, two and three
    // following bytes.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      // Code points past U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits into
      // D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Narrow(const std::u16string& utf16) {
  std::string out;
  for (char16_t c : utf16) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // Truncation makes the file hold exactly these bytes, whatever it held before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  // A failed stat gives 0, so a missing file fails a comparison with a nonzero mode.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  // The old folder is already saved here, because members are initialised before the body runs.
  std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  // The error_code overload keeps a failed restore from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

}  // namespace platform::test
