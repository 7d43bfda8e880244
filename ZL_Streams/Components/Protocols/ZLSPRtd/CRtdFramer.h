// Cuts a received byte stream into RTD packets, byte by byte, whatever the
// chunks it arrives in:
//  - SYN starts an Enhanced RTD packet and CR a Standard RTD packet (inside
//    an Enhanced RTD packet CR is data); what was collected before a SYN is
//    dropped, a Standard RTD packet open at a CR is closed with an EOT and
//    processed first;
//  - a Standard RTD packet ends with EOT, an Enhanced RTD packet with ETB;
//  - bytes while no packet is open are dropped;
//  - an STX in an Enhanced RTD packet of at least 13 bytes makes the count
//    field's number of following bytes opaque data;
//  - a packet holds at most the maximum transmission length: the next byte
//    that starts no packet is dropped and ends it, processed with an EOT
//    when that byte is a CR, discarded otherwise.
// The framer needs no lock: one thread feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What the framer reports, in the order it happens.
class CRtdFramerSink {
 public:
  virtual ~CRtdFramerSink() = default;
  // A packet to process: the bytes as collected, with an EOT appended where
  // the packet was closed without its own end byte. Valid during the call.
  virtual void OnPacket(std::span<const std::uint8_t> packet) = 0;
  // A CR started a Standard RTD packet: arm the idle time-out, whose expiry
  // calls Flush.
  virtual void OnIdleTimeoutArmed() = 0;
  // A packet ended: the idle time-out is infinite again.
  virtual void OnIdleTimeoutCleared() = 0;
};

class CRtdFramer {
 public:
  static constexpr std::size_t kDefaultMaxTransLength = 32768;

  explicit CRtdFramer(std::size_t maxTransLength = kDefaultMaxTransLength);

  void SetMaxTransLength(std::size_t maxTransLength) { maxTransLength_ = maxTransLength; }
  std::size_t MaxTransLength() const { return maxTransLength_; }

  void Feed(std::span<const std::uint8_t> bytes, CRtdFramerSink& sink);

  // The idle time-out ran out: an open Standard RTD packet that grew since
  // the last flush is reported with an EOT appended and stays open. An
  // Enhanced RTD packet being collected is never flushed.
  void Flush(CRtdFramerSink& sink);

  // Drops whatever is collected.
  void Reset();

 private:
  void Step(std::uint8_t byte, CRtdFramerSink& sink);
  std::size_t CopyRun(std::span<const std::uint8_t> bytes);
  void Append(const std::uint8_t* bytes, std::size_t count);
  void ProcessWithEot(CRtdFramerSink& sink);
  void Discard();
  bool CollectsERtd() const;
  bool CollectsSRtd() const;

  std::size_t maxTransLength_;
  std::vector<std::uint8_t> packet_;
  std::size_t countedRemaining_ = 0;
  std::size_t flushedLength_ = 0;
};
