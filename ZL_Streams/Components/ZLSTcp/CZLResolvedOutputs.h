// CZLResolvedOutputs: the output list of an open stream, with each host name
// looked up once per open. Looking names up on every write cost a slow
// resolver's wait per output per write (and again for the monitor text),
// under the stream's write lock. Here Open resolves every entry into this
// copy, a write reads the addresses only, a name that could not be resolved
// is looked up again at most once a minute (never one that was), and the
// monitor text is made from the resolved addresses.
//
// An Open that connects in the background looks nothing up: Defer takes the
// names, and each is looked up by LookUp on the thread that connects to it.
//
// Thread-safe: a write reads while Open or a retry stores; no look-up runs
// under the record's lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CZLSocketAddress.h"

class CZLResolvedOutputs {
 public:
  // The least time between two look-ups of a name that failed.
  static constexpr ULONGLONG kRetryInterval = 60000;

  struct Output {
    std::u16string name;
    CZLSocketAddress address;  // the any-address until resolved
    HRESULT result = E_FAIL;   // S_OK once resolved, else the look-up's error
    bool lookedUp = false;     // false while a deferred name waits for its first look-up
  };

  // Looks every name up (dotted addresses need no look-up) for `port` at
  // `now` (monotonic milliseconds), replacing what was held. The entries
  // that could not be resolved are returned, for the caller's report. Once
  // the event `stop` is set the look-ups are given up (E_ABORT), so that a
  // Close is not held by a slow resolver.
  std::vector<Output> Resolve(const std::vector<std::u16string>& names, int port, ULONGLONG now,
                              HANDLE stop = nullptr);
  // Takes the names for `port` without looking any up (a dotted address
  // needs none and is set at once); every name waits (E_PENDING) for its
  // first LookUp.
  void Defer(const std::vector<std::u16string>& names, int port);
  // The first look-up of entry `index`, when Defer left it waiting; nothing
  // for an entry already looked up (RetryFailed tries those again). Given up
  // (the entry still waiting) once `stop` is set.
  void LookUp(size_t index, ULONGLONG now, HANDLE stop);
  // Looks the failed names up again when kRetryInterval has passed since
  // the last try; false when nothing was tried. `stop` gives the look-ups
  // up as in Resolve.
  bool RetryFailed(ULONGLONG now, HANDLE stop = nullptr);
  // What a write sends to: every entry, resolved or not.
  std::vector<Output> Snapshot() const;
  bool HasFailed() const;
  size_t Size() const;
  // The entries' addresses, ", " between them.
  std::u16string MonitorText() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<Output> outputs_;
  int port_ = 0;
  ULONGLONG lastTry_ = 0;
  bool failed_ = false;
};
