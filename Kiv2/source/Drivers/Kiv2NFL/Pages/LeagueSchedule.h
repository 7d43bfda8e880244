// LeagueSchedule: a league's schedule page as data. One column table gives
// every column's caption, alignment, width, stored field, how the field is
// shown and stored, and the editor its cell opens; the game record's fields,
// the tracked form of its writes, the select that reads the games and the
// page's controls complete it. The NFL's 81 columns are one such table; a
// league with other columns or another competitions table is another.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PageGridEditors.h"
#include "TrackedChange.h"
#include "platform/types.h"
#include "platform/xmldom.h"

// How a stored field becomes a cell's text, and an edited text the field.
enum class ScheduleCellForm {
  Text,          // as it stands, both ways
  GameDisabled,  // "true" when a team of the game is disabled or unknown,
                 // else the field ("false" when empty); stored as shown
  Priority,      // empty for "0"; stored as shown
  Team,          // the team's LOC; stored as the chosen or named team's TMID
  Possession,    // "*" for "true" or "1" (any case); stored "1" for "*", else "0"
};

struct LeagueScheduleColumn {
  QString caption;
  int format = 0;        // LVCFMT_LEFT or LVCFMT_CENTER
  int width = 0;         // pixels
  std::u16string field;  // empty for the row header
  ScheduleCellForm form = ScheduleCellForm::Text;
  std::optional<GridEditorKind> editor;  // none: the cell opens nothing
  int limit = 0;                         // Text editors
  std::vector<QString> values;           // Values editors
};

namespace schedule_columns {

// A column of `caption`, aligned by `format`, `width` pixels wide, showing
// `field` in `form`; `editor` (with its text `limit`) is what its cells open.
inline LeagueScheduleColumn Column(const char16_t* caption, int format, int width,
                                   const char16_t* field,
                                   std::optional<GridEditorKind> editor = std::nullopt,
                                   int limit = 0, ScheduleCellForm form = ScheduleCellForm::Text) {
  LeagueScheduleColumn column;
  column.caption = QString::fromUtf16(caption);
  column.format = format;
  column.width = width;
  column.field = field;
  column.form = form;
  column.editor = editor;
  column.limit = limit;
  return column;
}

}  // namespace schedule_columns

// The league's games, one Record per game under the document's root; S_FALSE
// and no document without a database.
using SelectGamesFunction = HRESULT (*)(LPCOLESTR league, IXMLDOMDocument** games);

// The tracked form of a league's games in `table` (FB_COMPETITIONS,
// HK_COMPETITIONS): the game record keeps its priority and group, a new game
// is resolved by its league, teams and start, and every write carries its
// NEWUPDATE change row.
inline TrackedForm CompetitionsForm(std::u16string table) {
  TrackedForm form;
  form.table = std::move(table);
  form.idField = u"COMPID";
  form.recordKeep = {u"PRIORITY", u"GROUPID"};
  form.newRecordKeep = {u"LGID", u"COMPID"};
  form.updateParameters = {u"TABLENAME", u"COMPID", u"LGID"};
  form.newUpdateParameters = {u"TABLENAME", u"LGID", u"COMPID"};
  form.changeTemplate =
      u"<Record Table=\"NEWUPDATE\"><COMPID/><UPDATEID/><TABLENAME/><LGID/><FLAG>1</FLAG>"
      u"<TIME_STAMP/><VTMID/><HTMID/><GAMEDATETIME/></Record>";
  form.changeKeep = {u"COMPID", u"UPDATEID"};
  form.newChangeKeep = {u"COMPID", u"UPDATEID", u"VTMID", u"HTMID", u"GAMEDATETIME", u"TABLENAME"};
  form.idParameters = {u"LGID", u"VTMID", u"HTMID", u"GAMEDATETIME"};
  form.newTableAction = u"Update";
  form.newUpdateAction = u"Resolve";
  return form;
}

struct LeagueSchedule {
  std::u16string league;  // "1"
  int pageKind = 0;
  // Column 0 (the row header) first; column `keyColumn` holds the game id.
  std::vector<LeagueScheduleColumn> columns;
  int keyColumn = 2;
  // The game record's fields in the order they are sent; LGID is the
  // league's, the others come from the column of the same field.
  std::vector<std::u16string> recordFields;
  // The table, the change record and the keep lists of every write.
  TrackedForm form;
  SelectGamesFunction selectGames = nullptr;
  // The refresh question's caption.
  QString caption;
  int listId = 0;
  int addId = 0;
  int deleteId = 0;
  int refreshId = 0;

  int ColumnOf(std::u16string_view field) const {
    for (size_t k = 0; k < columns.size(); ++k)
      if (columns[k].field == field) return static_cast<int>(k);
    return -1;
  }
};
