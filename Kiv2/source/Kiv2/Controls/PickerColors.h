// The colours every colour picker of the process offers: 64 cells in rows of
// 8, of which the last 16 are custom colours the operator may redefine, and
// the picker's current colour. Both live as long as the process and are never
// saved. Only the GUI thread drives a picker, so neither is locked.
#pragma once

#include "platform/winuser.h"

class PickerColors {
 public:
  static constexpr int kCount = 64;
  static constexpr int kColumns = 8;
  static constexpr int kCustomFirst = 48;
  static constexpr int kCustomCount = kCount - kCustomFirst;

  // Black for an index outside the table.
  static COLORREF Color(int index) noexcept;
  // Only a custom cell takes a new colour; false for any other index.
  static bool SetCustomColor(int index, COLORREF color) noexcept;
  // The first index holding `color`, or -1.
  static int IndexOf(COLORREF color) noexcept;

  static COLORREF Current() noexcept;
  static void SetCurrent(COLORREF color) noexcept;
};

// Puts the table and the current colour back as the process started them.
void ResetPickerColorsForTest() noexcept;
