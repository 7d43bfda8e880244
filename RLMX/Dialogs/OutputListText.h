// The texts the outputs list and the port combo show for one output.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// Number, name, port settings and type of output `index` as one fixed-width
// combo line (widths 2, 20, 32 and 28, each field cut or padded).
std::u16string PortComboLine(LONG index, std::u16string_view name, std::u16string_view settings,
                             std::u16string_view typeName);
// The line of an output without a port.
std::u16string NonePortComboLine(LONG index);
// "TypeName -- Configuration"; a UDP port is stored as a signed 16-bit
// value, so a negative one is shown as the port it stands for.
std::u16string PortSettingsText(std::u16string_view typeName, std::u16string_view configuration);
// The type's name outside the setup dialog; empty for no known type.
std::u16string OutputTypeListName(LONG type);

inline constexpr char16_t kNoPortText[] = u"None";
// The settings of an output whose stream in the configuration file could
// not be read, with why.
std::u16string UnreadPortText(std::u16string_view cause);
