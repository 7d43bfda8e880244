// CZLAcceptLoop: the listen loop of every transport that accepts peers (TCP,
// the HTTP server). One loop runs per open, on a thread of the stream, and
// ends only when the stream stops (the listener closed, the stop event set):
// - a failed accept, or a peer the transport could not take on (a descriptor
//   shortage, say), is reported once per run of failures (a status, and one
//   log line naming the cause) and waited out, 100 ms doubling to 1 s;
// - at most `Limit` peers are held at once. At the limit a transport whose
//   peers first send a request head makes room for the new peer: it lets go
//   of a peer that gives way (an idle one, or one whose head comes too
//   slowly), or waits a while for a slot, so slow peers that reconnect
//   cannot keep every slot from requests sent at once, and a burst of
//   requests waits its turn. Any other peer over the limit is accepted and
//   closed at once (it learns it and costs nothing here). One status
//   reports a run of peers let go or refused, and one log line its count
//   when it ends (a peer taken with room to spare).
// The transport keeps its peers; the loop asks through the hooks, each
// called on the loop's thread with no lock of the loop held.
#pragma once

#include <functional>
#include <string>

#include "CZLSocket.h"
#include "CZLSocketAddress.h"

class CZLAcceptLoop {
 public:
  // Peers a listening stream serves at once, unless set otherwise.
  static constexpr LONG kDefaultMaxConnections = 32;

  // How room was made at the limit: none (the peer is refused), a slot
  // came free, or a peer was let go.
  enum class Room { kNone, kFree, kLetGo };

  struct Hooks {
    // Whether the stream stops (the loop then ends).
    std::function<bool()> stopping;
    // The peers held now, after letting go of those that have left.
    std::function<size_t()> held;
    // The most peers held at once (a negative value counts as 0).
    std::function<LONG()> limit;
    // At the limit: makes room for the new peer, naming a peer let go in
    // `who`; waits for it a bounded while. Unset: peers over the limit are
    // refused.
    std::function<Room(std::u16string* who)> makeRoom;
    // Takes the accepted peer on; E_ABORT when the stream stops meanwhile.
    std::function<HRESULT(CZLSocket* accepted, const CZLSocketAddress& peer)> take;
    // Raises a status with the context text.
    std::function<void(HRESULT status, const std::u16string& context)> report;
  };

  // `name` opens every status text ("TCP" gives "TCP Accept", "TCP Accept
  // refused 127.0.0.1:5000: connection limit", "TCP Accept connection";
  // "Http Accept let go 127.0.0.1:4000 for 127.0.0.1:5000: connection
  // limit").
  static void Run(CZLSocket& listener, HANDLE stop, std::u16string_view name, const Hooks& hooks);

  // "a.b.c.d:port".
  static std::u16string AddressText(const CZLSocketAddress& address);
};
