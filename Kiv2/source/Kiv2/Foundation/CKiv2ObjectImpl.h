// CKiv2ObjectImpl<T, I, Coclass>: the object base of every managed object of
// the core and of every data driver. A class that supplies only its class
// data becomes a node of a tree of uniquely named objects, saved and loaded
// with its children in XML and byte-stream form.
//
//   class CKiv2TaskManager
//       : public CKiv2ObjectImpl<CKiv2TaskManager, IKiv2TaskManager,
//                                zl_typeinfo::CKiv2TaskManager> {
//    public:
//     static const CLSID& XmlClsid() noexcept { return CLSID_CKiv2TaskManager; }
//     static const OLECHAR* XmlTagName() noexcept { return u"TaskManager"; }
//     static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
//     static constexpr UINT kTypenameId = 107;
//     static constexpr UINT kTypeImageId = 301;
//     static const OLECHAR* FilePattern() noexcept { return u"*.xtmgr"; }
//     static constexpr UINT kFilterTextId = 125;
//     static const OLECHAR* DefaultName() noexcept { return u"TaskManager"; }
//   };
//
// Class data a class may give in place of the defaults below (a static
// member of the same name hides the base's):
//   kTypenameId, kTypeDescriptionId   string resources of the class's module; 0: none
//   kTypeImageId                      icon resource of the class's module
//   ChildrenElementName()             the element that holds the children ("Objects")
//   ChildClasses()                    the allowed child classes (CATID_Kiv2ChildObject);
//                                     a class may also override GetChildTypes itself
//   FilePattern(), kFilterTextId      the file type; a null pattern: none (IZLFileType
//                                     then answers E_NOTIMPL throughout)
//   DefaultName()                     the name given at final construction; null: none
//   NewIdentifier(GUID*)              the ID InitNew gives (a random GUID)
//   MethodMap()                       how the class describes its methods (none)
// A map begins with ObjectXmlRows(), joined to the class's own rows with
// MakeXmlPropMap.
//
// Locks: the object lock (re-entrant) guards the name, the child map, the ID
// and the persistence entry points; the parent pointer has a lock of its own;
// Order is atomic; State, type and the type information take no lock. Tree
// operations lock the parent, then the child. A rename asks the parent for
// its new name without holding its own lock, so no operation takes a child's
// lock before its parent's.
//
// The parent holds one reference on each child; the child's parent pointer
// holds none and is cleared before the parent lets the child go.
#pragma once

#include <array>
#include <atomic>
#include <cstring>

#include <unordered_map>
#include <vector>

#include "CFuncDescInfo.h"
#include "CZLAllowedClasses.h"
#include "CZLAttributeMap.h"
#include "CZLChildClassList.h"
#include "CZLEventNotifyImpl.h"
#include "CZLMoniker.h"
#include "CZLPrivateDataStore.h"
#include "IZLXmlPersistImpl.h"
#include "MethodDescription.h"
#include "MethodMapEntry.h"
#include "ObjectCommands.h"
#include "Kiv2.h"
#include "StreamPersistence.h"
#include "XmlFiles.h"
#include "XmlPropMapEntry.h"
#include "XmlPropMapPages.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"
#include "platform/variant.h"
#include "platform/wstring.h"

// The string resource `id` of the calling module as a new BSTR: E_POINTER for
// a null `text`; E_NOTIMPL for id 0; S_OK with a null string when the module
// has no such string.
HRESULT LoadStringResourceBstr(UINT id, BSTR* text) noexcept;

// The icon resource `id` of the calling module as an icon picture that owns
// its handle: E_FAIL when the icon cannot be loaded.
HRESULT LoadIconPicture(UINT id, IPictureDisp** picture) noexcept;

// The name under which `child` may be filed in `children` when it asks for
// `requested`: its type name stands in for an empty request, the type name
// itself gets "_0", and a taken name counts up ("Report" -> "Report1",
// "Report7" -> "Report8", "T_1" -> "T_2"). The caller holds the map's lock.
HRESULT MakeUniqueChildName(const ZLChildObjectMap& children, IZLBindContext* child,
                            BSTR requested, BSTR* name) noexcept;

// Replaces `children` by the child elements of the first node that
// `childrenElement` selects under `node`, in document order, each filed under
// its "Name" attribute: with `clsid` that class, else the class its "clsid"
// names, either way only from `allowed`. A child that cannot be created is
// skipped; a child element without "Name" ends the load with E_FAIL, the
// children read so far staying in the map. No such element: S_FALSE.
HRESULT LoadChildObjectsFromXml(IUnknown* node, LPCOLESTR childrenElement, const CLSID* clsid,
                                ZLChildObjectMap& children,
                                const CZLAllowedClasses* allowed) noexcept;

// The file-type answers on a class's pattern ("*.xtmgr;*.xml").
HRESULT FilePatternDefaultExtension(LPCOLESTR pattern, BSTR* extension) noexcept;
HRESULT FilePatternMatches(LPCOLESTR pattern, BSTR path) noexcept;

template <class T, class I, const platform::TypeInfoObject& Coclass>
class CKiv2ObjectImpl : public platform::ComObjectRoot<T>,
                        public platform::DispatchImpl<I>,
                        public IZLBindContextPrivate,
                        public IZLXmlPersistImpl<T>,
                        public IZLAttributes,
                        public ISpecifyPropertyPages,
                        public IZLCAMethodInfo,
                        public CZLEventNotifyImpl,
                        public IZLPrivateData,
                        public IKiv2CommandPages,
                        public IZLFileType,
                        public IPersistFile,
                        public platform::ProvideClassInfo2Impl<Coclass> {
  static_assert(std::is_base_of_v<IKiv2Object, I>, "I must derive from IKiv2Object");
  using Root = platform::ComObjectRoot<T>;
  using Persist = IZLXmlPersistImpl<T>;

 public:
  using Persist::Clone;
  using Persist::CopyTo;

  // ---- Class data defaults ------------------------------------------------------------
  static constexpr UINT kTypenameId = 0;
  static constexpr UINT kTypeDescriptionId = 0;
  static constexpr UINT kTypeImageId = 0;
  static constexpr UINT kFilterTextId = 0;
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  static const OLECHAR* ChildrenElementName() noexcept { return u"Objects"; }
  static const OLECHAR* FilePattern() noexcept { return nullptr; }
  static const OLECHAR* DefaultName() noexcept { return nullptr; }
  static HRESULT NewIdentifier(GUID* id) noexcept { return CoCreateGuid(id); }
  static const MethodMapEntry* MethodMap() noexcept { return nullptr; }
  static CZLChildClassList& ChildClasses() {
    static CZLChildClassList list(CATID_Kiv2ChildObject);
    return list;
  }

  // The object base's own rows, with which a class's map begins.
  static constexpr std::array<XmlPropMapEntry, 4> ObjectXmlRows() noexcept {
    return {
        XmlMemberRow(u"@Name", ZL_XML_MEMBER_OFFSET(T, name_), sizeof(BSTR), VT_BSTR),
        XmlMemberRow(u"@ElementID", ZL_XML_MEMBER_OFFSET(T, id_), sizeof(GUID), VT_XML_CLSID),
        XmlMemberRow(u"@Order", ZL_XML_MEMBER_OFFSET(T, order_), sizeof(LONG), VT_I4),
        XmlAttributeGroupRow(u"Attributes"),
    };
  }

  // The object base's interface map between `before` and `after`: the forms
  // built on it (drivers, managers) add their own entries this way.
  template <std::size_t B = 0, std::size_t A = 0>
  static constexpr auto ObjectInterfaces(std::array<platform::InterfaceEntry, B> before = {},
                                         std::array<platform::InterfaceEntry, A> after = {}) noexcept {
    const platform::InterfaceEntry own[] = {
        Root::template Interface<I>(),
        Root::template Interface<IKiv2Object, I>(),
        Root::template Interface<IZLBindContext, I>(),
        Root::template Interface<IDispatch, I>(),
        Root::template Interface<IZLBindContextPrivate>(),
        Root::template Interface<IZLXmlPersist>(),
        Root::template Interface<IPersist, IPersistStreamInit>(),
        Root::template Interface<IPersistStreamInit>(),
        Root::template Interface<IPersistStream>(),
        Root::template Interface<IZLAttributes>(),
        Root::template Interface<ISpecifyPropertyPages>(),
        Root::template Interface<IZLCAMethodInfo>(),
        Root::template Interface<IZLEventNotifyEx2>(),
        Root::template Interface<IZLEventNotifyEx, IZLEventNotifyEx2>(),
        Root::template Interface<IZLEventNotify, IZLEventNotifyEx2>(),
        Root::template Interface<IZLPrivateData>(),
        Root::template Interface<IKiv2CommandPages>(),
        Root::template Interface<IZLFileType>(),
        Root::template Interface<IPersistFile>(),
        Root::template Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    std::array<platform::InterfaceEntry, B + std::size(own) + A> map{};
    std::size_t n = 0;
    for (const auto& entry : before) map[n++] = entry;
    for (const auto& entry : own) map[n++] = entry;
    for (const auto& entry : after) map[n++] = entry;
    return map;
  }

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr auto map = ObjectInterfaces();
    return map;
  }

  // ---- For the persistence template --------------------------------------------------
  CRITICAL_SECTION* ObjectLock() noexcept { return &lock_; }
  CZLAttributeMap* XmlAttributeStore() noexcept { return &attributes_; }

  // The free-threaded marshaler is kept but never handed out; the default
  // name goes through Name put as any rename does.
  HRESULT FinalConstruct() noexcept {
    if (!locksReady_) return E_OUTOFMEMORY;
    HRESULT hr = CoCreateFreeThreadedMarshaler(this->GetControllingUnknown(),
                                               marshaler_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (const OLECHAR* name = T::DefaultName()) {
      platform::Bstr text(name);
      if (text.IsNull()) return E_OUTOFMEMORY;
      hr = Self()->put_Name(text.Get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // ---- IZLBindContext ------------------------------------------------------------------
  HRESULT get_Name(BSTR* value) override {
    if (!value) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    return name_.CopyTo(value);
  }

  // Renaming under a parent asks the parent for a unique name and refiles
  // this object there without holding this object's lock: the parent's calls
  // take the parent's lock and call back into this object, and holding ours
  // meanwhile would invert the parent-then-child order of the tree.
  HRESULT put_Name(BSTR value) override {
    if (!value) return E_INVALIDARG;
    {
      platform::CriticalSectionLock lock(&lock_);
      if (name_.View() == std::u16string_view(value, SysStringLen(value))) return S_OK;
    }
    platform::ComPtr<IZLBindContext> parent;
    get_Parent(parent.ReleaseAndGetAddressOf());
    platform::ComPtr<IZLBindContextPrivate> parentPrivate;
    if (parent) parent->QueryInterface(IID_IZLBindContextPrivate,
                                       parentPrivate.ReleaseAndGetVoidAddressOf());
    platform::Bstr name;
    if (parentPrivate) {
      parentPrivate->MakeUniqueName(BindContext(), value, name.Out());
      if (name.Length() == 0) return E_FAIL;
      parentPrivate->RenameChild(BindContext(), name.Get());
    } else {
      name = platform::Bstr(std::u16string_view(value, SysStringLen(value)));
      if (name.IsNull()) return E_OUTOFMEMORY;
    }
    platform::CriticalSectionLock lock(&lock_);
    name_ = std::move(name);
    return S_OK;
  }

  // The VARIANT is written as it is, not cleared first: callers pass an
  // empty one.
  HRESULT get_ID(VARIANT* value) override {
    if (!value) return E_INVALIDARG;
    GUID id;
    {
      platform::CriticalSectionLock lock(&lock_);
      id = id_;
    }
    OLECHAR text[40] = {};
    if (StringFromGUID2(id, text, 40) == 0) return E_FAIL;
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text);
    if (!value->bstrVal) {
      value->vt = VT_EMPTY;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT put_ID(VARIANT value) override {
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    GUID id{};
    if (!value.bstrVal || FAILED(CLSIDFromString(value.bstrVal, &id))) return E_FAIL;
    platform::CriticalSectionLock lock(&lock_);
    id_ = id;
    return S_OK;
  }

  HRESULT get_Order(LONG* value) override {
    if (!value) return E_POINTER;
    *value = __atomic_load_n(&order_, __ATOMIC_SEQ_CST);
    return S_OK;
  }
  HRESULT put_Order(LONG value) override {
    InterlockedExchange(&order_, value);
    return S_OK;
  }

  HRESULT get_type(LONG* value) override {
    if (!value) return E_INVALIDARG;
    *value = 0;
    return S_OK;
  }

  HRESULT get_Typename(BSTR* value) override {
    if (!value) return E_INVALIDARG;
    return LoadStringResourceBstr(T::kTypenameId, value);
  }
  HRESULT get_TypeDescription(BSTR* value) override {
    if (!value) return E_INVALIDARG;
    return LoadStringResourceBstr(T::kTypeDescriptionId, value);
  }
  HRESULT get_TypeImage(IPictureDisp** value) override {
    if (!value) return E_INVALIDARG;
    return LoadIconPicture(T::kTypeImageId, value);
  }

  HRESULT get_Parent(IZLBindContext** value) override {
    if (!value) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&parentLock_);
    *value = parent_;
    if (parent_) parent_->AddRef();
    return S_OK;
  }
  HRESULT put_Parent(IZLBindContext* value) override {
    platform::CriticalSectionLock lock(&parentLock_);
    parent_ = value;
    return S_OK;
  }

  HRESULT get_FirstChild(IZLBindContext** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    platform::CriticalSectionLock lock(&lock_);
    const auto* first = children_.At(0);
    if (!first) return E_FAIL;
    return HandOut(first->value, value);
  }

  HRESULT get_NextChild(IZLBindContext* start, IZLBindContext** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!start) return E_INVALIDARG;
    platform::Bstr name;
    if (FAILED(start->get_Name(name.Out())) || name.Length() == 0) return E_FAIL;
    platform::CriticalSectionLock lock(&lock_);
    bool found = false;
    const platform::ComPtr<IZLBindContext>* next = nullptr;
    children_.ForEach([&](const std::u16string& key, const platform::ComPtr<IZLBindContext>& child) {
      if (next) return;
      if (found) next = &child;
      else if (key == name.View()) found = true;
    });
    if (!next) return E_FAIL;
    return HandOut(*next, value);
  }

  HRESULT get_NextSibling(IZLBindContext** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    platform::ComPtr<IZLBindContext> parent;
    get_Parent(parent.ReleaseAndGetAddressOf());
    if (!parent) return E_NOINTERFACE;
    return parent->get_NextChild(BindContext(), value);
  }

  HRESULT get_Child(VARIANT key, IZLBindContext** value) override {
    if (!value) return E_INVALIDARG;
    *value = nullptr;
    if (key.vt == VT_BSTR) {
      if (SysStringLen(key.bstrVal) == 0) return E_INVALIDARG;
      platform::CriticalSectionLock lock(&lock_);
      const auto* child = children_.Find(CZLAttributeMap::KeyOf(key.bstrVal));
      if (!child) return E_INVALIDARG;
      return HandOut(*child, value);
    }
    platform::Variant position;
    if (FAILED(VariantChangeType(&position, &key, 0, VT_I4))) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    if (children_.Empty()) return E_INVALIDARG;
    const auto* entry = children_.At(position.lVal > 0 ? static_cast<std::size_t>(position.lVal) : 0);
    if (!entry) return E_INVALIDARG;
    return HandOut(entry->value, value);
  }

  HRESULT get_ChildCount(LONG* value) override {
    if (!value) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    *value = static_cast<LONG>(children_.Count());
    return S_OK;
  }

  // A child still filed under another parent leaves that parent first, so
  // it is never filed twice and the old parent cannot later clear the new
  // parent pointer; a child of this object stays as it is.
  HRESULT AddChild(IZLBindContext* child) override {
    if (!child) return E_INVALIDARG;
    platform::ComPtr<IZLBindContext> oldParent;
    child->get_Parent(oldParent.ReleaseAndGetAddressOf());
    if (oldParent) {
      if (platform::IsSameObject(oldParent.Get(), this->GetControllingUnknown())) return S_OK;
      const HRESULT removed = oldParent->RemoveChild(child);
      if (FAILED(removed)) return removed;
    }
    platform::CriticalSectionLock lock(&lock_);
    platform::Bstr requested;
    HRESULT hr = child->get_Name(requested.Out());
    if (FAILED(hr)) return hr;
    platform::Bstr name;
    MakeUniqueName(child, requested.Get(), name.Out());
    if (name.Length() == 0) return E_FAIL;
    child->put_Name(name.Get());
    try {
      children_.Set(name.View(), platform::ComPtr<IZLBindContext>(child));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    child->put_Parent(BindContext());
    return S_OK;
  }

  // The entry must hold the very object given: another object that only
  // bears a child's name removes nothing.
  HRESULT RemoveChild(IZLBindContext* child) override {
    if (!child) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    platform::Bstr name;
    if (FAILED(child->get_Name(name.Out())) || name.Length() == 0) return E_FAIL;
    platform::ComPtr<IZLBindContext>* entry = children_.Find(name.View());
    if (!entry || !platform::IsSameObject(entry->Get(), child)) return E_INVALIDARG;
    const platform::ComPtr<IZLBindContext> removed = *entry;
    children_.Remove(name.View());
    removed->put_Parent(nullptr);
    removed->Close();
    return S_OK;
  }

  HRESULT RemoveAllChildren() override {
    platform::CriticalSectionLock lock(&lock_);
    Self()->DetachChildren();
    Self()->CloseChildren();
    children_.RemoveAll();
    return S_OK;
  }

  HRESULT CreateChild(IZLBindContext** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    return E_NOTIMPL;
  }

  // The absolute moniker: the parent's, "/" and the name; "/" and the name
  // for a root. A nameless object has none.
  HRESULT get_Moniker(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    platform::Bstr name;
    HRESULT hr = get_Name(name.Out());
    if (FAILED(hr)) return hr;
    if (name.IsNull()) return S_OK;
    platform::ComPtr<IZLBindContext> parent;
    get_Parent(parent.ReleaseAndGetAddressOf());
    platform::Bstr moniker;
    if (parent) {
      parent->get_Moniker(moniker.Out());
      if (moniker.Length() != 0) moniker = Join(moniker.View(), u"/");
    } else {
      moniker = platform::Bstr(u"/");
    }
    moniker = Join(moniker.View(), name.View());
    if (moniker.IsNull()) return E_OUTOFMEMORY;
    *value = moniker.Detach();
    return S_OK;
  }

  // Resolves `moniker` from this object without holding any lock of its
  // own: every step takes the locks of the calls it makes. An empty
  // component never names the object itself, so a nameless root cannot
  // resolve a moniker of separators over and over.
  HRESULT BindToObject(BSTR moniker, IZLBindContext** object) override {
    if (SysStringLen(moniker) == 0 || !object) return E_INVALIDARG;
    CZLMoniker parsed(moniker);
    if (CZLMoniker::IsSeparator(parsed.Text().front())) {
      platform::ComPtr<IZLBindContext> root;
      const HRESULT rooted = GetRoot(root.ReleaseAndGetAddressOf());
      if (FAILED(rooted)) return rooted;
      if (parsed.IsRooted()) return root->FindObject(parsed.Text().c_str(), object);
      if (rooted == S_OK) return root->BindToObject(moniker, object);
    }
    parsed.RemoveMachinePrefix();
    platform::Bstr name;
    HRESULT hr = get_Name(name.Out());
    if (FAILED(hr)) return hr;
    long position = 0;
    const std::u16string component = parsed.NextToken(position);
    if (component.empty()) return E_INVALIDARG;
    platform::ComPtr<IZLBindContext> target;
    if (!name.IsNull() && _wcsicmp(component.c_str(), name.Get()) == 0) {
      target = BindContext();
    } else {
      platform::CriticalSectionLock lock(&lock_);
      const auto* child = children_.Find(component);
      if (!child || !*child) return E_INVALIDARG;
      target = *child;
    }
    const std::u16string rest = parsed.Remainder(position);
    if (rest.empty()) {
      *object = target.Detach();
      return S_OK;
    }
    return target->BindToObject(platform::Bstr(rest).Get(), object);
  }

  HRESULT ExecuteCommand(BSTR moniker, VARIANT command, VARIANT* result) override {
    if (SysStringLen(moniker) == 0) return ExecuteLocally(command, result);
    platform::ComPtr<IZLBindContext> target;
    const HRESULT hr = BindToObject(moniker, target.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return target->ExecuteCommand(nullptr, command, result);
  }

  HRESULT Clone(IZLBindContext** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    platform::ComPtr<IZLBindContext> created;
    HRESULT hr = ::CoCreateInstance(T::XmlClsid(), nullptr, CLSCTX_ALL, IID_IZLBindContext,
                                    created.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    if (!created) return E_FAIL;
    hr = CopyTo(created.Get());
    if (FAILED(hr)) return hr;
    *copy = created.Detach();
    return S_OK;
  }

  HRESULT CopyTo(IZLBindContext* target) override {
    if (!target) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    return CopyObjectState(target, this->GetControllingUnknown());
  }

  HRESULT get_State(LONG* value) override {
    if (!value) return E_INVALIDARG;
    *value = __atomic_load_n(&bindState_, __ATOMIC_SEQ_CST);
    return S_OK;
  }

  HRESULT Open() override { return Self()->Connect(nullptr); }
  HRESULT Close() override { return Self()->Disconnect(); }
  // Asks through IZLCAMethodInfo, so a class that describes itself in its
  // own way answers here too.
  HRESULT GetZLTypeInfo(VARIANT* info) override {
    if (!info) return E_POINTER;
    VariantClear(info);
    platform::ComPtr<IZLCAMethodInfo> methods;
    HRESULT hr = this->GetControllingUnknown()->QueryInterface(
        IID_IZLCAMethodInfo, methods.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    if (!methods) return E_NOINTERFACE;
    platform::ComPtr<IZLCAMessage> message;
    hr = methods->DescribeMethods(message.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!message) return E_FAIL;
    info->vt = VT_DISPATCH;
    info->pdispVal = message.Detach();
    return S_OK;
  }
  // This object, then each child's subtree in child order.
  HRESULT FindObject(LPCOLESTR moniker, IZLBindContext** object) override {
    CZLMoniker parsed(moniker);
    parsed.TrimLeadingSeparators();
    const platform::Bstr text(parsed.Text());
    if (SUCCEEDED(BindToObject(text.Get(), object))) return S_OK;
    platform::ComPtr<IZLBindContext> child;
    get_FirstChild(child.ReleaseAndGetAddressOf());
    while (child) {
      if (SUCCEEDED(child->FindObject(parsed.Text().c_str(), object))) return S_OK;
      platform::ComPtr<IZLBindContext> next;
      get_NextChild(child.Get(), next.ReleaseAndGetAddressOf());
      child = std::move(next);
    }
    return E_FAIL;
  }

  // ---- Commands executed on this object -------------------------------------------------
  // Commands run on the caller's thread without the object lock; only the
  // member map is built under it, once, and is complete before any lookup.
  HRESULT EnsureMemberMap() {
    if (memberMapReady_.load(std::memory_order_acquire)) return S_OK;
    platform::CriticalSectionLock lock(&lock_);
    if (memberMapReady_.load(std::memory_order_relaxed)) return S_OK;
    memberMap_.clear();
    memberTypeInfo_.Reset();
    platform::ComPtr<IDispatch> self;
    HRESULT hr = OwnDispatch(self);
    if (FAILED(hr)) return hr;
    hr = self->GetTypeInfo(0, 0x400, memberTypeInfo_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!memberTypeInfo_) return E_FAIL;
    for (UINT index = 0;; ++index) {
      FUNCDESC* desc = nullptr;
      if (FAILED(memberTypeInfo_->GetFuncDesc(index, &desc)) || !desc) break;
      memberMap_.emplace(desc->memid, index);
      memberTypeInfo_->ReleaseFuncDesc(desc);
    }
    memberMapReady_.store(true, std::memory_order_release);
    return S_OK;
  }

  // The command object itself, with its response value set 0 holding only
  // "Properties" = this object.
  HRESULT ExecuteGetProperties(IZLCACommand* command, VARIANT* result) {
    if (!command) return E_POINTER;
    platform::ComPtr<IZLCAValues> values;
    HRESULT hr = ResponseValues(command, values);
    if (FAILED(hr)) return hr;
    hr = values->RemoveAll();
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLCAValue> value;
    hr = CreateMessageValue(value.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = value->put_Name(platform::Bstr(u"Properties").Get());
    if (FAILED(hr)) return hr;
    hr = value->put_Value(platform::Variant(this->GetControllingUnknown()));
    if (FAILED(hr)) return hr;
    hr = values->Add(value.Get());
    if (FAILED(hr)) return hr;
    return UnknownToVariant(command, result);
  }

  // The state of the object passed as "Properties" becomes this object's.
  // Only an object of this object's own class is accepted: another class's
  // bytes would be read against this class's map.
  HRESULT ExecuteSetProperties(IZLCACommand* command, VARIANT* result) {
    if (!result) return E_INVALIDARG;
    platform::Variant properties;
    HRESULT hr = GetPropertiesParam(command, &properties);
    if (FAILED(hr)) return hr;
    IUnknown* source = properties.vt == VT_UNKNOWN    ? properties.punkVal
                       : properties.vt == VT_DISPATCH ? properties.pdispVal
                                                      : nullptr;
    if (!source) return E_INVALIDARG;
    platform::ComPtr<IPersist> persist;
    CLSID clsid{};
    if (FAILED(source->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf())) ||
        !persist || FAILED(persist->GetClassID(&clsid)) || clsid != T::XmlClsid())
      return E_INVALIDARG;
    hr = CopyObjectState(this->GetControllingUnknown(), source);
    if (FAILED(hr)) return hr;
    return UnknownToVariant(command, result);
  }

  HRESULT GetPropertiesParam(IZLCACommand* command, VARIANT* value) {
    if (!command) return E_INVALIDARG;
    platform::ComPtr<IPersistStream> stream;
    if (FAILED(this->GetControllingUnknown()->QueryInterface(
            IID_IPersistStream, stream.ReleaseAndGetVoidAddressOf())) || !stream)
      return E_NOINTERFACE;
    platform::ComPtr<IZLCAParameters> params;
    HRESULT hr = command->get_Params(params.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!params) return E_FAIL;
    platform::ComPtr<IZLCAParameter> first;
    hr = params->get_ParamByIndex(0, first.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!first) return E_UNEXPECTED;
    platform::Bstr name;
    hr = first->get_Name(name.Out());
    if (FAILED(hr)) return hr;
    if (std::u16string_view(name.Get() ? name.Get() : u"", name.Length()) != u"Properties")
      return E_INVALIDARG;
    return first->get_Value(value);
  }

  // Adds one value per readable parameter; the parameters this object cannot
  // answer are skipped.
  HRESULT ExecuteGetPropertyValues(IZLCACommand* command, VARIANT* result) {
    if (!command) return E_POINTER;
    platform::ComPtr<IZLCAParameters> params;
    HRESULT hr = command->get_Params(params.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!params) return E_FAIL;
    platform::ComPtr<IZLCAValues> values;
    hr = ResponseValues(command, values);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    hr = params->get_Count(&count);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IDispatch> self;
    hr = OwnDispatch(self);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IZLCAParameter> param;
      if (FAILED(params->get_ParamByIndex(i, param.ReleaseAndGetAddressOf())) || !param) continue;
      LONG id = 0;
      platform::Bstr name;
      if (FAILED(ElementIdAsInt32(param.Get(), &id)) || FAILED(param->get_Name(name.Out())))
        continue;
      platform::Variant property;
      if (FAILED(ReadProperty(self.Get(), id, name.Get(), property))) continue;
      platform::ComPtr<IZLCAValue> value;
      if (FAILED(CreateMessageValue(value.ReleaseAndGetAddressOf()))) continue;
      value->put_Name(name.Get());
      value->put_ElementID(platform::Variant(static_cast<LONG>(id)));
      value->put_Value(property);
      values->Add(value.Get());
    }
    return UnknownToVariant(command, result);
  }

  HRESULT ExecuteSetPropertyValues(IZLCACommand* command, VARIANT* result) {
    if (!command) return E_POINTER;
    platform::ComPtr<IZLCAParameters> params;
    HRESULT hr = command->get_Params(params.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!params) return E_FAIL;
    LONG count = 0;
    hr = params->get_Count(&count);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IDispatch> self;
    hr = OwnDispatch(self);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IZLCAParameter> param;
      if (FAILED(params->get_ParamByIndex(i, param.ReleaseAndGetAddressOf())) || !param) continue;
      platform::Variant value;
      LONG id = 0;
      if (FAILED(param->get_Value(value.Out())) || FAILED(ElementIdAsInt32(param.Get(), &id)))
        continue;
      if (id == 0) {
        platform::Bstr name;
        if (FAILED(param->get_Name(name.Out()))) continue;
        LPOLESTR names[] = {name.Get()};
        if (FAILED(self->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id))) continue;
      }
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS args{&value, &named, 1, 1};
      self->Invoke(id, IID_NULL, 0x400, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr);
    }
    return UnknownToVariant(command, result);
  }

  // Calls the method `dispId` with the command's parameters as arguments, by
  // position, and answers in the command's response.
  HRESULT ExecuteMethod(LONG dispId, IZLCACommand* command, VARIANT* result) {
    if (!command) return E_POINTER;
    if (!result) return E_INVALIDARG;
    try {
      std::vector<platform::Variant> args;
      std::vector<platform::Variant> refs;
      HRESULT hr = PrepareMethodArgs(dispId, command, args, refs);
      if (FAILED(hr)) return hr;
      platform::ComPtr<IDispatch> self;
      hr = OwnDispatch(self);
      if (FAILED(hr)) return hr;
      DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr,
                        static_cast<UINT>(args.size()), 0};
      platform::Variant returned;
      hr = self->Invoke(dispId, IID_NULL, 0x400, DISPATCH_METHOD, &params, &returned, nullptr,
                        nullptr);
      if (FAILED(hr)) return hr;
      return PutMethodResult(dispId, command, refs, returned, result);
    } catch (...) {
      return E_FAIL;
    }
  }

  // The arguments last-first, as the dispatch call takes them; an [out]
  // parameter is passed by reference to its slot in `refs`, which must not
  // move until the call has returned.
  HRESULT PrepareMethodArgs(LONG dispId, IZLCACommand* command,
                            std::vector<platform::Variant>& args,
                            std::vector<platform::Variant>& refs) {
    if (!command) return E_POINTER;
    CFuncDescInfo function;
    HRESULT hr = LoadMember(dispId, function);
    if (FAILED(hr)) return hr;
    const UINT n = function.ParamCount();
    args.clear();
    refs.clear();
    refs.resize(n);
    args.reserve(n);
    platform::ComPtr<IZLCAParameters> params;
    hr = command->get_Params(params.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!params) return E_FAIL;
    LONG count = 0;
    hr = params->get_Count(&count);
    if (FAILED(hr)) return hr;
    for (UINT i = 0; i < n; ++i) {
      platform::ComPtr<IZLCAParameter> param;
      if (FAILED(params->get_ParamByIndex(static_cast<LONG>(i), param.ReleaseAndGetAddressOf())) ||
          !param)
        return E_UNEXPECTED;
      param->get_Value(refs[i].Out());
      platform::Variant arg;
      const auto flags = function.Param(i).Flags();
      if ((flags & PARAMFLAG_FOUT) && !(flags & PARAMFLAG_FIN)) {
        // The callee of an [out] parameter writes it without freeing what
        // it held: the copy keeps its type but no value, so nothing leaks.
        const VARTYPE type = refs[i].vt;
        VariantClear(&refs[i]);
        std::memset(static_cast<VARIANT*>(&refs[i]), 0, sizeof(VARIANT));
        refs[i].vt = type;
      }
      if (flags & PARAMFLAG_FOUT)
        MakeByRefVariant(&refs[i], &arg);
      else
        arg = refs[i];
      args.insert(args.begin(), std::move(arg));
    }
    return S_OK;
  }

  // The response's value set 0 becomes one value per method parameter, named
  // after the command's parameter at that position, then the result.
  HRESULT PutMethodResult(LONG dispId, IZLCACommand* command,
                          const std::vector<platform::Variant>& refs, const VARIANT& returned,
                          VARIANT* result) {
    if (!command) return E_POINTER;
    if (!result) return E_INVALIDARG;
    CFuncDescInfo function;
    HRESULT hr = LoadMember(dispId, function);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLCAParameters> params;
    if (FAILED(command->get_Params(params.ReleaseAndGetAddressOf())) || !params) return E_FAIL;
    platform::ComPtr<IZLCAValues> values;
    hr = ResponseValues(command, values);
    if (FAILED(hr)) return hr;
    values->RemoveAll();
    const UINT n = function.ParamCount();
    for (UINT i = 0; i < n; ++i) {
      platform::ComPtr<IZLCAValue> value;
      hr = CreateMessageValue(value.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      platform::ComPtr<IZLCAParameter> param;
      if (FAILED(params->get_ParamByIndex(static_cast<LONG>(i), param.ReleaseAndGetAddressOf())) ||
          !param)
        return E_UNEXPECTED;
      platform::Bstr name;
      param->get_Name(name.Out());
      value->put_Name(name.Get());
      value->put_Value(i < refs.size() ? static_cast<VARIANT>(refs[i]) : VARIANT{});
      values->Add(value.Get());
    }
    VARTYPE returnType = function.Desc()->elemdescFunc.tdesc.vt;
    if (returnType == VT_USERDEFINED) returnType = 0;
    if (returnType != VT_VOID) {
      hr = AddResultValue(params.Get(), values.Get(), returned);
      if (FAILED(hr)) return hr;
    }
    return UnknownToVariant(command, result);
  }

  HRESULT AddResultValue(IZLCAParameters* params, IZLCAValues* values, const VARIANT& returned) {
    if (!params || !values) return E_FAIL;
    platform::ComPtr<IZLCAValue> value;
    HRESULT hr = CreateMessageValue(value.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    LONG count = 0;
    params->get_Count(&count);
    platform::ComPtr<IZLCAParameter> last;
    if (count <= 0 || FAILED(params->get_ParamByIndex(count - 1, last.ReleaseAndGetAddressOf())) ||
        !last)
      return E_UNEXPECTED;
    platform::Bstr name;
    last->get_Name(name.Out());
    value->put_Name(name.Get());
    value->put_Value(returned);
    return values->Add(value.Get());
  }

  // The topmost ancestor and S_OK, or this object itself and S_FALSE.
  HRESULT GetRoot(IZLBindContext** root) {
    if (!root) return E_POINTER;
    platform::ComPtr<IZLBindContext> top;
    get_Parent(top.ReleaseAndGetAddressOf());
    if (!top) {
      *root = BindContext();
      (*root)->AddRef();
      return S_FALSE;
    }
    for (;;) {
      platform::ComPtr<IZLBindContext> next;
      top->get_Parent(next.ReleaseAndGetAddressOf());
      if (!next) break;
      top = std::move(next);
    }
    *root = top.Detach();
    return S_OK;
  }

  // ---- IKiv2Object: connection, state and commands --------------------------------------
  // The enabled, persist and debug values are stored and reported only.
  HRESULT get_Enabled(VARIANT_BOOL* value) override { return GetLocked(enabled_, value); }
  HRESULT put_Enabled(VARIANT_BOOL value) override { return PutLocked(enabled_, value); }
  HRESULT get_Persist(VARIANT_BOOL* value) override { return GetLocked(persist_, value); }
  HRESULT put_Persist(VARIANT_BOOL value) override { return PutLocked(persist_, value); }
  HRESULT put_LinkSource(BSTR value) override {
    platform::CriticalSectionLock lock(&lock_);
    if (value == linkSource_.Get()) return S_OK;
    if (!value) {
      linkSource_.Reset();
      return S_OK;
    }
    BSTR copy =
        SysAllocStringByteLen(reinterpret_cast<const char*>(value), SysStringByteLen(value));
    if (!copy) return E_OUTOFMEMORY;
    linkSource_.Attach(copy);
    return S_OK;
  }
  HRESULT get_LinkSource(BSTR* value) override {
    if (!value) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    return linkSource_.CopyTo(value);
  }
  HRESULT put_DebugFlags(UINT value) override { return PutLocked(debugFlags_, value); }
  HRESULT get_DebugFlags(UINT* value) override { return GetLocked(debugFlags_, value); }
  HRESULT Connect(LONG* error) override { return ConnectChildren(error); }
  HRESULT Disconnect() override { return DisconnectChildren(); }
  HRESULT get_State(Kiv2ObjectState* value) override { return GetLocked(objectState_, value); }
  HRESULT CreateCommand(ZLCACommandType type, IZLCACommand** command) override {
    if (!command) return E_POINTER;
    *command = nullptr;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"ZKiv2.Command", &clsid);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLCACommand> created;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                            created.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    if (!created) return E_FAIL;
    created->put_CommandType(type);
    *command = created.Detach();
    return S_OK;
  }
  HRESULT ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) override {
    if (!command || !mimeType || !result) return E_POINTER;
    platform::Variant wrapped;
    wrapped.vt = VT_DISPATCH;
    wrapped.pdispVal = command;
    command->AddRef();
    const HRESULT hr = ExecuteCommand(nullptr, wrapped, result);
    if (FAILED(hr)) return hr;
    BSTR mime = SysAllocString(u"application/zlca-message");
    if (!mime) return E_OUTOFMEMORY;
    *mimeType = mime;
    return hr;
  }
  HRESULT CreateQuery(IZLCACommand** query) override {
    if (!query) return E_POINTER;
    return CreateCommand(ZLCACmdQuery, query);
  }
  HRESULT GetSchema(IZLCACommand*, IZLCASchema**) override { return E_NOTIMPL; }
  HRESULT AdviseQuery(IZLCACommand*, LONG*) override { return E_NOTIMPL; }
  HRESULT UnadviseQuery(LONG) override { return E_NOTIMPL; }

  // The object the link source names, else the parent's answer, else this
  // object. The link source is read under the lock and resolved without it:
  // Connect and Disconnect lock parents before children, and asking the
  // parent while holding this object's lock would invert that order.
  HRESULT ResolveLink(IKiv2Object** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    platform::Bstr link;
    get_LinkSource(link.Out());
    if (link.Length() != 0) {
      platform::ComPtr<IZLBindContext> found;
      BindToObject(link.Get(), found.ReleaseAndGetAddressOf());
      if (!found) return E_FAIL;
      return found->QueryInterface(IID_IKiv2Object, reinterpret_cast<void**>(object));
    }
    platform::ComPtr<IZLBindContext> parent;
    get_Parent(parent.ReleaseAndGetAddressOf());
    if (parent) {
      platform::ComPtr<IKiv2Object> linked;
      if (FAILED(parent->QueryInterface(IID_IKiv2Object, linked.ReleaseAndGetVoidAddressOf())))
        return E_NOINTERFACE;
      return linked->ResolveLink(object);
    }
    return this->GetControllingUnknown()->QueryInterface(IID_IKiv2Object,
                                                         reinterpret_cast<void**>(object));
  }
  HRESULT RaiseCommand(IZLCACommand* command) override {
    platform::Variant parameter;
    parameter.vt = VT_DISPATCH;
    parameter.pdispVal = command;
    if (command) command->AddRef();
    return FireEvent(ZL_EVENT_COMMAND, &parameter, nullptr);
  }

  // ---- IZLBindContextPrivate -----------------------------------------------------------
  HRESULT GetID(GUID* id) override {
    if (!id) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    *id = id_;
    return S_OK;
  }
  HRESULT SetID(GUID id) override {
    platform::CriticalSectionLock lock(&lock_);
    id_ = id;
    return S_OK;
  }

  HRESULT GetChildTypes(CAUUID* types) override { return T::ChildClasses().GetChildTypes(types); }

  HRESULT MakeUniqueName(IZLBindContext* child, BSTR requested, BSTR* name) override {
    if (!child) return E_INVALIDARG;
    if (!name) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    return MakeUniqueChildName(children_, child, requested, name);
  }

  // Only an entry that holds the child itself is taken out; one that the new
  // name replaces loses its parent, as a removed child does.
  HRESULT RenameChild(IZLBindContext* child, BSTR name) override {
    if (!child || !name) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    platform::Bstr current;
    child->get_Name(current.Out());
    if (const auto* entry = children_.Find(current.View());
        entry && platform::IsSameObject(entry->Get(), child))
      children_.Remove(current.View());
    const std::u16string_view key = CZLAttributeMap::KeyOf(name);
    if (auto* replaced = children_.Find(key);
        replaced && *replaced && !platform::IsSameObject(replaced->Get(), child))
      (*replaced)->put_Parent(nullptr);
    try {
      children_.Set(key, platform::ComPtr<IZLBindContext>(child));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT QueryParentInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    platform::ComPtr<IZLBindContext> ancestor;
    get_Parent(ancestor.ReleaseAndGetAddressOf());
    while (ancestor) {
      if (SUCCEEDED(ancestor->QueryInterface(iid, object)) && *object) return S_OK;
      *object = nullptr;
      platform::ComPtr<IZLBindContext> next;
      ancestor->get_Parent(next.ReleaseAndGetAddressOf());
      ancestor = std::move(next);
    }
    return E_NOINTERFACE;
  }

  HRESULT CollectDescendants(REFIID iid, IUnknown** array, LONG* count, BOOL recursive) override {
    if (!count) return E_POINTER;
    const LONG limit = *count;
    LONG gathered = 0;
    platform::CriticalSectionLock lock(&lock_);
    children_.ForEach([&](const std::u16string&, const platform::ComPtr<IZLBindContext>& child) {
      if (!child || (array && gathered >= limit)) return;
      platform::ComPtr<IUnknown> wanted;
      if (SUCCEEDED(child->QueryInterface(iid, wanted.ReleaseAndGetVoidAddressOf())) && wanted) {
        if (array) array[gathered] = wanted.Detach();
        ++gathered;
      }
      if (!recursive) return;
      platform::ComPtr<IZLBindContextPrivate> inner;
      if (FAILED(child->QueryInterface(IID_IZLBindContextPrivate,
                                       inner.ReleaseAndGetVoidAddressOf())))
        return;
      LONG more = array ? limit - gathered : 0;
      if (array && more <= 0) return;
      if (SUCCEEDED(inner->CollectDescendants(iid, array ? array + gathered : nullptr, &more,
                                              TRUE)))
        gathered += more;
    });
    *count = gathered;
    return S_OK;
  }

  HRESULT GetKind(LONG* kind) override {
    if (!kind) return E_POINTER;
    *kind = 7;
    return S_OK;
  }

  // ---- Persistence: the map, then the children -----------------------------------------
  HRESULT GetClassID(CLSID* clsid) override { return Persist::GetClassID(clsid); }
  HRESULT IsDirty() override { return S_FALSE; }

  HRESULT InitNew() override {
    GUID id{};
    if (FAILED(T::NewIdentifier(&id))) return E_FAIL;
    platform::CriticalSectionLock lock(&lock_);
    id_ = id;
    platform::Bstr name;
    get_Typename(name.Out());
    name_ = std::move(name);
    return Persist::InitNew();
  }

  HRESULT Save(ULONG flags, IUnknown* node) override {
    platform::CriticalSectionLock lock(&lock_);
    HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMNode> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMNode, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    return SaveChildObjectsToXml(element.Get(), T::ChildrenElementName(), TRUE, children_);
  }

  // A failed child load still leaves every child read so far owned by this
  // object, so none keeps a parent pointer that nothing clears.
  HRESULT Load(ULONG flags, IUnknown* node) override {
    platform::CriticalSectionLock lock(&lock_);
    HRESULT hr = Persist::Load(flags, node);
    if (FAILED(hr)) return hr;
    ChildTypes allowed(*this);
    hr = LoadChildObjectsFromXml(node, T::ChildrenElementName(), nullptr, children_,
                                 allowed.Classes());
    AdoptChildren();
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    platform::CriticalSectionLock lock(&lock_);
    HRESULT hr = Persist::Save(stream, clearDirty);
    if (FAILED(hr)) return hr;
    return SaveChildObjectsToStream(stream, children_);
  }

  HRESULT Load(IStream* stream) override {
    platform::CriticalSectionLock lock(&lock_);
    HRESULT hr = Persist::Load(stream);
    if (FAILED(hr)) return hr;
    ChildTypes allowed(*this);
    hr = LoadChildObjectsFromStream(stream, children_, allowed.Classes());
    AdoptChildren();
    return FAILED(hr) ? hr : S_OK;
  }

  // ---- IPersistFile ----
  // The file's root element is the class's XML element name.
  HRESULT Load(LPCOLESTR fileName, DWORD) override {
    if (!fileName) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    currentFile_.Reset();
    std::u16string root(u"/");
    root += T::XmlTagName();
    const HRESULT hr = LoadObjectFromXmlFile(this->GetControllingUnknown(), fileName, root.c_str());
    if (FAILED(hr)) return hr;
    currentFile_ = platform::Bstr(fileName);
    return hr;
  }
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
    if (!fileName) return E_INVALIDARG;
    platform::CriticalSectionLock lock(&lock_);
    const HRESULT hr = SaveObjectToXmlFile(this->GetControllingUnknown(), fileName,
                                           T::XmlTagName(), TRUE, TRUE);
    if (SUCCEEDED(hr) && remember) currentFile_ = platform::Bstr(fileName);
    return hr;
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT GetCurFile(LPOLESTR* fileName) override {
    if (!fileName) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    const std::u16string_view current = currentFile_.View();
    const std::size_t bytes = (current.size() + 1) * sizeof(OLECHAR);
    *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*fileName) return E_OUTOFMEMORY;
    std::char_traits<OLECHAR>::copy(*fileName, current.data(), current.size());
    (*fileName)[current.size()] = 0;
    return S_OK;
  }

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

  // ---- ISpecifyPropertyPages, IZLCAMethodInfo, IKiv2CommandPages ----------------------------
  HRESULT GetPages(CAUUID* pages) override {
    return GetXmlPropMapPages(T::GetXmlPropMap(nullptr), pages);
  }
  HRESULT DescribeMethods(IZLCAMessage** message) override {
    if (!message) return E_POINTER;
    *message = nullptr;
    platform::ComPtr<IDispatch> self;
    const HRESULT hr = OwnDispatch(self);
    if (FAILED(hr)) return hr;
    return DescribeDispatchMethods(self.Get(), T::MethodMap(), message);
  }
  HRESULT GetCommandPages(IZLCACommand*, CAUUID*) override { return E_NOTIMPL; }

  // ---- IZLPrivateData ------------------------------------------------------------------
  HRESULT SetPrivateData(REFGUID key, void* data, DWORD size, DWORD) override {
    return privateData_.SetPrivateData(key, data, size);
  }
  HRESULT GetPrivateData(REFGUID key, void* data, DWORD* size) override {
    return privateData_.GetPrivateData(key, data, size);
  }
  HRESULT FreePrivateData(REFGUID key) override { return privateData_.FreePrivateData(key); }

  // ---- IZLFileType ---------------------------------------------------------------------
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT GetDefaultExtension(BSTR* extension) override {
    if (!extension) return E_POINTER;
    *extension = nullptr;
    if (!T::FilePattern()) return E_NOTIMPL;
    return FilePatternDefaultExtension(T::FilePattern(), extension);
  }
  HRESULT GetFilePattern(BSTR* pattern) override {
    if (!pattern) return E_POINTER;
    *pattern = nullptr;
    if (!T::FilePattern()) return E_NOTIMPL;
    *pattern = SysAllocString(T::FilePattern());
    return *pattern ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetFilterText(BSTR* filter) override {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!T::FilePattern()) return E_NOTIMPL;
    const HRESULT hr = LoadStringResourceBstr(T::kFilterTextId, filter);
    return hr == E_NOTIMPL ? S_OK : hr;
  }
  HRESULT IsFileOfType(BSTR path) override {
    if (!path) return E_POINTER;
    if (!T::FilePattern()) return E_NOTIMPL;
    return FilePatternMatches(T::FilePattern(), path);
  }

  // ---- Members other classes call ------------------------------------------------------
  // Asks the parent to let this object go, when it lives under a driver
  // manager: S_OK, or S_FALSE without a parent or when the parent refuses;
  // E_FAIL when no ancestor is a driver manager.
  HRESULT RemoveFromParent() {
    platform::ComPtr<IKiv2DriverManager> manager;
    if (FAILED(QueryParentInterface(IID_IKiv2DriverManager, manager.ReleaseAndGetVoidAddressOf())))
      return E_FAIL;
    platform::ComPtr<IZLBindContext> parent;
    get_Parent(parent.ReleaseAndGetAddressOf());
    if (!parent || FAILED(parent->RemoveChild(BindContext()))) return S_FALSE;
    return S_OK;
  }

  bool HasParent() {
    platform::CriticalSectionLock lock(&parentLock_);
    return parent_ != nullptr;
  }

  // ---- Connection ----------------------------------------------------------------------
  // Announces the connection before taking the lock, connects every child
  // that answers IKiv2Object in child order (their failures ignored) and
  // records the state. Classes with connection work of their own end their
  // Connect with it.
  HRESULT ConnectChildren(LONG* error) {
    if (error) *error = 0;
    if (HasSinks()) FireEvent(ZL_EVENT_CONNECTED, nullptr, nullptr);
    platform::CriticalSectionLock lock(&lock_);
    ForEachConnectable([](IKiv2Object* child) { child->Connect(nullptr); });
    objectState_ = Kiv2StateConnected;
    InterlockedExchange(&bindState_, 1);
    return S_OK;
  }

  // Disconnects every child, records the state and announces it last, each
  // with the object lock released: a child's disconnect clears its own
  // sinks, which waits for their callbacks, and a callback may take this
  // object's lock on another thread. Classes with connection work of their
  // own begin their Disconnect with it.
  HRESULT DisconnectChildren() {
    std::vector<platform::ComPtr<IKiv2Object>> children;
    {
      platform::CriticalSectionLock lock(&lock_);
      ForEachConnectable([&children](IKiv2Object* child) { children.emplace_back(child); });
    }
    for (const platform::ComPtr<IKiv2Object>& child : children) child->Disconnect();
    {
      platform::CriticalSectionLock lock(&lock_);
      objectState_ = Kiv2StateNone;
      InterlockedExchange(&bindState_, 0);
    }
    if (HasSinks()) FireEvent(ZL_EVENT_DISCONNECTED, nullptr, nullptr);
    return S_OK;
  }

  // ---- Overridable tree operations -----------------------------------------------------
  virtual void DetachChildren() {
    platform::CriticalSectionLock lock(&lock_);
    children_.ForEach([](const std::u16string&, const platform::ComPtr<IZLBindContext>& child) {
      if (child) child->put_Parent(nullptr);
    });
  }
  virtual HRESULT OpenChildren() { return ForEachChild(&IZLBindContext::Open); }
  virtual HRESULT CloseChildren() { return ForEachChild(&IZLBindContext::Close); }

 protected:
  CKiv2ObjectImpl() noexcept {
    const bool object = InitializeCriticalSectionAndSpinCount(&lock_, 0) != FALSE;
    const bool parent = InitializeCriticalSectionAndSpinCount(&parentLock_, 0) != FALSE;
    locksReady_ = object && parent;
  }

  // The children lose their parent before the map lets them go, so none is
  // left pointing at this object.
  ~CKiv2ObjectImpl() {
    marshaler_.Reset();
    if (!locksReady_) return;
    DetachOwnChildren();
    {
      platform::CriticalSectionLock lock(&parentLock_);
      parent_ = nullptr;
    }
    children_.RemoveAll();
    name_.Reset();
    attributes_.RemoveAll();
    DeleteCriticalSection(&parentLock_);
    DeleteCriticalSection(&lock_);
  }

  T* Self() noexcept { return static_cast<T*>(this); }
  IZLBindContext* BindContext() noexcept { return static_cast<I*>(this); }

  // Children and the names they are filed under; guarded by the object lock.
  ZLChildObjectMap children_;
  // The bind-context state, written by Connect and Disconnect.
  LONG volatile bindState_ = 0;

 private:
  friend T;

  // The classes this object accepts as children, for one load.
  class ChildTypes {
   public:
    explicit ChildTypes(CKiv2ObjectImpl& owner) noexcept {
      if (FAILED(owner.Self()->GetChildTypes(&types_))) types_ = {};
      set_.classes = std::span<const CLSID>(types_.pElems, types_.pElems ? types_.cElems : 0);
      set_.requiredInterface = &IID_IZLBindContext;
    }
    ~ChildTypes() { CoTaskMemFree(types_.pElems); }
    ChildTypes(const ChildTypes&) = delete;
    ChildTypes& operator=(const ChildTypes&) = delete;
    const CZLAllowedClasses* Classes() const noexcept { return &set_; }

   private:
    CAUUID types_{};
    CZLAllowedClasses set_{};
  };

  // The local execution: the command's ElementID selects a property command
  // or names the method to call.
  HRESULT ExecuteLocally(const VARIANT& command, VARIANT* result) {
    HRESULT hr = EnsureMemberMap();
    if (FAILED(hr)) return hr;
    if (!IsCommandVariant(command)) return E_INVALIDARG;
    IUnknown* object = command.vt == VT_UNKNOWN ? command.punkVal : command.pdispVal;
    platform::ComPtr<IZLCACommand> cmd;
    hr = object->QueryInterface(IID_IZLCACommand, cmd.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    LONG id = 0;
    hr = ElementIdAsInt32(cmd.Get(), &id);
    if (FAILED(hr)) return hr;
    switch (id) {
      case ZLCACmdIdGetProperties: return ExecuteGetProperties(cmd.Get(), result);
      case ZLCACmdIdSetProperties: return ExecuteSetProperties(cmd.Get(), result);
      case ZLCACmdIdGetPropertyValues: return ExecuteGetPropertyValues(cmd.Get(), result);
      case ZLCACmdIdSetPropertyValues: return ExecuteSetPropertyValues(cmd.Get(), result);
      default: return ExecuteMethod(id, cmd.Get(), result);
    }
  }

  HRESULT OwnDispatch(platform::ComPtr<IDispatch>& self) {
    HRESULT hr = this->GetControllingUnknown()->QueryInterface(IID_IDispatch,
                                                              self.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr) && !self) return E_NOINTERFACE;
    return hr;
  }

  // A command may live without a response: then there is nothing to answer in.
  static HRESULT ResponseValues(IZLCACommand* command, platform::ComPtr<IZLCAValues>& values) {
    platform::ComPtr<IZLCAResponse> response;
    HRESULT hr = command->get_Response(response.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!response) return E_FAIL;
    hr = response->get_Values(values.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return values ? S_OK : E_FAIL;
  }

  // By DISPID, or by name when the DISPID is 0.
  static HRESULT ReadProperty(IDispatch* self, LONG id, BSTR name, platform::Variant& value) {
    if (id == 0) {
      LPOLESTR names[] = {name};
      HRESULT hr = self->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id);
      if (FAILED(hr)) return hr;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return self->Invoke(id, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, value.Out(), nullptr,
                        nullptr);
  }

  // Only methods are called this way: a DISPID the type information does not
  // list, or one of a property, is no member a command can call.
  HRESULT LoadMember(LONG dispId, CFuncDescInfo& function) {
    HRESULT hr = EnsureMemberMap();
    if (FAILED(hr)) return hr;
    const auto found = memberMap_.find(dispId);
    if (found == memberMap_.end()) return DISP_E_MEMBERNOTFOUND;
    hr = function.Load(memberTypeInfo_.Get(), found->second);
    if (FAILED(hr)) return hr;
    if (function.Desc()->invkind != INVOKE_FUNC) return DISP_E_MEMBERNOTFOUND;
    return S_OK;
  }

  static HRESULT HandOut(const platform::ComPtr<IZLBindContext>& child,
                         IZLBindContext** value) noexcept {
    if (!child) return E_FAIL;
    *value = child.Get();
    child->AddRef();
    return S_OK;
  }

  template <class Value, class Out>
  HRESULT GetLocked(const Value& field, Out* value) {
    if (!value) return E_POINTER;
    platform::CriticalSectionLock lock(&lock_);
    *value = field;
    return S_OK;
  }
  template <class Value>
  HRESULT PutLocked(Value& field, Value value) {
    platform::CriticalSectionLock lock(&lock_);
    field = value;
    return S_OK;
  }

  template <class F>
  void ForEachConnectable(F&& operation) {
    children_.ForEach([&](const std::u16string&, const platform::ComPtr<IZLBindContext>& child) {
      platform::ComPtr<IKiv2Object> connectable;
      if (child && SUCCEEDED(child->QueryInterface(IID_IKiv2Object,
                                                   connectable.ReleaseAndGetVoidAddressOf())))
        operation(connectable.Get());
    });
  }

  static platform::Bstr Join(std::u16string_view first, std::u16string_view second) {
    std::u16string joined(first);
    joined += second;
    return platform::Bstr(joined);
  }

  void AdoptChildren() {
    IZLBindContext* self = BindContext();
    children_.ForEach([self](const std::u16string&, const platform::ComPtr<IZLBindContext>& child) {
      if (child) child->put_Parent(self);
    });
  }

  void DetachOwnChildren() noexcept {
    children_.ForEach([](const std::u16string&, const platform::ComPtr<IZLBindContext>& child) {
      if (child) child->put_Parent(nullptr);
    });
  }

  HRESULT ForEachChild(HRESULT (IZLBindContext::*operation)()) {
    platform::CriticalSectionLock lock(&lock_);
    HRESULT result = S_OK;
    children_.ForEach([&](const std::u16string&, const platform::ComPtr<IZLBindContext>& child) {
      if (child && FAILED((child.Get()->*operation)())) result = E_FAIL;
    });
    return result;
  }

  CZLAttributeMap attributes_;
  LONG volatile order_ = -1;
  platform::Bstr name_;
  GUID id_{};
  CRITICAL_SECTION parentLock_;
  IZLBindContext* parent_ = nullptr;  // weak: the parent holds this object
  CZLPrivateDataStore privateData_;
  CRITICAL_SECTION lock_;
  bool locksReady_ = false;
  platform::ComPtr<IUnknown> marshaler_;
  Kiv2ObjectState objectState_ = Kiv2StateNone;
  platform::Bstr linkSource_;
  VARIANT_BOOL enabled_ = VARIANT_TRUE;
  VARIANT_BOOL persist_ = VARIANT_FALSE;
  UINT debugFlags_ = 0;
  platform::Bstr currentFile_;  // the file last loaded, or saved with the remember flag
  // DISPID -> index in the type information, built by the first command.
  std::atomic<bool> memberMapReady_{false};
  std::unordered_map<DISPID, UINT> memberMap_;
  platform::ComPtr<ITypeInfo> memberTypeInfo_;
};
