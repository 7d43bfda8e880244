// CZLCAElementImpl<T, I>: the element base of every message-model class. I is
// the class's dual interface (IZLCAElement or one derived from it); the base
// implements IZLCAElement's 27 members, IDispatch from I's type information
// and IZLAttributes over the element's attribute map, and gives the
// persistence template its namespace, lock and attribute store.
//
//   class CXValue : public CZLCAElementImpl<CXValue, IZLCAValue>,
//                   public IZLXmlPersistImpl<CXValue> {
//    public:
//     static constexpr OLECHAR kTypename[] = u"Value";
//     static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept { ... }
//     ...
//   };
//
// Locking: every getter, setter and IZLAttributes method holds the object's
// re-entrant lock, except Typename, Flags and VarType (32-bit values stored
// by atomic exchange) and the factories, which touch no state.
//
// OwnerMessage is a weak back-reference: storing it takes no reference, and
// whoever owns the element (a collection when it drops or replaces an item,
// a message when it dies) clears it through ClearOwnerMessage or by putting
// null; from then on the getter answers S_OK with null.
#pragma once

#include <array>
#include <type_traits>

#include "CZLAttributeMap.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"
#include "platform/variant.h"

// Member rows point straight at these wrappers' storage.
static_assert(sizeof(platform::Bstr) == sizeof(BSTR) && std::is_standard_layout_v<platform::Bstr>);
static_assert(sizeof(platform::Variant) == sizeof(VARIANT));

template <class T, class I>
class CZLCAElementImpl : public platform::ComObjectRoot<T>,
                         public platform::DispatchImpl<I>,
                         public IZLAttributes {
  static_assert(std::is_base_of_v<IZLCAElement, I>, "I must derive from IZLCAElement");

 public:
  // ---- Class data for the persistence template ----------------------------------------
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  CRITICAL_SECTION* ObjectLock() noexcept { return &lock_; }
  CZLAttributeMap* XmlAttributeStore() noexcept { return &attributes_; }

  // The element's rows, with which every message-model class's map begins.
  static constexpr std::array<XmlPropMapEntry, 5> ElementXmlRows() noexcept {
    return {
        XmlMemberRow(u"@Name", ZL_XML_MEMBER_OFFSET(T, name_), sizeof(BSTR), VT_BSTR),
        XmlMemberRow(u"@Flags", ZL_XML_MEMBER_OFFSET(T, flags_), sizeof(LONG), VT_I4),
        XmlMemberRow(u"ElementID", ZL_XML_MEMBER_OFFSET(T, elementId_), sizeof(VARIANT),
                     VT_VARIANT),
        XmlMemberRow(u"VarType", ZL_XML_MEMBER_OFFSET(T, varType_), sizeof(LONG), VT_I4),
        XmlAttributeGroupRow(u"Attributes"),
    };
  }

  HRESULT FinalConstruct() noexcept { return lockReady_ ? S_OK : E_OUTOFMEMORY; }

  // OwnerMessage without a reference: what a container compares and hands on
  // to its items without touching the message's count.
  IZLCAMessage* WeakOwnerMessage() noexcept {
    platform::CriticalSectionLock lock(&lock_);
    return ownerMessage_;
  }

  // Clears OwnerMessage when it is `owner` (any message when null).
  void ClearOwnerMessage(IZLCAMessage* owner = nullptr) noexcept {
    platform::CriticalSectionLock lock(&lock_);
    if (!owner || ownerMessage_ == owner) ownerMessage_ = nullptr;
  }

  // ---- IZLCAElement --------------------------------------------------------------------
  HRESULT get_Name(BSTR* value) override { return GetText(name_, value); }
  HRESULT put_Name(BSTR value) override { return PutText(name_, value); }

  HRESULT get_ElementID(VARIANT* value) override { return GetVariant(elementId_, value); }
  HRESULT put_ElementID(VARIANT value) override { return PutVariant(elementId_, value); }

  HRESULT get_Typename(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(T::kTypename);
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT get_OwnerMessage(IZLCAMessage** value) override {
    if (!value) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    *value = ownerMessage_;
    if (*value) (*value)->AddRef();
    return S_OK;
  }
  HRESULT put_OwnerMessage(IZLCAMessage* value) override {
    platform::CriticalSectionLock lock(&lock_);
    ownerMessage_ = value;
    return S_OK;
  }

  HRESULT get_Flags(LONG* value) override { return GetLong(flags_, value); }
  HRESULT put_Flags(LONG value) override { return PutLong(flags_, value); }
  HRESULT get_VarType(LONG* value) override { return GetLong(varType_, value); }
  HRESULT put_VarType(LONG value) override { return PutLong(varType_, value); }

  HRESULT get_Editor(VARIANT* value) override { return GetVariant(editor_, value); }
  HRESULT put_Editor(VARIANT value) override { return PutVariant(editor_, value); }

  HRESULT get_ShortDescription(BSTR* value) override { return GetText(shortDescription_, value); }
  HRESULT put_ShortDescription(BSTR value) override { return PutText(shortDescription_, value); }

  // The source is read only through its interface and without this
  // element's lock, so two elements copying from each other cannot block.
  // Its values are fetched before this element's are replaced, so copying
  // from itself keeps them.
  HRESULT CopyTypeInfo(IZLCAElement* source) override {
    if (!source) return E_POINTER;
    platform::Variant editor;
    platform::Bstr description;
    LONG varType = 0;
    LONG flags = 0;
    source->get_Editor(editor.Out());
    source->get_ShortDescription(description.Out());
    source->get_VarType(&varType);
    source->get_Flags(&flags);
    {
      platform::CriticalSectionLock lock(&lock_);
      editor_ = std::move(editor);
      shortDescription_ = std::move(description);
    }
    put_VarType(varType);
    put_Flags(flags);
    return S_OK;
  }

  HRESULT CreateMessage(IZLCAMessage** out) override { return Create(CLSID_CXMessage, out); }
  HRESULT CreateMessages(IZLCAMessages** out) override { return Create(CLSID_CXMessages, out); }
  HRESULT CreateElements(IZLCAElements** out) override { return Create(CLSID_CXElements, out); }
  HRESULT CreateValue(IZLCAValue** out) override { return Create(CLSID_CXValue, out); }
  HRESULT CreateValues(IZLCAValues** out) override { return Create(CLSID_CXValues, out); }
  HRESULT CreateResponse(IZLCAResponse** out) override { return Create(CLSID_CXResponse, out); }
  HRESULT CreateParam(IZLCAParameter** out) override { return Create(CLSID_CXParameter, out); }
  HRESULT CreateCommand(IZLCACommand** out) override { return Create(CLSID_CXCommand, out); }
  HRESULT CreateCommands(IZLCACommands** out) override { return Create(CLSID_CXCommands, out); }
  HRESULT CreateParams(IZLCAParameters** out) override { return Create(CLSID_CXParams, out); }
  HRESULT CreateSchema(IZLCASchema** out) override { return Create(CLSID_CXSchema, out); }

  // ---- IZLAttributes -------------------------------------------------------------------
  HRESULT AttributeCount(LONG* count) override {
    if (!count) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    *count = attributes_.Count();
    return S_OK;
  }
  HRESULT GetAttribute(BSTR name, VARIANT* value) override {
    platform::CriticalSectionLock lock(&lock_);
    return attributes_.GetAttribute(name, value);
  }
  HRESULT SetAttribute(BSTR name, VARIANT value) override {
    platform::CriticalSectionLock lock(&lock_);
    return attributes_.SetAttribute(name, value);
  }
  HRESULT GetAttributeByIndex(LONG index, VARIANT* value) override {
    platform::CriticalSectionLock lock(&lock_);
    return attributes_.GetAttributeByIndex(index, value);
  }
  HRESULT GetAttributeName(LONG index, BSTR* name) override {
    platform::CriticalSectionLock lock(&lock_);
    return attributes_.GetAttributeName(index, name);
  }
  HRESULT GetAttributeNames(SAFEARRAY** names) override {
    platform::CriticalSectionLock lock(&lock_);
    return attributes_.GetAttributeNames(names);
  }
  HRESULT RemoveAttribute(BSTR name) override {
    platform::CriticalSectionLock lock(&lock_);
    return attributes_.RemoveAttribute(name);
  }
  HRESULT RemoveAllAttributes() override {
    platform::CriticalSectionLock lock(&lock_);
    attributes_.RemoveAll();
    return S_OK;
  }

 protected:
  CZLCAElementImpl() noexcept {
    lockReady_ = InitializeCriticalSectionAndSpinCount(&lock_, 0) != FALSE;
  }
  ~CZLCAElementImpl() {
    if (lockReady_) DeleteCriticalSection(&lock_);
  }

  // The name of the file last loaded or saved through IPersistFile, and the
  // dirty flag that IsDirty answers; kept here for the collections' files.
  platform::Bstr currentFile_;
  LONG volatile dirty_ = 0;

 private:
  friend T;

  template <class Interface>
  static HRESULT Create(const CLSID& clsid, Interface** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    return ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, platform::IidOf<Interface>(),
                              reinterpret_cast<void**>(out));
  }

  HRESULT GetText(const platform::Bstr& field, BSTR* value) {
    if (!value) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    return field.CopyTo(value);
  }

  // The very instance already stored changes nothing; after a failed copy
  // the field is null.
  HRESULT PutText(platform::Bstr& field, BSTR value) {
    platform::CriticalSectionLock lock(&lock_);
    if (value == field.Get()) return S_OK;
    field.Reset();
    if (!value) return S_OK;
    field.Attach(
        SysAllocStringByteLen(reinterpret_cast<const char*>(value), SysStringByteLen(value)));
    return field.IsNull() ? E_OUTOFMEMORY : S_OK;
  }

  HRESULT GetVariant(const platform::Variant& field, VARIANT* value) {
    if (!value) return E_POINTER;
    VariantInit(value);
    platform::CriticalSectionLock lock(&lock_);
    return VariantCopy(value, &field);
  }

  // A value that cannot be copied leaves the field as it was.
  HRESULT PutVariant(platform::Variant& field, const VARIANT& value) {
    platform::Variant copy;
    const HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    platform::CriticalSectionLock lock(&lock_);
    field = std::move(copy);
    return S_OK;
  }

  static HRESULT GetLong(const LONG volatile& field, LONG* value) noexcept {
    if (!value) return E_POINTER;
    *value = __atomic_load_n(&field, __ATOMIC_SEQ_CST);
    return S_OK;
  }
  static HRESULT PutLong(LONG volatile& field, LONG value) noexcept {
    InterlockedExchange(&field, value);
    return S_OK;
  }

  CZLAttributeMap attributes_;
  platform::Bstr name_;
  platform::Variant elementId_;
  IZLCAMessage* ownerMessage_ = nullptr;  // weak: no reference held
  LONG volatile flags_ = 0;
  LONG volatile varType_ = 0;
  platform::Variant editor_;
  platform::Bstr shortDescription_;
  CRITICAL_SECTION lock_;
  bool lockReady_ = false;
};
