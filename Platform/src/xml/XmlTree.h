// The document state behind every node handle: the libxml2 tree, the XML
// declaration, the unlinked subtrees that handles still reach, and the lock
// every call on the document or its nodes takes.
#pragma once

#include "xml/XmlWriter.h"

#include <libxml/tree.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/types.h"

namespace platform::xml {

class DocumentCore;

// What a node's `_private` points at: the one wrapper object of that node.
class NodeHandle {
 public:
  // The node's subtree moved into `document` (both documents are locked).
  virtual void MovedTo(DocumentCore* document) = 0;
  // The wrapper's interface `iid`, counted (the document lock is held).
  virtual HRESULT QueryHandle(REFIID iid, void** out) = 0;

 protected:
  ~NodeHandle() = default;
};

inline NodeHandle* HandleOf(xmlNodePtr node) { return static_cast<NodeHandle*>(node->_private); }

class DocumentCore {
 public:
  DocumentCore();
  ~DocumentCore();
  DocumentCore(const DocumentCore&) = delete;
  DocumentCore& operator=(const DocumentCore&) = delete;

  // The document a node belongs to now.
  static DocumentCore* Of(xmlNodePtr node) {
    return node->doc != nullptr ? static_cast<DocumentCore*>(node->doc->_private) : nullptr;
  }

  std::recursive_mutex& Mutex() const { return mutex_; }
  xmlDocPtr Doc() const { return doc_; }
  xmlNodePtr DocNode() const { return reinterpret_cast<xmlNodePtr>(doc_); }
  const XmlDeclaration& Declaration() const { return declaration_; }

  // ---- content as a whole (the caller holds the lock) ----
  // Empties the document: no children, no declaration. Handles to the old
  // nodes stay valid.
  void Clear();
  // Replaces the content by that of a freshly parsed document, which is
  // consumed.
  void TakeParsed(xmlDocPtr parsed);
  // Replaces the content by a deep copy of `source` (both locked).
  void CopyFrom(const DocumentCore& source);
  // The bytes of `xml`/`save` for the whole document.
  void Serialize(std::string& out) const;

  // ---- creating detached nodes ----
  // An element named `qualifiedName` in namespace `uri` (null or empty: no
  // namespace). Null for an invalid name.
  xmlNodePtr CreateElement(const std::string& qualifiedName, const std::string* uri);
  xmlNodePtr CreateAttribute(const std::string& qualifiedName, const std::string* uri);
  xmlNodePtr CreateText(std::string_view text);
  xmlNodePtr CreateCData(std::string_view text);
  xmlNodePtr CreateComment(std::string_view text);
  xmlNodePtr CreatePI(const std::string& target, std::string_view data);
  xmlNodePtr Clone(xmlNodePtr node, bool deep);

  // ---- edits (the caller holds the lock of every document involved) ----
  HRESULT Insert(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before);
  HRESULT Remove(xmlNodePtr parent, xmlNodePtr child);
  HRESULT Replace(xmlNodePtr parent, xmlNodePtr newChild, xmlNodePtr oldChild);
  // Element text put: every child replaced by one text node ("" leaves none).
  HRESULT SetText(xmlNodePtr node, std::string_view text);

  // ---- attributes ----
  xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) const;
  HRESULT SetAttribute(xmlNodePtr element, const std::string& name, std::string_view value);
  HRESULT RemoveAttribute(xmlNodePtr element, const std::string& name);
  // Adds `attribute` (taking the place of one with the same name, which is
  // returned in `replaced`, or null).
  HRESULT SetAttributeNode(xmlNodePtr element, xmlAttrPtr attribute, xmlAttrPtr* replaced);
  HRESULT RemoveAttributeNode(xmlNodePtr element, xmlAttrPtr attribute);
  // Adds a namespace declaration to the element itself.
  xmlNsPtr DeclareNamespace(xmlNodePtr element, const xmlChar* prefix, const xmlChar* uri);

  // A handle left the node (lock held): unreachable unlinked subtrees may go.
  void HandleReleased();

  bool IsDeclarationNode(xmlNodePtr node) const { return node == declarationNode_; }

 private:
  void AddDetached(xmlNodePtr root);
  void ForgetDetached(xmlNodePtr root);
  void Unlink(xmlNodePtr node);
  void MoveIn(xmlNodePtr node);
  void MaybeSweep();
  void Sweep();
  xmlNsPtr StoreNamespace(const xmlChar* uri, const xmlChar* prefix);
  // Whether a handle reaches a node of the tree (detached nodes aside).
  bool ContentHasHandles() const;
  void AdoptDoc(xmlDocPtr parsed);

  mutable std::recursive_mutex mutex_;
  xmlDocPtr doc_;
  XmlDeclaration declaration_;
  xmlNodePtr declarationNode_ = nullptr;
  std::unordered_set<xmlNodePtr> detached_;
  std::size_t sweepThreshold_ = 64;
};

// Locks two documents in address order (the same one once).
class TwoDocumentLock {
 public:
  TwoDocumentLock(DocumentCore& a, DocumentCore& b);
  ~TwoDocumentLock();
  TwoDocumentLock(const TwoDocumentLock&) = delete;
  TwoDocumentLock& operator=(const TwoDocumentLock&) = delete;

 private:
  std::recursive_mutex* first_;
  std::recursive_mutex* second_;
};

bool IsAncestorOrSelf(xmlNodePtr ancestor, xmlNodePtr node);

}  // namespace platform::xml
