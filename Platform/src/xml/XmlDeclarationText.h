// Reading the pseudo-attributes of an "xml" processing instruction.
#pragma once

#include "xml/XmlWriter.h"

#include <string_view>

namespace platform::xml {

// Parses data such as "version='1.0'" or
// `version="1.0" encoding="UTF-16" standalone="no"`. The version must be
// "1.0"; an encoding is accepted and never written. Returns false for data
// that is no declaration.
bool ParseDeclarationData(std::string_view data, XmlDeclaration& declaration);

}  // namespace platform::xml
