// The in-memory form of one registry root and its text form on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::registry {

enum Root : int { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kRootCount = 3 };

// The name of a root as the file and its sections spell it.
std::string_view RootName(Root root);

// Upper-cases each UTF-16 unit on its own (simple mapping), which is the
// comparison key of key and value names.
std::u16string UpperCase(std::u16string_view text);

// The same mapping for one unit; names are mostly ASCII.
char16_t UpperCaseBeyondAscii(char16_t c);
inline char16_t UpperCaseUnit(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  return UpperCaseBeyondAscii(c);
}

// The deepest a key may lie below its root. Deeper chains cost the writer
// and every copy of the tree without bound, and the system never needs them.
constexpr size_t kMaxKeyDepth = 512;

// The rules every key and value name meets, whether it comes through the
// functions or from a file: at most `maxLength` units, no control character
// (the file is line-based) and no unpaired surrogate (the file is UTF-8).
bool IsValidName(std::u16string_view name, size_t maxLength);

// A name compared as the registry compares names: unit by unit through the
// simple upper-case mapping, exactly as equal UpperCase() results would.
bool SameName(std::u16string_view a, std::u16string_view b);

// One value of a key. Its name and data share one block, kept inside the
// object when they are small: a key of many values costs at most one
// allocation per value, and none for a short name with small data.
class Value {
 public:
  Value() = default;
  Value(std::u16string_view name, DWORD type, std::span<const BYTE> data);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  std::u16string_view Name() const;  // as first written
  DWORD Type() const { return type_; }
  std::span<const BYTE> Data() const;
  void SetData(DWORD type, std::span<const BYTE> data);

 private:
  static constexpr size_t kInline = 48;

  bool OnHeap() const { return nameLength_ * sizeof(char16_t) + size_ > kInline; }
  const BYTE* Block() const { return OnHeap() ? heap_ : inline_; }
  void Assign(std::u16string_view name, DWORD type, std::span<const BYTE> data);
  void Release();
  void Steal(Value& other) noexcept;

  // The name's units, then the data's bytes.
  union {
    BYTE* heap_;
    alignas(char16_t) BYTE inline_[kInline];
  };
  uint32_t nameLength_ = 0;
  uint32_t size_ = 0;
  DWORD type_ = 0;
};

struct Key {
  std::u16string name;  // as first written
  std::vector<Value> values;            // in the order first written
  std::map<std::u16string, Key> subkeys;  // by upper-cased name: the enumeration order

  // The value named `name` in any case.
  const Value* FindValue(std::u16string_view name) const;
  Value* FindValue(std::u16string_view name);
};

// Writes the root in the layout documented in RegistryTree.cpp.
std::string Serialize(const Key& root, Root which);

// Lines a read skipped, by cause: how many and the number of the first.
struct Skipped {
  int count = 0;
  int firstLine = 0;
  void Add(int line) {
    if (count++ == 0) firstLine = line;
  }
};

struct ParseReport {
  Skipped unreadable;  // lines that cannot be understood
  Skipped badNames;    // keys and values whose names the functions refuse
  Skipped tooDeep;     // keys deeper than kMaxKeyDepth
};

// Reads that layout in time linear in the text's size. Skipped lines are
// counted in `report`; the values of a skipped key go with it.
Key Parse(std::string_view text, Root which, ParseReport& report);

}  // namespace platform::registry
