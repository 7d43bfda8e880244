// Joining strings and freeing private-data records.
#pragma once

#include "platform/oleauto.h"

// *output = first + second (null as empty), both inputs freed; output is
// returned. A failed allocation leaves *output null.
BSTR* ConcatBstr(BSTR* output, BSTR first, BSTR second) noexcept;

// A private-data record: a key, the size and a private copy of the bytes,
// all in task memory. Nothing persists it.
struct ZLBlobRecord {
  GUID key;
  ULONG size;
  BYTE* data;
};

// Frees the record's byte copy, then the record; null ignored.
void FreeBlobRecord(ZLBlobRecord* record) noexcept;
