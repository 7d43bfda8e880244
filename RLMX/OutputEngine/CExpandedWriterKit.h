// What the expanded writers share inside one call, on top of the RTD kit:
// the output's sign list rebuilt from the settings, one slot per sign at
// slot × 1000 with at most eight slots a page (the ninth would land on the
// note area at 8000), the sign of a slot switched to its frame, and the
// custom note at 8000. Made once per call, on the worker thread with the
// output's lock held; each writer gives its own names and log texts.
#pragma once

#include <string>
#include <string_view>

#include "CRLMXOutputCore.h"
#include "CRtdWriterKit.h"

class CExpandedWriterKit {
 public:
  static constexpr size_t kPageSlots = 8;
  static constexpr size_t kSlotWidth = 1000;
  static constexpr LONG kNoteOffset = 8000;
  // The frame of a slot without a game.
  static constexpr LONG kBlankFrame = 6;
  // A damaged settings file must not make a tick read millions of keys; the
  // setup dialog writes at most 28 signs per command.
  static constexpr LONG kMaxSigns = 1024;

  // Rebuilds the output's sign list when NumSigns reads.
  CExpandedWriterKit(CRLMXOutputCore& output, CRtdWriterKit& kit);

  static LONG SlotOffset(size_t slot) noexcept { return static_cast<LONG>(slot * kSlotWidth); }
  // "OOTGame<slot + 1>-<frame>".
  static std::u16string SlotSequenceName(size_t slot, LONG frame);

  // With PXGIMode 0 only: shows `frame` on the sign of slot `slot`, by
  // SendSelectFrame (SeqSelFrame 0) or the start sequence (1; its failure is
  // the output's to report). A slot without a sign logs `missingSign`
  // (a format taking the output's index and the slot) and is no failure.
  // False when SendSelectFrame failed or had no protocol to go to; the
  // writer reports it.
  bool SwitchSlotSign(IZLSProtocolRtd* rtd, size_t slot, LONG frame,
                      std::u16string_view missingSign);

  // The first custom note laid out and sent at 8000, upper-cased unless
  // AllCaps reads 0. It leaves the list once sent or when it does not fit;
  // without a protocol it stays for a later call. Failed after reporting
  // "<writer>: <failedArea> SendErtd failed ..."; the note stays first.
  CRtdWriterKit::NoteResult SendCustomNote(IZLSProtocolRtd* rtd, std::u16string_view failedArea);

 private:
  CRLMXOutputCore& output_;
  CRtdWriterKit& kit_;
};
