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
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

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

// Into `out`, whose room a reader reuses from line to line.
void ToUtf16(std::string_view text, std::u16string& out) {
  // Names and texts are mostly ASCII, and a file holds many of them.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(text.begin(), text.end());
    return;
  }
  out.resize(text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) length = 0;
  out.resize(static_cast<size_t>(length));
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  ToUtf16(text, out);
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
bool AsPlainString(std::span<const BYTE> data, std::u16string& text) {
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
  const std::span<const BYTE> data = value.Data();
  if (value.Type() == 1 /*REG_SZ*/ && AsPlainString(data, text)) {
    AppendQuoted(out, text);
    return;
  }
  char buffer[32];
  if (value.Type() == 4 /*REG_DWORD*/ && data.size() == 4) {
    const uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    out += buffer;
    return;
  }
  if (value.Type() == 3 /*REG_BINARY*/) {
    out += "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.Type()));
    out += buffer;
  }
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", data[i]);
    out += buffer;
  }
}

void AppendSection(std::string& out, const Key& key, const std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& value : key.values) {
    if (value.Name().empty())
      out += '@';
    else
      AppendQuoted(out, value.Name());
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

// The room a reader reuses from line to line, so that reading a value line
// allocates nothing but the value itself.
struct LineBuffers {
  std::string utf8;
  std::u16string name;
  std::u16string text;
  std::vector<BYTE> data;
};

// Reads a value's data into `buffers.data`.
bool ReadData(std::string_view text, DWORD& type, LineBuffers& buffers) {
  std::vector<BYTE>& data = buffers.data;
  data.clear();
  if (!text.empty() && text.front() == '"') {
    size_t pos = 0;
    buffers.utf8.clear();
    if (!ReadQuoted(text, pos, buffers.utf8) || pos != text.size()) return false;
    ToUtf16(buffers.utf8, buffers.text);
    type = 1;
    data.reserve((buffers.text.size() + 1) * 2);
    for (char16_t c : buffers.text) {
      data.push_back(static_cast<BYTE>(c & 0xFF));
      data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    uint32_t v = 0;
    if (text.size() != 14 || !ReadHexNumber(text.substr(6), v)) return false;
    type = 4;
    data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
            static_cast<BYTE>(v >> 24)};
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    type = 3;
    return ReadBytes(text.substr(4), data);
  }
  if (text.substr(0, 4) == "hex(") {
    const size_t close = text.find("):");
    if (close == std::string_view::npos) return false;
    uint32_t number = 0;
    if (!ReadHexNumber(text.substr(4, close - 4), number)) return false;
    type = number;
    return ReadBytes(text.substr(close + 2), data);
  }
  return false;
}

enum class LineResult { kRead, kUnreadable, kBadName, kTooDeep };

// The hash of a name as SameName compares it.
uint32_t NameHash(std::u16string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a over the units
  for (char16_t c : name) hash = (hash ^ UpperCaseUnit(c)) * 16777619u;
  // Spread every unit over all bits: the sort below reads them all.
  hash ^= hash >> 16;
  hash *= 0x85ebca6bu;
  hash ^= hash >> 13;
  return hash;
}

LineResult ReadValueLine(std::string_view line, Key& key, LineBuffers& buffers) {
  size_t pos = 0;
  buffers.name.clear();
  if (line.front() == '@') {
    pos = 1;
  } else {
    buffers.utf8.clear();
    if (!ReadQuoted(line, pos, buffers.utf8)) return LineResult::kUnreadable;
    ToUtf16(buffers.utf8, buffers.name);
  }
  if (pos >= line.size() || line[pos] != '=') return LineResult::kUnreadable;
  DWORD type = 0;
  if (!ReadData(line.substr(pos + 1), type, buffers)) return LineResult::kUnreadable;
  if (!IsValidName(buffers.name, kRegMaxValueNameLength)) return LineResult::kBadName;
  key.values.emplace_back(buffers.name, type, buffers.data);
  return LineResult::kRead;
}

// Folds the lines a file repeats for one name into the value's first place,
// with the data of its last line, once the whole file is read. Finding the
// repeats sorts the values' name hashes by radix, which reads and writes
// memory in order: a hash table probed at random cost more than all the
// rest of reading a key of many values.
class RepeatedValues {
 public:
  void Fold(std::vector<Value>& values) {
    const size_t count = values.size();
    if (count < 2) return;
    entries_.resize(count);
    for (size_t i = 0; i < count; ++i)
      entries_[i] = Entry{NameHash(values[i].Name()), static_cast<uint32_t>(i)};
    Sort();
    // A run of equal hashes, in file order: each value is the first of its
    // name or repeats one of the run's firsts.
    keep_.assign(count, true);
    bool repeated = false;
    for (size_t begin = 0; begin < count;) {
      size_t end = begin + 1;
      while (end < count && entries_[end].hash == entries_[begin].hash) ++end;
      firsts_.assign(1, entries_[begin].position);
      for (size_t i = begin + 1; i < end; ++i) {
        Value& later = values[entries_[i].position];
        const auto first = std::find_if(firsts_.begin(), firsts_.end(), [&](uint32_t position) {
          return SameName(values[position].Name(), later.Name());
        });
        if (first == firsts_.end()) {
          firsts_.push_back(entries_[i].position);
          continue;
        }
        values[*first].SetData(later.Type(), later.Data());
        keep_[entries_[i].position] = false;
        repeated = true;
      }
      begin = end;
    }
    if (!repeated) return;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
      if (keep_[i]) values[kept++] = std::move(values[i]);
    values.resize(kept);
  }

 private:
  struct Entry {
    uint32_t hash;
    uint32_t position;
  };

  // Stable, so equal hashes stay in file order.
  void Sort() {
    scratch_.resize(entries_.size());
    for (int shift = 0; shift < 32; shift += 11) {
      std::array<uint32_t, 2048> starts{};
      for (const Entry& e : entries_) ++starts[(e.hash >> shift) & 2047];
      uint32_t sum = 0;
      for (uint32_t& start : starts) sum += std::exchange(start, sum);
      for (const Entry& e : entries_) scratch_[starts[(e.hash >> shift) & 2047]++] = e;
      entries_.swap(scratch_);
    }
  }

  std::vector<Entry> entries_;
  std::vector<Entry> scratch_;
  std::vector<uint32_t> firsts_;
  std::vector<bool> keep_;
};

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

char16_t UpperCaseBeyondAscii(char16_t c) {
  if (U16_IS_SURROGATE(c)) return c;
  const UChar32 upper = u_toupper(c);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperCaseUnit(c);
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperCaseUnit(a[i]) != UpperCaseUnit(b[i])) return false;
  return true;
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

Value::Value(std::u16string_view name, DWORD type, std::span<const BYTE> data) {
  Assign(name, type, data);
}

Value::Value(const Value& other) { Assign(other.Name(), other.type_, other.Data()); }

Value::Value(Value&& other) noexcept { Steal(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Built aside first: `other` stays valid if the allocation throws.
    Value copy(other);
    Release();
    Steal(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Release();
    Steal(other);
  }
  return *this;
}

Value::~Value() { Release(); }

std::u16string_view Value::Name() const {
  // The name starts the block, which both `inline_` and the heap align for
  // char16_t.
  return {reinterpret_cast<const char16_t*>(Block()), nameLength_};
}

std::span<const BYTE> Value::Data() const {
  return {Block() + nameLength_ * sizeof(char16_t), size_};
}

void Value::SetData(DWORD type, std::span<const BYTE> data) {
  if (data.size() == size_ && (size_ == 0 || std::memcmp(Data().data(), data.data(), size_) == 0)) {
    type_ = type;
    return;
  }
  Value replaced(Name(), type, data);
  Release();
  Steal(replaced);
}

void Value::Assign(std::u16string_view name, DWORD type, std::span<const BYTE> data) {
  const size_t nameBytes = name.size() * sizeof(char16_t);
  BYTE* block = inline_;
  if (nameBytes + data.size() > kInline) {
    block = new BYTE[nameBytes + data.size()];
    heap_ = block;
  }
  if (nameBytes) std::memcpy(block, name.data(), nameBytes);
  if (!data.empty()) std::memcpy(block + nameBytes, data.data(), data.size());
  nameLength_ = static_cast<uint32_t>(name.size());
  size_ = static_cast<uint32_t>(data.size());
  type_ = type;
}

void Value::Release() {
  if (OnHeap()) delete[] heap_;
  nameLength_ = 0;
  size_ = 0;
}

void Value::Steal(Value& other) noexcept {
  if (other.OnHeap())
    heap_ = other.heap_;
  else
    std::memcpy(inline_, other.inline_, other.nameLength_ * sizeof(char16_t) + other.size_);
  nameLength_ = other.nameLength_;
  size_ = other.size_;
  type_ = other.type_;
  other.nameLength_ = 0;
  other.size_ = 0;
}

const Value* Key::FindValue(std::u16string_view name) const {
  for (const Value& value : values)
    if (SameName(value.Name(), name)) return &value;
  return nullptr;
}

Value* Key::FindValue(std::u16string_view name) {
  for (Value& value : values)
    if (SameName(value.Name(), name)) return &value;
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
  Key* current = nullptr;
  LineBuffers buffers;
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
      if (current) {
        // Room for the section's values at once, rather than moving them
        // all each time the list grows.
        const std::string_view section = text.substr(0, NextSection(text));
        const size_t needed = current->values.size() +
                              static_cast<size_t>(std::count(section.begin(), section.end(), '\n')) + 1;
        if (needed > current->values.capacity())
          current->values.reserve(std::max(needed, 2 * current->values.capacity()));
      }
    } else if (current) {
      result = ReadValueLine(line, *current, buffers);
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
  RepeatedValues repeats;
  std::vector<Key*> pending{&root};
  while (!pending.empty()) {
    Key* key = pending.back();
    pending.pop_back();
    repeats.Fold(key->values);
    for (auto& [upper, child] : key->subkeys) pending.push_back(&child);
  }
  return root;
}

}  // namespace platform::registry
