// The ordered hash map: its enumeration order is visible to hosts, so it is
// checked against an order worked out once from the hash h = h * 33 + c over
// 17 bins (bins ascending, newest first within a bin).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CZLHashMap.h"

namespace {

using Map = CZLHashMap<int>;

std::vector<std::u16string> Order(const Map& map) {
  std::vector<std::u16string> keys;
  map.ForEach([&](const std::u16string& key, const int&) { keys.push_back(key); });
  return keys;
}

std::u16string KeyNumber(int i) {
  return u"key" + std::u16string(1, char16_t(u'A' + i % 26)) +
         std::u16string(1, char16_t(u'0' + i / 26 % 10)) +
         std::u16string(1, char16_t(u'0' + i / 260));
}

TEST(HashMap, EnumeratesInTheFixedBinOrder) {
  // Inserted in this order; bins 0, 3, 10, 12 and 14 hold several keys,
  // "A" and "a" are different keys, "" is a key like any other.
  const std::u16string inserted[] = {
      u"Name",  u"Flags",   u"A",       u"a",    u"",   u"Score", u"Team",   u"Home",
      u"Away",  u"Period",  u"Clock",   u"b",    u"r",  u"Id",    u"Inning", u"Outs",
      u"Balls", u"Strikes", u"Quarter", u"Down", u"x1", u"Yards"};
  const std::vector<std::u16string> golden = {
      u"Down",   u"Quarter", u"",      u"Period", u"Yards", u"Strikes", u"Outs", u"Flags",
      u"Inning", u"Id",      u"Clock", u"Away",   u"Name",  u"r",       u"Team", u"a",
      u"b",      u"x1",      u"Home",  u"Score",  u"A",     u"Balls"};
  Map map;
  int n = 0;
  for (const auto& key : inserted) map.Set(key, n++);
  EXPECT_EQ(map.BinCount(), 17u);
  EXPECT_EQ(Order(map), golden);
  for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(map.At(i)->key, golden[i]);
  EXPECT_EQ(map.At(golden.size()), nullptr);

  // Replacing a value keeps the entry where it stands.
  map.Set(u"Team", 99);
  EXPECT_EQ(Order(map), golden);
  EXPECT_EQ(*map.Find(u"Team"), 99);
  EXPECT_EQ(map.Count(), golden.size());
  EXPECT_EQ(map.Find(u"team"), nullptr);
}

TEST(HashMap, HashWrapsAt32Bits) {
  EXPECT_EQ(Map::Hash(u""), 0u);
  EXPECT_EQ(Map::Hash(u"A"), 65u);
  EXPECT_EQ(Map::Hash(u"ab"), 97u * 33u + 98u);
  // 33^7 overflows 32 bits; the result is the wrapped value.
  EXPECT_EQ(Map::Hash(u"zzzzzzzz"), 1813671632u);
}

TEST(HashMap, KeepsThePartOrderUpTo38EntriesAndStaysStableBeyond) {
  Map map;
  for (int i = 0; i < 38; ++i) map.Set(KeyNumber(i), i);
  EXPECT_EQ(map.BinCount(), 17u);
  for (int i = 38; i < 120; ++i) map.Set(KeyNumber(i), i);
  EXPECT_GT(map.BinCount(), 17u);
  const auto first = Order(map);
  EXPECT_EQ(first.size(), 120u);
  EXPECT_EQ(Order(map), first);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(map.At(i)->key, first[i]);
  for (int i = 0; i < 120; ++i) ASSERT_NE(map.Find(KeyNumber(i)), nullptr) << i;
}

TEST(HashMap, RemovalsLeaveEveryOtherKeyReachable) {
  Map map;
  for (int i = 0; i < 200; ++i) map.Set(KeyNumber(i), i);
  for (int i = 0; i < 200; i += 3) EXPECT_TRUE(map.Remove(KeyNumber(i)));
  EXPECT_FALSE(map.Remove(KeyNumber(0)));
  for (int i = 0; i < 200; ++i) {
    const int* found = map.Find(KeyNumber(i));
    if (i % 3 == 0) {
      EXPECT_EQ(found, nullptr) << i;
    } else {
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(*found, i);
    }
  }
  // Shrinking as entries go never drops below the starting size.
  for (int i = 0; i < 200; ++i) map.Remove(KeyNumber(i));
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.BinCount(), 17u);
  map.Set(u"again", 1);
  EXPECT_EQ(*map.Find(u"again"), 1);
  map.RemoveAll();
  EXPECT_TRUE(map.Empty());
}

}  // namespace
