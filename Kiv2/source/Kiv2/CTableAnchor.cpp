/*
 * Cuts the link by nulling the pointer under the exclusive lock.
 */
#include "CTableAnchor.h"

#include <mutex>

void CTableAnchor::Clear() noexcept {
  std::unique_lock hold(lock_);
  table_ = nullptr;
}
