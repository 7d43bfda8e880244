// System facts, version records and debug output.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/module.h"
#include "platform/oleauto.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"

namespace platform::test {
namespace {

using SysInfoTest = FilesTest;

TEST_F(SysInfoTest, MachineFacts) {
  const auto release = Scratch() / "os-release";
  WriteBytes(release,
             "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(OperatingSystemName(release.c_str()), u"Debian GNU/Linux 12 (bookworm)");
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(Narrow(OperatingSystemName((Scratch() / "none").c_str())),
            std::string(name.sysname) + " " + name.release);

  const auto cpuinfo = Scratch() / "cpuinfo";
  WriteBytes(cpuinfo, "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n");
  EXPECT_EQ(ProcessorName(cpuinfo.c_str()), u"Test CPU @ 3.00GHz");

  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(Narrow(UserName()), user->pw_name);
  WCHAR buffer[MAX_PATH];
  DWORD size = 1;
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, std::strlen(user->pw_name) + 1);
  size = MAX_PATH;
  EXPECT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(Narrow(buffer), user->pw_name);

  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  EXPECT_GT(memory.dwTotalPhys, 0u);
  EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);
  // Available is what the kernel can give without swapping (free memory and
  // the caches it drops), not the free figure alone.
  std::ifstream meminfo("/proc/meminfo");
  unsigned long long kilobytes = 0;
  for (std::string line; std::getline(meminfo, line);)
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kilobytes) == 1) break;
  if (kilobytes > 0) {
    const double reported = static_cast<double>(memory.dwAvailPhys) / 1048576.0;
    EXPECT_NEAR(reported, static_cast<double>(kilobytes) / 1024.0, 256.0);
  }
  EXPECT_EQ(memory.dwTotalPageFile, memory.dwTotalPhys + memory.dwTotalVirtual);

  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(Wide(Scratch().string()).c_str(), &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_GT(free.QuadPart, 0u);
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(Wide((Scratch() / "missing").string()).c_str(), &available,
                                   nullptr, nullptr));

  const std::string xml = Narrow(XmlLibraryLine());
  const int running = std::stoi(xmlParserVersion);
  const std::string dotted = std::to_string(running / 10000) + "." +
                             std::to_string(running / 100 % 100) + "." +
                             std::to_string(running % 100);
  EXPECT_EQ(xml.rfind("libxml2 " + dotted + ", libxslt ", 0), 0u) << xml;

  const std::string http = Narrow(HttpLibraryLine());
  EXPECT_EQ(http.rfind("libcurl ", 0), 0u) << http;
  EXPECT_GT(http.size(), std::string("libcurl ").size());
}

TEST_F(SysInfoTest, VersionRecords) {
  const std::u16string module = Wide(FILES_VERSIONED);
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(module.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(module.c_str(), 0, size, block.data()));

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, (4u << 16) | 0u);
  EXPECT_EQ(fixed.dwFileVersionLS, (1u << 16) | 7u);
  EXPECT_EQ(fixed.dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  WORD translation[2];
  std::memcpy(translation, value, sizeof translation);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  struct Text {
    const char16_t* query;
    const char16_t* value;
  } texts[] = {
      {u"\\StringFileInfo\\040904e4\\FileVersion", u"4.0.1.7"},
      {u"\\StringFileInfo\\040904E4\\FileDescription", u"Versioned fixture"},
      {u"\\StringFileInfo\\040904e4\\CompanyName", u"Zanovar"},
  };
  for (const Text& t : texts) {
    ASSERT_TRUE(VerQueryValueW(block.data(), t.query, &value, &length)) << Narrow(t.query);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), t.value);
    EXPECT_EQ(length, std::u16string(t.value).size() + 1);
  }
  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904e4\\Missing", &value, &length));
  EXPECT_FALSE(GetFileVersionInfoW(module.c_str(), 0, size - 1, block.data()));

  // Programs carry one too; a file without a record answers 0.
  WCHAR self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_GT(GetFileVersionInfoSizeW(self, nullptr), 0u);
  const auto plain = Scratch() / "plain.dll";
  WriteBytes(plain, "not an ELF file");
  EXPECT_EQ(GetFileVersionInfoSizeW(Wide(plain.string()).c_str(), nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(Wide((Scratch() / "missing.dll").string()).c_str(), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SysInfoTest, DebugOutputReachesThePlatformLog) {
  LogCapture log;
  OutputDebugStringW(u"Relaymark: started\r\n");
  EXPECT_TRUE(log.Contains("Relaymark: started"));
}

}  // namespace
}  // namespace platform::test
