// The receive queue: limits, order, partial pops, and one producer against
// one consumer on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CZLByteQueue.h"

namespace {

std::string Drain(CZLByteQueue& queue) {
  std::string out;
  BYTE byte = 0;
  while (queue.PopByte(&byte)) out += static_cast<char>(byte);
  return out;
}

bool Push(CZLByteQueue& queue, const std::string& text) {
  return queue.PushBytes(reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<ULONG>(text.size()));
}

TEST(ByteQueue, PushesWholeOrNotAtAll) {
  CZLByteQueue queue;
  EXPECT_EQ(queue.Limit(), 10000u);
  queue.SetLimit(6);
  EXPECT_TRUE(Push(queue, "abcd"));
  EXPECT_FALSE(Push(queue, "efg"));  // 4 + 3 > 6: nothing appended
  EXPECT_TRUE(Push(queue, "ef"));    // exactly the limit
  EXPECT_FALSE(Push(queue, "g"));
  EXPECT_TRUE(Push(queue, ""));
  EXPECT_EQ(queue.Count(), 6u);
  // A count near 4 GiB never wraps past the limit.
  BYTE one = 0;
  EXPECT_FALSE(queue.PushBytes(&one, 0xFFFFFFFFu));
  EXPECT_FALSE(queue.PushBytes(nullptr, 1));
  EXPECT_EQ(Drain(queue), "abcdef");
}

TEST(ByteQueue, PopsFromTheFrontInArrivalOrder) {
  CZLByteQueue queue;
  ASSERT_TRUE(Push(queue, "hello"));
  BYTE two[2] = {};
  EXPECT_EQ(queue.PopBytes(two, 2), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "he");
  ASSERT_TRUE(Push(queue, " world"));
  BYTE rest[32] = {};
  EXPECT_EQ(queue.PopBytes(rest, sizeof rest), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 9), "llo world");
  EXPECT_EQ(queue.PopBytes(rest, sizeof rest), 0u);
  BYTE byte = 0;
  EXPECT_FALSE(queue.PopByte(&byte));

  // A lower limit keeps what is queued and refuses more; Clear empties.
  ASSERT_TRUE(Push(queue, "abc"));
  queue.SetLimit(1);
  EXPECT_EQ(queue.Count(), 3u);
  EXPECT_FALSE(Push(queue, "d"));
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(Push(queue, "d"));
  EXPECT_EQ(Drain(queue), "d");
}

// A read that cannot finish puts what it took back in front, even past
// the limit: those bytes were queued before.
TEST(ByteQueue, BytesPutBackComeFirstAndMayPassTheLimit) {
  CZLByteQueue queue;
  queue.SetLimit(4);
  ASSERT_TRUE(Push(queue, "abcd"));
  BYTE taken[2] = {};
  ASSERT_EQ(queue.PopBytes(taken, 2), 2u);
  ASSERT_TRUE(queue.PushFront(taken, 2));
  const BYTE more[3] = {'x', 'y', 'z'};
  ASSERT_TRUE(queue.PushFront(more, 3));
  EXPECT_EQ(queue.Count(), 7u);
  EXPECT_FALSE(Push(queue, "e"));
  EXPECT_EQ(Drain(queue), "xyzabcd");
}

// Each side gives its core away when it cannot go on: two threads spinning
// on one lock, on two busy cores, can take a minute for what takes a
// fraction of a second otherwise.
TEST(ByteQueue, OneProducerAndOneConsumerKeepEveryByteInOrder) {
  CZLByteQueue queue;
  queue.SetLimit(64);
  constexpr int kBytes = 200000;
  std::thread producer([&queue] {
    for (int i = 0; i < kBytes;) {
      const BYTE value = static_cast<BYTE>(i);
      if (queue.PushBytes(&value, 1))
        ++i;
      else
        std::this_thread::yield();  // a full queue refuses; try again
    }
  });
  std::vector<BYTE> received;
  received.reserve(kBytes);
  BYTE chunk[16];
  while (received.size() < static_cast<size_t>(kBytes)) {
    const ULONG got = queue.PopBytes(chunk, sizeof chunk);
    if (got == 0) std::this_thread::yield();
    received.insert(received.end(), chunk, chunk + got);
  }
  producer.join();
  for (int i = 0; i < kBytes; ++i) ASSERT_EQ(received[static_cast<size_t>(i)], static_cast<BYTE>(i)) << i;
  EXPECT_EQ(queue.Count(), 0u);
}

}  // namespace
