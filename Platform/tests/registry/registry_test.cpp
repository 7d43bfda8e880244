// The registry functions against a fresh file-backed store per test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "registry_support.h"

// Drives the registry functions through their public calls and checks the outcome from up to three
// sides: this process's own view, the text of the root's .reg file, and a dump by a separate
// process. RegistryApi supplies the helpers. Some tests write through the functions and then
// inspect the file, others plant a file with WriteRootFile and read it through the functions.
// RegistryResetForTesting drops the copy in memory, so calls after it show what the file holds.
// Hooks and counters set for a test belong to the process, so the tests that change them put them
// back before they end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::test::FreshRegistry;

// The code the commit hook returns below. The batch test expects Commit to hand back this same
// number, so that the failure is known to come from the hook.
constexpr LONG kWriteFault = 29;  // ERROR_WRITE_FAULT

// How one run of the tool ended. After a normal exit signal stays 0, after a fatal signal exitCode
// stays -1, and if the spawn itself fails both keep these defaults.
struct ToolRun {
  int exitCode = -1;  // -1: did not exit
  int signal = 0;     // the signal that ended it, if one did
  // Kept after the process is gone because the names of temporary files carry the pid of their
  // writer.
  pid_t pid = 0;
  // What the tool wrote to standard output. Standard error is not redirected.
  std::string output;
};

// Runs the registry tool in a process of its own, against this test's
// registry, to its end.
ToolRun RunTool(std::vector<std::string> args, const fs::path& outputFile) {
  // The tool's path becomes argv[0]. posix_spawn does not search PATH, so the same string serves
  // as the file to run.
  args.insert(args.begin(), ZL_REGISTRY_TOOL);
  // These pointers lead into the strings of args, which must not change from here until the spawn.
  // args is taken by value so that its characters may be handed over as char*.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the file as its own standard output, so there is no pipe that could fill up
  // while the parent waits. O_TRUNC lets several runs use the same file name without mixing their
  // output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolRun run;
  // posix_spawn returns 0 or an error number. The child gets this process's environment, including
  // whatever the test has set there.
  if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Blocks until the child has ended, so the output file is complete when it is read below and
    // the pid has been reaped.
    if (waitpid(run.pid, &status, 0) == run.pid) {
      if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

// Splits each UTF-16 unit into two bytes, low byte first: u"A" gives 41 00. Units are not checked,
// so half a surrogate pair passes through unchanged, which the tests of such data rely on.
std::vector<BYTE> Bytes(std::u16string_view text) {
  std::vector<BYTE> out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// A value as the registry tool prints it.
std::string DumpLine(std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  // Four hex digits for each unit of the name, the type in decimal, then two hex digits for each
  // byte. A REG_DWORD of 1 named "v" gives "0076 4 01000000". The default value has an empty name,
  // so its line starts with the space.
  std::string line;
  char buffer[16];
  for (char16_t c : name) {
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(c));
    line += buffer;
  }
  line += " " + std::to_string(type) + " ";
  // A size of 0 never touches data, which may then be null.
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
    line += buffer;
  }
  return line + "\n";
}

// Fixture for all tests here. The handles that its helpers return belong to the caller, who closes
// them.
class RegistryApi : public FreshRegistry {
 protected:
  // Creates missing keys along the path too. A failure is recorded with EXPECT and the test goes
  // on, because the ASSERT macros cannot be used in a function that returns a value.
  HKEY Create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             disposition),
              ERROR_SUCCESS);
    return key;
  }

  // Collects names until a call fails for whatever reason. A name that does not fit in cch units
  // therefore ends the list early, just as the real end does. The default holds the longest key
  // name, 255 units, and its terminator.
  std::vector<std::u16string> SubkeyNames(HKEY key, DWORD cch = 256) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      std::vector<char16_t> buffer(cch);
      // In and out: the room on entry, the length found on return. It has to be set afresh for
      // each call.
      DWORD size = cch;
      if (RegEnumKeyEx(key, i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      // The returned length leaves out the terminator.
      names.emplace_back(buffer.data(), size);
    }
    return names;
  }

  // Stores the text with its terminator, so u"/opt" takes (4 + 1) * 2 = 10 bytes. The extra unit
  // is read from behind the view, so the view must end at a terminator: a literal or a whole
  // std::u16string will do, a slice of one will not.
  static LONG SetString(HKEY key, const char16_t* name, std::u16string_view text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

  // Takes the full root name, such as "HKEY_CURRENT_USER". A file that does not exist reads as an
  // empty string.
  std::string RootFileText(const char* root) {
    std::ifstream in(platform::RegistryFolder() + "/" + root + ".reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Plants a root file for the store to load. The text goes to a second name first and is renamed
  // over the real one, so no reader finds it half written.
  void WriteRootFile(const char* root, const std::string& text) {
    fs::create_directories(platform::RegistryFolder());
    const std::string path = platform::RegistryFolder() + "/" + root + ".reg";
    // The stream is a temporary that dies at the end of this statement, which flushes and closes
    // the file before the rename.
    std::ofstream(path + ".new", std::ios::binary) << text;
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }

  // The values of a key as a fresh process reads them from the files.
  std::string DumpInChild(const char* root, const char* path) {
    // The tool takes the short root names, such as "HKCU", unlike RootFileText.
    const ToolRun run = RunTool({"dump", root, path}, Home() / "dump.out");
    EXPECT_EQ(run.exitCode, 0);
    return run.output;
  }

  // The files of the registry folder that a writer left behind.
  std::vector<std::string> TemporaryFiles(const fs::path& folder) {
    // The folder must exist, or directory_iterator throws. The order of the names is unspecified,
    // so callers compare against an empty list or a single name.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".zl-tmp.") != std::string::npos)
        found.push_back(entry.path().filename().string());
    return found;
  }
};

// Keys and values are written in one spelling and asked for in others. Enumeration then shows that
// the first spelling is the one that stays.
TEST_F(RegistryApi, KeysAreFoundWithoutRegardToCaseAndKeepTheirSpelling) {
  DWORD disposition = 0;
  HKEY created = Create(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Kiv2\\Version", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetString(created, u"Path", u"/opt"), ERROR_SUCCESS);

  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\zanovar\\KIV2\\version", 0, KEY_READ,
                         &opened),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(opened, u"PATH", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // "/opt" with its terminator: 5 units of 2 bytes. The null data pointer makes this a question
  // about the size alone.
  EXPECT_EQ(size, 10u);

  Create(HKEY_LOCAL_MACHINE, u"software\\ZANOVAR", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ | KEY_WRITE, &software),
            ERROR_SUCCESS);
  // One entry, spelled as first created: the create in other letters above opened that key and
  // added no sibling.
  EXPECT_EQ(SubkeyNames(software), std::vector<std::u16string>{u"Zanovar"});

  // Starts as a non-null value so that the check below proves the failed open set it to null.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Nobody", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  HKEY again = nullptr;
  // A null subkey opens the same key again under a second handle, which is closed separately
  // below.
  ASSERT_EQ(RegOpenKeyEx(opened, nullptr, 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(again, u"path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // Each root is its own store.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  for (HKEY k : {created, opened, software, again}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // A root handle may be passed to RegCloseKey, which reports success, while closing an ordinary
  // handle a second time is an error.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApi, SubkeysEnumerateInUpperCasedOrderAndStopAtANameThatDoesNotFit) {
  HKEY parent = Create(HKEY_CLASSES_ROOT, u"Order");
  for (const char16_t* name : {u"b", u"_x", u"A", u"a1"}) RegCloseKey(Create(parent, name));
  // Names are ordered by their upper-cased units: "A", "A1", "B", "_X", since 'B' is 42 and '_' is
  // 5F in hex. Lower-casing would put "_x" first, because 'a' is 61.
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::u16string>{u"A", u"a1", u"b", u"_x"}));

  HKEY sized = Create(HKEY_CLASSES_ROOT, u"Sized");
  // With its terminator this fills the 39-unit buffer below to the last unit. The next name has 39
  // units, needs 40, and is one too long.
  const std::u16string fits(38, u'a');
  const std::u16string tooLong = std::u16string(38, u'b') + u"c";
  RegCloseKey(Create(sized, fits.c_str()));
  RegCloseKey(Create(sized, tooLong.c_str()));
  RegCloseKey(Create(sized, u"c"));
  std::array<char16_t, 39> name{};
  DWORD cch = 39;
  ASSERT_EQ(RegEnumKeyEx(sized, 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name.data()), fits);
  EXPECT_EQ(cch, 38u);
  // The call before stored the length 38 here. Without the reset the buffer would count as one
  // unit smaller than it is.
  cch = 39;
  EXPECT_EQ(RegEnumKeyEx(sized, 1, name.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  cch = 39;
  // The name that did not fit costs its own index and no more. Index 2 still answers, so a caller
  // may step over ERROR_MORE_DATA and go on.
  ASSERT_EQ(RegEnumKeyEx(sized, 2, name.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name.data()), u"c");
  cch = 39;
  EXPECT_EQ(RegEnumKeyEx(sized, 3, name.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryApi, QueryFollowsTheBufferRules) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Zones\\Test");
  std::array<BYTE, 44> tzi{};
  // Since 7 is odd, the 44 bytes all differ even where the product wraps past 255, so shifted or
  // swapped bytes would show.
  for (size_t i = 0; i < tzi.size(); ++i) tzi[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(RegSetValueEx(key, u"TZI", 0, REG_BINARY, tzi.data(), 44), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, u"Short", 0, REG_BINARY, tzi.data(), 40), ERROR_SUCCESS);

  // buffer is the size passed in, and reported is what the same variable must hold after the call.
  struct Case {
    const char16_t* name;
    DWORD buffer;
    bool nullData;
    LONG result;
    DWORD reported;
  };
  // An exact fit succeeds. One byte less fails but reports the 44 needed. Null data asks for the
  // size and succeeds. A shorter value lowers 44 to 40. A missing value leaves the size as it was
  // passed.
  const Case cases[] = {
      {u"TZI", 44, false, ERROR_SUCCESS, 44},
      {u"TZI", 43, false, ERROR_MORE_DATA, 44},
      {u"TZI", 0, true, ERROR_SUCCESS, 44},
      {u"Short", 44, false, ERROR_SUCCESS, 40},
      {u"Missing", 44, false, ERROR_FILE_NOT_FOUND, 44},
  };
  for (const Case& c : cases) {
    // Narrows each unit of the name to a char, which is enough for these ASCII names.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) +
                 " with " + std::to_string(c.buffer));
    std::array<BYTE, 44> out{};
    DWORD type = 0;
    DWORD size = c.buffer;
    EXPECT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, c.nullData ? nullptr : out.data(), &size),
              c.result);
    EXPECT_EQ(size, c.reported);
    // Data is compared just where some was delivered. "Short" holds the first 40 bytes of tzi, so
    // the one comparison serves both values.
    if (c.result == ERROR_SUCCESS && !c.nullData) {
      EXPECT_EQ(type, REG_BINARY);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, tzi.begin()));
    }
  }
}

// Writes all values to one key and reads them three times: from memory, after a reload from the
// file, and from another process. The order of cases is also the order of writing, which later
// lets index i of the enumeration be checked against cases[i].
TEST_F(RegistryApi, ValuesOfEveryTypeSurviveTheFileExactly) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Values");
  const DWORD dword = 0xDEADBEEF;
  // The literal adds its own terminator, so the array ends in two nulls as a REG_MULTI_SZ list
  // does: 3 + 1 + 3 + 1 + 1 = 9 units, 18 bytes.
  const char16_t multi[] = u"one\0two\0";
  const char16_t expand[] = u"%HOME%/x";
  // Holds what the quoted form must escape, quotes and backslashes, along with one letter outside
  // ASCII and one character that needs a surrogate pair.
  const char16_t quotes[] = u"say \"hi\" \\ back \u00e9\U0001F600";
  const BYTE odd[] = {0x41, 0x00, 0x42};  // REG_SZ that is not text
  const char16_t multiline[] = u"a\r\nb";
  // Borrows its name and data. What they point to must outlive the last loop over cases.
  struct Case {
    const char16_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  };
  // The empty name is the key's default value, "@" in the file. "empty" passes null data with size
  // 0, and "short dword" has 2 bytes where its type normally has 4, so it must come back with 2 as
  // well.
  std::vector<Case> cases = {
      {u"z", REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4},
      {u"a", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi},
      {u"M", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand},
      {u"", REG_SZ, reinterpret_cast<const BYTE*>(quotes), sizeof quotes},
      {u"odd \"name\"", REG_SZ, odd, sizeof odd},
      {u"lines", REG_SZ, reinterpret_cast<const BYTE*>(multiline), sizeof multiline},
      {u"empty", REG_BINARY, nullptr, 0},
      {u"short dword", REG_DWORD, odd, 2},
  };
  // Texts that the quoted form cannot carry go in the exact form; the others
  // must come back as they were too.
  const struct {
    const char16_t* name;
    std::u16string text;
  } characters[] = {
      {u"high", u"a\xD800" u"b"},      {u"low", u"a\xDC00" u"b"},
      {u"pair", u"a\xD83D\xDE00" u"b"}, {u"reversed", u"a\xDE00\xD83D" u"b"},
      {u"fffd", u"a\xFFFD" u"b"},      {u"ffff", u"a\xFFFF" u"b"},
      {u"high at end", u"ab\xD800"},
  };
  // Seven texts in three types add 21 cases. The prefix keeps their names apart within the one
  // key.
  const struct {
    const char16_t* name;
    DWORD type;
  } textTypes[] = {{u"sz ", REG_SZ}, {u"expand ", REG_EXPAND_SZ}, {u"multi ", REG_MULTI_SZ}};
  std::vector<std::u16string> names;
  std::vector<std::vector<BYTE>> storage;
  // cases keeps pointers into both vectors. If names grew by reallocating, short strings held
  // inside their objects would move and leave those pointers dangling, so the full room is
  // reserved first.
  names.reserve(std::size(characters) * std::size(textTypes));
  storage.reserve(names.capacity());
  for (const auto& t : textTypes) {
    for (const auto& c : characters) {
      std::u16string data = c.text + u'\0';
      // Adds a second string and the end of the list. The length 3 is given because a constructor
      // without it would stop at the first null: "a?b" becomes 4 + 3 = 7 units, 14 bytes.
      if (t.type == REG_MULTI_SZ) data += std::u16string(u"x\0\0", 3);
      names.push_back(std::u16string(t.name) + c.name);
      storage.push_back(Bytes(data));
      cases.push_back({names.back().c_str(), t.type, storage.back().data(),
                       static_cast<DWORD>(storage.back().size())});
    }
  }
  for (const Case& c : cases) ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, c.data, c.size), ERROR_SUCCESS);
  // Already in this process, before any reload.
  for (const Case& c : cases) {
    std::array<BYTE, 128> data{};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
    EXPECT_TRUE(size == c.size && std::equal(data.begin(), data.begin() + size, c.data))
        << "in process: " << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  RegCloseKey(key);
  // Read back from the file, not from this process's copy.
  platform::RegistryResetForTesting();
  // Opened in other letters, which must match after a reload as well.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"software\\values", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::string dump;
  for (DWORD i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Builds the text that the child process at the end must print, in the same order.
    dump += DumpLine(c.name, c.type, c.data, c.size);
    std::array<char16_t, 32> name{};
    DWORD cch = 32;
    std::array<BYTE, 128> data{};
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegEnumValue(key, i, name.data(), &cch, nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name.data(), cch), c.name);
    EXPECT_EQ(type, c.type);
    // ASSERT, because the comparison below runs over size bytes and would read past c.data if the
    // size were larger than the one written.
    ASSERT_EQ(size, c.size);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + size, c.data));
  }
  const std::string text = RootFileText("HKEY_CURRENT_USER");
  // The first value written follows its section line directly, and the section keeps the spelling
  // used at creation. The number is printed as eight lower-case hex digits.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Values]\n\"z\"=dword:deadbeef\n"),
            std::string::npos)
      << text;
  // The default value is named by a bare "@". Quotes and backslashes gain a backslash, and the
  // other characters appear as UTF-8: C3 A9 and F0 9F 98 80.
  EXPECT_NE(text.find("@=\"say \\\"hi\\\" \\\\ back \xc3\xa9\xf0\x9f\x98\x80\"\n"), std::string::npos)
      << text;
  // Only the real U+FFFD is quoted; nothing was replaced by it.
  EXPECT_NE(text.find("\"sz fffd\"=\"a\xef\xbf\xbd" "b\"\n"), std::string::npos) << text;
  // First and last match at the same place means exactly one occurrence. The expand and multi
  // values with that character do not add to it, because their types are written as hex bytes.
  EXPECT_EQ(text.find("\xef\xbf\xbd"), text.rfind("\xef\xbf\xbd")) << text;
  // And in a process that never saw them.
  EXPECT_EQ(DumpInChild("HKCU", "Software\\Values"), dump);
}

// A umask of 022 alone would let through modes like 0755 and 0644, so the strict modes expected
// below have to come from the store itself.
TEST_F(RegistryApi, FolderAndFilesArePrivate) {
  ::umask(022);
  HKEY key = Create(HKEY_CURRENT_USER, u"Secret");
  ASSERT_EQ(SetString(key, u"Password", u"x"), ERROR_SUCCESS);
  struct stat st{};
  ASSERT_EQ(::stat(platform::RegistryFolder().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((platform::RegistryFolder() + "/HKEY_CURRENT_USER.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RegistryApi, ValuesEnumerateInTheOrderFirstWritten) {
  HKEY key = Create(HKEY_CLASSES_ROOT, u"Values");
  for (const char16_t* name : {u"z", u"a", u"M", u"A"}) ASSERT_EQ(SetString(key, name, name), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  std::array<char16_t, 8> name{};
  for (DWORD i = 0;; ++i) {
    // Reset on each turn, since the call replaces it with the length of the name found.
    DWORD cch = 8;
    if (RegEnumValue(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), cch);
  }
  // "A" rewrote "a" and kept its place and spelling.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"z", u"a", u"M"}));
  std::array<BYTE, 8> data{};
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueEx(key, u"a", nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
  // SetString stored the terminator with the text, so the data can be read as a null-terminated
  // string.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"A");
  // The delete matches "z" through "Z". The second delete then finds nothing, which shows it was
  // the same value.
  EXPECT_EQ(RegDeleteValue(key, u"Z"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, u"z"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, DeletingKeys) {
  // The handle is for the innermost key, Grandchild, and it is closed before the deletes so that
  // no open handle plays a part.
  HKEY parent = Create(HKEY_CLASSES_ROOT, u"Parent\\Child\\Grandchild");
  RegCloseKey(parent);
  // RegDeleteKey refuses a key that still has subkeys, while RegDeleteTree below takes the key and
  // all beneath it.
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"Nobody"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"Parent"), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Parent", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // A null subkey empties the key itself.
  HKEY kept = Create(HKEY_CLASSES_ROOT, u"Kept\\A\\B");
  RegCloseKey(kept);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Kept", 0, KEY_ALL_ACCESS, &kept), ERROR_SUCCESS);
  ASSERT_EQ(SetString(kept, u"v", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(kept, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(kept).empty());
  DWORD size = 0;
  // The answer is "not found" and not ERROR_KEY_DELETED: values went along with the subkeys, but
  // the key and its handle live on.
  EXPECT_EQ(RegQueryValueEx(kept, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// Deleting a key does not wait for its open handles. Reading, writing and creating below it then
// fail with a code of their own, and the handle must still be closed by its owner.
TEST_F(RegistryApi, AHandleWhoseKeyWasDeletedAnswersKeyDeleted) {
  HKEY kept = Create(HKEY_CLASSES_ROOT, u"Doomed");
  ASSERT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"doomed"), ERROR_SUCCESS);
  DWORD size = 0;
  // A null name asks for the default value. The deleted key is reported ahead of the missing
  // value.
  EXPECT_EQ(RegQueryValueEx(kept, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(kept, u"v", u"1"), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(kept, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(kept), ERROR_SUCCESS);
}

TEST_F(RegistryApi, NamesThatTheFileCannotHoldAreRefused) {
  HKEY key = nullptr;
  // One unit over the limit: 255 units are accepted further down.
  const std::u16string longName(256, u'k');
  EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // The file gives each section and value a line of its own, so a line break in a name would split
  // it. Value names follow the same rule below.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"a\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr),
            ERROR_INVALID_PARAMETER);
  key = Create(HKEY_CLASSES_ROOT, std::u16string(255, u'k').c_str());
  EXPECT_EQ(SetString(key, u"line\nbreak", u"x"), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApi, AChangeWrittenByAnotherProcessIsSeenByTheNextCall) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Shared");
  ASSERT_EQ(SetString(key, u"v", u"old"), ERROR_SUCCESS);
  // Another writer replaces the file the way the store does.
  const std::string path = platform::RegistryFolder() + "/HKEY_LOCAL_MACHINE.reg";
  {
    // The inner block closes the stream, so the file is complete before the rename puts it in
    // place.
    std::ofstream out(path + ".other");
    out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\Shared]\n\"v\"=\"new!\"\n"
           "this line is not understood\n\n";
  }
  ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
  // Capturing has to start before the next registry call, because that call loads the new file and
  // logs the line it could not read.
  platform::test::LogCapture log;
  std::array<BYTE, 16> data{};
  DWORD size = sizeof data;
  // The handle opened before the replacement still finds its key in the newly loaded content.
  ASSERT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"new!");
  EXPECT_TRUE(log.Contains("HKEY_LOCAL_MACHINE.reg, the first at line 7"));
  // The warning names the file and line but must not carry the data stored there.
  EXPECT_FALSE(log.Contains("new!"));
}

TEST_F(RegistryApi, ABatchIsWrittenOnceAndADiscardedBatchLeavesNothing) {
  const std::string path = platform::RegistryFolder() + "/HKEY_CLASSES_ROOT.reg";
  {
    platform::RegistryBatch batch;
    ASSERT_EQ(batch.Status(), ERROR_SUCCESS);
    RegCloseKey(Create(HKEY_CLASSES_ROOT, u"One"));
    RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Two"));
    struct stat st{};
    // The store is fresh, so no file exists until something is saved. A file here would mean that
    // one of the two creates had not waited for Commit.
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "written before the batch ended";
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u"One", u"Two"}));
  {
    // Leaving this scope without Commit discards the change, and the key created inside is gone
    // from memory too.
    platform::RegistryBatch batch;
    RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Three"));
  }
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u"One", u"Two"}));
}

TEST_F(RegistryApi, NamesWithUnpairedSurrogatesAreRefusedEverywhere) {
  HKEY key = Create(HKEY_CLASSES_ROOT, u"Names");
  ASSERT_EQ(SetString(key, u"kept", u"x"), ERROR_SUCCESS);
  // A high half alone, a low half alone, a pair in the wrong order, a high half at the very end,
  // and a line break.
  const std::u16string refused[] = {
      std::u16string(u"a\xD800" u"b"), std::u16string(u"a\xDC00" u"b"), std::u16string(u"a\xDE00\xD83D"),
      std::u16string(u"ab\xD800"), std::u16string(u"a\nb"),
  };
  for (const std::u16string& name : refused) {
    // Traced as bytes, since half a pair has no form as text.
    SCOPED_TRACE(testing::PrintToString(Bytes(name)));
    HKEY out = nullptr;
    EXPECT_EQ(RegCreateKeyEx(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_INVALID_PARAMETER);
    // The bad name is the second part of the path. The refusal must come before the first part is
    // created, which the empty subkey list after the loop confirms.
    EXPECT_EQ(RegCreateKeyEx(key, (u"ok\\" + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                             nullptr),
              ERROR_INVALID_PARAMETER);
    // Opening and deleting report a bad name as such, not as a key that was not found.
    EXPECT_EQ(RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, &out), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKey(key, name.c_str()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteTree(key, name.c_str()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetString(key, name.c_str(), u"x"), ERROR_INVALID_PARAMETER);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValue(key, name.c_str()), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(SubkeyNames(key), std::vector<std::u16string>{});
  // Characters that are whole are names like any other, in this process and
  // after a reload.
  const std::u16string accepted[] = {std::u16string(u"a\xD83D\xDE00" u"b"), std::u16string(u"a\xFFFD"),
                                     std::u16string(u"a\xFFFF")};
  for (const std::u16string& name : accepted) {
    RegCloseKey(Create(key, name.c_str()));
    ASSERT_EQ(SetString(key, name.c_str(), name), ERROR_SUCCESS);
  }
  platform::RegistryResetForTesting();
  for (const std::u16string& name : accepted) {
    SCOPED_TRACE(testing::PrintToString(Bytes(name)));
    HKEY out = nullptr;
    // The handle to the parent was opened before the reset and must still work after it.
    EXPECT_EQ(RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, &out), ERROR_SUCCESS);
    RegCloseKey(out);
    std::array<char16_t, 8> data{};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(data.data()), name);
  }
  // Order goes by units, not by code points: the pair starts with D83D and comes before FFFD,
  // although its code point, 1F600, is higher.
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::u16string>{accepted[0], accepted[1], accepted[2]}));
}

// Every letter the case table knows compares without regard to case, in key
// and value names alike.
TEST_F(RegistryApi, AccentedNamesCompareWithoutRegardToCase) {
  // Most pairs change case in both directions, such as "Über" against "üBER", so a lookup that
  // folded just one side would fail.
  const struct {
    const char16_t* written;
    const char16_t* asked;
  } pairs[] = {
      {u"Caf\u00e9", u"CAF\u00c9"},       {u"\u00dcber", u"\u00fcBER"}, {u"\u0152uvre", u"\u0153UVRE"},
      {u"\u03a9mega", u"\u03c9MEGA"},     {u"\u042f\u0437\u044b\u043a", u"\u044f\u0417\u042b\u041a"},
      {u"\u0141\u00f3d\u017a", u"\u0142\u00d3D\u0179"},
  };
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Accents");
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::PrintToString(Bytes(p.written)));
    RegCloseKey(Create(parent, p.written));
    ASSERT_EQ(SetString(parent, p.written, p.written), ERROR_SUCCESS);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyEx(parent, p.asked, 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    DWORD disposition = 0;
    // A create in the other spelling must open the existing key. The count after the loop would
    // show a stray sibling.
    RegCloseKey(Create(parent, p.asked, &disposition));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(parent, p.asked, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(parent).size(), std::size(pairs));
}

// Each type written once, in one save: the file holds exactly the expected
// text and a fresh process reads back exactly the bytes written.
TEST_F(RegistryApi, EachTypeWrittenOnceReadsBackInAFreshProcess) {
  const BYTE none[] = {0x01, 0x02};
  // The explicit lengths keep the nulls inside the literal. Without them the string would end at
  // the first one and the terminator would be missing.
  const std::vector<BYTE> sz = Bytes(std::u16string(u"text\0", 5));
  const std::vector<BYTE> expand = Bytes(std::u16string(u"%A%\0", 4));
  const BYTE binary[] = {0x00, 0xff, 0x10};
  // Lowest byte first, so the file must show dword:12345678.
  const BYTE dword[] = {0x78, 0x56, 0x34, 0x12};
  const std::vector<BYTE> multi = Bytes(std::u16string(u"a\0b\0\0", 5));
  const BYTE qword[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const struct {
    const char16_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  } values[] = {
      {u"none", REG_NONE, none, sizeof none},
      {u"sz", REG_SZ, sz.data(), static_cast<DWORD>(sz.size())},
      {u"expand", REG_EXPAND_SZ, expand.data(), static_cast<DWORD>(expand.size())},
      {u"binary", REG_BINARY, binary, sizeof binary},
      {u"dword", REG_DWORD, dword, sizeof dword},
      {u"multi", REG_MULTI_SZ, multi.data(), static_cast<DWORD>(multi.size())},
      {u"qword", REG_QWORD, qword, sizeof qword},
  };
  {
    // The batch joins the key and its seven values into one save.
    platform::RegistryBatch batch;
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Types");
    for (const auto& v : values) ASSERT_EQ(RegSetValueEx(key, v.name, 0, v.type, v.data, v.size), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  // The whole file is compared, so a change of layout fails here. Parent keys get sections of
  // their own. REG_BINARY is a plain "hex:", other types written as bytes put their number in hex
  // in the brackets, such as b for REG_QWORD, and units appear low byte first.
  EXPECT_EQ(RootFileText("HKEY_LOCAL_MACHINE"),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Types]\n"
            "\"none\"=hex(0):01,02\n"
            "\"sz\"=\"text\"\n"
            "\"expand\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"binary\"=hex:00,ff,10\n"
            "\"dword\"=dword:12345678\n"
            "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
            "\"qword\"=hex(b):01,02,03,04,05,06,07,08\n\n");
  std::string expected;
  for (const auto& v : values) expected += DumpLine(v.name, v.type, v.data, v.size);
  EXPECT_EQ(DumpInChild("HKLM", "Software\\Types"), expected);
}

TEST_F(RegistryApi, KeysDeeperThan512LevelsAreRefused) {
  std::u16string path = u"d";
  // The path starts with one level and the loop adds 511, which makes exactly 512.
  for (int level = 2; level <= 512; ++level) path += u"\\d";
  HKEY deepest = Create(HKEY_CURRENT_USER, path.c_str());
  ASSERT_NE(deepest, nullptr);
  HKEY out = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (path + u"\\d").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &out, nullptr),
            ERROR_INVALID_PARAMETER);
  // Depth counts from the root, so a single short name is refused too when the handle is already
  // at the last level.
  EXPECT_EQ(RegCreateKeyEx(deepest, u"d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
            ERROR_INVALID_PARAMETER);
  // The open fails as an invalid request, not as a missing key. The last level itself still takes
  // values.
  EXPECT_EQ(RegOpenKeyEx(deepest, u"d", 0, KEY_READ, &out), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetString(deepest, u"v", u"at the bottom"), ERROR_SUCCESS);
}

// A file with a chain 600 keys deep, each with its own section as the store
// writes them: the first 512 levels load, the rest is skipped with one
// warning, and the next save is no bigger than the file was.
TEST_F(RegistryApi, AFileWithADeeperChainLoadsItsFirst512Levels) {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER]\n\n";
  std::string path = "HKEY_CURRENT_USER";
  int line = 5;
  int first513 = 0;
  for (int level = 1; level <= 600; ++level) {
    path += "\\k";
    text += "[" + path + "]\n\"v\"=dword:00000001\n\n";
    if (level == 513) first513 = line;
    line += 3;
  }
  WriteRootFile("HKEY_CURRENT_USER", text);
  // Set up before the first open, which is the call that loads the file and logs the warning.
  platform::test::LogCapture log;
  std::u16string deepest = u"k";
  for (int level = 2; level <= 512; ++level) deepest += u"\\k";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, deepest.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(key).empty());
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  // 600 levels less the 512 that load leaves 88.
  EXPECT_NE(lines[0].find("skipped 88 key(s) deeper than 512 levels"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the first at line " + std::to_string(first513)), std::string::npos) << lines[0];

  // A change to the root forces a save, which writes the keys held in memory, now without the
  // skipped ones.
  HKEY other = Create(HKEY_CURRENT_USER, u"Other");
  ASSERT_EQ(SetString(other, u"v", u"x"), ERROR_SUCCESS);
  const size_t saved = RootFileText("HKEY_CURRENT_USER").size();
  EXPECT_LE(saved, text.size());
  // Guards against a save that lost the chain. Section lines grow with depth, so the 512 levels
  // kept make up about 0.74 of the text, well above half.
  EXPECT_GT(saved, text.size() / 2);
}

// Names from the file obey the rules the functions apply: a key or value
// whose name holds a control character is skipped with one warning.
TEST_F(RegistryApi, NamesFromTheFileFollowTheFunctionsRules) {
  using namespace std::string_literals;
  WriteRootFile("HKEY_CURRENT_USER",
                "REGEDIT4\n\n[HKEY_CURRENT_USER]\n\n"
                "[HKEY_CURRENT_USER\\Good]\n\"v\"=dword:00000001\n\"bell\x07\"=dword:00000002\n\n"
                "[HKEY_CURRENT_USER\\Good\\nul\0]\n\"w\"=dword:00000003\n\n"s
                "[HKEY_CURRENT_USER\\Good\\tab\there\\below]\n\n"
                "[HKEY_CURRENT_USER\\Good\\Fine]\n\n");
  platform::test::LogCapture log;
  HKEY good = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Good", 0, KEY_READ, &good), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(good), std::vector<std::u16string>{u"Fine"});
  std::array<char16_t, 16> name{};
  DWORD cch = 16;
  ASSERT_EQ(RegEnumValue(good, 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name.data(), cch), u"v");
  cch = 16;
  // One value is left: the one with the bell character is gone, and "w" from the refused section
  // has not slipped into Good.
  EXPECT_EQ(RegEnumValue(good, 1, name.data(), &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  // Three lines count: the value and the two section lines. "w" goes with its section and is not
  // counted itself.
  EXPECT_NE(lines[0].find("skipped 3 line(s) with a name the registry refuses"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the first at line 7"), std::string::npos) << lines[0];
}

// A name written twice, also in a section that comes again later, keeps its
// first place and takes the last data, as a second write would.
TEST_F(RegistryApi, AValueTheFileNamesTwiceKeepsItsFirstPlace) {
  WriteRootFile("HKEY_CURRENT_USER",
                "REGEDIT4\n\n[HKEY_CURRENT_USER]\n\n"
                "[HKEY_CURRENT_USER\\Twice]\n\"a\"=dword:00000001\n\"b\"=dword:00000002\n\"A\"=dword:00000003\n\n"
                "[HKEY_CURRENT_USER\\Other]\n\n"
                "[HKEY_CURRENT_USER\\twice]\n\"c\"=dword:00000004\n\"B\"=dword:00000005\n\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Twice", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::pair<std::u16string, DWORD>> values;
  for (DWORD i = 0;; ++i) {
    std::array<char16_t, 8> name{};
    DWORD cch = 8;
    // The data is received straight into a number, as each value in this file is a four-byte
    // dword.
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegEnumValue(key, i, name.data(), &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
      break;
    values.emplace_back(std::u16string(name.data(), cch), value);
  }
  // a is 1 and then 3 through "A", b is 2 and then 5 through "B" in the repeated section, and c
  // joins last with 4.
  EXPECT_EQ(values, (std::vector<std::pair<std::u16string, DWORD>>{{u"a", 3}, {u"b", 5}, {u"c", 4}}));
}

// Names and data of every size, small ones kept inside a value and large
// ones beside it, and rewrites that move data between the two: the bytes and
// type come back as written, in this process and from the file.
TEST_F(RegistryApi, ValuesOfEverySizeKeepTheirBytesThroughRewrites) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Sizes");
  struct Row {
    size_t nameLength;  // units
    size_t first;       // data bytes of the first write
    size_t second;      // and of the rewrite
  };
  // Sizes step by one byte just above 40 and 44, data grows from nothing and shrinks to nothing,
  // and names go from empty to 300 units. The last row keeps its size, so there just the bytes and
  // the type change.
  const Row rows[] = {{0, 0, 300}, {2, 44, 45}, {1, 45, 46}, {4, 40, 41}, {10, 4, 200},
                      {23, 2, 3},  {24, 0, 1},  {24, 1, 0}, {30, 100, 4}, {300, 7, 7}};
  // The same name in lower or upper case.
  const auto name = [](size_t i, size_t length, bool upper = false) {
    // The first letter is 'a' plus the row number, which keeps names of equal length apart: row 1
    // is "bé" and "BÉ". Length 0 gives the default value.
    std::u16string text(length, upper ? u'\u00c9' : u'\u00e9');
    if (length) text[0] = static_cast<char16_t>((upper ? u'A' : u'a') + i);
    return text;
  };
  // The first write uses seed 1 and the rewrite seed 2, so bytes left from the first write are
  // noticed even where the size stays the same.
  const auto data = [](size_t size, BYTE seed) {
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(seed + i * 7);
    return bytes;
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::vector<BYTE> bytes = data(rows[i].first, 1);
    ASSERT_EQ(RegSetValueEx(key, name(i, rows[i].nameLength).c_str(), 0, REG_BINARY, bytes.data(),
                            static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // Rewritten under the other case of the name, which the value keeps.
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::vector<BYTE> bytes = data(rows[i].second, 2);
    const std::u16string upper = name(i, rows[i].nameLength, true);
    // Each row gets a type number of its own from 40 up, so the test also shows that types without
    // a name here are kept as given.
    ASSERT_EQ(RegSetValueEx(key, upper.c_str(), 0, 40 + static_cast<DWORD>(i), bytes.data(),
                            static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // Captures key by reference, so the second call uses the handle reopened after the reset.
  const auto check = [&](const char* when) {
    for (size_t i = 0; i < std::size(rows); ++i) {
      const std::u16string expectedName = name(i, rows[i].nameLength);
      const std::vector<BYTE> expected = data(rows[i].second, 2);
      std::vector<char16_t> got(512);
      DWORD cch = static_cast<DWORD>(got.size());
      std::vector<BYTE> bytes(512);
      DWORD size = static_cast<DWORD>(bytes.size());
      DWORD type = 0;
      ASSERT_EQ(RegEnumValue(key, static_cast<DWORD>(i), got.data(), &cch, nullptr, &type, bytes.data(), &size),
                ERROR_SUCCESS)
          << when << " row " << i;
      EXPECT_EQ(std::u16string(got.data(), cch), expectedName) << when << " row " << i;
      EXPECT_EQ(type, 40 + i) << when << " row " << i;
      // Cut to the reported size, so that one comparison covers both length and content.
      bytes.resize(size);
      EXPECT_EQ(bytes, expected) << when << " row " << i;
    }
    DWORD type = 0;
    // One past the last row: the rewrites in upper case added no values of their own.
    EXPECT_EQ(RegEnumValue(key, static_cast<DWORD>(std::size(rows)), nullptr, nullptr, nullptr, &type, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
  };
  check("in process");
  RegCloseKey(key);
  platform::RegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Sizes", 0, KEY_READ, &key), ERROR_SUCCESS);
  check("from the file");
  RegCloseKey(key);
}

// Lines repeating a name in the file, whatever the size of their data and
// the case of their letters, fold into the first as a rewrite would.
TEST_F(RegistryApi, RepeatedLinesOfEverySizeFoldIntoTheFirst) {
  const std::string big(200, 'x');
  // Three names repeat. The default value grows from a short text to a long one, the accented name
  // goes from long text to a dword to a short list, and the long name changes from a dword to
  // three bytes.
  WriteRootFile("HKEY_CURRENT_USER",
                "REGEDIT4\n\n[HKEY_CURRENT_USER]\n\n"
                "[HKEY_CURRENT_USER\\Folds]\n"
                "@=\"first\"\n"
                "\"\xc3\xa9t\xc3\xa9\"=\"" + big + "\"\n"
                "\"long name that is stored beside the value itself\"=dword:00000001\n"
                "\"\xc3\x89T\xc3\x89\"=dword:00000002\n"
                "@=\"" + big + "\"\n"
                "\"LONG NAME THAT IS STORED BESIDE THE VALUE ITSELF\"=hex:" + std::string("01,02,03") + "\n"
                "\"other\"=dword:00000003\n"
                "\"\xc3\xa9T\xc3\xa9\"=hex(7):41,00,00,00,00,00\n\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Folds", 0, KEY_READ, &key), ERROR_SUCCESS);
  struct Seen {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> values;
  for (DWORD i = 0;; ++i) {
    std::vector<char16_t> name(64);
    DWORD cch = 64;
    // Room for the largest value, 201 units or 402 bytes.
    std::vector<BYTE> data(1024);
    DWORD size = 1024;
    DWORD type = 0;
    if (RegEnumValue(key, i, name.data(), &cch, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    data.resize(size);
    values.push_back({std::u16string(name.data(), cch), type, data});
  }
  std::u16string bigText(big.begin(), big.end());
  // Places follow the first line of each name, while type and data come from the last one. "other"
  // therefore stays fourth, though a line for the accented name follows it.
  const std::vector<Seen> expected = {
      {u"", REG_SZ, Bytes(bigText + u'\0')},
      {u"\u00e9t\u00e9", REG_MULTI_SZ, {0x41, 0, 0, 0, 0, 0}},
      {u"long name that is stored beside the value itself", REG_BINARY, {1, 2, 3}},
      {u"other", REG_DWORD, {3, 0, 0, 0}},
  };
  EXPECT_EQ(values, expected);
  RegCloseKey(key);
}

TEST_F(RegistryApi, KeyHandlesNeverNameARootNorAnotherOpenKey) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Handles");
  ASSERT_EQ(SetString(parent, u"v", u"mine"), ERROR_SUCCESS);
  // Starts the counter 0x20 below 0x80000000, so that the opens below approach the range that the
  // loop checks they keep out of.
  platform::SetRegistryHandleCounterForTesting(0x80000000u - 0x20);
  // All handles stay open until the end, so a value that turns up twice would stand for two open
  // keys.
  std::set<ULONG_PTR> seen;
  std::vector<HKEY> open;
  for (int i = 0; i < 40; ++i) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Handles", 0, KEY_READ, &key), ERROR_SUCCESS);
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    EXPECT_FALSE(value >= 0x80000000u && value <= 0x800000FFu) << std::hex << value;
    EXPECT_TRUE(seen.insert(value).second) << std::hex << value;
    open.push_back(key);
  }
  // Counting on from the top wraps round past every handle still open.
  platform::SetRegistryHandleCounterForTesting(static_cast<ULONG_PTR>(-8));
  for (int i = 0; i < 2; ++i) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Handles", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(seen.insert(reinterpret_cast<ULONG_PTR>(key)).second);
    open.push_back(key);
  }
  // Points the counter at a handle that is still open. The next open must pass over it.
  platform::SetRegistryHandleCounterForTesting(reinterpret_cast<ULONG_PTR>(parent));
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Handles", 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_NE(again, parent);
  EXPECT_FALSE(seen.count(reinterpret_cast<ULONG_PTR>(again)));
  open.push_back(again);
  // Each handle must still lead to its key, which the stored text confirms, and each must close
  // once without error.
  for (HKEY key : open) {
    std::array<char16_t, 8> data{};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(data.data()), u"mine");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  // Takes the counter away from the edge values used above before other tests run in this process.
  platform::SetRegistryHandleCounterForTesting(0x10000);
}

TEST_F(RegistryApi, AWriterDoesNotReadItsOwnChangeBack) {
  HKEY key = Create(HKEY_CLASSES_ROOT, u"Own");
  for (int i = 0; i < 3; ++i) {
    // The text grows by one unit each round, so the size read back tells which write it came from:
    // round 0 stores "x" and a terminator, 2 * (0 + 2) = 4 bytes.
    ASSERT_EQ(SetString(key, u"v", std::u16string(i + 1, u'x')), ERROR_SUCCESS);
    // Sampled after the write, so the comparison covers the query alone. An unchanged count with
    // the new size means the answer came from memory.
    const auto reads = platform::RegistryFileReadsForTesting();
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, static_cast<DWORD>(2 * (i + 2)));
    EXPECT_EQ(platform::RegistryFileReadsForTesting(), reads) << "after write " << i;
  }
}

// A batch over two roots whose second root fails, before any rename or at
// its own rename after the first root's: neither root changes and Commit
// reports the failure.
TEST_F(RegistryApi, ABatchOverSeveralRootsLandsWholeOrNotAtAll) {
  HKEY classes = Create(HKEY_CLASSES_ROOT, u"Both");
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Both");
  ASSERT_EQ(SetString(classes, u"v", u"old"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(machine, u"v", u"old"), ERROR_SUCCESS);
  // Static, so that the hook below can use it without a capture.
  static platform::RegistryCommitStep failing;
  const platform::RegistryCommitStep steps[] = {platform::RegistryCommitStep::kWrite,
                                                platform::RegistryCommitStep::kRename};
  for (const auto step : steps) {
    SCOPED_TRACE(step == platform::RegistryCommitStep::kWrite ? "write" : "rename");
    const std::string classesBefore = RootFileText("HKEY_CLASSES_ROOT");
    const std::string machineBefore = RootFileText("HKEY_LOCAL_MACHINE");
    failing = step;
    // Fails one step for one root and lets all else through, so the classes root gets as far as
    // the step allows.
    platform::SetRegistryCommitHookForTesting([](platform::RegistryCommitStep s, const std::string& path) -> LONG {
      return s == failing && path.ends_with("HKEY_LOCAL_MACHINE.reg") ? kWriteFault : ERROR_SUCCESS;
    });
    {
      platform::RegistryBatch batch;
      ASSERT_EQ(SetString(classes, u"v", u"new"), ERROR_SUCCESS);
      ASSERT_EQ(SetString(machine, u"v", u"new"), ERROR_SUCCESS);
      EXPECT_EQ(batch.Commit(), kWriteFault);
    }
    // Removed before the checks, so that the final batch of the test can commit.
    platform::SetRegistryCommitHookForTesting(nullptr);
    EXPECT_EQ(RootFileText("HKEY_CLASSES_ROOT"), classesBefore);
    EXPECT_EQ(RootFileText("HKEY_LOCAL_MACHINE"), machineBefore);
    // Handles opened before the batch must read the old data too: the copy in memory is taken back
    // along with the files.
    for (HKEY key : {classes, machine}) {
      std::array<char16_t, 8> data{};
      DWORD size = sizeof data;
      ASSERT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(std::u16string(data.data()), u"old");
    }
    EXPECT_EQ(TemporaryFiles(platform::RegistryFolder()), std::vector<std::string>{});
  }
  {
    // The same batch without the hook reaches both files, so the two failures left nothing behind
    // that blocks a later commit.
    platform::RegistryBatch batch;
    ASSERT_EQ(SetString(classes, u"v", u"new"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(machine, u"v", u"new"), ERROR_SUCCESS);
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_NE(RootFileText("HKEY_CLASSES_ROOT").find("\"v\"=\"new\""), std::string::npos);
  EXPECT_NE(RootFileText("HKEY_LOCAL_MACHINE").find("\"v\"=\"new\""), std::string::npos);
}

// Code that a dispatching wait serves while a batch is open does not join
// the batch: its write lands at once, stays when the batch is discarded, and
// is kept when the batch commits.
TEST_F(RegistryApi, CodeServedInADispatchingWaitDoesNotJoinTheOpenBatch) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "discarded");
    HKEY key = Create(HKEY_CLASSES_ROOT, u"Served");
    // The key outlives a round, so this clears what the discarded round left before the committed
    // one starts.
    ASSERT_EQ(RegDeleteTree(key, nullptr), ERROR_SUCCESS);
    HANDLE served = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(served, nullptr);
    {
      platform::RegistryBatch batch;
      ASSERT_EQ(SetString(key, u"batch", u"1"), ERROR_SUCCESS);
      // A start value that differs from ERROR_SUCCESS, so the check after the wait fails if the
      // posted code has not run.
      LONG servedResult = -1;
      // Posting just queues the code. It runs on this same thread inside the wait below, while the
      // batch is open and the captured locals are alive.
      ASSERT_TRUE(platform::CurrentThreadLoop()->post([&] {
        servedResult = SetString(key, u"served", u"1");
        SetEvent(served);
      }));
      ASSERT_EQ(platform::WaitForSingleObjectDispatching(served, 5000), WAIT_OBJECT_0);
      EXPECT_EQ(servedResult, ERROR_SUCCESS);
      // Read while the batch is still open: the served write is already in the file and the
      // batch's own write is not.
      const std::string text = RootFileText("HKEY_CLASSES_ROOT");
      EXPECT_NE(text.find("\"served\"=\"1\""), std::string::npos) << text;
      EXPECT_EQ(text.find("\"batch\"=\"1\""), std::string::npos) << text;
      if (commit) {
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
      }
    }
    CloseHandle(served);
    const std::string text = RootFileText("HKEY_CLASSES_ROOT");
    EXPECT_NE(text.find("\"served\"=\"1\""), std::string::npos) << text;
    // The batch's value is in the file exactly when the round committed, while the served one is
    // there in both rounds.
    EXPECT_EQ(text.find("\"batch\"=\"1\"") != std::string::npos, commit) << text;
    RegCloseKey(key);
  }
}

// A writer killed between writing its new file and renaming it leaves that
// file; the next write in the folder, from another process, removes it.
TEST_F(RegistryApi, TemporaryFilesOfAKilledWriterGoWithTheNextWrite) {
  const fs::path configFolder = Home() / "config";
  fs::create_directories(configFolder);
  const std::string configFile = (configFolder / "settings.xml").string();
  // Two writers share the naming of temporary files: the registry store and the atomic file
  // writer. args makes the tool die in the middle of a write, and write then makes an ordinary one
  // in the same folder.
  const struct {
    const char* what;
    std::vector<std::string> args;
    // A function, so the folder is looked up when it is needed.
    std::function<fs::path()> folder;
    std::function<void()> write;
  } writers[] = {
      {"registry", {"die-in-commit", "HKCU", "Crash"}, [] { return fs::path(platform::RegistryFolder()); },
       [this] {
         HKEY key = Create(HKEY_CURRENT_USER, u"After");
         EXPECT_EQ(SetString(key, u"v", u"x"), ERROR_SUCCESS);
         RegCloseKey(key);
       }},
      {"atomic writer", {"die-in-atomic-write", configFile}, [&] { return configFolder; },
       [&] { EXPECT_EQ(platform::WriteFileAtomically(configFile, "mine", 4), S_OK); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    const ToolRun run = RunTool(w.args, Home() / "tool.out");
    // SIGKILL cannot be caught, so the tool had no chance to clean up after itself.
    ASSERT_EQ(run.signal, SIGKILL);
    const std::vector<std::string> left = TemporaryFiles(w.folder());
    ASSERT_EQ(left.size(), 1u);
    // The pid of the dead writer follows the marker in the name, which ties the file to this run.
    EXPECT_NE(left[0].find(".zl-tmp." + std::to_string(run.pid) + "."), std::string::npos) << left[0];
    w.write();
    // An empty list shows two things: the dead writer's file was removed, and the new write left
    // none of its own.
    EXPECT_EQ(TemporaryFiles(w.folder()), std::vector<std::string>{});
  }
}

}  // namespace
