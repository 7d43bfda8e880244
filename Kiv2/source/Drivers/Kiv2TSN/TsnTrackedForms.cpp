#include "TsnTrackedForms.h"

const TrackedForm& TsnNewsForm() {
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

TrackedForm TsnScheduleForm(const std::u16string& table) {
  return TrackedForm{
      .table = table,
      .idField = u"COMPID",
      .recordKeep = {u"PRIORITY", u"GROUPID"},
      .newRecordKeep = {u"LGID", u"COMPID"},
      .updateParameters = {u"TABLENAME", u"COMPID", u"LGID"},
      .newUpdateParameters = {u"TABLENAME", u"LGID", u"COMPID"},
      .changeTemplate =
          u"<Record Table=\"NEWUPDATE\"><COMPID/><UPDATEID/><TABLENAME/><LGID/>"
          u"<FLAG>1</FLAG><TIME_STAMP/><VTMID/><HTMID/><GAMEDATETIME/></Record>",
      .changeKeep = {u"COMPID", u"UPDATEID"},
      .newChangeKeep = {u"COMPID", u"UPDATEID", u"VTMID", u"HTMID", u"GAMEDATETIME", u"TABLENAME"},
      .idParameters = {u"LGID", u"VTMID", u"HTMID", u"GAMEDATETIME"},
      .newTableAction = u"Update",
      .newUpdateAction = u"Resolve"};
}
