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
//   else is escaped. Names never contain control characters (the API refuses
//   them), so a value line is always one line.
// - Data forms:
//     "text"        REG_SZ whose bytes are UTF-16 text with exactly one
//                   terminator at the end and no control character;
//     dword:XXXXXXXX  REG_DWORD of exactly four bytes (8 hexadecimal digits);
//     hex:b,b,...   REG_BINARY;
//     hex(n):b,...  any other type n (hexadecimal), and REG_SZ or REG_DWORD
//                   data that does not meet the forms above, so the bytes
//                   always read back exactly as they were written.
//   Byte lists stay on one line and may be empty ("hex:").

#include "registry/RegistryTree.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>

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

// The text of REG_SZ data when it can be written as a quoted string.
bool AsPlainString(const std::vector<BYTE>& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const size_t units = data.size() / 2;
  text.resize(units - 1);
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (i + 1 == units) return c == 0;
    if (c < 0x20) return false;
    text[i] = c;
  }
  // Unpaired surrogates would not survive UTF-8.
  for (size_t i = 0; i < text.size(); ++i) {
    if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
      continue;
    }
    if (U16_IS_SURROGATE(text[i])) return false;
  }
  return true;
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

void AppendKey(std::string& out, const Key& key, const std::string& path) {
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
  for (const auto& [upper, child] : key.subkeys) AppendKey(out, child, path + '\\' + ToUtf8(child.name));
}

// ---- Reading -------------------------------------------------------------------

// Reads a quoted string starting at text[pos] == '"'; pos ends after the
// closing quote.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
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

bool ReadValueLine(std::string_view line, Key& key) {
  Value value;
  size_t pos = 0;
  if (line.front() == '@') {
    pos = 1;
  } else {
    std::string name;
    if (!ReadQuoted(line, pos, name)) return false;
    value.name = ToUtf16(name);
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  if (!ReadData(line.substr(pos + 1), value)) return false;
  value.upper = UpperCase(value.name);
  if (Value* existing = key.FindValue(value.upper)) {
    existing->type = value.type;
    existing->data = std::move(value.data);
  } else {
    key.values.push_back(std::move(value));
  }
  return true;
}

// The key a section line names, created with its parents; null when the
// section does not belong to this root.
Key* ReadSection(std::string_view line, Root which, Key& root) {
  const size_t close = line.rfind(']');
  if (close != line.size() - 1) return nullptr;
  std::string_view path = line.substr(1, close - 1);
  const std::string_view rootName = RootName(which);
  if (path.substr(0, rootName.size()) != rootName) return nullptr;
  path.remove_prefix(rootName.size());
  Key* key = &root;
  while (!path.empty()) {
    if (path.front() != '\\') return nullptr;
    path.remove_prefix(1);
    const size_t next = path.find('\\');
    const std::u16string name = ToUtf16(path.substr(0, next));
    if (name.empty()) return nullptr;
    Key& child = key->subkeys[UpperCase(name)];
    if (child.name.empty()) child.name = name;
    key = &child;
    path.remove_prefix(next == std::string_view::npos ? path.size() : next);
  }
  return key;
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
  AppendKey(out, root, std::string(RootName(which)));
  return out;
}

Key Parse(std::string_view text, Root which, int& badLines, int& firstBadLine) {
  Key root;
  badLines = 0;
  firstBadLine = 0;
  Key* current = nullptr;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (number == 1 && line == "REGEDIT4") continue;
    bool understood = false;
    if (line.front() == '[') {
      current = ReadSection(line, which, root);
      understood = current != nullptr;
    } else if (current) {
      understood = ReadValueLine(line, *current);
    }
    if (!understood && badLines++ == 0) firstBadLine = number;
  }
  return root;
}

}  // namespace platform::registry
