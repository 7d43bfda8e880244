// CZLUnreadXml: the elements of a loaded document that an object of the
// stream family could not build (an item of a class that is not registered,
// a value that does not convert), each kept as a copy of the element as it
// was read, with its index attribute and why it was not read. The owner
// writes the copies back, unchanged, at every XML save until its next load,
// and numbers what it writes itself around their indexes, so that a file
// is never rewritten without what this run could not use.
//
// Not locked: the owner calls it under its own lock.
#pragma once

#include <string>
#include <vector>

#include "platform/comptr.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class CZLUnreadXml {
 public:
  struct Entry {
    platform::ComPtr<IXMLDOMNode> Element;
    // The element's index attribute; 0 when it holds none above 0.
    LONG Index = 0;
    std::u16string Cause;
  };

  // Keeps a copy of `element`, whose attribute `indexName` places it.
  // E_OUTOFMEMORY when it cannot.
  HRESULT Keep(IXMLDOMNode* element, const OLECHAR* indexName, std::u16string_view cause) noexcept;
  void Clear() noexcept { entries_.clear(); }
  size_t Count() const noexcept { return entries_.size(); }
  const Entry& At(size_t index) const noexcept { return entries_[index]; }
  // Whether a kept element holds this index: what the owner writes takes
  // the next free one.
  bool HoldsIndex(LONG index) const noexcept;
  // The next index after `index` that no kept element holds.
  LONG NextFreeIndex(LONG index) const noexcept;
  // Appends a copy of every kept element to `parent`, in the order kept.
  HRESULT AppendTo(IXMLDOMNode* parent) const noexcept;

  // Why an object could not be made from `element` (its "clsid"
  // attribute), as CreateObjectFromXml answered `hr`: "the class {…} is not
  // registered" and the like.
  static std::u16string CreateCause(IXMLDOMNode* element, HRESULT hr);
  // A failure in words with its code: "Type mismatch (0x80020005)".
  static std::u16string ResultText(HRESULT hr);

 private:
  std::vector<Entry> entries_;
};
