// Building XPath look-ups from data safely: a key never changes what the
// expression does.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The key as an XPath 1.0 string literal, quoted with the quote character
// it lacks ("it's" -> "\"it's\""), or a concat() of pieces when it holds
// both. The key is not stripped of quotes.
std::u16string XPathStringLiteral(std::u16string_view key);

// A numeric key is usable only when it consists of ASCII digits alone (and
// is not empty); anything else means "not found" to the caller.
bool IsXPathNumberKey(std::u16string_view key);

}  // namespace platform
