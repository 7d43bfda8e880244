// The desktop program's configuration files: the main file, one file per
// known driver type, each with its backup twin, and their folder, all under
// the common application-data folder. Empty when that folder cannot be found.
#pragma once

#include <string>
#include <string_view>

class RlmxConfigPaths {
 public:
  // From the common application-data folder.
  RlmxConfigPaths();
  // Under `commonAppData` (empty: every path empty).
  explicit RlmxConfigPaths(std::u16string_view commonAppData);

  const std::u16string& MainFile() const noexcept { return mainFile_; }
  const std::u16string& MainBackup() const noexcept { return mainBackup_; }
  // "...\Zanovar\Relaymark 4000"
  const std::u16string& DataFolder() const noexcept { return dataFolder_; }
  // "...\Zanovar", the data folder's parent.
  const std::u16string& CompanyFolder() const noexcept { return companyFolder_; }
  const std::u16string& ApplicationLog() const noexcept { return applicationLog_; }

  // The pair of a driver type name (compared without regard to case); both
  // empty for a name the program keeps no file for.
  void DriverFiles(std::u16string_view typeName, std::u16string& path,
                   std::u16string& backup) const;

 private:
  static constexpr int kDriverCount = 6;
  std::u16string mainFile_;
  std::u16string mainBackup_;
  std::u16string driverFiles_[kDriverCount];
  std::u16string driverBackups_[kDriverCount];
  std::u16string dataFolder_;
  std::u16string companyFolder_;
  std::u16string applicationLog_;
};
