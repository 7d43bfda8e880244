/*
 * Keeps copies of callers' data blocks under GUID keys, in a vector of raw pointers whose records
 * this class must free itself. Set, get and free hold the lock from the search to the end, because
 * an index from Find is valid only while the vector is unchanged.
 */
#include "CZLPrivateDataStore.h"

#include <cstring>
#include <new>

#include "platform/com.h"

CZLPrivateDataStore::~CZLPrivateDataStore() {
  for (ZLBlobRecord* record : records_) FreeBlobRecord(record);
}

// Returns records_.size() when the key is absent; the caller holds the lock.
std::size_t CZLPrivateDataStore::Find(REFGUID key) const noexcept {
  std::size_t index = 0;
  while (index < records_.size() && !IsEqualGUID(records_[index]->key, key)) ++index;
  return index;
}

HRESULT CZLPrivateDataStore::SetPrivateData(REFGUID key, const void* data, DWORD size) noexcept {
  if (size != 0 && !data) return E_POINTER;
  platform::CriticalSectionLock lock(lock_);
  // A stored block is never overwritten: its key must be freed before it can be set again.
  if (Find(key) != records_.size()) return E_UNEXPECTED;
  auto* record = static_cast<ZLBlobRecord*>(CoTaskMemAlloc(sizeof(ZLBlobRecord)));
  if (!record) return E_OUTOFMEMORY;
  record->key = key;
  record->size = size;
  // One byte at least, so an empty block still has a copy of its own.
  record->data = static_cast<BYTE*>(CoTaskMemAlloc(size ? size : 1));
  if (!record->data) {
    FreeBlobRecord(record);
    return E_OUTOFMEMORY;
  }
  if (size) std::memcpy(record->data, data, size);
  try {
    // The vector owns the record only once this succeeds, so a failure frees it here.
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    FreeBlobRecord(record);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZLPrivateDataStore::GetPrivateData(REFGUID key, void* buffer, DWORD* size) noexcept {
  if (!size) return E_POINTER;
  platform::CriticalSectionLock lock(lock_);
  const std::size_t index = Find(key);
  if (index == records_.size()) {
    *size = 0;
    return E_FAIL;
  }
  const ZLBlobRecord& record = *records_[index];
  if (!buffer) {
    *size = record.size;
    return S_OK;
  }
  // A short buffer gets the first part and still S_OK: with 4 bytes offered and 10 stored, 4 are
  // copied.
  const DWORD copied = *size < record.size ? *size : record.size;
  if (copied) std::memcpy(buffer, record.data, copied);
  return S_OK;
}

HRESULT CZLPrivateDataStore::FreePrivateData(REFGUID key) noexcept {
  platform::CriticalSectionLock lock(lock_);
  const std::size_t index = Find(key);
  if (index == records_.size()) return E_INVALIDARG;
  FreeBlobRecord(records_[index]);
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
  return S_OK;
}
