// CZLPrivateDataStore: the byte blocks a client attaches to an object under
// GUID keys (IZLPrivateData). Each record keeps a private copy of the bytes
// in task memory; lookups run in insertion order. The store has its own lock,
// so it never waits on the object's, and nothing persists it.
#pragma once

#include <vector>

#include "StringHelpers.h"
#include "platform/sync.h"

class CZLPrivateDataStore {
 public:
  CZLPrivateDataStore() = default;
  ~CZLPrivateDataStore();
  CZLPrivateDataStore(const CZLPrivateDataStore&) = delete;
  CZLPrivateDataStore& operator=(const CZLPrivateDataStore&) = delete;

  // A key already present gives E_UNEXPECTED and changes nothing.
  HRESULT SetPrivateData(REFGUID key, const void* data, DWORD size) noexcept;
  // An unknown key sets *size to 0 (E_FAIL); a null buffer asks for the
  // size; a buffer gets the smaller of *size and the record's size, and
  // *size is left as given.
  HRESULT GetPrivateData(REFGUID key, void* buffer, DWORD* size) noexcept;
  // E_INVALIDARG for an unknown key.
  HRESULT FreePrivateData(REFGUID key) noexcept;

 private:
  // The position of `key` in records_, or records_.size().
  std::size_t Find(REFGUID key) const noexcept;

  platform::AutoCriticalSection lock_;
  std::vector<ZLBlobRecord*> records_;  // owned; freed with FreeBlobRecord
};
