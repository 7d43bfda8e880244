// The file stream on a temporary folder: what is delivered when it opens,
// when the file changes and at the interval, in pieces, while another
// handle holds the file; Close during a pass; and what writes leave in the
// file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include "CZLFileChangeWatcher.h"
#include "file_fixture.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace zlsfile_test {
namespace {

using FileStreamDelivery = FileFixture;
using FileStreamWrites = FileFixture;

std::vector<std::string> BytesOf(const std::vector<Delivery>& deliveries) {
  std::vector<std::string> texts;
  for (const Delivery& delivery : deliveries) texts.push_back(delivery.bytes);
  return texts;
}

TEST_F(FileStreamDelivery, OnceAtOpenThenOnlyWhenTheWatchedFileChanges) {
  Store("a.xml", "one");
  ASSERT_EQ(SetReadPath(PathOf("a.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(Deliveries()[0].bytes, "one");
  EXPECT_EQ(Deliveries()[0].address, PathOf("a.xml"));

  // Another file of the folder wakes the watcher; only the watched file's
  // change is passed on.
  Store("b.xml", "other");
  Store("a.xml", "two");
  ASSERT_TRUE(WaitForDeliveries(2));
  Store("b.xml", "other again");
  Store("a.xml", "six");
  ASSERT_TRUE(Eventually([&] { return !Deliveries().empty() && Deliveries().back().bytes == "six"; }));
  EXPECT_EQ(BytesOf(Deliveries()), (std::vector<std::string>{"one", "two", "six"}));
  LONG received = 0;
  ASSERT_EQ(stream_->get_BytesReceived(&received), S_OK);
  EXPECT_EQ(received, 9);
}

size_t Overflows(const std::vector<std::string>& statuses) {
  size_t count = 0;
  for (const std::string& status : statuses) count += status.find("Receive queue overflow") != std::string::npos;
  return count;
}

size_t QueueWarnings(const platform::test::LogCapture& log) {
  size_t count = 0;
  for (const std::string& line : log.Lines()) count += line.find("receive queue full") != std::string::npos;
  return count;
}

// A feed fetched again and again, each fetch three times the limit of the
// blocking reads' queue, goes to the sink piece by piece: with no blocking
// read since the open, the full queue raises no alarm (its first bytes wait
// for a reader that comes later). Once a blocking read has used the queue,
// a reader that then stops reading gets its overflow report.
TEST_F(FileStreamDelivery, DataForTheSinksRaisesNoOverflowUntilABlockingReadUsesTheQueue) {
  constexpr int kFetches = 100;
  std::string feed(30000, '\0');
  for (size_t i = 0; i < feed.size(); ++i) feed[i] = static_cast<char>('a' + i % 26);
  Store("feed.xml", feed);
  ASSERT_EQ(SetReadPath(PathOf("feed.xml")), S_OK);
  platform::test::LogCapture log;
  ASSERT_EQ(stream_->Open(), S_OK);
  for (int fetch = 1; fetch < kFetches; ++fetch) {
    ASSERT_TRUE(WaitForDeliveries(3 * static_cast<size_t>(fetch))) << fetch;
    feed[0] = static_cast<char>('A' + fetch % 26);
    Store("feed.xml", feed);
  }
  ASSERT_TRUE(WaitForDeliveries(3 * kFetches));
  EXPECT_EQ(Overflows(Statuses()), 0u);
  EXPECT_EQ(QueueWarnings(log), 0u);

  // A reader that comes now finds the first fetch's first bytes.
  ASSERT_EQ(stream_->put_RxWait(0), S_OK);
  BYTE byte = 0;
  EXPECT_EQ(stream_->ReadChar(&byte), S_OK);
  EXPECT_EQ(byte, 'a');
  ASSERT_EQ(stream_->ClearRxQueue(), S_OK);
  const size_t before = DeliveryCount();
  feed[0] = '#';
  Store("feed.xml", feed);
  ASSERT_TRUE(WaitForDeliveries(before + 3));
  ASSERT_TRUE(Eventually([&] { return Overflows(Statuses()) > 0; }));
  EXPECT_EQ(QueueWarnings(log), 1u);
  // What fitted waits for the reader, in order.
  EXPECT_EQ(stream_->ReadChar(&byte), S_OK);
  EXPECT_EQ(byte, '#');
}

TEST_F(FileStreamDelivery, AMissingFileIsCreatedEmptyAndDeliveredOnceItHasContent) {
  ASSERT_EQ(SetReadPath(PathOf("new.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  // The pass at open creates the file, and its creation wakes the watcher
  // for a second pass; both find it empty.
  ASSERT_TRUE(Eventually([&] { return file_->PassesForTest() >= 2; }));
  EXPECT_EQ(Contents("new.xml"), "");
  EXPECT_EQ(DeliveryCount(), 0u);
  Store("new.xml", "<feed/>");
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(BytesOf(Deliveries()), std::vector<std::string>{"<feed/>"});
}

TEST_F(FileStreamDelivery, ALargeFileComesInPiecesOfTenThousandBytes) {
  std::string content(25000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  Store("big.xml", content);
  ASSERT_EQ(SetReadPath(PathOf("big.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(3));
  const std::vector<Delivery> deliveries = Deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].bytes.size(), 10000u);
  EXPECT_EQ(deliveries[1].bytes.size(), 10000u);
  EXPECT_EQ(deliveries[2].bytes.size(), 5000u);
  EXPECT_EQ(deliveries[0].bytes + deliveries[1].bytes + deliveries[2].bytes, content);
  for (const Delivery& delivery : deliveries) EXPECT_EQ(delivery.address, PathOf("big.xml"));
}

TEST_F(FileStreamDelivery, AnIntervalDeliversAnUnchangedFileAgainAndAgain) {
  Store("a.xml", "same");
  ASSERT_EQ(SetReadPath(PathOf("a.xml")), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(1), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(3));
  for (const std::string& bytes : BytesOf(Deliveries())) EXPECT_EQ(bytes, "same");
}

// 2^32 intervals of 100 ns leave the low half of the time as it was.
TEST_F(FileStreamDelivery, AChangeThatKeepsTheLowHalfOfTheTimeIsDelivered) {
  Store("a.xml", "one");
  ASSERT_EQ(SetReadPath(PathOf("a.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  const std::string native = (folder_ / "a.xml").string();
  struct stat before {};
  ASSERT_EQ(stat(native.c_str(), &before), 0);
  constexpr long long kShift = 4294967296LL * 100;  // ns
  long long ns = before.st_mtim.tv_nsec + kShift % 1000000000LL;
  struct timespec times[2] = {before.st_atim, {}};
  times[1].tv_sec = before.st_mtim.tv_sec + kShift / 1000000000LL + ns / 1000000000LL;
  times[1].tv_nsec = ns % 1000000000LL;
  ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
  ASSERT_TRUE(WaitForDeliveries(2));
  EXPECT_EQ(Deliveries()[1].bytes, "one");
}

// A full path of 260 characters or more cannot be watched: the file is
// still delivered at open and at each interval.
TEST_F(FileStreamDelivery, AFileTooDeepToWatchIsStillDeliveredAtOpenAndAtTheInterval) {
  std::filesystem::path deep = folder_;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const std::string relative = std::filesystem::relative(deep / "a.xml", folder_).string();
  Store(relative, "deep");
  ASSERT_EQ(SetReadPath(PathOf(relative)), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(1), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(2));
  for (const std::string& bytes : BytesOf(Deliveries())) EXPECT_EQ(bytes, "deep");
  // Its watcher gave up at once.
  EXPECT_TRUE(Eventually([] { return CZLFileChangeWatcher::RunningThreads() == 0; }));
}

TEST_F(FileStreamDelivery, AFileHeldByAnotherHandleFailsThePassAndTheLoopGoesOn) {
  Store("a.xml", "one");
  ASSERT_EQ(SetReadPath(PathOf("a.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  // The pass that delivered has let go of the file.
  ASSERT_TRUE(Eventually([&] { return file_->PassesForTest() >= 1; }));
  const LONG passes = file_->PassesForTest();
  HANDLE held = CreateFileW(PathOf("a.xml").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Store("a.xml", "two");
  ASSERT_TRUE(Eventually([&] { return file_->PassesForTest() == passes + 1; }));
  EXPECT_EQ(pauses_.load(), 3);
  EXPECT_EQ(DeliveryCount(), 1u);
  CloseHandle(held);
  Store("a.xml", "three");
  ASSERT_TRUE(WaitForDeliveries(2));
  EXPECT_EQ(Deliveries()[1].bytes, "three");
}

TEST_F(FileStreamDelivery, CloseDuringAPassEndsTheReadThreadAndTheWatcher) {
  file_->SetSleepForTest([this](DWORD ms) {
    ++pauses_;
    WaitForSingleObject(file_->StopEvent(), ms);
  });
  Store("a.xml", "one");
  ASSERT_EQ(SetReadPath(PathOf("a.xml")), S_OK);
  HANDLE held = CreateFileW(PathOf("a.xml").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(Eventually([&] { return pauses_.load() >= 1; }));
  EXPECT_EQ(CZLFileChangeWatcher::RunningThreads(), 1);
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(CZLFileChangeWatcher::RunningThreads(), 0);
  EXPECT_EQ(DeliveryCount(), 0u);
  CloseHandle(held);
}

TEST_F(FileStreamDelivery, AnEmptyReadPathDeliversNothingAndEndsTheReadThreadAtOnce) {
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(CZLFileChangeWatcher::RunningThreads(), 0);
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(file_->PassesForTest(), 0);
}

TEST_F(FileStreamWrites, EachWriteReplacesTheWholeFile) {
  ASSERT_EQ(SetWritePath(PathOf("out.xml")), S_OK);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Bytes("abc")), S_OK);
  EXPECT_EQ(Contents("out.xml"), "abc");
  ASSERT_EQ(stream_->Write(Bytes("de")), S_OK);
  EXPECT_EQ(Contents("out.xml"), "de");
  LONG sent = 0;
  ASSERT_EQ(stream_->get_BytesSent(&sent), S_OK);
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(pauses_.load(), 0);
}

TEST_F(FileStreamWrites, AnEmptyWritePathFailsAfterThreeAttempts) {
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  // The writer hears the system's cause.
  EXPECT_EQ(stream_->Write(Bytes("abc")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(pauses_.load(), 3);
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& text : Statuses())
      if (text.find("WriteData") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(FileStreamWrites, AFileHeldByAnotherHandleFailsTheWriteAndIsLeftAsItWas) {
  Store("out.xml", "kept");
  ASSERT_EQ(SetWritePath(PathOf("out.xml")), S_OK);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  HANDLE held = CreateFileW(PathOf("out.xml").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(file_->_Write(reinterpret_cast<BYTE*>(const_cast<char*>("new")), 3),
            HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(pauses_.load(), 3);
  CloseHandle(held);
  EXPECT_EQ(Contents("out.xml"), "kept");
}

}  // namespace
}  // namespace zlsfile_test
