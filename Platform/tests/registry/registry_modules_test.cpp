// Registration, creation through the registry and module loading, with the
// test modules A and B copied into each test's own data root and registered
// by the real regsvr in a child process.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/categories.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "widgets.h"

// Exercises the COM-style registry from both sides: child processes change it while this one reads
// keys, creates objects and asks for categories. Most tests build on RegisteredModules, whose
// SetUp copies two modules and has them registered, so each test starts with both known and may
// move, unregister or overwrite its copies. The helpers above the fixture hide the open, read and
// close steps under HKEY_CLASSES_ROOT. Two tests run writers in other processes at full speed, one
// against readers here and one against each other. The last test needs no registration.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::test::FreshRegistry;
using platform::test::LogCapture;

// Windows error 126 (0x7E, module not found) as an HRESULT.
constexpr HRESULT kModNotFound = static_cast<HRESULT>(0x8007007E);

struct ProgramRun {
  // Stays -1 when the program could not be started or was ended by a signal, so it can't be taken
  // for a real exit code, which lies between 0 and 255.
  int exitCode = -1;
  std::string output;
};

// Runs a program to its end with standard output captured.
ProgramRun RunProgram(std::vector<std::string> args, const fs::path& outputFile) {
  // The pointers lead into the strings of args, which is this function's own copy and lives until
  // it returns. posix_spawn finds the end of the list by the null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; what the child writes to standard error still goes where
  // the test's own does. O_TRUNC lets runs share one output file without mixing their text.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ProgramRun run;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid, when the child has ended and its output is complete.
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + platform::GuidToString(clsid); }

// A null name reads the key's default value. Any failure, a type other than REG_SZ, or a text too
// long for 1024 units gives false and leaves the caller's text as it was.
bool ReadString(const std::u16string& path, const char16_t* name, std::u16string& text) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::vector<char16_t> buffer(1024);
  // The size goes in as the buffer's capacity in bytes, 2048, and would come back as the bytes
  // used.
  DWORD size = static_cast<DWORD>(buffer.size() * 2);
  DWORD type = 0;
  const LONG error = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ) return false;
  // Copies up to the first null, so the stored terminator does not become part of the text.
  text.assign(buffer.data());
  return true;
}

// Turns a missing value into a visible marker, so a failed comparison says "<missing>" and is not
// confused with a value that exists but is empty.
std::u16string StringAt(const std::u16string& path, const char16_t* name = nullptr) {
  std::u16string text;
  return ReadString(path, name, text) ? text : u"<missing>";
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Creates the key if needed and returns the error instead of asserting, which lets the callers
// check it in their own place.
LONG WriteString(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  error = RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
  return error;
}

// Works on copies so that a test can rename a module without harming the built files or another
// test.
class RegisteredModules : public FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    fs::create_directories(Home() / "modules");
    moduleA_ = Home() / "modules" / "ZLTestA.so";
    moduleB_ = Home() / "modules" / "ZLTestB.so";
    fs::copy_file(ZL_MODULE_A, moduleA_);
    fs::copy_file(ZL_MODULE_B, moduleB_);
    // One run registers both modules. A fatal failure in SetUp keeps the test body from running,
    // so the tests can take the registration for granted.
    const ProgramRun run = Regsvr({moduleA_.string(), moduleB_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }

  ProgramRun Regsvr(std::vector<std::string> args) {
    args.insert(args.begin(), ZL_REGSVR);
    return RunProgram(std::move(args), Home() / "regsvr.out");
  }

  // The raw text of the stored root, for comparing everything in it at once rather than key by
  // key.
  std::string ClassesRootText() { return ReadText(platform::RegistryFolder() + "/HKEY_CLASSES_ROOT.reg"); }

  fs::path moduleA_;
  fs::path moduleB_;
};

TEST_F(RegisteredModules, RegistrationWritesTheStandardKeys) {
  const std::u16string widget = ClassKey(CLSID_Widget);
  const std::u16string clsidText = platform::GuidToString(CLSID_Widget);
  const std::u16string c1 = platform::GuidToString(CATID_TestC1);
  struct Expect {
    std::u16string key;
    // Null stands for the key's default value.
    const char16_t* value;
    std::u16string text;
  };
  // The list is used twice: first for the texts after registration, then for which keys are left
  // once A is unregistered. Its last row belongs to B and shows that B stays untouched.
  const Expect expected[] = {
      {u"ZLTest.Widget.1", nullptr, u"Widget Object"},
      {u"ZLTest.Widget.1\\CLSID", nullptr, clsidText},
      {u"ZLTest.Widget", nullptr, u"Widget Object"},
      {u"ZLTest.Widget\\CLSID", nullptr, clsidText},
      {u"ZLTest.Widget\\CurVer", nullptr, u"ZLTest.Widget.1"},
      {widget, nullptr, u"Widget Object"},
      {widget, u"AppID", platform::GuidToString(APPID_TestA)},
      {widget + u"\\ProgID", nullptr, u"ZLTest.Widget.1"},
      {widget + u"\\VersionIndependentProgID", nullptr, u"ZLTest.Widget"},
      {widget + u"\\InprocServer32", nullptr, Wide(fs::canonical(moduleA_).string())},
      {widget + u"\\InprocServer32", u"ThreadingModel", u"both"},
      {widget + u"\\TypeLib", nullptr, platform::GuidToString(LIBID_TestA)},
      {ClassKey(CLSID_Gadget) + u"\\InprocServer32", u"ThreadingModel", u"apartment"},
      {u"Component Categories\\" + c1, u"409", u"ZanLib Category"},
      {u"AppID\\" + platform::GuidToString(APPID_TestA), nullptr, u"ZLTest"},
      {u"AppID\\ZLTestA.so", u"AppID", platform::GuidToString(APPID_TestA)},
      {u"TypeLib\\" + platform::GuidToString(LIBID_TestA) + u"\\1.0", nullptr, u"ZLTest 1.0 Type Library"},
      {ClassKey(CLSID_Holder) + u"\\InprocServer32", nullptr, Wide(fs::canonical(moduleB_).string())},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(platform::Utf16ToUtf8(e.key));
    EXPECT_EQ(StringAt(e.key, e.value), e.text);
  }
  // These keys are tested for existence alone, as being there is what marks the class.
  EXPECT_TRUE(KeyExists(widget + u"\\Programmable"));
  EXPECT_TRUE(KeyExists(widget + u"\\Implemented Categories\\" + c1));
  EXPECT_TRUE(KeyExists(widget + u"\\Implemented Categories\\" + platform::GuidToString(CATID_SafeForScripting)));

  // Registering again changes nothing.
  const std::string once = ClassesRootText();
  ASSERT_EQ(Regsvr({moduleA_.string()}).exitCode, 0);
  // Compares the whole file, so even a duplicate, a changed order or an additional key would be
  // noticed.
  EXPECT_EQ(ClassesRootText(), once);

  // Unregistering removes all of it but the category and its description.
  const ProgramRun run = Regsvr({"-u", moduleA_.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("unregistered"), std::string::npos);
  for (const Expect& e : expected) {
    SCOPED_TRACE(platform::Utf16ToUtf8(e.key));
    // Two kinds of key remain: the category, which classes of other modules may also use, and the
    // Holder class, which B registered.
    const bool kept = e.key.starts_with(u"Component Categories") || e.key.starts_with(ClassKey(CLSID_Holder));
    EXPECT_EQ(KeyExists(e.key), kept);
  }
  // The loop looked only at keys, so the description value inside the kept category is checked
  // apart.
  EXPECT_EQ(StringAt(u"Component Categories\\" + c1, u"409"), u"ZanLib Category");
  // The list names only the version key "1.0"; the library's key above it must be gone as well,
  // not left empty.
  EXPECT_FALSE(KeyExists(u"TypeLib\\" + platform::GuidToString(LIBID_TestA)));
  // Unregistering what is not registered succeeds.
  EXPECT_EQ(Regsvr({"-u", moduleA_.string()}).exitCode, 0);
}

TEST_F(RegisteredModules, ClassesAreCreatedByClsidAndByProgId) {
  ComPtr<IWidget> byClsid;
  ASSERT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IWidget, byClsid.ReleaseAndGetVoidAddressOf()), S_OK);

  // Names are matched without regard to case, with and without the version number.
  for (const char16_t* progId : {u"zltest.widget", u"ZLTEST.WIDGET.1", u"ZLTest.Widget"}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Widget);
  }
  // Starts as a valid class, so CLSID_NULL afterwards proves that the failed lookup overwrote it.
  CLSID unknown = CLSID_Widget;
  EXPECT_EQ(CLSIDFromProgID(u"ZLTest.Nothing", &unknown), CO_E_CLASSSTRING);
  EXPECT_EQ(unknown, CLSID_NULL);
  // A registry path is not accepted as a ProgID, although ProgIDs are looked up as keys under the
  // same root.
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{6A1C0E10-5B1D-4C3F-9E7A-0D2B8F4C1A01}", &unknown), CO_E_CLASSSTRING);

  // The string is allocated for the caller, who must release it with CoTaskMemFree. The versioned
  // name comes back, not the version-independent one.
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Widget, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"ZLTest.Widget.1");
  CoTaskMemFree(progId);
  // A well-formed GUID that is a category and has no class key.
  EXPECT_EQ(ProgIDFromCLSID(CATID_TestC1, &progId), REGDB_E_CLASSNOTREG);

  // A version-independent ProgID without its CLSID key follows CurVer.
  ASSERT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"ZLTest.Widget\\CLSID"), ERROR_SUCCESS);
  // The lookup now goes from ZLTest.Widget to its CurVer, "ZLTest.Widget.1", and takes the CLSID
  // stored there.
  CLSID viaCurVer{};
  EXPECT_EQ(CLSIDFromProgID(u"ZLTest.Widget", &viaCurVer), S_OK);
  EXPECT_EQ(viaCurVer, CLSID_Widget);

  DWORD length = 0;
  std::vector<char16_t> path(4096);
  // The object reports the file its code was loaded from, which ties the created class to this
  // test's copy and not to the built original.
  ASSERT_EQ(byClsid->ModuleFileName(path.data(), 4096, &length), S_OK);
  EXPECT_EQ(std::u16string(path.data(), length), Wide(fs::canonical(moduleA_).string()));
}

TEST_F(RegisteredModules, AModuleCreatingAnotherModulesClassLoadsItOnce) {
  ComPtr<IHolder> holder;
  ASSERT_EQ(CoCreateInstance(CLSID_Holder, nullptr, CLSCTX_INPROC_SERVER, IID_IHolder, holder.ReleaseAndGetVoidAddressOf()), S_OK);
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only its own element and the vectors
  // never move; that makes a lock unnecessary. E_FAIL stands until a thread has stored its result.
  std::vector<void*> statics(kThreads);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run; everything
    // else is captured by reference and outlives them through the join below.
    threads.emplace_back([&, i] {
      ComPtr<IWidget> widget;
      results[i] = holder->CreateWidget(widget.ReleaseAndGetAddressOf());
      if (SUCCEEDED(results[i])) widget->StaticAddress(&statics[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], S_OK);
    // A second loaded copy of the module would have its own statics at another address, so equal
    // addresses mean one copy served all threads.
    EXPECT_EQ(statics[i], statics[0]);
  }
  // Without this, eight null pointers would also count as equal.
  EXPECT_NE(statics[0], nullptr);
  // RTLD_NOLOAD gives a handle only if the module is already in the process. Success adds a
  // reference, which dlclose gives back.
  void* handle = dlopen(fs::canonical(moduleA_).c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  if (handle) dlclose(handle);
}

TEST_F(RegisteredModules, CategoriesAreAnsweredFromTheRegistryAlone) {
  ComPtr<ICatInformation> info;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                             info.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Nothing of A may be loaded to answer.
  fs::rename(moduleA_, Home() / "moved-away.so");
  // The count -1 leaves required categories out of the question, while the later call with 0
  // accepts only a class that requires none; Widget passes both.
  const ULONG any = static_cast<ULONG>(-1);
  EXPECT_EQ(info->IsClassOfCategories(CLSID_Widget, 1, &CATID_TestC1, any, nullptr), S_OK);
  const CATID both[] = {CATID_TestC1, CATID_SafeForScripting};
  EXPECT_EQ(info->IsClassOfCategories(CLSID_Widget, 2, both, any, nullptr), S_OK);
  // S_FALSE is a success code, so "does not belong" has to be compared exactly; SUCCEEDED would be
  // true for both answers.
  EXPECT_EQ(info->IsClassOfCategories(CLSID_Widget, 1, &CATID_TestC2, any, nullptr), S_FALSE);
  EXPECT_EQ(info->IsClassOfCategories(CLSID_Gadget, 1, &CATID_TestC1, any, nullptr), S_FALSE);
  EXPECT_EQ(info->IsClassOfCategories(CLSID_Widget, 1, &CATID_TestC1, 0, nullptr), S_OK);
  // RTLD_NOLOAD keeps the check itself from bringing A in.
  EXPECT_EQ(dlopen(moduleA_.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(RegisteredModules, FailuresOfCreation) {
  struct Case {
    const char* what;
    CLSID clsid;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the paths
    // as arguments.
    void (*prepare)(const fs::path& moduleA, const fs::path& moduleB, const fs::path& home);
    HRESULT expected;
    const char* logged;  // a text the log must hold, or null
  };
  // Static and constexpr, which lets a lambda without captures use it.
  static constexpr CLSID kNotServed = platform::MakeGuid("6A1C0E10-5B1D-4C3F-9E7A-0D2B8F4C1AFF");
  static constexpr CLSID kStreamIid = platform::MakeGuid("0000000C-0000-0000-C000-000000000046");
  // The rows run in order on one fixture and their changes add up: A is gone after the fourth row,
  // so the fifth uses B. A new row has to fit what the earlier ones left behind.
  const Case cases[] = {
      {"unregistered class", CATID_TestC2, nullptr, REGDB_E_CLASSNOTREG, nullptr},
      {"the IStream IID", kStreamIid, nullptr, REGDB_E_CLASSNOTREG, nullptr},
      {"relative module path", CLSID_Gadget,
       [](const fs::path&, const fs::path&, const fs::path&) {
         // Replaces the full path written at registration. The bare file name must be refused, not
         // searched for in the loader's folders.
         ASSERT_EQ(WriteString(ClassKey(CLSID_Gadget) + u"\\InprocServer32", nullptr, u"ZLTestA.so"), ERROR_SUCCESS);
       },
       kModNotFound, "refused to load module \"ZLTestA.so\""},
      {"module moved away", CLSID_Widget,
       [](const fs::path& a, const fs::path&, const fs::path& home) { fs::rename(a, home / "elsewhere.so"); }, kModNotFound,
       "ZLTestA.so"},
      {"class the module does not serve", kNotServed,
       [](const fs::path&, const fs::path& b, const fs::path&) {
         // The class is registered and its module loads, but the module does not know the class,
         // hence a different error from that of an unregistered class.
         ASSERT_EQ(WriteString(ClassKey(kNotServed) + u"\\InprocServer32", nullptr, Wide(fs::canonical(b).string())),
                   ERROR_SUCCESS);
       },
       CLASS_E_CLASSNOTAVAILABLE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs before the capture starts, so the log checks below cover the creation alone.
    if (c.prepare) c.prepare(moduleA_, moduleB_, Home());
    LogCapture log;
    // A non-null start value shows that a failed creation sets the pointer to null.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              c.expected);
    EXPECT_EQ(object, nullptr);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    // "Widget Object" is the text registration stored as Widget's default value.
    EXPECT_FALSE(log.Contains("Widget Object")) << "a registry value reached the log";
  }
}

TEST_F(RegisteredModules, RegistrationByAnotherProcessTakesEffectAtOnce) {
  ComPtr<IWidget> widget;
  // Creates an object first, so this process has already read the registration and loaded A when
  // the other process takes it away. The next creation must fail all the same, though the code is
  // still in memory.
  ASSERT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(Regsvr({"-u", moduleA_.string()}).exitCode, 0);
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(Regsvr({moduleA_.string()}).exitCode, 0);
  // And back again: the earlier failure must not be remembered once the class is registered anew.
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(RegisteredModules, RegsvrReportsEachModule) {
  // The list holds a good module, an empty line and a missing module. The empty line is passed
  // over, and the missing one makes the exit code 1 without undoing or hiding the good one.
  std::ofstream(Home() / "list.txt") << moduleA_.string() << "\n\n" << (Home() / "missing.so").string() << "\n";
  const ProgramRun run = Regsvr({"--list", (Home() / "list.txt").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find(moduleA_.string() + ": registered\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("missing.so: 0x8007007E "), std::string::npos) << run.output;
}

// Another process registers and unregisters A in a loop while two threads
// here read the class's keys: every read that the file did not change under
// sees all of the class or none of it.
TEST_F(RegisteredModules, ReadersNeverSeeHalfARegistration) {
  // SetUp registered A, so it is removed to let the loop start from an absent class.
  ASSERT_EQ(Regsvr({"-u", moduleA_.string()}).exitCode, 0);
  std::vector<std::string> args = {ZL_CHURN, moduleA_.string(), "200"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  const std::string file = platform::RegistryFolder() + "/HKEY_CLASSES_ROOT.reg";
  // Inode, size and time of change together tell one state of the file from another: replacing the
  // file changes the inode, and rewriting it in place changes the time or size. "none" stands for
  // a file that is not there.
  auto identity = [&] {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::string("none");
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  const std::u16string widget = ClassKey(CLSID_Widget);
  const std::u16string path = Wide(fs::canonical(moduleA_).string());
  const std::u16string c1 = widget + u"\\Implemented Categories\\" + platform::GuidToString(CATID_TestC1);
  // Shared by both readers and the main thread, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> present{0};
  std::atomic<int> absent{0};
  auto reader = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      const std::string before = identity();
      // Adds one for each of five facts about the class. A full registration gives 5 and none
      // gives 0; anything from 1 to 4 is a half-written state.
      const int parts = (KeyExists(widget) ? 1 : 0) + (StringAt(widget + u"\\InprocServer32") == path) +
                        (StringAt(widget + u"\\InprocServer32", u"ThreadingModel") == u"both") +
                        (StringAt(widget + u"\\ProgID") == u"ZLTest.Widget.1") + (KeyExists(c1) ? 1 : 0);
      // The five reads are separate calls, so the class may rightly come or go between them. Only
      // a round with the same file before and after can be judged.
      if (identity() != before) continue;  // changed while reading: no verdict
      if (parts == 5)
        ++present;
      else if (parts == 0)
        ++absent;
      else
        ++torn;
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  int status = 0;
  // The result is kept and checked only after the joins. A failed ASSERT here would return while
  // the threads are joinable, and their destructors would then end the whole program.
  const pid_t ended = waitpid(pid, &status, 0);
  done = true;
  first.join();
  second.join();
  ASSERT_EQ(ended, pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(torn.load(), 0);
  // Shows that at least one round was judged; if all had been discarded, zero torn reads would
  // prove nothing.
  EXPECT_GT(present + absent, 0);
}

// Two processes writing as fast as they can, each to its own key of one
// root: neither is refused and nothing is lost. The registry lies in memory
// where the system has such a folder, as the test is about the lock, not
// the disk. Every write rewrites the whole root, which the sanitizers make
// slow: there each process writes a quarter as many values.
TEST(RegistryWriters, TwoProcessesBothProgress) {
#if defined(ZL_SANITIZED)
  constexpr int kValues = 500;
#else
  constexpr int kValues = 2000;
#endif
  std::string home;
  // mkdtemp writes the chosen name into the array, so it can't be a constant. If the folder can't
  // be made, home stays empty and the disk is used.
  if (char pattern[] = "/dev/shm/zl-registry-XXXXXX"; ::mkdtemp(pattern)) home = pattern;
  // Declared outside the if so that the folder object lives until the processes are done and the
  // values are read.
  std::unique_ptr<platform::test::TempDir> onDisk;
  if (home.empty()) {
    onDisk = std::make_unique<platform::test::TempDir>();
    home = onDisk->path().string();
  }
  // Set before the spawns, because the children get their registry folder from the environment
  // they are handed.
  const platform::test::ScopedEnv env("ZANOVAR_HOME", home);
  platform::RegistryResetForTesting();
  std::vector<pid_t> pids;
  // Both processes are started before either is waited for; waiting inside this loop would run
  // them one after the other and never contend for the lock.
  for (const char* path : {"WriterA", "WriterB"}) {
    std::vector<std::string> args = {ZL_REGISTRY_TOOL, "write", "HKCU", path, std::to_string(kValues)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write was refused";
  }
  for (const char16_t* path : {u"WriterA", u"WriterB"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS);
    // The i-th value must hold the number i. If the write of 4 were lost, index 4 would give 5,
    // and the last index would run past the end and fail the ASSERT.
    for (DWORD i = 0; i < kValues; ++i) {
      std::array<char16_t, 16> name{};
      // The call takes the capacities in and writes the used lengths back, so both sizes are set
      // afresh for each value.
      DWORD cch = 16;
      DWORD value = 0;
      DWORD size = sizeof value;
      ASSERT_EQ(RegEnumValue(key, i, name.data(), &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(value, i);
    }
    RegCloseKey(key);
  }
  platform::RegistryResetForTesting();
  std::error_code ec;
  // Only the folder made by mkdtemp is removed here, and the error code keeps a failed removal
  // from throwing.
  if (!onDisk) fs::remove_all(home, ec);
}

TEST(ModuleFileName, ProgramPathAndShortBuffers) {
  std::vector<char16_t> buffer(4096);
  // A null module means the running program, which /proc/self/exe also leads to.
  const DWORD length = GetModuleFileName(nullptr, buffer.data(), 4096);
  EXPECT_EQ(std::u16string(buffer.data(), length), Wide(fs::canonical("/proc/self/exe").string()));
  // Success sets the last error as well, so a caller can tell a cut name from a complete one by
  // the error alone.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  char16_t shortBuffer[10];
  // A cut is reported by returning the full buffer size, 10, while 9 characters and a terminating
  // null are stored.
  EXPECT_EQ(GetModuleFileName(nullptr, shortBuffer, 10), 10u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Building the string from the bare array relies on that null, so this checks the termination
  // along with the text.
  EXPECT_EQ(std::u16string(shortBuffer), std::u16string(buffer.data(), 9));
}

}  // namespace
