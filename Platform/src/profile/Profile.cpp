// The INI profile functions over a whole-file read: the file is read and
// decoded once per call, then scanned line by line for the section and key.
#include "platform/profile.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstring.h"

namespace {

// Looks up single values in INI files of at most 1 MiB. ReadProfileFile reads and decodes the
// text, ProfileText::Load parses it into a map of sections, and Find searches that map. The two
// exported functions go through Lookup, which builds a new ProfileText per call, so nothing is
// kept between calls. Load and Find must fold names the same way or lookups would miss. The
// outcome travels in the thread's last error, and a failed lookup yields the caller's default.
constexpr DWORD kProfileLimit = 1024 * 1024;

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    char32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2 and need no
    // range check later.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte; a sequence cut off by the end of the
    // text is invalid.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      value = (value << 6) | (next & 0x3F);
    }
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// Tries UTF-16LE by its byte order mark, then UTF-8 with or without one, then the ANSI code page.
// One invalid UTF-8 sequence sends the whole text to the ANSI conversion. An odd last byte in
// UTF-16 is dropped.
std::u16string Decode(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve((bytes.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
  }
  std::string_view view(bytes);
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  if (IsValidUtf8(view)) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, view.data(), static_cast<int>(view.size()),
                                           nullptr, 0);
    std::u16string text(static_cast<std::size_t>(needed > 0 ? needed : 0), u'\0');
    // An empty text needs no units, so the second call is skipped.
    if (needed > 0)
      MultiByteToWideChar(CP_UTF8, 0, view.data(), static_cast<int>(view.size()), text.data(),
                          needed);
    return text;
  }
  return platform::AnsiToWide(view);
}

// The line feed is absent because Load splits on it; the carriage return is included so that CRLF
// files parse.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = towlower(c);
  return folded;
}

// Removes one matching pair only. Load trims before unquoting, so blanks inside the quotes
// survive, and a lone quote stays as it is.
std::u16string_view Unquote(std::u16string_view value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The value, or nothing with the thread's last error set.
std::optional<std::u16string> Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR path) {
  try {
    platform::ProfileText profile;
    const HRESULT hr = profile.Load(path);
    if (FAILED(hr)) {
      // E_INVALIDARG (0x80070057) and E_OUTOFMEMORY carry the Win32 facility too, so they unwrap
      // to ordinary error codes.
      SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_GEN_FAILURE);
      return std::nullopt;
    }
    if (!section || !key) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return std::nullopt;
    }
    const std::u16string* value = profile.Find(section, key);
    // Zero on success lets a caller tell an empty value from a missing one.
    SetLastError(value ? 0 : ERROR_FILE_NOT_FOUND);
    if (!value) return std::nullopt;
    return *value;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return std::nullopt;
  }
}

}  // namespace

namespace platform {

HRESULT ReadProfileFile(LPCWSTR path, std::u16string& text) noexcept {
  text.clear();
  if (!path) return E_INVALIDARG;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = S_OK;
  try {
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // INVALID_FILE_SIZE can also be the low half of a real size; only the last error separates the
    // two cases.
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
      result = HRESULT_FROM_WIN32(GetLastError());
    } else if (high != 0 || low > kProfileLimit) {
      result = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    } else {
      // Read up to one byte past the limit, so a file that grew since its
      // size was taken still counts as too large.
      std::string bytes(static_cast<std::size_t>(kProfileLimit) + 1, '\0');
      DWORD total = 0;
      // A read may return fewer bytes than asked for, so this continues until zero bytes mark the
      // end of the file or the buffer is full.
      while (total < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + total, static_cast<DWORD>(bytes.size() - total), &got,
                      nullptr)) {
          result = HRESULT_FROM_WIN32(GetLastError());
          break;
        }
        if (got == 0) break;
        total += got;
      }
      if (SUCCEEDED(result) && total > kProfileLimit)
        result = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
      if (SUCCEEDED(result)) {
        bytes.resize(total);
        text = Decode(bytes);
      }
    }
  } catch (...) {
    result = E_OUTOFMEMORY;
  }
  // Reached on every path after the open, because exceptions are caught above.
  CloseHandle(file);
  return result;
}

// The first occurrence of a section and of a key wins: a repeated section
// is skipped whole, a repeated key within a section ignored.
HRESULT ProfileText::Load(LPCWSTR path) noexcept {
  sections_.clear();
  std::u16string text;
  HRESULT hr = ReadProfileFile(path, text);
  if (FAILED(hr)) return hr;
  try {
    std::map<std::u16string, std::u16string>* current = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) end = text.size();
      const std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
      // Without a final line feed, end is the text's size, so start passes it and the loop stops.
      start = end + 1;
      if (line.empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        const std::size_t close = line.find(u']');
        // A header without a closing bracket is ignored, and the keys after it still go to the
        // current section.
        if (close == std::u16string_view::npos) continue;
        auto [entry, added] = sections_.try_emplace(Folded(Trim(line.substr(1, close - 1))));
        // The pointer stays valid as sections are added, since std::map does not move its
        // elements.
        current = added ? &entry->second : nullptr;
        continue;
      }
      if (!current) continue;
      const std::size_t equals = line.find(u'=');
      if (equals == std::u16string_view::npos) continue;
      // Only the first equals sign splits: "a=b=c" stores "b=c" under "a".
      current->try_emplace(Folded(Trim(line.substr(0, equals))),
                           Unquote(Trim(line.substr(equals + 1))));
    }
  } catch (...) {
    sections_.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The result points into sections_ and is invalid after the next Load or once the object is gone,
// which is why Lookup returns a copy.
const std::u16string* ProfileText::Find(std::u16string_view section,
                                        std::u16string_view key) const noexcept {
  try {
    const auto found = sections_.find(Folded(section));
    if (found == sections_.end()) return nullptr;
    const auto value = found->second.find(Folded(key));
    return value == found->second.end() ? nullptr : &value->second;
  } catch (...) {
    return nullptr;
  }
}

UINT ProfileText::Number(std::u16string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  UINT number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    number = number * 10u + static_cast<UINT>(c - u'0');
  }
  // Parsing stops at the first non-digit: "12abc" gives 12 and "abc" gives 0. "-5" gives
  // 4294967291, which is -5 when read as an INT; larger numbers wrap modulo 2^32.
  return negative ? 0u - number : number;
}

}  // namespace platform

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer,
                               DWORD size, LPCWSTR path) noexcept {
  if (!buffer || size == 0) return 0;
  const auto value = Lookup(section, key, path);
  // Saved here and restored last, so the copying in between cannot disturb what Lookup reported.
  const DWORD error = GetLastError();
  const std::u16string_view chosen =
      value ? std::u16string_view(*value) : std::u16string_view(defaultValue ? defaultValue : u"");
  // One unit is kept for the terminator: with size 4, "hello" is cut to "hel" and 3 is returned.
  const std::size_t copied = std::min<std::size_t>(chosen.size(), size - 1);
  std::copy_n(chosen.data(), copied, buffer);
  buffer[copied] = 0;
  SetLastError(error);
  return static_cast<DWORD>(copied);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR path) noexcept {
  const auto value = Lookup(section, key, path);
  // The default stands in only for a failed lookup; a value that is present but not numeric gives
  // 0.
  if (!value) return static_cast<UINT>(defaultValue);
  return platform::ProfileText::Number(*value);
}
