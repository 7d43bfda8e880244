// CTableAnchor: the link from a table's columns and rows up to the table.
// The table owns it and hands a pointer to it as the table parent; a column
// or row keeps a shared reference, so a rename that races the table's last
// release finds either the live table or none, never freed memory. The
// table clears it before anything of the table is freed; the clear waits for
// the calls that are in the table at that moment.
#pragma once

#include <memory>
#include <shared_mutex>

#include "DataTableMaps.h"

class CTableAnchor : public std::enable_shared_from_this<CTableAnchor> {
 public:
  explicit CTableAnchor(IKiv2TableParent* table) noexcept : table_(table) {}

  // Runs `step(table)` while the table lives; `gone` when it is gone.
  template <class F>
  HRESULT With(F&& step, HRESULT gone) {
    std::shared_lock hold(lock_);
    return table_ ? step(table_) : gone;
  }

  // From here on no call reaches the table. The caller holds no lock of
  // the table: calls in flight may still need it.
  void Clear() noexcept;

 private:
  // Readers may nest on one thread (a row's naming re-enters the row);
  // the platform's reader-writer lock lets readers in while a writer waits.
  std::shared_mutex lock_;
  IKiv2TableParent* table_;
};
