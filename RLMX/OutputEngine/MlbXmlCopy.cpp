#include "MlbXmlCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomicfile.h"

namespace {

constexpr unsigned kTargetMode = 0644;

// The whole file, or nothing when any read fails: a stream would end a
// failed read (a folder of that name, an I/O error) as an early end of file
// and so hand on a cut copy.
std::optional<std::string> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    ::close(fd);
    if (got < 0) return std::nullopt;
    return bytes;
  }
}

}  // namespace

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

bool CopyWithCrLfLineEnds(const std::string& source, const std::string& target) {
  const std::optional<std::string> bytes = ReadWhole(source);
  if (!bytes) return false;
  const std::string text = WithCrLfLineEnds(*bytes);
  return SUCCEEDED(platform::WriteFileAtomically(target, text.data(), text.size(), kTargetMode));
}
