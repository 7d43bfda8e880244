/*
 * Counts references without atomic operations; the codec destroys itself at zero.
 */
#include "CImageCodec.h"

ULONG CImageCodec::AddRef() noexcept { return ++references_; }

ULONG CImageCodec::Release() noexcept {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}
