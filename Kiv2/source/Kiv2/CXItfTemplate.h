// CXItfTemplate: a display template (".itf", an INI file) read for one
// import: its description and one record per field section, each with the
// field's name, width, alignment and sample text, and its offset in the
// display buffer: the sum of the widths before it.
//
// The file is read once and its keys looked up in that reading, so a
// template of many fields costs one read. Texts keep at most their first
// 1023 characters.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class CXItfTemplate {
 public:
  struct Record {
    std::u16string name;
    ULONG length = 0;
    ULONG offset = 0;
    std::u16string justify;
    std::u16string sampleText;
  };

  // A field's text values are cut to this many characters.
  static constexpr size_t kTextLimit = 1023;

  // Replaces the content by the template at `path`: E_POINTER for a null
  // path; the file's error when it is missing or unreadable; E_INVALIDARG
  // for a field count above kPositionLimit or widths whose sum does not fit
  // 32 bits. On failure the reader is empty.
  HRESULT Read(LPCOLESTR path);

  void Clear() noexcept;
  const std::u16string& Description() const noexcept { return description_; }
  const std::vector<Record>& Records() const noexcept { return records_; }

 private:
  std::u16string description_;
  std::vector<Record> records_;
};
