#include "RlmxConfigRules.h"

#include "platform/crt.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/wstring.h"

namespace rlmx {

const char16_t kOutdatedCommandsText[] =
    u"The commands that have been previously created are no longer up to date.\n"
    u"In order for Relaymark 4000 to operate correctly, these commands need to be recreated.\n\n"
    u"Press OK to continue, Cancel to close Relaymark 4000.";

bool IsCurrentConfigVersion(std::optional<std::u16string_view> version) {
  if (!version) return false;
  int parts[4] = {0, 0, 0, 0};
  std::u16string_view rest = *version;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = rest.find(u'.');
    const std::u16string part(rest.substr(0, dot));
    parts[i] = _wtoi(part.c_str());
    if (dot == std::u16string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const auto [major, minor, build, revision] = parts;
  if (major != 2) return major > 2;
  if (minor != 0) return minor > 0;
  if (build != 13) return build > 13;
  return revision >= 0;
}

std::u16string UniqueCommandName(const std::vector<std::u16string>& rows,
                                 std::u16string_view name) {
  if (name.empty()) return {};
  std::u16string candidate(name);
  for (char16_t& c : candidate)
    if (c == u',') c = u' ';
  int counter = 1;
  for (size_t row = 0; row < rows.size();) {
    if (rows[row] == candidate) {
      const std::u16string typed(name);
      candidate = platform::FormatWide(u"%s_%d", typed, counter++);
      row = 0;
      continue;
    }
    ++row;
  }
  return candidate;
}

std::u16string RestoreQuestionText(const SYSTEMTIME& backupWritten,
                                   std::u16string_view backupDriver,
                                   std::u16string_view currentDriver) {
  const int hour = backupWritten.wHour % 12 == 0 ? 12 : int{backupWritten.wHour} % 12;
  std::u16string text = platform::FormatWide(
      u"Restore the configuration from the backup of %d/%d/%04d at %d:%02d %s?\n\n"
      u"The current configuration will be replaced by the backup, and Relaymark 4000 will "
      u"close.",
      int{backupWritten.wMonth}, int{backupWritten.wDay}, int{backupWritten.wYear}, hour,
      int{backupWritten.wMinute}, backupWritten.wHour < 12 ? u"AM" : u"PM");
  // Another driver's backup brings that driver back with its commands and
  // outputs: the operator hears which before saying yes.
  if (backupDriver.empty() ||
      _wcsicmp(std::u16string(backupDriver).c_str(), std::u16string(currentDriver).c_str()) == 0)
    return text;
  text += u"\n\nThe backup is of the " + std::u16string(backupDriver) + u" driver; ";
  text += currentDriver.empty() ? std::u16string(u"no driver is chosen now.")
                                : u"the current driver is " + std::u16string(currentDriver) + u".";
  return text;
}

std::u16string ListedCommandsText(const std::vector<std::u16string>& names) {
  std::u16string list;
  for (const std::u16string& name : names) list += name + u", ";
  const size_t comma = list.rfind(u',');
  if (comma != std::u16string::npos) list.erase(comma, 1);
  return u"The following are the commands that are currently configured:\n\n" + list +
         u"\n\nPlease write down these commands so you can recreate them once Relaymark 4000 "
         u"opens.\n\nClicking OK will delete your commands and Relaymark 4000 will open so you "
         u"can recreate them.\nClicking Cancel will close Relaymark 4000.";
}

std::u16string DuplicateCommandText(std::u16string_view existingName) {
  return u"The command that has been created matches the command:\n\n" +
         std::u16string(existingName) +
         u"\n\nCommand was not created since multiple commands of the same type are not "
         u"needed.\n";
}

std::u16string ShownPath(std::u16string_view path) {
  std::string native;
  if (platform::ToNativePath(path, native) != ERROR_SUCCESS) return std::u16string(path);
  return platform::Utf8ToUtf16(native);
}

std::u16string NoDriverText(std::u16string_view configurationFolder) {
  return platform::FormatWide(
      u"No data driver is chosen yet; the outputs stay idle until one is. The configuration "
      u"folder is \"%s\" (RLMXConfig.xml names the driver).",
      std::u16string(configurationFolder));
}

}  // namespace rlmx
