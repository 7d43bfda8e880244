// CConnection: one peer of the HTTP stream's server half: the accepted
// socket, the peer's address, the thread that serves it, and the input it
// sent that has not been taken yet (CConnectionBuffer, made on the first
// read). The stream's connection list owns the records under its object
// lock; the serving thread holds one more reference while it runs, so the
// stream may close the socket (which ends the thread's waits) at any time.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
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

  // Where the peer is in its request, as the listen thread sees it when it
  // must make room at the connection limit:
  // - kNew: taken on, no byte of its first head received yet: kept while
  //   its head may wait unread in the system (its thread has not looked),
  //   and for a moment after a look found nothing (a client that sends as
  //   soon as it has connected); silent longer, it is idle;
  // - kIdle: answered, no byte of its next head yet (a kept-alive
  //   connection): let go before any other;
  // - kHead: from the head's first byte until the head is complete: let go
  //   only below the least rate, the furthest below first;
  // - kAnswer: its head is complete (its body is read or its answer sent):
  //   never let go;
  // - kLetGo: claimed by the listen thread, its socket closed.
  enum class Phase : int { kNew, kIdle, kHead, kAnswer, kLetGo };

  // A request is awaited at `now`: its head has begun when bytes of it
  // already wait unread (a pipelined request), else the connection is idle
  // (kNew until its first request). False once the connection is let go.
  bool AwaitHead(ULONGLONG now) noexcept;
  // The head is complete; false when the connection was let go first.
  bool EndHead() noexcept;
  // Claims the connection for the listen thread while it is in `phase`.
  bool LetGoIn(Phase phase) noexcept;
  // Whether bytes (or the peer's close) wait on the socket that its thread
  // has not taken yet: a peer that looks silent or idle only because its
  // thread has not run since its request came (a busy machine) has sent it.
  bool InputWaiting() const noexcept;
  Phase CurrentPhase() const noexcept { return phase_.load(); }
  // When the current phase began (the head's first byte, the idle wait's
  // start, a new peer's first look that found nothing; 0 before it), and
  // the head's bytes received so far.
  ULONGLONG PhaseSince() const noexcept { return phaseSince_.load(); }
  ULONGLONG HeadBytes() const noexcept { return received_.load() - headMark_.load(); }

  // The next line (line feed included), receiving as needed. A closed
  // socket ends it at once.
  HRESULT ReadLine(const Limits& limits, std::string* line);
  // Exactly `count` bytes (no more than the ring holds), as ReadLine waits.
  HRESULT ReadBody(size_t count, const Limits& limits, std::vector<BYTE>* body);
  // Bytes received and not taken yet, and all bytes received so far.
  size_t Unread() const noexcept { return buffer_ ? buffer_->Unread() : 0; }
  ULONGLONG Received() const noexcept { return received_.load(); }

  // The peer's dotted address.
  std::u16string PeerText() const;

  CZLSocket socket;
  sockaddr_in peer{};
  DWORD threadId = 0;
  // Tests only: runs on the serving thread when a new peer's first look
  // found nothing waiting.
  std::function<void()> silentLookHookForTest;
  // Tests only: runs on the serving thread after a receive that added to
  // the head.
  std::function<void()> headReceiveHookForTest;

 private:
  // One receive of at most the ring's room; S_OK when bytes came, E_HANDLE
  // when they began a head of a connection let go meanwhile.
  HRESULT ReceiveOnce(long milliseconds);
  // kNew or kIdle to kHead, the head marked from `mark` at `now`.
  bool BeginHead(ULONGLONG now, ULONGLONG mark) noexcept;
  // Receives until `have` holds; the wait as Limits says.
  template <class Have>
  HRESULT ReadUntil(const Limits& limits, Have have);
  // The time `limits` end the read, with the bytes received so far.
  ULONGLONG DeadlineOf(const Limits& limits, ULONGLONG mark) const noexcept;

  std::unique_ptr<CConnectionBuffer> buffer_;
  std::vector<BYTE> chunk_;
  // Written by the serving thread only; read by the listen thread too.
  std::atomic<ULONGLONG> received_{0};
  std::atomic<Phase> phase_{Phase::kNew};
  std::atomic<ULONGLONG> phaseSince_{0};
  std::atomic<ULONGLONG> headMark_{0};
};
