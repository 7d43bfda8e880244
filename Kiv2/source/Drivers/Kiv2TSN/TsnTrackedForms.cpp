/*
 * Supplies the tracked-change settings of three pages. News and rosters have a fixed table and
 * return one shared form; the schedule's table varies with the sport, so its form is made anew and
 * returned by value.
 */
#include "TsnTrackedForms.h"

#include "ScheduleHelpers.h"

const TrackedForm& TsnNewsForm() {
  // Designated initializers must keep the order of TrackedForm's members. The template repeats the
  // table name as text, so it has to change along with the table field.
  static const TrackedForm form{
      .table = u"NEWS",
      .idField = u"NEWSID",
      .recordKeep = {},
      .newRecordKeep = {u"NEWSID", u"LGID"},
      .updateParameters = {u"TABLENAME", u"NEWSID", u"LGID"},
      .newUpdateParameters = {u"TABLENAME", u"LGID", u"NEWSID"},
      .changeTemplate =
          u"<Record Table=\"NEWUPDATE\"><NEWSID/><UPDATEID/><TABLENAME>NEWS</TABLENAME>"
          u"<LGID/><FLAG>1</FLAG><TIME_STAMP/></Record>",
      .changeKeep = {u"NEWSID", u"UPDATEID"},
      .newChangeKeep = {u"NEWSID", u"LGID", u"UPDATEID"},
      .idParameters = {u"LGID", u"HEADLINE", u"STORY"},
      .newTableAction = u"Resolve",
      .newUpdateAction = u"Update"};
  return form;
}

const TrackedForm& TsnRostersForm() {
  static const TrackedForm form = RostersTrackedForm(u"Resolve");
  return form;
}

TrackedForm TsnScheduleForm(const std::u16string& table) { return schedule::GamesForm(table); }
