// The results the sports database answers besides the common ones, at the
// values Windows gives them, so that the drivers and other clients can tell
// a refused statement or a broken constraint from any other failure.
#pragma once

#include "platform/types.h"

// The statement did not prepare or failed while it ran.
inline constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14L);
// A record-set document broke a constraint; nothing of it was stored.
inline constexpr HRESULT DB_E_INTEGRITYVIOLATION = static_cast<HRESULT>(0x80040E2FL);
// Another connection held the database beyond the busy time-out.
inline constexpr HRESULT SPORTSDB_E_BUSY = static_cast<HRESULT>(0x800700AAL);
