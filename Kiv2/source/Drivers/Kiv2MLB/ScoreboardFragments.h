// The scoreboard elements of a received feed text, cut out one by one so
// that each goes through the translation rules as its own document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ScoreboardFragments {
  // Each runs from an opening "<games " through "</games>" and the (at most)
  // two characters after it.
  std::vector<std::u16string> fragments;
  // From the last opening tag that has no closing tag to the end; empty when
  // every opened element was closed.
  std::u16string rest;
};

// When one opening tag follows another before a close, the later one starts
// the fragment: the earlier element was cut off by the feed.
ScoreboardFragments CutScoreboardFragments(std::u16string_view text);
