// The XML text-file output: the MLB driver's scoreboard file handed on to
// whatever reads the output's file stream target. The consumer must never
// see a partial or emptied file, so nothing is written unless the whole
// source was read, and the target is replaced in one rename.
#include "CRLMXOutputCore.h"
#include "MlbXmlCopy.h"
#include "platform/bstr.h"
#include "platform/paths.h"

namespace {

constexpr const char16_t* kMlbDataFolder = u"\\Zanovar\\Kiv2\\MLB\\";
constexpr const char16_t* kMlbXmlFile = u"MLBXml.xml";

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

  // A failure leaves the last good copy; the next tick tries again.
  CopyWithCrLfLineEnds(*nativeSource, *nativeTarget);
}
