#include "OutputListText.h"

#include "OutputConstants.h"
#include "platform/format.h"
#include "platform/crt.h"

using platform::FormatWide;

std::u16string PortComboLine(LONG index, std::u16string_view name, std::u16string_view settings,
                             std::u16string_view typeName) {
  const std::u16string number = FormatWide(u"%d", index + 1);
  return FormatWide(u"%-*.*s %-*.*s %-*.*s %-*.*s", 2, 2, number, 20, 20, name, 32, 32, settings,
                    28, 28, typeName);
}

std::u16string NonePortComboLine(LONG index) {
  return PortComboLine(index, u"", kNoPortText, u"");
}

std::u16string PortSettingsText(std::u16string_view typeName, std::u16string_view configuration) {
  std::u16string shown(configuration);
  if (typeName == u"UDP/IP") {
    const std::u16string text(configuration);
    long port = static_cast<long>(wcstol(text.c_str(), nullptr, 10));
    if (port < 0) port += 65536;
    shown = FormatWide(u"%ld", static_cast<LONG>(port));
  }
  return std::u16string(typeName) + u" -- " + shown;
}

std::u16string OutputTypeListName(LONG type) {
  if (type < 0 || type >= OUTPUT_TYPE_COUNT) return {};
  return kOutputTypeListNames[type];
}

std::u16string UnreadPortText(std::u16string_view cause) {
  return u"Not read from the configuration file: " + std::u16string(cause);
}
