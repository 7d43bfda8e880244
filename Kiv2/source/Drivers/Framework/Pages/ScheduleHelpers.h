// ScheduleHelpers: what every schedule page (one league's games in the page
// grid) shares: the sports and their competitions tables, the column sets
// with their stored fields, the record templates, the runners texts and the
// moves between a stored game and its row values (element 0 empty, then one
// value per column, in stored form).
#pragma once

#include <QString>

#include <vector>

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
const char16_t* RecordTemplate(Sport sport);
extern const char16_t* const kChangeRowTemplate;

// The runners text of a stored RUNNERS value (0 to 7), else empty; and back:
// the position of the text in the table (without case), "0" for any other.
QString RunnersText(const QString& stored);
QString RunnersValue(const QString& shown);

// The stored texts in column order; E_FAIL at the first missing field.
HRESULT ReadCompetitionRecord(IXMLDOMNode* record, Sport sport, std::vector<QString>& values);
// The values into the template's fields that exist; LGID is the league's.
HRESULT WriteCompetitionRecord(IXMLDOMNode* record, Sport sport,
                               const std::vector<QString>& values, const QString& league);

// Same length and the same texts, compared with case.
bool StringArraysEqual(const std::vector<QString>& left, const std::vector<QString>& right);

}  // namespace schedule
