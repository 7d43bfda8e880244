// The path policy, the special folders, the environment and the shell's
// path functions.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "files_fixture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace platform::test {
namespace {

using PathsTest = FilesTest;

// A failed mapping is recorded with the path that caused it, but the test goes on with whatever is
// in the string.
std::string Native(const std::u16string& path) {
  std::string native;
  EXPECT_EQ(ToNativePath(path, native), ERROR_SUCCESS) << Narrow(path);
  return native;
}

TEST_F(PathsTest, WindowsPathsMapToNativePaths) {
  const std::string z = Home().string();
  // Some rows fix less obvious rules. "C:foo" is taken from the drive's root, not from a per-drive
  // current folder. A leading backslash without a drive means drive C. A trailing separator is
  // kept, so "C:\dir\" ends in "dir/". In "c:/a/../b/./c//d" the ".." drops a, the "." vanishes
  // and the double slash collapses, leaving b/c/d. Only whole "." and ".." components count, so
  // "a..b", "..c" and "..." stay as names.
  struct Case {
    std::u16string given;
    std::string native;
  } cases[] = {
      {u"C:\\IDS\\RINCSReceiver", z + "/drives/c/IDS/RINCSReceiver"},
      {u"c:/WebSite", z + "/drives/c/WebSite"},
      {u"D:", z + "/drives/d"},
      {u"C:foo", z + "/drives/c/foo"},
      {u"file:///tmp/a.xml", "/tmp/a.xml"},
      {u"FILE://localhost/tmp/a.xml", "/tmp/a.xml"},
      {u"file:///C:/x.xml", z + "/drives/c/x.xml"},
      {u"\\Program Files\\Zanovar\\Relaymark 4000 Interface\\ZanLicense.txt",
       z + "/drives/c/Program Files/Zanovar/Relaymark 4000 Interface/ZanLicense.txt"},
      {u"/usr/share/a b", "/usr/share/a b"},
      {u"rel\\a.txt", "rel/a.txt"},
      {u"Gr\u00f6\u00dfe.txt",
       "Gr\xc3\xb6\xc3\x9f"
       "e.txt"},
      // After a drive, ".." and "." are resolved by the text and never rise
      // above the drive's root, as on Windows.
      {u"C:\\..\\..\\..\\x", z + "/drives/c/x"},
      {u"C:..\\x", z + "/drives/c/x"},
      {u"c:/a/../b/./c//d", z + "/drives/c/b/c/d"},
      {u"C:\\a\\b\\..\\..\\..\\..", z + "/drives/c"},
      {u"C:\\dir\\", z + "/drives/c/dir/"},
      {u"C:\\a..b\\..c\\...", z + "/drives/c/a..b/..c/..."},
      {u"\\..\\etc\\passwd", z + "/drives/c/etc/passwd"},
      {u"file:///C:/../../x.xml", z + "/drives/c/x.xml"},
      // Paths without a drive are the system's own and stay as given.
      {u"/usr/share/../lib", "/usr/share/../lib"},
  };
  for (const Case& c : cases) EXPECT_EQ(Native(c.given), c.native) << Narrow(c.given);
  // A drive's folder exists once a path went through it, and is private.
  EXPECT_EQ(ModeOf(Home() / "drives" / "c"), 0700u);
}

// Stores a string under HKEY_LOCAL_MACHINE, creating the key if needed. The tests call it before
// the paths or files that depend on the setting are used.
void SetPlatformValue(const std::u16string& subKey, const std::u16string& name,
                      const std::string& value) {
  HKEY key = nullptr;
  // A fatal assertion in a helper leaves only the helper; the calling test carries on without the
  // value.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The registry takes a size in bytes with the terminator included: "C:" would be (2 + 1) * 2 =
  // 6.
  const std::u16string wide = Wide(value);
  EXPECT_EQ(
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(PathsTest, DrivesMapThroughTheRegistry) {
  // Deliberately not created here, so that the check below shows that the mapping made it.
  const auto t = Scratch() / "drive-c";
  SetPlatformValue(u"Software\\Zanovar\\Platform\\Drives", u"C:", t.string());
  EXPECT_EQ(Native(u"c:/WebSite"), (t / "WebSite").string());
  // ".." stops at the folder the drive is mapped to, so a mapped drive cannot be climbed out of
  // either.
  EXPECT_EQ(Native(u"C:\\..\\..\\x"), (t / "x").string());
  EXPECT_TRUE(std::filesystem::is_directory(t));  // a drive always exists
  // A drive without a value of its own keeps its default folder under the data root.
  EXPECT_EQ(Native(u"D:\\x"), (Home() / "drives/d/x").string());
}

// Setting a file group widens the modes under the data root from 0600 and 0700 to 0640 and 0750:
// the group may read files and enter folders, but not write. The check covers three ways of
// creating things: writing text, making a folder and copying a file.
TEST_F(PathsTest, FileGroupOpensDataRootFilesToTheGroup) {
  // The test user's own group.
  const struct group* own = getgrgid(getegid());
  if (!own) GTEST_SKIP() << "the test user's group has no name";
  const std::string group = own->gr_name;
  SetPlatformValue(u"Software\\Zanovar\\Platform", u"FileGroup", group);
  WCHAR folder[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder),
            S_OK);
  const std::u16string file = std::u16string(folder) + u"\\shared.txt";
  ASSERT_TRUE(WriteUtf16File(file.c_str(), u"x"));
  EXPECT_EQ(ModeOf(Home() / "ProgramData/shared.txt"), 0640u);
  EXPECT_TRUE(CreateDirectoryW((std::u16string(folder) + u"\\Zanovar").c_str(), nullptr));
  EXPECT_EQ(ModeOf(Home() / "ProgramData/Zanovar"), 0750u);
  ASSERT_TRUE(CopyFileW(file.c_str(), (std::u16string(folder) + u"\\copy.txt").c_str(), FALSE));
  EXPECT_EQ(ModeOf(Home() / "ProgramData/copy.txt"), 0640u);  // the atomic writer's file
  EXPECT_EQ(std::filesystem::status(Home() / "ProgramData/copy.txt").permissions(),
            std::filesystem::status(Home() / "ProgramData/shared.txt").permissions());
  // The registry keeps its own modes whatever the group.
  for (const auto& entry : std::filesystem::directory_iterator(Home() / "registry")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
    }
  }
  EXPECT_EQ(ModeOf(Home() / "registry"), 0700u);
}

TEST_F(PathsTest, NetworkPathsAndBrokenTextAreRefused) {
  // The 0xD800 in the fourth row is a high surrogate followed by "b" and not by a low one, so it
  // has no valid UTF-8 form. Empty text counts as a missing path, not as a bad name.
  struct Case {
    std::u16string given;
    DWORD error;
  } cases[] = {
      {u"\\\\server\\share\\a.txt", ERROR_BAD_NETPATH},
      {u"//server/share/a.txt", ERROR_BAD_NETPATH},
      {u"file://server/share/a.txt", ERROR_BAD_NETPATH},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", ERROR_INVALID_NAME},
      {u"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::string native;
    EXPECT_EQ(ToNativePath(c.given, native), c.error) << Narrow(c.given);
  }
  // Clears the last error so that the value checked below must come from this call. The network
  // error reaches callers of the file functions unchanged.
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(u"\\\\server\\share\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

TEST_F(PathsTest, CommonAppDataHoldsTheDesktopProgramsFiles) {
  WCHAR folder[MAX_PATH];
  // Without the create flag a fresh root has no such folder.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder),
            E_FAIL);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE));
  // Asking without the create flag must leave no folder behind.
  EXPECT_FALSE(std::filesystem::exists(Home() / "ProgramData"));

  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                             SHGFP_TYPE_DEFAULT, folder),
            S_OK);
  EXPECT_EQ(Narrow(folder), (Home() / "ProgramData").string());
  EXPECT_EQ(ModeOf(Home() / "ProgramData"), 0700u);
  WCHAR again[MAX_PATH];
  // Found without the create flag this time, because the call above made the folder.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, again, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(again), std::u16string(folder));

  // The desktop program builds its configuration path with backslashes.
  ASSERT_TRUE(PathAppendW(folder, u"\\Zanovar"));
  ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  ASSERT_TRUE(PathAppendW(folder, u"Relaymark 4000"));
  ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  std::u16string config = std::u16string(again) + u"\\Zanovar\\Relaymark 4000\\RLMXConfig.xml";
  EXPECT_EQ(Native(config),
            (Home() / "ProgramData/Zanovar/Relaymark 4000/RLMXConfig.xml").string());
  ASSERT_TRUE(WriteUtf16File(config.c_str(), u"<a/>"));
  const auto file = Home() / "ProgramData/Zanovar/Relaymark 4000/RLMXConfig.xml";
  // Four characters become eight bytes: little-endian UTF-16 with no byte order mark. The length
  // is given because the text contains zero bytes, at which a plain C string would end.
  EXPECT_EQ(ReadBytes(file), std::string("<\0a\0/\0>\0", 8));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(file.parent_path()), 0700u);

  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder), S_OK);
  EXPECT_EQ(Narrow(folder), (Home() / "AppData").string());
  // An unsupported folder id is an invalid argument, not the E_FAIL of a known folder that does
  // not exist.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x05, nullptr, 0, folder), E_INVALIDARG);
}

// With ZANOVAR_HOME unset, the data root is derived from HOME. HOME points at a temporary folder,
// so the test does not write to the user's real one.
TEST_F(PathsTest, DataRootDefaultsBelowHome) {
  TempDir home;
  ScopedEnv unset("ZANOVAR_HOME", std::nullopt);
  ScopedEnv fakeHome("HOME", home.path().string());
  WCHAR folder[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder),
            S_OK);
  EXPECT_EQ(Narrow(folder), (home.path() / ".local/share/zanovar/ProgramData").string());
  EXPECT_EQ(ModeOf(home.path() / ".local/share/zanovar"), 0700u);
}

TEST_F(PathsTest, TemporaryFilesAndEnvironment) {
  WCHAR temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  EXPECT_EQ(Narrow(temp), (Home() / "Temp").string() + "/");
  // On success the length leaves out the terminator, while the too-small case below returns the
  // size including it, hence length + 1.
  EXPECT_EQ(length, std::u16string(temp).size());
  EXPECT_EQ(ModeOf(Home() / "Temp"), 0700u);
  EXPECT_EQ(GetTempPathW(2, temp), length + 1);  // too small: the size needed

  WCHAR first[MAX_PATH], second[MAX_PATH];
  // Of the prefix, the first three characters are used, so "ZLSX" and "ZLS" both give names
  // starting with "ZLS". Passing 0 lets the function pick a free name and create the empty file,
  // which is why the second call cannot return the first one's name.
  const UINT a = GetTempFileNameW(temp, u"ZLSX", 0, first);
  const UINT b = GetTempFileNameW(temp, u"ZLS", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::u16string(first), std::u16string(second));
  for (const WCHAR* name : {first, second}) {
    const std::filesystem::path path = Narrow(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(path.filename().string().substr(0, 3), "ZLS");
    EXPECT_EQ(path.extension(), ".tmp");
  }

  // With TMP removed from the environment, the lookup still answers with the temporary folder,
  // here without the trailing slash that GetTempPathW adds.
  ScopedEnv tmp("TMP", std::nullopt);
  // The value looks like a reference on purpose: reading a variable must return it as it stands,
  // without expanding it.
  ScopedEnv zl("ZL_FILES_TEST", "%TMP%");
  WCHAR value[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(u"TMP", value, MAX_PATH), 0u);
  EXPECT_EQ(Narrow(value), (Home() / "Temp").string());
  EXPECT_EQ(GetEnvironmentVariableW(u"ZL_NO_SUCH_VARIABLE", value, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  ASSERT_NE(_wgetenv(u"ZL_FILES_TEST"), nullptr);
  EXPECT_EQ(std::u16string(_wgetenv(u"ZL_FILES_TEST")), u"%TMP%");

  // With no buffer the call returns the size needed, terminator included; the second call fills
  // exactly that much and returns the same number.
  const DWORD needed = ExpandEnvironmentStringsW(u"%ZL_NO_SUCH%\\%TMP%\\x%", nullptr, 0);
  std::u16string expanded(needed, u'\0');
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%ZL_NO_SUCH%\\%TMP%\\x%", expanded.data(), needed), needed);
  // Drops the terminator that the call wrote inside the string, which would otherwise spoil the
  // comparison.
  expanded.pop_back();
  // An unknown name keeps its percent signs, and so does the lone "%" at the end, which has no
  // partner.
  EXPECT_EQ(Narrow(expanded), "%ZL_NO_SUCH%\\" + (Home() / "Temp").string() + "\\x%");
}

TEST_F(PathsTest, ShellPathFunctions) {
  WCHAR path[MAX_PATH];
  // The sizes in these copies are bytes with the terminator included: eight characters and a null
  // make 9 * 2 = 18.
  std::memcpy(path, u"Clock.v2", 18);
  // ".v2" already counts as an extension, so nothing is added and the buffer keeps its text.
  EXPECT_FALSE(PathAddExtensionW(path, u".xdrv"));
  EXPECT_EQ(std::u16string(path), u"Clock.v2");
  std::memcpy(path, u"Clock", 12);
  EXPECT_TRUE(PathAddExtensionW(path, u".xdrv"));
  EXPECT_EQ(std::u16string(path), u"Clock.xdrv");

  EXPECT_EQ(std::u16string(PathFindExtensionW(u"C:\\Signs\\Score.board.itf")), u".itf");
  // The dot belongs to a folder name, so there is no extension, and the result points at the
  // terminator, which reads as empty text.
  EXPECT_EQ(std::u16string(PathFindExtensionW(u"/a.b/c")), u"");
  EXPECT_EQ(std::u16string(PathFindFileNameW(u"C:\\Signs\\Score.board.itf")), u"Score.board.itf");
  // A trailing separator does not make the name empty; the last component is returned together
  // with its slash.
  EXPECT_EQ(std::u16string(PathFindFileNameW(u"/usr/lib/")), u"lib/");

  WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
  _wsplitpath(u"C:\\Signs\\Score.board.itf", drive, dir, name, ext);
  EXPECT_EQ(std::u16string(drive), u"C:");
  EXPECT_EQ(std::u16string(dir), u"\\Signs\\");
  EXPECT_EQ(std::u16string(name), u"Score.board");
  EXPECT_EQ(std::u16string(ext), u".itf");
  // A null pointer skips a part that the caller does not want. The drive buffer is still written,
  // as empty text, so "C:" from the call above does not linger.
  _wsplitpath(u"/opt/zl/lib/Kiv2.so", drive, dir, name, nullptr);
  EXPECT_EQ(std::u16string(drive), u"");
  EXPECT_EQ(std::u16string(dir), u"/opt/zl/lib/");
  EXPECT_EQ(std::u16string(name), u"Kiv2");

  std::memcpy(path, u"/x/", 8);
  // The slash at the end and the backslash at the start merge into one separator.
  EXPECT_TRUE(PathAppendW(path, u"\\y"));
  EXPECT_EQ(std::u16string(path), u"/x/y");
  // 258 characters, a separator and "b" make 260, which leaves no room in MAX_PATH (260) for the
  // terminator. The failed call must leave the buffer as it was.
  const std::u16string long258(258, u'a');
  std::memcpy(path, long258.c_str(), (long258.size() + 1) * 2);
  EXPECT_FALSE(PathAppendW(path, u"b"));  // 260 characters: too long
  EXPECT_EQ(std::u16string(path), long258);

  // The separator before the last name goes too, unless it belongs to the root: "C:\" and "/" keep
  // theirs. A bare name becomes empty, and "/" alone reports no change.
  struct Removal {
    std::u16string before, after;
    bool changed;
  } removals[] = {
      {u"/opt/zl/lib/Kiv2.so", u"/opt/zl/lib", true},
      {u"C:\\Kiv2.dll", u"C:\\", true},
      {u"/Kiv2.so", u"/", true},
      {u"/", u"/", false},
      {u"Kiv2.so", u"", true},
  };
  for (const Removal& r : removals) {
    std::memcpy(path, r.before.c_str(), (r.before.size() + 1) * 2);
    // A BOOL is true for any nonzero value, so it is reduced to a bool before the comparison.
    EXPECT_EQ(PathRemoveFileSpecW(path) != FALSE, r.changed) << Narrow(r.before);
    EXPECT_EQ(std::u16string(path), r.after) << Narrow(r.before);
  }
  std::memcpy(path, u"/opt", 10);
  // The result points at the terminator after the added separator, ready for more text, so it
  // reads as empty.
  EXPECT_EQ(std::u16string(PathAddBackslashW(path)), u"");
  EXPECT_EQ(std::u16string(path), u"/opt/");
  // A path that already ends in a separator gets no second one.
  PathAddBackslashW(path);
  EXPECT_EQ(std::u16string(path), u"/opt/");
}

TEST_F(PathsTest, FullPathNames) {
  ScopedCurrentFolder here(Scratch());
  // Read back from the system instead of taken from Scratch(), because the two spellings can
  // differ when a symbolic link lies on the way.
  const std::string t = std::filesystem::current_path().string();
  WCHAR buffer[MAX_PATH];
  LPWSTR name = nullptr;
  const DWORD length = GetFullPathNameW(u"a/../b/./c.txt", MAX_PATH, buffer, &name);
  EXPECT_EQ(Narrow(buffer), t + "/b/c.txt");
  EXPECT_EQ(length, std::u16string(buffer).size());
  // The name pointer leads into buffer itself, at the last component, so it is valid only as long
  // as buffer keeps this path.
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"c.txt");
  // Four characters are too few, so the result is the size needed with the terminator. It matches
  // the earlier length because backslashes resolve to the same path.
  EXPECT_EQ(GetFullPathNameW(u"a\\..\\b\\.\\c.txt", 4, buffer, &name), length + 1);
  EXPECT_EQ(
      Narrow(std::u16string(buffer, GetFullPathNameW(u"C:\\x\\..\\y", MAX_PATH, buffer, nullptr))),
      (Home() / "drives/c/y").string());

  WCHAR current[MAX_PATH];
  EXPECT_EQ(Narrow(std::u16string(current, GetCurrentDirectoryW(MAX_PATH, current))), t);
  std::filesystem::create_directory(Scratch() / "sub");
  // This moves the whole process, and the guard at the top of the test brings it back. The failed
  // change below must give the path error, not the file one.
  EXPECT_TRUE(SetCurrentDirectoryW(u"sub"));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(t) / "sub");
  EXPECT_FALSE(SetCurrentDirectoryW(u"missing"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Needs no data root, so it does without the fixture. Matching ignores case beyond ASCII too, a
// semicolon separates alternatives and spaces after it are skipped. "*" runs across separators, so
// a full path can match "*.xpag", and "*.*" accepts a name without a dot. The last row guards the
// running time: a matcher that tried each way of sharing out the letters among the stars would
// need exponential time to find that there is no "c".
TEST(PathMatch, WildcardsAndLists) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool matches;
  } cases[] = {
      {u"Doc.XTMGR", u"*.xtmgr", true},
      {u"*.xtmgr", u"*.xtmgr", true},
      {u"a.xml", u"*.xtmgr", false},
      {u"S.itf", u"*.xfst; *.itf", true},
      {u"S.xfst", u"*.xfst; *.itf", true},
      {u"S.xml", u"*.xfst; *.itf", false},
      {u"noext", u"*.*", true},
      {u"ab", u"a?", true},
      {u"abc", u"a?", false},
      {u"C:\\Signs\\Home.XPAG", u"*.xpag", true},
      {u"\u00c9T\u00c9.txt", u"\u00e9t\u00e9.*", true},
      {u"", u"*", true},
      {u"abc", u"", false},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathMatchSpecW(c.name, c.pattern) != FALSE, c.matches)
        << Narrow(c.name) << " ~ " << Narrow(c.pattern);
}

TEST_F(PathsTest, SafePathComponents) {
  // Separators, the colon and control characters each become "_". The row with an embedded null
  // passes its length of 3, since the literal would otherwise end after "x". Empty text, "." and
  // ".." cannot name an entry of their own and give no result, while "..." is an ordinary name.
  struct Case {
    std::u16string name;
    std::optional<std::u16string> safe;
  } cases[] = {
      {u"Clock", u"Clock"},
      {u"a/b\\c:d", u"a_b_c_d"},
      {std::u16string(u"x") + char16_t(1) + u"y", u"x_y"},
      {std::u16string(u"x\0y", 3), u"x_y"},
      {u"", std::nullopt},
      {u".", std::nullopt},
      {u"..", std::nullopt},
      {u"...", u"..."},
  };
  for (const Case& c : cases) EXPECT_EQ(SafePathComponent(c.name), c.safe) << Narrow(c.name);

  const auto w = Scratch() / "W";
  std::filesystem::create_directories(w / "inner");
  // The link sits inside W but points at W's parent, so a check on the text alone would take
  // "link/f" to be inside.
  std::filesystem::create_directory_symlink(Scratch(), w / "link");
  // The file need not exist: a path about to be created can be checked as well.
  EXPECT_TRUE(IsPathInside(w.string(), (w / "inner/new.txt").string()));
  // The missing folder is cancelled by the ".." after it, which leaves W/x.
  EXPECT_TRUE(IsPathInside(w.string(), (w / "missing/../x").string()));
  EXPECT_FALSE(IsPathInside(w.string(), (w / "../etc/passwd").string()));
  EXPECT_FALSE(IsPathInside(w.string(), (w / "link/f").string()));
  EXPECT_FALSE(IsPathInside(w.string(), (w / "link/../../x").string()));
  // "Wx" begins with the text of "W", so the comparison has to end at a component boundary.
  EXPECT_FALSE(IsPathInside(w.string(), (Scratch() / "Wx").string()));

  // The name is made into a single component first, so its slash cannot start a subfolder; the
  // joined path must then still lie inside W.
  EXPECT_EQ(SafeJoin(w.string(), u"feed:1/2"), (w / "feed_1_2").string());
  EXPECT_EQ(SafeJoin(w.string(), u".."), std::nullopt);
  EXPECT_EQ(SafeJoin(w.string(), u"link"), std::nullopt);  // leads out of W
}

}  // namespace
}  // namespace platform::test
