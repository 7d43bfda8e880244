// The in-memory form of one registry root and its text form on disk.
#pragma once

#include <cstddef>
#include <map>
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

// The deepest a key may lie below its root. Deeper chains cost the writer
// and every copy of the tree without bound, and the system never needs them.
constexpr size_t kMaxKeyDepth = 512;

// The rules every key and value name meets, whether it comes through the
// functions or from a file: at most `maxLength` units, no control character
// (the file is line-based) and no unpaired surrogate (the file is UTF-8).
bool IsValidName(std::u16string_view name, size_t maxLength);

struct Value {
  std::u16string name;  // as first written
  std::u16string upper;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;  // as first written
  std::vector<Value> values;            // in the order first written
  std::map<std::u16string, Key> subkeys;  // by upper-cased name: the enumeration order

  const Value* FindValue(std::u16string_view upperName) const;
  Value* FindValue(std::u16string_view upperName);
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
