#include "CRtdFramer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "RtdPackets.h"
#include "RtdParsers.h"

namespace {

// Bytes that can change the framer's state inside a packet without counted
// data; every other byte is simply stored.
constexpr bool IsFramingByte(std::uint8_t b) {
  return b == RTD_SYN || b == RTD_CR || b == RTD_STX || b == RTD_EOT || b == RTD_ETB;
}

constexpr auto kFramingBytes = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = IsFramingByte(static_cast<std::uint8_t>(b));
  return table;
}();

// Every framing byte lies below 0x18, so eight bytes at a time can be
// passed over while none of them is that low; the table decides the rest.
bool MayHoldFramingByte(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x1818181818181818ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  return ((word - kLow) & ~word & kHigh) != 0;
}

std::size_t OrdinaryRun(const std::uint8_t* bytes, std::size_t count) {
  std::size_t run = 0;
  while (run + 8 <= count) {
    std::uint64_t word;
    std::memcpy(&word, bytes + run, sizeof word);
    if (MayHoldFramingByte(word)) break;
    run += 8;
  }
  while (run < count && !kFramingBytes[bytes[run]]) ++run;
  return run;
}

constexpr std::size_t kCountFieldOffset = 2;
constexpr std::size_t kCountFieldWidth = 7;

}  // namespace

CRtdFramer::CRtdFramer(std::size_t maxTransLength) : maxTransLength_(maxTransLength) {}

bool CRtdFramer::CollectsERtd() const { return !packet_.empty() && packet_[0] == RTD_SYN; }
bool CRtdFramer::CollectsSRtd() const { return !packet_.empty() && packet_[0] == RTD_CR; }

void CRtdFramer::Reset() { Discard(); }

void CRtdFramer::Discard() {
  packet_.clear();
  countedRemaining_ = 0;
}

void CRtdFramer::Append(const std::uint8_t* bytes, std::size_t count) {
  try {
    packet_.insert(packet_.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    // A byte that cannot be stored is skipped; the packet goes on without it.
  }
}

void CRtdFramer::ProcessWithEot(CRtdFramerSink& sink) {
  try {
    packet_.push_back(RTD_EOT);
  } catch (const std::bad_alloc&) {
    return;
  }
  sink.OnPacket(packet_);
  packet_.pop_back();
}

// Stores the run of bytes that cannot change the state: counted data, or
// ordinary bytes inside an open packet, up to the maximum length. Answers
// how many bytes it took.
std::size_t CRtdFramer::CopyRun(std::span<const std::uint8_t> bytes) {
  if (packet_.empty() || packet_.size() >= maxTransLength_) return 0;
  std::size_t room = std::min(bytes.size(), maxTransLength_ - packet_.size());
  std::size_t run = 0;
  if (countedRemaining_ > 0) {
    run = std::min(room, countedRemaining_);
    countedRemaining_ -= run;
  } else {
    run = OrdinaryRun(bytes.data(), room);
  }
  if (run > 0) Append(bytes.data(), run);
  return run;
}

void CRtdFramer::Feed(std::span<const std::uint8_t> bytes, CRtdFramerSink& sink) {
  while (!bytes.empty()) {
    const std::size_t copied = CopyRun(bytes);
    if (copied > 0) {
      bytes = bytes.subspan(copied);
      continue;
    }
    Step(bytes.front(), sink);
    bytes = bytes.subspan(1);
  }
}

void CRtdFramer::Step(std::uint8_t b, CRtdFramerSink& sink) {
  const std::size_t position = packet_.size();
  const bool startsPacket = countedRemaining_ == 0 && !(CollectsERtd() && b != RTD_SYN) &&
                            (b == RTD_CR || b == RTD_SYN);
  if (startsPacket || position >= maxTransLength_) {
    if (b == RTD_CR) {
      if (position > 0) ProcessWithEot(sink);
      sink.OnIdleTimeoutArmed();
      flushedLength_ = 0;
    }
    Discard();
    if (!startsPacket) return;
  }

  const std::size_t before = packet_.size();
  Append(&b, 1);
  if (packet_.size() == before) return;

  if (countedRemaining_ > 0) {
    --countedRemaining_;
    return;
  }
  if (b == RTD_STX && CollectsERtd() && packet_.size() >= ERTD_HEADER_LENGTH) {
    const std::size_t count = static_cast<std::size_t>(ReadRtdDecimal(
        std::span<const std::uint8_t>(packet_).subspan(kCountFieldOffset, kCountFieldWidth)));
    if (count > 0) {
      countedRemaining_ = count;
      return;
    }
  }
  if ((CollectsSRtd() && b == RTD_EOT) || (CollectsERtd() && b == RTD_ETB)) {
    sink.OnPacket(packet_);
    Discard();
    sink.OnIdleTimeoutCleared();
  }
}

void CRtdFramer::Flush(CRtdFramerSink& sink) {
  if (!CollectsSRtd() || packet_.size() == flushedLength_) return;
  flushedLength_ = packet_.size();
  ProcessWithEot(sink);
}
