// The registry's files
// ====================
//
// Each root lives in one UTF-8 text file in $ZANOVAR_HOME/registry/:
// HKEY_CLASSES_ROOT.reg, HKEY_CURRENT_USER.reg and HKEY_LOCAL_MACHINE.reg.
// The layout follows the old registry export format so that people can read
// and diff it:
//
//   REGEDIT4
//
//   [HKEY_CLASSES_ROOT]
//
//   [HKEY_CLASSES_ROOT\CLSID\{00000000-0000-0000-0000-000000000001}]
//   @="Widget Object"
//   "ThreadingModel"="both"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "List"=hex(7):41,00,00,00,00,00
//
// - The first line is "REGEDIT4"; lines are separated by "\n" ("\r\n" is
//   accepted on reading); an empty line ends each section; lines starting
//   with ';' are comments.
// - One section per key, the root first, then every key depth-first with the
//   subkeys of a key in enumeration order (upper-cased names compared unit by
//   unit). Every key has a section, values or not, so empty keys survive.
//   The section names the key's full path, its names in the case they were
//   written with.
// - Below a section, the key's values in the order they were first written:
//   `@` names the default (empty-named) value, any other name is quoted.
// - Inside quotes, `\"` stands for a quote and `\\` for a backslash; nothing
//   else is escaped. Names never contain control characters or unpaired
//   surrogates (the functions refuse them, and a reader skips a line whose
//   name breaks those rules), so a value line is always one line and every
//   name survives UTF-8.
// - Keys lie at most kMaxKeyDepth levels below the root; a reader skips
//   deeper sections with their values.
// - Data forms:
//     "text"        REG_SZ whose bytes are UTF-16 text with exactly one
//                   terminator at the end, no control character, and that
//                   UTF-8 carries exactly (no unpaired surrogate);
//     dword:XXXXXXXX  REG_DWORD of exactly four bytes (8 hexadecimal digits);
//     hex:b,b,...   REG_BINARY;
//     hex(n):b,...  any other type n (hexadecimal), and REG_SZ or REG_DWORD
//                   data that does not meet the forms above, so the bytes
//                   always read back exactly as they were written.
//   Byte lists stay on one line and may be empty ("hex:").
// - Writing and reading cost time in proportion to the file's size.

#include "registry/RegistryTree.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "platform/registry.h"

namespace platform::registry {
namespace {

std::string ToUtf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  // Names and texts are mostly ASCII, and a file holds many of them.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::u16string(text.begin(), text.end());
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

void AppendQuoted(std::string& out, std::u16string_view text) {
  out.push_back('"');
  for (char c : ToUtf8(text)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// The text of REG_SZ data when it can be written as a quoted string: the
// quoted form must give back the very same bytes.
bool AsPlainString(const std::vector<BYTE>& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const size_t units = data.size() / 2;
  text.resize(units - 1);
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (i + 1 == units) {
      if (c != 0) return false;
      break;
    }
    if (c < 0x20) return false;
    text[i] = c;
  }
  // UTF-8 cannot carry an unpaired surrogate; whatever else the conversion
  // might alter is caught by converting back.
  return IsValidName(text, text.size()) && ToUtf16(ToUtf8(text)) == text;
}

void AppendData(std::string& out, const Value& value) {
  std::u16string text;
  if (value.type == 1 /*REG_SZ*/ && AsPlainString(value.data, text)) {
    AppendQuoted(out, text);
    return;
  }
  char buffer[32];
  if (value.type == 4 /*REG_DWORD*/ && value.data.size() == 4) {
    const uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                       (static_cast<uint32_t>(value.data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    out += buffer;
    return;
  }
  if (value.type == 3 /*REG_BINARY*/) {
    out += "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
    out += buffer;
  }
  for (size_t i = 0; i < value.data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", value.data[i]);
    out += buffer;
  }
}

void AppendSection(std::string& out, const Key& key, const std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& value : key.values) {
    if (value.name.empty())
      out += '@';
    else
      AppendQuoted(out, value.name);
    out += '=';
    AppendData(out, value);
    out += '\n';
  }
  out += '\n';
}

// Depth-first without recursion, the path grown and cut back in place, so
// the cost is the size of what is written whatever the depth.
void AppendTree(std::string& out, const Key& root, std::string path) {
  struct Frame {
    const Key* key;
    std::map<std::u16string, Key>::const_iterator next;
    size_t pathLength;
  };
  AppendSection(out, root, path);
  std::vector<Frame> stack{{&root, root.subkeys.begin(), path.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.key->subkeys.end()) {
      stack.pop_back();
      continue;
    }
    const Key& child = top.next->second;
    ++top.next;
    path.resize(top.pathLength);
    path += '\\';
    path += ToUtf8(child.name);
    AppendSection(out, child, path);
    stack.push_back({&child, child.subkeys.begin(), path.size()});
  }
}

// ---- Reading -------------------------------------------------------------------

// Reads a quoted string starting at text[pos] == '"'; pos ends after the
// closing quote.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  // Most quoted texts have nothing escaped.
  const size_t stop = text.find_first_of("\"\\", pos + 1);
  if (stop != std::string_view::npos && text[stop] == '"') {
    out.assign(text.substr(pos + 1, stop - pos - 1));
    pos = stop + 1;
    return true;
  }
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (++pos >= text.size()) return false;
      c = text[pos];
      if (c != '"' && c != '\\') return false;
    }
    out.push_back(c);
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadHexNumber(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

bool ReadBytes(std::string_view text, std::vector<BYTE>& out) {
  if (text.empty()) return true;
  size_t pos = 0;
  while (true) {
    if (pos + 2 > text.size()) return false;
    const int hi = HexDigit(text[pos]);
    const int lo = HexDigit(text[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<BYTE>(hi << 4 | lo));
    pos += 2;
    if (pos == text.size()) return true;
    if (text[pos] != ',') return false;
    ++pos;
  }
}

bool ReadData(std::string_view text, Value& value) {
  if (!text.empty() && text.front() == '"') {
    size_t pos = 0;
    std::string utf8;
    if (!ReadQuoted(text, pos, utf8) || pos != text.size()) return false;
    const std::u16string wide = ToUtf16(utf8);
    value.type = 1;
    value.data.clear();
    for (char16_t c : wide) {
      value.data.push_back(static_cast<BYTE>(c & 0xFF));
      value.data.push_back(static_cast<BYTE>(c >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    uint32_t v = 0;
    if (text.size() != 14 || !ReadHexNumber(text.substr(6), v)) return false;
    value.type = 4;
    value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                  static_cast<BYTE>(v >> 24)};
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    value.type = 3;
    return ReadBytes(text.substr(4), value.data);
  }
  if (text.substr(0, 4) == "hex(") {
    const size_t close = text.find("):");
    if (close == std::string_view::npos) return false;
    uint32_t type = 0;
    if (!ReadHexNumber(text.substr(4, close - 4), type)) return false;
    value.type = type;
    return ReadBytes(text.substr(close + 2), value.data);
  }
  return false;
}

enum class LineResult { kRead, kUnreadable, kBadName, kTooDeep };

// The values of one key by upper-cased name while a file is read, so that a
// key of many values reads in linear time: positions in the key's values in
// an open-addressing table (one allocation, not one per value).
class ValueIndex {
 public:
  explicit ValueIndex(const std::vector<Value>* values) : values_(values) {}

  // Room for `count` values without growing.
  void Reserve(size_t count) {
    while (count * 2 > slots_.size()) Grow();
  }

  // The position of the value named like values[i]; i itself, now indexed,
  // when no earlier value has that name.
  size_t FindOrAdd(size_t i) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::u16string& name = (*values_)[i].upper;
    const auto hash = static_cast<uint32_t>(std::hash<std::u16string>{}(name));
    for (size_t s = hash & (slots_.size() - 1);; s = (s + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[s];
      if (slot.position == kEmpty) {
        slot = Slot{hash, static_cast<uint32_t>(i)};
        ++count_;
        return i;
      }
      if (slot.hash == hash && (*values_)[slot.position].upper == name) return slot.position;
    }
  }

 private:
  // Half a hash and a position: small slots keep a big table in cache.
  static constexpr uint32_t kEmpty = static_cast<uint32_t>(-1);
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = kEmpty;
  };

  void Grow() {
    std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.position == kEmpty) continue;
      size_t s = slot.hash & (slots_.size() - 1);
      while (slots_[s].position != kEmpty) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = slot;
    }
  }

  const std::vector<Value>* values_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

LineResult ReadValueLine(std::string_view line, Key& key, ValueIndex& index) {
  Value value;
  size_t pos = 0;
  if (line.front() == '@') {
    pos = 1;
  } else {
    std::string name;
    if (!ReadQuoted(line, pos, name)) return LineResult::kUnreadable;
    value.name = ToUtf16(name);
  }
  if (pos >= line.size() || line[pos] != '=') return LineResult::kUnreadable;
  if (!ReadData(line.substr(pos + 1), value)) return LineResult::kUnreadable;
  if (!IsValidName(value.name, kRegMaxValueNameLength)) return LineResult::kBadName;
  value.upper = UpperCase(value.name);
  key.values.push_back(std::move(value));
  const size_t first = index.FindOrAdd(key.values.size() - 1);
  if (first != key.values.size() - 1) {
    // A later line for the same name rewrites the value in its first place.
    Value& existing = key.values[first];
    existing.type = key.values.back().type;
    existing.data = std::move(key.values.back().data);
    key.values.pop_back();
  }
  return LineResult::kRead;
}

// Finds the key a section line names, created with its parents; `key` is
// null unless the line was read.
LineResult ReadSection(std::string_view line, Root which, Key& root, Key*& key) {
  key = nullptr;
  const size_t close = line.rfind(']');
  if (close != line.size() - 1) return LineResult::kUnreadable;
  std::string_view path = line.substr(1, close - 1);
  const std::string_view rootName = RootName(which);
  if (path.substr(0, rootName.size()) != rootName) return LineResult::kUnreadable;
  path.remove_prefix(rootName.size());
  // Check every name before creating anything.
  std::vector<std::u16string> names;
  while (!path.empty()) {
    if (path.front() != '\\') return LineResult::kUnreadable;
    path.remove_prefix(1);
    const size_t next = path.find('\\');
    std::u16string name = ToUtf16(path.substr(0, next));
    if (name.empty()) return LineResult::kUnreadable;
    if (!IsValidName(name, kRegMaxKeyNameLength)) return LineResult::kBadName;
    if (names.size() == kMaxKeyDepth) return LineResult::kTooDeep;
    names.push_back(std::move(name));
    path.remove_prefix(next == std::string_view::npos ? path.size() : next);
  }
  Key* node = &root;
  for (std::u16string& name : names) {
    Key& child = node->subkeys[UpperCase(name)];
    if (child.name.empty()) child.name = std::move(name);
    node = &child;
  }
  key = node;
  return LineResult::kRead;
}

}  // namespace

std::string_view RootName(Root root) {
  switch (root) {
    case kClassesRoot: return "HKEY_CLASSES_ROOT";
    case kCurrentUser: return "HKEY_CURRENT_USER";
    default: return "HKEY_LOCAL_MACHINE";
  }
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    } else if (!U16_IS_SURROGATE(c)) {
      const UChar32 upper = u_toupper(c);
      if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
    }
  }
  return out;
}

bool IsValidName(std::u16string_view name, size_t maxLength) {
  if (name.size() > maxLength) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20) return false;
    if (U16_IS_LEAD(c) && i + 1 < name.size() && U16_IS_TRAIL(name[i + 1])) {
      ++i;
      continue;
    }
    if (U16_IS_SURROGATE(c)) return false;
  }
  return true;
}

const Value* Key::FindValue(std::u16string_view upperName) const {
  for (const Value& value : values)
    if (value.upper == upperName) return &value;
  return nullptr;
}

Value* Key::FindValue(std::u16string_view upperName) {
  for (Value& value : values)
    if (value.upper == upperName) return &value;
  return nullptr;
}

std::string Serialize(const Key& root, Root which) {
  std::string out = "REGEDIT4\n\n";
  AppendTree(out, root, std::string(RootName(which)));
  return out;
}

namespace {

// Where the next section line starts in `text` (its size when none does).
// Looks for the rare '[' rather than at every line end.
size_t NextSection(std::string_view text) {
  for (size_t pos = text.find('['); pos != std::string_view::npos; pos = text.find('[', pos + 1))
    if (pos == 0 || text[pos - 1] == '\n') return pos;
  return text.size();
}

}  // namespace

Key Parse(std::string_view text, Root which, ParseReport& report) {
  Key root;
  report = ParseReport{};
  std::unordered_map<const Key*, ValueIndex> indexes;
  Key* current = nullptr;
  ValueIndex* index = nullptr;
  bool skippingKey = false;  // the values of a refused key go with it
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (number == 1 && line == "REGEDIT4") continue;
    LineResult result = LineResult::kUnreadable;
    if (line.front() == '[') {
      result = ReadSection(line, which, root, current);
      skippingKey = result == LineResult::kBadName || result == LineResult::kTooDeep;
      index = nullptr;
      if (current) {
        index = &indexes.try_emplace(current, &current->values).first->second;
        // Room for the section's values at once, rather than moving them
        // all each time the list grows.
        const std::string_view section = text.substr(0, NextSection(text));
        const size_t needed = current->values.size() +
                              static_cast<size_t>(std::count(section.begin(), section.end(), '\n')) + 1;
        if (needed > current->values.capacity())
          current->values.reserve(std::max(needed, 2 * current->values.capacity()));
        index->Reserve(needed);
      }
    } else if (current) {
      result = ReadValueLine(line, *current, *index);
    } else if (skippingKey) {
      continue;
    }
    switch (result) {
      case LineResult::kRead: break;
      case LineResult::kUnreadable: report.unreadable.Add(number); break;
      case LineResult::kBadName: report.badNames.Add(number); break;
      case LineResult::kTooDeep: report.tooDeep.Add(number); break;
    }
  }
  return root;
}

}  // namespace platform::registry
