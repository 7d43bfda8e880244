// Movable memory blocks: a handle to a block object holding bytes and a lock
// count. Memory streams work over them, and the block's size is the stream's
// logical size.
#pragma once

#include "platform/types.h"

using HGLOBAL = HANDLE;

constexpr UINT GMEM_FIXED = 0x0;
constexpr UINT GMEM_MOVEABLE = 0x2;
constexpr UINT GMEM_ZEROINIT = 0x40;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Every block is movable: the handle is never the data pointer, whatever the
// flags say. New bytes are always zero-filled.
//
// A block's bytes never move while it is locked: a resize that fits the
// memory the block already holds happens in place, one that would need new
// memory is refused until the last GlobalUnlock (GlobalReAlloc gives null,
// a memory stream's Write or SetSize STG_E_LOCKVIOLATION). Every call here
// and every memory stream over the block take the block's own lock.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) noexcept;
// Resizes the block, keeping its bytes and zero-filling growth. Null when
// memory runs out or when the block is locked and would have to move; the
// block is then unchanged.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) noexcept;
// Counts a lock and gives the data; null for a zero-size block or a bad
// handle. The pointer stays valid until the last unlock.
LPVOID GlobalLock(HGLOBAL hMem) noexcept;
// TRUE while locks remain.
BOOL GlobalUnlock(HGLOBAL hMem) noexcept;
// Null on success, else the handle.
HGLOBAL GlobalFree(HGLOBAL hMem) noexcept;
SIZE_T GlobalSize(HGLOBAL hMem) noexcept;
