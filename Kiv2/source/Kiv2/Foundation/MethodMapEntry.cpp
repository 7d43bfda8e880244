/*
 * Walks method maps, which carry no length: a search runs from the first entry to a match or to
 * the terminator, so a map without its terminator would be read past its end.
 */
#include "MethodMapEntry.h"

const MethodMapEntry* FindMethodByDispId(const MethodMapEntry* map, std::int32_t dispId) noexcept {
  if (!map) return nullptr;
  for (const MethodMapEntry* e = map;; ++e) {
    if (e->kind != MethodMapEntry::kMethod) continue;
    if (e->IsTerminator()) return nullptr;
    if (e->number == dispId) return e;
  }
}

const MethodMapEntry* FindMethodByName(const MethodMapEntry* map, std::u16string_view name) noexcept {
  if (!map) return nullptr;
  for (const MethodMapEntry* e = map;; ++e) {
    if (e->kind != MethodMapEntry::kMethod) continue;
    if (e->IsTerminator()) return nullptr;
    if (e->name == name) return e;
  }
}

const MethodMapEntry* GetFirstMethodParam(const MethodMapEntry* method) noexcept {
  if (!method || method->kind != MethodMapEntry::kMethod || method->IsTerminator()) return nullptr;
  // Looking one entry ahead stays inside the map because a terminator follows the last real entry;
  // a method entry directly followed by another method entry has no parameters.
  const MethodMapEntry* next = method + 1;
  return next->kind == MethodMapEntry::kParameter ? next : nullptr;
}

const MethodMapEntry* GetNextMethodParam(const MethodMapEntry* param) noexcept {
  if (!param || param->kind != MethodMapEntry::kParameter) return nullptr;
  for (const MethodMapEntry* e = param + 1;; ++e) {
    if (e->kind == MethodMapEntry::kParameter) return e;
    if (e->kind == MethodMapEntry::kMethod) return nullptr;
  }
}
