// Reading single values out of the sports database's answers: a key is
// looked up in a record-set document and one field of the first matching
// record is handed out. Keys never change what the XPath does: numeric keys
// must be digits only, text keys become XPath string literals.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/xmldom.h"

// S_OK and the text; S_FALSE when nothing matches (out untouched); E_POINTER
// without a document or out.
HRESULT LookupTeamLocation(IXMLDOMNode* teams, LPCOLESTR teamId, BSTR* location);
HRESULT LookupTeamRank(IXMLDOMNode* teams, LPCOLESTR teamId, BSTR* rank);
HRESULT LookupPlayerName(IXMLDOMNode* roster, LPCOLESTR playerId, BSTR* name);
HRESULT LookupConferenceShortName(IXMLDOMNode* conferences, LPCOLESTR conferenceId,
                                  BSTR* shortName);
HRESULT LookupDivisionShortName(IXMLDOMNode* divisions, LPCOLESTR divisionId, BSTR* shortName);
HRESULT LookupTeamIdByLocation(IXMLDOMNode* teams, LPCOLESTR location, BSTR* teamId);
// Leading blanks of the name are removed; an empty name answers S_FALSE
// with an empty id and no lookup.
HRESULT LookupPlayerId(IXMLDOMNode* roster, LPCOLESTR displayName, BSTR* playerId);
HRESULT LookupConferenceIdByShortName(IXMLDOMNode* conferences, LPCOLESTR shortName,
                                      BSTR* conferenceId);
HRESULT LookupDivisionIdByShortName(IXMLDOMNode* divisions, LPCOLESTR shortName,
                                    BSTR* divisionId);

// 1 when the team's DISABLED reads "true" in any case, and when the answer,
// the team or its DISABLED element is missing; 0 otherwise. E_POINTER
// without a document.
HRESULT IsTeamDisabled(IXMLDOMNode* teams, LPCOLESTR teamId, int* disabled);

// The LOC, DISP_NAME or SHORTNAME text of every record, in order; a record
// without it ends the walk with the selection's result, the texts so far
// kept.
HRESULT CollectRecordLocations(IXMLDOMNode* answer, std::vector<std::u16string>& texts);
HRESULT CollectRecordDisplayNames(IXMLDOMNode* answer, std::vector<std::u16string>& texts);
HRESULT CollectRecordShortNames(IXMLDOMNode* answer, std::vector<std::u16string>& texts);
