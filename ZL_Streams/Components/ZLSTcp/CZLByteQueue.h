// CZLByteQueue: a stream's receive queue. Bytes in arrival order with a
// limit (the stream's BufferSize, set at every Open) and a lock of its own,
// so the receive path and the blocking reads never need the stream's lock.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/sync.h"
#include "platform/types.h"

class CZLByteQueue {
 public:
  // The limit before the first Open.
  static constexpr ULONG kDefaultLimit = 10000;

  CZLByteQueue() noexcept = default;
  CZLByteQueue(const CZLByteQueue&) = delete;
  CZLByteQueue& operator=(const CZLByteQueue&) = delete;

  // Appends all `count` bytes, or nothing when they would take the queue
  // beyond its limit (or memory runs out); false then.
  bool PushBytes(const BYTE* bytes, ULONG count) noexcept;
  // The first byte, removed; false when the queue is empty.
  bool PopByte(BYTE* byte) noexcept;
  // Moves up to `count` bytes from the front into `destination`; how many.
  ULONG PopBytes(BYTE* destination, ULONG count) noexcept;
  // Puts bytes taken by a read that could not finish back at the front, in
  // their order, even beyond the limit: they were queued before. False when
  // memory runs out.
  bool PushFront(const BYTE* bytes, ULONG count) noexcept;
  // Empties the queue and frees its storage.
  void Clear() noexcept;

  ULONG Count() const noexcept;
  ULONG Limit() const noexcept;
  // A lower limit drops nothing already queued; it only refuses more.
  void SetLimit(ULONG limit) noexcept;

 private:
  size_t CountLocked() const noexcept { return bytes_.size() - head_; }

  mutable platform::AutoCriticalSection lock_;
  std::vector<BYTE> bytes_;
  size_t head_ = 0;  // bytes before it are consumed
  ULONG limit_ = kDefaultLimit;
};
