/*
 * Reads values out of record elements, classifies a game's status text and orders the games. The
 * tests work on plain text, so a caller may pass a raw PERIOD or the shorter code that StatusCode
 * cuts from it, and the answers can differ. Missing or unreadable input gives an empty text or 0,
 * not an error.
 */
#include "RecordText.h"

#include <algorithm>

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/crt.h"
#include "platform/wstring.h"

std::u16string GetChildText(IXMLDOMNode* record, std::u16string_view name) {
  if (!record) return {};
  platform::ComPtr<IXMLDOMNode> child;
  const platform::Bstr query(name);
  // No match is S_FALSE, which FAILED would let through, hence the test against S_OK.
  if (record->selectSingleNode(query.Get(), child.ReleaseAndGetAddressOf()) != S_OK || !child)
    return {};
  platform::Bstr text;
  if (FAILED(child->get_text(text.Out()))) return {};
  return std::u16string(text.View());
}

LONG DecimalValue(std::u16string_view text) {
  // _wtoi needs a terminating zero, which a view does not promise.
  const std::u16string terminated(text);
  return _wtoi(terminated.c_str());
}

bool IsFinal(std::u16string_view period) { return platform::EqualsNoCase(period, u"F"); }

bool IsHalftime(std::u16string_view period) { return platform::EqualsNoCase(period, u"H"); }

bool IsGameUnderway(std::u16string_view period) {
  return IsHalftime(period) || DecimalValue(period) > 0;
}

bool IsGameNotStarted(std::u16string_view period) {
  return period.empty() || platform::EqualsNoCase(period, u"0") ||
         platform::EqualsNoCase(period, u"N");
}

bool IsGameInterrupted(std::u16string_view period) {
  // Looks at the whole text, not just its start.
  return period.find_first_of(u"PCRSD") != std::u16string_view::npos;
}

std::u16string StatusCode(std::u16string_view text, std::u16string_view characters) {
  // Without a foreign character `end` is npos and the whole text stays; "F/10" with "F" in the set
  // but no "/" gives "F".
  const size_t end = text.find_first_not_of(characters);
  return std::u16string(text.substr(0, end));
}

std::u16string FixedWidth(std::u16string_view text, size_t width, FieldAlign align) {
  // The cut comes first, so the padding below cannot go negative.
  std::u16string field(text.substr(0, width));
  const size_t padding = width - field.size();
  if (align == FieldAlign::Left)
    field.append(padding, u' ');
  else
    field.insert(0, padding, u' ');
  return field;
}

LONG IsRedZone(const GameRecord& game) {
  const std::u16string_view ball = game.BALLON;
  const size_t blank = ball.find(u' ');
  if (blank == std::u16string_view::npos || blank == 0) return 0;
  const std::u16string_view side = ball.substr(0, blank);
  const LONG yardLine = DecimalValue(ball.substr(blank + 1));
  if (yardLine < 0 || yardLine > 20) return 0;
  // The ball must lie on the opponent's side: with HPOSS 1 the side has to be the visitors' name.
  if (game.HPOSS == 1 && side == game.VTEAMINFO_VNAME) return 1;
  if (game.GPOSS == 1 && side == game.HTEAMINFO_HNAME) return 1;
  return 0;
}

int CompareGameRecords(const GameRecord& a, const GameRecord& b) {
  // Priority 0 is settled before the numeric comparison, which would put it first: 2, 7, 0 is the
  // right order.
  if (a.PRIORITY == 0 && b.PRIORITY == 0) return 0;
  if (a.PRIORITY == 0) return 1;
  if (b.PRIORITY == 0) return -1;
  if (a.PRIORITY != b.PRIORITY) return a.PRIORITY < b.PRIORITY ? -1 : 1;
  if (int c = platform::CompareNoCase(a.STARTDATE, b.STARTDATE)) return c;
  if (int c = platform::CompareNoCase(a.STARTTIME24, b.STARTTIME24)) return c;
  return platform::CompareNoCase(a.HTEAMINFO_HLONGNAME, b.HTEAMINFO_HLONGNAME);
}

void SortGameRecords(std::vector<GameRecord>& games) {
  const auto before = [](const GameRecord& a, const GameRecord& b) {
    return CompareGameRecords(a, b) < 0;
  };
  // Records mostly come back in the order they were left; a stable sort
  // would still move every one of them.
  if (std::is_sorted(games.begin(), games.end(), before)) return;
  std::stable_sort(games.begin(), games.end(), before);
}
