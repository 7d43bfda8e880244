// Copies through the atomic writer, and the desktop program's configuration
// folder from start to end.
#include <algorithm>

#include "files_fixture.h"
#include "platform/atomicfile.h"
#include "platform/files.h"

namespace platform::test {
namespace {

using CopiesTest = FilesTest;

// Directory iteration has no specified order, so the names are sorted to let callers compare them
// with a fixed list. Every entry is included, so a stray file makes such a comparison fail.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CopiesTest, ConfigurationFolderOfTheDesktopProgram) {
  WCHAR folder[MAX_PATH];
  // The last argument, TRUE, asks for the folder to be created if it is missing. The loop below
  // needs it as an existing parent.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE));
  std::u16string path = folder;
  // CreateDirectoryW makes only the last level of a path, so the levels are appended and created
  // one by one, outermost first.
  for (const char16_t* level : {u"\\Zanovar", u"\\Relaymark 4000"}) {
    path += level;
    // An existing folder counts as done.
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
  }
  const std::u16string config = path + u"\\RLMXConfig.xml";
  HANDLE file = CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::string xml = "<RLMXConfig Password=\"secret\"/>";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, xml.data(), static_cast<DWORD>(xml.size()), &written, nullptr));
  // The handle was opened with share mode 0, so it must be closed before CopyFileW can open the
  // same file for reading.
  CloseHandle(file);

  WIN32_FIND_DATAW data;
  // Only one file matches here, because the .bak copy is made later and has another extension.
  HANDLE find = FindFirstFileW((path + u"\\*.xml").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Narrow(data.cFileName), "RLMXConfig.xml");
  EXPECT_EQ(data.nFileSizeLow, xml.size());
  FindClose(find);

  ASSERT_TRUE(CopyFileW(config.c_str(), (path + u"\\RLMXConfig.bak").c_str(), FALSE));
  // The same folder reached by its native path, which checks where the common application data
  // folder really lies.
  const auto native = Home() / "ProgramData/Zanovar/Relaymark 4000";
  EXPECT_EQ(Names(native), (std::vector<std::string>{"RLMXConfig.bak", "RLMXConfig.xml"}));
  EXPECT_EQ(ReadBytes(native / "RLMXConfig.bak"), xml);
  for (const char* name : {"RLMXConfig.xml", "RLMXConfig.bak"}) {
    EXPECT_EQ(ModeOf(native / name), 0600u);
  }
  // Climbs from the innermost folder and stops before Home(), so three folders are checked,
  // ProgramData being the last. The loop relies on native lying below Home().
  for (auto p = native; p != Home(); p = p.parent_path()) {
    EXPECT_EQ(ModeOf(p), 0700u) << p;
  }
}

TEST_F(CopiesTest, CopiesReplaceWholeOrNotAtAll) {
  const auto source = Scratch() / "source.txt";
  const auto target = Scratch() / "target.txt";
  WriteBytes(source, "new content");
  WriteBytes(target, "old");
  const std::u16string from = Wide(source.string()), to = Wide(target.string());

  // TRUE forbids overwriting, so the existing target makes the copy fail.
  EXPECT_FALSE(CopyFileW(from.c_str(), to.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadBytes(target), "old");

  // A write that fails midway leaves the old target and no temporary file.
  SetAtomicWriteFaultForTesting(4);
  EXPECT_FALSE(CopyFileW(from.c_str(), to.c_str(), FALSE));
  // Turns the fault off again, since the same copy has to succeed further down.
  SetAtomicWriteFaultForTesting(-1);
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(Names(Scratch()), (std::vector<std::string>{"source.txt", "target.txt"}));

  ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(ReadBytes(target), "new content");
  EXPECT_EQ(ModeOf(target), 0600u);  // private wherever it lies

  // source.txtx is missing from a folder that exists, while the next copy names a missing folder,
  // and the two cases give different error codes.
  EXPECT_FALSE(CopyFileW((from + u"x").c_str(), to.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(from.c_str(), Wide((Scratch() / "no/t.txt").string()).c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // A target held open without sharing writes is not replaced.
  HANDLE held =
      CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(CopyFileW(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
}

}  // namespace
}  // namespace platform::test
