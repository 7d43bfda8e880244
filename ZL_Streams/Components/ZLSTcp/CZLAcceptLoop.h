// CZLAcceptLoop: the listen loop of every transport that accepts peers (TCP,
// the HTTP server). One loop runs per open, on a thread of the stream, and
// ends only when the stream stops (the listener closed, the stop event set):
// - a failed accept, or a peer the transport could not take on (a descriptor
//   shortage, say), is reported once per run of failures (a status, and one
//   log line naming the cause) and waited out, 100 ms doubling to 1 s;
// - at most `Limit` peers are held at once. A transport whose peers first
//   send a request head makes room at the limit (`makeRoom`): every peer it
//   accepts joins a waiting list, served on a thread of the loop's own as
//   slots come free or are made (a peer let go that gives way: an idle one,
//   or one whose head comes too slowly or for too long), so the listen
//   thread keeps accepting and peers that arrive together wait together,
//   each for `RoomWait` from its own accept at the most, none behind
//   another's wait. A waiting peer whose request has fully come goes before
//   those still sending it; then the peer waiting longest. While peers of
//   several addresses wait at the limit, an address that holds its share of
//   the slots (AddressCap) already is refused the next one: one address
//   cannot keep every slot from the others, yet loopback or a single host
//   may use them all when no one else waits. Any other transport refuses a
//   peer over the limit at once: it is accepted and closed (it learns it and
//   costs nothing here). One status reports a run's peers let go, one its
//   peers refused, and one log line their counts when it ends (a peer taken
//   with room to spare); refusals for an address's share have a status and
//   a line of their own.
// The transport keeps its peers; the loop asks through the hooks, each
// called on the loop's thread with no lock of the loop held.
#pragma once

#include <algorithm>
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
    // At the limit: makes room for the next waiting peer, which has waited
    // `waited` milliseconds so far, naming a peer let go in `who`; waits
    // `wait` milliseconds at the most for a slot (kNone when none came).
    // Unset: peers over the limit are refused.
    std::function<Room(ULONGLONG waited, DWORD wait, std::u16string* who)> makeRoom;
    // With makeRoom: how long a peer waits for a slot at the most, from its
    // accept.
    DWORD roomWait = 0;
    // With makeRoom, optional: the peers held now from `address`'s host
    // (unset: no share per address).
    std::function<size_t(const CZLSocketAddress& address)> heldFrom;
    // With makeRoom, optional: whether a waiting peer has sent its whole
    // request already (it is served before those still sending).
    std::function<bool(CZLSocket& waiting)> ready;
    // Takes the accepted peer on; E_ABORT when the stream stops meanwhile.
    std::function<HRESULT(CZLSocket* accepted, const CZLSocketAddress& peer)> take;
    // Raises a status with the context text.
    std::function<void(HRESULT status, const std::u16string& context)> report;
  };

  // The share of the slots one address may hold while peers of other
  // addresses wait: a quarter of the limit, at least a handful.
  static constexpr size_t kLeastAddressCap = 4;
  static size_t AddressCap(LONG limit) noexcept {
    return std::max<size_t>(static_cast<size_t>(std::max<LONG>(limit, 0)) / 4, kLeastAddressCap);
  }
  // The most peers waiting at the limit (each holds a socket): past it a
  // new peer takes the place of the one waiting longest that has not sent
  // its whole request, else the listen thread accepts no more until a peer
  // has left the list (the system's backlog holds them meanwhile).
  static size_t MostWaiting(LONG limit) noexcept {
    return std::max<size_t>(static_cast<size_t>(std::max<LONG>(limit, 0)) * 2, 64);
  }

  // `name` opens every status text ("TCP" gives "TCP Accept", "TCP Accept
  // refused 127.0.0.1:5000: connection limit", "TCP Accept connection";
  // "Http Accept let go 127.0.0.1:4000 for 127.0.0.1:5000: connection
  // limit"; "Http Accept refused 127.0.0.2:5000: address limit").
  static void Run(CZLSocket& listener, HANDLE stop, std::u16string_view name, const Hooks& hooks);

  // "a.b.c.d:port".
  static std::u16string AddressText(const CZLSocketAddress& address);
};
