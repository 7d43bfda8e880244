// File handles: dispositions, share modes inside and across processes,
// reads, writes, positions and sizes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files_fixture.h"
#include "platform/files.h"

// Handed to posix_spawn so that the holder program runs with this process's environment.
extern char** environ;

namespace platform::test {
namespace {

class HandlesTest : public FilesTest {
 protected:
  std::u16string File(const char* name) const { return Wide((Scratch() / name).string()); }

  // OPEN_ALWAYS is the default because it creates a missing file and keeps the contents of one
  // that exists, so share-mode checks need no set-up step.
  HANDLE Open(const std::u16string& path, DWORD access, DWORD share,
              DWORD disposition = OPEN_ALWAYS) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
};

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

// Two opens can coexist when each one's access is covered by the other's share mode, and the table
// tests both directions. In {R, SR, W, SR} the first open does not share the writing that the
// second asks for. In the last row the first open shares everything, but the second shares only
// reading while a writer is present.
TEST_F(HandlesTest, ShareModesInsideTheProcess) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
  } cases[] = {
      {R, SR, R, SR, true},           {R, SR, W, SR, false},     {W, 0, R, SR | SW, false},
      {R, SR | SW, W, SR | SW, true}, {W, SR, R, SR | SW, true}, {R, SR | SW, R, SR, true},
      {R | W, SR | SW, R, SR, false},  // the new open refuses the writer already there
  };
  // All rows use one file, so both handles must be closed before the next row or a leftover open
  // would decide its result.
  const std::u16string path = File("shared.txt");
  for (const Case& c : cases) {
    HANDLE first = Open(path, c.firstAccess, c.firstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.secondAccess, c.secondShare);
    if (c.opens) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE) << c.firstAccess << "/" << c.firstShare << " then "
                                              << c.secondAccess << "/" << c.secondShare;
      CloseHandle(second);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE) << c.firstAccess << "/" << c.firstShare << " then "
                                              << c.secondAccess << "/" << c.secondShare;
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
  }

  // Deleting needs every open to share deletion; so does moving.
  HANDLE held = Open(path, R, SR);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(path.c_str(), File("moved.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  // The same delete succeeds once the open handle shares deletion; existence is checked after that
  // handle is closed.
  held = Open(path, R, SR | SD);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  CloseHandle(held);
  EXPECT_FALSE(std::filesystem::exists(Scratch() / "shared.txt"));

  // A refused open never truncates the file it was refused.
  WriteBytes(Scratch() / "kept.txt", "keep");
  // CREATE_ALWAYS would empty the file if it were let through, so the share check has to come
  // before any truncation.
  held = Open(File("kept.txt"), R, SR);
  EXPECT_EQ(Open(File("kept.txt"), W, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(Scratch() / "kept.txt"), "keep");
}

// Runs the holder program with the file open as given until Stop().
class Holder {
 public:
  Holder(const std::string& path, const char* access, DWORD share) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited in[1],
    // it would hold its own standard input open and never see it end. The dup2 actions below
    // produce descriptors 0 and 1 without that flag.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Named so that the text outlives the spawn call, since argv holds a bare pointer into it. The
    // holder parses these digits in base 10.
    const std::string shareText = std::to_string(share);
    char* argv[] = {const_cast<char*>(FILES_HOLDER), const_cast<char*>(path.c_str()),
                    const_cast<char*>(access), const_cast<char*>(shareText.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, FILES_HOLDER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. With out[1] still open here, a holder that died early
    // would not show up as end of output, and FirstLine would sit out its timeout.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Holder() { Stop(); }

  // The holder's first line, waited for at most ten seconds.
  std::string FirstLine() {
    // Reading one byte at a time leaves whatever follows the newline in the pipe. A timeout, an
    // error or the end of output returns the text gathered so far, which then fails the caller's
    // comparison.
    std::string line;
    pollfd fd{stdout_, POLLIN, 0};
    char c;
    while (poll(&fd, 1, 10000) == 1 && read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Closing the holder's standard input ends its read loop, after which it closes the file and
  // exits, so the wait must come after the close. The result is the raw wait status, where 0 means
  // a normal exit with code 0. Clearing pid_ lets the destructor call this again after an explicit
  // Stop without waiting twice.
  int Stop() {
    if (pid_ <= 0) return status_;
    close(stdin_);
    close(stdout_);
    waitpid(pid_, &status_, 0);
    pid_ = 0;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1, status_ = 0;
};

TEST_F(HandlesTest, ShareModesAcrossProcesses) {
  const std::string path = (Scratch() / "held.txt").string();
  {
    Holder holder(path, "w", 0);
    // Waiting for "ready" guarantees that the other process has the file open before this one
    // tries; otherwise the result would depend on timing.
    ASSERT_EQ(holder.FirstLine(), "ready");
    EXPECT_EQ(Open(Wide(path), R, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(holder.Stop(), 0);
  }
  HANDLE mine = Open(Wide(path), R, 0);
  EXPECT_NE(mine, INVALID_HANDLE_VALUE);  // free again once the holder is gone
  {
    // An open that locks (it does not share writing) meets this one's lock.
    Holder holder(path, "r", SR);
    // 32 is ERROR_SHARING_VIOLATION, printed by the holder from its own GetLastError. The handle
    // held here shares nothing, so even a reader is refused.
    EXPECT_EQ(holder.FirstLine(), "failed 32");
  }
  CloseHandle(mine);
  {
    // Readers that share reading do not hold each other off.
    Holder holder(path, "r", SR);
    ASSERT_EQ(holder.FirstLine(), "ready");
    HANDLE reader = Open(Wide(path), R, SR);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
  }
}

// The steps build on one another: d.txt starts out missing, is created, grows to "hello" and then
// "hello!", and is finally emptied. Reordering them changes what later checks see.
TEST_F(HandlesTest, Dispositions) {
  const std::u16string path = File("d.txt");
  const std::u16string missingFolder = File("missing/d.txt");
  HANDLE h = Open(path, W, 0, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing folder on the way gives a different error from a missing file in an existing folder,
  // even when the disposition would create the file.
  EXPECT_EQ(Open(missingFolder, R, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(missingFolder, W, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  h = Open(path, W, 0, OPEN_ALWAYS);  // creates
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A successful OPEN_ALWAYS still reports through the last error: success when it created the
  // file, ERROR_ALREADY_EXISTS when it found one, as in the second open below.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(h);

  EXPECT_EQ(Open(path, W, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  h = Open(path, R | W, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The call log appends at the end.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 5u);
  EXPECT_TRUE(WriteFile(h, "!", 1, &written, nullptr));
  // Reading from offset 1 of "hello!" yields the five characters "ello!", which also shows that
  // the append landed at the end.
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "ello!");
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);  // the end reads nothing and succeeds
  // The position is 6 after the reads, so moving back by 10 would land at -4.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  h = Open(path, W, 0, TRUNCATE_EXISTING);
  // Starts out nonzero so that the check below proves that the call wrote the high half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 0u);
  EXPECT_EQ(high, 0u);
  CloseHandle(h);
  h = Open(path, W, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);

  // A file handle cannot be waited on; a closed handle is gone.
  h = Open(path, R, SR, OPEN_EXISTING);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(h, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Joining an empty name to the scratch folder gives the folder's own path with a trailing
  // separator.
  EXPECT_EQ(Open(File(""), R, SR, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder
}

TEST_F(HandlesTest, LargeSparseFileSize) {
  HANDLE h = Open(File("sparse.bin"), R | W, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The high half counts units of 4 GiB and 0x40000000 is 1 GiB, so the position is 5 GiB. That
  // does not fit in 32 bits, so both halves must be carried through the seek and the size query.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
  if (!SetEndOfFile(h)) {
    CloseHandle(h);
    GTEST_SKIP() << "the file system cannot make a sparse 5 GiB file (error " << GetLastError()
                 << ")";
  }
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x40000000u);
  EXPECT_EQ(sizeHigh, 1u);
  CloseHandle(h);
}

TEST_F(HandlesTest, HandleTimesAndChangeNotifications) {
  HANDLE h = Open(File("t.txt"), W, 0, CREATE_ALWAYS);
  FILETIME creation{}, access{}, write{};
  ASSERT_TRUE(GetFileTime(h, &creation, &access, &write));
  // One step of the high half is 2^32 ticks of 100 ns, about 429 seconds counted from 1601, so a
  // present-day time cannot leave it zero.
  EXPECT_NE(write.dwHighDateTime, 0u);
  CloseHandle(h);

  // CreateDirectoryW makes one level at a time, so the parent comes first.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\IDS", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\IDS\\RINCSReceiver", nullptr));
  HANDLE change =
      FindFirstChangeNotificationW(u"C:\\IDS\\RINCSReceiver", FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  // Nothing has changed since the watch began, so the handle must not be signalled yet; creating
  // the folders above does not count.
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT);
  // Written through the native path and not through the Windows-style calls, so the signal has to
  // come from watching the real folder.
  WriteBytes(Home() / "drives/c/IDS/RINCSReceiver/game.xml", "<g/>");
  // Delivery may lag behind the write, hence the long limit; the wait returns as soon as the
  // change arrives.
  EXPECT_EQ(WaitForSingleObject(change, 10000), WAIT_OBJECT_0);
  FindCloseChangeNotification(change);
}

}  // namespace
}  // namespace platform::test
