/*
 * Builds whole frames into a buffer the caller owns, with both builders taking their checks from
 * the same sum and complement helpers. The control byte and the step to the next sequence are
 * worked out apart from them, so nothing here keeps state between frames.
 */
#include "MdpFrames.h"

namespace {

std::uint8_t Sum(const std::uint8_t* bytes, std::size_t length) noexcept {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

// A sum of 0xFE gives 0x02; a sum of 0 gives 0x100, which the cast cuts to 0.
std::uint8_t Check(std::uint8_t sum) noexcept { return static_cast<std::uint8_t>(0x100 - sum); }

}  // namespace

std::uint8_t MdpControlByte(std::uint8_t sequence, std::uint32_t breakOptions,
                            std::uint32_t autodim, std::uint32_t dimScale,
                            std::uint32_t color) noexcept {
  std::uint8_t control = sequence & 0xF0;
  if (breakOptions) control |= 0x01;
  if (autodim) control |= 0x02;
  if (dimScale) control |= 0x04;
  if (color) control |= 0x08;
  return control;
}

std::uint8_t NextMdpSequence(std::uint8_t sequence) noexcept {
  return sequence == 0xF0 ? 0x00 : static_cast<std::uint8_t>(sequence + 0x10);
}

bool BuildMdpFrame(std::int32_t address, std::uint8_t control, const std::uint8_t* data,
                   std::size_t length, std::vector<std::uint8_t>& out) {
  if (length > MDP_FRAME_MAX_DATA) return false;
  // Sized before the pointer is taken, since growing can move the buffer; for the same reason
  // `data` must not point into `out`.
  out.resize(length + MDP_FRAME_OVERHEAD);
  std::uint8_t* frame = out.data();
  frame[0] = MDP_SYNC_1;
  frame[1] = MDP_SYNC_2;
  // -1, the address of every driver, becomes 0xFF here.
  frame[2] = static_cast<std::uint8_t>(address & 0xFF);
  frame[3] = static_cast<std::uint8_t>(length);
  frame[4] = control;
  // The sync bytes count too: 0x55, 0xAA, address 1, length 0 and control 0 sum to 0x00, so the
  // check is 0x00.
  frame[5] = Check(Sum(frame, 5));
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    frame[6 + i] = data[i];
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  frame[6 + length] = Check(sum);
  return true;
}

bool BuildShortFrame(const std::uint8_t* data, std::size_t length,
                     std::vector<std::uint8_t>& out) {
  if (length > MDP_SHORT_FRAME_MAX_DATA) return false;
  out.resize(length + MDP_SHORT_FRAME_OVERHEAD);
  std::uint8_t* frame = out.data();
  // Counts one more than the data, so 254 data bytes give 255, the most a byte holds.
  frame[0] = static_cast<std::uint8_t>(length + 1);
  frame[1] = 0x00;
  for (std::size_t i = 0; i < length; ++i) frame[2 + i] = data[i];
  frame[2 + length] = Check(Sum(frame, 2 + length));
  return true;
}
