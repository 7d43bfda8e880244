/*
 * Finds messages in the list by position, ID or name and hands them to the caller. The three
 * lookups take the list's lock, search the items kept by the base list, and finish in Hand, so the
 * caller's reference is added while the lock still keeps the entry in place.
 */
#include "CXMessages.h"

namespace {

// A null message goes out as null with S_OK, so an empty entry is not an error; otherwise the
// caller owns one reference and must release it.
HRESULT Hand(IZLCAMessage* message, IZLCAMessage** out) noexcept {
  *out = message;
  if (message) message->AddRef();
  return S_OK;
}

}  // namespace

XmlPropMapEntry* CXMessages::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}

const CZLAllowedClasses& CXMessages::ItemClasses() noexcept {
  static constexpr CLSID kClasses[] = {CLSID_CXMessage};
  static constexpr CZLAllowedClasses kAllowed{kClasses, {}, nullptr, false};
  return kAllowed;
}

HRESULT CXMessages::get_Message(LONG index, IZLCAMessage** message) {
  Lock lock(this);
  // The index is tested before the pointer, so a bad index wins over a null pointer, and
  // `*message` is then left unwritten, unlike in the two lookups below.
  if (!InRange(index)) return E_INVALIDARG;
  if (!message) return E_POINTER;
  return Hand(MessageAt(index), message);
}

HRESULT CXMessages::GetMessageByID(VARIANT id, IZLCAMessage** message) {
  if (!message) return E_POINTER;
  *message = nullptr;
  Lock lock(this);
  IZLCAElement* found = FindById(id);
  if (!found) return E_INVALIDARG;
  return Hand(static_cast<IZLCAMessage*>(found), message);
}

HRESULT CXMessages::GetMessageByName(BSTR name, IZLCAMessage** message) {
  if (!name || !message) return E_POINTER;
  *message = nullptr;
  Lock lock(this);
  IZLCAElement* found = FindByName(name);
  if (!found) return E_INVALIDARG;
  return Hand(static_cast<IZLCAMessage*>(found), message);
}
