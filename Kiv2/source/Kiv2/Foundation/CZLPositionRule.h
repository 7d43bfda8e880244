// CZLPositionRule: which positions and counts read from files, streams and
// callers the message model's containers accept.
//
// A position from a file ("ElementIndex", "Index", "item-pos") or a stream
// is taken when it is not negative and below the larger of kPositionLimit
// and the number of entries the source holds for the container, or when it
// is -1 where -1 means "the end". Anything else skips that one item, so a
// hostile file can neither write outside an array nor make it grow without
// bound, and the rest of the container still loads.
//
// A record count from a stream is taken only when every record could fit in
// the bytes that follow it (the smallest record, an absent object, is 16
// bytes), so a forged count fails the load before anything is allocated.
//
// A caller's put by position may add at most kPositionLimit empty positions;
// beyond that the array is treated as one that cannot grow.
#pragma once

#include "platform/stream.h"
#include "platform/types.h"

inline constexpr LONG kPositionLimit = 65536;

class CZLPositionRule {
 public:
  // A position read from a file or stream; `entries` is what the source
  // holds for the container (child elements or the record count).
  static bool AcceptsLoadedPosition(LONG position, ULONG entries, bool endAllowed) noexcept;

  // A record count read from `stream`, checked against its remaining bytes.
  static bool AcceptsStreamCount(IStream* stream, ULONG count) noexcept;

  // A put at `position` into an array of `count` positions.
  static bool AcceptsPut(LONG position, size_t count) noexcept;
};
