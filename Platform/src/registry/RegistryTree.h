// The in-memory form of one registry root and its text form on disk.
#pragma once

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

// Reads that layout. Lines that cannot be understood are skipped and counted
// in `badLines`, with the number of the first in `firstBadLine`.
Key Parse(std::string_view text, Root which, int& badLines, int& firstBadLine);

}  // namespace platform::registry
