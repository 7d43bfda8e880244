/*
 * Turns an output's settings and queued notes into the sign switches and custom-note send of one
 * write. Constructing the kit refreshes the sign list held by the output, and SwitchSlotSign then
 * looks signs up there by slot. SendCustomNote works on the front of the output's note queue and
 * passes the laid-out text to the RTD kit.
 */
#include "CExpandedWriterKit.h"

#include <algorithm>

#include "GameNoteText.h"
#include "RecordText.h"
#include "platform/format.h"

CExpandedWriterKit::CExpandedWriterKit(CRLMXOutputCore& output, CRtdWriterKit& kit)
    : output_(output), kit_(kit) {
  const std::optional<LONG> count = output.ReadSetting(u"NumSigns");
  // Without NumSigns the list from an earlier call stays in use; a count of 0 empties it.
  if (!count) return;
  output.ExpandedSigns.clear();
  // An entry that does not read adds nothing: the later signs move up.
  for (LONG n = 0; n < std::min(*count, kMaxSigns); ++n) {
    const std::optional<std::u16string> sign = output.ReadSettingText(u"ExpandedSign_", n);
    if (sign && !sign->empty()) output.ExpandedSigns.push_back(DecimalValue(*sign));
  }
}

std::u16string CExpandedWriterKit::SlotSequenceName(size_t slot, LONG frame) {
  // Slots count from 0 but names from 1: slot 0 with frame 6 gives "OOTGame1-6".
  return platform::FormatWide(u"%s%d-%d", std::u16string(u"OOTGame"),
                              static_cast<LONG>(slot + 1), frame);
}

bool CExpandedWriterKit::SwitchSlotSign(IZLSProtocolRtd* rtd, size_t slot, LONG frame,
                                        std::u16string_view missingSign) {
  const RtdWriterSettings& settings = kit_.Settings();
  // Tested before the slot lookup, so other modes log no missing sign.
  if (settings.PXGIMode != 0) return true;
  if (slot >= output_.ExpandedSigns.size()) {
    output_.Log(platform::FormatWide(missingSign, output_.Number(), static_cast<LONG>(slot)));
    return true;
  }
  const LONG sign = output_.ExpandedSigns[slot];
  if (settings.SeqSelFrame == 0) return rtd && kit_.Check(rtd->SendSelectFrame(0, sign, frame, nullptr));
  // Needs no protocol; any SeqSelFrame other than 0 or 1 switches nothing and still returns true.
  if (settings.SeqSelFrame == 1) output_.SendStartSequence(SlotSequenceName(slot, frame), sign);
  return true;
}

CRtdWriterKit::NoteResult CExpandedWriterKit::SendCustomNote(IZLSProtocolRtd* rtd,
                                                             std::u16string_view failedArea) {
  if (output_.CustomGameNotes.empty()) return CRtdWriterKit::NoteResult::None;
  const RtdWriterSettings& settings = kit_.Settings();
  std::u16string block =
      FormatMatrixText(output_.CustomGameNotes.front(), settings.MatrixLines, settings.MatrixChars);
  // Tested before the protocol, so an empty layout leaves the queue even while none is attached;
  // the note behind it waits for the next call.
  if (block.empty()) {
    output_.CustomGameNotes.pop_front();
    return CRtdWriterKit::NoteResult::None;
  }
  // Kept for the next call: dropping it here would lose it for good.
  if (!rtd) return CRtdWriterKit::NoteResult::None;
  // The custom note's own reading: upper case unless the setting says 0.
  if (output_.ReadSetting(u"AllCaps").value_or(1) != 0) CRtdWriterKit::ToUpperCase(block);
  if (!kit_.SendArea(*rtd, block, kNoteOffset, failedArea)) return CRtdWriterKit::NoteResult::Failed;
  output_.CustomGameNotes.pop_front();
  return CRtdWriterKit::NoteResult::Sent;
}
