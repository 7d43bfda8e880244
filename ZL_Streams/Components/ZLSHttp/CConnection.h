// CConnection: one peer of the HTTP stream's server half: the accepted
// socket, the peer's address, the thread that serves it, and the input it
// sent that has not been taken yet (CConnectionBuffer, made on the first
// read). The stream's connection list owns the records under its object
// lock; the serving thread holds one more reference while it runs, so the
// stream may close the socket (which ends the thread's waits) at any time.
#pragma once

#include <netinet/in.h>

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

  // The next line (line feed included), receiving as needed: each receive
  // waits at most `milliseconds`/5; after 5 receives that failed, timed out
  // or brought nothing, E_FAIL. At `deadline` (monotonic milliseconds)
  // kDeadline, however many bytes came. A closed socket ends it at once.
  HRESULT ReadLine(long milliseconds, ULONGLONG deadline, std::string* line);
  // Exactly `count` bytes (no more than the ring holds), as ReadLine waits.
  HRESULT ReadBody(size_t count, long milliseconds, ULONGLONG deadline, std::vector<BYTE>* body);

  // The peer's dotted address.
  std::u16string PeerText() const;

  CZLSocket socket;
  sockaddr_in peer{};
  DWORD threadId = 0;

 private:
  // One receive of at most the ring's room; S_OK when bytes came.
  HRESULT ReceiveOnce(long milliseconds);

  std::unique_ptr<CConnectionBuffer> buffer_;
  std::vector<BYTE> chunk_;
};
