// MethodMapEntry: one row of a class's static method map, through which a
// class describes its methods, their parameters and the values a host may
// offer for a parameter. A map lists, per method, its method entry, then its
// parameter entries in parameter order, each followed by its edit-value
// entries, and ends with a terminator (a method entry with number 0 and an
// empty name). A class builds its map once, on first use (a function-local
// static), and never changes it.
//
// The protocol libraries reuse this row for their own command tables, which
// is what `category` is for; every map of the object base leaves it 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/variant.h"

struct MethodMapEntry {
  enum Kind : std::uint8_t { kMethod = 1, kParameter = 2, kEditValue = 3 };

  std::u16string name;
  std::u16string description;  // goes to ShortDescription
  // Parameter entries: the editor, a class id in registry string form;
  // edit-value entries: the value offered.
  platform::Variant value;
  // Method entries: the DISPID; parameter entries: the parameter's VARTYPE.
  std::int32_t number = 0;
  std::int32_t flags = 0;  // edit-value entries: the value's Flags
  std::uint8_t kind = kMethod;
  std::int32_t category = 0;

  // A map ends at a method entry with number 0 and an empty name; a method
  // entry with number 0 and a name is an ordinary entry.
  bool IsTerminator() const noexcept {
    return kind == kMethod && number == 0 && name.empty();
  }
};

// The lookups walk a map from its first entry and answer null when nothing
// matches; a null map or entry answers null.
const MethodMapEntry* FindMethodByDispId(const MethodMapEntry* map, std::int32_t dispId) noexcept;
// Exact, case-sensitive comparison.
const MethodMapEntry* FindMethodByName(const MethodMapEntry* map, std::u16string_view name) noexcept;
// The first parameter entry of a method entry (not the terminator).
const MethodMapEntry* GetFirstMethodParam(const MethodMapEntry* method) noexcept;
// The parameter entry after `param`, skipping edit values; null at the next
// method entry or the terminator.
const MethodMapEntry* GetNextMethodParam(const MethodMapEntry* param) noexcept;
