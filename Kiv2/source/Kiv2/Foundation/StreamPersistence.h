// The byte-stream form of persistent objects: the records that other
// component servers and stored data read byte for byte, their writers and
// readers, and the state copy built on them.
//
// Every record is little-endian without padding. The records:
//   string        4-byte byte count incl. the terminator (0: null), UTF-16LE
//   plain value   VARTYPE, then 1/2/4/8 raw bytes, or a string record of the
//                 value's text for every other type
//   object        class id (16), byte count (8, high half 0), state bytes;
//                 an absent object is 16 zero bytes alone
//   array         VARTYPE, element size (8), count (8), raw elements
//   variant       VARTYPE, then an object, array or plain value record
//   property      as a variant, the leading VARTYPE only for VT_VARIANT
//   named values  4-byte count, per pair: string record, VARTYPE, value
//   child list    4-byte count, per child: VT_BSTR plain value, object record
//   state block   format word 0x00010000, one item per named map row
//
// Readers never trust the stream: every count is checked against the bytes
// the stream still holds, arrays of pointer types are refused, classes come
// only from the caller's allowed set, and a record whose object cannot be
// created or loaded is stepped over whole so the following records stay in
// place.
#pragma once

#include "CZLAllowedClasses.h"
#include "CZLAttributeMap.h"
#include "CZLHashMap.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "XmlPropertyWalk.h"
#include "platform/comptr.h"
#include "platform/stream.h"

inline constexpr DWORD kStreamFormatWord = 0x00010000;

// name -> child, the child-object lists of data objects.
using ZLChildObjectMap = CZLHashMap<platform::ComPtr<IZLBindContext>>;

HRESULT WriteVariantToStream(const VARIANT& value, IStream* stream) noexcept;
HRESULT ReadVariantFromStream(IStream* stream, VARIANT* value,
                              const CZLAllowedClasses* allowed) noexcept;

HRESULT WritePropertyToStream(IStream* stream, VARTYPE declaredType, const VARIANT& value) noexcept;
HRESULT ReadPropertyFromStream(IDispatch* dispatch, DISPID dispid, IStream* stream,
                               BOOL loadInPlace, VARTYPE declaredType, VARIANT* value,
                               const CZLAllowedClasses* allowed) noexcept;

// E_POINTER and nothing written for a null object; S_FALSE for an object
// that wrote no state (class id and count 0 written). A nested Save that
// fails, or answers S_FALSE having written nothing, fails the record.
HRESULT WriteObjectToStream(IUnknown* object, IStream* stream) noexcept;
// The record of no object: the null class id alone.
HRESULT WriteAbsentObjectToStream(IStream* stream) noexcept;
// The null class id gives a null object and S_OK. A class that is refused
// or cannot be created leaves the stream after the record.
HRESULT ReadObjectFromStream(IUnknown** object, IStream* stream,
                             const CZLAllowedClasses* allowed) noexcept;
// Loads a record into an existing object; a record of another class is
// skipped with E_INVALIDARG.
HRESULT LoadObjectFromStreamRecord(IUnknown* object, IStream* stream) noexcept;
// Copies `count` bytes from `source` to `target` (both streams, else
// E_NOINTERFACE); count 0 is S_FALSE; a short transfer E_FAIL.
HRESULT ReadStreamObjectBytes(IUnknown* target, IUnknown* source, ULONGLONG count) noexcept;

HRESULT WriteSafeArrayToStream(const VARIANT& value, IStream* stream) noexcept;
HRESULT ReadSafeArrayFromStream(VARIANT* value, IStream* stream) noexcept;

// The items of a state block (without the format word) for `target`.
HRESULT SavePropertiesToStream(IStream* stream, const XmlPropMapEntry* map,
                               const XmlPersistTarget& target) noexcept;
HRESULT LoadPropertiesFromStream(IStream* stream, const XmlPropMapEntry* map,
                                 const XmlPersistTarget& target) noexcept;

HRESULT SaveNamedValuesToStream(IStream* stream, const CZLAttributeMap* attributes) noexcept;
// Values may hold objects of the attribute group's allowed classes.
HRESULT LoadNamedValuesFromStream(IStream* stream, CZLAttributeMap* attributes) noexcept;

HRESULT SaveChildObjectsToStream(IStream* stream, const ZLChildObjectMap& children) noexcept;
HRESULT LoadChildObjectsFromStream(IStream* stream, ZLChildObjectMap& children,
                                   const CZLAllowedClasses* allowed) noexcept;

HRESULT CopyObjectState(IUnknown* target, IUnknown* source) noexcept;
HRESULT CloneByStream(IUnknown* source, IUnknown** clone) noexcept;
// The two-argument form, then a query for `iid`; the new object is handed
// out even when the copy fails, E_NOINTERFACE when it lacks `iid`.
HRESULT CloneByStream(IUnknown* source, IUnknown** clone, REFIID iid) noexcept;

// The whole state block of `target` (format word and items) and back.
HRESULT SaveStateBlock(IStream* stream, const XmlPropMapEntry* map,
                       const XmlPersistTarget& target) noexcept;
HRESULT LoadStateBlock(IStream* stream, const XmlPropMapEntry* map,
                       const XmlPersistTarget& target) noexcept;
