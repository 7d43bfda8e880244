/*
 * Does the shared work of an RTD writer: reads the output's settings, picks the games for the next
 * page, and sends text, notes and frame selections. The scores writer builds a kit for a single
 * write, then calls WritePage, SendArea, SendNote, SelectFrame and Echo in that order. The paging
 * place outlives the kit, since CurrentCommand sits in the output and Position in its command
 * sets. Within a kit, note_ carries the sent note to Echo, and failure_ carries the last failed
 * result to ReportFailure.
 */
#include "CRtdWriterKit.h"

#include <algorithm>

#include "GameNoteText.h"
#include "platform/bstr.h"
#include "platform/format.h"
#include "platform/variant.h"
#include "platform/wstring.h"

namespace {

LONG SettingOr(const CRLMXOutputCore& output, std::u16string_view key, LONG fallback) {
  return output.ReadSetting(key).value_or(fallback);
}

// Zero and negative values fall back as well, because a note matrix needs at least one line and
// one character.
LONG PositiveSettingOr(const CRLMXOutputCore& output, std::u16string_view key, LONG fallback) {
  const LONG value = SettingOr(output, key, fallback);
  return value < 1 ? fallback : value;
}

}  // namespace

CRtdWriterKit::CRtdWriterKit(CRLMXOutputCore& output, std::u16string_view writerName)
    : output_(output), writerName_(writerName) {
  const RtdWriterSettings defaults;
  settings_.GamesToShow = SettingOr(output, u"GamesToShow", defaults.GamesToShow);
  settings_.Grouping = SettingOr(output, u"Grouping", defaults.Grouping);
  settings_.SelectFrame = SettingOr(output, u"SelectFrame", defaults.SelectFrame);
  settings_.SeqSelFrame = SettingOr(output, u"SeqSelFrame", defaults.SeqSelFrame);
  settings_.PXGIMode = SettingOr(output, u"PXGIMode", defaults.PXGIMode);
  settings_.OrrinSign = SettingOr(output, u"OrrinSign", defaults.OrrinSign);
  settings_.GameNotes = SettingOr(output, u"GameNotes", defaults.GameNotes);
  settings_.MatrixLines = PositiveSettingOr(output, u"MatrixLines", defaults.MatrixLines);
  settings_.MatrixChars = PositiveSettingOr(output, u"MatrixChars", defaults.MatrixChars);
}

bool CRtdWriterKit::AllCaps() {
  // A negative allCaps_ means not read yet. The first call caches the setting, so one write cannot
  // mix cases.
  if (allCaps_ < 0) allCaps_ = SettingOr(output_, u"AllCaps", 0) != 0 ? 1 : 0;
  return allCaps_ == 1;
}

void CRtdWriterKit::ToUpperCase(std::u16string& text) {
  // Converts in place, one code unit for one, so block widths and offsets still fit afterwards.
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
}

// ---- Paging ----------------------------------------------------------------------------------

void CRtdWriterKit::WritePage(size_t pageSlots, const SlotWriter& writeSlot) {
  WritePage(pageSlots, pageSlots, settings_.Grouping == 1,
            [&writeSlot](GameRecord* game, size_t) { writeSlot(game); });
}

void CRtdWriterKit::WritePage(size_t pageSlots, size_t commandSlots, bool grouped,
                              const PlacedSlotWriter& writeSlot) {
  std::vector<CommandRecordSet>& sets = output_.CommandRecords;
  if (sets.empty()) return;
  if (output_.CurrentCommand < 0 || static_cast<size_t>(output_.CurrentCommand) >= sets.size())
    output_.CurrentCommand = 0;
  // A negative GamesToShow becomes 0 before the cast, which would otherwise turn it into a huge
  // count.
  const size_t perCommand =
      std::min(commandSlots, static_cast<size_t>(std::max<LONG>(0, settings_.GamesToShow)));

  pageEnded_ = false;
  size_t used = 0;
  // Grouped, with GamesToShow 6 and 18 page slots, three commands fill the page; a fourth would
  // need 24, so it opens the next page. Ungrouped, one pass writes one command's share and
  // returns.
  for (;;) {
    // A command whose slots would run past the page starts the next one.
    if (grouped && used > 0 && used + perCommand > pageSlots) return;
    CommandRecordSet& set = sets[static_cast<size_t>(output_.CurrentCommand)];
    const size_t games = set.Games.size();
    if (set.Position < 0 || static_cast<size_t>(set.Position) >= games) set.Position = 0;

    size_t written = 0;
    while (written < perCommand && static_cast<size_t>(set.Position) < games) {
      writeSlot(&set.Games[static_cast<size_t>(set.Position)], written);
      // Returning before the increment leaves Position on this game, so the next page begins with
      // it.
      if (pageEnded_) return;
      ++set.Position;
      ++written;
    }
    const bool filledUp = written < perCommand;
    for (; written < perCommand; ++written) {
      writeSlot(nullptr, written);
      if (pageEnded_) return;
    }
    used += perCommand;

    // Ungrouped, a command with games left stays current: 10 games at 4 a page give 4, 4, then 2
    // and two blanks, and only then does the next command come up. Grouped, the command changes
    // regardless, and its Position is where its next visit resumes.
    if (!grouped && static_cast<size_t>(set.Position) < games) return;
    if (filledUp) set.Position = 0;
    ++output_.CurrentCommand;
    // CurrentCommand may be left one past the last set here; the range check at the start of the
    // next call wraps it to 0.
    if (!grouped || static_cast<size_t>(output_.CurrentCommand) >= sets.size()) return;
  }
}

// ---- Sending ---------------------------------------------------------------------------------

void CRtdWriterKit::ReportFailure(std::u16string_view what) {
  output_.ReportSendFailure(writerName_ + u": " + std::u16string(what), failure_);
}

bool CRtdWriterKit::Check(HRESULT sent) noexcept {
  // Success codes other than S_OK, such as S_FALSE, are not negative and pass too.
  if (sent >= 0) return true;
  failure_ = sent;
  return false;
}

bool CRtdWriterKit::TrySend(IZLSProtocolRtd& rtd, std::u16string_view text, LONG offset) {
  platform::Variant data(text);
  const LONG updateMode = settings_.PXGIMode == 1 ? 1 : 0;
  return Check(rtd.SendERtd(0, data, 0, updateMode, offset, nullptr));
}

bool CRtdWriterKit::SendArea(IZLSProtocolRtd& rtd, std::u16string_view text, LONG offset,
                             std::u16string_view area) {
  if (TrySend(rtd, text, offset)) return true;
  ReportFailure(std::u16string(area) + u" SendErtd");
  return false;
}

// Sends at most one note a call: custom notes first, then the first game whose NOTEPENDING is 1. A
// custom note that formats to nothing is dropped and uses up the call. A game's flag is cleared
// after a good send or for an empty note, so a failed game note comes up again.
CRtdWriterKit::NoteResult CRtdWriterKit::SendNote(IZLSProtocolRtd& rtd, LONG offset,
                                                  const NoteStep& step) {
  note_.clear();
  const LONG lines = settings_.MatrixLines;
  const LONG chars = settings_.MatrixChars;
  if (!output_.CustomGameNotes.empty()) {
    std::u16string block = FormatMatrixText(output_.CustomGameNotes.front(), lines, chars);
    NoteResult result = NoteResult::None;
    if (!block.empty()) {
      if (AllCaps()) ToUpperCase(block);
      // A failed note stays first and is tried again at the next call.
      if (!SendArea(rtd, block, offset, step.customArea)) return NoteResult::Failed;
      note_ = std::move(block);
      result = NoteResult::Sent;
    }
    output_.CustomGameNotes.pop_front();
    return result;
  }

  std::vector<CommandRecordSet>& sets = output_.CommandRecords;
  for (size_t slot = 0; slot < sets.size(); ++slot) {
    for (size_t index = 0; index < sets[slot].Games.size(); ++index) {
      if (sets[slot].Games[index].NOTEPENDING != 1) continue;
      // A driver without note rules gives an empty note, which clears the
      // flag like any other: a pending flag nobody clears would end every
      // later call here.
      std::u16string block;
      if (step.tsnRulesForEveryDriver || platform::EqualsNoCase(output_.DriverName, u"TSN"))
        block = output_.FormatTSNGameNote(slot, index, lines, chars, settings_.GameNotes);
      else if (platform::EqualsNoCase(output_.DriverName, u"MLB"))
        block = output_.FormatMLBGameNote(slot, index, lines, chars, settings_.GameNotes);
      if (block.empty()) {
        sets[slot].Games[index].NOTEPENDING = 0;
        return NoteResult::None;
      }
      if (AllCaps()) ToUpperCase(block);
      if (!SendArea(rtd, block, offset, step.gameArea)) return NoteResult::Failed;
      sets[slot].Games[index].NOTEPENDING = 0;
      note_ = std::move(block);
      return NoteResult::Sent;
    }
  }
  return NoteResult::None;
}

bool CRtdWriterKit::SelectFrame(IZLSProtocolRtd& rtd, bool noteSent, LONG scoresFrame,
                                LONG noteFrame, std::u16string_view scoresSequence,
                                std::u16string_view noteSequence) {
  if (settings_.SelectFrame != 1) return true;
  if (settings_.SeqSelFrame == 0) {
    if (Check(rtd.SendSelectFrame(0, settings_.OrrinSign, noteSent ? noteFrame : scoresFrame,
                                  nullptr)))
      return true;
    ReportFailure(u"SendSelectFrame");
    return false;
  }
  // Any SeqSelFrame other than 0 or 1 selects nothing and still returns true.
  if (settings_.SeqSelFrame == 1)
    output_.SendStartSequence(noteSent ? noteSequence : scoresSequence, settings_.OrrinSign);
  return true;
}

// A sent note is echoed instead of the page text, so noteSent must come from this kit's own
// SendNote, which filled note_.
void CRtdWriterKit::Echo(UINT textMessage, std::u16string_view text, bool noteSent) {
  if (noteSent)
    output_.PostEcho(WM_OUTPUT_GAME_NOTE_TEXT, BreakNoteLines(note_, settings_.MatrixChars));
  else
    output_.PostEcho(textMessage, text);
}

std::u16string CRtdWriterKit::SequenceName(std::u16string_view frame) {
  // Frame "2" gives OOTGame1-2.
  return platform::FormatWide(u"%s1-%s", std::u16string(u"OOTGame"), std::u16string(frame));
}
