// The core's file and string helpers on a real temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FileUtilities.h"
#include "StreamPersistence.h"
#include "persist_fixtures.h"
#include "StringHelpers.h"
#include "platform/com.h"
#include "platform/stream.h"
#include "test_support.h"

using platform::ComPtr;

// Calls free helper functions directly and checks the result code together with what the call
// leaves behind: folders on disk, recorded sleeps, stream sizes, freed memory. The tests share no
// state, so they can run in any order. Those that touch the disk own a TempDir, and the retry test
// passes in a recorder for the sleeps, so it doesn't really wait.
TEST(Utilities, PathDirectoryPrefixesWalk) {
  struct Case {
    std::u16string path;
    std::vector<std::u16string> prefixes;
  };
  const Case cases[] = {
      {u"c:\\a\\b\\c.xml", {u"c:\\a", u"c:\\a\\b"}},
      {u"c:\\a\\b\\", {u"c:\\a", u"c:\\a\\b"}},
      {u"file://c:/a/b/c.xml", {u"c:/a", u"c:/a/b"}},
      {u"\\\\server\\share\\dir\\file", {u"\\\\server\\share", u"\\\\server\\share\\dir"}},
      {u"\\\\server", {}},
      {u"file.xml", {}},
      {u"/var/a/f", {u"/var", u"/var/a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PathDirectoryPrefixes(c.path), c.prefixes);
  EXPECT_EQ(CreatePathDirectories(nullptr), E_POINTER);
  EXPECT_EQ(CreatePathDirectories(u""), E_POINTER);
}

TEST(Utilities, CreatePathDirectoriesMakesTheFoldersNotTheFile) {
  platform::test::TempDir temp;
  const std::u16string path = temp.path().u16string() + u"\\one\\two\\file.xml";
  EXPECT_EQ(CreatePathDirectories(path.c_str()), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(temp / "one" / "two"));
  EXPECT_FALSE(std::filesystem::exists(temp / "one" / "two" / "file.xml"));
  EXPECT_EQ(CreatePathDirectories(path.c_str()), S_OK);  // existing folders are fine
}

TEST(Utilities, DeleteFileWithRetrySleepsAfterEachFailure) {
  platform::test::TempDir temp;
  std::vector<DWORD> sleeps;
  auto record = [&](DWORD ms) { sleeps.push_back(ms); };
  const std::u16string missing = (temp / "missing").u16string();
  EXPECT_EQ(DeleteFileWithRetry(missing.c_str(), record), E_FAIL);
  // A file that isn't there counts as a failure, and the wait follows the third attempt too.
  EXPECT_EQ(sleeps, (std::vector<DWORD>{300, 300, 300}));
  // Both halves use the same recorder, so the three old entries must go before the check for no
  // sleeps.
  sleeps.clear();
  // The unnamed ofstream closes at the end of this statement, so the file is no longer open when
  // it is deleted.
  std::ofstream(temp / "present") << "x";
  const std::u16string present = (temp / "present").u16string();
  EXPECT_EQ(DeleteFileWithRetry(present.c_str(), record), S_OK);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(std::filesystem::exists(temp / "present"));
}

TEST(Utilities, ReadStreamObjectBytes) {
  ComPtr<IStream> source;
  ComPtr<IStream> target;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, source.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, target.ReleaseAndGetAddressOf()), S_OK);
  ULONG written = 0;
  source->Write("abc", 3, &written);
  // Write leaves the position at 3; without this rewind the copies below would find nothing to
  // read.
  LARGE_INTEGER start{};
  source->Seek(start, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(ReadStreamObjectBytes(target.Get(), source.Get(), 0), S_FALSE);
  // Four bytes are asked for and three are there. The Stat below shows that such a call must leave
  // the target empty, with no partial copy.
  EXPECT_EQ(ReadStreamObjectBytes(target.Get(), source.Get(), 4), E_FAIL);
  STATSTG stat{};
  target->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
  ComPtr<IUnknown> notAStream;
  ASSERT_EQ(CoCreateInstance(fixtures::CLSID_TestLeaf, nullptr, CLSCTX_ALL, IID_IUnknown,
                             notAStream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(ReadStreamObjectBytes(notAStream.Get(), source.Get(), 3), E_NOINTERFACE);
  // There is no rewind before this call, so the refused calls above must have left the source at
  // its start.
  EXPECT_EQ(ReadStreamObjectBytes(target.Get(), source.Get(), 3), S_OK);
  target->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 3u);
}

TEST(Utilities, ConcatBstrAndBlobRecords) {
  BSTR joined = nullptr;
  // The test keeps no pointer to the strings it passes in, so it can't free them itself. A null
  // second part adds nothing.
  EXPECT_EQ(ConcatBstr(&joined, SysAllocString(u".//"), nullptr), &joined);
  EXPECT_EQ(std::u16string(joined), u".//");
  // The old result is both an input and the place for the output, so the helper must read it
  // before it overwrites the pointer.
  EXPECT_EQ(ConcatBstr(&joined, joined, SysAllocString(u"TASK")), &joined);
  EXPECT_EQ(std::u16string(joined), u".//TASK");
  SysFreeString(joined);

  FreeBlobRecord(nullptr);
  auto* record = static_cast<ZLBlobRecord*>(CoTaskMemAlloc(sizeof(ZLBlobRecord)));
  ASSERT_NE(record, nullptr);
  record->size = 4;
  // The data is a block of its own beside the record, so freeing the record has to release two
  // allocations.
  record->data = static_cast<BYTE*>(CoTaskMemAlloc(4));
  FreeBlobRecord(record);  // the sanitizer build reports a leak otherwise
}
