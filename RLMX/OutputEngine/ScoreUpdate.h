// What one result record changes in its game: the fields a score parser
// sets, in the order it sets them, and the note it offers. Reading a record
// depends on the record alone, so the reading is done once per record and
// applied to the game of every output that shows it; fields the record does
// not speak for (an absent period or start time, say) keep the game's own
// values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GameRecord.h"
#include "RecordElements.h"

// The three readings of a score record: the baseball parser reads the
// whole record; the plain one (the "NHL" driver's) teams, scores, period,
// time, records, ranks and the note; the football one (the "NFL" driver's)
// the score, possession, down and distance and the game's leaders.
enum class ScoreParser { Baseball, Plain, Football };

class ScoreUpdate {
 public:
  static ScoreUpdate Read(const RecordElements& elements, ScoreParser parser);

  // Every element the baseball reading looks at.
  static std::vector<std::u16string_view> BaseballElements();

  // Unique to this update among all made in the process: the mark of a
  // game record that holds its fields (GameRecord::AppliedUpdate).
  unsigned long long Serial() const noexcept { return serial_; }
  // Whether the two set the same fields to the same values and carry the
  // same COMPID and note.
  bool SameAs(const ScoreUpdate& other) const;

  // The record's COMPID; null when it has none (nothing is applied then).
  const std::u16string* Id() const noexcept { return id_ ? &*id_ : nullptr; }
  // The note as the record gives it (empty when it has none).
  const std::u16string& Note() const noexcept { return note_; }
  // Sets the fields, in reading order, and marks the game with the serial;
  // nothing when the game is marked with it already. The note is the
  // caller's.
  void ApplyTo(GameRecord& game) const;

  void Set(std::u16string GameRecord::*member, std::u16string value);
  void Set(LONG GameRecord::*member, LONG value);

 private:
  unsigned long long serial_ = 0;
  std::optional<std::u16string> id_;
  std::u16string note_;
  std::vector<std::pair<std::u16string GameRecord::*, std::u16string>> texts_;
  std::vector<std::pair<LONG GameRecord::*, LONG>> numbers_;
};
