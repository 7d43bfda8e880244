/*
 * Holds a message's options and its command collection, and saves and loads the whole as XML.
 * FinalConstruct creates the collection and makes this message its owner; the command methods then
 * forward to it through WithCommands. The owner links point back at the message, so FinalRelease
 * clears them before the collection is let go. Reset gives the starting values both at
 * construction and on Clear.
 */
#include "CXMessage.h"

#include "FileUtilities.h"

using platform::ComPtr;
using platform::CriticalSectionLock;

XmlPropMapEntry* CXMessage::GetXmlPropMap(ULONG* count) noexcept {
  // The "@" rows reach the members directly by offset, size and variant type, so changing a
  // member's type means changing its row as well: a VARIANT_BOOL takes 2 bytes and a LONG 4. The
  // commands are an object row with a class to create, not a member offset.
  static auto map = MakeXmlPropMap(
      ElementXmlRows(),
      std::array{
          XmlMemberRow(u"@Source", ZL_XML_MEMBER_OFFSET(CXMessage, source_), sizeof(BSTR), VT_BSTR),
          XmlMemberRow(u"@Async", ZL_XML_MEMBER_OFFSET(CXMessage, async_), sizeof(VARIANT_BOOL),
                       VT_BOOL),
          XmlMemberRow(u"@Priority", ZL_XML_MEMBER_OFFSET(CXMessage, priority_), sizeof(LONG),
                       VT_I4),
          XmlMemberRow(u"@Timeout", ZL_XML_MEMBER_OFFSET(CXMessage, timeout_), sizeof(LONG), VT_I4),
          XmlMemberRow(u"@UpdateRenewsTimeout", ZL_XML_MEMBER_OFFSET(CXMessage, renews_),
                       sizeof(VARIANT_BOOL), VT_BOOL),
          XmlMemberRow(u"@Category", ZL_XML_MEMBER_OFFSET(CXMessage, category_), sizeof(BSTR),
                       VT_BSTR),
          XmlObjectRow(u"Commands", 0x8009, &IID_IZLCAMessage, VT_DISPATCH, &CLSID_CXCommands,
                       false, true, nullptr),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CXMessage::FinalConstruct() noexcept {
  HRESULT hr = CZLCAPersistentElementImpl::FinalConstruct();
  if (FAILED(hr)) return hr;
  // The free-threaded marshaler lets any apartment of the process call this object directly, so
  // calls may arrive on several threads at once and the members need the object lock.
  hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), marshaler_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  CLSID clsid{};
  hr = CLSIDFromProgID(u"ZKiv2.Commands", &clsid);
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommands,
                        commands_.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!commands_) return E_NOINTERFACE;
  hr = commands_->put_OwnerMessage(static_cast<IZLCAMessage*>(this));
  if (FAILED(hr)) return hr;
  // Must come last, because Reset calls the collection without testing the pointer.
  return Reset();
}

void CXMessage::FinalRelease() noexcept {
  // The collection is missing when FinalConstruct failed before creating it, and then there is
  // nothing to detach.
  if (!commands_) return;
  IZLCAMessage* self = static_cast<IZLCAMessage*>(this);
  LONG count = 0;
  commands_->get_Count(&count);
  // Commands may outlive the message through references held elsewhere, so their owner link is
  // cleared one by one. Clearing it does not remove the item, so the indexes stay valid through
  // the loop. A failed count leaves zero and skips it.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCAElement> item;
    if (FAILED(commands_->get_Item(i, item.ReleaseAndGetAddressOf())) || !item) continue;
    IZLCAMessage* owner = nullptr;
    if (FAILED(item->get_OwnerMessage(&owner)) || !owner) continue;
    // The getter's reference on a message that is ending is only counted
    // back down, never used.
    const bool ours = owner == self;
    // Balances the getter's reference for foreign owners as well; `ours` was worked out before it,
    // so the pointer is not needed afterwards.
    owner->Release();
    if (ours) item->put_OwnerMessage(nullptr);
  }
  commands_->put_OwnerMessage(nullptr);
  commands_.Reset();
}

// Takes no lock itself: Clear already holds it, and during construction no other caller has the
// object. Source and category are left as they are. The four options are set even if emptying the
// collection then fails.
HRESULT CXMessage::Reset() {
  async_ = VARIANT_FALSE;
  priority_ = 500;
  timeout_ = 60000;
  renews_ = VARIANT_FALSE;
  return commands_->RemoveAll();
}

// Takes the member by reference, so its value is read inside the lock and not when the caller
// passes it.
HRESULT CXMessage::GetFlag(const VARIANT_BOOL& field, VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *value = field;
  return S_OK;
}

HRESULT CXMessage::PutFlag(VARIANT_BOOL& field, VARIANT_BOOL value) {
  CriticalSectionLock lock(ObjectLock());
  // Any nonzero input is stored as VARIANT_TRUE, so a caller's 1 is kept as -1 and later
  // comparisons with VARIANT_TRUE hold.
  field = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CXMessage::get_Commands(IZLCACommands** commands) {
  if (!commands) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  *commands = commands_.Get();
  // The caller gets its own reference and must release it. The collection is the live one, so
  // changes made through it show in this message.
  if (*commands) (*commands)->AddRef();
  return S_OK;
}

HRESULT CXMessage::get_CommandCount(LONG* count) {
  if (!count) return E_POINTER;
  // The out pointer is tested here; the lookups below hand theirs to the collection as they came
  // and return its answer.
  return WithCommands([&](IZLCACommands* c) { return c->get_Count(count); });
}

HRESULT CXMessage::get_CommandByName(BSTR name, IZLCACommand** command) {
  return WithCommands([&](IZLCACommands* c) { return c->GetCommandByName(name, command); });
}

HRESULT CXMessage::get_CommandByIndex(LONG index, IZLCACommand** command) {
  return WithCommands([&](IZLCACommands* c) { return c->get_Command(index, command); });
}

HRESULT CXMessage::get_CommandByID(VARIANT id, IZLCACommand** command) {
  return WithCommands([&](IZLCACommands* c) { return c->GetCommandByID(id, command); });
}

HRESULT CXMessage::get_CommandByCID(LONG cid, IZLCACommand** command) {
  return WithCommands([&](IZLCACommands* c) { return c->GetCommandByCID(cid, command); });
}

HRESULT CXMessage::RemoveCommand(IZLCACommand* command) {
  return WithCommands([&](IZLCACommands* c) { return c->RemoveElement(command); });
}

HRESULT CXMessage::RemoveCommandByIndex(LONG index) {
  return WithCommands([&](IZLCACommands* c) { return c->Remove(index); });
}

HRESULT CXMessage::RemoveCommandByID(VARIANT id) {
  return WithCommands([&](IZLCACommands* c) { return c->RemoveByID(id); });
}

HRESULT CXMessage::RemoveCommandByCID(LONG cid) {
  return WithCommands([&](IZLCACommands* c) { return c->RemoveCommandByCID(cid); });
}

HRESULT CXMessage::RemoveCommandByName(BSTR name) {
  return WithCommands([&](IZLCACommands* c) { return c->RemoveByName(name); });
}

HRESULT CXMessage::RemoveAllCommands() {
  return WithCommands([&](IZLCACommands* c) { return c->RemoveAll(); });
}

HRESULT CXMessage::AddCommand(IZLCACommand* command) {
  return WithCommands([&](IZLCACommands* c) { return c->Add(command); });
}

HRESULT CXMessage::Clear() {
  CriticalSectionLock lock(ObjectLock());
  // Reset would call through a null collection, so the test comes first.
  if (!commands_) return E_POINTER;
  return Reset();
}

HRESULT CXMessage::SaveToXmlFile(VARIANT destination) {
  // Only a plain BSTR is accepted: a by-reference string or a value that could be converted to
  // text is refused.
  if (destination.vt != VT_BSTR) return E_INVALIDARG;
  if (!destination.bstrVal) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  // The folders are made before the save, so a destination in a folder that does not exist yet can
  // be written.
  const HRESULT hr = CreatePathDirectories(destination.bstrVal);
  if (FAILED(hr)) return hr;
  // The root element written here must match the "/Message" path that LoadFromXmlFile looks up.
  // The lock is held across the file work, so setters that take it cannot change an option halfway
  // through.
  return SaveObjectToXmlFile(Identity(), destination.bstrVal, u"Message", TRUE, TRUE);
}

HRESULT CXMessage::LoadFromXmlFile(VARIANT source) {
  if (source.vt != VT_BSTR) return E_INVALIDARG;
  if (!source.bstrVal) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  return LoadObjectFromXmlFile(Identity(), source.bstrVal, u"/Message");
}
