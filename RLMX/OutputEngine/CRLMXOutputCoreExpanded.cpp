// The expanded scores writer of an output: one baseball game per sign, each
// slot's sign switched to the frame of its game's state, a note at 8000.
#include "CExpandedWriterKit.h"
#include "CRLMXOutputCore.h"
#include "CRtdWriterKit.h"
#include "GameNoteText.h"
#include "RecordText.h"
#include "ScoreBlocks.h"
#include "platform/format.h"
#include "platform/wstring.h"

namespace {

constexpr const char16_t* kWriterName = u"WriteExpandedMLBOutput";
constexpr std::u16string_view kStatusCharacters = u"FPDRCSHOT1234567890";
constexpr std::u16string_view kMissingSign =
    u"WriteExpandedMLBOutput: Could not call SendSelectFrame because the sign number for output "
    u"%d, game %d is not stored in the settings";

// 3 final, 4 interrupted, 2 under way (5 holding a note to show), else 1.
LONG ScoreFrame(const GameRecord& game, bool showsNote) {
  const std::u16string code = StatusCode(game.PERIOD, kStatusCharacters);
  if (IsFinal(code)) return 3;
  if (IsGameInterrupted(code)) return 4;
  if (IsGameUnderway(code)) return showsNote ? 5 : 2;
  return 1;
}

}  // namespace

void CRLMXOutputCore::WriteExpandedMLBOutput() {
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
  CExpandedWriterKit expanded(*this, kit);
  const RtdWriterSettings& settings = kit.Settings();
  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();

  std::u16string echo;
  std::u16string block;
  size_t slot = 0;
  bool noteSent = false;
  const auto fail = [&](std::u16string_view what) {
    kit.ReportFailure(what);
    kit.EndPage();
  };
  kit.WritePage(CExpandedWriterKit::kPageSlots, CExpandedWriterKit::kPageSlots,
                settings.Grouping == 1, [&](GameRecord* game, size_t) {
    const LONG offset = CExpandedWriterKit::SlotOffset(slot);
    if (!game) {
      echo.append(CExpandedWriterKit::kSlotWidth, u' ');
      if (!rtd || !kit.TrySend(*rtd, std::u16string(CExpandedWriterKit::kSlotWidth, u' '), offset))
        return fail(u"SendErtd (Blank data)");
      if (!expanded.SwitchSlotSign(rtd.Get(), slot, CExpandedWriterKit::kBlankFrame, kMissingSign))
        return fail(u"SendSelectFrame");
      ++slot;
      return;
    }

    // At most one note a call: a custom note first, else this game's.
    bool holdsNote = false;
    std::u16string note;
    if (settings.GameNotes != 0 && !noteSent) {
      if (!CustomGameNotes.empty()) {
        const CRtdWriterKit::NoteResult custom =
            expanded.SendCustomNote(rtd.Get(), u"Custom game notes");
        if (custom == CRtdWriterKit::NoteResult::Failed) return kit.EndPage();
        noteSent = custom == CRtdWriterKit::NoteResult::Sent;
      } else if (game->NOTEPENDING == 1) {
        holdsNote = true;
        const size_t set = static_cast<size_t>(CurrentCommand);
        const size_t index = static_cast<size_t>(game - CommandRecords[set].Games.data());
        // A driver without note rules gives an empty note, which is sent
        // (nothing reaches the sign) and clears the flag like any other.
        if (platform::EqualsNoCase(DriverName, u"TSN"))
          note = FormatTSNGameNote(set, index, settings.MatrixLines, settings.MatrixChars,
                                   settings.GameNotes);
        else if (platform::EqualsNoCase(DriverName, u"MLB"))
          note = FormatMLBGameNote(set, index, settings.MatrixLines, settings.MatrixChars,
                                   settings.GameNotes);
      }
    }
    const bool showsNote =
        holdsNote && note.find_first_not_of(u" \t\r\n") != std::u16string::npos;
    const LONG frame = ScoreFrame(*game, showsNote);
    block.clear();
    AppendExpandedScoreBlock(block, *game, NormaliseScoreGame(*game));
    echo += block;
    if (PortOpen() && rtd) {
      if (kit.AllCaps()) CRtdWriterKit::ToUpperCase(block);
      if (!kit.TrySend(*rtd, block, offset)) return fail(u"SendErtd");
      if (!expanded.SwitchSlotSign(rtd.Get(), slot, frame, kMissingSign))
        return fail(u"SendSelectFrame");
      if (holdsNote) {
        if (kit.AllCaps()) CRtdWriterKit::ToUpperCase(note);
        // The flag goes once the note reached the sign: a failed send is
        // tried again at the next call.
        if (!kit.TrySend(*rtd, note, CExpandedWriterKit::kNoteOffset))
          return fail(u"Game notes SendErtd");
        game->NOTEPENDING = 0;
        noteSent = true;
        if (!note.empty())
          PostEcho(WM_OUTPUT_GAME_NOTE_TEXT, BreakNoteLines(note, settings.MatrixChars));
      }
    }
    ++slot;
  });
  if (kit.PageEnded()) return;
  PostEcho(WM_OUTPUT_EXPANDED_SCORES_TEXT, echo);
  PostPortState(PORT_STATE_OPEN);
}
