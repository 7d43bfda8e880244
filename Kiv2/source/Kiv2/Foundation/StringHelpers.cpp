/*
 * Joins two BSTRs into a new one and releases task-memory records; both functions take over and
 * free what they are handed.
 */
#include "StringHelpers.h"

#include <string>

#include "platform/com.h"

BSTR* ConcatBstr(BSTR* output, BSTR first, BSTR second) noexcept {
  const UINT firstLength = SysStringLen(first);
  const UINT secondLength = SysStringLen(second);
  BSTR joined = SysAllocStringLen(nullptr, firstLength + secondLength);
  if (joined) {
    std::char_traits<OLECHAR>::copy(joined, first ? first : u"", firstLength);
    std::char_traits<OLECHAR>::copy(joined + firstLength, second ? second : u"", secondLength);
  }
  SysFreeString(first);
  SysFreeString(second);
  // Stored only after both inputs are freed, so output may be the address of the variable that
  // held one of them.
  if (output) *output = joined;
  else SysFreeString(joined);
  return output;
}

void FreeBlobRecord(ZLBlobRecord* record) noexcept {
  if (!record) return;
  CoTaskMemFree(record->data);
  CoTaskMemFree(record);
}
