/*
 * Checks which connection class a path is given, what new temporary files look like on disk, and
 * which calls an FTP object turns down. The tests call the real functions and look at return codes
 * and at the file system under the fixture's Home(). They expect refusals to come before any
 * connection is made, so no server has to run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CZLFtpConnection.h"
#include "TransferObjects.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;

class TransferTest : public platform::test::FreshRegistry {};

TEST_F(TransferTest, PathsGetTheirTransferObjects) {
  enum Kind { None, Ftp, Http };
  const std::vector<std::pair<const char16_t*, Kind>> cases = {
      {nullptr, None},           {u"ftp://h/a", Ftp},          {u"Ftp://h/a", Ftp},
      {u"FTP://h/a", Ftp},       {u"http://h/a", Http},        {u"HTTP://h/a", Http},
      {u"https://h/x", None},    {u"c:\\feeds\\a.xml", None},  {u"/srv/feeds/a.xml", None},
      {u"", None},               {u"ftp:/", None},             {u"http:/", None},
  };
  for (const auto& [path, kind] : cases) {
    const std::string label = path ? platform::Utf16ToUtf8(path) : "(null)";
    // Starts non-null, so a null pointer afterwards shows that MakeTransferObject cleared it. A
    // path without an object is still S_OK, not an error.
    std::shared_ptr<CZLInetConnection> object = std::make_shared<CZLInetConnection>();
    ASSERT_EQ(MakeTransferObject(path, object), S_OK) << label;
    if (kind == None) {
      EXPECT_EQ(object, nullptr) << label;
      continue;
    }
    ASSERT_NE(object, nullptr) << label;
    EXPECT_EQ(dynamic_cast<CZLFtpConnection*>(object.get()) != nullptr, kind == Ftp) << label;
    EXPECT_EQ(object->GetSchemePrefix(), kind == Ftp ? u"ftp://" : u"http://") << label;
  }
}

TEST_F(TransferTest, TemporaryFilesAreNewEmptyAndPrivate) {
  std::u16string first, second;
  ASSERT_EQ(MakeTemporaryFile(first), S_OK);
  ASSERT_EQ(MakeTemporaryFile(second), S_OK);
  EXPECT_NE(first, second);
  for (const std::u16string& path : {first, second}) {
    const fs::path native = platform::Utf16ToUtf8(path);
    EXPECT_EQ(native.parent_path(), Home() / "Temp");
    const std::string name = native.filename();
    // With start position 0, rfind tests only for a prefix.
    EXPECT_EQ(name.rfind("ZLS", 0), 0u) << name;
    EXPECT_EQ(native.extension(), ".tmp");
    ASSERT_TRUE(fs::is_regular_file(native));
    EXPECT_EQ(fs::file_size(native), 0u);
    struct stat status {};
    ASSERT_EQ(stat(native.c_str(), &status), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST_F(TransferTest, TemporaryFolderThatIsAFileGivesNoPath) {
  fs::remove_all(Home() / "Temp");
  // A plain file now stands where the folder is expected, so nothing can be created below it.
  std::ofstream(Home() / "Temp") << "not a folder";
  // Filled beforehand, to show that a failure clears the caller's string.
  std::u16string path = u"left over";
  EXPECT_EQ(MakeTemporaryFile(path), E_FAIL);
  EXPECT_TRUE(path.empty());
}

TEST_F(TransferTest, FtpObjectRefusesHttpUrlsAndBadRenames) {
  CZLFtpConnection ftp;
  ASSERT_EQ(ftp.Open(u"http://127.0.0.1:9/a", nullptr, nullptr), S_OK);
  EXPECT_EQ(ftp.GetFile(u"/tmp/never-written"), E_FAIL);
  EXPECT_EQ(ftp.PutFile(u"/tmp/never-read"), E_FAIL);
  EXPECT_EQ(ftp.DeleteFile(), E_FAIL);
  EXPECT_EQ(ftp.RemoveDir(), E_FAIL);
  EXPECT_FALSE(ftp.HasConnectionHandle());
  // The URL is still an http one, so E_POINTER shows that the path is tested before the scheme.
  EXPECT_EQ(ftp.GetFile(u""), E_POINTER);
  EXPECT_EQ(ftp.PutFile(nullptr), E_POINTER);
  EXPECT_EQ(ftp.Rename(u""), E_POINTER);
  EXPECT_EQ(ftp.Rename(u"::not a url"), E_INVALIDARG);
  // This URL parses but names no file, and gets the same code as text that is no URL.
  EXPECT_EQ(ftp.Rename(u"ftp://127.0.0.1:9/"), E_INVALIDARG);
}

}  // namespace
