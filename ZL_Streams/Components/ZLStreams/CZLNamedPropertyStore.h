// CZLNamedPropertyStore: the ordered list of named values every object of
// the stream family carries, read and written by name (ASCII letters
// compared without regard to case) or by position, and saved with its owner
// in XML ("NamedItems") and in the byte-stream form.
//
// An owner derives from the store. Its AccessProperty enters StoreLock()
// and calls the store's version; its ExecuteNamed is its handler for named
// actions. The section is re-entrant, so the store's versions may enter it
// again. The store never refers to its owner.
//
// Objects held in items are created on load only from the store's allowed
// set (DefaultAllowedClasses() unless the owner replaces it): a file or a
// stream cannot make the store create any other class.
#pragma once

#include <memory>
#include <vector>

#include "CZLAllowedClasses.h"
#include "CZLNamedItem.h"
#include "CZLUnreadXml.h"
#include "platform/stream.h"
#include "platform/sync.h"
#include "platform/xmldom.h"

class CZLNamedPropertyStore {
 public:
  // The element the XML form keeps the items in.
  static constexpr OLECHAR kXmlListName[] = u"NamedItems";
  // A put by position accepts 0 to this position inclusive.
  static constexpr LONG kMaxPutPosition = 200;
  // XML items with a higher "itemindex" are skipped, so a file cannot make
  // the store allocate without bound.
  static constexpr LONG kMaxXmlItemIndex = 65536;

  CZLNamedPropertyStore() noexcept = default;
  virtual ~CZLNamedPropertyStore() = default;
  CZLNamedPropertyStore(const CZLNamedPropertyStore&) = delete;
  CZLNamedPropertyStore& operator=(const CZLNamedPropertyStore&) = delete;

  // Get (`get` set) or put the value under `key`, which is converted in
  // place: a non-string key becomes VT_I4 and, when it names an item with a
  // name, that name.
  virtual HRESULT AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept;
  // Named actions: none in the store itself.
  virtual HRESULT ExecuteNamed(BSTR name, VARIANT* parameter) noexcept;

  // NamedPropCount get and put. A count below the current one drops the
  // items from there on; a higher one appends empty items; a negative one
  // is E_INVALIDARG and changes nothing.
  HRESULT GetItemCount(LONG* count) noexcept;
  HRESULT SetItemCount(LONG count) noexcept;

  // The position `key` names, or -1 (see AccessProperty).
  LONG FindIndex(VARIANT* key) noexcept;
  HRESULT GetItem(VARIANT* key, VARIANT* result) noexcept;
  HRESULT PutItem(VARIANT* key, const VARIANT& value) noexcept;
  // Appends empty items until there are `count`; false when memory runs
  // out (the items appended so far stay).
  bool Grow(LONG count) noexcept;

  HRESULT SaveToStream(IStream* stream) noexcept;
  HRESULT LoadFromStream(IStream* stream) noexcept;
  // The XML form. An item the load cannot read (its value does not
  // convert, its object cannot be made, its index is out of range) is kept
  // as it was read and written back at every save until the next load; the
  // items saved take the indexes it leaves free.
  HRESULT SaveToXml(IXMLDOMNode* node) noexcept;
  HRESULT LoadFromXml(IXMLDOMNode* node) noexcept;

  // What the last XML load kept unread (under the caller's hold of
  // StoreLock()).
  const CZLUnreadXml& UnreadItems() const noexcept { return unread_; }
  // Keeps a "NamedItem" element of the loaded document as unread: its owner
  // cannot use the item (a name it does not know). E_INVALIDARG for any
  // other element.
  HRESULT KeepUnreadItem(IXMLDOMNode* element, std::u16string_view cause) noexcept;

  // The item at `index` (under the caller's hold of StoreLock()), or null.
  const CZLNamedItem* Item(LONG index) const noexcept;
  LONG Count() const noexcept { return static_cast<LONG>(items_.size()); }
  void Clear() noexcept;
  // Replaces the items by copies of `source`'s, in order, names kept as
  // they are (null, empty or repeated). E_OUTOFMEMORY leaves the items
  // copied so far.
  HRESULT CopyItemsFrom(CZLNamedPropertyStore& source) noexcept;

  // Reads one stored value as the byte form holds it. An object record
  // whose class is refused or cannot be made is stepped over whole: S_FALSE
  // with `value` empty, the stream after the record. Any other failure
  // means the stream cannot be followed and is returned.
  static HRESULT ReadStoredValue(IStream* stream, VARIANT* value,
                                 const CZLAllowedClasses* allowed) noexcept;

  CRITICAL_SECTION* StoreLock() noexcept { return lock_.get(); }

  const CZLAllowedClasses* AllowedClasses() const noexcept { return allowed_; }
  // The set must outlive the store; usually a static constant.
  void SetAllowedClasses(const CZLAllowedClasses* allowed) noexcept { allowed_ = allowed; }
  // Memory streams, the message model's classes, the classes of
  // CATID_Kiv2Driver and the stream library's buffer class.
  static const CZLAllowedClasses& DefaultAllowedClasses() noexcept;

 private:
  bool Append(std::unique_ptr<CZLNamedItem> item) noexcept;
  HRESULT LoadItemsFromStream(IStream* stream, ULONG count) noexcept;
  // S_FALSE with `cause` set for an element it skips.
  HRESULT LoadXmlItem(IXMLDOMNode* child, LONG& index, std::u16string& cause) noexcept;

  platform::AutoCriticalSection lock_;
  std::vector<std::unique_ptr<CZLNamedItem>> items_;
  CZLUnreadXml unread_;
  const CZLAllowedClasses* allowed_ = &DefaultAllowedClasses();
};
