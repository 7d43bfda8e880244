// The XML document object model: the document class and its node interfaces,
// declared from the published documentation of the Windows XML library with
// their documented member order, IIDs and C++ member names. The interfaces
// derive from IDispatch so that documents and nodes travel in a VARIANT as
// VT_DISPATCH, but nothing scripts the DOM: their IDispatch members answer
// E_NOTIMPL (GetTypeInfoCount gives 0).
//
// Create a document with CoCreateInstance of CLSID_DOMDocument40 or of the
// ProgIDs "Msxml2.DOMDocument.4.0" / "Microsoft.XMLDOM" (ProgIDs compare
// without regard to case); it works in a process whose registry is empty.
// Every document carries one recursive lock that every call on it and on
// its nodes, node lists and maps takes, so one document may be shared
// between threads.
#pragma once

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/oleauto.h"
#include "platform/xpathliteral.h"

#include "platform/dispatch.h"

// Declares the abstract COM interfaces through which callers load, walk, change and save an XML
// document. Documents, elements, attributes, character data and processing instructions are nodes
// and inherit the tree calls, while node lists, attribute maps and parse errors derive straight
// from IDispatch. A caller starts at a document, fills it with load or loadXML, then follows out
// pointers from node to node. Each call answers an HRESULT and hands its result through the last
// pointer. The IIDs let QueryInterface move between a general node and its specific interface, and
// the specialisations at the end tie each IID to its C++ type.
struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMDocumentType;
struct IXMLDOMImplementation;
struct IXMLDOMElement;
struct IXMLDOMDocumentFragment;
struct IXMLDOMText;
struct IXMLDOMComment;
struct IXMLDOMCDATASection;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMAttribute;
struct IXMLDOMEntityReference;
struct IXMLDOMParseError;
// Like the document type, implementation, fragment and entity reference above, this stays an
// incomplete type in this header: pointers to it can pass through signatures, but no member can be
// called on it and it does not convert to IXMLDOMNode*.
struct IXMLDOMSchemaCollection;

// The numbers 1 to 12 are the nodeType values of the W3C DOM, so they must not be renumbered. The
// enum is unscoped and converts to an integer, which lets a value travel in the VARIANT that
// createNode takes.
enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

// The constant names matter: ZL_XMLDOM_IID builds them by pasting IID_ before the interface name.
// Being inline, each is one object across all translation units, so references to it agree on its
// address.
inline constexpr IID IID_IXMLDOMNode = platform::MakeGuid("2933BF80-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMDocument =
    platform::MakeGuid("2933BF81-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMNodeList =
    platform::MakeGuid("2933BF82-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMNamedNodeMap =
    platform::MakeGuid("2933BF83-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMCharacterData =
    platform::MakeGuid("2933BF84-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMAttribute =
    platform::MakeGuid("2933BF85-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMElement =
    platform::MakeGuid("2933BF86-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMText = platform::MakeGuid("2933BF87-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMComment =
    platform::MakeGuid("2933BF88-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMProcessingInstruction =
    platform::MakeGuid("2933BF89-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMCDATASection =
    platform::MakeGuid("2933BF8A-7B36-11D2-B20E-00C04F983E60");
// Not the next number in the run: the last node IID above ends its first group in 8A, this one in
// 95.
inline constexpr IID IID_IXMLDOMDocument2 =
    platform::MakeGuid("2933BF95-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXMLDOMParseError =
    platform::MakeGuid("3EFAA426-272F-11D2-836F-0000F87A7782");

// The one document class ("DOMDocument40", free-threaded).
inline constexpr CLSID CLSID_DOMDocument40 =
    platform::MakeGuid("88D969C1-F192-11D4-A65F-0040963251E5");

// Member order is the binary contract, since each virtual takes the next slot in the table.
// Derived interfaces continue after transformNodeToObject, so inserting or moving one member here
// shifts the slots of every interface below that derives from this one.
struct IXMLDOMNode : IDispatch {
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // A VARIANT can carry VT_NULL for a node kind that has no value, such as an element; a BSTR
  // could not tell that from an empty string.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  virtual HRESULT put_nodeValue(VARIANT value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** childList) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** firstChild) = 0;
  virtual HRESULT get_lastChild(IXMLDOMNode** lastChild) = 0;
  virtual HRESULT get_previousSibling(IXMLDOMNode** previousSibling) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** nextSibling) = 0;
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributeMap) = 0;
  // refChild is a VARIANT so that it can hold either a node, as VT_DISPATCH, or nothing. In the
  // DOM a node has one parent, so inserting one that already sits in the tree moves it; cloneNode
  // gives a copy.
  virtual HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild,
                               IXMLDOMNode** outNewChild) = 0;
  // The new node comes first and the old one second. Both have the same type, so the compiler does
  // not notice swapped arguments.
  virtual HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild,
                               IXMLDOMNode** outOldChild) = 0;
  virtual HRESULT removeChild(IXMLDOMNode* childNode, IXMLDOMNode** oldChild) = 0;
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
  // VARIANT_TRUE is -1, not 1. Compare the result with VARIANT_FALSE, because a test against TRUE
  // compares -1 with 1 and fails.
  virtual HRESULT hasChildNodes(VARIANT_BOOL* hasChild) = 0;
  virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
  virtual HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** cloneRoot) = 0;
  virtual HRESULT get_nodeTypeString(BSTR* nodeType) = 0;
  virtual HRESULT get_text(BSTR* text) = 0;
  virtual HRESULT put_text(BSTR text) = 0;
  virtual HRESULT get_specified(VARIANT_BOOL* isSpecified) = 0;
  virtual HRESULT get_definition(IXMLDOMNode** definitionNode) = 0;
  virtual HRESULT get_nodeTypedValue(VARIANT* typedValue) = 0;
  virtual HRESULT put_nodeTypedValue(VARIANT typedValue) = 0;
  virtual HRESULT get_dataType(VARIANT* dataTypeName) = 0;
  virtual HRESULT put_dataType(BSTR dataTypeName) = 0;
  virtual HRESULT get_xml(BSTR* xmlString) = 0;
  virtual HRESULT transformNode(IXMLDOMNode* stylesheet, BSTR* xmlString) = 0;
  // The query is a single string, and an XPath 1.0 literal has no escape character. In
  // [@n='O'Neil'] the literal ends after O, so a value holding an apostrophe needs double quotes
  // around it.
  virtual HRESULT selectNodes(BSTR queryString, IXMLDOMNodeList** resultList) = 0;
  // SUCCEEDED also accepts S_FALSE (1), so test the pointer as well as the HRESULT before using
  // the node.
  virtual HRESULT selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) = 0;
  virtual HRESULT get_parsed(VARIANT_BOOL* isParsed) = 0;
  virtual HRESULT get_namespaceURI(BSTR* namespaceURI) = 0;
  virtual HRESULT get_prefix(BSTR* prefix) = 0;
  virtual HRESULT get_baseName(BSTR* nameString) = 0;
  virtual HRESULT transformNodeToObject(IXMLDOMNode* stylesheet, VARIANT outputObject) = 0;

 protected:
  // Protected, so deleting through the interface pointer does not compile. A holder gives up its
  // reference with Release, and other holders keep theirs.
  ~IXMLDOMNode() = default;
};

// Offers two ways through the nodes: get_item by index, or nextNode, which advances a cursor kept
// in the list itself. Two loops over the same list pointer therefore disturb each other; the
// document's lock covers single calls, not a whole loop.
struct IXMLDOMNodeList : IDispatch {
  virtual HRESULT get_item(LONG index, IXMLDOMNode** listItem) = 0;
  virtual HRESULT get_length(LONG* listLength) = 0;
  virtual HRESULT nextNode(IXMLDOMNode** nextItem) = 0;
  virtual HRESULT reset() = 0;
  // Hands out a plain IUnknown, so the caller must query it for the enumerator interface before
  // stepping through it.
  virtual HRESULT get__newEnum(IUnknown** enumerator) = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};

struct IXMLDOMNamedNodeMap : IDispatch {
  virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
  // Takes no name argument, because the node brings its own.
  virtual HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) = 0;
  virtual HRESULT removeNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** listItem) = 0;
  virtual HRESULT get_length(LONG* listLength) = 0;
  // Looks up by base name and namespace instead of the written name. An attribute written p:id is
  // "p:id" to getNamedItem, but "id" plus the URI bound to p here, so the lookup survives a change
  // of prefix.
  virtual HRESULT getQualifiedItem(BSTR baseName, BSTR namespaceURI,
                                   IXMLDOMNode** qualifiedItem) = 0;
  virtual HRESULT removeQualifiedItem(BSTR baseName, BSTR namespaceURI,
                                      IXMLDOMNode** qualifiedItem) = 0;
  virtual HRESULT nextNode(IXMLDOMNode** nextItem) = 0;
  virtual HRESULT reset() = 0;
  virtual HRESULT get__newEnum(IUnknown** enumerator) = 0;

 protected:
  ~IXMLDOMNamedNodeMap() = default;
};

// The document is itself a node, so child navigation, selectNodes and get_xml work on it directly.
struct IXMLDOMDocument : IXMLDOMNode {
  virtual HRESULT get_doctype(IXMLDOMDocumentType** documentType) = 0;
  virtual HRESULT get_implementation(IXMLDOMImplementation** impl) = 0;
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  virtual HRESULT putref_documentElement(IXMLDOMElement* element) = 0;
  // The create calls make nodes that belong to this document but have no place in its tree until
  // appendChild, insertBefore or a similar call puts them there. An IXMLDOMElement* converts to
  // IXMLDOMNode* without a query.
  virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
  virtual HRESULT createDocumentFragment(IXMLDOMDocumentFragment** fragment) = 0;
  virtual HRESULT createTextNode(BSTR data, IXMLDOMText** text) = 0;
  virtual HRESULT createComment(BSTR data, IXMLDOMComment** comment) = 0;
  virtual HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) = 0;
  virtual HRESULT createProcessingInstruction(BSTR target, BSTR data,
                                              IXMLDOMProcessingInstruction** pi) = 0;
  virtual HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) = 0;
  virtual HRESULT createEntityReference(BSTR name, IXMLDOMEntityReference** entityRef) = 0;
  virtual HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) = 0;
  // The one create call that takes a namespace URI; createElement and createAttribute accept just
  // a name.
  virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
  virtual HRESULT nodeFromID(BSTR idString, IXMLDOMNode** node) = 0;
  // Reports twice: the HRESULT for the call and isSuccessful for the parse. Check both, since
  // malformed XML need not be a failing HRESULT; get_parseError then has the details.
  virtual HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) = 0;
  virtual HRESULT get_readyState(LONG* value) = 0;
  virtual HRESULT get_parseError(IXMLDOMParseError** errorObj) = 0;
  virtual HRESULT get_url(BSTR* urlString) = 0;
  // Set before load: an asynchronous load may return before the tree is complete, and
  // get_readyState tells how far it is.
  virtual HRESULT get_async(VARIANT_BOOL* isAsync) = 0;
  virtual HRESULT put_async(VARIANT_BOOL isAsync) = 0;
  virtual HRESULT abort() = 0;
  virtual HRESULT loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) = 0;
  virtual HRESULT save(VARIANT destination) = 0;
  virtual HRESULT get_validateOnParse(VARIANT_BOOL* isValidating) = 0;
  virtual HRESULT put_validateOnParse(VARIANT_BOOL isValidating) = 0;
  virtual HRESULT get_resolveExternals(VARIANT_BOOL* isResolving) = 0;
  virtual HRESULT put_resolveExternals(VARIANT_BOOL isResolving) = 0;
  // This and the two options above steer parsing, so set them before load or loadXML.
  virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* isPreserving) = 0;
  virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL isPreserving) = 0;
  virtual HRESULT put_onreadystatechange(VARIANT readystatechangeSink) = 0;
  virtual HRESULT put_ondataavailable(VARIANT ondataavailableSink) = 0;
  virtual HRESULT put_ontransformnode(VARIANT ontransformnodeSink) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};

// Adds its members after those of IXMLDOMDocument, so a pointer to it also serves wherever the
// older interface is expected.
struct IXMLDOMDocument2 : IXMLDOMDocument {
  virtual HRESULT get_namespaces(IXMLDOMSchemaCollection** namespaceCollection) = 0;
  virtual HRESULT get_schemas(VARIANT* otherCollection) = 0;
  virtual HRESULT putref_schemas(VARIANT otherCollection) = 0;
  virtual HRESULT validate(IXMLDOMParseError** errorObj) = 0;
  virtual HRESULT setProperty(BSTR name, VARIANT value) = 0;
  virtual HRESULT getProperty(BSTR name, VARIANT* value) = 0;

 protected:
  ~IXMLDOMDocument2() = default;
};

struct IXMLDOMElement : IXMLDOMNode {
  virtual HRESULT get_tagName(BSTR* tagName) = 0;
  // The VARIANT can tell an absent attribute (VT_NULL) from one set to an empty string, so look at
  // its type before reading the text.
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
  virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
  virtual HRESULT removeAttribute(BSTR name) = 0;
  virtual HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attributeNode) = 0;
  virtual HRESULT setAttributeNode(IXMLDOMAttribute* DOMAttribute,
                                   IXMLDOMAttribute** attributeNode) = 0;
  virtual HRESULT removeAttributeNode(IXMLDOMAttribute* DOMAttribute,
                                      IXMLDOMAttribute** attributeNode) = 0;
  virtual HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) = 0;
  // Joins adjacent text nodes, the reverse of splitText.
  virtual HRESULT normalize() = 0;

 protected:
  ~IXMLDOMElement() = default;
};

struct IXMLDOMAttribute : IXMLDOMNode {
  virtual HRESULT get_name(BSTR* attributeName) = 0;
  virtual HRESULT get_value(VARIANT* attributeValue) = 0;
  virtual HRESULT put_value(VARIANT attributeValue) = 0;

 protected:
  ~IXMLDOMAttribute() = default;
};

// Offsets start at 0 and count UTF-16 code units, so a character outside the basic plane takes
// two. For "abcdef", substringData(2, 3) gives "cde".
struct IXMLDOMCharacterData : IXMLDOMNode {
  virtual HRESULT get_data(BSTR* data) = 0;
  virtual HRESULT put_data(BSTR data) = 0;
  virtual HRESULT get_length(LONG* dataLength) = 0;
  virtual HRESULT substringData(LONG offset, LONG count, BSTR* data) = 0;
  virtual HRESULT appendData(BSTR data) = 0;
  virtual HRESULT insertData(LONG offset, BSTR data) = 0;
  virtual HRESULT deleteData(LONG offset, LONG count) = 0;
  // Acts as a deleteData followed by an insertData at the same offset: on "abcdef", offset 1,
  // count 2 and "X" leave "aXdef".
  virtual HRESULT replaceData(LONG offset, LONG count, BSTR data) = 0;

 protected:
  ~IXMLDOMCharacterData() = default;
};

struct IXMLDOMText : IXMLDOMCharacterData {
  // The node keeps the text before the offset and the new one gets the rest: "abcdef" split at 2
  // gives "ab" and "cdef".
  virtual HRESULT splitText(LONG offset, IXMLDOMText** rightHandTextNode) = 0;

 protected:
  ~IXMLDOMText() = default;
};

// Adds no member, yet must be a type of its own so that it can have its own IID.
struct IXMLDOMCDATASection : IXMLDOMText {
 protected:
  ~IXMLDOMCDATASection() = default;
};

// Derives from the character data and not from the text interface, so a comment has no splitText.
struct IXMLDOMComment : IXMLDOMCharacterData {
 protected:
  ~IXMLDOMComment() = default;
};

// Has its own get_data and put_data and none of the offset calls, as it derives straight from the
// node.
struct IXMLDOMProcessingInstruction : IXMLDOMNode {
  virtual HRESULT get_target(BSTR* name) = 0;
  virtual HRESULT get_data(BSTR* value) = 0;
  virtual HRESULT put_data(BSTR value) = 0;

 protected:
  ~IXMLDOMProcessingInstruction() = default;
};

struct IXMLDOMParseError : IDispatch {
  virtual HRESULT get_errorCode(LONG* errorCode) = 0;
  virtual HRESULT get_url(BSTR* urlString) = 0;
  virtual HRESULT get_reason(BSTR* reasonString) = 0;
  virtual HRESULT get_srcText(BSTR* sourceString) = 0;
  virtual HRESULT get_line(LONG* lineNumber) = 0;
  virtual HRESULT get_linepos(LONG* linePosition) = 0;
  virtual HRESULT get_filepos(LONG* filePosition) = 0;

 protected:
  ~IXMLDOMParseError() = default;
};

#define ZL_XMLDOM_IID(I)                         \
  template <>                                    \
  struct platform::InterfaceId<I> {              \
    static constexpr const IID& value = IID_##I; \
  }
ZL_XMLDOM_IID(IXMLDOMNode);
ZL_XMLDOM_IID(IXMLDOMNodeList);
ZL_XMLDOM_IID(IXMLDOMNamedNodeMap);
ZL_XMLDOM_IID(IXMLDOMDocument);
// Needs its own entry despite the inheritance: a specialisation for IXMLDOMDocument does not apply
// to types derived from it.
ZL_XMLDOM_IID(IXMLDOMDocument2);
ZL_XMLDOM_IID(IXMLDOMElement);
ZL_XMLDOM_IID(IXMLDOMAttribute);
ZL_XMLDOM_IID(IXMLDOMCharacterData);
ZL_XMLDOM_IID(IXMLDOMText);
ZL_XMLDOM_IID(IXMLDOMCDATASection);
ZL_XMLDOM_IID(IXMLDOMComment);
ZL_XMLDOM_IID(IXMLDOMProcessingInstruction);
ZL_XMLDOM_IID(IXMLDOMParseError);
#undef ZL_XMLDOM_IID
