/*
 * Keeps a libxml2 document editable while handles outside it point at its nodes through _private.
 * Nodes that are created, cloned or cut out wait in detached_ until they are linked, moved to
 * another document, or freed by a sweep that finds no handle in their branch. An edit checks its
 * arguments, unlinks the node, takes it in with MoveIn and links it by hand. Unlink and MoveIn
 * redirect namespace references that lead out of the branch, and MoveIn also copies dictionary
 * strings, so a branch can outlive the tree it came from. The XML declaration is held beside the
 * tree in declaration_.
 */
#include "xml/XmlTree.h"

#include "xml/XmlDeclarationText.h"
#include "xml/XmlLibrary.h"
#include "xml/XmlParser.h"
#include "xml/XmlText.h"

#include <libxml/parser.h>
#include <libxml/valid.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

namespace platform::xml {
namespace {

// Puts an unattached attribute last among the element's attributes.
void AppendAttribute(xmlNodePtr element, xmlAttrPtr attribute) {
  // The old links are overwritten without a look, so the attribute must already be out of any
  // other list.
  attribute->parent = element;
  attribute->prev = nullptr;
  attribute->next = nullptr;
  if (element->properties == nullptr) {
    element->properties = attribute;
    return;
  }
  // libxml2 keeps a last pointer for children but none for attributes, so the end has to be
  // searched for.
  xmlAttrPtr last = element->properties;
  while (last->next != nullptr) last = last->next;
  last->next = attribute;
  attribute->prev = last;
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Visits `root`, its attributes and every descendant (not the content of
// entity references, which belongs to the entity).
template <typename Visit>
void ForEachInBranch(xmlNodePtr root, Visit&& visit) {
  // Being a stack, this yields siblings last to first, though a parent still comes before what is
  // below it. Pointers wait here across visits, so a visitor may change a node's fields but must
  // not free or relink nodes of the branch.
  std::vector<xmlNodePtr> pending{root};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    visit(node);
    if (node->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
        pending.push_back(reinterpret_cast<xmlNodePtr>(a));
    if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE)
      for (xmlNodePtr c = node->children; c != nullptr; c = c->next) pending.push_back(c);
  }
}

// Whether the node or a node of its attribute values has a handle.
bool HasHandle(xmlNodePtr node) {
  if (node->_private != nullptr) return true;
  if (node->type == XML_ATTRIBUTE_NODE)
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
      if (c->_private != nullptr) return true;
  // The recursion goes one level deep: an attribute has no attributes of its own.
  if (node->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
      if (HasHandle(reinterpret_cast<xmlNodePtr>(a))) return true;
  return false;
}

// The nodes ForEachInBranch visits, walked in document order through the
// tree's own links: whole documents are checked this way, so it allocates
// nothing and stops at the first handle.
bool BranchHasHandles(xmlNodePtr root) {
  xmlNodePtr node = root;
  while (true) {
    if (HasHandle(node)) return true;
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != root && node->next == nullptr) node = node->parent;
    // The climb stops at the root before its siblings are looked at, so a branch still linked in a
    // tree is checked alone. A root without children arrives here at once.
    if (node == root) return false;
    node = node->next;
  }
}

// Frees the root with everything below it. Neither call takes the root out of its parent's list,
// so it must be unlinked first.
void FreeBranch(xmlNodePtr root) {
  if (root->type == XML_ATTRIBUTE_NODE)
    xmlFreeProp(reinterpret_cast<xmlAttrPtr>(root));
  else
    xmlFreeNode(root);
}

// A null and an empty string both mean "no prefix" and compare equal.
bool SameName(const xmlChar* a, const xmlChar* b) {
  if (a == nullptr || *a == 0) return b == nullptr || *b == 0;
  return b != nullptr && xmlStrEqual(a, b);
}

// Works for attributes cast to nodes as well, since xmlAttr and xmlNode share their leading fields
// up to `ns`. Prefix "p" and name "id" give "p:id"; without a prefix the name stands alone.
std::string QualifiedName(xmlNodePtr node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr && *node->ns->prefix != 0) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(node->name);
  return name;
}

void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before) {
  // Linked by hand: libxml2's insertion functions merge adjacent text nodes
  // and would free a node a handle still points at.
  node->parent = parent;
  // No `before` means append. The parent may be an element, the document or an attribute, as
  // `children` and `last` lie at the same place in all three structures.
  if (before == nullptr) {
    node->prev = parent->last;
    node->next = nullptr;
    if (parent->last != nullptr)
      parent->last->next = node;
    else
      parent->children = node;
    parent->last = node;
    return;
  }
  node->next = before;
  node->prev = before->prev;
  if (before->prev != nullptr)
    before->prev->next = node;
  else
    parent->children = node;
  before->prev = node;
}

// The parts are filled in before the check and mean something only when it returns true. A valid
// qualified name has at most one colon with a name on both sides, so cutting at the first is
// exact: "p:a" gives "p" and "a", while ":a" is refused.
bool SplitQualifiedName(const std::string& qualifiedName, std::string& prefix, std::string& local) {
  const std::size_t colon = qualifiedName.find(':');
  if (colon == std::string::npos) {
    prefix.clear();
    local = qualifiedName;
  } else {
    prefix = qualifiedName.substr(0, colon);
    local = qualifiedName.substr(colon + 1);
  }
  return xmlValidateQName(X(qualifiedName), 0) == 0;
}

// Setting bit 0x20 turns an ASCII capital into its small letter, so "XML", "Xml" and "xml" all
// match.
bool IsReservedTarget(const std::string& target) {
  return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
         (target[2] | 0x20) == 'l';
}

}  // namespace

// ---- copying ----------------------------------------------------------------

namespace {

// Copies branches into `target` node by node. A namespace declared inside the copied branch is
// replaced by its copy, and one declared above it goes through `external`, so the result holds no
// pointer into the source's declarations.
class BranchCopier {
 public:
  BranchCopier(xmlDocPtr target, std::function<xmlNsPtr(xmlNsPtr)> external)
      : target_(target), external_(std::move(external)) {}

  // Returns an unlinked copy, or null for kinds not listed and when an allocation fails. `deep`
  // matters for elements alone.
  xmlNodePtr Copy(xmlNodePtr node, bool deep) {
    xmlNodePtr copy = nullptr;
    switch (node->type) {
      case XML_ELEMENT_NODE:
        copy = CopyElement(node, deep);
        break;
      case XML_ATTRIBUTE_NODE:
        copy = reinterpret_cast<xmlNodePtr>(
            CopyAttribute(reinterpret_cast<xmlAttrPtr>(node), nullptr));
        break;
      case XML_TEXT_NODE:
        copy = xmlNewDocText(target_, node->content);
        break;
      case XML_CDATA_SECTION_NODE:
        copy = xmlNewCDataBlock(target_, node->content, xmlStrlen(node->content));
        break;
      case XML_COMMENT_NODE:
        copy = xmlNewDocComment(target_, node->content);
        break;
      case XML_PI_NODE:
        copy = xmlNewDocPI(target_, node->name, node->content);
        break;
      case XML_ENTITY_REF_NODE:
        // libxml2 looks the entity up by name in the target document. CopyFrom meets the DTD ahead
        // of the root element, so its entities are already there.
        copy = xmlNewReference(target_, node->name);
        break;
      default:
        break;
    }
    return copy;
  }

 private:
  xmlNsPtr MapNamespace(xmlNsPtr ns) {
    if (ns == nullptr) return nullptr;
    auto it = map_.find(ns);
    if (it != map_.end()) return it->second;
    // Reached for declarations above the branch, and for those that could not be repeated on the
    // copy.
    return external_(ns);
  }

  xmlAttrPtr CopyAttribute(xmlAttrPtr attribute, xmlNodePtr owner) {
    // Entity references in the value are replaced by their text, so the copy holds a single text
    // node even if the source value had several parts.
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    xmlAttrPtr copy = xmlNewDocProp(target_, attribute->name, nullptr);
    if (copy == nullptr) {
      xmlFree(value);
      return nullptr;
    }
    copy->ns = MapNamespace(attribute->ns);
    // Set as a text node because xmlNewDocProp parses a value it is given, and a plain "&" would
    // start an entity reference there. An empty value still gets its text node.
    copy->children = xmlNewDocText(target_, value != nullptr ? value : X(""));
    if (copy->children != nullptr) {
      copy->children->parent = reinterpret_cast<xmlNodePtr>(copy);
      copy->last = copy->children;
    }
    xmlFree(value);
    if (owner != nullptr) AppendAttribute(owner, copy);
    return copy;
  }

  xmlNodePtr CopyElement(xmlNodePtr element, bool deep) {
    xmlNodePtr copy = xmlNewDocNode(target_, nullptr, element->name, nullptr);
    if (copy == nullptr) return nullptr;
    // Declarations go first: the element's own name and its attributes may use a prefix declared
    // on this same element, and MapNamespace must find the copy by then.
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
      xmlNsPtr declared = xmlNewNs(copy, ns->href, ns->prefix);
      if (declared != nullptr) map_[ns] = declared;
    }
    copy->ns = MapNamespace(element->ns);
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) CopyAttribute(a, copy);
    if (!deep) return copy;
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
      // Recursion follows the element depth of the source. Children that yield no copy are left
      // out and the rest still follow.
      xmlNodePtr childCopy = Copy(child, true);
      if (childCopy != nullptr) LinkBefore(copy, childCopy, nullptr);
    }
    return copy;
  }

  xmlDocPtr target_;
  std::function<xmlNsPtr(xmlNsPtr)> external_;
  // Source declaration to its copy. It fills up as elements are copied, so lookups below an
  // element find what its ancestors in the branch declared.
  std::unordered_map<xmlNsPtr, xmlNsPtr> map_;
};

}  // namespace

// ---- DocumentCore -------------------------------------------------------------

DocumentCore::DocumentCore() {
  // Must come before the first libxml2 call of this object.
  EnsureXmlLibrary();
  doc_ = xmlNewDoc(X("1.0"));
  if (doc_ != nullptr) doc_->_private = this;
}

DocumentCore::~DocumentCore() {
  // xmlFreeDoc does not reach these branches. They go first because their strings may lie in the
  // document's dictionary and their namespaces in its list, and both die with the document.
  for (xmlNodePtr root : detached_) FreeBranch(root);
  detached_.clear();
  if (doc_ != nullptr) {
    doc_->_private = nullptr;
    xmlFreeDoc(doc_);
  }
}

// Insert and Replace use this to refuse putting a node below itself, which would close the tree
// into a loop. A null `node` gives false.
bool IsAncestorOrSelf(xmlNodePtr ancestor, xmlNodePtr node) {
  for (; node != nullptr; node = node->parent)
    if (node == ancestor) return true;
  return false;
}

xmlNsPtr DocumentCore::StoreNamespace(const xmlChar* uri, const xmlChar* prefix) {
  // Namespaces of nodes that stand in no element's scope live in the
  // document's list, which is freed with the document. Its first entry must
  // be the xml namespace, as libxml2 expects.
  if (doc_->oldNs == nullptr) xmlSearchNs(doc_, DocNode(), X("xml"));
  xmlNsPtr last = nullptr;
  for (xmlNsPtr ns = doc_->oldNs; ns != nullptr; ns = ns->next) {
    // An equal pair is reused, so repeated unlinking does not lengthen the list. Entries stay
    // until the document is freed, which lets nodes keep plain pointers to them.
    if (SameName(ns->prefix, prefix) && xmlStrEqual(ns->href, uri)) return ns;
    last = ns;
  }
  xmlNsPtr ns = xmlNewNs(nullptr, uri, prefix);
  if (ns == nullptr) return nullptr;
  if (last != nullptr)
    last->next = ns;
  else
    doc_->oldNs = ns;
  return ns;
}

void DocumentCore::AddDetached(xmlNodePtr root) {
  // The new branch has no handle yet, so a sweep after it joined the set
  // would free it under its caller: sweep first.
  MaybeSweep();
  // The root must be unlinked by now: a later sweep frees it without touching any parent or
  // sibling.
  detached_.insert(root);
}

// Does nothing for a node that is not in the set, so MoveIn can call it for nodes that came
// straight out of a tree.
void DocumentCore::ForgetDetached(xmlNodePtr root) { detached_.erase(root); }

void DocumentCore::MaybeSweep() {
  if (detached_.size() < sweepThreshold_) return;
  Sweep();
  // Waiting for twice the survivors keeps the cost of repeated sweeps in proportion to the nodes
  // added. With 100 branches left the next sweep comes at 200, with 10 left at 64.
  sweepThreshold_ = std::max<std::size_t>(64, detached_.size() * 2);
}

void DocumentCore::Sweep() {
  // Collected first and erased afterwards, since erasing from the set while looping over it would
  // invalidate the loop's iterator. One handle anywhere in a branch keeps the whole branch.
  std::vector<xmlNodePtr> unreachable;
  for (xmlNodePtr root : detached_)
    if (!BranchHasHandles(root)) unreachable.push_back(root);
  for (xmlNodePtr root : unreachable) {
    detached_.erase(root);
    // Only the pointer to the node goes; the values in declaration_ stay in force.
    if (root == declarationNode_) declarationNode_ = nullptr;
    FreeBranch(root);
  }
}

// The handle may have been the last one on a detached branch. The branch is still not freed until
// the set reaches the threshold.
void DocumentCore::HandleReleased() { MaybeSweep(); }

// Detaches `node` from its parent and makes every namespace reference in the
// branch independent of the ancestors it leaves.
void DocumentCore::Unlink(xmlNodePtr node) {
  // The caller has to link the node again, free it or pass it to AddDetached; until then nothing
  // owns it.
  xmlUnlinkNode(node);
  node->parent = nullptr;
  // Collects the branch's own declarations in a pass of their own, so the second pass does not
  // depend on the order of the visits.
  std::unordered_map<xmlNsPtr, bool> inside;
  ForEachInBranch(node, [&](xmlNodePtr n) {
    if (n->type == XML_ELEMENT_NODE)
      for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) inside[ns] = true;
  });
  // Take p:b cut out of an <a> that declares p: its `ns` points at the declaration on a and would
  // dangle once a is freed. It gets an equal entry from the document's list instead.
  ForEachInBranch(node, [&](xmlNodePtr n) {
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns != nullptr &&
        inside.find(n->ns) == inside.end())
      n->ns = StoreNamespace(n->ns->href, n->ns->prefix);
  });
}

namespace {

// Names and short texts of a parsed document live in its dictionary, which
// stays with that document: a node that moves takes its own copies.
template <class Text>
void OwnString(Text& text, xmlDictPtr from, xmlDictPtr to) {
  // Strings outside the old dictionary are either the node's own or libxml2's constants, and move
  // with it unchanged.
  if (text == nullptr || from == nullptr || from == to || !xmlDictOwns(from, text)) return;
  // Without a dictionary in the target the copy is a heap string, which libxml2 frees together
  // with the node.
  const xmlChar* copy = to != nullptr ? xmlDictLookup(to, text, -1) : xmlStrdup(text);
  text = const_cast<Text>(copy);
}

}  // namespace

// Takes an unlinked branch of this or another document into this one.
void DocumentCore::MoveIn(xmlNodePtr node) {
  // The source is read from the node before its `doc` changes below. A node that stays in its
  // document only leaves the detached set; its namespaces are already settled.
  DocumentCore* source = Of(node);
  if (source != nullptr) source->ForgetDetached(node);
  if (source == this) return;
  xmlDictPtr from = node->doc != nullptr ? node->doc->dict : nullptr;
  xmlDictPtr to = doc_->dict;
  // As in Unlink, but needed again: references leading out of the branch now point into the source
  // document's list, which goes away with that document.
  std::unordered_map<xmlNsPtr, bool> inside;
  ForEachInBranch(node, [&](xmlNodePtr n) {
    if (n->type == XML_ELEMENT_NODE)
      for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) inside[ns] = true;
  });
  ForEachInBranch(node, [&](xmlNodePtr n) {
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns != nullptr &&
        inside.find(n->ns) == inside.end())
      n->ns = StoreNamespace(n->ns->href, n->ns->prefix);
    if (n->type == XML_ATTRIBUTE_NODE) {
      auto* a = reinterpret_cast<xmlAttrPtr>(n);
      // The ID table belongs to the old document, so the entry is removed while `doc` still names
      // it. Clearing the type keeps libxml2 from looking for the attribute in the new document's
      // table when it is freed.
      if (a->atype == XML_ATTRIBUTE_ID && n->doc != nullptr) xmlRemoveID(n->doc, a);
      a->atype = static_cast<xmlAttributeType>(0);
    }
    OwnString(n->name, from, to);
    // Elements and attributes have no text in `content`, and an entity reference's belongs to the
    // entity. The parser can also store a very short text inside the node itself, at `properties`;
    // that one moves with the node.
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE &&
        n->type != XML_ENTITY_REF_NODE && n->content != reinterpret_cast<xmlChar*>(&n->properties))
      OwnString(n->content, from, to);
    n->doc = doc_;
    // The handle has to learn its new core, or it would go on working with the old one.
    if (n->_private != nullptr) HandleOf(n)->MovedTo(this);
  });
}

// Covers what is linked below the document; detached branches are not looked at.
bool DocumentCore::ContentHasHandles() const {
  for (xmlNodePtr child = doc_->children; child != nullptr; child = child->next)
    if (BranchHasHandles(child)) return true;
  return false;
}

// Empties the document without invalidating handles: top-level nodes become detached branches, and
// those without a handle fall to a later sweep. The DTD is freed directly.
void DocumentCore::Clear() {
  xmlNodePtr child = doc_->children;
  while (child != nullptr) {
    // Read now, because unlinking clears the child's sibling links.
    xmlNodePtr next = child->next;
    if (child->type == XML_DTD_NODE) {
      xmlUnlinkNode(child);
      xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(child));
    } else {
      Unlink(child);
      AddDetached(child);
    }
    child = next;
  }
  doc_->intSubset = nullptr;
  declaration_ = XmlDeclaration{};
  declarationNode_ = nullptr;
}

void DocumentCore::TakeParsed(xmlDocPtr parsed) {
  declaration_ = XmlDeclaration{};
  declarationNode_ = nullptr;
  // libxml2 uses -1 for a document without a declaration and -2 for a declaration without
  // `standalone`. So -2 is recorded as present with standalone -1, and 1 as present with
  // standalone 1.
  if (parsed->standalone != -1) {
    declaration_.present = true;
    declaration_.standalone = parsed->standalone >= 0 ? parsed->standalone : -1;
  }
  const bool reachable = ContentHasHandles();
  // Drops unused detached branches, so that leftovers without handles do not force the slower path
  // below.
  if (!reachable) Sweep();
  if (!reachable && detached_.empty()) {
    // Nothing of the old tree is reachable: it goes with its document, and
    // the parsed tree is taken as it is.
    doc_->_private = nullptr;
    // Allowed only with detached_ empty, as a detached branch may use this document's dictionary
    // and namespace list.
    xmlFreeDoc(doc_);
    doc_ = parsed;
    doc_->_private = this;
    return;
  }
  // Clear resets the declaration just read from the parsed document, so it is put back afterwards.
  XmlDeclaration keep = declaration_;
  Clear();
  declaration_ = keep;
  AdoptDoc(parsed);
}

// Moves every top-level node of `other` (which is consumed) into this one.
void DocumentCore::AdoptDoc(xmlDocPtr other) {
  other->_private = nullptr;
  xmlNodePtr child = other->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    if (child->type == XML_DTD_NODE) {
      // Copied, not moved: its names may live in the other document's
      // dictionary.
      xmlDtdPtr dtd = xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(child));
      if (dtd != nullptr) {
        dtd->doc = doc_;
        // The declarations inside the copied DTD must name the document they now belong to.
        for (xmlNodePtr decl = dtd->children; decl != nullptr; decl = decl->next) decl->doc = doc_;
        // libxml2 expects the DTD both as intSubset and in the list of children, so both are set.
        doc_->intSubset = dtd;
        dtd->parent = doc_;
        LinkBefore(DocNode(), reinterpret_cast<xmlNodePtr>(dtd), nullptr);
      }
    } else {
      xmlUnlinkNode(child);
      child->parent = nullptr;
      MoveIn(child);
      LinkBefore(DocNode(), child, nullptr);
    }
    child = next;
  }
  // Comes last, since MoveIn still reads strings from this document's dictionary and removes IDs
  // from its table.
  xmlFreeDoc(other);
}

void DocumentCore::CopyFrom(const DocumentCore& source) {
  // Without this, Clear would empty the very document that is to be copied.
  if (&source == this) return;
  Clear();
  declaration_ = source.declaration_;
  // One copier serves all top-level nodes. Its namespaces come from this document's list, so
  // nothing refers back to `source` afterwards.
  BranchCopier copier(doc_, [this](xmlNsPtr ns) { return StoreNamespace(ns->href, ns->prefix); });
  for (xmlNodePtr child = source.doc_->children; child != nullptr; child = child->next) {
    if (child->type == XML_DTD_NODE) {
      xmlDtdPtr dtd = xmlCopyDtd(reinterpret_cast<xmlDtdPtr>(child));
      if (dtd == nullptr) continue;
      dtd->doc = doc_;
      for (xmlNodePtr decl = dtd->children; decl != nullptr; decl = decl->next) decl->doc = doc_;
      doc_->intSubset = dtd;
      dtd->parent = doc_;
      LinkBefore(DocNode(), reinterpret_cast<xmlNodePtr>(dtd), nullptr);
      continue;
    }
    xmlNodePtr copy = copier.Copy(child, true);
    if (copy != nullptr) LinkBefore(DocNode(), copy, nullptr);
  }
}

void DocumentCore::Serialize(std::string& out) const {
  XmlWriter writer(out);
  // The declaration is passed separately because the tree holds no node for it.
  writer.WriteDocument(doc_, declaration_);
}

// ---- creating ---------------------------------------------------------------

xmlNodePtr DocumentCore::CreateElement(const std::string& qualifiedName, const std::string* uri) {
  xmlNodePtr node = nullptr;
  if (uri == nullptr || uri->empty()) {
    if (qualifiedName.empty() || xmlValidateName(X(qualifiedName), 0) != 0) return nullptr;
    node = xmlNewDocNode(doc_, nullptr, X(qualifiedName), nullptr);
  } else {
    std::string prefix;
    std::string local;
    if (!SplitQualifiedName(qualifiedName, prefix, local)) return nullptr;
    xmlNsPtr ns = StoreNamespace(X(*uri), prefix.empty() ? nullptr : X(prefix));
    if (ns == nullptr) return nullptr;
    node = xmlNewDocNode(doc_, ns, X(local), nullptr);
  }
  if (node != nullptr) AddDetached(node);
  return node;
}

xmlNodePtr DocumentCore::CreateAttribute(const std::string& qualifiedName, const std::string* uri) {
  xmlAttrPtr attribute = nullptr;
  if (uri == nullptr || uri->empty()) {
    if (qualifiedName.empty() || xmlValidateName(X(qualifiedName), 0) != 0) return nullptr;
    attribute = xmlNewDocProp(doc_, X(qualifiedName), X(""));
  } else {
    std::string prefix;
    std::string local;
    // An attribute without a prefix is in no namespace, so a URI with an unprefixed name is
    // refused.
    if (!SplitQualifiedName(qualifiedName, prefix, local) || prefix.empty()) return nullptr;
    attribute = xmlNewDocProp(doc_, X(local), X(""));
    if (attribute != nullptr) attribute->ns = StoreNamespace(X(*uri), X(prefix));
  }
  auto* node = reinterpret_cast<xmlNodePtr>(attribute);
  if (node != nullptr) AddDetached(node);
  return node;
}

xmlNodePtr DocumentCore::CreateText(std::string_view text) {
  // The length is passed along because a string_view need not end in a null byte.
  xmlNodePtr node = xmlNewDocTextLen(doc_, reinterpret_cast<const xmlChar*>(text.data()),
                                     static_cast<int>(text.size()));
  if (node != nullptr) AddDetached(node);
  return node;
}

xmlNodePtr DocumentCore::CreateCData(std::string_view text) {
  xmlNodePtr node = xmlNewCDataBlock(doc_, reinterpret_cast<const xmlChar*>(text.data()),
                                     static_cast<int>(text.size()));
  if (node != nullptr) AddDetached(node);
  return node;
}

xmlNodePtr DocumentCore::CreateComment(std::string_view text) {
  // libxml2 takes a null-terminated string here, so the view is copied first.
  const std::string value(text);
  xmlNodePtr node = xmlNewDocComment(doc_, X(value));
  if (node != nullptr) AddDetached(node);
  return node;
}

xmlNodePtr DocumentCore::CreatePI(const std::string& target, std::string_view data) {
  if (target.empty() || xmlValidateNCName(X(target), 0) != 0) return nullptr;
  // Exactly "xml" is let through, because Insert turns such a node into the document's
  // declaration. Other spellings such as "XML" are reserved and refused.
  if (IsReservedTarget(target) && target != "xml") return nullptr;
  const std::string value(data);
  xmlNodePtr node = xmlNewDocPI(doc_, X(target), value.empty() ? nullptr : X(value));
  if (node != nullptr) AddDetached(node);
  return node;
}

// The copy is a detached branch of this document. With `deep` false an element still brings its
// attributes and namespace declarations, but no children.
xmlNodePtr DocumentCore::Clone(xmlNodePtr node, bool deep) {
  BranchCopier copier(doc_, [this](xmlNsPtr ns) { return StoreNamespace(ns->href, ns->prefix); });
  xmlNodePtr copy = copier.Copy(node, deep);
  if (copy != nullptr) AddDetached(copy);
  return copy;
}

// ---- edits ------------------------------------------------------------------

namespace {

bool IsChildKind(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
      return true;
    default:
      return false;
  }
}

// A document holds one element and no text but white space.
bool FitsAtDocumentLevel(xmlNodePtr doc, xmlNodePtr node, xmlNodePtr replacing) {
  if (node->type == XML_CDATA_SECTION_NODE || node->type == XML_ENTITY_REF_NODE) return false;
  if (node->type == XML_TEXT_NODE) return IsXmlWhitespace(node->content);
  if (node->type != XML_ELEMENT_NODE) return true;
  // The node itself is skipped so that the root element can be moved among its siblings, and
  // `replacing` because it is about to leave.
  for (xmlNodePtr child = doc->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE && child != node && child != replacing) return false;
  return true;
}

}  // namespace

// The refusals come before the first change, so a failed call leaves both the tree and the node as
// they were. With `before` null the node goes last.
HRESULT DocumentCore::Insert(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before) {
  if (parent == nullptr || node == nullptr) return E_INVALIDARG;
  const bool atDocument = parent == DocNode();
  if (node->type == XML_PI_NODE && node->parent == nullptr && xmlStrEqual(node->name, X("xml"))) {
    // The declaration is document state: it never stands in a tree.
    XmlDeclaration declaration;
    if (!atDocument ||
        !ParseDeclarationData(
            node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "",
            declaration))
      return E_FAIL;
    declaration_ = declaration;
    // The node stays in the detached set; remembering it lets Remove recognise it later.
    declarationNode_ = node;
    return S_OK;
  }
  if (parent->type != XML_ELEMENT_NODE && !atDocument) return E_FAIL;
  if (!IsChildKind(node)) return E_FAIL;
  if (IsAncestorOrSelf(node, parent)) return E_FAIL;
  if (before != nullptr && before->parent != parent) return E_INVALIDARG;
  if (atDocument && !FitsAtDocumentLevel(parent, node, nullptr)) return E_FAIL;
  // Inserting b before itself in a, b, c means before c, so b keeps its place. The next sibling
  // must be read before the unlink clears it.
  if (before == node) before = node->next;
  // The node's present owner unlinks it, as that may be another document with its own namespace
  // list. MoveIn then brings it over.
  if (node->parent != nullptr) Of(node)->Unlink(node);
  MoveIn(node);
  LinkBefore(parent, node, before);
  return S_OK;
}

HRESULT DocumentCore::Remove(xmlNodePtr parent, xmlNodePtr child) {
  if (parent == nullptr || child == nullptr) return E_INVALIDARG;
  // The declaration node has no parent, so it has to be recognised before the parent check.
  if (parent == DocNode() && child == declarationNode_) {
    declaration_ = XmlDeclaration{};
    declarationNode_ = nullptr;
    return S_OK;
  }
  // An attribute's parent is its element too and would pass the first test; attributes leave
  // through RemoveAttributeNode.
  if (child->parent != parent || child->type == XML_ATTRIBUTE_NODE || child->type == XML_DTD_NODE)
    return E_INVALIDARG;
  Unlink(child);
  AddDetached(child);
  return S_OK;
}

HRESULT DocumentCore::Replace(xmlNodePtr parent, xmlNodePtr newChild, xmlNodePtr oldChild) {
  if (parent == nullptr || newChild == nullptr || oldChild == nullptr) return E_INVALIDARG;
  if (oldChild->parent != parent || oldChild->type == XML_ATTRIBUTE_NODE) return E_INVALIDARG;
  if (newChild == oldChild) return S_OK;
  if (!IsChildKind(newChild)) return E_FAIL;
  if (newChild->type == XML_PI_NODE && newChild->parent == nullptr &&
      xmlStrEqual(newChild->name, X("xml")))
    return E_FAIL;
  // Only a new child above the parent is refused. One from inside the old child is fine, since it
  // is unlinked before the old child goes.
  if (IsAncestorOrSelf(newChild, parent)) return E_FAIL;
  if (parent == DocNode() && !FitsAtDocumentLevel(parent, newChild, oldChild)) return E_FAIL;
  if (newChild->parent != nullptr) Of(newChild)->Unlink(newChild);
  MoveIn(newChild);
  // The old child marks the position, so it is unlinked only after the new one is linked.
  LinkBefore(parent, newChild, oldChild);
  Unlink(oldChild);
  AddDetached(oldChild);
  return S_OK;
}

HRESULT DocumentCore::SetText(xmlNodePtr node, std::string_view text) {
  const std::string value(text);
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      while (node->children != nullptr) {
        xmlNodePtr child = node->children;
        Unlink(child);
        // Children that a handle can still reach live on as detached branches; the others are
        // freed at once.
        if (BranchHasHandles(child))
          AddDetached(child);
        else
          FreeBranch(child);
      }
      if (value.empty()) return S_OK;
      // Added as a text node because setting an element's content through libxml2 would parse it,
      // and "&" would begin an entity reference.
      xmlNodePtr textNode = xmlNewDocTextLen(doc_, X(value), static_cast<int>(value.size()));
      if (textNode == nullptr) return E_OUTOFMEMORY;
      LinkBefore(node, textNode, nullptr);
      return S_OK;
    }
    case XML_ATTRIBUTE_NODE: {
      xmlFreeNodeList(node->children);
      node->children = nullptr;
      node->last = nullptr;
      xmlNodePtr textNode = xmlNewDocTextLen(doc_, X(value), static_cast<int>(value.size()));
      if (textNode == nullptr) return E_OUTOFMEMORY;
      LinkBefore(node, textNode, nullptr);
      return S_OK;
    }
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // Comments and processing instructions have no escapes, so text that would end them early is
      // refused before the node is touched.
      if (!(node->type == XML_COMMENT_NODE ? FitsInComment(value)
                                           : FitsInProcessingInstruction(value)))
        return E_INVALIDARG;
      xmlNodeSetContentLen(node, X(value), static_cast<int>(value.size()));
      return S_OK;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      xmlNodeSetContentLen(node, X(value), static_cast<int>(value.size()));
      return S_OK;
    default:
      return E_FAIL;
  }
}

// ---- attributes ---------------------------------------------------------------

xmlAttrPtr DocumentCore::FindAttribute(xmlNodePtr element, const std::string& name) const {
  // Compares the name as written, prefix included. An attribute with the same URI under another
  // prefix is not a match.
  if (element == nullptr || element->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return a;
  return nullptr;
}

// Looks at this element's own declarations, so a prefix from an ancestor can be declared anew. A
// prefix already bound here to another URI gives null: nodes may point at that declaration, and
// changing it would move them to another namespace.
xmlNsPtr DocumentCore::DeclareNamespace(xmlNodePtr element, const xmlChar* prefix,
                                        const xmlChar* uri) {
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next)
    if (SameName(ns->prefix, prefix)) return xmlStrEqual(ns->href, uri) ? ns : nullptr;
  return xmlNewNs(element, uri, prefix);
}

HRESULT DocumentCore::SetAttribute(xmlNodePtr element, const std::string& name,
                                   std::string_view value) {
  if (element == nullptr || element->type != XML_ELEMENT_NODE) return E_FAIL;
  const std::string text(value);
  // "xmlns:p" declares prefix "p", the part from position 6 on, and plain "xmlns" the default
  // namespace.
  if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) {
    // A namespace declaration, not an attribute.
    const std::string prefix = name.size() > 6 ? name.substr(6) : std::string();
    if (!prefix.empty() && xmlValidateNCName(X(prefix), 0) != 0) return E_FAIL;
    return DeclareNamespace(element, prefix.empty() ? nullptr : X(prefix), X(text)) != nullptr
               ? S_OK
               : E_FAIL;
  }
  // Changing the value in place keeps the attribute node, so a handle on it stays good.
  if (xmlAttrPtr existing = FindAttribute(element, name)) {
    return SetText(reinterpret_cast<xmlNodePtr>(existing), text);
  }
  if (name.empty() || xmlValidateName(X(name), 0) != 0) return E_FAIL;
  xmlNsPtr ns = nullptr;
  std::string local = name;
  const std::size_t colon = name.find(':');
  if (colon != std::string::npos) {
    // The temporary string lives until the end of this statement, long enough for the search. If
    // the prefix is not in scope, "p:a" stays whole as the local name; QualifiedName gives "p:a"
    // either way, so FindAttribute finds both forms.
    ns = xmlSearchNs(doc_, element, X(name.substr(0, colon)));
    if (ns != nullptr) local = name.substr(colon + 1);
  }
  xmlAttrPtr attribute = xmlNewNsProp(element, ns, X(local), X(text));
  return attribute != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT DocumentCore::RemoveAttribute(xmlNodePtr element, const std::string& name) {
  xmlAttrPtr attribute = FindAttribute(element, name);
  // Removing an attribute that is not there counts as success.
  if (attribute == nullptr) return S_OK;
  return RemoveAttributeNode(element, attribute);
}

HRESULT DocumentCore::RemoveAttributeNode(xmlNodePtr element, xmlAttrPtr attribute) {
  if (attribute == nullptr || attribute->parent != element) return E_INVALIDARG;
  auto* node = reinterpret_cast<xmlNodePtr>(attribute);
  // The attribute is kept as a detached branch, so a handle on it goes on working outside the
  // element.
  Unlink(node);
  AddDetached(node);
  return S_OK;
}

HRESULT DocumentCore::SetAttributeNode(xmlNodePtr element, xmlAttrPtr attribute,
                                       xmlAttrPtr* replaced) {
  if (replaced != nullptr) *replaced = nullptr;
  if (element == nullptr || element->type != XML_ELEMENT_NODE || attribute == nullptr)
    return E_FAIL;
  if (attribute->parent == element) return S_OK;
  if (attribute->parent != nullptr) return E_FAIL;  // it belongs to another element
  auto* node = reinterpret_cast<xmlNodePtr>(attribute);
  // Matched by qualified name, so at most one attribute written that way remains. A replacement
  // keeps the old one's position in the list.
  xmlAttrPtr existing = FindAttribute(element, QualifiedName(node));
  MoveIn(node);
  if (existing == nullptr) {
    AppendAttribute(element, attribute);
    return S_OK;
  }
  attribute->parent = element;
  // Takes the place of the attribute of the same name.
  attribute->prev = existing->prev;
  attribute->next = existing->next;
  if (existing->prev != nullptr)
    existing->prev->next = attribute;
  else
    element->properties = attribute;
  if (existing->next != nullptr) existing->next->prev = attribute;
  // Cleared by hand so that the unlink calls below cannot touch the neighbours or the element's
  // list, which already lead to the new attribute.
  existing->prev = nullptr;
  existing->next = nullptr;
  existing->parent = nullptr;
  auto* old = reinterpret_cast<xmlNodePtr>(existing);
  xmlUnlinkNode(old);
  Unlink(old);
  // Sweeping happens before the old attribute joins the set, so it is still alive when handed back
  // through `replaced`. The caller must attach a handle to it before anything can sweep again.
  AddDetached(old);
  if (replaced != nullptr) *replaced = existing;
  return S_OK;
}

// ---- locking ------------------------------------------------------------------

TwoDocumentLock::TwoDocumentLock(DocumentCore& a, DocumentCore& b) {
  std::recursive_mutex* ma = &a.Mutex();
  std::recursive_mutex* mb = &b.Mutex();
  // Both nodes are in one document: its mutex is taken once.
  if (ma == mb) {
    first_ = ma;
    second_ = nullptr;
  } else {
    // Locking in address order means that two threads naming the same pair in opposite order
    // cannot block each other. std::less orders unrelated pointers consistently, which the plain
    // operator does not promise.
    first_ = std::less<std::recursive_mutex*>()(ma, mb) ? ma : mb;
    second_ = first_ == ma ? mb : ma;
  }
  first_->lock();
  if (second_ != nullptr) second_->lock();
}

TwoDocumentLock::~TwoDocumentLock() {
  if (second_ != nullptr) second_->unlock();
  first_->unlock();
}

}  // namespace platform::xml
