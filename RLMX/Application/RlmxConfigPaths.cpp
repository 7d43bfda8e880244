#include "RlmxConfigPaths.h"

#include "platform/wstring.h"
#include "platform/paths.h"

namespace {

// The driver type names that have a configuration file, in the order of the
// file table. "MLB" is the MLB driver's own type name.
constexpr const char16_t* kDriverTypes[] = {u"MLB", u"NFL", u"TSN", u"Pointstreak", u"NHL",
                                            u"STATS"};

std::u16string CommonAppData() {
  char16_t folder[MAX_PATH] = {};
  // Created when missing: a fresh data root has no ProgramData yet.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                              folder)))
    return {};
  return folder;
}

}  // namespace

RlmxConfigPaths::RlmxConfigPaths() : RlmxConfigPaths(CommonAppData()) {}

RlmxConfigPaths::RlmxConfigPaths(std::u16string_view root) {
  if (root.empty()) return;
  const std::u16string base(root);
  companyFolder_ = base + u"\\Zanovar";
  dataFolder_ = companyFolder_ + u"\\Relaymark 4000";
  mainFile_ = dataFolder_ + u"\\RLMXConfig.xml";
  mainBackup_ = dataFolder_ + u"\\RLMXConfigBackup.xml";
  applicationLog_ = dataFolder_ + u"\\ApplicationLog.txt";
  for (int i = 0; i < kDriverCount; ++i) {
    driverFiles_[i] = dataFolder_ + u"\\RLMX" + kDriverTypes[i] + u"Config.xml";
    driverBackups_[i] = dataFolder_ + u"\\RLMX" + kDriverTypes[i] + u"ConfigBackup.xml";
  }
}

void RlmxConfigPaths::DriverFiles(std::u16string_view typeName, std::u16string& path,
                                  std::u16string& backup) const {
  path.clear();
  backup.clear();
  const std::u16string name(typeName);
  for (int i = 0; i < kDriverCount; ++i) {
    if (_wcsicmp(name.c_str(), kDriverTypes[i]) == 0) {
      path = driverFiles_[i];
      backup = driverBackups_[i];
      return;
    }
  }
}
