// The XML text-file output: the MLB driver's scoreboard file handed on to
// whatever reads the output's file stream target. The consumer must never
// see a partial or emptied file, so nothing is written unless the whole
// source was read, and the target is replaced in one rename.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "CRLMXOutputCore.h"
#include "MlbXmlCopy.h"
#include "platform/atomicfile.h"
#include "platform/bstr.h"
#include "platform/paths.h"

namespace {

constexpr const char16_t* kMlbDataFolder = u"\\Zanovar\\Kiv2\\MLB\\";
constexpr const char16_t* kMlbXmlFile = u"MLBXml.xml";
// Read by another program.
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

void CRLMXOutputCore::WriteMLBXmlOutput() {
  const platform::ComPtr<IZLStream> stream = Stream();
  if (!stream) return;
  platform::Bstr configuration;
  if (FAILED(stream->get_Configuration(configuration.Out()))) return;
  const std::optional<std::u16string> target = MlbXmlTargetPath(configuration.View());
  if (!target) return;

  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
    return;
  const std::u16string source = std::u16string(folder) + kMlbDataFolder + kMlbXmlFile;
  const std::optional<std::string> nativeSource = platform::NativePath(source.c_str());
  const std::optional<std::string> nativeTarget = platform::NativePath(target->c_str());
  if (!nativeSource || !nativeTarget) return;

  const std::optional<std::string> bytes = ReadWhole(*nativeSource);
  if (!bytes) return;
  const std::string text = WithCrLfLineEnds(*bytes);
  // A failure leaves the last good copy; the next tick tries again.
  platform::WriteFileAtomically(*nativeTarget, text.data(), text.size(), kTargetMode);
}
