// What the Enhanced RTD writers share inside one call: their settings, the
// paging over the output's record sets, the note step, the frame step and
// the echo. A writer makes one kit per call, on the worker thread with the
// output's lock held, and gives it its own name, offsets, frames and
// sequence names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "CRLMXOutputCore.h"
#include "GameRecord.h"

// The settings of one call, each with its default where it is missing or
// empty. A note layout below one line or one character takes the setup
// dialog's default: the layout divides by the width and the echo steps by it.
struct RtdWriterSettings {
  LONG GamesToShow = 0;
  LONG Grouping = 0;
  LONG SelectFrame = 1;
  LONG SeqSelFrame = 0;
  LONG PXGIMode = 1;
  LONG OrrinSign = 1;
  LONG GameNotes = 0;
  LONG MatrixLines = 10;
  LONG MatrixChars = 40;
};

class CRtdWriterKit {
 public:
  // Reads every setting but AllCaps.
  CRtdWriterKit(CRLMXOutputCore& output, std::u16string_view writerName);

  const RtdWriterSettings& Settings() const noexcept { return settings_; }
  // Read at the first call, so only a call that sends reads it.
  bool AllCaps();
  // In place, by the platform's CharUpperW rule.
  static void ToUpperCase(std::u16string& text);

  // One slot of a page: a game of a record set, or null for an empty slot.
  using SlotWriter = std::function<void(GameRecord* game)>;
  // Fills one page from CurrentCommand on: GamesToShow slots per command
  // (at most `pageSlots`), a command that runs out filled up with empty
  // slots; under Grouping 1 the following commands in the same page while
  // their slots fit. Leaves CurrentCommand and the positions where the
  // next page starts.
  void WritePage(size_t pageSlots, const SlotWriter& writeSlot);
  // The same loop for a writer that places its slots itself: at most
  // `commandSlots` per command, `line` counting from 0 in each command, and
  // `grouped` for the following commands in the same page.
  using PlacedSlotWriter = std::function<void(GameRecord* game, size_t line)>;
  void WritePage(size_t pageSlots, size_t commandSlots, bool grouped,
                 const PlacedSlotWriter& writeSlot);
  // Called by a slot writer whose send failed: the page ends after that
  // slot, and a game slot's record set stays at that game, so the next call
  // shows it again.
  void EndPage() noexcept { pageEnded_ = true; }
  bool PageEnded() const noexcept { return pageEnded_; }

  // SendERtd of the text at the offset to the display buffer; false after
  // reporting "<writer>: <area> SendErtd failed on output %d: <cause>.".
  bool SendArea(IZLSProtocolRtd& rtd, std::u16string_view text, LONG offset,
                std::u16string_view area);
  // The same send without a report: for a writer whose failure lines do not
  // name an area, or that goes on after the failure.
  bool TrySend(IZLSProtocolRtd& rtd, std::u16string_view text, LONG offset);
  // A send's result: false for a failure, whose result the next report
  // names as its cause.
  bool Check(HRESULT sent) noexcept;
  // Reports the send failure "<writer>: <what>" with the cause of the last
  // failed send (the port's own error).
  void ReportFailure(std::u16string_view what);

  // How a writer's note step words its failures and which rules lay out a
  // game's note: the driver's own (TSN, MLB, none for the others), or the
  // TSN rules for every driver.
  struct NoteStep {
    std::u16string_view customArea = u"Custom Game Note";
    std::u16string_view gameArea = u"Game note";
    bool tsnRulesForEveryDriver = false;
  };
  enum class NoteResult { None, Sent, Failed };
  // The note step, with GameNotes set: the first custom note, else the
  // first pending game note, formatted and sent at `offset`. Failed after
  // a reported failure, which ends the writer's call.
  NoteResult SendNote(IZLSProtocolRtd& rtd, LONG offset, const NoteStep& step);
  NoteResult SendNote(IZLSProtocolRtd& rtd, LONG offset) { return SendNote(rtd, offset, {}); }
  // The block of the sent note.
  const std::u16string& NoteText() const noexcept { return note_; }

  // The frame step: the note frame or sequence after a sent note, else the
  // scores one. False after a reported failure of SendSelectFrame; a failed
  // start sequence is reported by the output and the call goes on.
  bool SelectFrame(IZLSProtocolRtd& rtd, bool noteSent, LONG scoresFrame, LONG noteFrame,
                   std::u16string_view scoresSequence, std::u16string_view noteSequence);

  // The echo step: the sent note with its line breaks as
  // WM_OUTPUT_GAME_NOTE_TEXT, else `text` as `textMessage`.
  void Echo(UINT textMessage, std::u16string_view text, bool noteSent);

  // "OOTGame1-<frame>", the sequence names of the writers' frames.
  static std::u16string SequenceName(std::u16string_view frame);

 private:
  CRLMXOutputCore& output_;
  std::u16string writerName_;
  RtdWriterSettings settings_;
  int allCaps_ = -1;  // not read yet
  // No send made: the protocol was taken away, the port closed.
  HRESULT failure_ = E_POINTER;
  std::u16string note_;
  bool pageEnded_ = false;
};
