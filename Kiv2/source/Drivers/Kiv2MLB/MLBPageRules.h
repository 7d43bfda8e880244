// MLBPageRules: the MLB Schedule and Rosters pages' rules without their
// widgets: the schedule's 34 columns, the competition key a row keeps as
// its item data, the runner texts, the moves between a stored game, the
// values of its row and the record written back, and the documents a save
// sends for a game or a player.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "RecordSetDocument.h"
#include "TrackedChange.h"
#include "platform/systemtime.h"
#include "platform/types.h"
#include "platform/xmldom.h"

namespace mlb_schedule {

// The columns of the schedule's rows and the values of a stored game.
constexpr int kColumnCount = 34;
constexpr int kStoredCount = 32;

namespace column {
constexpr int kDisabled = 1;
constexpr int kGameId = 2;
constexpr int kGroup = 3;
constexpr int kPriority = 4;
constexpr int kVisitor = 5;
constexpr int kHome = 7;
constexpr int kDate = 9;
constexpr int kTime = 10;
constexpr int kTopBottom = 12;
constexpr int kRunners = 20;
constexpr int kBatter = 21;
constexpr int kThirdBase = 24;
constexpr int kVisitorPitcher = 25;
constexpr int kHomePitcher = 26;
constexpr int kSavePitcher = 27;
constexpr int kVisitorRank = 30;
constexpr int kHomeRank = 31;
}  // namespace column

struct Column {
  const char16_t* caption;
  int format;  // LVCFMT_LEFT or LVCFMT_CENTER
  int width;   // pixels
};
const std::array<Column, kColumnCount>& Columns();

// The key of a game id: the first four bytes of the MD5 digest of its
// UTF-16LE code units, the first byte most significant.
std::uint32_t CompetitionKey(std::u16string_view compId);

// The runner text of a RUNNERS value 0 to 7, else empty; and back, without
// regard to case: -1 for a text that names no runners.
QString RunnerText(const QString& stored);
int RunnerValue(const QString& shown);

// A new game's date ("%d/%02d/%02d %d:%02d") and game time ("%d:%02d AM").
void AddStamps(const SYSTEMTIME& now, QString& date, QString& time);

// A stored game as 32 values: "" then DISABLED, COMPID, GROUPID, PRIORITY,
// VTMID, VSCORE, HTMID, HSCORE, GAMEDATETIME, GAMETIME, INNING, TOP_BOTTOM,
// VHITS, VERR, HHITS, HERR, BALLS, STRIKES, OUTS, RUNNERS, BATTERID,
// ONBASE1-3, VPITCHID, HPITCHID, SAVEPITCHID, VRECORD, HRECORD, GAMENOTE,
// GAMESTATUS. E_FAIL when one is missing.
HRESULT ReadStoredGame(IXMLDOMNode* record, std::vector<QString>& values);
// The same values, a missing field read as empty; which were there.
std::vector<bool> ReadGameFields(IXMLDOMNode* record, std::vector<QString>& values);
// A row's 34 values in the stored game's order (the ranks left out), and a
// stored game's values in row order (the ranks empty).
std::vector<QString> StoredForm(const std::vector<QString>& rowValues);
std::vector<QString> RowForm(const std::vector<QString>& storedValues);

// What a stored game's row showed and held (ids, stored texts) when it was
// filled, one entry per column.
struct FilledGame {
  std::vector<QString> shown;
  std::vector<QString> stored;
};

// Where edited team and player names are looked up: the league's teams and
// a team's roster (null when it has none).
struct NameSources {
  IXMLDOMNode* teams = nullptr;
  std::function<IXMLDOMNode*(const QString& team)> roster;
};

// A cell whose text names no entry, or more than one.
struct Refusal {
  int column = 0;
  QString text;
  bool ambiguous = false;
};

// The 34 values of a row in stored form. A cell that still shows what it
// was filled with gives its stored value (`edited` false for it); an edited
// team or player name gives the id of the one entry it names (a player in
// the roster the cell offers); a new row (`filled` null) has every cell
// edited. A team chosen from the list (`chosen`, when given) is that team,
// also where two teams share the location shown. E_INVALIDARG with
// `refusal` for a name of no entry or several.
HRESULT RowValues(const FilledGame* filled, const std::function<QString(int)>& cell,
                  const std::function<bool(int)>& cellEdited, const NameSources& sources,
                  std::vector<QString>& values, std::vector<bool>& edited, Refusal& refusal,
                  const std::function<std::optional<QString>(int)>& chosen = {});

// The game a stored game's row writes: the edited values, and for every
// other cell what is stored now (`stored`, 32 values), also where the feed
// changed it after the fill. Row form.
std::vector<QString> GameToWrite(const std::vector<QString>& rowValues,
                                 const std::vector<bool>& edited,
                                 const std::vector<QString>& stored);

// The tracked form of the games.
const TrackedForm& ScheduleForm();

// A stored game's document ("Update" or "Delete") and a new game's, from the
// row's values, appended to `document`.
HRESULT AppendStoredGame(RecordSetDocument& document, LPCOLESTR action,
                         const std::vector<QString>& rowValues, const QString& league);
HRESULT AppendNewGame(RecordSetDocument& document, const std::vector<QString>& rowValues,
                      const QString& league);

}  // namespace mlb_schedule

namespace mlb_rosters {

// The tracked form of the players.
const TrackedForm& RostersForm();
// The text of "Delete All Rosters" for a league; E_INVALIDARG (and no text)
// for a league id that is not a decimal integer.
HRESULT DeleteRostersText(const QString& league, QString& text);

}  // namespace mlb_rosters
