/*
 * Reads record-set XML documents through XPath, taking either one field of one record or the same
 * field of record after record. The public lookups name a key field, a value field and the kind of
 * key, and one shared helper finds the root, builds the path and hands the text out as a BSTR. The
 * collectors share a second helper that walks the root's records and appends to the caller's
 * vector. No state is kept between calls.
 */
#include "RecordLookups.h"

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/xpathliteral.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Number keys go into the path bare and compare as numbers; Text keys go in as literals and
// compare as strings.
enum class KeyKind { Number, Text };

struct LookupShape {
  const char16_t* keyField;
  const char16_t* valueField;
  KeyKind kind;
};

// The answer's root ("/child::node()" of the document).
HRESULT RootOf(IXMLDOMNode* answer, ComPtr<IXMLDOMNode>& root) {
  const HRESULT hr =
      answer->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  // A failed call and an empty answer both become S_FALSE, so a document without a root reads as
  // one without a match.
  return hr == S_OK && root ? S_OK : S_FALSE;
}

HRESULT Lookup(IXMLDOMNode* answer, std::u16string_view key, const LookupShape& shape,
               BSTR* value) {
  if (!answer || !value) return E_POINTER;
  std::u16string literal;
  if (shape.kind == KeyKind::Number) {
    if (!platform::IsXPathNumberKey(key)) return S_FALSE;
    literal = key;
  } else {
    literal = platform::XPathStringLiteral(key);
  }
  ComPtr<IXMLDOMNode> root;
  if (RootOf(answer, root) != S_OK) return S_FALSE;
  // Key 12 with TMID and LOC gives .//Record[TMID=12]/LOC, which finds the record at any depth
  // below the root.
  const std::u16string path = u".//Record[" + std::u16string(shape.keyField) + u"=" + literal +
                              u"]/" + shape.valueField;
  ComPtr<IXMLDOMNode> found;
  if (root->selectSingleNode(Bstr(path).Get(), found.ReleaseAndGetAddressOf()) != S_OK || !found)
    return S_FALSE;
  Bstr text;
  const HRESULT hr = found->get_text(text.Out());
  if (FAILED(hr)) return hr;
  // The old string is freed only once the new one is in hand, so the earlier returns leave it
  // alone. On entry *value must hold null or a valid BSTR.
  SysFreeString(*value);
  *value = text.Detach();
  return S_OK;
}

std::u16string_view View(LPCOLESTR text) { return text ? std::u16string_view(text) : u""; }

HRESULT Collect(IXMLDOMNode* answer, const char16_t* field, std::vector<std::u16string>& texts) {
  if (!answer) return E_POINTER;
  ComPtr<IXMLDOMNode> root;
  if (RootOf(answer, root) != S_OK) return S_FALSE;
  ComPtr<IXMLDOMNodeList> records;
  // Only direct Record children of the root count here, while Lookup searches at every depth.
  HRESULT hr = root->selectNodes(Bstr(u"Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !records) return FAILED(hr) ? hr : S_FALSE;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    records->get_item(i, record.ReleaseAndGetAddressOf());
    ComPtr<IXMLDOMNode> node;
    hr = record->selectSingleNode(Bstr(field).Get(), node.ReleaseAndGetAddressOf());
    if (hr != S_OK || !node) return hr;
    Bstr text;
    node->get_text(text.Out());
    // Texts are appended without clearing the vector first, so a reused vector keeps its old
    // entries.
    texts.emplace_back(text.View());
  }
  return S_OK;
}

}  // namespace

HRESULT LookupTeamLocation(IXMLDOMNode* teams, LPCOLESTR teamId, BSTR* location) {
  return Lookup(teams, View(teamId), {u"TMID", u"LOC", KeyKind::Number}, location);
}
HRESULT LookupTeamRank(IXMLDOMNode* teams, LPCOLESTR teamId, BSTR* rank) {
  return Lookup(teams, View(teamId), {u"TMID", u"TMRANK", KeyKind::Number}, rank);
}
HRESULT LookupPlayerName(IXMLDOMNode* roster, LPCOLESTR playerId, BSTR* name) {
  return Lookup(roster, View(playerId), {u"PLRID", u"DISP_NAME", KeyKind::Number}, name);
}
HRESULT LookupConferenceShortName(IXMLDOMNode* conferences, LPCOLESTR conferenceId,
                                  BSTR* shortName) {
  return Lookup(conferences, View(conferenceId), {u"CONFID", u"SHORTNAME", KeyKind::Number},
                shortName);
}
HRESULT LookupDivisionShortName(IXMLDOMNode* divisions, LPCOLESTR divisionId, BSTR* shortName) {
  return Lookup(divisions, View(divisionId), {u"DIVID", u"SHORTNAME", KeyKind::Number}, shortName);
}
HRESULT LookupTeamIdByLocation(IXMLDOMNode* teams, LPCOLESTR location, BSTR* teamId) {
  return Lookup(teams, View(location), {u"LOC", u"TMID", KeyKind::Text}, teamId);
}
HRESULT LookupPlayerId(IXMLDOMNode* roster, LPCOLESTR displayName, BSTR* playerId) {
  if (!roster || !playerId) return E_POINTER;
  // Only leading spaces go: "  Smith" is searched as "Smith", while tabs and trailing spaces stay
  // part of the key.
  std::u16string_view name = View(displayName);
  while (!name.empty() && name.front() == u' ') name.remove_prefix(1);
  if (name.empty()) {
    // The new string is made before the old one is freed, so running out of memory leaves
    // *playerId as it was.
    BSTR empty = SysAllocString(u"");
    if (!empty) return E_OUTOFMEMORY;
    SysFreeString(*playerId);
    *playerId = empty;
    return S_FALSE;
  }
  return Lookup(roster, name, {u"DISP_NAME", u"PLRID", KeyKind::Text}, playerId);
}
HRESULT LookupConferenceIdByShortName(IXMLDOMNode* conferences, LPCOLESTR shortName,
                                      BSTR* conferenceId) {
  return Lookup(conferences, View(shortName), {u"SHORTNAME", u"CONFID", KeyKind::Text},
                conferenceId);
}
HRESULT LookupDivisionIdByShortName(IXMLDOMNode* divisions, LPCOLESTR shortName,
                                    BSTR* divisionId) {
  return Lookup(divisions, View(shortName), {u"SHORTNAME", u"DIVID", KeyKind::Text}, divisionId);
}

HRESULT IsTeamDisabled(IXMLDOMNode* teams, LPCOLESTR teamId, int* disabled) {
  if (!teams || !disabled) return E_POINTER;
  Bstr text;
  const HRESULT hr = Lookup(teams, View(teamId), {u"TMID", u"DISABLED", KeyKind::Number}, text.Out());
  if (FAILED(hr)) return hr;
  if (hr != S_OK) {
    *disabled = 1;  // a team that cannot be found is not shown
    return S_OK;
  }
  // Folding A to Z is enough for the comparison: "True" becomes "true" and gives 1, while "1" or
  // an empty text gives 0.
  std::u16string lower(text.View());
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  *disabled = lower == u"true" ? 1 : 0;
  return S_OK;
}

HRESULT CollectRecordLocations(IXMLDOMNode* answer, std::vector<std::u16string>& texts) {
  return Collect(answer, u"LOC", texts);
}
HRESULT CollectRecordDisplayNames(IXMLDOMNode* answer, std::vector<std::u16string>& texts) {
  return Collect(answer, u"DISP_NAME", texts);
}
HRESULT CollectRecordShortNames(IXMLDOMNode* answer, std::vector<std::u16string>& texts) {
  return Collect(answer, u"SHORTNAME", texts);
}
