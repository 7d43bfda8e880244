// Reading a file's version record, and finding the file that serves a
// registered class: what the about box lists beside each component.
#pragma once

#include <vector>

#include "platform/sysinfo.h"
#include "platform/types.h"

class CVersionInfoReader {
 public:
  // Reads the version record of `path` (null: the process's executable).
  // True when the record's fixed part carries the record signature.
  bool Load(LPCWSTR path);

  // `buffer` is cleared first. False without a loaded record or when it has
  // no such value; else the value, cut to fit `size` characters with its
  // terminator, and true.
  bool GetString(LPCWSTR key, LPWSTR buffer, UINT size) const;

  const VS_FIXEDFILEINFO& FixedInfo() const { return fixed_; }

 private:
  std::vector<BYTE> data_;
  VS_FIXEDFILEINFO fixed_{};
  WORD language_ = 0x0409;
  WORD codePage_ = 1252;
};

// The server file registered for `clsid`: the default value of its
// InprocServer32 key, or of LocalServer32 when the first key cannot be
// opened. The buffer is cleared first; the path is cut to fit `size` characters with its terminator;
// answers its length in characters as written, 0 when neither can be read.
UINT GetServerPathFromClsid(LPWSTR buffer, REFCLSID clsid, UINT size);
// The same for a ProgID; 0 without a buffer or when the ProgID is unknown.
UINT GetServerPathFromProgId(LPCWSTR progId, LPWSTR buffer, UINT size);
