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
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) noexcept;
// Resizes the block, keeping its bytes and zero-filling growth; pointers
// from GlobalLock become invalid. Null when memory runs out, the block then
// unchanged.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) noexcept;
// Counts a lock and gives the data; null for a zero-size block or a bad
// handle. The pointer stays valid until the block is resized.
LPVOID GlobalLock(HGLOBAL hMem) noexcept;
// TRUE while locks remain.
BOOL GlobalUnlock(HGLOBAL hMem) noexcept;
// Null on success, else the handle.
HGLOBAL GlobalFree(HGLOBAL hMem) noexcept;
SIZE_T GlobalSize(HGLOBAL hMem) noexcept;
