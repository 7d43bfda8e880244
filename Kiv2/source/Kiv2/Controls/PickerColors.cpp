/*
 * Holds one colour table and one current colour for the whole process, each in a function-local
 * static that starts on first use. The PickerColors functions check the index before they touch
 * the table, and writes reach the custom cells alone.
 */
#include "PickerColors.h"

#include <algorithm>
#include <array>

namespace {

using Table = std::array<COLORREF, PickerColors::kCount>;

// A COLORREF has red in its lowest byte, so 0x0000FF is red and 0xFF0000 blue.
constexpr Table kStartColors = {
    0xFFFFFF, 0xC0C0FF, 0xC0E0FF, 0xC0FFFF, 0xC0FFC0, 0xFFFFC0, 0xFFC0C0, 0xFFC0FF,  //
    0xE0E0E0, 0x8080FF, 0x80C0FF, 0x80FFFF, 0x80FF80, 0xFFFF80, 0xFF8080, 0xFF80FF,  //
    0xC0C0C0, 0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF,  //
    0x808080, 0x0000C0, 0x0040C0, 0x00C0C0, 0x00C000, 0xC0C000, 0xC00000, 0xC000C0,  //
    0x404040, 0x000080, 0x004080, 0x008080, 0x008000, 0x808000, 0x800000, 0x800080,  //
    0x000000, 0x000040, 0x404080, 0x004040, 0x004000, 0x404000, 0x400000, 0x400040,  //
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,  //
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
};

Table& Colors() noexcept {
  static Table colors = kStartColors;
  return colors;
}

COLORREF& CurrentColor() noexcept {
  static COLORREF current = 0;
  return current;
}

}  // namespace

COLORREF PickerColors::Color(int index) noexcept {
  // The answer for a bad index, 0, is also the value of black.
  if (index < 0 || index >= kCount) return 0;
  return Colors()[static_cast<std::size_t>(index)];
}

bool PickerColors::SetCustomColor(int index, COLORREF color) noexcept {
  if (index < kCustomFirst || index >= kCount) return false;
  Colors()[static_cast<std::size_t>(index)] = color;
  return true;
}

int PickerColors::IndexOf(COLORREF color) noexcept {
  const Table& colors = Colors();
  // The first match wins: white is found at index 0 although the custom cells start out white too.
  const auto found = std::find(colors.begin(), colors.end(), color);
  return found == colors.end() ? -1 : static_cast<int>(found - colors.begin());
}

COLORREF PickerColors::Current() noexcept { return CurrentColor(); }
void PickerColors::SetCurrent(COLORREF color) noexcept { CurrentColor() = color; }

void ResetPickerColorsForTest() noexcept {
  Colors() = kStartColors;
  CurrentColor() = 0;
}
