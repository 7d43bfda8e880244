/*
 * Parses the name and value pairs of an XML declaration by eating a string_view from the front.
 * Each helper advances the caller's view, and ParseDeclarationData loops until nothing is left.
 */
#include "xml/XmlDeclarationText.h"

namespace platform::xml {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipSpace(std::string_view& text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
}

// One `name = "value"` pair; false when the text does not start with one.
bool NextPseudoAttribute(std::string_view& text, std::string_view& name, std::string_view& value) {
  std::size_t nameEnd = 0;
  while (nameEnd < text.size() && !IsSpace(text[nameEnd]) && text[nameEnd] != '=') ++nameEnd;
  // Text that starts with "=" has no name and is refused.
  if (nameEnd == 0) return false;
  name = text.substr(0, nameEnd);
  text.remove_prefix(nameEnd);
  SkipSpace(text);
  if (text.empty() || text.front() != '=') return false;
  text.remove_prefix(1);
  SkipSpace(text);
  if (text.empty() || (text.front() != '"' && text.front() != '\'')) return false;
  const char quote = text.front();
  text.remove_prefix(1);
  // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
  // Name and value are views into the original data, valid only as long as it is.
  const std::size_t close = text.find(quote);
  if (close == std::string_view::npos) return false;
  value = text.substr(0, close);
  text.remove_prefix(close + 1);
  return true;
}

}  // namespace

bool ParseDeclarationData(std::string_view data, XmlDeclaration& declaration) {
  XmlDeclaration result;
  result.present = true;
  bool sawVersion = false;
  SkipSpace(data);
  while (!data.empty()) {
    std::string_view name;
    std::string_view value;
    if (!NextPseudoAttribute(data, name, value)) return false;
    if (name == "version") {
      if (value != "1.0") return false;
      sawVersion = true;
    } else if (name == "standalone") {
      if (value == "yes")
        result.standalone = 1;
      else if (value == "no")
        result.standalone = 0;
      else
        return false;
    } else if (name != "encoding") {
      return false;
    }
    // Pairs need space between them: version="1.0"standalone="no" fails here, while trailing space
    // is accepted.
    if (!data.empty() && !IsSpace(data.front())) return false;
    SkipSpace(data);
  }
  // Catches empty data and data with only an encoding or standalone.
  if (!sawVersion) return false;
  // Assigned only on success, so a failed parse leaves the caller's declaration unchanged.
  declaration = result;
  return true;
}

}  // namespace platform::xml
