// The machine facts of the about boxes, from the Linux system.
#include <curl/curl.h>
#include <libxml/xmlversion.h>
#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// Text made up only of blanks gives an empty string; without that early return the subtraction
// below would work on npos.
std::string Trimmed(std::string text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The value of `key` in a "key=value" file with optional quotes.
std::string OsReleaseValue(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the comparison, so a longer key that merely starts with this one does not
    // match. The match must begin at the first column, and the first matching line wins.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = Trimmed(line.substr(key.size() + 1));
    // Quotes go only when both ends carry the same one. The size test keeps a lone quote from
    // counting as its own partner.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

// A null path, an unreadable file and a missing or empty PRETTY_NAME all end in the fallback, the
// kernel's name and release from uname.
std::u16string OperatingSystemName(const char* osReleasePath) {
  if (osReleasePath) {
    const std::string pretty = OsReleaseValue(osReleasePath, "PRETTY_NAME");
    if (!pretty.empty()) return Utf8ToUtf16(pretty);
  }
  utsname name{};
  if (uname(&name) != 0) return {};
  return Utf8ToUtf16(std::string(name.sysname) + " " + name.release);
}

std::u16string ProcessorName(const char* cpuInfoPath) {
  std::ifstream in(cpuInfoPath);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // The key is trimmed because blanks may stand between it and the colon. The first matching
    // line answers, so further processors in the file are not read.
    if (colon == std::string::npos || Trimmed(line.substr(0, colon)) != "model name") continue;
    return Utf8ToUtf16(Trimmed(line.substr(colon + 1)));
  }
  return {};
}

std::u16string KernelName() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return Utf8ToUtf16(std::string(name.sysname) + " " + name.release);
}

std::u16string UserName() {
  // getpwuid_r puts the strings of the entry into this buffer, so pw_name has to be converted
  // before the buffer goes out of scope.
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null, hence
  // both tests. The effective user id is the one looked up.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return Utf8ToUtf16(found->pw_name);
}

std::u16string XmlLibraryLine() {
  // The versions of the libraries the process runs with, not of the headers.
  const std::string xml = xmlParserVersion ? xmlParserVersion : "";
  // Splits a version packed as major * 10000 + minor * 100 + patch: 20914 becomes "2.9.14".
  auto dotted = [](int number) {
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
  };
  // stoi reads the leading digits and ignores any text that follows them.
  std::string line = "libxml2 " + (xml.empty() ? std::string() : dotted(std::stoi(xml)));
  line += ", libxslt " + dotted(xsltLibxsltVersion);
  return Utf8ToUtf16(line);
}

std::u16string HttpLibraryLine() {
  // The library the process runs with, not the headers' version.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !info->version) return {};
  return Utf8ToUtf16(std::string("libcurl ") + info->version);
}

}  // namespace platform

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) noexcept {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  // The function is noexcept, so an exception from the conversion must end here as an error code.
  try {
    name = platform::UserName();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (name.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The count includes the terminator: "alice" needs 6. It goes back through size on success and
  // when the buffer is too small, so a caller can ask first and then call again with enough room.
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed * sizeof(WCHAR));
  *size = needed;
  return TRUE;
}

namespace {

// MemAvailable of /proc/meminfo in bytes, when the kernel gives it.
std::optional<SIZE_T> AvailableMemory() noexcept {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (!file) return std::nullopt;
  std::optional<SIZE_T> available;
  char line[256];
  while (std::fgets(line, sizeof line, file)) {
    unsigned long long kilobytes = 0;
    // sscanf returns 1 only when the label matches and a number follows; other lines leave
    // available unset. The figure is in units of 1024 bytes.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
      available = static_cast<SIZE_T>(kilobytes * 1024);
      break;
    }
  }
  std::fclose(file);
  return available;
}

}  // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS status) noexcept {
  if (!status) return;
  *status = MEMORYSTATUS{};
  // The length is set before the system is asked, so after a failed sysinfo the caller finds a
  // valid length and zeros elsewhere.
  status->dwLength = sizeof(MEMORYSTATUS);
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return;
  // sysinfo counts memory in blocks of mem_unit bytes; a zero there is taken as single bytes.
  const auto unit = static_cast<SIZE_T>(info.mem_unit ? info.mem_unit : 1);
  status->dwTotalPhys = static_cast<SIZE_T>(info.totalram) * unit;
  // What the kernel can hand out without swapping (free memory and the caches
  // it can drop): the figure Windows reports as available.
  status->dwAvailPhys = AvailableMemory().value_or(static_cast<SIZE_T>(info.freeram + info.bufferram) * unit);
  status->dwTotalVirtual = static_cast<SIZE_T>(info.totalswap) * unit;
  status->dwAvailVirtual = static_cast<SIZE_T>(info.freeswap) * unit;
  // The page file figures are physical memory and swap added together.
  status->dwTotalPageFile = status->dwTotalPhys + status->dwTotalVirtual;
  status->dwAvailPageFile = status->dwAvailPhys + status->dwAvailVirtual;
  // The test avoids a division by zero. With 16 GB in total and 4 GB available the load is 100 -
  // 25 = 75; the available share is rounded down, so the load is rounded up.
  if (status->dwTotalPhys > 0)
    status->dwMemoryLoad =
        static_cast<DWORD>(100 - (status->dwAvailPhys * 100 / status->dwTotalPhys));
}

namespace {

// ULARGE_INTEGER is a 64-bit little-endian value whatever view is used.
void StoreLarge(PULARGE_INTEGER target, std::uint64_t value) {
  // A null target is skipped, which lets callers of GetDiskFreeSpaceExW leave out figures they do
  // not want.
  if (target) std::memcpy(static_cast<void*>(target), &value, sizeof value);
}

}  // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) noexcept {
  // A null folder means the current directory.
  std::string native = ".";
  if (folder) {
    auto converted = platform::NativePath(folder);
    if (!converted) return FALSE;
    native = std::move(*converted);
  }
  struct statvfs fs {};
  if (statvfs(native.c_str(), &fs) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // statvfs counts blocks in units of f_frsize; f_bsize serves only when that is zero.
  const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // f_bavail leaves out the blocks reserved for privileged users and f_bfree includes them, so the
  // caller's figure can be below the total free. 1000 blocks of 4096 bytes give 4,096,000.
  StoreLarge(freeToCaller, static_cast<std::uint64_t>(fs.f_bavail) * unit);
  StoreLarge(total, static_cast<std::uint64_t>(fs.f_blocks) * unit);
  StoreLarge(totalFree, static_cast<std::uint64_t>(fs.f_bfree) * unit);
  return TRUE;
}

void OutputDebugStringW(LPCWSTR text) noexcept {
  if (!text) return;
  // The function has no way to report a failure, so a message that cannot be converted or logged
  // is dropped.
  try {
    std::string line = platform::Utf16ToUtf8(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    platform::PlatformLog(platform::LogLevel::Info, line);
  } catch (...) {
  }
}
