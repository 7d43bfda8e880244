// The version record the build stamps into every module and program: an ELF
// note in the section ".note.zanovar.version", read back from the file by
// GetFileVersionInfoW without loading it.
//
// Note layout (4-byte aligned, little-endian): namesz 8, descsz, type
// kVersionNoteType, name "Zanovar\0", then the description: the file version
// and the product version as four 16-bit numbers each (major first), the file
// type as 32 bits (VFT_APP or VFT_DLL), then "<name>\0<value>\0" pairs in
// UTF-8, ended by an empty name; zero padding up to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::version_note {

constexpr std::uint32_t kVersionNoteType = 0x5A56;  // "VZ"
constexpr char kSectionName[] = ".note.zanovar.version";
constexpr char kNoteName[8] = "Zanovar";

constexpr std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// "4.0.1.7" into four numbers; missing parts are 0.
constexpr void ParseVersion(const char* text, std::uint16_t (&parts)[4]) {
  std::size_t part = 0;
  std::uint32_t value = 0;
  for (const char* c = text;; ++c) {
    if (*c >= '0' && *c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(*c - '0');
      continue;
    }
    if (part < 4) parts[part++] = static_cast<std::uint16_t>(value & 0xFFFF);
    value = 0;
    if (*c == 0) break;
  }
  for (; part < 4; ++part) parts[part] = 0;
}

constexpr std::size_t StringsSize(const char* const (&pairs)[10]) {
  std::size_t size = 1;  // the closing empty name
  for (const char* text : pairs) size += Length(text) + 1;
  return (size + 3) / 4 * 4;
}

template <std::size_t N>
struct Note {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char name[8];
  std::uint16_t fileVersion[4];
  std::uint16_t productVersion[4];
  std::uint32_t fileType;
  char strings[N];
};

template <std::size_t N>
constexpr Note<N> MakeNote(const char* const (&pairs)[10], std::uint32_t fileType) {
  Note<N> note{};
  note.nameSize = sizeof note.name;
  note.descriptionSize =
      static_cast<std::uint32_t>(sizeof(std::uint16_t) * 8 + sizeof(std::uint32_t) + N);
  note.type = kVersionNoteType;
  for (std::size_t i = 0; i < sizeof note.name; ++i) note.name[i] = kNoteName[i];
  ParseVersion(pairs[1], note.fileVersion);
  ParseVersion(pairs[3], note.productVersion);
  note.fileType = fileType;
  std::size_t at = 0;
  for (const char* text : pairs) {
    for (std::size_t i = 0; text[i]; ++i) note.strings[at++] = text[i];
    note.strings[at++] = 0;
  }
  return note;
}

}  // namespace platform::version_note

// Stamps the binary it is compiled into. Used by the build's generated
// source, one per module and program.
#define ZL_VERSION_NOTE(fileVersion, productVersion, productName, companyName, description, \
                        fileType)                                                           \
  namespace {                                                                               \
  constexpr const char* const kZlVersionPairs[10] = {                                       \
      "FileVersion", fileVersion,   "ProductVersion", productVersion,    "ProductName",     \
      productName,   "CompanyName", companyName,      "FileDescription", description};      \
  constexpr std::size_t kZlVersionStrings =                                                 \
      ::platform::version_note::StringsSize(kZlVersionPairs);                               \
  [[gnu::section(".note.zanovar.version"), gnu::used,                                       \
    gnu::aligned(4)]] constexpr auto kZlVersionNote =                                       \
      ::platform::version_note::MakeNote<kZlVersionStrings>(kZlVersionPairs, fileType);     \
  }
