// The driver framework's XML helpers over the platform's DOM: documents from
// text, resources and files, and single values read and written.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

// A new document (asynchronous loading and external resolution off) loaded
// from `text`. What `*document` held is released first. Text that does not
// parse still gives an (empty) document and S_OK; E_INVALIDARG for a null
// out, the creation's failure otherwise.
HRESULT LoadXmlDocument(IXMLDOMDocument** document, LPCOLESTR text);
// As LoadXmlDocument, then the document's first child node ("./child::node()"),
// which keeps its document alive. E_FAIL when the text gave no node.
HRESULT LoadXmlRootNode(IXMLDOMNode** node, LPCOLESTR text);
// The calling module's resource (type, id), its bytes read as Windows-1252,
// loaded with LoadXmlDocument. E_POINTER when there is no such resource.
HRESULT LoadXmlResource(UINT id, const char* type, IXMLDOMDocument** document);
// The same resource's text, unparsed (for a seed the database reads itself).
HRESULT LoadResourceText(UINT id, const char* type, std::u16string& text);
// A new document loaded from a file; a missing, unreadable or malformed file
// answers its failure and hands out no document.
HRESULT LoadXmlFile(LPCOLESTR path, IXMLDOMDocument** document);
// As above; on failure `cause` (when given) receives why, as a sentence:
// the system's text for a file that cannot be read, the parser's reason and
// line for a malformed one.
HRESULT LoadXmlFile(LPCOLESTR path, IXMLDOMDocument** document, std::u16string* cause);
// LoadXmlFile of `name` in the calling module's folder.
HRESULT LoadModuleXmlFile(LPCOLESTR name, IXMLDOMDocument** document);

// The text of attribute `name` of `node`. E_POINTER for a missing argument,
// a node without attributes or without that attribute.
HRESULT GetXmlAttribute(IXMLDOMNode* node, LPCOLESTR name, BSTR* value);
// Sets the text of the existing attribute "./@" + name (a null text sets "");
// never creates it: E_POINTER when nothing is selected.
HRESULT SetXmlAttributeText(LPCOLESTR attributeName, IXMLDOMNode* node, LPCOLESTR text);
// The text of the child element `childName` of `node`.
HRESULT GetXmlChildText(LPCOLESTR childName, IXMLDOMNode* node, BSTR* text);
// The text of the first node `xpath` selects under `node`: S_OK; E_FAIL when
// nothing is selected or its text cannot be read (`text` unchanged);
// E_INVALIDARG for a null out.
HRESULT GetXmlNodeText(BSTR* text, LPCOLESTR xpath, IXMLDOMNode* node);

// From the last child to the first, removes every child with an empty text
// whose name is not in `keep` (compared without case); a failing removal
// ends it with its result.
HRESULT RemoveEmptyFieldNodes(IXMLDOMNode* record, const std::vector<std::u16string>& keep);
// <Resolve><Field>field</Field><Table>table</Table><Param>...</Param></Resolve>
// in a document of its own: the template's Param takes the last parameter,
// copies holding the others follow in their order (Field, Table, Param(n),
// Param(1) ... Param(n-1)); with no parameters Param stays empty.
HRESULT BuildResolveRequest(LPCOLESTR field, LPCOLESTR table,
                            const std::vector<std::u16string>& parameters,
                            IXMLDOMElement** resolve);

// The attribute `name` of `element` into `value`: S_OK, S_FALSE when it is
// absent (or null), the DOM's failure otherwise.
HRESULT ReadXmlAttributeValue(IXMLDOMElement* element, LPCOLESTR name, platform::Variant& value);
// The attribute as ReadXmlAttributeValue, then changed to `type`; the change's
// failure when the text does not convert.
HRESULT ReadXmlNumber(IXMLDOMElement* element, LPCOLESTR name, VARTYPE type,
                      platform::Variant& value);
