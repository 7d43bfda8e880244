/*
 * Turns the elements of one score record into an ordered list of field settings and later replays
 * that list on game records. Read queues each setting through Set and touches no game; ApplyTo
 * does the writing and marks the game with the update's serial. The football reading takes its own
 * path and returns early, while the plain and baseball readings share their first half and
 * baseball goes on from there. Element names are turned into record members through the field
 * table, once per list, and the results are kept in function statics.
 */
#include "ScoreUpdate.h"

#include <atomic>
#include <ctime>

#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/oleauto.h"
#include "platform/oledate.h"
#include "platform/wstring.h"
#include "RecordText.h"

using platform::Bstr;

namespace {

// The elements whose text a parser stores as it stands, an absent element
// emptying its field.
constexpr const char16_t* kPlainEmptied[] = {
    u"VTEAMINFO.VNAME", u"HTEAMINFO.HNAME", u"VTEAMINFO.VLONGNAME", u"HTEAMINFO.HLONGNAME",
    u"VSCORE",          u"HSCORE",          u"GAMETIME",            u"VRECORD",
    u"HRECORD",         u"VRANK",           u"HRANK",
};

// Emptied in the same way, but by the baseball reading alone. Read and BaseballElements both walk
// this list, so a name added here reaches both.
constexpr const char16_t* kBaseballEmptied[] = {
    u"VPITCH.VPITCHNUM", u"VPITCH.VPITCHNAME", u"HPITCH.HPITCHNUM", u"HPITCH.HPITCHNAME",
    u"BALLS", u"STRIKES", u"OUTS",
    u"SAVEPITCH.SAVEPITCHNUM", u"SAVEPITCH.SAVEPITCHNAME", u"SAVEPITCH.SAVEPITCH_ERA",
    u"SAVEPITCH.SAVEPITCH_SAVES",
    u"OB1.OB1NUM", u"OB1.OB1NAME", u"OB2.OB2NUM", u"OB2.OB2NAME", u"OB3.OB3NUM", u"OB3.OB3NAME",
    u"BATTER.BATTERNUM", u"BATTER.BATTERNAME", u"BATTERSTATS.BATTER_HITS",
    u"BATTERSTATS.BATTER_AB", u"BATTERSTATS.BATTER_AVG", u"BATTERSTATS.BATTER_HR",
    u"BATTERSTATS.BATTER_RBI",
    u"ONDECK.ONDECKNUM", u"ONDECK.ONDECKNAME", u"ONDECKSTATS.ONDECK_AVG",
    u"ONDECKSTATS.ONDECK_HR", u"ONDECKSTATS.ONDECK_RBI",
    u"INHOLE.INHOLENUM", u"INHOLE.INHOLENAME", u"INHOLESTATS.INHOLE_AVG",
    u"INHOLESTATS.INHOLE_HR", u"INHOLESTATS.INHOLE_RBI",
    u"VHITS", u"HHITS", u"VERR", u"HERR",
    u"VPITCHSTATS.VPITCHERA", u"VPITCHSTATS.VPITCH_IP", u"VPITCHSTATS.VPITCH_HITS",
    u"HPITCHSTATS.HPITCHERA", u"HPITCHSTATS.HPITCH_IP", u"HPITCHSTATS.HPITCH_HITS",
};

using TextMember = std::u16string GameRecord::*;

// The members of a list of element names, resolved once through the
// record's field table.
template <size_t N>
std::vector<std::pair<const char16_t*, TextMember>> Resolve(const char16_t* const (&names)[N]) {
  std::vector<std::pair<const char16_t*, TextMember>> members;
  // The lookup's result is used unchecked, so each listed name must be in the field table, and as
  // a text field.
  for (const char16_t* name : names) members.emplace_back(name, FindGameRecordField(name)->text);
  return members;
}

// The line score (labels, visiting runs, home runs of innings 1 to 9) and
// the five home-run hitters, as the field table lists them.
std::vector<std::pair<const char16_t*, TextMember>> LineScoreAndHomeRunFields() {
  std::vector<std::pair<const char16_t*, TextMember>> members;
  for (const GameRecordField& field : GameRecordFields()) {
    const std::u16string_view element = field.element;
    // HRECORD and HRANK begin with "HR" too; having no dot, they stay out of the hitters.
    const bool homeRunHitter =
        element.starts_with(u"HR") && element.find(u'.') != std::u16string_view::npos;
    if (element.starts_with(u"VLINE") || element.starts_with(u"HLINE") || homeRunHitter)
      members.emplace_back(field.element, field.text);
  }
  return members;
}

// "%s-%s" of wins and losses when both are there, else empty.
std::u16string WonLost(const RecordElements& elements, std::u16string_view wins,
                       std::u16string_view losses) {
  const std::u16string w = elements.Text(wins);
  const std::u16string l = elements.Text(losses);
  // Wins "12" and losses "7" give "12-7"; with either one missing the result is empty rather than
  // "12-".
  return !w.empty() && !l.empty() ? w + u"-" + l : std::u16string();
}

// Accepts either case and stores the capital. Any other text queues nothing, so the game keeps the
// half-inning and marks it had.
void StoreTopBottom(ScoreUpdate& update, const std::u16string& half) {
  if (platform::EqualsNoCase(half, u"T")) {
    update.Set(&GameRecord::TOPMARK, u"*");
    update.Set(&GameRecord::BOTTOMMARK, u" ");
    update.Set(&GameRecord::TOP_BOTTOM, u"T");
  } else if (platform::EqualsNoCase(half, u"B")) {
    update.Set(&GameRecord::TOPMARK, u" ");
    update.Set(&GameRecord::BOTTOMMARK, u"*");
    update.Set(&GameRecord::TOP_BOTTOM, u"B");
  }
}

// The baseball parser keeps the date and time texts as received and
// derives only the display time.
void StoreBaseballStart(ScoreUpdate& update, const std::u16string& text) {
  // Splits at the first blank: "4/12 19:05:00" gives the date "4/12" and the time " 19:05:00", its
  // leading blank kept. Without a blank the whole text is the time and the date is emptied.
  const size_t blank = text.find(u' ');
  update.Set(&GameRecord::STARTDATE,
             blank == std::u16string::npos || blank < 1 ? u"" : text.substr(0, blank));
  const std::u16string time24 = blank == std::u16string::npos ? text : text.substr(blank);
  update.Set(&GameRecord::STARTTIME24, time24);
  DATE date = 0;
  // From here a failure leaves only STARTTIME as the game had it; the date and the 24-hour text
  // are already queued.
  if (FAILED(VarDateFromStr(time24.c_str(), LOCALE_USER_DEFAULT, 0, &date))) return;
  Bstr time;
  if (FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, VAR_TIMEVALUEONLY, time.Out()))) return;
  std::u16string shown(time.View());
  // Cutting at the last colon drops the seconds and whatever follows them: "7:05:00 PM" becomes
  // "7:05".
  const size_t colon = shown.rfind(u':');
  if (colon != std::u16string::npos) shown.resize(colon);
  update.Set(&GameRecord::STARTTIME, std::move(shown));
}

// The plain parser derives all three from the date and time it reads, and
// changes none when the text does not read as one.
void StorePlainStart(ScoreUpdate& update, const std::u16string& text) {
  DATE date = 0;
  std::tm tm{};
  Bstr day;
  // All the conversions that can fail come before the first Set, so the three fields change
  // together or not at all.
  if (FAILED(VarDateFromStr(text.c_str(), LOCALE_USER_DEFAULT, 0, &date)) ||
      !platform::DateToTm(date, tm) ||
      FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, day.Out())))
    return;
  std::u16string twelve = platform::FormatTime(u"%I:%M", tm);
  twelve.erase(0, twelve.find_first_not_of(u'0'));
  update.Set(&GameRecord::STARTTIME, std::move(twelve));
  update.Set(&GameRecord::STARTTIME24, platform::FormatTime(u"%H:%M", tm));
  update.Set(&GameRecord::STARTDATE, std::u16string(day.View()));
}

// The football parser's text elements: the score part, then the situation
// and the leader blocks as the field table lists them (DOWN to HDEF_FUMBLE).
std::vector<std::pair<const char16_t*, TextMember>> FootballTextFields() {
  static constexpr const char16_t* kScore[] = {
      u"LGINFO.LGNAME",       u"VTEAMINFO.VNAME", u"HTEAMINFO.HNAME",
      u"VTEAMINFO.VLONGNAME", u"HTEAMINFO.HLONGNAME", u"PERIOD",
      u"VSCORE",              u"HSCORE",          u"GAMETIME"};
  std::vector<std::pair<const char16_t*, TextMember>> members = Resolve(kScore);
  const auto fields = GameRecordFields();
  const GameRecordField* first = FindGameRecordField(u"DOWN");
  const GameRecordField* last = FindGameRecordField(u"HDEF_FUMBLE");
  // Walks the table by pointer, both ends included, so the table's order matters: a field inserted
  // between DOWN and HDEF_FUMBLE becomes part of the football reading, and is emptied when the
  // record lacks it.
  for (const GameRecordField* field = first; field <= last && field < fields.data() + fields.size();
       ++field)
    members.emplace_back(field->element, field->text);
  return members;
}

// Possession is exactly "1" (any case); anything else, or nothing, is 0.
LONG Possession(const RecordElements& elements, std::u16string_view element) {
  return platform::EqualsNoCase(elements.Text(element), u"1") ? 1 : 0;
}

}  // namespace

// The names taken from the lists follow Read by themselves; those spelled out here must be kept in
// step with its lookups by hand.
std::vector<std::u16string_view> ScoreUpdate::BaseballElements() {
  std::vector<std::u16string_view> names = {u"LGINFO.LGNAME", u"PRIORITY"};
  names.insert(names.end(), std::begin(kPlainEmptied), std::end(kPlainEmptied));
  names.insert(names.end(), {u"PERIOD", u"GAMEDATETIME", u"INNING", u"TOP_BOTTOM"});
  names.insert(names.end(), std::begin(kBaseballEmptied), std::end(kBaseballEmptied));
  for (const auto& [element, member] : LineScoreAndHomeRunFields()) names.push_back(element);
  names.insert(names.end(),
               {u"RUNNERS", u"SAVEPITCH.SAVEPITCH_WINS", u"SAVEPITCH.SAVEPITCH_LOSSES",
                u"VPITCHSTATS.VPITCHWINS", u"VPITCHSTATS.VPITCHLOSSES", u"HPITCHSTATS.HPITCHWINS",
                u"HPITCHSTATS.HPITCHLOSSES", u"GAMENOTE"});
  return names;
}

// Only appends: a field set twice stays in the list twice, and the later value wins when the list
// is replayed.
void ScoreUpdate::Set(std::u16string GameRecord::*member, std::u16string value) {
  texts_.emplace_back(member, std::move(value));
}

void ScoreUpdate::Set(LONG GameRecord::*member, LONG value) { numbers_.emplace_back(member, value); }

void ScoreUpdate::ApplyTo(GameRecord& game) const {
  // The mark names just the last update applied: after serials 7 and 8, applying 7 again writes
  // all its fields once more.
  if (game.AppliedUpdate == serial_) return;
  // No field is both a text and a number, so the two lists keep the
  // reading's order where it matters: a later setting of a field wins.
  for (const auto& [member, value] : texts_) game.*member = value;
  for (const auto& [member, value] : numbers_) game.*member = value;
  game.AppliedUpdate = serial_;
}

// The serial is left out, since two readings of identical records differ in it. The lists are
// compared in order, including settings that a later one overrides.
bool ScoreUpdate::SameAs(const ScoreUpdate& other) const {
  return id_ == other.id_ && note_ == other.note_ && texts_ == other.texts_ &&
         numbers_ == other.numbers_;
}

ScoreUpdate ScoreUpdate::Read(const RecordElements& elements, ScoreParser parser) {
  static std::atomic<unsigned long long> serials{0};
  ScoreUpdate update;
  // Counting up first makes 1 the lowest serial given, leaving 0 to an update not made by Read;
  // the atomic keeps serials distinct across threads.
  update.serial_ = ++serials;
  if (const std::u16string* id = elements.Find(u"COMPID")) update.id_ = *id;
  update.note_ = elements.Text(u"GAMENOTE");
  update.texts_.reserve(128);
  // Queued for all three parsers, with a negative number raised to 0.
  update.Set(&GameRecord::PRIORITY, std::max<LONG>(0, DecimalValue(elements.Text(u"PRIORITY"))));
  if (parser == ScoreParser::Football) {
    static const auto footballText = FootballTextFields();
    // Text gives an empty string for an absent element, so a football record without PERIOD or
    // LGINFO.LGNAME empties that field; the other two readings leave it alone.
    for (const auto& [element, member] : footballText) update.Set(member, elements.Text(element));
    update.Set(&GameRecord::HPOSS, Possession(elements, u"HPOSS"));
    update.Set(&GameRecord::GPOSS, Possession(elements, u"GPOSS"));
    if (const std::u16string* start = elements.Find(u"GAMEDATETIME"))
      StorePlainStart(update, *start);
    return update;
  }

  // Find tells an absent element from an empty one: absent queues nothing, while an empty one is
  // stored as empty.
  if (const std::u16string* league = elements.Find(u"LGINFO.LGNAME"))
    update.Set(&GameRecord::LGINFO_LGNAME, *league);
  static const auto plainEmptied = Resolve(kPlainEmptied);
  for (const auto& [element, member] : plainEmptied) update.Set(member, elements.Text(element));
  if (const std::u16string* period = elements.Find(u"PERIOD"))
    update.Set(&GameRecord::PERIOD, *period);
  if (const std::u16string* start = elements.Find(u"GAMEDATETIME")) {
    if (parser == ScoreParser::Baseball)
      StoreBaseballStart(update, *start);
    else
      StorePlainStart(update, *start);
  }
  if (parser != ScoreParser::Baseball) return update;

  // Must come after PERIOD, as both write the same field: with PERIOD "3" and INNING "5" the game
  // ends up with "5".
  if (const std::u16string* inning = elements.Find(u"INNING"))
    update.Set(&GameRecord::PERIOD, *inning);
  if (const std::u16string* half = elements.Find(u"TOP_BOTTOM")) StoreTopBottom(update, *half);
  static const auto baseballEmptied = Resolve(kBaseballEmptied);
  for (const auto& [element, member] : baseballEmptied) update.Set(member, elements.Text(element));
  static const auto lineAndHomeRuns = LineScoreAndHomeRunFields();
  for (const auto& [element, member] : lineAndHomeRuns) update.Set(member, elements.Text(element));
  // A number tested by bits: 1, 2 and 4 go with OB1, OB2 and OB3, so 5 means the first and the
  // third.
  update.Set(&GameRecord::RUNNERS, DecimalValue(elements.Text(u"RUNNERS")));
  // Queued even when empty, so a won-lost text from an earlier record does not linger.
  update.Set(&GameRecord::SAVEPITCHWL,
             WonLost(elements, u"SAVEPITCH.SAVEPITCH_WINS", u"SAVEPITCH.SAVEPITCH_LOSSES"));
  update.Set(&GameRecord::VPITCHWL,
             WonLost(elements, u"VPITCHSTATS.VPITCHWINS", u"VPITCHSTATS.VPITCHLOSSES"));
  update.Set(&GameRecord::HPITCHWL,
             WonLost(elements, u"HPITCHSTATS.HPITCHWINS", u"HPITCHSTATS.HPITCHLOSSES"));
  return update;
}
