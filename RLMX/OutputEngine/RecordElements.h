// The child elements of one result record, read in one pass: each name's
// first element and its text (the DOM's concatenated, trimmed text). The
// same answers as one selection per name, for the hundred names a parser
// reads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/xmldom.h"

class RecordElements {
 public:
  explicit RecordElements(IXMLDOMNode* record);

  // Null when the record has no element of that name.
  const std::u16string* Find(std::u16string_view name) const;
  // Empty when the record has no element of that name.
  std::u16string Text(std::u16string_view name) const;

 private:
  std::unordered_map<std::u16string, std::u16string> texts_;
};
