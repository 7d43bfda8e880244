#include "MlbXmlCopy.h"

std::optional<std::u16string> MlbXmlTargetPath(std::u16string_view configuration) {
  constexpr std::u16string_view kOut = u"Out: ";
  constexpr std::u16string_view kSecs = u", Secs: ";
  const size_t out = configuration.find(kOut);
  if (out == std::u16string_view::npos) return std::nullopt;
  const size_t start = out + kOut.size();
  const size_t end = configuration.find(kSecs, start);
  if (end == std::u16string_view::npos || end == start) return std::nullopt;
  return std::u16string(configuration.substr(start, end - start));
}

std::string WithCrLfLineEnds(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 32 + 16);
  size_t run = 0;  // start of the bytes not copied yet
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != '\n' || (at > 0 && bytes[at - 1] == '\r')) continue;
    text.append(bytes, run, at - run);
    text += '\r';
    run = at;
  }
  text.append(bytes, run, bytes.size() - run);
  return text;
}
