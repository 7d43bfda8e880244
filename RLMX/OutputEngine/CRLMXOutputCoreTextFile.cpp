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

// The MLB driver's file over `target` (a configured path). No lock: the
// driver may rewrite its file meanwhile, and the tick copies what the read
// returned; the next tick copies the new file.
void CopyMlbXml(const std::u16string& target) {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
    return;
  const std::u16string source = std::u16string(folder) + kMlbDataFolder + kMlbXmlFile;
  const std::optional<std::string> nativeSource = platform::NativePath(source.c_str());
  const std::optional<std::string> nativeTarget = platform::NativePath(target.c_str());
  if (!nativeSource || !nativeTarget) return;
  // A failure leaves the last good copy; the next tick tries again.
  CopyWithCrLfLineEnds(*nativeSource, *nativeTarget);
}

}  // namespace

DeferredWrite CRLMXOutputCore::WriteMLBXmlOutput() {
  const platform::ComPtr<IZLStream> stream = Stream();
  if (!stream) return {};
  platform::Bstr configuration;
  if (FAILED(stream->get_Configuration(configuration.Out()))) return {};
  std::optional<std::u16string> target = MlbXmlTargetPath(configuration.View());
  if (!target) return {};
  return [target = std::move(*target)] { CopyMlbXml(target); };
}
