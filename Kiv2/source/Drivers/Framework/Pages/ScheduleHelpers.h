// ScheduleHelpers: what every schedule page (one league's games in the page
// grid) shares: the sports and their competitions tables, the column sets
// with their stored fields, the record templates, the runners texts and the
// moves between a stored game and its row values (element 0 empty, then one
// value per column, in stored form).
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "TrackedChange.h"
#include "platform/comptr.h"
#include "platform/oleauto.h"
#include "platform/systemtime.h"
#include "platform/types.h"
#include "platform/xmldom.h"

namespace schedule {

// The sport of a league's SPORT text (compared without case). Soccer shares
// Hockey's table and page kind but has no star columns.
enum class Sport { None = -1, Baseball = 0, Basketball = 1, Football = 2, Hockey = 3, Soccer = 4 };

struct ScheduleColumn {
  const char16_t* caption;
  int format;  // LVCFMT_LEFT or LVCFMT_CENTER
  int width;   // pixels
  const char16_t* field;  // null for column 0
};

Sport SportOf(const QString& sportText);
// The grid's page kind (0 to 3), -1 for Sport::None.
int PageKindOf(Sport sport);
// BA_, BB_, FB_ or HK_COMPETITIONS; null for Sport::None.
const char16_t* CompetitionsTable(Sport sport);
// Columns 0 to 11, then the sport's further columns.
std::vector<ScheduleColumn> ScheduleColumns(Sport sport);
// Columns 0 to 11 alone (every sport).
constexpr int kCommonColumnCount = 12;
// The numbers of the columns the pages read: the common ones, then
// baseball's and the other sports' own.
namespace columns {
constexpr int kDisabledColumn = 1;
constexpr int kGameIdColumn = 2;
constexpr int kPriorityColumn = 4;
constexpr int kVisitorColumn = 5;
constexpr int kHomeColumn = 7;
constexpr int kDateColumn = 9;
constexpr int kTimeColumn = 10;
// Baseball.
constexpr int kTopBottomColumn = 12;
constexpr int kRunnersColumn = 16;
constexpr int kBatterColumn = 17;
constexpr int kThirdBaseColumn = 20;
constexpr int kVisitorPitcherColumn = 21;
constexpr int kHomePitcherColumn = 22;
constexpr int kSavePitcherColumn = 23;
constexpr int kBaseballRankColumn = 26;
constexpr int kOtherRankColumn = 14;
constexpr int kFirstStarColumn = 18;
}  // namespace columns
const char16_t* RecordTemplate(Sport sport);
extern const char16_t* const kChangeRowTemplate;

// The tracked form of the games of the competitions table `table`.
TrackedForm GamesForm(const std::u16string& table);

// The runners text of a stored RUNNERS value (0 to 7), else empty; and back:
// the position of the text in the table (without case), "0" for any other.
QString RunnersText(const QString& stored);
QString RunnersValue(const QString& shown);

// The stored texts in column order; E_FAIL at the first missing field.
HRESULT ReadCompetitionRecord(IXMLDOMNode* record, Sport sport, std::vector<QString>& values);
// The values into the template's fields that exist; LGID is the league's.
HRESULT WriteCompetitionRecord(IXMLDOMNode* record, Sport sport,
                               const std::vector<QString>& values, const QString& league);

// The records of a database answer ("/child::node()/Record").
HRESULT Records(IXMLDOMDocument* answer, platform::ComPtr<IXMLDOMNodeList>& records);

// The moment a stored GAMEDATETIME names. Each feed stores its own form
// ("2013-04-22 19:05", "2013/04/22 7:05 PM", "4/22/2013 19:05", a date
// alone), so the text's order is not the games' order. None for a text
// without a readable date (a time alone included).
std::optional<DATE> GameStart(const QString& stored);
// The order in which a schedule shows games whose stored GAMEDATETIME texts
// are `starts` (indices into it): by start, the same start in the given
// order; games whose start cannot be read last, in the given order.
std::vector<size_t> StartOrder(const std::vector<QString>& starts);
// The records of an answer ("/child::node()/Record") in StartOrder.
HRESULT RecordsByStart(IXMLDOMDocument* answer,
                       std::vector<platform::ComPtr<IXMLDOMNode>>& records);
// The text of the record's child `field`; empty without it.
QString ChildText(IXMLDOMNode* record, const char16_t* field);
// How many records of the answer hold `text` in `field` (exactly), and the
// first of them.
int CountMatches(IXMLDOMDocument* answer, const char16_t* field, const QString& text,
                 platform::ComPtr<IXMLDOMNode>* first = nullptr);

// A new game's date ("%d-%02d-%02d %d:%02d", `dateSeparator` between the
// date's parts) and game time ("%d:%02d AM").
void NewGameStamps(const SYSTEMTIME& now, char dateSeparator, QString& date, QString& time);

// Same length and the same texts, compared with case.
bool StringArraysEqual(const std::vector<QString>& left, const std::vector<QString>& right);

}  // namespace schedule
