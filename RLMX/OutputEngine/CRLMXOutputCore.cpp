/*
 * Turns command results into the game and leader records of one output, and runs the writers that
 * send them to a display. Results enter through RefreshData, which checks that the command belongs
 * to the output and passes each record to a fantasy reader or to ApplyScoreUpdate; that call
 * offers changed notes to the application window. On the worker's side, DispatchWrite picks a
 * writer by output type and driver name and runs it over the same records. Both sides meet at
 * `Lock`, while `streamLock_` covers just the stream and protocol pointers. Where both are needed,
 * `Lock` is taken first.
 */
#include "CRLMXOutputCore.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "CommandMap.h"
#include "CommandResultRecords.h"
#include "FailureCause.h"
#include "GameNoteMessage.h"
#include "IRLMXOutputHost.h"
#include "OutputText.h"
#include "RecordElements.h"
#include "RecordText.h"
#include "ScoreUpdate.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/oleauto.h"
#include "platform/oledate.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::CriticalSectionLock;
using platform::Variant;

namespace {

// Builds the names of numbered settings: prefix "OutputCmd_" with n 3 gives "OutputCmd_3".
std::u16string NumberedKey(std::u16string_view prefix, LONG n) {
  return platform::FormatWide(u"%s%d", std::u16string(prefix), n);
}

// The raw value of a named property; VT_EMPTY for every kind of "missing".
Variant ReadProperty(IZLStream* stream, std::u16string_view key) {
  Variant value;
  if (!stream) return value;
  Variant name(key);
  // A failed read returns a fresh variant, so whatever the call may have left in `value` is not
  // taken for a setting.
  if (FAILED(stream->GetNamedProperty(&name, value.Out()))) return Variant();
  return value;
}

}  // namespace

// Until SetIndex is called the index is -1, so Number() gives 0 for an output that has no place
// yet.
CRLMXOutputCore::CRLMXOutputCore(IRLMXOutputHost& host, OutputWriterTable writers,
                                 ZanMdpFunctions mdp)
    : host_(host),
      writers_(std::move(writers)),
      mdp_(mdp),
      pause_([](DWORD milliseconds) { Sleep(milliseconds); }) {}

void CRLMXOutputCore::SetPauseFunction(std::function<void(DWORD)> pause) {
  pause_ = std::move(pause);
}

// ---- Settings ------------------------------------------------------------------------

std::optional<LONG> CRLMXOutputCore::ReadSetting(std::u16string_view key) const {
  // Stream() hands over a counted reference and lets go of streamLock_ before the property is
  // read. The temporary lives to the end of this statement, so a SetStream on another thread
  // cannot release the stream during the read.
  const Variant value = ReadProperty(Stream().Get(), key);
  if (value.vt == VT_EMPTY) return std::nullopt;
  Variant number;
  // The conversion accepts numbers stored as text too: a property holding the string "5" reads as
  // 5. Text that is no number counts as missing, not as 0.
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return std::nullopt;
  return number.lVal;
}

std::optional<LONG> CRLMXOutputCore::ReadSetting(std::u16string_view prefix, LONG n) const {
  return ReadSetting(NumberedKey(prefix, n));
}

std::optional<std::u16string> CRLMXOutputCore::ReadSettingText(std::u16string_view key) const {
  const Variant value = ReadProperty(Stream().Get(), key);
  if (value.vt == VT_EMPTY) return std::nullopt;
  Variant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return std::nullopt;
  // A BSTR may be null for an empty string; SysStringLen gives 0 for it, so the result is an empty
  // text and not a missing one. Taking the length from the BSTR also keeps embedded null
  // characters.
  return std::u16string(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal));
}

std::optional<std::u16string> CRLMXOutputCore::ReadSettingText(std::u16string_view prefix,
                                                               LONG n) const {
  return ReadSettingText(NumberedKey(prefix, n));
}

// ---- The stream and the protocol ---------------------------------------------------------

ComPtr<IZLStream> CRLMXOutputCore::Stream() const {
  CriticalSectionLock guard(streamLock_);
  return stream_;
}

void CRLMXOutputCore::SetStream(ComPtr<IZLStream> stream) {
  {
    CriticalSectionLock guard(streamLock_);
    // After the swap the parameter holds the previous stream and releases it when the function is
    // left.
    stream_.Swap(stream);
  }
  // The old stream goes outside the lock: its last release may take a while.
}

ComPtr<IZLSProtocolRtd> CRLMXOutputCore::RtdProtocol() const {
  CriticalSectionLock guard(streamLock_);
  return rtd_;
}

// The parameter outlives the guard, so the protocol it holds after the swap is released once
// streamLock_ is free.
void CRLMXOutputCore::SetRtdProtocol(ComPtr<IZLSProtocolRtd> protocol) {
  CriticalSectionLock guard(streamLock_);
  rtd_.Swap(protocol);
}

void CRLMXOutputCore::ReleaseRtdProtocol() {
  // Declared outside the block, so that the last release of the protocol happens after both locks
  // are given up.
  ComPtr<IZLSProtocolRtd> released;
  {
    // The output's lock: a write under way ends before the protocol goes.
    CriticalSectionLock writing(Lock);
    // Taken second, as in a writer that holds `Lock` and then calls RtdProtocol or ReadSetting.
    // The opposite order here could deadlock with such a writer.
    CriticalSectionLock guard(streamLock_);
    released.Swap(rtd_);
  }
}

void CRLMXOutputCore::ClearRecords() {
  CriticalSectionLock guard(Lock);
  CommandRecords.clear();
}

// ---- The worker's tick ---------------------------------------------------------------------

bool CRLMXOutputCore::DispatchWrite() {
  // Filled under the lock and run after it. It stays empty when no writer is found or when the
  // writer has nothing left to do, and then the tick ends with the lock's release.
  DeferredWrite deferred;
  {
    CriticalSectionLock guard(Lock);
    const std::optional<LONG> type = ReadSetting(u"OutputType");
    // Without an output type the tick does nothing, but the worker's loop goes on and asks again
    // at the next tick.
    if (!type) return true;
    WriterColumn column = WriterColumn::Default;
    // Only these two output types have a separate football writer. Any other type uses the default
    // column, even under the NFL driver.
    if ((*type == OUTPUT_SCORES_ERTD || *type == OUTPUT_EXPANDED_SCORES_ERTD) &&
        platform::EqualsNoCase(DriverName, u"NFL"))
      column = WriterColumn::Football;
    if (const DeferringOutputWriter* writer = writers_.Find(*type, column))
      deferred = (*writer)(*this);
  }
  // Without the lock: the user-interface thread takes it at every refresh
  // and every played note, and a multidrop board's calls take a while.
  if (deferred) deferred();
  return true;
}

// Logs the reason first and then shows the port as closed. This does not change the flag behind
// PortOpen.
void CRLMXOutputCore::OnWorkerLoopEnded() {
  Log(platform::FormatWide(u"The worker of output %d stopped: its wait failed.", Number()));
  PostPortState(PORT_STATE_CLOSED);
}

// ---- Messages ------------------------------------------------------------------------------

void CRLMXOutputCore::Log(std::u16string_view text, LONG level) const {
  if (PostOutputText(ApplicationWindow(), WM_OUTPUT_LOG, text, level)) return;
  // No application window yet, or it has gone: the line still goes somewhere.
  // As a warning: the application log takes only those of the platform's
  // lines, and an output's report is one an operator reads.
  platform::PlatformLog(platform::LogLevel::Warning, platform::Utf16ToUtf8(text));
}

// Sends the state to the main window and also follows the runs of failures. Example: WRITING, a
// failed send, OPEN logs nothing, because failedThisWrite_ is still set; the next WRITING clears
// it, and if its sends succeed the following OPEN logs "is sending again". The exchange on
// sendFailing_ makes that one line for each run.
void CRLMXOutputCore::PostPortState(LONG state) const {
  PostMessage(MainWindow(), WM_OUTPUT_PORT_STATUS, static_cast<WPARAM>(Index()), state);
  // A write that got through after failed ones ends the run: a log read
  // later shows where the display came back, not only where it went. A
  // write whose own step failed (it still ends open) ends nothing.
  if (state == PORT_STATE_WRITING) failedThisWrite_.store(false);
  if (state == PORT_STATE_OPEN && !failedThisWrite_.load() && sendFailing_.exchange(false))
    Log(platform::FormatWide(u"Output %d is sending again.", Number()));
}

// The message carries the index, counted from 0, and not the number that log lines show.
bool CRLMXOutputCore::PostText(UINT message, std::u16string_view text) const {
  return PostOutputText(ApplicationWindow(), message, text, Index());
}

// ---- The common frame of a writer ------------------------------------------------------------

bool CRLMXOutputCore::RequirePortOpen(std::u16string_view writerName) const {
  // Any value other than 0 counts as open.
  if (PortOpen()) return true;
  Log(std::u16string(writerName) +
      platform::FormatWide(u": The port is not open for output %d.", Number()));
  return false;
}

// The list shows what the sends do: a send that failed turns the output's
// state to "not open" at once, and the next write that gets through shows
// it open again.
// One line a run of failures, with the first one's cause: the sends after
// it (a dropped connection not made again yet) say nothing new, and the
// run's end has its own line.
void CRLMXOutputCore::ReportSendFailure(std::u16string_view what, HRESULT hr) const {
  // Set before anything is posted, so that an OPEN which ends this same write cannot be taken for
  // a recovery.
  failedThisWrite_.store(true);
  // The exchange returns the earlier value: false means this failure starts a run and is logged,
  // true means the run is already known. PORT_STATE_CLOSED is posted in both cases.
  const bool runBegins = !sendFailing_.exchange(true);
  PostPortState(PORT_STATE_CLOSED);
  if (runBegins)
    Log(std::u16string(what) + platform::FormatWide(u" failed on output %d: ", Number()) +
        rlmx::FailureCause(hr) + u".");
}

void CRLMXOutputCore::PostEcho(UINT message, std::u16string_view text) const {
  if (HasWorker()) PostText(message, text);
}

// Holds `Lock` for the whole send, so ReleaseRtdProtocol waits until the call is over. The states
// are posted in the order WRITING, then OPEN or CLOSED, which the tracking in PostPortState relies
// on.
void CRLMXOutputCore::SendStartSequence(std::u16string_view sequence, LONG sign) {
  CriticalSectionLock guard(Lock);
  const ComPtr<IZLSProtocolRtd> rtd = RtdProtocol();
  PostPortState(PORT_STATE_WRITING);
  // Stays in place when there is no protocol, so a missing one is reported in the same way as a
  // failed send.
  HRESULT hr = E_POINTER;
  if (rtd) {
    const Bstr drive(u"C");
    // The library name counts from 1: index 0 uses "Output_1".
    const Bstr library(platform::FormatWide(u"Output_%d", Index() + 1));
    const Bstr name(sequence);
    hr = rtd->SendStartSeq(0, sign, 0, 0, drive.Get(), library.Get(), name.Get(), nullptr);
  }
  // Negative values are the failures of an HRESULT; S_FALSE and other positive codes count as
  // sent.
  if (hr < 0)
    ReportSendFailure(u"SendStartSeq", hr);
  else
    PostPortState(PORT_STATE_OPEN);
}

// ---- The score record parsers ----------------------------------------------------------------


std::vector<std::u16string_view> CRLMXOutputCore::FParseGameRecordElements() {
  // Static, so the element names can be had without an output or a record.
  return ScoreUpdate::BaseballElements();
}

HRESULT CRLMXOutputCore::FParseGameRecord(size_t setIndex, IXMLDOMNode* record) {
  return ParseScoreRecord(setIndex, record, ScoreParser::Baseball);
}

HRESULT CRLMXOutputCore::ParsePlainScoreRecord(size_t setIndex, IXMLDOMNode* record) {
  return ParseScoreRecord(setIndex, record, ScoreParser::Plain);
}

HRESULT CRLMXOutputCore::ParseGSISGameRecord(size_t setIndex, IXMLDOMNode* record) {
  return ParseScoreRecord(setIndex, record, ScoreParser::Football);
}

// The common path of the three public parsers for a single record. It passes no GameIdIndex, so
// ApplyScoreUpdate searches the games one by one, whereas RefreshData supplies an index for its
// many records.
HRESULT CRLMXOutputCore::ParseScoreRecord(size_t setIndex, IXMLDOMNode* record,
                                          ScoreParser parser) {
  CriticalSectionLock guard(Lock);
  // A null record or an index past the last set changes nothing.
  if (!record || setIndex >= CommandRecords.size()) return E_INVALIDARG;
  return ApplyScoreUpdate(setIndex, ScoreUpdate::Read(RecordElements(record), parser), parser);
}

// Finds or adds the game by its id, writes the fields and then offers the note. An update without
// an id returns S_FALSE before any game is touched. setIndex must be valid, since it is not
// checked here, and `Lock` must be held.
HRESULT CRLMXOutputCore::ApplyScoreUpdate(size_t setIndex, const ScoreUpdate& update,
                                          ScoreParser parser, GameIdIndex* ids) {
  const std::u16string* id = update.Id();
  if (!id) {
    Log(platform::FormatWide(
        u"%s failed: Error getting COMPID from a record on output %d",
        parser == ScoreParser::Football ? u"ParseGSISGameRecord" : u"FParseGameRecord", Number()));
    return S_FALSE;
  }
  std::vector<GameRecord>& games = CommandRecords[setIndex].Games;
  // An index built over another set's games would give positions that mean nothing here, so it is
  // dropped in favour of the plain search.
  if (ids && ids->Games() != &games) ids = nullptr;
  size_t gameIndex = 0;
  if (ids) {
    gameIndex = ids->Find(*id);
  } else {
    while (gameIndex < games.size() && !platform::EqualsNoCase(games[gameIndex].COMPID, *id))
      ++gameIndex;
  }
  // Both searches report "not found" as the position one past the last game, which is also where a
  // new game lands. With 3 games, a miss gives 3 and the appended game has index 3.
  if (gameIndex == games.size()) {
    games.emplace_back();
    games.back().COMPID = *id;
    // Keeps the caller's index in step with the vector, so that a later record with the same id
    // finds this game instead of adding it again.
    if (ids) ids->Appended(*id, gameIndex);
  }
  // Taken after the append, because growing the vector may move the games and leave an earlier
  // reference dangling.
  GameRecord& game = games[gameIndex];
  if (parser != ScoreParser::Football) DriverName = host_.GetDriverName();
  update.ApplyTo(game);
  // The note last: its message names the teams as this parse stored them.
  return OfferGameNote(setIndex, game, update.Note(), parser);
}

HRESULT CRLMXOutputCore::OfferGameNote(size_t setIndex, GameRecord& game, std::u16string note,
                                       ScoreParser parser) {
  // An unchanged note is not offered again, so repeated refreshes of the same data do not repeat
  // the message. A note that has become empty does count as a change.
  if (note == game.GAMENOTE) return S_OK;
  // Stored before the message goes out: if the handler causes the same record to be parsed again,
  // the test above stops a second message.
  game.GAMENOTE = note;
  // RefreshData compares this count to learn that the handler ran and that its index may be out of
  // date.
  ++notesSent_;
  // A copy, because `game` may refer to freed memory once the handler has changed the records.
  const std::u16string id = game.COMPID;
  GameNoteMessage message{game.COMPID, CommandRecords[setIndex].LeagueId, note};
  if (parser != ScoreParser::Football) {
    // The text up to and including the first colon gives way to the team names. With visitors A
    // and home team B, "X: Y" becomes "A at B: Y"; a note without a colon follows whole, as "A at
    // B:note".
    const size_t colon = note.find(u':');
    message.Note =
        platform::FormatWide(u"%s at %s:%s", game.VTEAMINFO_VNAME, game.HTEAMINFO_HNAME,
                             colon == std::u16string::npos ? note : note.substr(colon + 1));
  }
  // Synchronous, on this thread: the handler reads the message during the
  // call and keeps copies. It may call back into this output, so the game is
  // found again afterwards.
  const LRESULT answer = SendMessage(ApplicationWindow(), WM_NEW_GAME_NOTE,
                                     reinterpret_cast<WPARAM>(&message), 0);
  // Only the answer 1 marks the note as pending. The set index is checked again because the
  // handler may have emptied CommandRecords, and a game that has gone is passed over silently.
  if (answer != 1 || setIndex >= CommandRecords.size()) return S_OK;
  for (GameRecord& stored : CommandRecords[setIndex].Games) {
    if (platform::EqualsNoCase(stored.COMPID, id)) {
      stored.NOTEPENDING = 1;
      break;
    }
  }
  return S_OK;
}

// ---- The fantasy leader readers -----------------------------------------------------------------

namespace {

// Inserts a copy before the first entry with a lower key, so equal keys keep
// the order in which they were read.
template <typename Leader, typename KeyOf>
void InsertByKey(std::vector<Leader>& list, const Leader& leader, KeyOf keyOf) {
  const LONG key = keyOf(leader);
  const auto before = std::find_if(list.begin(), list.end(),
                                   [&](const Leader& entry) { return keyOf(entry) < key; });
  // Keys 9, 7, 3 with a new 7 give 9, 7, 7, 3, the new one third. When no entry is lower, `before`
  // is the end and the leader is appended.
  list.insert(before, leader);
}

// Pairs an element name with the member that takes its text, so each reader is a table and a loop.
// A new field needs one more row.
template <typename Leader>
using LeaderText = std::pair<const char16_t*, std::u16string Leader::*>;
template <typename Leader>
using LeaderNumber = std::pair<const char16_t*, LONG Leader::*>;

template <typename Leader, size_t N>
void ReadTexts(Leader& leader, const RecordElements& elements,
               const LeaderText<Leader> (&fields)[N]) {
  for (const auto& [element, member] : fields) leader.*member = elements.Text(element);
}

using FFL = FantasyFootballLeader;
using FBL = FantasyBaseballLeader;

// A football category: its key element, then the elements it reads besides.
struct FootballCategory {
  LeaderText<FFL> key;
  // Categories with fewer than six fields leave the remaining pairs with a null name, which the
  // reading loop skips.
  LeaderText<FFL> fields[6];
  // A pointer to member and not to a list, so that one static table serves all outputs.
  std::vector<FFL> CRLMXOutputCore::*list;
};

// Scores are kept on 32 bits like every other number of a record; a sum
// past the limits stops at them instead of wrapping round.
LONG Saturate(long long value) {
  return static_cast<LONG>(std::clamp<long long>(value, std::numeric_limits<LONG>::min(),
                                                 std::numeric_limits<LONG>::max()));
}

}  // namespace

// Reads the player's identity once and then tries the four categories, so one record can enter
// several lists.
HRESULT CRLMXOutputCore::ReadFantasyFootballLeader(IXMLDOMNode* record) {
  CriticalSectionLock guard(Lock);
  const RecordElements elements(record);
  FFL leader;
  static constexpr LeaderText<FFL> kIdentity[] = {{u"PLRID", &FFL::PLRID},
                                                  {u"FIRST_NAME", &FFL::FIRST_NAME},
                                                  {u"LAST_NAME", &FFL::LAST_NAME},
                                                  {u"LONGNAME", &FFL::LONGNAME},
                                                  {u"SHORTNAME", &FFL::SHORTNAME}};
  ReadTexts(leader, elements, kIdentity);
  leader.TMID = DecimalValue(elements.Text(u"TMID"));

  // Kickers, passers, receivers, rushers in turn, on the one record: each
  // copy carries the categories read before its own.
  static const FootballCategory kCategories[] = {
      {{u"POINTS", &FFL::POINTS},
       {{u"PA_CONV", &FFL::PA_CONV},
        {u"PA_ATT", &FFL::PA_ATT},
        {u"FG_CONV", &FFL::FG_CONV},
        {u"FG_ATT", &FFL::FG_ATT}},
       &CRLMXOutputCore::KickerLeaders},
      {{u"PASS_YDS", &FFL::PASS_YDS},
       {{u"PASS_COMP", &FFL::PASS_COMP},
        {u"PASS_ATT", &FFL::PASS_ATT},
        {u"PASS_TD", &FFL::PASS_TD},
        {u"PASS_LONG", &FFL::PASS_LONG},
        {u"PASS_INT", &FFL::PASS_INT},
        {u"PASS_RATING", &FFL::PASS_RATING}},
       &CRLMXOutputCore::PasserLeaders},
      {{u"REC_YDS", &FFL::REC_YDS},
       {{u"REC", &FFL::REC}, {u"REC_TD", &FFL::REC_TD}, {u"REC_LONG", &FFL::REC_LONG}},
       &CRLMXOutputCore::ReceiverLeaders},
      {{u"RUSH_YDS", &FFL::RUSH_YDS},
       {{u"RUSH_ATT", &FFL::RUSH_ATT}, {u"RUSH_TD", &FFL::RUSH_TD}, {u"RUSH_LONG", &FFL::RUSH_LONG}},
       &CRLMXOutputCore::RusherLeaders},
  };
  for (const FootballCategory& category : kCategories) {
    const auto keyMember = category.key.second;
    const std::u16string key = elements.Text(category.key.first);
    // A key below 1 keeps the player out of this list, and the category's other fields are not
    // read either. They are then absent from the copies made for later categories.
    if (DecimalValue(key) < 1) continue;
    leader.*keyMember = key;
    for (const auto& [element, member] : category.fields)
      if (element) leader.*member = elements.Text(element);
    // The key is kept as text and converted at each comparison, so the order is numeric: 100
    // stands before 99.
    InsertByKey(this->*category.list, leader,
                [keyMember](const FFL& entry) { return DecimalValue(entry.*keyMember); });
  }
  return S_OK;
}

HRESULT CRLMXOutputCore::ReadFantasyBaseballLeader(IXMLDOMNode* record) {
  CriticalSectionLock guard(Lock);
  const RecordElements elements(record);
  FBL leader;
  leader.LGID = DecimalValue(elements.Text(u"LGID"));
  static constexpr LeaderText<FBL> kTexts[] = {
      {u"LEAGUE.LGNAME", &FBL::LEAGUE_LGNAME},
      {u"COMPID", &FBL::COMPID},
      {u"PLR.PLAYERNUM", &FBL::PLR_PLAYERNUM},
      {u"PLR.PLAYERNAME", &FBL::PLR_PLAYERNAME},
      {u"PLRTEAM.TMSHORTNAME", &FBL::PLRTEAM_TMSHORTNAME},
      {u"PLRTEAM.TMLONGNAME", &FBL::PLRTEAM_TMLONGNAME},
      {u"VTEAM.VNAME", &FBL::VTEAM_VNAME},
      {u"VTEAM.VLONGNAME", &FBL::VTEAM_VLONGNAME},
      {u"HTEAM.HNAME", &FBL::HTEAM_HNAME},
      {u"HTEAM.HLONGNAME", &FBL::HTEAM_HLONGNAME},
      {u"COMP.VSCORE", &FBL::COMP_VSCORE},
      {u"COMP.HSCORE", &FBL::COMP_HSCORE},
      {u"COMP.INNING", &FBL::COMP_INNING},
      {u"COMP.TOP_BOTTOM", &FBL::COMP_TOP_BOTTOM}};
  ReadTexts(leader, elements, kTexts);
  static constexpr LeaderNumber<FBL> kNumbers[] = {
      {u"B_AB", &FBL::B_AB},         {u"B_RUNS", &FBL::B_RUNS},
      {u"B_HITS", &FBL::B_HITS},     {u"B_DOUBLES", &FBL::B_DOUBLES},
      {u"B_TRIPLES", &FBL::B_TRIPLES}, {u"B_HR", &FBL::B_HR},
      {u"B_RBI", &FBL::B_RBI},       {u"B_SB", &FBL::B_SB},
      {u"B_BB", &FBL::B_BB},         {u"B_K", &FBL::B_K},
      {u"F_ERRORS", &FBL::F_ERRORS}, {u"F_ASSISTS", &FBL::F_ASSISTS},
      {u"F_PO", &FBL::F_PO},         {u"P_W", &FBL::P_W},
      {u"P_L", &FBL::P_L},           {u"P_S", &FBL::P_S},
      {u"P_IP", &FBL::P_IP},         {u"P_HA", &FBL::P_HA},
      {u"P_ER", &FBL::P_ER},         {u"P_BB", &FBL::P_BB},
      {u"P_K", &FBL::P_K}};
  for (const auto& [element, member] : kNumbers) leader.*member = DecimalValue(elements.Text(element));
  // Leaves before either list is touched, so a record without a name adds nothing.
  if (leader.PLR_PLAYERNAME.empty()) return S_FALSE;

  const auto byPoints = [](const FBL& entry) { return entry.FANTASYPOINTS; };
  using Wide = long long;
  // A record can pass this test and the batter test below. Each list stores its own copy, so the
  // second score does not overwrite the first.
  if (leader.P_IP >= 1) {
    // The divisions are on whole numbers and drop the rest. P_W 1, P_S 0, P_K 7, P_ER 3 and P_IP
    // 18 give 5 + 14 - 1 + 6 = 24. Widening to 64 bits comes before the sums and products, so they
    // cannot overflow before Saturate limits the result.
    leader.FANTASYPOINTS = Saturate(5 * (Wide{leader.P_W} + leader.P_S) + 2 * Wide{leader.P_K} -
                                    leader.P_ER / 2 + leader.P_IP / 3);
    InsertByKey(PitcherLeaders, leader, byPoints);
  }
  // A batter with walks but no at-bats still enters the list.
  if (leader.B_AB >= 1 || leader.B_BB >= 1) {
    // B_HITS 2, B_DOUBLES 1, B_TRIPLES 0, B_HR 1, B_RBI 3, B_BB 1 and B_SB 1 give 2 + 1 + 0 + 3 +
    // 3 + 1 + 2 = 12.
    leader.FANTASYPOINTS =
        Saturate(Wide{leader.B_HITS} + leader.B_DOUBLES + 2 * Wide{leader.B_TRIPLES} +
                 3 * Wide{leader.B_HR} + leader.B_RBI + leader.B_BB + 2 * Wide{leader.B_SB});
    InsertByKey(BatterLeaders, leader, byPoints);
  }
  return S_OK;
}

// ---- The command data refresh -----------------------------------------------------------------

namespace {

// The leader commands the fantasy outputs take.
constexpr LONG kLeaderCommandId = 0x2003;

}  // namespace

// Works in stages: find the command, check that it is the output's, get a reading of its document,
// then fill either the leader lists or the score records. `Lock` is held throughout, so a writer
// waits for the whole refresh. An early return before the filling stage leaves the records and
// lists as they were.
void CRLMXOutputCore::RefreshData(LONG key) {
  CriticalSectionLock guard(Lock);
  const LONG number = Number();
  CommandMap* commands = Commands();
  const CommandMapEntry* entry = commands ? commands->Find(key) : nullptr;
  if (!entry) {
    Log(platform::FormatWide(
        u"RefreshData failed because a command with the key %d was not found for output %d.", key,
        number));
    return;
  }
  Bstr nameText;
  LONG commandId = 0;
  // An entry without a command goes on with an empty name and the id 0.
  if (entry->Command) {
    entry->Command->get_Name(nameText.Out());
    entry->Command->get_CID(&commandId);
  }
  const std::u16string name(nameText.View());

  // Whether the command is one of the output's.
  std::vector<std::u16string> ownNames;
  // Without NumCommands there is no filter and the refresh goes on, but ownNames stays empty.
  // Further down that means existing record sets are updated and no new one is created.
  if (const std::optional<LONG> count = ReadSetting(u"NumCommands")) {
    // Zero or less says that no command belongs to this output, so nothing is refreshed and
    // nothing logged.
    if (*count <= 0) return;
    for (LONG n = 0; n < *count; ++n) {
      const std::optional<std::u16string> own = ReadSettingText(u"OutputCmd_", n);
      // Gaps in the numbering are skipped: with a count of 3 and no OutputCmd_1, the names come
      // from 0 and 2.
      if (own && !own->empty()) ownNames.push_back(*own);
    }
    if (std::none_of(ownNames.begin(), ownNames.end(),
                     [&](const std::u16string& own) { return platform::EqualsNoCase(own, name); }))
      return;
  }

  // The reading every output shares; one of its own when the document was
  // loaded some other way.
  std::shared_ptr<const CommandResultRecords> shared = entry->Records;
  // A reading made from another document is dropped, since its records would not be those of the
  // stored result.
  if (shared && shared->Document() != entry->ResultDocument.Get()) shared.reset();
  ComPtr<IXMLDOMNode> root;
  // The document's first node is the reading's own when the document's
  // first child still is: the nodes a path sees are among its children, in
  // their order. Otherwise the path says which node is first.
  if (shared && (entry->ResultDocument->get_firstChild(root.ReleaseAndGetAddressOf()) != S_OK ||
                 !shared->ReadFrom(root.Get())))
    root.Reset();
  // selectSingleNode answers S_FALSE when nothing matches, which FAILED would let through; hence
  // the comparison with S_OK.
  if (!root && (!entry->ResultDocument ||
                entry->ResultDocument->selectSingleNode(Bstr(u"/child::node()").Get(),
                                                        root.ReleaseAndGetAddressOf()) != S_OK ||
                !root)) {
    Log(platform::FormatWide(u"Failed to get the command data for command '%s' on output %d.", name,
                             number));
    return;
  }
  // The node found by the path may still be the one the shared reading started from, and then that
  // reading is kept. Otherwise the document is read anew for this call.
  if (!shared || !shared->ReadFrom(root.Get()))
    shared = std::make_shared<const CommandResultRecords>(entry->ResultDocument);
  // The local `shared` keeps this reading alive until the refresh returns, even if the map entry
  // gets another one meanwhile.
  const CommandResultRecords& result = *shared;
  switch (result.ReadFailure()) {
    case CommandResultRecords::Failure::NoRoot:
      Log(platform::FormatWide(u"Failed to get the command data for command '%s' on output %d.",
                               name, number));
      return;
    case CommandResultRecords::Failure::NoList:
      Log(platform::FormatWide(u"Failed to get the list of records for command '%s' on output %d.",
                               name, number));
      return;
    case CommandResultRecords::Failure::NoLength:
      Log(platform::FormatWide(u"Failed to get number of records for command '%s' on output %d.",
                               name, number));
      return;
    case CommandResultRecords::Failure::None:
      break;
  }
  IXMLDOMNodeList* records = result.List();
  const LONG count = result.Count();

  DriverName = host_.GetDriverName();
  const std::optional<LONG> type = ReadSetting(u"OutputType");
  if (!type) {
    Log(platform::FormatWide(u"Failed to get the output type for output %d.", number));
    return;
  }
  // A missing property falls back to 0, which lets every game through the filter below.
  if (const std::optional<LONG> inGameOnly = ReadSetting(u"InGameOnly")) {
    InGameOnly = *inGameOnly;
  } else {
    Log(platform::FormatWide(u"Failed to get the InGameOnly property for output %d.", number));
    InGameOnly = 0;
  }

  if (*type == OUTPUT_FANTASY_FOOTBALL_ERTD) {
    // Other commands leave the leader lists as they are.
    if (commandId != kLeaderCommandId) return;
    if (count == 0)
      Log(platform::FormatWide(u"Command '%s' returned no fantasy football results on output %d.",
                               name, number));
    // Cleared even when the result is empty, so old leaders do not stay on show. The writers'
    // positions in the lists are not reset here.
    KickerLeaders.clear();
    PasserLeaders.clear();
    ReceiverLeaders.clear();
    RusherLeaders.clear();
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record;
      // A record that cannot be fetched ends the refresh; the lists keep the leaders read before
      // it.
      if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) return;
      ReadFantasyFootballLeader(record.Get());
    }
    return;
  }
  if (*type == OUTPUT_FANTASY_BASEBALL_ERTD || *type == OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD) {
    if (commandId != kLeaderCommandId) return;
    if (count == 0)
      Log(platform::FormatWide(u"Command '%s' returned no fantasy baseball results on output %d.",
                               name, number));
    BatterLeaders.clear();
    PitcherLeaders.clear();
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record;
      if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) return;
      ReadFantasyBaseballLeader(record.Get());
    }
    return;
  }

  if (count == 0)
    Log(platform::FormatWide(u"Command '%s' returned no score results on output %d.", name,
                             number));
  const bool ownName =
      std::any_of(ownNames.begin(), ownNames.end(),
                  [&](const std::u16string& own) { return platform::EqualsNoCase(own, name); });
  // Sorted once when the refresh leaves, however it leaves: the lock is held
  // throughout, so nobody sees the records between two parses.
  struct SortOnLeave {
    // Locals are destroyed in reverse order: the index declared below goes first, then this sorts,
    // and the lock is released last. Sorting earlier would move games while the index still holds
    // their positions.
    std::vector<CommandRecordSet>& sets;
    ~SortOnLeave() {
      for (CommandRecordSet& set : sets) SortGameRecords(set.Games);
    }
  } sortOnLeave{CommandRecords};
  std::optional<GameIdIndex> ids;
  // The value of notesSent_ when `ids` was built. If it was 4 and a note goes out, the counter is
  // 5 and the next record gets a new index.
  unsigned long long idsAt = 0;

  for (LONG i = 0; i < count; ++i) {
    // The reading may hold fewer records than the list reports. Those it has are applied before
    // the missing one is logged and the refresh stops.
    if (static_cast<size_t>(i) >= result.ReadCount()) {
      Log(platform::FormatWide(
          u"Failed to get record %d from the results for Command '%s' on output %d.", i, name,
          number));
      return;
    }
    const CommandResultRecords::Record& record = result.At(static_cast<size_t>(i));
    // The inning decides, and the period stands in when there is none. The test comes before the
    // id checks, so a record that is filtered out cannot stop the refresh by lacking an id.
    if (InGameOnly != 0) {
      const std::u16string* state = record.Inning();
      if (!state) state = record.Period();
      const std::u16string period = state ? *state : std::u16string();
      if (!IsFinal(period) && !IsGameUnderway(period)) continue;
    }
    // A record without one of the three ids ends the whole refresh, and the records before it stay
    // applied.
    const std::u16string* league = record.LeagueId();
    if (!league) {
      Log(
          platform::FormatWide(u"Failed to get the LEAGUEID for record %d from the results for "
                               u"Command '%s' on output %d.",
                               i, name, number));
      return;
    }
    if (!record.GameId()) {
      Log(
          platform::FormatWide(u"Failed to get the COMPID for record %d from the results for "
                               u"Command '%s' on output %d.",
                               i, name, number));
      return;
    }
    if (!record.HomeTeamId()) {
      Log(
          platform::FormatWide(u"Failed to get the HTEAMID for record %d from the results for "
                               u"Command '%s' on output %d.",
                               i, name, number));
      return;
    }

    // Sets are found by command name alone, so all records of a command share one set, whose
    // LeagueId comes from the record that created it.
    auto set = std::find_if(CommandRecords.begin(), CommandRecords.end(),
                            [&](const CommandRecordSet& s) { return s.CommandName == name; });
    if (set == CommandRecords.end()) {
      if (!ownName) continue;
      const LONG leagueId = DecimalValue(*league);
      // Keeps the sets in ascending LeagueId: with 1 and 3 present, 2 goes between them, and an
      // equal id goes after those already there.
      auto before = std::find_if(CommandRecords.begin(), CommandRecords.end(),
                                 [&](const CommandRecordSet& s) { return s.LeagueId > leagueId; });
      set = CommandRecords.insert(before, CommandRecordSet{leagueId, 0, name, {}});
    }
    // An index is passed on instead of the iterator, because a note handler may change the vector
    // during the call.
    const size_t setIndex = static_cast<size_t>(set - CommandRecords.begin());
    // Chosen for each record, since ApplyScoreUpdate may set DriverName again from the host.
    const ScoreParser parser = platform::EqualsNoCase(DriverName, u"NFL")   ? ScoreParser::Football
                               : platform::EqualsNoCase(DriverName, u"NHL") ? ScoreParser::Plain
                                                                            : ScoreParser::Baseball;
    // Built again after a note went out: its handler may have changed the
    // records.
    if (!ids || ids->Games() != &set->Games || idsAt != notesSent_) {
      ids.emplace(set->Games);
      idsAt = notesSent_;
    }
    ApplyScoreUpdate(setIndex, record.Update(parser), parser, &*ids);
  }
}
