// The NFL feed's pure parts: the addresses composed from season, week and
// server choice, and the cutting of delivered text into blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "CFeedBlockBuffer.h"
#include "CNFLDriver.h"
#include "NFLFeedAddresses.h"
#include "driver_test_support.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

using driverframework_test::SetSettingText;

// Takes the calendar month from 1 and the full year, and converts them to the offsets std::tm
// wants. timegm reads the fields as UTC, so the cases do not depend on the time zone of the
// machine.
std::time_t Utc(int year, int month, int day, int hour, int minute) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  return timegm(&parts);
}

std::string Utf8(const std::optional<std::u16string>& text) {
  return text ? platform::Utf16ToUtf8(*text) : std::string("<none>");
}

class FeedAddresses : public platform::test::FreshRegistry {
 protected:
  // The base prepares the registry first, then the two hosts are written into it. Both values are
  // a scheme and a host without a path, the form the driver accepts in place of its default, and
  // they differ so that an address shows which setting was read.
  void SetUp() override {
    FreshRegistry::SetUp();
    SetSettingText(CNFLDriver::kSettingsKey, u"FeedHost", u"http://primary.test");
    SetSettingText(CNFLDriver::kSettingsKey, u"BackupFeedHost", u"http://backup.test:8080");
  }
};

TEST_F(FeedAddresses, ComposeFromSeasonWeekServerAndTheUtcDate) {
  struct Case {
    std::time_t utc;
    LONG season, week;
    bool backup;
    const char* address;
  };
  // The first four rows hold the year boundary: the last minute of May still belongs to 2005, the
  // first of June to 2006, and January counts back. The next rows take the last week of each
  // season, and week index 9 shows that "10" gets no padding. The refused rows go one past each
  // list (17, 5 and 4), then below zero, then to seasons on either side of 0 to 2.
  const Case cases[] = {
      {Utc(2006, 4, 15, 12, 0), 1, 0, false, "http://primary.test/2005/reg/01/scores.xml"},
      {Utc(2006, 5, 31, 23, 59), 1, 0, false, "http://primary.test/2005/reg/01/scores.xml"},
      {Utc(2006, 6, 1, 0, 0), 1, 0, false, "http://primary.test/2006/reg/01/scores.xml"},
      {Utc(2006, 1, 1, 0, 0), 1, 0, false, "http://primary.test/2005/reg/01/scores.xml"},
      {Utc(2006, 12, 31, 23, 59), 1, 16, false, "http://primary.test/2006/reg/17/scores.xml"},
      {Utc(2006, 9, 10, 12, 0), 0, 4, false, "http://primary.test/2006/pre/05/scores.xml"},
      {Utc(2007, 2, 4, 12, 0), 2, 3, false, "http://primary.test/2006/post/04/scores.xml"},
      {Utc(2006, 9, 10, 12, 0), 1, 9, true, "http://backup.test:8080/2006/reg/10/scores.xml"},
      {Utc(2006, 9, 10, 12, 0), 1, 17, false, "<none>"},
      {Utc(2006, 9, 10, 12, 0), 0, 5, false, "<none>"},
      {Utc(2006, 9, 10, 12, 0), 2, 4, false, "<none>"},
      {Utc(2006, 9, 10, 12, 0), 1, -1, false, "<none>"},
      {Utc(2006, 9, 10, 12, 0), 3, 0, false, "<none>"},
      {Utc(2006, 9, 10, 12, 0), -1, 0, false, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Utf8(ComposeScoresAddress(c.season, c.week, c.backup, c.utc)), c.address);
  }
}

// The season year follows the UTC date, not the local one: 22:00 on the
// last of May in New York is already June in UTC.
TEST_F(FeedAddresses, SeasonYearReadsTheUtcDate) {
  // The rule puts New York on daylight time from March to November, four hours behind UTC at the
  // end of May. 22:00 on 31 May is therefore 02:00 on 1 June in UTC, and a local reading of the
  // date would give 2005 instead of 2006.
  platform::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  // The C library takes up the changed TZ here, before the local time is converted.
  tzset();
  std::tm local{};
  local.tm_year = 2006 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 31;
  local.tm_hour = 22;
  // A negative value leaves it to the zone's rules whether daylight time applies on that date.
  local.tm_isdst = -1;
  const std::time_t instant = platform::MakeLocalTime(local);
  EXPECT_EQ(SeasonYear(instant), 2006);
  EXPECT_EQ(SeasonYear(instant - 3 * 3600), 2005);  // 23:00 UTC, still May
}

TEST(FeedAddressText, LeadersAddressReplacesEveryScores) {
  EXPECT_EQ(platform::Utf16ToUtf8(LeadersAddress(u"http://h/scores/2005/reg/01/scores.xml")),
            "http://h/leaders/2005/reg/01/leaders.xml");
  // Case-sensitive, as the driver's own feed opening.
  EXPECT_EQ(platform::Utf16ToUtf8(LeadersAddress(u"http://h/Scores/scores.xml")),
            "http://h/Scores/leaders.xml");
}

// The order of the entries matters as well as their text, since an entry's position gives the week
// number in the address.
TEST(FeedAddressText, WeekListsOfTheThreeSeasons) {
  auto texts = [](LONG season) {
    std::vector<std::string> out;
    for (const char16_t* week : WeekList(season)) out.push_back(platform::Utf16ToUtf8(week));
    return out;
  };
  EXPECT_EQ(texts(0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  const auto regular = texts(1);
  // An assertion rather than an expectation: front() and back() below must not be called on an
  // empty vector.
  ASSERT_EQ(regular.size(), 17u);
  EXPECT_EQ(regular.front(), "1");
  EXPECT_EQ(regular.back(), "17");
  EXPECT_EQ(texts(2), (std::vector<std::string>{"Wild Card", "Divisional Playoff",
                                                "Conference Championship", "Super Bowl"}));
  // ComposeScoresAddress relies on this empty list to refuse an unknown season.
  EXPECT_TRUE(texts(3).empty());
  EXPECT_TRUE(texts(-1).empty());
}

// ---- Block buffer ----------------------------------------------------------------------

std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

struct Delivery {
  std::string text;
  std::vector<std::string> blocks;  // yielded after this delivery
  std::string kept;                 // what the buffer holds then
};

// Passes the deliveries through one buffer in turn, so that what one leaves behind is the start of
// the next. After each, the complete blocks are drained before the remainder is compared, because
// Pending still holds them until Next takes them out.
void Deliver(CFeedBlockBuffer& buffer, const std::vector<Delivery>& deliveries) {
  for (size_t i = 0; i < deliveries.size(); ++i) {
    SCOPED_TRACE("delivery " + std::to_string(i));
    // False means that no text was given up for the limit; the over-limit test below gets true.
    EXPECT_FALSE(buffer.Append(U(deliveries[i].text)));
    std::vector<std::string> blocks;
    while (auto block = buffer.Next()) blocks.push_back(platform::Utf16ToUtf8(*block));
    EXPECT_EQ(blocks, deliveries[i].blocks);
    EXPECT_EQ(platform::Utf16ToUtf8(buffer.Pending()), deliveries[i].kept);
  }
}

TEST(FeedBlockBuffer, DeliveriesYieldCompleteBlocksInOrder) {
  const std::string a = "<Scoreboard><g>1</g></Scoreboard>";
  const std::string b = "<Scoreboard><g>2</g></Scoreboard>";
  struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
  };
  // Text that cannot belong to a block is dropped, such as "<Scores>", a newline between blocks or
  // a lone closing marker. A tail that may still grow into an opening marker is kept: "<Score"
  // stays and becomes "<Scoreboard>" with the next delivery's "board>", while "</Scores>" leaves
  // nothing.
  const Case cases[] = {
      {"two and a half, then the rest",
       {{"<Scores>" + a + "\n" + b + "\n<Scoreboard><g>3", {a, b}, "<Scoreboard><g>3"},
        {"</g></Scoreboard></Scores>", {"<Scoreboard><g>3</g></Scoreboard>"}, ""}}},
      {"no marker at all", {{"<Scores><Other/></Scores>", {}, ""}}},
      {"a marker split across deliveries",
       {{"<Scores>" + a + "<Score", {a}, "<Score"},
        {"board><g>4</g></Scoreboard></Scores>", {"<Scoreboard><g>4</g></Scoreboard>"}, ""}}},
      {"a closing marker without an opening one",
       {{"<Scores><g>5</g></Scoreboard></Scores>", {}, ""}}},
      {"text before the block is dropped with it",
       {{"junk" + a + "tail", {a}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFeedBlockBuffer buffer(u"<Scoreboard>", u"</Scoreboard>");
    Deliver(buffer, c.deliveries);
  }
}

TEST(FeedBlockBuffer, LeadersMarkers) {
  CFeedBlockBuffer buffer(u"<Leaderboard>", u"</Leaderboard>");
  const std::string block = "<Leaderboard><p/></Leaderboard>";
  // A block with the other document's markers is passed over as plain text, and the "<Leader"
  // after it is kept because it may begin "<Leaderboard>".
  Deliver(buffer, {{"<Leaders>" + block + "<Scoreboard></Scoreboard><Leader", {block}, "<Leader"},
               {"board><q/></Leaderboard>", {"<Leaderboard><q/></Leaderboard>"}, ""}});
}

TEST(FeedBlockBuffer, OverTheLimitTheOldestTextGoesUpToTheNextMarker) {
  CFeedBlockBuffer buffer(u"<Scoreboard>", u"</Scoreboard>");
  // The first text has 27 characters and fits. The second adds 20, and 47 is over 40, so the
  // buffer cuts back to the second opening marker and keeps 20; the closing marker then brings it
  // to 33, within the limit.
  buffer.limit = 40;
  // An unfinished block, then the start of the next: the first goes.
  EXPECT_FALSE(buffer.Append(u"<Scoreboard><g>never closed"));
  EXPECT_TRUE(buffer.Append(u"<Scoreboard><g>2</g>"));
  EXPECT_EQ(platform::Utf16ToUtf8(buffer.Pending()), "<Scoreboard><g>2</g>");
  // The kept block still lacks its closing marker, so nothing can be taken yet.
  EXPECT_FALSE(buffer.Next());
  EXPECT_FALSE(buffer.Append(u"</Scoreboard>"));
  auto block = buffer.Next();
  ASSERT_TRUE(block);
  EXPECT_EQ(platform::Utf16ToUtf8(*block), "<Scoreboard><g>2</g></Scoreboard>");

  // Without a later marker nothing of the old text is kept.
  buffer.Clear();
  // 12 characters of marker and 60 of text make 72, and no second marker offers a place to cut to.
  EXPECT_TRUE(buffer.Append(u"<Scoreboard>" + std::u16string(60, u'x')));
  EXPECT_TRUE(buffer.Pending().empty());
}

// Retain puts a refused block back at the front and answers true; for a block that was already put
// back once it answers false and the block is gone.
TEST(FeedBlockBuffer, ABlockPutBackIsTriedOnceMore) {
  CFeedBlockBuffer buffer(u"<Scoreboard>", u"</Scoreboard>");
  const std::u16string a = u"<Scoreboard>a</Scoreboard>", b = u"<Scoreboard>b</Scoreboard>";
  buffer.Append(a + b);
  auto first = buffer.Next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(buffer.Retain(*first));
  // The next delivery repeats the document: the kept block comes first.
  buffer.Append(a + b);
  auto again = buffer.Next();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, a);
  EXPECT_FALSE(buffer.Retain(*again));  // a second refusal drops it
  std::vector<std::u16string> rest;
  while (auto block = buffer.Next()) rest.push_back(*block);
  // After the repeat the buffer held a, b, a, b, and only the retried first a was dropped. The
  // later a has the same text but still comes out, so a refusal counts against one block and not
  // against its text.
  EXPECT_EQ(rest, (std::vector<std::u16string>{b, a, b}));
  // A block taken after a retried one may be put back again.
  buffer.Append(a);
  auto later = buffer.Next();
  ASSERT_TRUE(later);
  EXPECT_TRUE(buffer.Retain(*later));
}

// A document cut in two at every position, and delivered one character at
// a time: each block comes out once, whole, in order, whichever character
// of an opening or closing marker a delivery ends with.
TEST(FeedBlockBuffer, EverySplitOfADocumentGivesEachBlockOnceInOrder) {
  struct Case {
    const char16_t* opening;
    const char16_t* closing;
    std::u16string document;
    std::vector<std::u16string> blocks;
  };
  // The documents carry near misses on purpose: "</Score>" inside a block begins like the closing
  // marker, "<Leader/>" begins like the opening one, and one block is empty, with its markers side
  // by side.
  const Case cases[] = {
      {u"<Scoreboard>", u"</Scoreboard>",
       u"<?xml version=\"1.0\"?><Scores><Scoreboard><g>1</g></Scoreboard>\r\n"
       u"<Scoreboard><g>2 </Score></g></Scoreboard><Scoreboard></Scoreboard></Scores>",
       {u"<Scoreboard><g>1</g></Scoreboard>", u"<Scoreboard><g>2 </Score></g></Scoreboard>",
        u"<Scoreboard></Scoreboard>"}},
      {u"<Leaderboard>", u"</Leaderboard>",
       u"<Leaders><Leaderboard><p/></Leaderboard><Leader/><Leaderboard><q/></Leaderboard></Leaders>",
       {u"<Leaderboard><p/></Leaderboard>", u"<Leaderboard><q/></Leaderboard>"}},
  };
  for (const Case& c : cases) {
    auto take = [](CFeedBlockBuffer& buffer, std::u16string_view piece,
                   std::vector<std::u16string>& out) {
      EXPECT_FALSE(buffer.Append(piece));
      while (auto block = buffer.Next()) out.push_back(*block);
    };
    // The bound includes the size itself, so the first piece is empty at 0 and the second is empty
    // at the end; an empty delivery must change nothing.
    for (size_t at = 0; at <= c.document.size(); ++at) {
      SCOPED_TRACE(platform::Utf16ToUtf8(c.opening) + " split at " + std::to_string(at));
      CFeedBlockBuffer buffer(c.opening, c.closing);
      std::vector<std::u16string> out;
      take(buffer, std::u16string_view(c.document).substr(0, at), out);
      take(buffer, std::u16string_view(c.document).substr(at), out);
      EXPECT_EQ(out, c.blocks);
      // The document's own closing tag follows the last block and must not stay behind as a
      // possible marker.
      EXPECT_EQ(buffer.Pending(), u"");
    }
    CFeedBlockBuffer buffer(c.opening, c.closing);
    std::vector<std::u16string> out;
    // The view covers the loop's own copy of one character and is valid only for this call. Next
    // is asked after each character, so a block must come out on the final ">" of its closing
    // marker and not before.
    for (char16_t character : c.document) take(buffer, std::u16string_view(&character, 1), out);
    EXPECT_EQ(out, c.blocks);
    EXPECT_EQ(buffer.Pending(), u"");
  }
}

}  // namespace
