// XmlPropMapEntry: one row of a class's XML property map, the static table
// that IZLXmlPersistImpl walks to save and load the class.
//
// A map is an array of rows ended by a terminator (XmlTerminatorRow()). Every
// walk stops at the first row whose pageClsid is null and skips rows whose
// path is null (property-page rows), which may stand anywhere.
//
// The kinds of rows and the helpers that build them:
//
//   member              XmlMemberRow(path, offset, size, vt)
//   dispatch property   XmlDispatchRow(path, dispid, iid, vt)
//   contained object    XmlObjectRow(path, dispid, iid, vt, objectClsid, writeClsid, loadInPlace,
//                                    allowed)
//   attribute group     XmlAttributeGroupRow(path)
//   property page       XmlPageRow(pageClsid)
//   terminator          XmlTerminatorRow()
//
// Member offsets count from the start of the class that instantiates the
// template (ZL_XML_MEMBER_OFFSET).
#pragma once

#include <cstddef>

#include "CZLAllowedClasses.h"
#include "platform/dispatch.h"
#include "platform/oleauto.h"

// A CLSID stored as a 16-byte GUID member and written in its braced text form.
constexpr VARTYPE VT_XML_CLSID = 72;

// The XML namespace of every class of the Kiv2 core and of the drivers.
inline constexpr OLECHAR kKiv2XmlNamespace[] = u"urn:schemas-zanovar-com:kiv2";
// The XML namespace that every class of the stream library shares.
inline constexpr OLECHAR kZLStreamsXmlNamespace[] = u"urn:schemas-zanovar-com:zlstreams";

struct XmlPropMapEntry {
  const OLECHAR* path;       // "@Name", "ElementID", "a/b/@c"; null in page rows and the terminator
  DISPID dispid;             // property reached through IDispatch; 0 for member rows
  const CLSID* pageClsid;    // CLSID_NULL in data rows, the page in page rows, null ends the map
  const IID* dispatchIid;    // null in member rows; never read by the XML walk
  ULONG memberOffset;        // position of the data member in the object
  ULONG memberSize;          // size of the data member; 0: reached through IDispatch
  VARTYPE valueType;         // VT_* of the property; VT_XML_CLSID for a GUID member
  const CLSID* objectClsid;  // contained object: the class to create; null/CLSID_NULL: from "clsid"
  ULONG writeClsid;          // nonzero: saving a contained object writes "clsid"
  ULONG loadInPlace;         // nonzero: the held object loads itself; never created, never put
  ULONG attributeGroup;      // nonzero: the element of the free attribute group
  // The classes an open contained-object row (valueType VT_UNKNOWN or
  // VT_DISPATCH, objectClsid null or CLSID_NULL) may create on load; null
  // refuses every class. A VARIANT row may narrow its objects to a set of
  // its own; see XmlRowClasses.
  const CZLAllowedClasses* allowedClasses;
};

// The classes a row may create when the value it loads is an object, the
// same for the XML and the stream form: an open contained-object row its
// allowedClasses, a row with a fixed class exactly that class, and every
// other row (a VARIANT member or property holding an object) the set it
// carries, or else what a free attribute value may hold. `fixed` holds the
// one-class set.
inline const CZLAllowedClasses* XmlRowClasses(const XmlPropMapEntry& row,
                                              CZLAllowedClasses& fixed) noexcept {
  if (row.valueType != VT_UNKNOWN && row.valueType != VT_DISPATCH)
    return row.allowedClasses ? row.allowedClasses : &CZLAllowedClasses::AttributeValues();
  if (row.objectClsid && !IsEqualCLSID(*row.objectClsid, CLSID_NULL)) {
    fixed = CZLAllowedClasses::Only(*row.objectClsid);
    return &fixed;
  }
  return row.allowedClasses;
}

constexpr XmlPropMapEntry XmlMemberRow(const OLECHAR* path, ULONG offset, ULONG size,
                                       VARTYPE valueType) noexcept {
  return {path, 0, &CLSID_NULL, nullptr, offset, size, valueType, nullptr, 1, 0, 0, nullptr};
}

constexpr XmlPropMapEntry XmlDispatchRow(const OLECHAR* path, DISPID dispid, const IID* dispatchIid,
                                         VARTYPE valueType) noexcept {
  return {path, dispid, &CLSID_NULL, dispatchIid, 0, 0, valueType, nullptr, 1, 0, 0, nullptr};
}

constexpr XmlPropMapEntry XmlObjectRow(const OLECHAR* path, DISPID dispid, const IID* dispatchIid,
                                       VARTYPE valueType, const CLSID* objectClsid, bool writeClsid,
                                       bool loadInPlace,
                                       const CZLAllowedClasses* allowed) noexcept {
  return {path,      dispid,      &CLSID_NULL,          dispatchIid,           0, 0,
          valueType, objectClsid, writeClsid ? 1u : 0u, loadInPlace ? 1u : 0u, 0, allowed};
}

constexpr XmlPropMapEntry XmlAttributeGroupRow(const OLECHAR* path) noexcept {
  return {path, 0, &CLSID_NULL, nullptr, 0, 0, 0, nullptr, 1, 0, 1, nullptr};
}

constexpr XmlPropMapEntry XmlPageRow(const CLSID* pageClsid) noexcept {
  return {nullptr, 0, pageClsid, &IID_NULL, 0, 0, 0, nullptr, 0, 0, 0, nullptr};
}

constexpr XmlPropMapEntry XmlTerminatorRow() noexcept {
  return {nullptr, 0, nullptr, &IID_NULL, 0, 0, 0, nullptr, 1, 0, 0, nullptr};
}

// The number of rows before the terminator.
inline ULONG XmlPropMapRowCount(const XmlPropMapEntry* map) noexcept {
  ULONG count = 0;
  while (map && map[count].pageClsid) ++count;
  return count;
}

// The offset of a data member (own or inherited) from the start of `Class`.
// Classes with virtual functions are not standard-layout, for which offsetof
// is only conditionally supported; the compiler used here supports it for
// every class without virtual bases, which no persistent class has.
// clang-format off
#define ZL_XML_MEMBER_OFFSET(Class, member)                                     \
  ([]() constexpr noexcept -> ULONG {                                           \
    _Pragma("GCC diagnostic push")                                              \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                    \
    return static_cast<ULONG>(offsetof(Class, member));                         \
    _Pragma("GCC diagnostic pop")                                               \
  }())
// clang-format on
