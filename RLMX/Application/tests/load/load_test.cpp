// The road from a changing feed to the outputs under load: 32 open outputs
// paging every second on the STATS driver while a thread of the test's own
// imports score changes through the driver's ImportFile, 20-50 ms apart, as
// a download pass does. 200 ms after every import each output must hold
// what it imported: a score that is there only until the next page, or
// never, is a score lost on every display.
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "CRLMXOutputCore.h"
#include "Kiv2STATS.h"
#include "controller_fixture.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace rlmx_app_test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Bstr;
using platform::ComPtr;

constexpr LONG kOutputs = 32;
// Each import changes the next game in turn, so a game's scores stand for
// sixteen imports (at least 320 ms), longer than they are given to arrive.
constexpr int kGames = 16;
// Six rounds over the games, about three and a half seconds of imports:
// every output pages three or four times meanwhile.
constexpr int kImports = 96;
constexpr auto kArrival = std::chrono::milliseconds(200);

// Game n of league 1: even games are under way, odd ones come without a
// period (a page shows no score for them, but the outputs keep it).
std::string GameRow(int game, int visitor, int home) {
  return "<Record Table=\"BB_COMPETITIONS\"><COMPID>" + std::to_string(6000 + game) +
         "</COMPID><LGID>1</LGID><VTMID>101</VTMID><HTMID>102</HTMID>" +
         (game % 2 == 0 ? "<PERIOD>5</PERIOD>" : "") + "<VSCORE>" + std::to_string(visitor) +
         "</VSCORE><HSCORE>" + std::to_string(home) + "</HSCORE></Record>";
}

// What one import set: a game's scores, which only count up.
struct Expectation {
  int import = 0;
  std::u16string game;
  int visitor = 0;
  int home = 0;
  Clock::time_point imported;
};

LONG Number(const std::u16string& text) {
  return text.empty() ? -1 : std::stol(platform::Utf16ToUtf8(text));
}

class FeedLoad : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    driver = StartWithNewStatsDriver();
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->QueryInterface(IID_ISTATSDriver, stats.ReleaseAndGetVoidAddressOf()), S_OK);
    std::string rows =
        "<Records><Record Table=\"TEAMS\"><TMID>101</TMID><LGID>1</LGID><SHORTNAME>AAA</SHORTNAME>"
        "</Record><Record Table=\"TEAMS\"><TMID>102</TMID><LGID>1</LGID><SHORTNAME>BBB</SHORTNAME>"
        "</Record>";
    for (int game = 0; game < kGames; ++game) rows += GameRow(game, 0, 0);
    ASSERT_EQ(Import(driver.Get(), rows + "</Records>"), S_OK);
    AddCommandCopying(ScoresCommand().Get());
    ASSERT_EQ(controller->Commands().size(), 1u);
    // Every output pages each second, opened together, so pages and
    // refreshes meet all the time.
    for (LONG i = 0; i < kOutputs; ++i) {
      MakeKitOutput(i, 1);
      // Each page shows every game.
      SetSetting(i, u"GamesToShow", platform::Variant(LONG{kGames}));
      SetSetting(i, u"InGameOnly", platform::Variant(LONG{0}));
      ASSERT_TRUE(controller->Output(i)->OpenPort()) << i;
    }
    ASSERT_EQ(controller->RefreshCommandData(-1), S_OK);
    ASSERT_EQ(Games(kOutputs - 1).size(), static_cast<size_t>(kGames));
    PumpPending();
  }

  // Empty when every output holds the expectation's scores (or later ones
  // of the same game); else what the first output that does not shows.
  std::string Missing(const Expectation& wanted) {
    size_t missing = 0;
    std::string first;
    for (LONG i = 0; i < kOutputs; ++i) {
      CRLMXOutputCore& core = controller->Output(i)->Core();
      platform::CriticalSectionLock lock(core.Lock);
      bool holds = false;
      std::string shown = "no such game";
      for (const CommandRecordSet& set : core.CommandRecords)
        for (const GameRecord& game : set.Games)
          if (game.COMPID == wanted.game) {
            holds = Number(game.VSCORE) >= wanted.visitor && Number(game.HSCORE) >= wanted.home;
            shown = "'" + U8(game.VSCORE) + "'-'" + U8(game.HSCORE) + "'";
          }
      if (holds) continue;
      if (missing++ == 0) first = "output " + std::to_string(i) + " shows " + shown;
    }
    return missing == 0 ? std::string() : std::to_string(missing) + " outputs, " + first;
  }

  ComPtr<IKiv2Object> driver;
  ComPtr<ISTATSDriver> stats;
};

TEST_F(FeedLoad, EveryImportedScoreIsOnEveryOutput200MillisecondsLater) {
  std::mutex lock;
  std::deque<Expectation> pending;
  std::atomic<bool> importerDone{false};
  std::atomic<int> importFailures{0};
  std::thread importer([&] {
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> gap(20, 50);
    const std::filesystem::path file = Home() / "scores_feed.xml";
    for (int i = 0; i < kImports; ++i) {
      const int game = i % kGames;
      const int round = i / kGames + 1;
      WriteFile(file, "<Records>" + GameRow(game, round, 2 * round) + "</Records>");
      const HRESULT hr = stats->ImportFile(Bstr(platform::Utf8ToUtf16(file.string())).Get());
      if (hr != S_OK) {
        ++importFailures;
      } else {
        std::lock_guard guard(lock);
        pending.push_back({i, platform::Utf8ToUtf16(std::to_string(6000 + game)), round,
                           2 * round, Clock::now()});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    }
    importerDone = true;
  });

  // Each import is looked at once, when its time to arrive is up.
  std::vector<std::string> lost;
  int checked = 0;
  const auto settled = [&] {
    std::lock_guard guard(lock);
    while (!pending.empty() && Clock::now() - pending.front().imported >= kArrival) {
      const Expectation& due = pending.front();
      const std::string missing = Missing(due);
      ++checked;
      if (!missing.empty()) {
        std::ostringstream line;
        line << "import " << due.import << " (game " << U8(due.game) << ", " << due.visitor
             << "-" << due.home << "): " << missing;
        lost.push_back(line.str());
      }
      pending.pop_front();
    }
    return importerDone.load() && pending.empty();
  };
  const bool finished = PumpUntil(settled, std::chrono::seconds(60));
  importer.join();

  EXPECT_TRUE(finished);
  EXPECT_EQ(importFailures.load(), 0);
  EXPECT_EQ(checked, kImports);
  std::string report;
  for (size_t i = 0; i < lost.size() && i < 20; ++i) report += lost[i] + "\n";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kImports << " imports lost:\n" << report;
}

}  // namespace
}  // namespace rlmx_app_test
