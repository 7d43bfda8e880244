// The football writers of an output: the scores page of an Enhanced RTD sign
// (output type 0) and the expanded page of one sign per game (output type
// 5), both under the "NFL" driver.
#include "CExpandedWriterKit.h"
#include "CRLMXOutputCore.h"
#include "CRtdWriterKit.h"
#include "FootballBlocks.h"
#include "platform/format.h"

namespace {

constexpr const char16_t* kScoresWriterName = u"WriteNFLRTDScoresOutput";
constexpr const char16_t* kExpandedWriterName = u"WriteExpandedNFLOutput";

// The scores area holds sixteen blocks: the sixteenth ends where the note
// area begins but for its trailing spaces, which a note of the same tick
// overwrites. A longer page would run into the note.
constexpr LONG kScoresOffset = 0;
constexpr LONG kNoteOffset = 5799;
constexpr size_t kPageSlots = 16;
static_assert(kPageSlots * kFootballGameBlockWidth - 25 == kNoteOffset);

constexpr LONG kScoresFrame = 1;
constexpr LONG kNoteFrame = 2;

constexpr std::u16string_view kMissingSign =
    u"WriteExpandedNFLOutput: Could not call SendSelectFrame/SendStartSeq because the sign "
    u"number for output %d, game %d is not stored in the settings";

bool NoGames(CRLMXOutputCore& output, const char16_t* writerName) {
  if (!output.CommandRecords.empty()) return false;
  output.Log(platform::FormatWide(u"%s: No games were found to write to output %d.", writerName,
                                  output.Number()));
  return true;
}

}  // namespace

void CRLMXOutputCore::WriteNFLRTDScoresOutput() {
  if (!RequirePortOpen(kScoresWriterName) || NoGames(*this, kScoresWriterName)) return;
  if (CurrentCommand < 0 || static_cast<size_t>(CurrentCommand) >= CommandRecords.size())
    CurrentCommand = 0;
  PostPortState(PORT_STATE_WRITING);
  CRtdWriterKit kit(*this, kScoresWriterName);

  std::u16string scores;
  kit.WritePage(kPageSlots, [&](GameRecord* game) {
    if (!game) {
      scores.append(kFootballGameBlockWidth, u' ');
      return;
    }
    AppendFootballGameBlock(scores, *game, NormaliseFootballGame(*game));
  });

  bool noteSent = false;
  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  if (PortOpen() && rtd) {
    if (kit.AllCaps()) CRtdWriterKit::ToUpperCase(scores);
    if (!kit.SendArea(*rtd, scores, kScoresOffset, u"Display Buffer")) return;
    if (kit.Settings().GameNotes != 0) {
      // The TSN rules lay out every driver's note here: a pending note
      // without rules would never be shown nor cleared.
      const CRtdWriterKit::NoteResult note =
          kit.SendNote(*rtd, kNoteOffset, {u"Custom game notes", u"Game notes", true});
      if (note == CRtdWriterKit::NoteResult::Failed) return;
      noteSent = note == CRtdWriterKit::NoteResult::Sent;
    }
    if (!kit.SelectFrame(*rtd, noteSent, kScoresFrame, kNoteFrame,
                         CRtdWriterKit::SequenceName(u"1"), CRtdWriterKit::SequenceName(u"2")))
      return;
  }
  kit.Echo(WM_OUTPUT_NFL_SCORES_TEXT, scores, noteSent);
  PostPortState(PORT_STATE_OPEN);
}

void CRLMXOutputCore::WriteExpandedNFLOutput() {
  if (!RequirePortOpen(kExpandedWriterName) || NoGames(*this, kExpandedWriterName)) return;
  if (CurrentCommand < 0 || static_cast<size_t>(CurrentCommand) >= CommandRecords.size())
    CurrentCommand = 0;
  PostPortState(PORT_STATE_WRITING);
  CRtdWriterKit kit(*this, kExpandedWriterName);
  CExpandedWriterKit expanded(*this, kit);
  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();

  std::u16string echo;
  std::u16string block;
  size_t slot = 0;
  bool noteSent = false;
  kit.WritePage(CExpandedWriterKit::kPageSlots, CExpandedWriterKit::kPageSlots,
                kit.Settings().Grouping == 1, [&](GameRecord* game, size_t) {
    const LONG offset = CExpandedWriterKit::SlotOffset(slot);
    if (!game) {
      echo.append(CExpandedWriterKit::kSlotWidth, u' ');
      // A blank that did not reach its sign ends nothing: the slots after it
      // still show their games.
      if (!rtd || !kit.TrySend(*rtd, std::u16string(CExpandedWriterKit::kSlotWidth, u' '), offset))
        kit.ReportFailure(u"SendErtd (Blank data)");
      if (!expanded.SwitchSlotSign(rtd.Get(), slot, CExpandedWriterKit::kBlankFrame, kMissingSign)) {
        kit.ReportFailure(u"SendSelectFrame (Blank data)");
        kit.EndPage();
        return;
      }
      ++slot;
      return;
    }

    if (kit.Settings().GameNotes != 0 && !noteSent) {
      const CRtdWriterKit::NoteResult note = expanded.SendCustomNote(rtd.Get(), u"Custom game notes");
      if (note == CRtdWriterKit::NoteResult::Failed) {
        kit.EndPage();
        return;
      }
      noteSent = note == CRtdWriterKit::NoteResult::Sent;
    }
    const LONG frame = FootballFrame(*game);
    block.clear();
    AppendExpandedFootballBlock(block, *game, NormaliseFootballGame(*game));
    echo += block;
    if (PortOpen() && rtd) {
      if (kit.AllCaps()) CRtdWriterKit::ToUpperCase(block);
      if (!kit.TrySend(*rtd, block, offset)) {
        kit.ReportFailure(u"SendErtd");
        kit.EndPage();
        return;
      }
      if (!expanded.SwitchSlotSign(rtd.Get(), slot, frame, kMissingSign)) {
        kit.ReportFailure(u"SendSelectFrame");
        kit.EndPage();
        return;
      }
    }
    ++slot;
  });
  if (kit.PageEnded()) return;
  PostEcho(WM_OUTPUT_EXPANDED_NFL_TEXT, echo);
  PostPortState(PORT_STATE_OPEN);
}
