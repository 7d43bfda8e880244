// The bytes of the RTD wire: Enhanced RTD packets (SYN ... ETB, with a
// command number, typed fields and a checksum) and Standard RTD packets
// (CR ... EOT, with a frame number, a dimming digit and display text).
//
// Every builder appends exactly one packet to `out` and answers S_OK, or
// answers E_INVALIDARG and appends nothing when a value does not fit its
// field: a decimal field of width w holds 0 to 10^w - 1, a response digit
// 0-9, a command number 0-999, the count field at most 9,999,999. Texts go
// out in the ANSI code page (Windows-1252), left-justified, padded with
// spaces and cut at their width. Because the packet is appended, a caller can
// build many packets into one buffer it reserved once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/types.h"

constexpr std::uint8_t RTD_SOH = 0x01;
constexpr std::uint8_t RTD_STX = 0x02;
constexpr std::uint8_t RTD_EOT = 0x04;
constexpr std::uint8_t RTD_CR = 0x0D;
constexpr std::uint8_t RTD_SYN = 0x16;
constexpr std::uint8_t RTD_ETB = 0x17;

// Header (SYN, response digit, count field, SOH, command number) and trailer
// (EOT, two checksum characters, ETB) of an Enhanced RTD packet.
constexpr std::size_t ERTD_HEADER_LENGTH = 13;
constexpr std::size_t ERTD_TRAILER_LENGTH = 4;
constexpr std::size_t ERTD_MIN_LENGTH = ERTD_HEADER_LENGTH + ERTD_TRAILER_LENGTH;
// Header (CR, change flag, frame, dimming, hundreds of the frame, two
// spaces) of a Standard RTD packet, and the shortest packet.
constexpr std::size_t SRTD_HEADER_LENGTH = 8;
constexpr std::size_t SRTD_MIN_LENGTH = SRTD_HEADER_LENGTH + 1;

// Widths of the fixed texts: short names of commands 2, 5, 6 and the long
// names of 9, 10, 11 and of the interface commands.
constexpr std::size_t RTD_SHORT_NAME = 8;
constexpr std::size_t RTD_LONG_NAME = 32;
// Long data goes out in pieces of at most this many bytes.
constexpr std::size_t RTD_PIECE_BYTES = 65536;
// The largest value of the five-digit Offset field.
constexpr std::int32_t RTD_MAX_OFFSET = 99999;

// The response code of a checksum failure.
constexpr std::int32_t RTD_CODE_CHECKSUM = 3;

// The checksum of an Enhanced RTD packet: the sum, modulo 256, of the bytes
// from the response digit up to and including the EOT.
std::uint8_t RtdChecksum(std::span<const std::uint8_t> fromResponseToEot) noexcept;

// ---- Enhanced RTD -----------------------------------------------------------------------

HRESULT BuildBlankSign(std::int32_t response, std::int32_t sign, std::vector<std::uint8_t>& out);
HRESULT BuildSignDimming(std::int32_t response, std::int32_t sign, std::int32_t dimming,
                         std::vector<std::uint8_t>& out);
// Command 2, or 9 when the library or the sequence has more than 8
// characters.
HRESULT BuildStartSequence(std::int32_t response, std::int32_t sign, std::int32_t displayMode,
                           std::int32_t numTimes, std::u16string_view drive,
                           std::u16string_view library, std::u16string_view sequence,
                           std::vector<std::uint8_t>& out);
HRESULT BuildSelectFrame(std::int32_t response, std::int32_t sign, std::int32_t frame,
                         std::vector<std::uint8_t>& out);
// Command 4 (ANSI text or raw bytes), 12 (UTF-16 little-endian bytes; the
// count field holds their number) or 101 (tab-separated text).
HRESULT BuildDataPacket(std::int32_t command, std::int32_t response, std::int32_t bufDest,
                        std::int32_t updateMode, std::int32_t offset,
                        std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
// Command 4 or 101 with wide text, narrowed straight into the packet.
HRESULT BuildTextDataPacket(std::int32_t command, std::int32_t response, std::int32_t bufDest,
                            std::int32_t updateMode, std::int32_t offset, std::u16string_view text,
                            std::vector<std::uint8_t>& out);
// Command 5, or 11 when any of the four names has more than 8 characters.
HRESULT BuildCaptureRtd(std::int32_t response, std::int32_t sign, std::u16string_view srcDrive,
                        std::u16string_view srcLib, std::u16string_view srcSeq,
                        std::int32_t srcFrame, std::u16string_view destDrive,
                        std::u16string_view destLib, std::u16string_view destSeq,
                        std::int32_t destFrame, std::int32_t delExisting,
                        std::vector<std::uint8_t>& out);
// Command 6, or 10 when the library or the schedule has more than 8
// characters.
HRESULT BuildStartSchedule(std::int32_t response, std::int32_t sign, std::u16string_view drive,
                           std::u16string_view library, std::u16string_view schedule,
                           std::vector<std::uint8_t>& out);
HRESULT BuildEndSchedule(std::int32_t response, std::int32_t sign, std::vector<std::uint8_t>& out);
// Pair i holds offsets[i] and lengths[i]; pairs without a value are zeros,
// values after the tenth are not sent.
HRESULT BuildBlankData(std::int32_t response, std::int32_t bufDest, std::int32_t updateMode,
                       std::span<const std::int32_t> offsets, std::span<const std::int32_t> lengths,
                       std::vector<std::uint8_t>& out);
// Row and Column are written only for the window command 'M'.
HRESULT BuildOpenWindow(std::int32_t response, std::int32_t sign, std::int32_t window,
                        char16_t windowCommand, std::int32_t row, std::int32_t column,
                        std::vector<std::uint8_t>& out);

// The playback request of command 801.
struct RtdPlayback {
  std::int32_t sign = 0;
  std::int32_t displayMode = 0;
  std::int32_t numTimes = 0;
  std::u16string_view drive;
  std::u16string_view library;
  std::u16string_view sequence;
  std::int32_t frame = 0;
};
// Without a playback the request block is 77 spaces.
HRESULT BuildRequestData(std::int32_t response, const RtdPlayback* playback,
                         std::int32_t rtdOffset, std::u16string_view interfaceName,
                         std::u16string_view format, bool append, std::u16string_view params,
                         std::vector<std::uint8_t>& out);
HRESULT BuildRequestInterfaceConfig(std::int32_t response, std::u16string_view interfaceName,
                                    std::vector<std::uint8_t>& out);
HRESULT BuildInterfaceConfig(std::int32_t response, std::u16string_view interfaceName,
                             std::u16string_view data, std::vector<std::uint8_t>& out);
HRESULT BuildInterfaceSelection(std::int32_t response, std::u16string_view interfaceName,
                                std::u16string_view selName, std::u16string_view data,
                                std::vector<std::uint8_t>& out);
HRESULT BuildResponse(std::int32_t response, std::int32_t code, std::vector<std::uint8_t>& out);
// Any command number: the parameter bytes, then STX and the data when there
// is at least one data byte.
HRESULT BuildGenericPacket(std::int32_t command, std::int32_t response,
                           std::span<const std::uint8_t> params,
                           std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// ---- Standard RTD -----------------------------------------------------------------------

// Header and text, with the EOT unless more pieces follow. The change flag
// and the dimming are digits; the frame is 0 or more, and only its value
// modulo 1000 travels.
HRESULT BuildSRtdPacket(std::int32_t changeFlag, std::int32_t frame, std::int32_t dimming,
                        std::span<const std::uint8_t> text, bool morePiecesFollow,
                        std::vector<std::uint8_t>& out);
// A further piece of long Standard RTD data goes out bare, and the lone EOT
// ends the packet after the last one.
void BuildSRtdContinuation(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out);
void BuildSRtdEnd(std::vector<std::uint8_t>& out);

// ---- Long data ------------------------------------------------------------------------

struct RtdPiece {
  std::int32_t offset;
  std::size_t bytes;

  friend bool operator==(const RtdPiece&, const RtdPiece&) = default;
};

// The Offset of every piece of long data for command 4, 12 or 101. Each
// piece holds at most RTD_PIECE_BYTES; commands 4 and 101 advance the Offset
// by a piece's bytes, command 12 by its characters (two bytes each), since
// the receiver writes at that character position. The whole plan is refused
// with E_INVALIDARG, `out` untouched, when a piece's Offset would pass
// RTD_MAX_OFFSET.
HRESULT PlanRtdPieces(std::int32_t command, std::int32_t firstOffset,
                      std::span<const std::size_t> pieceBytes, std::vector<RtdPiece>& out);
// The same for `totalBytes` cut into pieces of RTD_PIECE_BYTES.
HRESULT PlanRtdPieces(std::int32_t command, std::int32_t firstOffset, std::size_t totalBytes,
                      std::vector<RtdPiece>& out);
