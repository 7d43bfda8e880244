// The item lists of the data tables in their saved forms: a table's columns
// and rows and a row's fields, each a list of slots of which any may be
// empty.
//
// XML: one container element ("Columns", "Rows", "Fields") with one element
// per filled slot, its "item-pos" naming the slot. Stream: a 4-byte slot
// count, then one object record per slot (an empty slot the null class id
// alone).
//
// A list's class is fixed by the list, never by the file: an XML load
// creates the list's class whatever an element says, and a stream load
// creates a record's class only when it is the list's, stepping over any
// other record whole. Positions and counts from a file are input: positions
// follow CZLPositionRule, counts must fit the bytes that follow them.
//
// The helpers run under the lock of the object that owns the list and take
// none of their own; they neither give the items a parent nor take it away.
#pragma once

#include <vector>

#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/stream.h"

// The class a list creates and the interface its slots hold.
struct TableItemClass {
  const CLSID* clsid;
  const IID* iid;
};

inline constexpr TableItemClass kColumnItems{&CLSID_CXColumn, &IID_IKiv2Column};
inline constexpr TableItemClass kRowItems{&CLSID_CXRow, &IID_IKiv2Row};
inline constexpr TableItemClass kFieldItems{&CLSID_CXField, &IID_IKiv2Field};

template <class I>
using TableItemList = std::vector<platform::ComPtr<I>>;

// Writes the container `name` under `node` (an element; E_NOINTERFACE
// otherwise, E_FAIL without a document): the filled slots that have an XML
// form, each with "item-pos" first, a "clsid" only with `writeClsid`. An
// item's own result does not count. Replaces the first child element of that
// name where it stands, else appends.
template <class I>
HRESULT SaveItemsToXml(IUnknown* node, LPCOLESTR name, BOOL writeClsid,
                       const TableItemList<I>& list) noexcept;

// Empties `list`, then reads the container `name` under `node`: S_FALSE,
// the list empty, when there is none. Every element child becomes an item
// of `itemClass` at its "item-pos" (its child index when that is missing
// or no number); a later item at one position replaces the earlier.
template <class I>
HRESULT LoadItemsFromXml(LPCOLESTR name, IUnknown* node, const TableItemClass& itemClass,
                         TableItemList<I>& list) noexcept;

// The slot count, then one record per slot. A record that cannot be written
// is written as an empty one, so the records after it stay in place.
template <class I>
HRESULT SaveItemsToStream(IStream* stream, const TableItemList<I>& list) noexcept;

// Empties `list` and reads it back. A record of another class, or whose
// object does not load, leaves its slot empty and the next record is read.
// A count that is cut short or larger than the stream can hold, or a record
// that runs past the stream's end, fails the load with E_FAIL and the list
// empty.
template <class I>
HRESULT LoadItemsFromStream(IStream* stream, const TableItemClass& itemClass,
                            TableItemList<I>& list) noexcept;
