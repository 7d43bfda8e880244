/*
 * Runs the FTP transfer object against an FTP server that serves a temporary folder, then checks
 * the outcome on disk at both ends. A test first starts the server or skips, since the URLs carry
 * its port, then gets an opened object from the fixture's helper and calls one transfer or folder
 * operation on it. Opening only records the address and credentials as far as these tests can
 * tell: a wrong password shows up at connect time. Results are judged by return code, last error
 * text and the files left behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CZLFtpConnection.h"
#include "TransferObjects.h"
#include "loopback_sockets.h"
#include "outside_server.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::test::OutsideServer;
using platform::test::ScopedEnv;
using platform::test::TempDir;

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }
std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class FtpTest : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // Proxy settings of the machine running the tests could send loopback traffic elsewhere, so
    // both spellings are overridden until TearDown clears env_.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    server_ = std::make_unique<OutsideServer>(OutsideServer::FtpServer(root_.path(), "feeder", "pa55"));
  }
  // Undoes SetUp in reverse: the server goes first, while the environment and registry it was
  // created under are still in place.
  void TearDown() override {
    server_.reset();
    env_.clear();
    FreshRegistry::TearDown();
  }
  // The upper-case scheme also makes these tests check that MakeTransferObject accepts it in that
  // case.
  std::string Url(const std::string& path) const {
    return "FTP://127.0.0.1:" + std::to_string(server_->Port()) + path;
  }
  // The checks are EXPECT because gtest's ASSERT macros need a function returning void. Open must
  // succeed for a wrong password too, as the login is only tried later.
  std::shared_ptr<CZLInetConnection> Object(const std::string& path,
                                            const char16_t* password = u"pa55") {
    std::shared_ptr<CZLInetConnection> object;
    EXPECT_EQ(MakeTransferObject(Wide(Url(path)).c_str(), object), S_OK);
    EXPECT_NE(dynamic_cast<CZLFtpConnection*>(object.get()), nullptr);
    // Pauses made through this hook take no time, so failing cases finish quickly.
    object->SetSleepForTest([](DWORD) {});
    EXPECT_EQ(object->Open(Wide(Url(path)).c_str(), u"feeder", password), S_OK);
    return object;
  }

  // root_ is the folder the server serves, local_ the client's side of a transfer.
  TempDir root_, local_;
  std::unique_ptr<OutsideServer> server_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(FtpTest, UploadMakesTheFolderChainAndReplacesTheFile) {
  ZL_START_OR_SKIP(*server_);
  WriteAll(local_ / "c.xml", "abc");
  auto object = Object("/a/b/c.xml");
  ASSERT_EQ(object->PutFile(Wide(local_ / "c.xml").c_str()), S_OK)
      << platform::Utf16ToUtf8(object->LastError());
  EXPECT_TRUE(fs::is_directory(root_ / "a"));
  EXPECT_TRUE(fs::is_directory(root_ / "a/b"));
  EXPECT_EQ(ReadAll(root_ / "a/b/c.xml"), "abc");

  // The same object uploads again, now with the folders and the file already there. Appending
  // would leave "abcsecond".
  WriteAll(local_ / "c.xml", "second");
  ASSERT_EQ(object->PutFile(Wide(local_ / "c.xml").c_str()), S_OK);
  EXPECT_EQ(ReadAll(root_ / "a/b/c.xml"), "second");
}

TEST_F(FtpTest, DownloadReplacesTheLocalCopyOnlyWhenComplete) {
  ZL_START_OR_SKIP(*server_);
  fs::create_directories(root_ / "feeds");
  std::string bytes;
  // The cast wraps every 256 steps, so 3000 bytes hold each byte value at least 11 times. Zeros,
  // CR and LF are among them, so a text-mode conversion would show.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i));
  WriteAll(root_ / "feeds/f.xml", bytes);
  const fs::path local = local_ / "in/f.xml";
  fs::create_directories(local.parent_path());
  WriteAll(local, std::string(50, 'o'));
  auto object = Object("/feeds/f.xml");
  ASSERT_EQ(object->GetFile(Wide(local).c_str()), S_OK) << platform::Utf16ToUtf8(object->LastError());
  EXPECT_EQ(ReadAll(local), bytes);

  auto missing = Object("/feeds/missing.xml");
  EXPECT_EQ(missing->GetFile(Wide(local).c_str()), E_FAIL);
  EXPECT_EQ(ReadAll(local), bytes);
  // Listing the folder proves that the failed download left no partial or temporary file beside
  // the good copy.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(local.parent_path()))
    entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"f.xml"});
}

TEST_F(FtpTest, RefusedUploadGivesTheRefusingReplysCode) {
  ZL_START_OR_SKIP(*server_);
  // A file named "a" stands where the upload needs a folder, so the chain a/b cannot be made.
  WriteAll(root_ / "a", "a regular file");
  WriteAll(local_ / "c.xml", "abc");
  auto object = Object("/a/b/c.xml");
  // The low 16 bits carry the FTP reply: 0x226 is 2*256 + 2*16 + 6 = 550. A missing local file,
  // next, has no reply to pass on and gives plain E_FAIL.
  EXPECT_EQ(object->PutFile(Wide(local_ / "c.xml").c_str()), static_cast<HRESULT>(0x80070226u));
  EXPECT_EQ(object->PutFile(Wide(local_ / "absent.xml").c_str()), E_FAIL);
}

TEST_F(FtpTest, WrongPasswordAndNothingListeningFailToConnect) {
  ZL_START_OR_SKIP(*server_);
  auto wrong = Object("/x.xml", u"wrong");
  EXPECT_EQ(wrong->Connect(), E_FAIL);
  EXPECT_EQ(wrong->GetFile(Wide(local_ / "x.xml").c_str()), E_FAIL);
  // The word searched for is the password itself, which must not leak into the error text.
  EXPECT_EQ(platform::Utf16ToUtf8(wrong->LastError()).find("wrong"), std::string::npos);

  std::uint16_t port = 0;
  // Listening picks a port and closing the socket at once leaves it with no listener, so the
  // connection is refused.
  close(platform::test::ListenLoopback(port));
  CZLFtpConnection dead;
  const std::u16string url = Wide("ftp://127.0.0.1:" + std::to_string(port) + "/x.xml");
  ASSERT_EQ(dead.Open(url.c_str(), u"feeder", u"pa55"), S_OK);
  EXPECT_EQ(dead.Connect(), E_FAIL);
  EXPECT_EQ(dead.GetFile(Wide(local_ / "x.xml").c_str()), E_FAIL);
  EXPECT_FALSE(fs::exists(local_ / "x.xml"));
}

TEST_F(FtpTest, RenameDeleteAndRemoveFolder) {
  ZL_START_OR_SKIP(*server_);
  fs::create_directories(root_ / "a/b");
  WriteAll(root_ / "a/b/c.xml", "abc");
  auto object = Object("/a/b/c.xml");
  const std::u16string path = object->UrlPath();
  ASSERT_EQ(object->Rename(Wide(Url("/a/b/d.xml")).c_str()), S_OK)
      << platform::Utf16ToUtf8(object->LastError());
  EXPECT_FALSE(fs::exists(root_ / "a/b/c.xml"));
  EXPECT_EQ(ReadAll(root_ / "a/b/d.xml"), "abc");
  // Renaming leaves the object on its old path, which is why the steps below make new objects for
  // d.xml.
  EXPECT_EQ(object->UrlPath(), path);

  EXPECT_EQ(Object("/a/b/d.xml")->DeleteFile(), S_OK);
  EXPECT_FALSE(fs::exists(root_ / "a/b/d.xml"));
  EXPECT_EQ(Object("/a/b/d.xml")->DeleteFile(), E_FAIL);
  // The folder can go only after its last file was deleted above; its parent must stay.
  EXPECT_EQ(Object("/a/b")->RemoveDir(), S_OK);
  EXPECT_FALSE(fs::exists(root_ / "a/b"));
  EXPECT_TRUE(fs::exists(root_ / "a"));

  // The server logs asynchronously: count the lines of commands and logins.
  auto commands = [&] {
    const std::string log = server_->Output();
    size_t count = 0;
    // Each search resumes one character past the last hit, so one login with one RNFR and one RNTO
    // counts as 3.
    for (const char* word : {"logged in", "RNFR", "RNTO"})
      for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) ++count;
    return count;
  };
  const size_t before = commands();
  auto fresh = Object("/a/x.xml");
  // Bad targets must be refused before any connection is made, so neither the handle nor the
  // server's log may change.
  EXPECT_EQ(fresh->Rename(u"::not a url"), E_INVALIDARG);
  EXPECT_EQ(fresh->Rename(u""), E_POINTER);
  EXPECT_FALSE(fresh->HasConnectionHandle());
  EXPECT_EQ(commands(), before);
}

}  // namespace
