// The version reader on a stamped module and on a plain file, and the server
// paths of fabricated class and ProgID keys on a fresh registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CVersionInfoReader.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;

constexpr CLSID kClass = platform::MakeGuid("5D3C1F7A-2B4E-4C11-9A0F-7E21B3C4D5E6");
// The same GUID as kClass in its registry spelling. ClassPath looks up kClass while the tests
// write below this key, so the two, and the copy in the ProgID test, have to change together.
constexpr char16_t kClassKey[] = u"CLSID\\{5D3C1F7A-2B4E-4C11-9A0F-7E21B3C4D5E6}";

std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

class VersionInfo : public platform::test::FreshRegistry {
 protected:
  static void SetDefault(const std::u16string& key, const std::u16string& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The size counts bytes and includes the terminating null: "/bin/server" has 11 characters, so
    // 24 bytes are stored.
    ASSERT_EQ(RegSetValueExW(handle, nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }

  static std::u16string ClassPath(UINT* length) {
    // The buffer starts as "x", so an empty result shows that the call wrote a terminator even
    // when it found no server.
    WCHAR buffer[MAX_PATH] = {u'x'};
    *length = GetServerPathFromClsid(buffer, kClass, MAX_PATH);
    return buffer;
  }
};

TEST_F(VersionInfo, StampedModuleAndPlainFile) {
  const fs::path module = Home() / "copy.so";
  fs::copy_file(KIV2_STAMPED_MODULE, module);
  CVersionInfoReader reader;
  ASSERT_TRUE(reader.Load(Wide(module).c_str()));
  EXPECT_EQ(reader.FixedInfo().dwSignature, VS_FFI_SIGNATURE);
  WCHAR version[64] = {};
  ASSERT_TRUE(reader.GetString(u"FileVersion", version, 64));
  EXPECT_EQ(platform::Utf16ToUtf8(version), KIV2_STAMPED_VERSION);
  // Four elements hold three characters and the terminator. The longer version string is cut to
  // fit, and the call still reports success.
  WCHAR cut[4] = {u'x', u'x', u'x', u'x'};
  ASSERT_TRUE(reader.GetString(u"FileVersion", cut, 4));
  EXPECT_EQ(platform::Utf16ToUtf8(cut), std::string(KIV2_STAMPED_VERSION).substr(0, 3));
  // A missing value must also empty the buffer, which still holds the version from the earlier
  // call.
  EXPECT_FALSE(reader.GetString(u"NoSuchValue", version, 64));
  EXPECT_EQ(version[0], 0);
  // The test program itself is stamped too.
  EXPECT_TRUE(CVersionInfoReader().Load(nullptr));

  const fs::path text = Home() / "notes.txt";
  std::ofstream(text) << "no version here\n";
  CVersionInfoReader plain;
  EXPECT_FALSE(plain.Load(Wide(text).c_str()));
  // Even a reader whose Load failed has to clear the caller's buffer, hence the "x" to be
  // overwritten.
  WCHAR empty[8] = {u'x'};
  EXPECT_FALSE(plain.GetString(u"FileVersion", empty, 8));
  EXPECT_EQ(empty[0], 0);
}

TEST_F(VersionInfo, ServerPathsOfRegisteredClasses) {
  UINT length = 1;
  EXPECT_EQ(ClassPath(&length), u"");
  EXPECT_EQ(length, 0u);

  SetDefault(std::u16string(kClassKey) + u"\\LocalServer32", u"/bin/server");
  EXPECT_EQ(ClassPath(&length), u"/bin/server");
  EXPECT_EQ(length, 11u);

  // The in-process server comes first.
  SetDefault(std::u16string(kClassKey) + u"\\InprocServer32", u"/a/b/c.so");
  // LocalServer32 still holds its path, so this answer shows precedence and not just a lookup.
  EXPECT_EQ(ClassPath(&length), u"/a/b/c.so");
  EXPECT_EQ(length, 9u);

  // The ProgID leads through the class id in its CLSID subkey to the same server entries.
  SetDefault(u"Test.Server\\CLSID", u"{5D3C1F7A-2B4E-4C11-9A0F-7E21B3C4D5E6}");
  WCHAR buffer[MAX_PATH] = {};
  EXPECT_EQ(GetServerPathFromProgId(u"Test.Server", buffer, MAX_PATH), 9u);
  EXPECT_EQ(std::u16string(buffer), u"/a/b/c.so");
  // A null buffer yields zero, not the length that would be needed.
  EXPECT_EQ(GetServerPathFromProgId(u"Test.Server", nullptr, MAX_PATH), 0u);
  EXPECT_EQ(GetServerPathFromProgId(u"Test.Unknown", buffer, MAX_PATH), 0u);
}

}  // namespace
