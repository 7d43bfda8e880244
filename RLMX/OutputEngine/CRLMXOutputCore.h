// Everything an output's worker touches: the output's lock, its stream and
// RTD protocol, its settings reader, its records and notes, its flags, the
// windows it reports to and its writers; and the record parsers and the
// refresh that fill the records on the user-interface thread. Reference-counted: the output holds it, and
// the worker's timer callback holds it for every tick, so a worker left
// behind after its stop bound finishes on a core that is still alive.
//
// The writers run on the worker thread with `Lock` held and use the common
// frame below (RequirePortOpen, PostPortState, ReportSendFailure, PostEcho).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandRecordSet.h"
#include "FantasyBaseballLeader.h"
#include "FantasyFootballLeader.h"
#include "GameIdIndex.h"
#include "OutputConstants.h"
#include "OutputWriterTable.h"
#include "ScoreUpdate.h"
#include "ZanMdpFunctions.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/sync.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class CommandMap;
class IRLMXOutputHost;

class CRLMXOutputCore : public std::enable_shared_from_this<CRLMXOutputCore> {
 public:
  // The host outlives the output; the parsers ask it for the driver name.
  CRLMXOutputCore(IRLMXOutputHost& host, OutputWriterTable writers, ZanMdpFunctions mdp);
  CRLMXOutputCore(const CRLMXOutputCore&) = delete;
  CRLMXOutputCore& operator=(const CRLMXOutputCore&) = delete;

  // Re-entrant: the refresh keeps it while its parsers send a message that
  // its own thread handles.
  platform::AutoCriticalSection Lock;

  // ---- Settings ----------------------------------------------------------------------
  // A named property of the stream as a 32-bit integer. Empty ("missing")
  // without a stream, when the read fails, for VT_EMPTY and for a value that
  // does not convert; each caller states its fallback.
  std::optional<LONG> ReadSetting(std::u16string_view key) const;
  // "%s%d" of the prefix and n, as above.
  std::optional<LONG> ReadSetting(std::u16string_view prefix, LONG n) const;
  // The same read as text (the command names, the sign numbers).
  std::optional<std::u16string> ReadSettingText(std::u16string_view key) const;
  std::optional<std::u16string> ReadSettingText(std::u16string_view prefix, LONG n) const;

  // ---- The stream and the protocol -----------------------------------------------------
  // With a reference of the caller's own; null without a stream.
  platform::ComPtr<IZLStream> Stream() const;
  void SetStream(platform::ComPtr<IZLStream> stream);
  // Null while no RTD port is open. Writers read it under `Lock`.
  platform::ComPtr<IZLSProtocolRtd> RtdProtocol() const;
  void SetRtdProtocol(platform::ComPtr<IZLSProtocolRtd> protocol);
  // Takes the protocol away under the lock, so no writer sends after it.
  void ReleaseRtdProtocol();

  // ---- Flags and identity ----------------------------------------------------------------
  // Changed on the user-interface thread only; read by the writers.
  LONG PortOpen() const noexcept { return portOpen_.load(); }
  void SetPortOpen(LONG open) noexcept { portOpen_.store(open); }
  bool HasWorker() const noexcept { return hasWorker_.load(); }
  void SetHasWorker(bool running) noexcept { hasWorker_.store(running); }
  LONG Index() const noexcept { return index_.load(); }
  // The output as the window numbers it (1 to 32): every line that names an
  // output for the operator uses it, never the index.
  LONG Number() const noexcept { return Index() + 1; }
  void SetIndex(LONG index) noexcept { index_.store(index); }
  HWND MainWindow() const noexcept { return mainWindow_.load(); }
  void SetMainWindow(HWND window) noexcept { mainWindow_.store(window); }
  HWND ApplicationWindow() const noexcept { return applicationWindow_.load(); }
  void SetApplicationWindow(HWND window) noexcept { applicationWindow_.store(window); }
  CommandMap* Commands() const noexcept { return commands_.load(); }
  void SetCommandMap(CommandMap* commands) noexcept { commands_.store(commands); }

  // Guarded by `Lock`.
  std::u16string DriverName;
  std::deque<std::u16string> CustomGameNotes;
  LONG InGameOnly = 0;
  // The output's record sets in ascending LeagueId, and the set the writers
  // show next.
  std::vector<CommandRecordSet> CommandRecords;
  LONG CurrentCommand = 0;
  // The sign of each slot of the expanded writers' pages, rebuilt from the
  // settings at every call that finds NumSigns and kept between calls.
  std::vector<LONG> ExpandedSigns;
  // The fantasy leader lists and the next leader to show in each.
  std::vector<FantasyFootballLeader> KickerLeaders;
  std::vector<FantasyFootballLeader> PasserLeaders;
  std::vector<FantasyFootballLeader> ReceiverLeaders;
  std::vector<FantasyFootballLeader> RusherLeaders;
  std::vector<FantasyBaseballLeader> BatterLeaders;
  std::vector<FantasyBaseballLeader> PitcherLeaders;
  LONG KickerPosition = 0;
  LONG PasserPosition = 0;
  LONG ReceiverPosition = 0;
  LONG RusherPosition = 0;
  LONG BatterPosition = 0;
  LONG PitcherPosition = 0;
  // The by-game baseball writer's walk through the games: its own next
  // batter and pitcher to look at, the game being shown, the games whose
  // turn came in this cycle, and how far the current game got.
  struct ByGamePaging {
    LONG BatterPosition = 0;
    LONG PitcherPosition = 0;
    std::u16string CurrentGame;
    std::vector<std::u16string> ShownGames;
    LONG BattersShown = 0;
    LONG PitchersShown = 0;
    bool BattersDone = false;
    bool PitchersDone = false;
  };
  ByGamePaging ByGame;

  // Under the lock, empties CommandRecords.
  void ClearRecords();
  // Turns the stored result of the command with that key in the command
  // map into the output's records, under the lock, when the command is one
  // of the output's (user-interface thread).
  void RefreshData(LONG key);

  // ---- The score record parsers ----------------------------------------------------------
  // Find (COMPID, any case) or append the game of one result record in the
  // set CommandRecords[setIndex] and fill it. Called under `Lock` on the
  // user-interface thread. S_OK; without COMPID S_FALSE after
  // a log line. The baseball parser reads the whole record; the plain one
  // (the "NHL" driver's) teams, scores, period, time, records, ranks and
  // the note.
  HRESULT FParseGameRecord(size_t setIndex, IXMLDOMNode* record);
  HRESULT ParsePlainScoreRecord(size_t setIndex, IXMLDOMNode* record);
  // Every element FParseGameRecord reads.
  static std::vector<std::u16string_view> FParseGameRecordElements();

  // ---- The football parser and the fantasy leader readers ---------------------------------
  // The "NFL" driver's records: the score, the possession, down and distance
  // and the game's leaders, every element read afresh; the note is offered
  // as it stands. Same arguments and results as FParseGameRecord.
  HRESULT ParseGSISGameRecord(size_t setIndex, IXMLDOMNode* record);
  // One leader record into the lists of its categories, each kept in
  // descending order of its key (equal keys in reading order). The refresh
  // empties the lists first. The football reader answers S_OK; the baseball
  // reader S_FALSE for a record without a player name, which enters nothing.
  HRESULT ReadFantasyFootballLeader(IXMLDOMNode* record);
  HRESULT ReadFantasyBaseballLeader(IXMLDOMNode* record);

  // ---- The game-note formatters -----------------------------------------------------------
  // The note block of game `game` of CommandRecords[slot] by the TSN or the
  // MLB rules (GameNoteText.h); the record is not changed. Empty for an
  // index out of range.
  std::u16string FormatTSNGameNote(size_t slot, size_t game, LONG lines, LONG chars, LONG level);
  std::u16string FormatMLBGameNote(size_t slot, size_t game, LONG lines, LONG chars, LONG level);

  // ---- The writers ---------------------------------------------------------------------------
  // Output type 0 for every driver but "NFL": scores, pitchers, extended
  // information and a note to an Enhanced RTD sign.
  void WriteRTDScoresOutput();
  // Output type 0 under the "NFL" driver: a page of 364-character football
  // blocks and a note to an Enhanced RTD sign. Output type 5 under it: one
  // 1000-character block per slot, each slot's sign switched to its game's
  // frame, a custom note at 8000.
  void WriteNFLRTDScoresOutput();
  void WriteExpandedNFLOutput();
  // Output type 5 for every driver but "NFL": one 1000-character baseball
  // block per slot, each slot's sign switched to its game's frame.
  void WriteExpandedMLBOutput();
  // Output type 3: one note per tick on a message sign, then its frame.
  void WriteMessagesOutput();
  // Output type 4: the next page of each football leader list and their
  // ranks in fixed areas of an Enhanced RTD sign.
  void WriteFantasyFBOutput();
  // Output type 6: the next page of batters and of pitchers. Output type 7:
  // one leader per tick, the batters of one game, then its pitchers, then
  // the next game.
  void WriteFantasyBAOutput();
  void WriteFantasyBAByGameOutput();
  // Output type 8: the MLB driver's scoreboard file copied, with CR LF line
  // ends, over the write path of the output's file stream. Silent: a tick
  // that cannot copy leaves the target as it was. Reads the stream's
  // configuration under the lock and returns the copy, which needs no
  // record, to run after it: a large file's flush would keep a refresh
  // waiting.
  DeferredWrite WriteMLBXmlOutput();
  // Output types 1 (full range 1) and 9 (full range 0): one baseball game
  // per board row. Output type 2: a football board of two lines. Each
  // reads and normalises the records here, under the lock, and returns the
  // board's library calls with their pauses and the echo, to run once the
  // lock is released.
  DeferredWrite WriteBrenmoorMDPScoresOutput(LONG fullRange);
  DeferredWrite WriteTolvMDPScoresOutput();
  // A team name fitted to `width` matrix columns of the board's font: cut
  // at the first character that would end beyond them, then centred with
  // spaces (an odd one goes to the end).
  static std::u16string FitMatrixText(std::u16string_view name, size_t width);
  // Where the multidrop writers pause between library calls; Sleep unless
  // a test records the pauses instead. Set before the worker starts.
  void SetPauseFunction(std::function<void(DWORD milliseconds)> pause);
  const std::function<void(DWORD)>& PauseFunction() const noexcept { return pause_; }

  const ZanMdpFunctions& Mdp() const noexcept { return mdp_; }
  IRLMXOutputHost& Host() const noexcept { return host_; }

  // ---- The worker's tick ---------------------------------------------------------------
  // Runs the writer of the output type under the lock, then what the
  // writer left to run after it; always true, so the loop goes on.
  bool DispatchWrite();
  // The loop ended on a failed wait: says so and reports the port closed.
  void OnWorkerLoopEnded();

  // ---- Messages --------------------------------------------------------------------------
  // Posts the text itself (not read as a format) to the application window
  // as WM_OUTPUT_LOG; into the platform log when that post fails.
  void Log(std::u16string_view text, LONG level = 1) const;
  void PostPortState(LONG state) const;
  // A text message (1025, 1026, 1028, 1031-1038) to the application window.
  bool PostText(UINT message, std::u16string_view text) const;

  // ---- The common frame of a writer ----------------------------------------------------
  // False after logging "<writer>: The port is not open for output %d."
  // when the port is not open; posts nothing.
  bool RequirePortOpen(std::u16string_view writerName) const;
  // Posts PORT_STATE_CLOSED (the send failed); the first failure of a run
  // logs "<what> failed on output N: <cause>." with the send's result. The
  // next PORT_STATE_OPEN posted ends the run of failures with one line.
  void ReportSendFailure(std::u16string_view what, HRESULT hr) const;
  // The echo of a sent page, only while the output has its worker.
  void PostEcho(UINT message, std::u16string_view text) const;
  // The start-sequence step of the RTD writers.
  void SendStartSequence(std::u16string_view sequence, LONG sign);

 private:
  HRESULT ParseScoreRecord(size_t setIndex, IXMLDOMNode* record, ScoreParser parser);
  // Finds or appends the update's game in CommandRecords[setIndex] (under
  // `Lock`), through `ids` when given (an index of that set's games), sets
  // its fields and offers its note.
  HRESULT ApplyScoreUpdate(size_t setIndex, const ScoreUpdate& update, ScoreParser parser,
                           GameIdIndex* ids = nullptr);
  // Stores a changed note and offers it to the main dialog; the score
  // parsers' text names both teams, the football parser's is the note.
  HRESULT OfferGameNote(size_t setIndex, GameRecord& game, std::u16string note,
                        ScoreParser parser);

  IRLMXOutputHost& host_;
  // Counts the game notes sent to the main dialog: the only way out of a
  // refresh into code that might change the records meanwhile.
  unsigned long long notesSent_ = 0;
  mutable platform::AutoCriticalSection streamLock_;  // guards stream_ and rtd_
  platform::ComPtr<IZLStream> stream_;
  platform::ComPtr<IZLSProtocolRtd> rtd_;
  std::atomic<LONG> portOpen_{0};
  std::atomic<bool> hasWorker_{false};
  // A send failed and no write has got through since.
  mutable std::atomic<bool> sendFailing_{false};
  // A send of the write under way (since its PORT_STATE_WRITING) failed.
  mutable std::atomic<bool> failedThisWrite_{false};
  std::atomic<LONG> index_{-1};
  std::atomic<HWND> mainWindow_{nullptr};
  std::atomic<HWND> applicationWindow_{nullptr};
  std::atomic<CommandMap*> commands_{nullptr};
  const OutputWriterTable writers_;
  const ZanMdpFunctions mdp_;
  std::function<void(DWORD)> pause_;
};
