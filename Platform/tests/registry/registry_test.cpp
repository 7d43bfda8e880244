// The registry functions against a fresh file-backed store per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "registry_support.h"

namespace {

using platform::test::FreshRegistry;

class RegistryApi : public FreshRegistry {
 protected:
  HKEY Create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             disposition),
              ERROR_SUCCESS);
    return key;
  }

  std::vector<std::u16string> SubkeyNames(HKEY key, DWORD cch = 256) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      std::vector<char16_t> buffer(cch);
      DWORD size = cch;
      if (RegEnumKeyEx(key, i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      names.emplace_back(buffer.data(), size);
    }
    return names;
  }

  static LONG SetString(HKEY key, const char16_t* name, std::u16string_view text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

  std::string RootFileText(const char* root) {
    std::ifstream in(platform::RegistryFolder() + "/" + root + ".reg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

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
  EXPECT_EQ(size, 10u);

  Create(HKEY_LOCAL_MACHINE, u"software\\ZANOVAR", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ | KEY_WRITE, &software),
            ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(software), std::vector<std::u16string>{u"Zanovar"});

  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Nobody", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyEx(opened, nullptr, 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(again, u"path", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // Each root is its own store.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  for (HKEY k : {created, opened, software, again}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApi, SubkeysEnumerateInUpperCasedOrderAndStopAtANameThatDoesNotFit) {
  HKEY parent = Create(HKEY_CLASSES_ROOT, u"Order");
  for (const char16_t* name : {u"b", u"_x", u"A", u"a1"}) RegCloseKey(Create(parent, name));
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::u16string>{u"A", u"a1", u"b", u"_x"}));

  HKEY sized = Create(HKEY_CLASSES_ROOT, u"Sized");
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
  cch = 39;
  EXPECT_EQ(RegEnumKeyEx(sized, 1, name.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  cch = 39;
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
  for (size_t i = 0; i < tzi.size(); ++i) tzi[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(RegSetValueEx(key, u"TZI", 0, REG_BINARY, tzi.data(), 44), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, u"Short", 0, REG_BINARY, tzi.data(), 40), ERROR_SUCCESS);

  struct Case {
    const char16_t* name;
    DWORD buffer;
    bool nullData;
    LONG result;
    DWORD reported;
  };
  const Case cases[] = {
      {u"TZI", 44, false, ERROR_SUCCESS, 44},
      {u"TZI", 43, false, ERROR_MORE_DATA, 44},
      {u"TZI", 0, true, ERROR_SUCCESS, 44},
      {u"Short", 44, false, ERROR_SUCCESS, 40},
      {u"Missing", 44, false, ERROR_FILE_NOT_FOUND, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) +
                 " with " + std::to_string(c.buffer));
    std::array<BYTE, 44> out{};
    DWORD type = 0;
    DWORD size = c.buffer;
    EXPECT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, c.nullData ? nullptr : out.data(), &size),
              c.result);
    EXPECT_EQ(size, c.reported);
    if (c.result == ERROR_SUCCESS && !c.nullData) {
      EXPECT_EQ(type, REG_BINARY);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, tzi.begin()));
    }
  }
}

TEST_F(RegistryApi, ValuesOfEveryTypeSurviveTheFileExactly) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Values");
  const DWORD dword = 0xDEADBEEF;
  const char16_t multi[] = u"one\0two\0";
  const char16_t expand[] = u"%HOME%/x";
  const char16_t quotes[] = u"say \"hi\" \\ back \u00e9\U0001F600";
  const BYTE odd[] = {0x41, 0x00, 0x42};  // REG_SZ that is not text
  const char16_t multiline[] = u"a\r\nb";
  struct Case {
    const char16_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  };
  const Case cases[] = {
      {u"z", REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4},
      {u"a", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi},
      {u"M", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand},
      {u"", REG_SZ, reinterpret_cast<const BYTE*>(quotes), sizeof quotes},
      {u"odd \"name\"", REG_SZ, odd, sizeof odd},
      {u"lines", REG_SZ, reinterpret_cast<const BYTE*>(multiline), sizeof multiline},
      {u"empty", REG_BINARY, nullptr, 0},
      {u"short dword", REG_DWORD, odd, 2},
  };
  for (const Case& c : cases) ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, c.data, c.size), ERROR_SUCCESS);
  RegCloseKey(key);
  // Read back from the file, not from this process's copy.
  platform::RegistryResetForTesting();
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"software\\values", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (DWORD i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::array<char16_t, 32> name{};
    DWORD cch = 32;
    std::array<BYTE, 128> data{};
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegEnumValue(key, i, name.data(), &cch, nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name.data(), cch), c.name);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.size);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + size, c.data));
  }
  const std::string text = RootFileText("HKEY_CURRENT_USER");
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Values]\n\"z\"=dword:deadbeef\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("@=\"say \\\"hi\\\" \\\\ back \xc3\xa9\xf0\x9f\x98\x80\"\n"), std::string::npos)
      << text;
}

TEST_F(RegistryApi, FolderAndFilesArePrivate) {
  ::umask(022);
  HKEY key = Create(HKEY_CURRENT_USER, u"Secret");
  ASSERT_EQ(SetString(key, u"Password", u"x"), ERROR_SUCCESS);
  struct stat st{};
  ASSERT_EQ(::stat(platform::RegistryFolder().c_str(), &st), 0);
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
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"A");
  EXPECT_EQ(RegDeleteValue(key, u"Z"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, u"z"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, DeletingKeys) {
  HKEY parent = Create(HKEY_CLASSES_ROOT, u"Parent\\Child\\Grandchild");
  RegCloseKey(parent);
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
  EXPECT_EQ(RegQueryValueEx(kept, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, AHandleWhoseKeyWasDeletedAnswersKeyDeleted) {
  HKEY kept = Create(HKEY_CLASSES_ROOT, u"Doomed");
  ASSERT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"doomed"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(kept, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(kept, u"v", u"1"), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(kept, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(kept), ERROR_SUCCESS);
}

TEST_F(RegistryApi, NamesThatTheFileCannotHoldAreRefused) {
  HKEY key = nullptr;
  const std::u16string longName(256, u'k');
  EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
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
    std::ofstream out(path + ".other");
    out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\Shared]\n\"v\"=\"new!\"\n"
           "this line is not understood\n\n";
  }
  ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
  platform::test::LogCapture log;
  std::array<BYTE, 16> data{};
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"new!");
  EXPECT_TRUE(log.Contains("HKEY_LOCAL_MACHINE.reg, the first at line 7"));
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
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "written before the batch ended";
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u"One", u"Two"}));
  {
    platform::RegistryBatch batch;
    RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Three"));
  }
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u"One", u"Two"}));
}

}  // namespace
