// The child elements of one result record, read in one pass: each name's
// first element and its text (the DOM's concatenated, trimmed text). The
// same answers as one selection per name, for the hundred names a parser
// reads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/xmldom.h"

namespace platform {
class XmlElementView;
}

class RecordElements {
 public:
  explicit RecordElements(IXMLDOMNode* record);
  // The same, from a view of the record's element inside a bulk read.
  explicit RecordElements(const platform::XmlElementView& record);

  // Null when the record has no element of that name.
  const std::u16string* Find(std::u16string_view name) const;
  // Empty when the record has no element of that name.
  std::u16string Text(std::u16string_view name) const;
  // The same names with the same texts.
  bool operator==(const RecordElements& other) const { return texts_ == other.texts_; }

 private:
  // Looked up by view: the parsers ask with literals, and a key built for
  // every question would cost an allocation for most names.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const noexcept {
      return std::hash<std::u16string_view>{}(name);
    }
  };
  std::unordered_map<std::u16string, std::u16string, Hash, std::equal_to<>> texts_;
};
