// Version records: the build's ELF note read straight from a module or
// program file, handed out in a block that VerQueryValueW answers from.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/unicode.h"
#include "platform/version_note.h"
#include "platform/wstring.h"

namespace {

namespace vn = platform::version_note;

constexpr DWORD kResourceMissing = 1813;   // ERROR_RESOURCE_TYPE_NOT_FOUND
// BuildBlock writes this mark and VerQueryValueW answers only from blocks that begin with it.
constexpr DWORD kBlockMagic = 0x42564C5A;  // "ZLVB"
// Language and code page must agree with the "040904e4" in VerQueryValueW: 0x0409, then 1252,
// which is 0x04E4. Change all three together, or callers that build their query from the
// translation will find no strings.
constexpr WORD kLanguage = 0x0409;
constexpr WORD kCodePage = 1252;

// The parsed note before it is laid out as a block. The version parts are stored with the most
// significant first, and the strings keep the order of the note.
struct Record {
  std::uint16_t fileVersion[4];
  std::uint16_t productVersion[4];
  std::uint32_t fileType;
  std::vector<std::pair<std::string, std::string>> strings;
};

// The block GetFileVersionInfoW fills: this header, then per string the
// name and the value, each as UTF-16 with a terminator, preceded by their
// lengths in code units (with terminator).
struct BlockHeader {
  DWORD magic;
  // The size of the whole block in bytes, header and strings included.
  DWORD size;
  VS_FIXEDFILEINFO fixed;
  WORD language;
  WORD codePage;
  DWORD stringCount;
};

// Owns the descriptor and closes it once; copying is ruled out because two owners would close the
// same number twice.
class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Valid() const { return fd_ >= 0; }
  // Succeeds only when all the bytes asked for arrive, so a read past the end of the file is a
  // failure. pread takes its own offset, so reads may come in any order.
  bool Read(std::uint64_t offset, void* data, std::size_t size) const {
    return pread(fd_, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  }

 private:
  int fd_;
};

std::optional<Record> ParseNote(const std::vector<char>& section) {
  std::size_t at = 0;
  // Each note starts with three 32-bit words: name size, description size and type. Every pass
  // moves on by at least these 12 bytes, so the loop ends.
  while (at + 12 <= section.size()) {
    std::uint32_t header[3];
    std::memcpy(header, section.data() + at, sizeof header);
    const std::size_t nameAt = at + 12;
    // Name and description are each padded to a multiple of four: a name of 5 bytes takes (5 + 3)
    // / 4 * 4 = 8.
    const std::size_t descAt = nameAt + (header[0] + 3) / 4 * 4;
    const std::size_t next = descAt + (header[1] + 3) / 4 * 4;
    if (next > section.size()) return std::nullopt;
    // The name size includes the terminator, as sizeof does. The 20 bytes are the fixed part of
    // the description: two versions of 8 bytes each and a file type of 4.
    if (header[2] == vn::kVersionNoteType && header[0] == sizeof vn::kNoteName &&
        std::memcmp(section.data() + nameAt, vn::kNoteName, sizeof vn::kNoteName) == 0 &&
        header[1] >= 20) {
      Record record{};
      const char* desc = section.data() + descAt;
      std::memcpy(record.fileVersion, desc, 8);
      std::memcpy(record.productVersion, desc + 8, 8);
      std::memcpy(&record.fileType, desc + 16, 4);
      // What follows the fixed part is a run of name and value pairs, each text ending in a zero
      // byte. With "A", 0, "b", 0 the name ends at 1, the value at 3, and the next pair would
      // start at 4.
      const std::string_view strings(desc + 20, header[1] - 20);
      std::size_t pos = 0;
      while (pos < strings.size()) {
        const std::size_t nameEnd = strings.find('\0', pos);
        // An empty name or a text without its terminator ends the list; the pairs read so far are
        // kept. An empty value is allowed.
        if (nameEnd == std::string_view::npos || nameEnd == pos) break;
        const std::size_t valueEnd = strings.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos) break;
        record.strings.emplace_back(strings.substr(pos, nameEnd - pos),
                                    strings.substr(nameEnd + 1, valueEnd - nameEnd - 1));
        pos = valueEnd + 1;
      }
      return record;
    }
    at = next;
  }
  return std::nullopt;
}

// The record in the version section of a 64-bit little-endian ELF file.
std::optional<Record> ReadRecord(const std::string& path) {
  File file(path);
  if (!file.Valid()) return std::nullopt;
  Elf64_Ehdr header{};
  // The structures are read straight into memory, so only files with this word size, byte order
  // and section entry size fit. Requiring the name table's index to be below the section count
  // also turns away files with no sections.
  if (!file.Read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.Read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
    return std::nullopt;
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The limit keeps a damaged size field from causing a huge allocation; the version section has
  // its own, smaller limit below.
  if (names.sh_size > (1u << 20)) return std::nullopt;
  // The extra zero byte ends the last name even if the table does not, which strcmp below relies
  // on.
  std::vector<char> nameTable(names.sh_size + 1, '\0');
  if (!file.Read(names.sh_offset, nameTable.data(), names.sh_size)) return std::nullopt;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_NOTE || section.sh_name >= names.sh_size) continue;
    if (std::strcmp(nameTable.data() + section.sh_name, vn::kSectionName) != 0) continue;
    if (section.sh_size > (1u << 16)) return std::nullopt;
    std::vector<char> bytes(section.sh_size);
    if (!file.Read(section.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
    // The first section with the right name decides; if it holds no matching note, no later
    // section is tried.
    return ParseNote(bytes);
  }
  return std::nullopt;
}

std::vector<BYTE> BuildBlock(const Record& record) {
  BlockHeader header{};
  header.magic = kBlockMagic;
  auto& fixed = header.fixed;
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = 0x00010000;
  fixed.dwFileVersionMS = (DWORD{record.fileVersion[0]} << 16) | record.fileVersion[1];
  fixed.dwFileVersionLS = (DWORD{record.fileVersion[2]} << 16) | record.fileVersion[3];
  fixed.dwProductVersionMS = (DWORD{record.productVersion[0]} << 16) | record.productVersion[1];
  fixed.dwProductVersionLS = (DWORD{record.productVersion[2]} << 16) | record.productVersion[3];
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileType = record.fileType;
  header.language = kLanguage;
  header.codePage = kCodePage;
  header.stringCount = static_cast<DWORD>(record.strings.size());

  std::vector<BYTE> block(sizeof header);
  // Adds a length and then the text. "abc" counts 4 units with its terminator and takes 4 + 8 = 12
  // bytes. The place is kept as an offset because resize may move the block.
  auto append = [&](const std::u16string& text) {
    const DWORD units = static_cast<DWORD>(text.size() + 1);
    const std::size_t at = block.size();
    block.resize(at + sizeof units + units * sizeof(char16_t));
    std::memcpy(block.data() + at, &units, sizeof units);
    std::memcpy(block.data() + at + sizeof units, text.c_str(), units * sizeof(char16_t));
  };
  for (const auto& [name, value] : record.strings) {
    append(platform::Utf8ToUtf16(name));
    append(platform::Utf8ToUtf16(value));
  }
  // The header goes in last, since the total size is known only after the strings; its room was
  // reserved when the block was created.
  header.size = static_cast<DWORD>(block.size());
  std::memcpy(block.data(), &header, sizeof header);
  return block;
}

std::optional<std::vector<BYTE>> BlockOf(LPCWSTR file) {
  auto native = platform::NativePath(file);
  if (!native) return std::nullopt;
  const auto record = ReadRecord(*native);
  if (!record) {
    // A file that can be read but gave no record counts as one without version information; any
    // other counts as not found.
    SetLastError(access(native->c_str(), R_OK) == 0 ? kResourceMissing : ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return BuildBlock(*record);
}

}  // namespace

// Builds the whole block just to measure it. GetFileVersionInfoW builds it again from the file, so
// the size holds as long as the file does not change between the two calls.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) noexcept {
  if (handle) *handle = 0;
  try {
    const auto block = BlockOf(file);
    return block ? static_cast<DWORD>(block->size()) : 0;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) noexcept {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    const auto block = BlockOf(file);
    if (!block) return FALSE;
    // Nothing is copied unless the whole block fits.
    if (size < block->size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(data, block->data(), block->size());
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// The pointers handed out lead into the caller's block, so they last only as long as it does.
// Failures return FALSE without setting a last error.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) noexcept {
  if (!block || !subBlock || !buffer) return FALSE;
  BlockHeader header;
  std::memcpy(&header, block, sizeof header);
  if (header.magic != kBlockMagic) return FALSE;
  auto* bytes = static_cast<const BYTE*>(block);
  const std::u16string_view query(subBlock);
  auto answer = [&](const void* data, UINT size) {
    *buffer = const_cast<void*>(data);
    if (length) *length = size;
    return TRUE;
  };
  if (query == u"\\" || query == u"/")
    return answer(bytes + offsetof(BlockHeader, fixed), sizeof(VS_FIXEDFILEINFO));
  // Language and code page lie next to each other in the header and are answered as one pair of
  // WORDs.
  if (platform::EqualsNoCase(query, u"\\VarFileInfo\\Translation"))
    return answer(bytes + offsetof(BlockHeader, language), 2 * sizeof(WORD));
  constexpr std::u16string_view kStrings = u"\\StringFileInfo\\040904e4\\";
  // A query that stops at the prefix names no string and fails. Case is ignored, so "040904E4"
  // works as well.
  if (query.size() <= kStrings.size() ||
      !platform::EqualsNoCase(query.substr(0, kStrings.size()), kStrings))
    return FALSE;
  const std::u16string_view wanted = query.substr(kStrings.size());
  std::size_t at = sizeof(BlockHeader);
  for (DWORD i = 0; i < header.stringCount; ++i) {
    // The lengths are copied out because they may be misaligned: "ab" takes 4 + 6 = 10 bytes,
    // which leaves the next length off a four-byte boundary.
    DWORD nameUnits, valueUnits;
    std::memcpy(&nameUnits, bytes + at, sizeof nameUnits);
    const auto* name = reinterpret_cast<const char16_t*>(bytes + at + sizeof nameUnits);
    at += sizeof nameUnits + nameUnits * sizeof(char16_t);
    std::memcpy(&valueUnits, bytes + at, sizeof valueUnits);
    const auto* value = bytes + at + sizeof valueUnits;
    at += sizeof valueUnits + valueUnits * sizeof(char16_t);
    // The stored length includes the terminator, so one unit is taken off to compare. The length
    // answered for a string is in characters with the terminator, while the two fixed answers
    // above give bytes.
    if (platform::EqualsNoCase(std::u16string_view(name, nameUnits - 1), wanted))
      return answer(value, valueUnits);
  }
  return FALSE;
}
