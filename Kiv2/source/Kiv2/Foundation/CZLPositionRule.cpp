/*
 * Bounds positions and counts before containers size their arrays by them, using fixed limits and,
 * for streams, the bytes left.
 */
#include "CZLPositionRule.h"

#include <algorithm>

namespace {

// The smallest record a container's stream holds: an absent object.
constexpr ULONGLONG kSmallestRecord = 16;

ULONGLONG RemainingBytes(IStream* stream) noexcept {
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  // Seeking by zero reports the position without moving it. A failure counts as no bytes left, so
  // only a count of 0 then passes.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) return 0;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return 0;
  return stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
}

}  // namespace

bool CZLPositionRule::AcceptsLoadedPosition(LONG position, ULONG entries,
                                            bool endAllowed) noexcept {
  if (position == -1) return endAllowed;
  if (position < 0) return false;
  const ULONGLONG bound = std::max<ULONGLONG>(kPositionLimit, entries);
  return static_cast<ULONGLONG>(position) < bound;
}

bool CZLPositionRule::AcceptsStreamCount(IStream* stream, ULONG count) noexcept {
  if (!stream) return false;
  if (static_cast<LONG>(count) < 0) return false;
  // Dividing avoids an overflowing product: 40 bytes left allow 2 records, not 3.
  return count <= RemainingBytes(stream) / kSmallestRecord;
}

bool CZLPositionRule::AcceptsPut(LONG position, size_t count) noexcept {
  if (position < 0 || static_cast<size_t>(position) <= count) return true;
  // The check above keeps this subtraction from wrapping. With 5 positions, 65541 is accepted and
  // 65542 refused.
  return static_cast<size_t>(position) - count <= static_cast<size_t>(kPositionLimit);
}
