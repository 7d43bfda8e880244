#include "platform/hglobal.h"

HGLOBAL GlobalAlloc(UINT, SIZE_T) noexcept { return nullptr; }
HGLOBAL GlobalReAlloc(HGLOBAL, SIZE_T, UINT) noexcept { return nullptr; }
LPVOID GlobalLock(HGLOBAL) noexcept { return nullptr; }
BOOL GlobalUnlock(HGLOBAL) noexcept { return FALSE; }
HGLOBAL GlobalFree(HGLOBAL h) noexcept { return h; }
SIZE_T GlobalSize(HGLOBAL) noexcept { return 0; }
