// The messages writer of an output: one note per tick on a message sign, a
// custom note the operator played before any game's pending note.
#include "CRLMXOutputCore.h"
#include "CRtdWriterKit.h"
#include "GameNoteText.h"
#include "platform/format.h"
#include "platform/wstring.h"

namespace {

constexpr const char16_t* kWriterName = u"WriteMessagesOutput";
constexpr LONG kNoteOffset = 0;
constexpr LONG kIdleFrame = 1;
constexpr LONG kNoteFrame = 2;

}  // namespace

void CRLMXOutputCore::WriteMessagesOutput() {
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
  const RtdWriterSettings& settings = kit.Settings();
  const platform::ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();

  // The message sign's own frame step: its sequences are named with an
  // underscore, and a failure names frame 2 whichever frame it was.
  const auto selectFrame = [&](bool note) {
    if (settings.SelectFrame != 1) return true;
    if (settings.SeqSelFrame == 0) {
      if (kit.Check(rtd->SendSelectFrame(0, settings.OrrinSign, note ? kNoteFrame : kIdleFrame, nullptr)))
        return true;
      kit.ReportFailure(u"SendSelectFrame 2");
      return false;
    }
    if (settings.SeqSelFrame == 1)
      SendStartSequence(note ? u"OOTGame1_2" : u"OOTGame1_1", settings.OrrinSign);
    return true;
  };
  // Sends a laid-out note and shows it; false after a reported failure,
  // which leaves the note where it was for the next tick.
  const auto show = [&](std::u16string& block, std::u16string_view area) {
    if (kit.AllCaps()) CRtdWriterKit::ToUpperCase(block);
    if (!kit.TrySend(*rtd, block, kNoteOffset)) {
      kit.ReportFailure(std::u16string(area) + u" SendErtd");
      return false;
    }
    return selectFrame(true);
  };

  std::u16string sent;
  bool noteSent = false;
  if (PortOpen() && rtd && settings.GameNotes != 0) {
    if (!CustomGameNotes.empty()) {
      std::u16string block =
          FormatMatrixText(CustomGameNotes.front(), settings.MatrixLines, settings.MatrixChars);
      if (!block.empty()) {
        if (!show(block, u"Custom game notes")) return;
        noteSent = true;
        sent = std::move(block);
      }
      CustomGameNotes.pop_front();
    } else {
      bool found = false;
      for (size_t slot = 0; slot < CommandRecords.size() && !found; ++slot) {
        for (size_t index = 0; index < CommandRecords[slot].Games.size(); ++index) {
          if (CommandRecords[slot].Games[index].NOTEPENDING != 1) continue;
          found = true;
          // A driver without note rules gives an empty note, which clears
          // the flag: a flag nobody clears would end every later tick here.
          std::u16string block;
          if (platform::EqualsNoCase(DriverName, u"TSN"))
            block = FormatTSNGameNote(slot, index, settings.MatrixLines, settings.MatrixChars,
                                      settings.GameNotes);
          else if (platform::EqualsNoCase(DriverName, u"MLB"))
            block = FormatMLBGameNote(slot, index, settings.MatrixLines, settings.MatrixChars,
                                      settings.GameNotes);
          if (!block.empty()) {
            if (!show(block, u"Game notes")) return;
            noteSent = true;
            sent = std::move(block);
          }
          CommandRecords[slot].Games[index].NOTEPENDING = 0;
          break;
        }
      }
    }
    if (!noteSent && !selectFrame(false)) return;
  }
  if (noteSent)
    PostEcho(WM_OUTPUT_GAME_NOTE_TEXT, BreakNoteLines(sent, settings.MatrixChars));
  else
    PostEcho(WM_OUTPUT_SCORES_TEXT, u"");
  PostPortState(PORT_STATE_OPEN);
}
