// CConnection: one peer of the HTTP stream's server half: the accepted
// socket, the peer's address, the thread that serves it, and the input it
// sent that has not been taken yet (CConnectionBuffer, made on the first
// read). The stream's connection list owns the records under its object
// lock; the serving thread holds one more reference while it runs, so the
// stream may close the socket (which ends the thread's waits) at any time.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CZLSocket.h"
#include "platform/types.h"

// The unread input of a connection: what one receive takes and what may
// wait unread. A peer can make the stream hold no more than kRingSize bytes.
class CConnectionBuffer {
 public:
  static constexpr size_t kReceiveSize = 65536;
  static constexpr size_t kRingSize = 262144;

  size_t Unread() const noexcept { return bytes_.size() - read_; }
  // Room for at most this many more bytes.
  size_t Room() const noexcept { return kRingSize - Unread(); }
  void Append(const BYTE* bytes, size_t count);
  // The bytes up to and including the first line feed; false when none waits.
  bool TakeLine(std::string* line);
  // Exactly `count` bytes; false when fewer wait.
  bool Take(size_t count, std::vector<BYTE>* out);

 private:
  std::string bytes_;
  size_t read_ = 0;
};

class CConnection {
 public:
  // A line longer than the ring: the peer sends no HTTP.
  static constexpr HRESULT kLineTooLong = static_cast<HRESULT>(0x8007006F);  // ERROR_BUFFER_OVERFLOW

  CConnection() = default;
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // A read that reached its deadline.
  static constexpr HRESULT kDeadline = static_cast<HRESULT>(0x800705B4);  // ERROR_TIMEOUT

  // How long one read may take. Each receive waits at most `wait`; after
  // `emptyWaits` receives that timed out or brought nothing, E_FAIL. The
  // read ends with kDeadline at `latest` (monotonic milliseconds), and,
  // with a `minRate`, earlier: `grace` after `start` plus one second for
  // every `minRate` bytes received since `start` (bytes already waiting
  // unread then count too), so a peer that sends a byte now and then is
  // let go once its first seconds are over. The bytes earn from `mark`
  // (a count of Received() less what waited unread), so the reads of one
  // request head share their credit; by default each read marks its own
  // start.
  static constexpr ULONGLONG kMarkAtRead = ~0ULL;
  struct Limits {
    long wait = 0;
    int emptyWaits = 5;
    ULONGLONG start = 0;
    ULONGLONG latest = 0;
    DWORD grace = 0;
    DWORD minRate = 0;
    ULONGLONG mark = kMarkAtRead;
  };

  // The next line (line feed included), receiving as needed. A closed
  // socket ends it at once.
  HRESULT ReadLine(const Limits& limits, std::string* line);
  // Exactly `count` bytes (no more than the ring holds), as ReadLine waits.
  HRESULT ReadBody(size_t count, const Limits& limits, std::vector<BYTE>* body);
  // Bytes received and not taken yet, and all bytes received so far.
  size_t Unread() const noexcept { return buffer_ ? buffer_->Unread() : 0; }
  ULONGLONG Received() const noexcept { return received_; }

  // The peer's dotted address.
  std::u16string PeerText() const;

  CZLSocket socket;
  sockaddr_in peer{};
  DWORD threadId = 0;
  // When the peer began the request head it is sending (monotonic
  // milliseconds), 0 while no head is under way. At the connection limit
  // the peer that has been sending its head the longest gives way.
  std::atomic<ULONGLONG> headSince{0};

 private:
  // One receive of at most the ring's room; S_OK when bytes came.
  HRESULT ReceiveOnce(long milliseconds);
  // Receives until `have` holds; the wait as Limits says.
  template <class Have>
  HRESULT ReadUntil(const Limits& limits, Have have);
  // The time `limits` end the read, with the bytes received so far.
  ULONGLONG DeadlineOf(const Limits& limits, ULONGLONG mark) const noexcept;

  std::unique_ptr<CConnectionBuffer> buffer_;
  std::vector<BYTE> chunk_;
  ULONGLONG received_ = 0;
};
