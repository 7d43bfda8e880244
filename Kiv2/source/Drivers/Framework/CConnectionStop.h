// CConnectionStop: one stop of a driver's connection. Each part that ends
// on a close (a feed stream, a download's transfer) is signalled at once,
// its close running on a thread of its own, so that a close which waits for
// its transfer or its name look-up never delays the next one; then every
// part is waited for once, under one bound counted from the first wait: N
// streams cost one bound, not N. A close still running at the bound is
// abandoned with a line in the platform's log (never on the expected path:
// a transfer gives way to its stream's close at once).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/comptr.h"
#include "platform/oleauto.h"
#include "platform/types.h"

class CConnectionStop {
 public:
  explicit CConnectionStop(DWORD boundMs) noexcept : boundMs_(boundMs) {}
  // Waits for what was started and not waited for yet.
  ~CConnectionStop();
  CConnectionStop(const CConnectionStop&) = delete;
  CConnectionStop& operator=(const CConnectionStop&) = delete;

  // Runs `closing` at once on a thread of its own (on this thread when none
  // can start). What it captures is the thread's: an abandoned close runs
  // on safely.
  void Run(std::function<void()> closing);
  // Closes `stream` so; with `onlyOpen`, only a stream that is open.
  template <class Stream>
  void Close(const platform::ComPtr<Stream>& stream, bool onlyOpen = false) {
    if (!stream) return;
    if (onlyOpen) {
      VARIANT_BOOL open = VARIANT_FALSE;
      if (FAILED(stream->get_IsOpen(&open)) || open != VARIANT_TRUE) return;
    }
    Run([stream] { stream->Close(); });
  }

  // Waits once for every close started so far, within what is left of the
  // bound: true when all ended (the caller's messages are served meanwhile).
  bool Wait();
  // What is left of the bound, counted from the first Wait or RemainingMs:
  // for the stop's other waits (the download thread, the worker).
  DWORD RemainingMs();

 private:
  std::chrono::steady_clock::time_point Deadline();

  DWORD boundMs_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::vector<HANDLE> closing_;
};
