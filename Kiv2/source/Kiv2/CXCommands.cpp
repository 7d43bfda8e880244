/*
 * Hands out ids when commands are added, and looks up or removes commands by position, identifier,
 * name or id. Each lookup works under the collection's lock and returns through Hand. The XML map
 * and the allowed classes are statics shared by all instances.
 */
#include "CXCommands.h"

#include <algorithm>

namespace {

// The reference added here is the caller's to release; a null command comes back as null with
// S_OK.
HRESULT Hand(IZLCACommand* command, IZLCACommand** out) noexcept {
  *out = command;
  if (command) command->AddRef();
  return S_OK;
}

}  // namespace

XmlPropMapEntry* CXCommands::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ElementXmlRows());
  return XmlPropMapOf(map, count);
}

const CZLAllowedClasses& CXCommands::ItemClasses() noexcept {
  static constexpr CLSID kClasses[] = {CLSID_CXCommand};
  static constexpr CZLAllowedClasses kAllowed{kClasses, {}, nullptr, false};
  return kAllowed;
}

// Overwrites whatever id the item carried: with 2 and 7 held it gets 8, and in an empty collection
// 1. Gaps are not refilled.
HRESULT CXCommands::BeforeAdd(IZLCAElement* item) noexcept {
  LONG highest = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]) return E_UNEXPECTED;
    LONG cid = 0;
    if (FAILED(CommandAt(i)->get_CID(&cid))) return E_FAIL;
    highest = std::max(highest, cid);
  }
  return static_cast<IZLCACommand*>(item)->put_CID(highest + 1);
}

HRESULT CXCommands::get_Command(LONG index, IZLCACommand** command) {
  Lock lock(this);
  if (!InRange(index)) return E_INVALIDARG;
  if (!command) return E_POINTER;
  return Hand(CommandAt(index), command);
}

HRESULT CXCommands::GetCommandByID(VARIANT id, IZLCACommand** command) {
  if (!command) return E_POINTER;
  *command = nullptr;
  Lock lock(this);
  IZLCAElement* found = FindById(id);
  if (!found) return E_INVALIDARG;
  return Hand(static_cast<IZLCACommand*>(found), command);
}

HRESULT CXCommands::GetCommandByName(BSTR name, IZLCACommand** command) {
  if (!name || !command) return E_POINTER;
  *command = nullptr;
  Lock lock(this);
  IZLCAElement* found = FindByName(name);
  if (!found) return E_INVALIDARG;
  return Hand(static_cast<IZLCACommand*>(found), command);
}

HRESULT CXCommands::GetCommandByCID(LONG cid, IZLCACommand** command) {
  if (!command) return E_POINTER;
  *command = nullptr;
  Lock lock(this);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]) return E_UNEXPECTED;
    LONG own = 0;
    if (FAILED(CommandAt(i)->get_CID(&own))) return E_FAIL;
    if (own == cid) return Hand(CommandAt(i), command);
  }
  return E_INVALIDARG;
}

HRESULT CXCommands::RemoveCommandByCID(LONG cid) {
  Lock lock(this);
  // Stays S_FALSE when no command has the id, so callers can tell that from a removal.
  HRESULT result = S_FALSE;
  // The index advances only past a command that is kept, because a removal moves the next one into
  // the same position. With ids 4, 4, 9 and cid 4, both removals happen at 0.
  for (size_t i = 0; i < items_.size();) {
    if (!items_[i]) return E_NOINTERFACE;
    LONG own = 0;
    if (FAILED(CommandAt(i)->get_CID(&own))) return E_FAIL;
    if (own != cid) {
      ++i;
      continue;
    }
    const HRESULT hr = Remove(static_cast<LONG>(i));
    if (FAILED(hr)) return hr;
    result = S_OK;
  }
  return result;
}
