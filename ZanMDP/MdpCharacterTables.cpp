#include "MdpCharacterTables.h"

namespace {

constexpr std::uint8_t kBrightnessCodes[10] = {0x00, 0x1D, 0x15, 0x0D, 0x05,
                                               0x1C, 0x14, 0x04, 0x11, 0x01};

}  // namespace

// Characters 32..95; a seven-segment digit cannot show the letters G, K, M,
// Q, V, W, X and Z, nor any punctuation, so they stay blank.
const std::uint8_t kMdpSevenSegment[MDP_SEVEN_SEGMENT_COUNT] = {
    // space ! " # $ % & '
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // ( ) * + , - . /
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 0 1 2 3 4 5 6 7
    0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07,
    // 8 9 : ; < = > ?
    0x7F, 0x67, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // @ A B C D E F G
    0x00, 0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71, 0x00,
    // H I J K L M N O
    0x76, 0x06, 0x0E, 0x00, 0x38, 0x00, 0x37, 0x3F,
    // P Q R S T U V W
    0x73, 0x00, 0x50, 0x6D, 0x78, 0x3E, 0x00, 0x00,
    // X Y Z [ \ ] ^ _
    0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

std::uint8_t MdpBrightnessCode(int level) noexcept {
  if (level < 1 || level > 9) return 0x00;
  return kBrightnessCodes[level];
}

std::uint8_t MdpSevenSegment(char character) noexcept {
  int code = static_cast<signed char>(character);
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code < MDP_SEVEN_SEGMENT_FIRST || code >= MDP_SEVEN_SEGMENT_FIRST + MDP_SEVEN_SEGMENT_COUNT)
    return 0x00;
  return kMdpSevenSegment[code - MDP_SEVEN_SEGMENT_FIRST];
}

std::uint8_t MdpTwoDigit(int value) noexcept {
  if (value < 0 || value > 59) return 0x00;
  return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}
