// CZLSHttpReader: the receiving half of the HTTP protocol. It gathers the
// bytes the stream delivers into HTTP/1.0 messages (start line, headers, a
// body of "Content-Length" bytes), parses each into a protocol command, has
// the protocol check it and delivers it. Used only on the protocol's
// processing thread.
//
// What a peer can make it hold is bounded: a head longer than kMaxHttpHead
// or a body announced above kMaxHttpContent drops the message before any
// memory is taken for it; persisted content may create no object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zls.h"
#include "platform/comptr.h"
#include "platform/types.h"

class CZLSProtocolHttp;

inline constexpr std::size_t kMaxHttpHead = 64 * 1024;
inline constexpr ULONG kMaxHttpContent = 16 * 1024 * 1024;

class CZLSHttpReader {
 public:
  // A monotonic millisecond clock; tests put their own in place.
  using Clock = ULONGLONG (*)();
  static void SetClockForTesting(Clock clock) noexcept;

  explicit CZLSHttpReader(CZLSProtocolHttp& protocol) noexcept;
  CZLSHttpReader(const CZLSHttpReader&) = delete;
  CZLSHttpReader& operator=(const CZLSHttpReader&) = delete;

  // Bound once it has the command it assembles into.
  bool IsBound() const noexcept { return static_cast<bool>(command_); }
  // Makes the command (first call) and takes the peer's address: the text
  // before its last colon and the port after it; without a colon an empty
  // host and port -1.
  HRESULT Bind(BSTR address) noexcept;
  // Consumes one arrival. Never throws: a failure drops the message.
  void Append(const BYTE* data, ULONG length) noexcept;
  // Drops the message gathered so far; the binding stays.
  void Reset() noexcept;

 private:
  void Consume(const BYTE* data, ULONG length);
  void HeadByte(BYTE byte);
  HRESULT ParseHead();
  HRESULT ParseLine(const std::string& line);
  void Complete();
  HRESULT Deliver(IZLSProtocolCommand* command, LONG kind, const std::vector<BYTE>& body);
  void Drop(const char* why);

  CZLSHttpReader* self() noexcept { return this; }

  CZLSProtocolHttp& protocol_;
  std::u16string peerHost_;
  LONG peerPort_ = -1;
  std::vector<BYTE> buffer_;
  platform::ComPtr<IZLSProtocolCommand> command_;
  ULONG contentLength_ = 0;
  ULONG headLength_ = 0;
  LONG kind_ = 0;
  ULONGLONG lastArrival_ = 0;
};
