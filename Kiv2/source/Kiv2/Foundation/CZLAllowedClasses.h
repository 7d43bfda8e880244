// CZLAllowedClasses: the set of classes that code may create when outside
// data (a "clsid" attribute, a stream record's class id, peer bytes) names
// the class. The caller that knows what it expects passes the set; a class
// outside it is refused with E_ACCESSDENIED before any instance exists, so
// a file can neither run an unexpected class's code nor smuggle in objects.
//
// A class is in the set when it is one of `classes` or implements one of
// `categories` (asked of the platform's category manager, which reads the
// registry and never loads the class's module). With `requiredInterface` the
// new object must also answer that interface; one that does not is released
// at once and counts as refused. The IStream IID as a class means a new
// memory stream and is in the set only when `allowStream` says so.
//
// Sets are plain constant data, usually static:
//
//   static constexpr CLSID kItems[] = {CLSID_CXValue};
//   static constexpr CZLAllowedClasses kItemClasses{kItems};
#pragma once

#include <span>

#include "platform/com.h"
#include "platform/guid.h"

struct CZLAllowedClasses {
  std::span<const CLSID> classes;
  std::span<const CATID> categories;
  const IID* requiredInterface = nullptr;
  bool allowStream = false;

  // S_OK when `clsid` may be created through this set, else E_ACCESSDENIED.
  // A null set refuses every class.
  static HRESULT Check(const CZLAllowedClasses* set, REFCLSID clsid) noexcept;

  // Checks `clsid`, then creates it (no outer object, CLSCTX_ALL, asking for
  // IUnknown; the IStream IID gives a new memory stream) and checks the
  // required interface. The creation's failure is returned as it is.
  static HRESULT Create(const CZLAllowedClasses* set, REFCLSID clsid, IUnknown** object) noexcept;

  // The set of one class: what a map row with a fixed object class allows.
  static CZLAllowedClasses Only(const CLSID& clsid) noexcept {
    return CZLAllowedClasses{std::span<const CLSID>(&clsid, 1), {}, nullptr, false};
  }

  // Memory streams and the message model's classes (the eleven classes its
  // elements create, and the schema element): what a value of an element's
  // free attribute group may hold.
  static const CZLAllowedClasses& AttributeValues() noexcept;
};
