/*
 * Fills a zone entry from one open registry key. Read resets the entry, takes the binary record
 * first and the texts after it, so a key without a usable record ends the call before any text is
 * fetched. The helpers turn raw bytes and registry strings into fields without relying on stored
 * terminators.
 */
#include "CTimeZoneEntry.h"

#include <cstring>

namespace {

// The registry's zone record: three biases, then the two change dates.
constexpr DWORD kZoneRecordSize = 44;
constexpr DWORD kTextBufferSize = 260;

// A value over 260 bytes, 130 UTF-16 units, makes the query fail and so counts as absent.
std::optional<std::u16string> ReadText(HKEY key, const char16_t* name) {
  char16_t buffer[kTextBufferSize / sizeof(char16_t)] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  // The size is in bytes and may or may not include a terminator: "UTC" stored with one gives 8
  // bytes, 4 units, then 3 after the trim.
  std::size_t length = size / sizeof(char16_t);
  while (length > 0 && buffer[length - 1] == 0) --length;
  std::u16string text(buffer, length);
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

void CopyName(const std::optional<std::u16string>& name, WCHAR (&field)[32]) {
  std::memset(field, 0, sizeof field);
  if (!name) return;
  // A longer name would overflow the field: it is cut, terminator kept.
  const std::size_t n = std::min<std::size_t>(name->size(), 31);
  for (std::size_t i = 0; i < n; ++i) field[i] = (*name)[i];
}

// Little-endian on any host: C4 FF FF FF gives -60.
LONG ReadLong(const BYTE* at) {
  return static_cast<LONG>(static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
                           static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24);
}

SYSTEMTIME ReadDate(const BYTE* at) {
  WORD words[8];
  for (int i = 0; i < 8; ++i)
    words[i] = static_cast<WORD>(at[2 * i] | at[2 * i + 1] << 8);
  return SYSTEMTIME{words[0], words[1], words[2], words[3],
                    words[4], words[5], words[6], words[7]};
}

}  // namespace

bool CTimeZoneEntry::Read(HKEY key) {
  information_ = {};
  display_.reset();
  BYTE record[kZoneRecordSize] = {};
  DWORD size = sizeof record;
  DWORD type = 0;
  if (RegQueryValueExW(key, u"TZI", nullptr, &type, record, &size) != ERROR_SUCCESS) return false;
  if (size < kZoneRecordSize) return true;
  information_.Bias = ReadLong(record);
  information_.StandardBias = ReadLong(record + 4);
  information_.DaylightBias = ReadLong(record + 8);
  // Each date takes 16 bytes: 12 + 16 = 28, and 28 + 16 = 44, the record's end.
  information_.StandardDate = ReadDate(record + 12);
  information_.DaylightDate = ReadDate(record + 28);
  CopyName(ReadText(key, u"Std"), information_.StandardName);
  CopyName(ReadText(key, u"Dlt"), information_.DaylightName);
  display_ = ReadText(key, u"Display");
  return true;
}
