/*
 * Stores the queued bytes in one vector whose front part, up to head_, is already consumed. Pops
 * advance head_ rather than shift the remaining bytes, and the vector is cleared once head_
 * reaches its end. The methods take lock_ themselves, so code inside them counts with CountLocked;
 * a count got from Count may be out of date by the caller's next call.
 */
#include "CZLByteQueue.h"

#include <algorithm>
#include <cstring>

using platform::CriticalSectionLock;

bool CZLByteQueue::PushBytes(const BYTE* bytes, ULONG count) noexcept {
  CriticalSectionLock lock(lock_);
  if (count == 0) return true;
  if (!bytes) return false;
  // In 64 bits: a count near 4 GiB must not wrap past the limit.
  if (static_cast<unsigned long long>(CountLocked()) + count > limit_) return false;
  try {
    // Consumed bytes are dropped before the array would grow.
    if (head_ > 0 && bytes_.size() + count > bytes_.capacity()) {
      // With capacity 8, size 8 and head_ 6, a push of 4 moves the 2 live bytes to the front and
      // ends at size 6, without a new allocation.
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  } catch (...) {
    return false;
  }
  return true;
}

bool CZLByteQueue::PopByte(BYTE* byte) noexcept {
  CriticalSectionLock lock(lock_);
  if (!byte || CountLocked() == 0) return false;
  *byte = bytes_[head_++];
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  }
  return true;
}

ULONG CZLByteQueue::PopBytes(BYTE* destination, ULONG count) noexcept {
  CriticalSectionLock lock(lock_);
  if (!destination) return 0;
  const size_t moved = std::min<size_t>(count, CountLocked());
  if (moved > 0) std::memcpy(destination, bytes_.data() + head_, moved);
  head_ += moved;
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  }
  return static_cast<ULONG>(moved);
}

bool CZLByteQueue::PushFront(const BYTE* bytes, ULONG count) noexcept {
  CriticalSectionLock lock(lock_);
  if (count == 0) return true;
  if (!bytes) return false;
  // Consumed space is written over when it is large enough: with head_ 5 and count 3 the bytes go
  // to indexes 2 to 4 and head_ becomes 2.
  if (head_ >= count) {
    head_ -= count;
    std::memcpy(bytes_.data() + head_, bytes, count);
    return true;
  }
  try {
    // Inserted at head_, which stays as it is, so the next pop starts with these bytes.
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(head_), bytes, bytes + count);
  } catch (...) {
    return false;
  }
  return true;
}

void CZLByteQueue::Clear() noexcept {
  CriticalSectionLock lock(lock_);
  // Swapping with an empty vector gives the storage back; clear() would keep the capacity.
  std::vector<BYTE>().swap(bytes_);
  head_ = 0;
}

ULONG CZLByteQueue::Count() const noexcept {
  CriticalSectionLock lock(lock_);
  return static_cast<ULONG>(CountLocked());
}

ULONG CZLByteQueue::Limit() const noexcept {
  CriticalSectionLock lock(lock_);
  return limit_;
}

void CZLByteQueue::SetLimit(ULONG limit) noexcept {
  CriticalSectionLock lock(lock_);
  limit_ = limit;
}
