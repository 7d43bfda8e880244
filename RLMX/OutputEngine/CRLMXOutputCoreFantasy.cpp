// The fantasy writers of an output: the football pages with their ranks, and
// the baseball leaders ranked or game by game. The lists come from the
// leaders refresh; only the paging positions persist between ticks.
#include <algorithm>
#include <array>
#include <functional>

#include "CRLMXOutputCore.h"
#include "CRtdWriterKit.h"
#include "FantasyLines.h"
#include "platform/format.h"
#include "platform/variant.h"

namespace {

constexpr const char16_t* kFootballWriter = u"WriteFantasyFBOutput";
constexpr const char16_t* kBaseballWriter = u"WriteFantasyBAOutput";
constexpr LONG kDefaultTopLeaders = 25;
constexpr LONG kDisplayBuffer = 0;
constexpr LONG kUpdateDisplays = 1;

// Wraps the text in a variant and hands back the raw HRESULT, so the caller can log the code with
// its own writer name. The offset is where the text starts in the sign's data.
HRESULT Send(IZLSProtocolRtd& rtd, std::u16string_view text, LONG offset) {
  platform::Variant data(text);
  return rtd.SendERtd(0, data, kDisplayBuffer, kUpdateDisplays, offset, nullptr);
}

// A missing setting counts as off, and any value but 0 as on.
bool AllCaps(const CRLMXOutputCore& output) {
  return output.ReadSetting(u"AllCaps").value_or(0) != 0;
}

}  // namespace

// Sends five texts in a row, the four leader pages and then the ranks, and echoes the pages only
// once all five sends have succeeded.
void CRLMXOutputCore::WriteFantasyFBOutput() {
  if (!RequirePortOpen(kFootballWriter)) return;
  PostPortState(PORT_STATE_WRITING);
  const LONG lines = ReadSetting(u"GamesToShow").value_or(0);
  // The default of 25 stands in only for a missing setting; a stored 0 stays 0.
  const LONG topLeaders = ReadSetting(u"TopLeaders").value_or(kDefaultTopLeaders);
  // The leader lists, their positions, the returned pages and kAreas are matched by index alone,
  // so all of them must keep the order kicker, passer, receiver, rusher.
  FantasyFootballPages texts = FormatFantasyFootballPages(
      {&KickerLeaders, &PasserLeaders, &ReceiverLeaders, &RusherLeaders},
      {&KickerPosition, &PasserPosition, &ReceiverPosition, &RusherPosition}, lines, topLeaders);

  struct Area {
    LONG offset;
    const char16_t* name;
    UINT echo;
  };
  // Each page has the room up to the next offset: 1750, 1900 and 1700 characters, then 1700 for
  // the rushers before the ranks at 7050. A longer page would run into its neighbour.
  static constexpr std::array<Area, 4> kAreas = {{
      {0, u"Kicker", WM_OUTPUT_FANTASY_KICKERS_TEXT},
      {1750, u"Passer", WM_OUTPUT_FANTASY_PASSERS_TEXT},
      {3650, u"Receiver", WM_OUTPUT_FANTASY_RECEIVERS_TEXT},
      {5350, u"Rusher", WM_OUTPUT_FANTASY_RUSHERS_TEXT},
  }};
  std::array<std::u16string, 4>& pages = texts.pages;
  const std::u16string& ranks = texts.ranks;

  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  if (PortOpen() && rtd) {
    if (AllCaps(*this))
      for (std::u16string& page : pages) CRtdWriterKit::ToUpperCase(page);
    // Runs one step past kAreas on purpose: step 4 sends the ranks, and the rankText tests keep
    // pages[4] and kAreas[4] from being read.
    for (size_t n = 0; n <= kAreas.size(); ++n) {
      const bool rankText = n == kAreas.size();
      const HRESULT sent = Send(*rtd, rankText ? ranks : pages[n], rankText ? 7050 : kAreas[n].offset);
      if (sent >= 0) continue;
      ReportSendFailure(platform::FormatWide(u"%s: SendErtd %s data", kFootballWriter,
                                             rankText ? u"Rank" : kAreas[n].name),
                        sent);
      return;
    }
    for (size_t n = 0; n < kAreas.size(); ++n) PostEcho(kAreas[n].echo, pages[n]);
  }
  PostPortState(PORT_STATE_OPEN);
}

void CRLMXOutputCore::WriteFantasyBAOutput() {
  if (!RequirePortOpen(kBaseballWriter)) return;
  PostPortState(PORT_STATE_WRITING);
  const LONG lines = std::max<LONG>(0, ReadSetting(u"GamesToShow").value_or(0));
  const LONG topLeaders = ReadSetting(u"TopLeaders").value_or(kDefaultTopLeaders);

  std::u16string text;
  // Batters and pitchers page separately, each with its own position, but append to one text that
  // goes out in a single send, batters first.
  AppendRankedPage<FantasyBaseballLeader>(
      BatterLeaders, BatterPosition, lines, topLeaders, kFantasyBaseballLineWidth,
      [](FantasyBaseballLeader& leader) {
        return FantasyBaseballLine(leader, FantasyBatterStatistics(leader));
      },
      text);
  AppendRankedPage<FantasyBaseballLeader>(
      PitcherLeaders, PitcherPosition, lines, topLeaders, kFantasyBaseballLineWidth,
      [](FantasyBaseballLeader& leader) {
        return FantasyBaseballLine(leader, FantasyPitcherStatistics(leader));
      },
      text);

  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  if (PortOpen() && rtd) {
    if (AllCaps(*this)) CRtdWriterKit::ToUpperCase(text);
    if (const HRESULT sent = Send(*rtd, text, 0); sent < 0) {
      ReportSendFailure(std::u16string(kBaseballWriter) + u": SendErtd", sent);
      return;
    }
    PostEcho(WM_OUTPUT_FANTASY_BASEBALL_TEXT, text);
  }
  PostPortState(PORT_STATE_OPEN);
}

// Shows one leader per call: the current game's batters one by one, then its pitchers, then the
// next game. ByGame carries the place reached from call to call.
void CRLMXOutputCore::WriteFantasyBAByGameOutput() {
  // The port line has always named the ranked writer; operators search the
  // log for it.
  if (!RequirePortOpen(kBaseballWriter)) return;
  // The code below takes front() of this list, so it must not be empty. Games are chosen from the
  // batters only.
  if (BatterLeaders.empty()) return;
  PostPortState(PORT_STATE_WRITING);
  const LONG topLeaders = ReadSetting(u"TopLeaders").value_or(kDefaultTopLeaders);
  ByGamePaging& p = ByGame;
  const auto shown = [&p](const std::u16string& game) {
    return std::find(p.ShownGames.begin(), p.ShownGames.end(), game) != p.ShownGames.end();
  };

  if (p.CurrentGame.empty()) {
    p.CurrentGame = BatterLeaders.front().COMPID;
    // A first batter without a game would otherwise add an entry at every
    // tick.
    if (!shown(p.CurrentGame)) p.ShownGames.push_back(p.CurrentGame);
  }
  // Both flags were set by an earlier call, so the game is finished. Positions, counts and flags
  // restart together, since the searches for the new game begin at the top of both lists.
  if (p.BattersDone && p.PitchersDone) {
    p.BatterPosition = p.PitcherPosition = 0;
    p.BattersShown = p.PitchersShown = 0;
    p.BattersDone = p.PitchersDone = false;
    const auto next = std::find_if(BatterLeaders.begin(), BatterLeaders.end(),
                                   [&](const FantasyBaseballLeader& b) { return !shown(b.COMPID); });
    if (next != BatterLeaders.end()) {
      p.CurrentGame = next->COMPID;
    } else {
      // Every batter's game has had its turn, so a new round starts with the first batter's game
      // as its only entry.
      p.ShownGames.clear();
      p.CurrentGame = BatterLeaders.front().COMPID;
    }
    p.ShownGames.push_back(p.CurrentGame);
  }

  // The next leader of the current game from `from` on; after the game's
  // first two, only those within the first `topLeaders`.
  const auto find = [&](const std::vector<FantasyBaseballLeader>& list, LONG from,
                        LONG shownCount) -> LONG {
    for (size_t i = static_cast<size_t>(std::max<LONG>(0, from)); i < list.size(); ++i) {
      if (list[i].COMPID != p.CurrentGame) continue;
      // With topLeaders 25, a leader at index 30 is still taken as the game's first or second, but
      // passed over once two have been shown.
      if (shownCount >= 2 && static_cast<LONG>(i) >= topLeaders) continue;
      return static_cast<LONG>(i);
    }
    return -1;
  };

  std::u16string text;
  bool batterShown = false;
  if (!p.BattersDone) {
    const LONG found = find(BatterLeaders, p.BatterPosition, p.BattersShown);
    if (found >= 0) {
      FantasyBaseballLeader& batter = BatterLeaders[static_cast<size_t>(found)];
      text = FantasyBaseballLine(batter, FantasyBatterStatistics(batter));
      p.BatterPosition = found + 1;
      ++p.BattersShown;
      // With topLeaders 25, a second batter found at index 24 moves the position to 25 and ends
      // the batters. A first batter never does, however low his place.
      if (p.BattersShown > 1 && p.BatterPosition >= topLeaders) p.BattersDone = true;
      batterShown = true;
    } else {
      p.BattersDone = true;
    }
  }
  // Tests batterShown rather than BattersDone: the last batter sets that flag in this same call,
  // and a pitcher would then replace his line. When no batter was found, a pitcher fills the call
  // instead.
  if (!batterShown) {
    const LONG found = find(PitcherLeaders, p.PitcherPosition, p.PitchersShown);
    if (found >= 0) {
      FantasyBaseballLeader& pitcher = PitcherLeaders[static_cast<size_t>(found)];
      text = FantasyBaseballLine(pitcher, FantasyPitcherStatistics(pitcher));
      p.PitcherPosition = found + 1;
      ++p.PitchersShown;
      if (p.PitchersShown > 1 && p.PitcherPosition >= topLeaders) {
        p.PitchersDone = true;
      } else {
        // Looks ahead so the game's last pitcher ends it, without a tick
        // that shows nothing.
        LONG ahead = -1;
        for (size_t i = static_cast<size_t>(p.PitcherPosition); i < PitcherLeaders.size(); ++i)
          if (PitcherLeaders[i].COMPID == p.CurrentGame) {
            ahead = static_cast<LONG>(i);
            break;
          }
        if (ahead < 0 || (p.PitchersShown > 1 && ahead > topLeaders)) p.PitchersDone = true;
      }
    } else {
      // The batters are done by now too, so the next call picks another game; this call's text
      // stays empty.
      p.PitchersDone = true;
    }
  }

  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  if (PortOpen() && rtd) {
    if (AllCaps(*this)) CRtdWriterKit::ToUpperCase(text);
    if (const HRESULT sent = Send(*rtd, text, 0); sent < 0) {
      ReportSendFailure(u"WriteFantasyBAByGameOutput: SendErtd", sent);
      return;
    }
    PostEcho(WM_OUTPUT_FANTASY_BASEBALL_TEXT, text);
  }
  PostPortState(PORT_STATE_OPEN);
}
