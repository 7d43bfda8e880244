// CZLMoniker: the parser of object monikers, paths of names separated by
// "/" or "\" (the two are interchangeable everywhere):
//   "/Root/Child"        absolute, from the root of the object's tree
//   "//Name/Child"       a search of the whole tree, depth first
//   "Child/Grandchild"   relative, the first name the object itself or a child
//   "machine::Root/..."  a machine prefix, dropped before resolving
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

class CZLMoniker {
 public:
  // A null text is empty.
  explicit CZLMoniker(LPCOLESTR text);

  const std::u16string& Text() const noexcept { return text_; }

  // The component at or after `position`, leading separators skipped;
  // `position` is left after the separator that ends it, or at -1 when there
  // is no further component (the component is then empty).
  std::u16string NextToken(long& position) const;
  // The text from `position` on; a position below 0 counts as 0, one past
  // the end gives an empty text.
  std::u16string Remainder(long position) const;
  // Whether the text opens with two separators.
  bool IsRooted() const noexcept;
  void TrimLeadingSeparators() noexcept;
  // Whether the first component begins with "machine::" (exact case).
  bool HasMachinePrefix() const;
  // Drops the leading separators and the prefix when there is one.
  bool RemoveMachinePrefix();

  static bool IsSeparator(char16_t c) noexcept { return c == u'/' || c == u'\\'; }

 private:
  std::u16string text_;
};
