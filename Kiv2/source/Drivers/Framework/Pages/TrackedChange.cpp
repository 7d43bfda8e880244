/*
 * Turns one filled record into the group of nodes that a tracked save appends to a
 * RecordSetDocument, and supplies ready forms for rosters, leagues and teams. Both Append
 * functions run one chain on a single HRESULT: copy and prune the record, build the UPDATEID
 * request, fill the change record from the form's template; a new record adds a request for its
 * own id. The first failure skips the later steps, yet AppendChange is still called, with that
 * HRESULT. Nothing is kept between calls: form, record and document come from the caller.
 */
#include "TrackedChange.h"

#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Parses a fresh copy of the template on every call, so values of one change never reach the next.
HRESULT ChangeRecord(const TrackedForm& form, const TrackedValues& values,
                     const std::vector<std::u16string>& keep, ComPtr<IXMLDOMNode>& change) {
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), form.changeTemplate.c_str());
  if (FAILED(hr)) return hr;
  if (!document) return E_FAIL;
  hr = document->selectSingleNode(Bstr(u"/Record").Get(), change.ReleaseAndGetAddressOf());
  // selectSingleNode answers S_FALSE, a success code, when nothing matches; it becomes E_FAIL here
  // so that callers testing with SUCCEEDED stop.
  if (hr != S_OK || !change) return FAILED(hr) ? hr : E_FAIL;
  for (const auto& [field, value] : values) {
    hr = page_helpers::SetChild(change.Get(), field.c_str(), value);
    if (FAILED(hr)) return hr;
  }
  // Pruning must follow the filling, or the fields just set would already be gone. An empty
  // UPDATEID survives only if `keep` names it: the rosters form keeps it, while an LGID left empty
  // is dropped.
  return RemoveEmptyFieldNodes(change.Get(), keep);
}

// A copy of `record` naming the form's table, its empty fields removed but
// those of `keep`.
HRESULT PrepareRecord(const TrackedForm& form, IXMLDOMNode* record,
                      const std::vector<std::u16string>& keep, ComPtr<IXMLDOMNode>& copy) {
  if (!record) return E_POINTER;
  HRESULT hr =
      RecordSetDocument::CopyRecord(record, form.table.c_str(), copy.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!copy) return E_FAIL;
  return RemoveEmptyFieldNodes(copy.Get(), keep);
}

}  // namespace

// The initializers must stay in the order TrackedForm declares its members. `newTableAction`
// becomes a std::u16string, so it must not be null.
TrackedForm RostersTrackedForm(const char16_t* newTableAction) {
  return TrackedForm{
      .table = u"ROSTERS",
      .idField = u"PLRID",
      .recordKeep = {},
      .newRecordKeep = {u"PLRID", u"TMID"},
      .updateParameters = {u"TABLENAME", u"PLRID", u"TMID"},
      .newUpdateParameters = {u"TABLENAME", u"PLRID", u"TMID"},
      .changeTemplate =
          u"<Record Table=\"NEWUPDATE\"><UPDATEID/><TABLENAME>ROSTERS</TABLENAME><FIRSTNAME/>"
          u"<LASTNAME/><TMID/><LGID/><TIME_STAMP/><FLAG>1</FLAG><PLRID/></Record>",
      .changeKeep = {u"PLRID", u"TMID", u"UPDATEID"},
      .newChangeKeep = {u"PLRID", u"TMID", u"UPDATEID"},
      .idParameters = {u"TMID", u"FIRSTNAME", u"LASTNAME"},
      .newTableAction = newTableAction,
      .newUpdateAction = u"Update"};
}

// Fills just the lists that AppendTrackedNew reads. recordKeep, updateParameters and changeKeep
// stay empty, so with AppendTrackedChange the change record would lose its empty UPDATEID.
TrackedForm NewLeaguesTrackedForm() {
  TrackedForm form;
  form.table = u"LEAGUES";
  form.idField = u"LGID";
  form.newRecordKeep = {u"LGID", u"CODE", u"SPORT"};
  form.newUpdateParameters = {u"LGID", u"TABLENAME"};
  form.changeTemplate =
      u"<Record Table=\"NEWUPDATE\"><LGID/><UPDATEID/><TABLENAME>LEAGUES</TABLENAME>"
      u"<FLAG>1</FLAG><TIME_STAMP/><CODE/></Record>";
  form.newChangeKeep = {u"LGID", u"UPDATEID"};
  form.idParameters = {u"CODE"};
  form.newTableAction = u"Update";
  form.newUpdateAction = u"Update";
  return form;
}

// For new records alone, like the leagues form. A CODE is matched together with its LGID, so two
// leagues may use the same team code.
TrackedForm NewTeamsTrackedForm(std::vector<std::u16string> newRecordKeep) {
  TrackedForm form;
  form.table = u"TEAMS";
  form.idField = u"TMID";
  form.newRecordKeep = std::move(newRecordKeep);
  form.newUpdateParameters = {u"TMID", u"TABLENAME"};
  form.changeTemplate =
      u"<Record Table=\"NEWUPDATE\"><TMID/><UPDATEID/><LGID/><TABLENAME>TEAMS</TABLENAME>"
      u"<FLAG>1</FLAG><TIME_STAMP/><CODE/></Record>";
  form.newChangeKeep = {u"TMID", u"UPDATEID"};
  form.idParameters = {u"LGID", u"CODE"};
  form.newTableAction = u"Update";
  form.newUpdateAction = u"Update";
  return form;
}

HRESULT AppendTrackedChange(RecordSetDocument& document, const TrackedForm& form,
                            IXMLDOMNode* record, LPCOLESTR action, const TrackedValues& change) {
  ComPtr<IXMLDOMNode> copy;
  HRESULT hr = PrepareRecord(form, record, form.recordKeep, copy);
  ComPtr<IXMLDOMNode> updateId;
  if (SUCCEEDED(hr))
    hr = page_helpers::Resolve(u"UPDATEID", u"NEWUPDATE", form.updateParameters, updateId);
  ComPtr<IXMLDOMNode> changeRecord;
  if (SUCCEEDED(hr)) hr = ChangeRecord(form, change, form.changeKeep, changeRecord);
  // After a failure some of these nodes are null; `hr` goes along so that AppendChange can tell.
  return document.AppendChange(hr, form.table.c_str(), action,
                               {copy.Get(), updateId.Get(), changeRecord.Get()}, u"Resolve");
}

// Differs from AppendTrackedChange in using the form's new-record lists and both of its actions,
// and in the fourth node, which asks for the record's id by idParameters.
HRESULT AppendTrackedNew(RecordSetDocument& document, const TrackedForm& form, IXMLDOMNode* record,
                         const TrackedValues& change) {
  ComPtr<IXMLDOMNode> copy;
  HRESULT hr = PrepareRecord(form, record, form.newRecordKeep, copy);
  ComPtr<IXMLDOMNode> updateId;
  if (SUCCEEDED(hr))
    hr = page_helpers::Resolve(u"UPDATEID", u"NEWUPDATE", form.newUpdateParameters, updateId);
  ComPtr<IXMLDOMNode> changeRecord;
  if (SUCCEEDED(hr)) hr = ChangeRecord(form, change, form.newChangeKeep, changeRecord);
  ComPtr<IXMLDOMNode> recordId;
  if (SUCCEEDED(hr))
    hr = page_helpers::Resolve(form.idField.c_str(), form.table.c_str(), form.idParameters,
                               recordId);
  return document.AppendChange(hr, form.table.c_str(), form.newTableAction.c_str(),
                               {copy.Get(), updateId.Get(), changeRecord.Get(), recordId.Get()},
                               form.newUpdateAction.c_str());
}
