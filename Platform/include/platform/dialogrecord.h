// The record of a dialog or property page: the few facts of its template that
// code computes with (its size in dialog units, caption and font), kept as a
// resource of type DIALOG in its module. Controls themselves are built by
// each dialog's own Qt code.
//
// Record text (UTF-8, one statement per line, '#' starts a comment line):
//
//   size <width> <height>        required; dialog units, 0 to 32767
//   caption "<text>"             optional; escapes \" and \\ .
//   font "<face>" <points>       optional; points 1 to 144
//
// The resource generator checks every DIALOG resource against the same
// grammar, so a malformed record fails the build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

struct DialogRecord {
  int width = 0;   // dialog units
  int height = 0;  // dialog units
  std::u16string caption;
  std::u16string fontFace;  // empty: the dialog font
  int fontPoints = 0;
};

// Nothing when the text does not follow the grammar above.
std::optional<DialogRecord> ParseDialogRecord(std::string_view text);

// The DIALOG resource `id` of `module`, or nothing (a malformed record also
// writes one line to the platform log).
std::optional<DialogRecord> LoadDialogRecord(HMODULE module, unsigned id) noexcept;

// Dialog units to logical pixels over the base units of the font the dialog
// is drawn with (platform/dialogunits.h): x = MulDiv(dlu, base x, 4),
// y = MulDiv(dlu, base y, 8).
int DialogUnitsToPixelsX(int units) noexcept;
int DialogUnitsToPixelsY(int units) noexcept;

}  // namespace platform
