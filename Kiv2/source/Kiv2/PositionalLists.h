// The saved forms of a data object's positional list (a field set's
// fields, a page's elements): in XML one container element ("Fields",
// "Elements") with one child per non-empty entry carrying "item-pos"; in a
// stream a 4-byte count, then one object record per entry (an empty entry
// as the absent object).
//
// Positions and counts read back follow the position rule, so a file can
// neither write outside the list nor make it grow without bound. Not
// thread-safe: the owner calls these under its own lock.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "CZLAllowedClasses.h"
#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

using ZLPositionalList = std::vector<platform::ComPtr<IUnknown>>;

// Replaces the first child `container` of `node` by the list's element, or
// appends it. Entries without IZLXmlPersist get no child; with
// `writeClsid` each child carries "clsid" after "item-pos". A child's own
// save failing does not stop the others.
HRESULT SavePositionalListToXml(IUnknown* node, LPCOLESTR container, const ZLPositionalList& items,
                                bool writeClsid) noexcept;

// Fills `items` from the container's child elements: `create` makes the
// object of one child (a failure skips the child), which is then loaded
// from it (its load's result not looked at) and placed at its "item-pos"
// (its child index without one) when it answers `required`. A later child
// at the same position replaces the earlier one. No container: S_FALSE and
// an empty list.
HRESULT LoadPositionalListFromXml(IUnknown* node, LPCOLESTR container,
                                  const std::function<HRESULT(IXMLDOMNode*, IUnknown**)>& create,
                                  const IID& required, ZLPositionalList& items) noexcept;

// Writes every record; a record whose object fails to save is written as
// the absent object, so the rest stay readable, and the first such failure
// is returned after all of them.
HRESULT SavePositionalListToStream(IStream* stream, const ZLPositionalList& items) noexcept;

// Reads the count and one record per entry; a record that is refused, cannot
// be created or loaded, or does not answer `required` leaves its entry empty
// and the next record is read. A count the remaining bytes cannot hold fails
// the load with an empty list.
HRESULT LoadPositionalListFromStream(IStream* stream, const CZLAllowedClasses* allowed,
                                     const IID& required, ZLPositionalList& items) noexcept;
