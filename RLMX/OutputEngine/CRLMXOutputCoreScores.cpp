// The Enhanced RTD scores writer of an output.
#include "CRLMXOutputCore.h"
#include "CRtdWriterKit.h"
#include "ScoreBlocks.h"
#include "platform/format.h"

namespace {

// Writes one page of scores to an output. The page is built as three parallel strings, for scores,
// current pitchers and extended info, and each goes to its own buffer area; a game note may
// follow, and a matching frame is selected last. The place in the games is kept in CommandRecords
// and CurrentCommand, so each write goes on from the one before.
constexpr const char16_t* kWriterName = u"WriteRTDScoresOutput";

// The display-buffer areas the signs' templates read. The scores area holds
// 18 game blocks before the note area begins.
constexpr LONG kScoresOffset = 0;
constexpr LONG kNoteOffset = 5418;
constexpr LONG kPitchersOffset = 5668;
constexpr LONG kExtendedOffset = 6064;
constexpr size_t kPageSlots = 18;
// With 18 slots these hold only for a game block of 5418 / 18 = 301 characters and a pitcher block
// of 396 / 18 = 22, so a changed width means moving the offsets after it.
static_assert(kPageSlots * kScoreGameBlockWidth == kNoteOffset);
static_assert(kPageSlots * kScorePitcherBlockWidth == kExtendedOffset - kPitchersOffset);

constexpr LONG kScoresFrame = 1;
constexpr LONG kNoteFrame = 2;

}  // namespace

void CRLMXOutputCore::WriteRTDScoresOutput() {
  if (!RequirePortOpen(kWriterName)) return;
  if (CommandRecords.empty()) {
    Log(platform::FormatWide(u"%s: No games were found to write to output %d.", kWriterName,
                             Number()));
    return;
  }
  if (CurrentCommand < 0 || static_cast<size_t>(CurrentCommand) >= CommandRecords.size())
    CurrentCommand = 0;
  PostPortState(PORT_STATE_WRITING);
  CRtdWriterKit kit(*this, kWriterName);

  std::u16string scores;
  std::u16string pitchers;
  std::u16string extended;
  kit.WritePage(kPageSlots, [&](GameRecord* game) {
    if (!game) {
      // An empty slot is padded to full width in all three strings, so the games after it keep
      // their place: slot 2, counted from 0, starts at 602 in the scores.
      scores.append(kScoreGameBlockWidth, u' ');
      pitchers.append(kScorePitcherBlockWidth, u' ');
      extended.append(kScoreExtendedBlockWidth, u' ');
      return;
    }
    const ScoreGameState state = NormaliseScoreGame(*game);
    AppendScoreGameBlock(scores, *game, state);
    AppendScorePitcherBlock(pitchers, *game, state);
    AppendScoreExtendedBlock(extended, *game, state);
  });

  bool noteSent = false;
  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  if (PortOpen() && rtd) {
    if (kit.AllCaps()) {
      CRtdWriterKit::ToUpperCase(scores);
      CRtdWriterKit::ToUpperCase(pitchers);
      CRtdWriterKit::ToUpperCase(extended);
    }
    if (!kit.SendArea(*rtd, scores, kScoresOffset, u"Display Buffer") ||
        !kit.SendArea(*rtd, pitchers, kPitchersOffset, u"Current Pitchers") ||
        !kit.SendArea(*rtd, extended, kExtendedOffset, u"Extended Info"))
      return;
    // With GameNotes at 0 noteSent stays false, so the scores frame is the one selected below.
    if (kit.Settings().GameNotes != 0) {
      const CRtdWriterKit::NoteResult note = kit.SendNote(*rtd, kNoteOffset);
      if (note == CRtdWriterKit::NoteResult::Failed) return;
      noteSent = note == CRtdWriterKit::NoteResult::Sent;
    }
    if (!kit.SelectFrame(*rtd, noteSent, kScoresFrame, kNoteFrame,
                         CRtdWriterKit::SequenceName(u"1"), CRtdWriterKit::SequenceName(u"2")))
      return;
  }
  kit.Echo(WM_OUTPUT_SCORES_TEXT, scores, noteSent);
  PostPortState(PORT_STATE_OPEN);
}
