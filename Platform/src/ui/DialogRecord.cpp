#include "platform/dialogrecord.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/resources.h"
#include "platform/unicode.h"
#include "platform/winuser.h"

int MulDiv(int number, int numerator, int denominator) noexcept {
  if (denominator == 0) return -1;
  const std::int64_t product = std::int64_t{number} * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  const std::uint64_t magnitude = product < 0 ? 0 - static_cast<std::uint64_t>(product)
                                              : static_cast<std::uint64_t>(product);
  const std::uint64_t divisor = denominator < 0 ? 0 - static_cast<std::uint64_t>(std::int64_t{denominator})
                                                : static_cast<std::uint64_t>(denominator);
  const std::uint64_t quotient = (magnitude + divisor / 2) / divisor;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::numeric_limits<int>::max();
  if (quotient > limit) return -1;
  return negative ? static_cast<int>(0 - static_cast<std::int64_t>(quotient))
                  : static_cast<int>(quotient);
}

namespace platform {
namespace {

constexpr int kMaxDialogUnits = 32767;
constexpr int kMaxFontPoints = 144;

// Splits one statement into its words; a quoted word keeps its spaces and
// takes the escapes \" and \\. Nothing on an unterminated quote or a stray
// escape.
std::optional<std::vector<std::string>> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) return std::nullopt;
          word += line[i++];
          continue;
        }
        word += c;
      }
      if (!closed) return std::nullopt;
      // A quoted word is marked so that a number cannot pass as text.
      words.push_back("\"" + word);
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    words.push_back(std::move(word));
  }
  return words;
}

std::optional<int> Number(const std::string& word, int low, int high) {
  int value = 0;
  const char* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, value);
  if (error != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::u16string> Text(const std::string& word) {
  if (word.empty() || word[0] != '"') return std::nullopt;
  return Utf8ToUtf16(std::string_view(word).substr(1));
}

}  // namespace

std::optional<DialogRecord> ParseDialogRecord(std::string_view text) {
  try {
    DialogRecord record;
    bool haveSize = false, haveCaption = false, haveFont = false;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos || line[first] == '#') continue;
      const auto words = Words(line.substr(first));
      if (!words || words->empty()) return std::nullopt;
      const std::string& keyword = (*words)[0];
      if (keyword == "size" && words->size() == 3 && !haveSize) {
        const auto w = Number((*words)[1], 0, kMaxDialogUnits);
        const auto h = Number((*words)[2], 0, kMaxDialogUnits);
        if (!w || !h) return std::nullopt;
        record.width = *w;
        record.height = *h;
        haveSize = true;
      } else if (keyword == "caption" && words->size() == 2 && !haveCaption) {
        const auto caption = Text((*words)[1]);
        if (!caption) return std::nullopt;
        record.caption = *caption;
        haveCaption = true;
      } else if (keyword == "font" && words->size() == 3 && !haveFont) {
        const auto face = Text((*words)[1]);
        const auto points = Number((*words)[2], 1, kMaxFontPoints);
        if (!face || face->empty() || !points) return std::nullopt;
        record.fontFace = *face;
        record.fontPoints = *points;
        haveFont = true;
      } else {
        return std::nullopt;
      }
    }
    if (!haveSize) return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<DialogRecord> LoadDialogRecord(HMODULE module, unsigned id) noexcept {
  const auto bytes = FindResourceData(module, "DIALOG", id);
  if (!bytes) return std::nullopt;
  auto record = ParseDialogRecord(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!record) {
    PlatformLog(LogLevel::Error,
                "DIALOG resource " + std::to_string(id) + " is malformed and was ignored");
  }
  return record;
}

}  // namespace platform
