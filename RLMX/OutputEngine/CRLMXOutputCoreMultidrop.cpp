// The multidrop scores writers of an output: a baseball board of one game
// per row (output types 1 and 9) and a football board of two lines (output
// type 2), both written through the multidrop library's exports.
//
// A call reads, pages and normalises the records with the output's lock
// held and returns a board plan; the library calls and their pauses run
// after the lock is released, so a board that takes a second per tick
// never holds up the user-interface thread.
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "CRLMXOutputCore.h"
#include "CRLMXOutputThread.h"
#include "CRtdWriterKit.h"
#include "ComPortNumber.h"
#include "MdpBoardPlan.h"
#include "RecordText.h"
#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/format.h"
#include "platform/variant.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::FormatWide;
using platform::Variant;

namespace {

constexpr const char16_t* kBrenmoorName = u"WriteBrenmoorMDPScoresOutput";
constexpr const char16_t* kTolvaneName = u"WriteTolvMDPScoresOutput";
constexpr const char16_t* kComPortTypeName = u"COM Port";
constexpr std::u16string_view kStatusCharacters = u"FPDRCSHOT1234567890";

// The drivers opening the port declares for each board. The football
// board has matrix drivers for two lines; the baseball board has sixteen
// rows of a digit driver and a matrix driver each.
constexpr int kTolvaneDigitDriver = 6;
constexpr int kTolvaneFirstMatrixDriver = 222;
constexpr size_t kTolvaneLines = 2;
constexpr int kTolvaneLineColumns = 5;
constexpr int kBrenmoorFirstMatrixDriver = 221;
constexpr size_t kBrenmoorRows = 16;

constexpr int kMatrixFont = 3;
constexpr char kLeftJustified = 'L';
constexpr size_t kTeamColumns = 32;    // each team's half of a matrix driver
constexpr size_t kMatrixColumns = 64;  // a whole matrix driver
constexpr size_t kDigitColumns = 16;
constexpr int kLampSegment = 7;
constexpr DWORD kTolvanePause = 1;
constexpr DWORD kBrenmoorPause = 5;

// Columns of the board's matrix font a printable character takes, without
// the gap after it. Other characters take none, as a space does.
size_t GlyphWidth(char16_t c) {
  if (c >= u'a' && c <= u'z') {
    static constexpr unsigned char kLower[26] = {5, 5, 5, 5, 4, 4, 6, 5, 2, 5, 6, 4, 7,
                                                 6, 5, 5, 7, 5, 5, 4, 5, 7, 7, 7, 6, 6};
    return kLower[c - u'a'];
  }
  if (c >= u'A' && c <= u'Z') {
    switch (c) {
      case u'I':
        return 4;
      case u'M':
      case u'Q':
      case u'V':
      case u'W':
      case u'X':
        return 7;
      default:
        return 6;
    }
  }
  if (c >= u'0' && c <= u'9') return c == u'1' ? 4 : c == u'4' ? 7 : 6;
  switch (c) {
    case u'.':
      return 2;
    case u'\'':
    case u',':
    case u'-':
      return 3;
    default:
      return 0;
  }
}

std::string Ansi(std::u16string_view text) { return platform::WideToAnsi(text); }

std::u16string Right(std::u16string_view text, size_t width) {
  return FixedWidth(text, width, FieldAlign::Right);
}

// The port number of the output's serial stream, by the rule the port's
// open used; 0 after the writer's log line.
LONG WriterPort(const CRLMXOutputCore& output, const std::u16string& writer) {
  const LONG outputNumber = output.Number();
  const std::u16string notCom =
      writer + FormatWide(u" failed: The port must be a COM port for output %d", outputNumber);
  const ComPtr<IZLStream> stream = output.Stream();
  Bstr typeName;
  if (!stream || FAILED(stream->get_TypeName(typeName.Out())) ||
      !platform::EqualsNoCase(typeName.View(), kComPortTypeName)) {
    output.Log(notCom);
    return 0;
  }
  ComPtr<IZLStreamCom> com;
  if (FAILED(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf())) || !com) {
    output.Log(writer + FormatWide(u" failed: Error getting the COM output stream for output %d",
                                   outputNumber));
    return 0;
  }
  Variant port;
  const LONG number = SUCCEEDED(com->get_Port(port.Out())) ? ComPortNumber(ComPortName(port)) : 0;
  // Port 0 would have every call refused: the open found no port either.
  if (number <= 0) output.Log(notCom);
  return number > 0 ? number : 0;
}

// "%-*.*s  %*.*s     %-*.*s  %*.*s      %*.*s%s  %s\r\n" of the visitor,
// the home team, the period and the time.
std::u16string EchoLine(std::u16string_view visitor, std::u16string_view home,
                        std::u16string_view period, const GameRecord& game) {
  std::u16string line = FixedWidth(visitor, 20);
  line += u"  ";
  line += Right(game.VSCORE, 3);
  line += u"     ";
  line += FixedWidth(home, 20);
  line += u"  ";
  line += Right(game.HSCORE, 3);
  line += u"      ";
  line += Right(period, 2);
  line += game.TOP_BOTTOM;
  line += u"  ";
  line += game.GAMETIME;
  line += u"\r\n";
  return line;
}

// ---- Normalising ---------------------------------------------------------------------------

void ClearFootballLeaders(GameRecord& game) {
  static const GameRecordField* const first = FindGameRecordField(u"GPASS_FNAME");
  static const GameRecordField* const last = FindGameRecordField(u"HDEF_FUMBLE");
  if (!first || !last) return;
  for (const GameRecordField* field = first; field <= last; ++field)
    if (field->text) (game.*(field->text)).clear();
}

// On the whole period: a game over, at halftime or interrupted shows no
// clock, down, distance or ball; a game not started shows no score either.
void NormaliseFootballGame(GameRecord& game) {
  // What is emptied here comes back with the next refresh.
  game.AppliedUpdate = 0;
  if (IsFinal(game.PERIOD) || IsHalftime(game.PERIOD) || IsGameInterrupted(game.PERIOD)) {
    game.GAMETIME.clear();
    game.DOWN.clear();
    game.TOGO.clear();
    game.BALLON.clear();
  }
  if (IsGameNotStarted(game.PERIOD)) {
    game.PERIOD.clear();
    game.VSCORE.clear();
    game.HSCORE.clear();
    game.DOWN.clear();
    game.TOGO.clear();
    game.BALLON.clear();
    ClearFootballLeaders(game);
  }
}

void ClearBaseballPlay(GameRecord& game) {
  game.BALLS.clear();
  game.STRIKES.clear();
  game.OUTS.clear();
  game.TOP_BOTTOM.clear();
  game.TOPMARK.clear();
  game.BOTTOMMARK.clear();
  game.BATTER_BATTERNUM.clear();
  game.BATTER_BATTERNAME.clear();
  game.OB1_OB1NUM.clear();
  game.OB1_OB1NAME.clear();
  game.OB2_OB2NUM.clear();
  game.OB2_OB2NAME.clear();
  game.OB3_OB3NUM.clear();
  game.OB3_OB3NAME.clear();
  game.RUNNERS = 0;
}

// On the status code; answers the code after the clearing.
std::u16string NormaliseBaseballGame(GameRecord& game) {
  game.AppliedUpdate = 0;
  std::u16string code = StatusCode(game.PERIOD, kStatusCharacters);
  if (IsFinal(code) || IsHalftime(code) || IsGameInterrupted(code)) {
    game.GAMETIME.clear();
    ClearBaseballPlay(game);
  }
  code = StatusCode(game.PERIOD, kStatusCharacters);
  if (IsGameNotStarted(code)) {
    game.PERIOD.clear();
    game.VSCORE.clear();
    game.HSCORE.clear();
    ClearBaseballPlay(game);
  }
  if (!game.TOP_BOTTOM.empty()) game.GAMETIME.clear();
  return StatusCode(game.PERIOD, kStatusCharacters);
}

// ---- The board layouts ---------------------------------------------------------------------

void PlanFootballLine(MdpBoardPlan& plan, const GameRecord* game, size_t line) {
  const int column = kTolvaneLineColumns * static_cast<int>(line) + 1;
  const int matrix = kTolvaneFirstMatrixDriver + static_cast<int>(line);
  plan.BeginRow();
  if (!game) {
    plan.SetDigitString(kTolvaneDigitDriver, column, std::string(kTolvaneLineColumns, ' '));
    plan.SetMatrixString(matrix, 1, kMatrixFont, std::string(kMatrixColumns, ' '), kLeftJustified);
    return;
  }
  plan.SetDigitString(kTolvaneDigitDriver, column,
                      Ansi(Right(game->HSCORE, 2) + Right(game->VSCORE, 2) + Right(game->PERIOD, 1)));
  plan.Pause(kTolvanePause);
  plan.SetMatrixString(matrix, 1, kMatrixFont,
                       Ansi(CRLMXOutputCore::FitMatrixText(game->HTEAMINFO_HNAME, kTeamColumns)),
                       kLeftJustified);
  plan.Pause(kTolvanePause);
  plan.SetMatrixString(matrix, static_cast<int>(kTeamColumns) + 1, kMatrixFont,
                       Ansi(CRLMXOutputCore::FitMatrixText(game->VTEAMINFO_VNAME, kTeamColumns)),
                       kLeftJustified);
}

// A score in its two digit columns.
std::u16string ScoreDigits(std::u16string_view score, LONG fullRange) {
  if (score.empty()) return u"  ";
  const LONG n = DecimalValue(score);
  if (n < 10) return FormatWide(u" %d", n);
  if (n < 20 || fullRange == 1) return FormatWide(u"%d", n);
  return u"19";
}

void PlanBaseballRow(MdpBoardPlan& plan, const GameRecord* game, const std::u16string& code,
                     size_t row, LONG fullRange) {
  const int digits = static_cast<int>(row) + 1;
  const int matrix = kBrenmoorFirstMatrixDriver + static_cast<int>(row);
  plan.BeginRow();
  if (!game) {
    // No segment call: the lamps of a blanked row keep their last state.
    plan.SetDigitString(digits, 1, std::string(kDigitColumns, ' '));
    plan.Pause(kBrenmoorPause);
    plan.SetMatrixString(matrix, 1, kMatrixFont, std::string(kMatrixColumns, ' '), kLeftJustified);
    plan.Pause(kBrenmoorPause);
    return;
  }
  const LONG codeValue = DecimalValue(code);
  // Segment 7 of a pair of columns: the left one for a value of 10 or more,
  // the right one for any value.
  const auto lamps = [&](int left, bool present, LONG value) {
    plan.SetSegment(digits, left, kLampSegment, present && value >= 10);
    plan.Pause(kBrenmoorPause);
    plan.SetSegment(digits, left + 1, kLampSegment, present);
    plan.Pause(kBrenmoorPause);
  };
  lamps(9, !game->VSCORE.empty(), DecimalValue(game->VSCORE));
  lamps(11, !game->HSCORE.empty(), DecimalValue(game->HSCORE));
  lamps(13, !game->PERIOD.empty() && codeValue > 0, codeValue);
  lamps(1, !game->VPITCH_VPITCHNUM.empty(), DecimalValue(game->VPITCH_VPITCHNUM));
  lamps(3, !game->HPITCH_HPITCHNUM.empty(), DecimalValue(game->HPITCH_HPITCHNUM));

  const std::u16string inning =
      fullRange == 0 && DecimalValue(game->PERIOD) > 19 ? std::u16string(u"19") : Right(code, 2);
  const std::string text =
      Ansi(Right(game->VPITCH_VPITCHNUM, 2) + Right(game->HPITCH_HPITCHNUM, 2) + u"    " +
           ScoreDigits(game->VSCORE, fullRange) + ScoreDigits(game->HSCORE, fullRange) + inning +
           u"  ");
  plan.SetDigitString(digits, 1, text.substr(0, 4));
  plan.Pause(kBrenmoorPause);
  plan.SetDigitString(digits, 9, text.size() > 8 ? text.substr(8, 6) : std::string());
  plan.Pause(kBrenmoorPause);

  const LONG outs = DecimalValue(game->OUTS);
  const unsigned runners = static_cast<unsigned>(game->RUNNERS) & 0xFFu;
  plan.SetColumnSegments(digits, 5,
                         static_cast<unsigned char>(runners + (outs == 1 ? 8 : outs == 2 ? 24 : 0)));
  plan.Pause(kBrenmoorPause);
  int half = 0;
  if (codeValue > 0 && platform::EqualsNoCase(game->TOP_BOTTOM, u"T")) half = 1;
  if (codeValue > 0 && platform::EqualsNoCase(game->TOP_BOTTOM, u"B")) half = 2;
  plan.SetColumnSegments(digits, 15, static_cast<unsigned char>(half));
  plan.Pause(kBrenmoorPause);
  plan.SetSegment(digits, 6, kLampSegment, half == 1);
  plan.Pause(kBrenmoorPause);
  plan.SetSegment(digits, 7, kLampSegment, half == 2);
  plan.Pause(kBrenmoorPause);

  plan.SetMatrixString(matrix, static_cast<int>(kTeamColumns) + 1, kMatrixFont,
                       Ansi(CRLMXOutputCore::FitMatrixText(game->VTEAMINFO_VNAME, kTeamColumns)),
                       kLeftJustified);
  plan.Pause(kBrenmoorPause);
  plan.SetMatrixString(matrix, 1, kMatrixFont,
                       Ansi(CRLMXOutputCore::FitMatrixText(game->HTEAMINFO_HNAME, kTeamColumns)),
                       kLeftJustified);
  plan.Pause(kBrenmoorPause);
}

}  // namespace

// ---- The writers -------------------------------------------------------------------------------

std::u16string CRLMXOutputCore::FitMatrixText(std::u16string_view name, size_t width) {
  size_t taken = 0;  // columns of the kept characters, each with its gap
  size_t kept = 0;
  for (char16_t c : name) {
    const size_t glyph = c >= u' ' && c <= u'~' ? GlyphWidth(c) : 0;
    if (taken + glyph > width) break;
    taken += glyph + 1;
    ++kept;
  }
  const size_t used = taken > 0 ? taken - 1 : 0;
  const size_t spaces = width > used ? width - used : 0;
  const size_t after = (spaces + 1) / 2;
  std::u16string fitted(spaces - after, u' ');
  fitted.append(name.substr(0, kept));
  fitted.append(after, u' ');
  return fitted;
}

namespace {

// The part of a multidrop call that runs after the lock: the board, then
// the echo and the state, or the log line when the output has no worker.
// A stop asked meanwhile ends the board between rows and posts nothing:
// the close that asked switches the board off. The dispatcher runs it at
// once, in the same tick, so the core outlives it.
DeferredWrite FinishOnBoard(CRLMXOutputCore& output, std::u16string writer,
                            std::shared_ptr<const MdpBoardPlan> plan, std::u16string echo) {
  return [core = &output, writer = std::move(writer), plan = std::move(plan),
          echo = std::move(echo)] {
    if (!plan->Run(core->Mdp(), core->PauseFunction(), &CRLMXOutputThread::StopAskedOfCurrentThread))
      return;
    if (core->HasWorker()) {
      core->PostEcho(WM_OUTPUT_MDP_TEXT, echo);
      core->PostPortState(PORT_STATE_OPEN);
    } else {
      core->Log(writer +
                FormatWide(u" failed: The thread for output %d is not running.", core->Number()));
    }
  };
}

}  // namespace

DeferredWrite CRLMXOutputCore::WriteTolvMDPScoresOutput() {
  if (CommandRecords.empty()) {
    Log(FormatWide(u"%s: No games were found to write to output %d.", kTolvaneName, Number()));
    return {};
  }
  if (CurrentCommand < 0 || static_cast<size_t>(CurrentCommand) >= CommandRecords.size())
    CurrentCommand = 0;
  PostPortState(PORT_STATE_WRITING);
  CRtdWriterKit kit(*this, kTolvaneName);
  const LONG port = WriterPort(*this, kTolvaneName);
  if (port == 0) return {};

  auto plan = std::make_shared<MdpBoardPlan>(port);
  std::u16string echo;
  // Every command starts again at line 0: under "All Commands
  // Simultaneously" the board ends showing the last one.
  kit.WritePage(std::numeric_limits<size_t>::max(), kTolvaneLines, kit.Settings().Grouping != 0,
                [&](GameRecord* game, size_t line) {
                  if (game) {
                    NormaliseFootballGame(*game);
                    echo += EchoLine(game->VTEAMINFO_VNAME, game->HTEAMINFO_HNAME, game->PERIOD,
                                     *game);
                  } else {
                    echo += u"\r\n";
                  }
                  PlanFootballLine(*plan, game, line);
                });
  return FinishOnBoard(*this, kTolvaneName, std::move(plan), std::move(echo));
}

DeferredWrite CRLMXOutputCore::WriteBrenmoorMDPScoresOutput(LONG fullRange) {
  if (CommandRecords.empty()) {
    Log(FormatWide(u"%s: No games were found to write to output %d.", kBrenmoorName, Number()));
    return {};
  }
  if (CurrentCommand < 0 || static_cast<size_t>(CurrentCommand) >= CommandRecords.size())
    CurrentCommand = 0;
  PostPortState(PORT_STATE_WRITING);
  CRtdWriterKit kit(*this, kBrenmoorName);
  const LONG port = WriterPort(*this, kBrenmoorName);
  if (port == 0) return {};

  auto plan = std::make_shared<MdpBoardPlan>(port);
  std::u16string echo;
  // Rows run on across the commands of a page, up to the board's sixteen.
  size_t row = 0;
  kit.WritePage(kBrenmoorRows, kBrenmoorRows, kit.Settings().Grouping != 0,
                [&](GameRecord* game, size_t) {
                  std::u16string code;
                  if (game) {
                    code = NormaliseBaseballGame(*game);
                    echo += EchoLine(game->VTEAMINFO_VLONGNAME, game->HTEAMINFO_HLONGNAME, code,
                                     *game);
                  } else {
                    echo += u"\r\n";
                  }
                  PlanBaseballRow(*plan, game, code, row++, fullRange);
                });
  return FinishOnBoard(*this, kBrenmoorName, std::move(plan), std::move(echo));
}
