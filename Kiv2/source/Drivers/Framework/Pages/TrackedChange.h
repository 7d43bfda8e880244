// The tracked form of a list page's save: each record travels with a change
// record of NEWUPDATE and the Resolve requests that let the sports database
// fill the change record's UPDATEID (and, for a new record, find the new
// record's id again). A driver gives one TrackedForm per page as data; the
// page fills the record and names the change record's values.
#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "RecordSetDocument.h"
#include "platform/xmldom.h"

struct TrackedForm {
  std::u16string table;    // "NEWS"
  std::u16string idField;  // "NEWSID"
  // Fields a record keeps when empty: of a changed or deleted record, of a
  // new one.
  std::vector<std::u16string> recordKeep;
  std::vector<std::u16string> newRecordKeep;
  // The fields by which the database finds the change record's UPDATEID.
  std::vector<std::u16string> updateParameters;
  std::vector<std::u16string> newUpdateParameters;
  // The change record's text (a <Record Table="NEWUPDATE">).
  std::u16string changeTemplate;
  // Fields the change record keeps when empty.
  std::vector<std::u16string> changeKeep;
  std::vector<std::u16string> newChangeKeep;
  // The fields by which a new record's id is found again.
  std::vector<std::u16string> idParameters;
  // The actions of a new record's table element and of its NEWUPDATE copy.
  std::u16string newTableAction = u"Resolve";
  std::u16string newUpdateAction = u"Update";
};

// The form of the drivers' rosters pages (players by PLRID and TMID);
// `newTableAction` is the action of a new player's ROSTERS element.
TrackedForm RostersTrackedForm(const char16_t* newTableAction);
// The form of a league a Leagues page adds: found again by its CODE, its
// change row naming it by LGID and CODE.
TrackedForm NewLeaguesTrackedForm();
// The form of a team a Teams page adds (`newRecordKeep`: the new record's
// fields kept when empty): found again by its LGID and CODE.
TrackedForm NewTeamsTrackedForm(std::vector<std::u16string> newRecordKeep);

using TrackedValues = std::vector<std::pair<std::u16string, QString>>;

// Appends a changed (`action` "Update") or deleted ("Delete") record with
// its UPDATEID request, its change record (`change` written into the
// template) and the NEWUPDATE table element "Resolve". `record` is the
// filled record; its copy, named for the form's table, is appended. On
// failure nothing stays appended.
HRESULT AppendTrackedChange(RecordSetDocument& document, const TrackedForm& form,
                            IXMLDOMNode* record, LPCOLESTR action, const TrackedValues& change);
// Appends a new record with its UPDATEID request, its change record, the
// request for its own id and the NEWUPDATE table element.
HRESULT AppendTrackedNew(RecordSetDocument& document, const TrackedForm& form, IXMLDOMNode* record,
                         const TrackedValues& change);
