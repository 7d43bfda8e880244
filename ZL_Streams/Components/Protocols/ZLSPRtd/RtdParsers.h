// Received RTD packets read into plain records. The records' texts and
// byte ranges are views into the packet, so a record lives no longer than
// the bytes it was parsed from. Texts are the packet's ANSI bytes with their
// padding, as they arrived.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

using RtdBytes = std::span<const std::uint8_t>;

// What an Enhanced RTD packet says; the fields its command does not carry
// stay 0 or empty.
struct ERtdRecord {
  std::int32_t command = -1;  // ZLPC_INVALID for a packet too short for its command
  std::int32_t response = 0;
  std::int32_t sign = 0;
  std::int32_t dimming = 0;
  std::int32_t displayMode = 0;
  std::int32_t numTimes = 0;
  std::int32_t frame = 0;
  std::int32_t bufDest = 0;
  std::int32_t updateMode = 0;
  std::int32_t offset = 0;
  std::int32_t srcFrame = 0;
  std::int32_t destFrame = 0;
  std::int32_t delExisting = 0;
  std::int32_t window = 0;
  bool hasRowColumn = false;
  std::int32_t row = 0;
  std::int32_t column = 0;
  std::int32_t rtdOffset = 0;
  std::int32_t append = 0;
  std::int32_t code = 0;
  std::array<std::int32_t, 10> offsets{};
  std::array<std::int32_t, 10> lengths{};
  std::string_view drive;
  std::string_view library;
  std::string_view sequence;
  std::string_view schedule;
  std::string_view srcDrive;
  std::string_view srcLib;
  std::string_view srcSeq;
  std::string_view destDrive;
  std::string_view destLib;
  std::string_view destSeq;
  std::string_view windowCommand;
  std::string_view interfaceName;
  std::string_view format;
  std::string_view selName;
  // The trailing text of 801 (Params), 803 and 804 (Data).
  std::string_view text;
  // Data of 4, 12 and 101, and the generic command's parameters and data.
  RtdBytes data;
  RtdBytes params;
  bool hasData = false;  // the generic command's parameters ended with STX
};

enum class ERtdParse {
  Parsed,            // the record holds the packet (its command may be ZLPC_INVALID)
  TooShort,          // fewer than 17 bytes: rejected without any answer
  ChecksumMismatch,  // rejected; the record's response digit says whom to answer
};

// Reads an Enhanced RTD packet, SYN to ETB. With `verifyChecksum`, the bytes
// from offset 1 to the EOT must sum to the two hex characters before the
// ETB (either case; any other character is a mismatch).
ERtdParse ParseERtdPacket(RtdBytes packet, bool verifyChecksum, ERtdRecord& record);

struct SRtdRecord {
  std::int32_t changeFlag = 0;
  std::int32_t frame = 0;
  std::int32_t dimming = 0;
  RtdBytes text;
};

// Reads a Standard RTD packet, CR to its final EOT; false below 9 bytes.
bool ParseSRtdPacket(RtdBytes packet, SRtdRecord& record);

// A decimal field as a receiver reads it: blanks and tabs skipped, the first
// other non-digit ends the number, an all-blank field reads 0.
std::int32_t ReadRtdDecimal(RtdBytes field);
