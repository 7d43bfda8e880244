// Folders, listings, attributes and times on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files_fixture.h"
#include "platform/files.h"

namespace platform::test {
namespace {

class ListingTest : public FilesTest {
 protected:
  // The native path keeps its forward slashes, and the tests append backslashes to it, so many of
  // the paths passed on mix both separators.
  std::u16string Folder() const { return Wide(Scratch().string()); }

  // Names FindFirstFileW/FindNextFileW give for `wildcard` in the scratch
  // folder, or the error of the first call.
  std::vector<std::string> List(const std::u16string& wildcard, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    const std::u16string pattern = Folder() + u"\\" + wildcard;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      // Read straight after the failed call, before anything else can replace the last error. A
      // successful listing leaves the caller's variable untouched.
      if (error) *error = GetLastError();
      return names;
    }
    // The first call has already filled data with an entry, so it is stored before the next one is
    // asked for.
    do names.push_back(Narrow(data.cFileName));
    while (FindNextFileW(find, &data));
    // A false result ends the loop whether the listing ran out or failed, and the last error tells
    // the two apart. It is checked before FindClose, which might change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
  }
};

TEST_F(ListingTest, ListingsComeInTheWindowsOrder) {
  for (const char* name : {"b.xdrv", "A.xdrv", "_x.xdrv", "a.txt"})
    WriteBytes(Scratch() / name, "x");
  std::filesystem::create_directory(Scratch() / "Z");

  using Names = std::vector<std::string>;
  EXPECT_EQ(List(u"*"), (Names{".", "..", "a.txt", "A.xdrv", "b.xdrv", "Z", "_x.xdrv"}));
  // "*.*" also finds names without a dot, such as the folder Z.
  EXPECT_EQ(List(u"*.*"), (Names{".", "..", "a.txt", "A.xdrv", "b.xdrv", "Z", "_x.xdrv"}));
  EXPECT_EQ(List(u"*.xdrv"), (Names{"A.xdrv", "b.xdrv", "_x.xdrv"}));
  EXPECT_EQ(List(u"*.XDRV"), (Names{"A.xdrv", "b.xdrv", "_x.xdrv"}));

  // Names equal once upper-cased keep their own code-unit order.
  WriteBytes(Scratch() / "a.xdrv", "x");
  // Both names upper-case to A.XDRV, so "A" (0x41) goes before "a" (0x61). "?" stands for exactly
  // one character here, which leaves out _x.xdrv.
  EXPECT_EQ(List(u"?.xdrv"), (Names{"A.xdrv", "a.xdrv", "b.xdrv"}));

  DWORD error = 0;
  // A pattern without matches in an existing folder reports a missing file; a missing folder,
  // below, reports a missing path.
  EXPECT_TRUE(List(u"*.none", &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  const std::u16string missing = Folder() + u"\\missing\\*";
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(missing.c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // The listing is a snapshot: what changes after the first call is not seen.
  const std::u16string pattern = Folder() + u"\\*.xdrv";
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  std::filesystem::remove(Scratch() / "b.xdrv");
  WriteBytes(Scratch() / "c.xdrv", "x");
  Names seen{Narrow(data.cFileName)};
  while (FindNextFileW(find, &data)) seen.push_back(Narrow(data.cFileName));
  FindClose(find);
  // b.xdrv is still listed although it was removed, and c.xdrv is absent although it was there
  // before the second call.
  EXPECT_EQ(seen, (Names{"A.xdrv", "a.xdrv", "b.xdrv", "_x.xdrv"}));
}

TEST_F(ListingTest, EntriesCarrySizesAndAttributes) {
  WriteBytes(Scratch() / "five.bin", "12345");
  WIN32_FIND_DATAW data;
  // An exact name without wildcards works as a pattern and finds that one entry, here after a
  // forward slash.
  const std::u16string pattern = Folder() + u"/five.bin";
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  FindClose(find);
  // The first close ended the handle's life, so a second one must fail and not succeed quietly.
  EXPECT_FALSE(FindClose(find));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ListingTest, Attributes) {
  const auto file = Scratch() / "f.txt";
  WriteBytes(file, "x");
  const std::u16string wide = Wide(file.string());
  EXPECT_EQ(GetFileAttributesW((Folder() + u"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((Folder() + u"\\missing\\f").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(Folder().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  // The read-only attribute is derived from the missing write permission, so a plain chmod is
  // enough to make it appear.
  chmod(file.c_str(), 0444);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  // Clearing read-only gives write permission back to the owner alone: 0444 becomes 0644, not
  // 0666.
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // HIDDEN is accepted but leaves no trace in the mode; READONLY takes away the write bit.
  EXPECT_EQ(ModeOf(file), 0444u);
}

// A file system that keeps no birth times.
class NoBirthTimes final : public FileStatusSource {
 public:
  explicit NoBirthTimes(FileStatusSource& inner) : inner_(inner) {}
  // The wrapped source does the real query, then the birth time is dropped from its answer. The
  // error code passes through unchanged, so a failed query looks the same as before.
  int Query(int dirFd, const char* path, bool emptyPath, FileStatus& status) noexcept override {
    const int error = inner_.Query(dirFd, path, emptyPath, status);
    status.born.reset();
    return error;
  }

 private:
  // Held by reference, so the wrapped source must outlive this object.
  FileStatusSource& inner_;
};

TEST_F(ListingTest, Times) {
  const auto file = Scratch() / "t.txt";
  WriteBytes(file, "x");
  // 2001-02-03 04:05:06 UTC
  const timespec times[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // FILETIME counts 100 ns ticks from 1601: 11644473600 is the number of seconds from 1601 to
  // 1970, and there are 10,000,000 ticks in a second.
  const std::uint64_t expected = (981173106ull + 11644473600ull) * 10000000ull;

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Wide(file.string()).c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  // Joins the two 32-bit halves; the high one is widened before the shift so that its bits are not
  // lost.
  auto ticks = [](const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  EXPECT_EQ(ticks(data.ftLastWriteTime), expected);
  EXPECT_EQ(ticks(data.ftLastAccessTime), expected);

  // The current source is captured before the replacement is installed, so queries go through the
  // wrapper to the original and not back into the wrapper.
  NoBirthTimes source(CurrentFileStatusSource());
  FileStatusSource* previous = SetFileStatusSource(&source);
  find = FindFirstFileW(Wide(file.string()).c_str(), &data);
  FindClose(find);
  struct _stat status {};
  ASSERT_EQ(_wstat(Wide(file.string()).c_str(), &status), 0);
  SetFileStatusSource(previous);
  // Without a birth time the creation time falls back to a time set above. Access and write times
  // were set equal, so this does not show which of them is used. It cannot be the inode change
  // time, which utimensat moved to the present.
  EXPECT_EQ(ticks(data.ftCreationTime), expected);
  EXPECT_EQ(status.st_ctime, 981173106);
  EXPECT_EQ(status.st_mtime, 981173106);
  EXPECT_EQ(status.st_size, 1);

  // 123456700 ns is a whole number of 100 ns ticks (1234567), so the round trip loses nothing;
  // finer digits could not survive it.
  const FILETIME round = FileTimeFromTimespec(timespec{981173106, 123456700});
  EXPECT_EQ(TimespecFromFileTime(round).tv_sec, 981173106);
  EXPECT_EQ(TimespecFromFileTime(round).tv_nsec, 123456700);
}

TEST_F(ListingTest, FoldersAndNames) {
  const std::u16string base = Folder();
  const std::u16string one = base + u"\\one";
  EXPECT_TRUE(CreateDirectoryW(one.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(one.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The parent "two" does not exist, and intermediate folders are not created.
  EXPECT_FALSE(CreateDirectoryW((base + u"\\two\\three").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  WriteBytes(Scratch() / "one/a.txt", "a");
  WriteBytes(Scratch() / "one/b.txt", "b");
  // A move does not replace an existing target. The next one, to a free name, succeeds and carries
  // the contents along.
  EXPECT_FALSE(MoveFileW((one + u"\\a.txt").c_str(), (one + u"\\b.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileW((one + u"\\a.txt").c_str(), (one + u"\\c.txt").c_str()));
  EXPECT_EQ(ReadBytes(Scratch() / "one/c.txt"), "a");
  // b.txt and c.txt are still inside, so the folder can be removed only after both are deleted
  // below.
  EXPECT_FALSE(RemoveDirectoryW(one.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(DeleteFileW(one.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW((one + u"\\b.txt").c_str()));
  EXPECT_TRUE(DeleteFileW((one + u"\\c.txt").c_str()));
  EXPECT_FALSE(DeleteFileW((one + u"\\c.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(one.c_str()));
  EXPECT_FALSE(PathFileExistsW(one.c_str()));

  // Inside the data root folders are private; elsewhere they follow the umask.
  EXPECT_TRUE(CreateDirectoryW(u"C:\\IDS", nullptr));
  EXPECT_EQ(ModeOf(Home() / "drives/c/IDS"), 0700u);
  // A fixed mask makes the result predictable: 0777 without 022 is 0755. The mask belongs to the
  // whole process, so it is put back straight after the call, before the check.
  const mode_t mask = umask(022);
  EXPECT_TRUE(CreateDirectoryW(one.c_str(), nullptr));
  umask(mask);
  EXPECT_EQ(ModeOf(Scratch() / "one"), 0755u);
}

}  // namespace
}  // namespace platform::test
