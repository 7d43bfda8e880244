/*
 * Implements a stream object that does no input or output itself but keeps one transport object
 * and passes calls on to it. Setting `Type` or loading saved data leads to BindTransport, which
 * creates the transport, moves the former one's settings and sinks over and swaps the pointer; the
 * forwarded members fetch that pointer through Transport() on each call. Sinks are kept in records
 * that pair the client's cookie with the transport's, so that they can be advised again after a
 * swap. Where both locks are taken, bindingLock_ comes first and objectLock_ second. Until a type
 * is bound, the forwarded members answer E_POINTER.
 */
#include "CZLStream.h"

#include <algorithm>

#include "CZLAllowedClasses.h"
#include "CZLCritSecLock.h"
#include "StreamClassIds.h"
#include "StreamPersistence.h"
#include "WriteProductVersionKeys.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/registrar.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

// The XML Save writes this attribute and the XML Load looks for it; with another name, elements
// saved earlier would load as if they had no transport.
constexpr OLECHAR kStreamType[] = u"streamtype";
// CopyStreamSettings walks every id from the first to the last, 21 in all (1001 to 1021). A
// property whose id lies outside this range is not carried over when `Type` changes.
constexpr DISPID kFirstCommonDispid = DISPID_ZLS_ENABLE;     // 1001
constexpr DISPID kLastCommonDispid = DISPID_ZLS_SESSIONKEY;  // 1021
constexpr LCID kUserDefaultLocale = 0x400;

// A `Type`, a "streamtype" or a stored class id may name only a transport:
// a class of the transport category that answers IZLStream.
constexpr CATID kTransportCategories[] = {CATID_ZLStream};
constexpr CZLAllowedClasses kTransportClasses{{}, kTransportCategories, &IID_IZLStream, false};

HRESULT RegisterVersionKeys(REFCLSID, bool) {
  // Written when registering and when unregistering; a failure there does
  // not stop the class registration.
  WriteProductVersionKeys(u"ZLStreams", 1, 1, 1825, 1989, u"1.1.1825.1989 ");
  return S_OK;
}

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLStream.1",
    .versionIndependentProgId = u"ZLStreams.ZLStream",
    .friendlyName = u"CZLStream Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
    .hook = &RegisterVersionKeys,
};

// The enumerators the object's points and container hand out: a fixed
// list of connection points, and no connections at all.
class PointEnumerator : public platform::ComObjectRoot<PointEnumerator>,
                        public IEnumConnectionPoints {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IEnumConnectionPoints>()};
    return map;
  }
  // The caller checks `out` beforehand: EnumConnectionPoints and Clone both reject null. The list
  // is taken by value, so a clone gets its own list and position and moves independently of its
  // source.
  static HRESULT Create(std::vector<ComPtr<IConnectionPoint>> points, size_t position,
                        IEnumConnectionPoints** out) noexcept {
    platform::ComObject<PointEnumerator>* created = nullptr;
    const HRESULT hr = platform::ComObject<PointEnumerator>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    created->points_ = std::move(points);
    created->position_ = position;
    return created->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(out));
  }
  HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (!points) return E_POINTER;
    // Hands out as many points as are left. With two points, position 0 and a count of 3, two
    // entries are filled, `fetched` becomes 2, the third entry is left untouched and the result is
    // S_FALSE.
    ULONG given = 0;
    while (given < count && position_ < points_.size()) {
      points[given] = points_[position_++].Get();
      // The caller receives a reference of its own and must release it. For a RoutedPoint that
      // reference counts on the whole stream object.
      points[given++]->AddRef();
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // The step is cut to what is left, so the position stops at the end. With two points and
    // position 1, Skip(5) finds one left, moves to 2 and returns S_FALSE.
    const size_t left = points_.size() - position_;
    position_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    return Create(points_, position_, out);
  }

 private:
  std::vector<ComPtr<IConnectionPoint>> points_;
  // Never exceeds points_.size(); Skip subtracts it from the size and would wrap around otherwise.
  size_t position_ = 0;
};

// An enumerator over an empty list. It has no position, so Reset has nothing to do and Clone
// simply creates another one; Next and Skip succeed fully only for a count of 0.
class NoConnections : public platform::ComObjectRoot<NoConnections>, public IEnumConnections {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IEnumConnections>()};
    return map;
  }
  static HRESULT Create(IEnumConnections** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    platform::ComObject<NoConnections>* created = nullptr;
    const HRESULT hr = platform::ComObject<NoConnections>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    return created->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(out));
  }
  HRESULT Next(ULONG count, CONNECTDATA*, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(IEnumConnections** out) override { return Create(out); }
};

// The transport's own connection point for its events.
HRESULT TransportPoint(IZLStream* transport, ComPtr<IConnectionPoint>& point) noexcept {
  // The point is looked up afresh on each call and not cached, since it belongs to one transport
  // and a change of `Type` replaces that transport. A transport without a connection point
  // container, or without the event point, makes the call fail.
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = transport->QueryInterface(IID_IConnectionPointContainer,
                                         container.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  return container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
}

HRESULT GetProperty(IDispatch* dispatch, DISPID dispid, VARIANT* value) noexcept {
  // A property get through IDispatch passes no arguments; the value comes back in `value`, which
  // the caller owns and clears.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return dispatch->Invoke(dispid, IID_NULL, kUserDefaultLocale, DISPATCH_PROPERTYGET, &none,
                          value, nullptr, nullptr);
}

HRESULT PutProperty(IDispatch* dispatch, DISPID dispid, VARIANT& value) noexcept {
  // IDispatch requires the new value of a property put to be a named argument with the id
  // DISPID_PROPERTYPUT; without that name the call would not be recognised as a put.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  // Object values are put by reference and all others by value, because IDispatch treats the two
  // as different kinds of call. A VT_DISPATCH picture, for example, goes out as
  // DISPATCH_PROPERTYPUTREF, a VT_I4 size as DISPATCH_PROPERTYPUT.
  const bool object = value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH;
  return dispatch->Invoke(dispid, IID_NULL, kUserDefaultLocale,
                          object ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &params,
                          nullptr, nullptr, nullptr);
}

// Carries the settings, named properties and protocols of `from` over to
// `to`. Every single failure is skipped.
HRESULT CopyStreamSettings(IZLStream* to, IZLStream* from) noexcept {
  // Both sides are driven through IDispatch so that one loop can copy properties of different
  // types by id. Lacking IDispatch on either side is the one case that ends the copy early;
  // BindTransport ignores even that result and goes on with the new transport.
  ComPtr<IDispatch> toDispatch;
  ComPtr<IDispatch> fromDispatch;
  if (FAILED(to->QueryInterface(IID_IDispatch, toDispatch.ReleaseAndGetVoidAddressOf())) ||
      FAILED(from->QueryInterface(IID_IDispatch, fromDispatch.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  for (DISPID dispid = kFirstCommonDispid; dispid <= kLastCommonDispid; ++dispid) {
    // Declared inside the loop, so each round starts with an empty value and frees it at the end.
    // An id that cannot be read is passed over, and the result of the put is ignored, which also
    // covers properties that have no setter.
    Variant value;
    if (FAILED(GetProperty(fromDispatch.Get(), dispid, value.Out()))) continue;
    PutProperty(toDispatch.Get(), dispid, value);
  }

  // The new transport's own entries go first, so that it ends up with those of the old one and not
  // a mix of both.
  to->put_NamedPropCount(0);
  LONG count = 0;
  if (SUCCEEDED(from->get_NamedPropCount(&count))) {
    for (LONG i = 0; i < count; ++i) {
      // The store hands an index key back as the entry's name when it has
      // one, so the new store finds or appends it by name.
      Variant key(i);
      Variant value;
      // Only S_OK counts here: a success code such as S_FALSE is not taken as a value to copy.
      if (from->GetNamedProperty(&key, value.Out()) != S_OK) continue;
      to->PutNamedProperty(&key, value);
    }
  }

  // Protocols the new transport may have brought along are dropped before the old one's are added,
  // in their old index order.
  to->RemoveAllProtocols();
  LONG protocols = 0;
  if (SUCCEEDED(from->get_ProtocolCount(&protocols))) {
    for (LONG i = 0; i < protocols; ++i) {
      ComPtr<IZLSProtocol> old;
      if (FAILED(from->GetProtocol(Variant(i), old.ReleaseAndGetAddressOf())) || !old) continue;
      Bstr id;
      if (FAILED(old->get_ProtocolID(id.Out()))) continue;
      // The protocol object itself is not moved. A new one with the same id is created in the new
      // transport and given the old one's state, so a client's pointer to a protocol from before
      // the change does not refer to the one now in use.
      ComPtr<IZLSProtocol> added;
      if (FAILED(to->AddProtocol(id.Get(), added.ReleaseAndGetAddressOf())) || !added) continue;
      CopyObjectState(added.Get(), old.Get());
    }
  }
  return S_OK;
}

}  // namespace

const platform::ClassRegistration& CZLStream::Registration() noexcept { return kRegistration; }

XmlPropMapEntry* CZLStream::GetXmlPropMap(ULONG* count) noexcept {
  // Built once, on the first call, and shared by all objects of the class; callers get a pointer
  // into this static map and must not free it.
  static auto map = MakeXmlPropMap();
  return XmlPropMapOf(map, count);
}

void CZLStream::FinalRelease() noexcept {
  // Sinks advised through the object leave the transport with it, even when
  // another client keeps the transport.
  CZLCritSecLock binding(bindingLock_);
  // This local reference outlives objectLock_ below, because locals are destroyed in reverse
  // order. Resetting transport_ therefore never drops the last reference to the transport while
  // that lock is held.
  const ComPtr<IZLStream> transport = Transport();
  if (transport) UnadviseTransportSinks(transport.Get());
  CZLCritSecLock lock(objectLock_);
  records_.clear();
  transport_.Reset();
}

ComPtr<IZLStream> CZLStream::Transport() noexcept {
  // The copy is made under the lock, so the pointer cannot be swapped and released between reading
  // it and taking the reference. The lock ends with this method, and callers then use the
  // transport without it.
  CZLCritSecLock lock(objectLock_);
  return transport_;
}

HRESULT CZLStream::QueryTransport(REFIID iid, void** out) {
  // Serves the interface map's entries for transport-specific interfaces, so which of them the
  // object answers depends on the bound type. The pointer handed out leads straight to the
  // transport: a client that keeps it across a change of `Type` still talks to the former
  // transport.
  const ComPtr<IZLStream> transport = Transport();
  if (!transport) return E_NOINTERFACE;
  return transport->QueryInterface(iid, out);
}

// ---- The object's own IZLStream members -----------------------------------------------------

HRESULT CZLStream::get_Type(VARIANT* pVal) {
  // The answer is the transport's own, so the type cannot be read before one has been bound.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Type(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Type(VARIANT newVal) {
  // Held for the whole rebind, so that two type changes, or a change and an Advise, cannot
  // interleave. BindTransport does not take this lock itself and relies on its callers, here and
  // in both Load methods.
  CZLCritSecLock binding(bindingLock_);
  return BindTransport(newVal);
}

HRESULT CZLStream::get_IsOpen(VARIANT_BOOL* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  if (transport) return transport->get_IsOpen(pVal);
  // Without a transport the stream counts as closed, and a null `pVal` is then accepted without an
  // error.
  if (pVal) *pVal = VARIANT_FALSE;
  return S_OK;
}

HRESULT CZLStream::Close() {
  const ComPtr<IZLStream> transport = Transport();
  // With no transport there is nothing to close, so this succeeds, unlike Open, which returns
  // E_POINTER in that case.
  return transport ? transport->Close() : S_OK;
}

HRESULT CZLStream::BindTransport(const VARIANT& type) noexcept {
  // Runs with bindingLock_ held by the caller. This reference also keeps the former transport
  // alive through the copying and the swap; it is given up only on return, after objectLock_ has
  // been left.
  const ComPtr<IZLStream> current = Transport();
  if (current) {
    // The type of an open stream never changes, not even to its own class.
    VARIANT_BOOL open = VARIANT_FALSE;
    const HRESULT hr = get_IsOpen(&open);
    if (FAILED(hr)) return hr;
    if (open) return E_FAIL;
  }
  Variant value;
  // Follows a by-reference variant, as scripts often pass, down to its value and makes a copy. The
  // same copy later goes to the new transport's put_Type.
  HRESULT hr = VariantCopyInd(&value, &type);
  if (FAILED(hr)) return hr;
  CLSID wanted{};
  hr = VariantToClsid(value, &wanted);
  if (FAILED(hr)) return hr;
  // Naming this class itself would make the stream forward to another object of its own kind
  // instead of to a transport.
  if (IsEqualCLSID(wanted, CLSID_CZLStream)) return E_INVALIDARG;

  // Stays CLSID_NULL when there is no transport or when its type cannot be read. In the second
  // case a request for the same class counts as a change and creates a new transport.
  CLSID bound = CLSID_NULL;
  if (current) {
    Variant currentType;
    if (SUCCEEDED(current->get_Type(currentType.Out()))) {
      hr = VariantToClsid(currentType, &bound);
      if (FAILED(hr)) return hr;
    }
  }
  // Setting the type already bound keeps the transport with its state and sinks. A null class with
  // nothing bound also ends here, successfully and without a transport.
  if (IsEqualCLSID(wanted, bound)) return S_OK;

  ComPtr<IUnknown> created;
  hr = CZLAllowedClasses::Create(&kTransportClasses, wanted, created.ReleaseAndGetAddressOf());
  // A refused class keeps its own error code, while every other failure to create the transport,
  // or to get IZLStream from it, becomes E_FAIL. Until this point nothing has been altered, so the
  // former transport stays bound with its sinks.
  if (hr == E_ACCESSDENIED) return hr;
  ComPtr<IZLStream> transport;
  if (FAILED(hr) ||
      FAILED(created->QueryInterface(IID_IZLStream, transport.ReleaseAndGetVoidAddressOf())))
    return E_FAIL;

  // The sinks leave the old transport before the settings are copied and join the new one only
  // after the swap, so they are attached to neither transport while the copying goes on.
  if (current) {
    UnadviseTransportSinks(current.Get());
    CopyStreamSettings(transport.Get(), current.Get());
  }
  {
    CZLCritSecLock lock(objectLock_);
    transport_ = transport;
  }
  AdviseTransportSinks(transport.Get());
  // Comes last and decides the result, but its failure undoes nothing: the new transport is
  // already bound by then, with the settings and sinks moved to it.
  return transport->put_Type(value);
}

// ---- Sinks -------------------------------------------------------------------------------------

HRESULT CZLStream::AdviseSink(IUnknown* sink, ULONG* cookie) noexcept {
  CZLCritSecLock binding(bindingLock_);
  // Both RoutedPoint objects end up here. The cookie is set to 0 first, so after any later failure
  // the caller holds a value that was never given out; the first real cookie is 1.
  if (!cookie) return E_POINTER;
  *cookie = 0;
  const ComPtr<IZLStream> transport = Transport();
  if (!transport || !sink) return E_POINTER;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = TransportPoint(transport.Get(), point);
  if (FAILED(hr)) return hr;
  AdviseRecord record;
  hr = point->Advise(sink, &record.transportCookie);
  if (FAILED(hr)) return hr;
  record.advised = true;
  // The client gets this number and not the transport's cookie, because the latter changes with
  // every retype. If the transport gave 7 and the client got 3, a new transport may give 1, yet
  // the client still unadvises with 3.
  record.clientCookie = ++lastCookie_;
  record.sink = ComPtr<IUnknown>(sink);
  try {
    CZLCritSecLock lock(objectLock_);
    records_.push_back(record);
  } catch (...) {
    // The transport already has the sink at this point. Without this call it would go on firing
    // events to a sink that has no record and that no client cookie could remove.
    point->Unadvise(record.transportCookie);
    return E_OUTOFMEMORY;
  }
  *cookie = record.clientCookie;
  return S_OK;
}

HRESULT CZLStream::UnadviseSink(ULONG cookie) noexcept {
  CZLCritSecLock binding(bindingLock_);
  const ComPtr<IZLStream> transport = Transport();
  if (!transport) return E_POINTER;
  // Searching without objectLock_ is enough here, since whatever changes the records holds
  // bindingLock_, which this method has taken.
  const auto found = std::find_if(records_.begin(), records_.end(), [cookie](const auto& r) {
    return r.clientCookie == cookie;
  });
  if (found == records_.end()) return CONNECT_E_NOCONNECTION;
  // A record whose sink could not be advised on the current transport has nothing to undo there
  // and is just dropped.
  if (found->advised) {
    ComPtr<IConnectionPoint> point;
    HRESULT hr = TransportPoint(transport.Get(), point);
    if (SUCCEEDED(hr)) hr = point->Unadvise(found->transportCookie);
    // The record is kept when the transport refuses, so the cookie stays valid and the client can
    // try again.
    if (FAILED(hr)) return hr;
  }
  CZLCritSecLock lock(objectLock_);
  records_.erase(found);
  return S_OK;
}

void CZLStream::UnadviseTransportSinks(IZLStream* transport) noexcept {
  // The caller holds bindingLock_. The records themselves stay, only marked as not advised, so
  // that AdviseTransportSinks can attach the same sinks to the next transport.
  ComPtr<IConnectionPoint> point;
  if (FAILED(TransportPoint(transport, point))) return;
  for (AdviseRecord& record : records_) {
    if (record.advised) point->Unadvise(record.transportCookie);
    record.advised = false;
  }
}

void CZLStream::AdviseTransportSinks(IZLStream* transport) noexcept {
  ComPtr<IConnectionPoint> point;
  // The caller holds bindingLock_. If the transport has no event point, or refuses a sink, the
  // record remains with `advised` false and cookie 0: the client's cookie stays valid, and the
  // sink gets another chance at the next change of `Type`.
  const bool found = SUCCEEDED(TransportPoint(transport, point));
  for (AdviseRecord& record : records_) {
    ULONG cookie = 0;
    record.advised = found && SUCCEEDED(point->Advise(record.sink.Get(), &cookie));
    record.transportCookie = record.advised ? cookie : 0;
  }
}

HRESULT CZLStream::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  try {
    // The order is fixed, the event point first and the property notify point second. Building the
    // list allocates memory, and the handler below keeps that exception from crossing the COM
    // boundary.
    return PointEnumerator::Create({ComPtr<IConnectionPoint>(&eventsPoint_),
                                    ComPtr<IConnectionPoint>(&notifyPoint_)},
                                   0, ppEnum);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CZLStream::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  RoutedPoint* point = IsEqualIID(riid, DIID__IZLStreamEvents)    ? &eventsPoint_
                       : IsEqualIID(riid, IID_IPropertyNotifySink) ? &notifyPoint_
                                                                    : nullptr;
  if (!point) return CONNECT_E_NOCONNECTION;
  // The caller owns this reference. The points are members of the stream, so it keeps the whole
  // object alive and not the point alone.
  point->AddRef();
  *ppCP = point;
  return S_OK;
}

HRESULT CZLStream::RoutedPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A point answers only for itself; the way back to the stream's other interfaces is
  // GetConnectionPointContainer.
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint))
    return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IConnectionPoint*>(this);
  return S_OK;
}

// The point is embedded in the stream and has no count of its own. Counting on the controlling
// unknown means a client that holds just a point still keeps the stream, and so the point, from
// being destroyed.
ULONG CZLStream::RoutedPoint::AddRef() { return owner_.GetControllingUnknown()->AddRef(); }

ULONG CZLStream::RoutedPoint::Release() { return owner_.GetControllingUnknown()->Release(); }

HRESULT CZLStream::RoutedPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT CZLStream::RoutedPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  // The returned container pointer carries a reference that the caller must release.
  owner_.GetControllingUnknown()->AddRef();
  *ppCPC = &owner_;
  return S_OK;
}

HRESULT CZLStream::RoutedPoint::Advise(IUnknown* pUnkSink, ULONG* pdwCookie) {
  return owner_.AdviseSink(pUnkSink, pdwCookie);
}

HRESULT CZLStream::RoutedPoint::Unadvise(ULONG dwCookie) { return owner_.UnadviseSink(dwCookie); }

HRESULT CZLStream::RoutedPoint::EnumConnections(IEnumConnections** ppEnum) {
  // The list is empty even while sinks are advised, so a client cannot use it to find or count
  // them.
  return NoConnections::Create(ppEnum);
}

// ---- XML form --------------------------------------------------------------------------------

HRESULT CZLStream::Save(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  // Keeps the transport from being replaced between writing its type and writing its content,
  // which must belong together.
  CZLCritSecLock binding(bindingLock_);
  const ComPtr<IZLStream> transport = Transport();
  // An empty stream writes nothing and succeeds. The XML Load matches this: an element without the
  // attribute also succeeds and changes nothing.
  if (!transport) return S_OK;
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  Variant type;
  HRESULT hr = transport->get_Type(type.Out());
  if (FAILED(hr)) return hr;
  hr = element->setAttribute(Bstr(kStreamType).Get(), type);
  if (FAILED(hr)) return hr;
  ComPtr<IZLXmlPersist> persist;
  if (FAILED(transport->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  // The transport writes into the same element that already holds the type attribute, not into a
  // child of it.
  return persist->Save(flags, element.Get());
}

HRESULT CZLStream::Load(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  CZLCritSecLock binding(bindingLock_);
  ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  Variant type;
  // A missing attribute gives S_FALSE, not an error code, hence the comparison with S_OK. The
  // stream then keeps whatever transport it has.
  if (element->getAttribute(Bstr(kStreamType).Get(), type.Out()) != S_OK) return S_OK;
  // The transport must exist before its content can be read. An open stream makes this fail, so
  // loading needs a closed one; when the class is already bound, the content is loaded into the
  // existing transport.
  HRESULT hr = BindTransport(type);
  if (FAILED(hr)) return hr;
  const ComPtr<IZLStream> transport = Transport();
  ComPtr<IZLXmlPersist> persist;
  // There can still be no transport after a successful bind, namely when the type names the null
  // class and nothing was bound before.
  if (!transport ||
      FAILED(transport->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return persist->Load(flags, element.Get());
}

// ---- Stream form -----------------------------------------------------------------------------

HRESULT CZLStream::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  CZLCritSecLock binding(bindingLock_);
  const ComPtr<IZLStream> transport = Transport();
  // Remains null when there is no transport or its type cannot be read. The null class is then
  // written alone, as a marker that no transport data follows.
  CLSID clsid = CLSID_NULL;
  Variant type;
  if (transport && SUCCEEDED(transport->get_Type(type.Out()))) {
    if (type.vt != VT_BSTR) return E_UNEXPECTED;
    const HRESULT hr = VariantToClsid(type, &clsid);
    if (FAILED(hr)) return hr;
  }
  // The class id goes before the data because Load must know which transport to create before it
  // can hand the rest of the stream to it.
  HRESULT hr = WriteClassStm(stream, clsid);
  if (FAILED(hr)) return hr;
  if (IsEqualCLSID(clsid, CLSID_NULL) || !transport) return S_OK;
  ComPtr<IPersistStreamInit> persist;
  if (FAILED(transport->QueryInterface(IID_IPersistStreamInit,
                                       persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return persist->Save(stream, clearDirty);
}

HRESULT CZLStream::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  CZLCritSecLock binding(bindingLock_);
  CLSID clsid{};
  HRESULT hr = ReadClassStm(stream, &clsid);
  if (FAILED(hr)) return hr;
  // The null class is what Save writes for an empty stream. Nothing follows it, so loading stops
  // here and a transport that is already bound stays as it is.
  if (IsEqualCLSID(clsid, CLSID_NULL)) return S_OK;
  Variant type;
  // The stored class id is turned into the variant form that BindTransport takes and passes on to
  // the transport's put_Type, so a load runs through the same checks as a `Type` set by a client.
  hr = ClsidToProgIdVariant(clsid, type.Out());
  if (FAILED(hr)) return hr;
  hr = BindTransport(type);
  if (FAILED(hr)) return hr;
  const ComPtr<IZLStream> transport = Transport();
  ComPtr<IPersistStreamInit> persist;
  if (!transport || FAILED(transport->QueryInterface(IID_IPersistStreamInit,
                                                     persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  // Reading goes on right behind the class id, where the transport's Save began to write.
  return persist->Load(stream);
}

// ---- Forwarded IZLStream members ---------------------------------------------------------------

HRESULT CZLStream::get_Enable(VARIANT_BOOL* pVal) {
  // The pattern of all forwarded members: take a reference, call, and let it go on return. The
  // reference keeps the transport alive if another thread changes `Type` meanwhile; the call then
  // finishes on the former transport. Arguments are passed on unchecked.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Enable(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Enable(VARIANT_BOOL newVal) {
  // Nothing is remembered here for later: a setting put before a type is bound fails with
  // E_POINTER and is lost, so clients set `Type` first.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_Enable(newVal) : E_POINTER;
}

HRESULT CZLStream::get_Name(BSTR* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Name(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Name(BSTR newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_Name(newVal) : E_POINTER;
}

HRESULT CZLStream::get_BufferSize(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_BufferSize(pVal) : E_POINTER;
}

HRESULT CZLStream::put_BufferSize(LONG newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_BufferSize(newVal) : E_POINTER;
}

HRESULT CZLStream::get_Unicode(VARIANT_BOOL* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Unicode(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Unicode(VARIANT_BOOL newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_Unicode(newVal) : E_POINTER;
}

HRESULT CZLStream::get_BytesSent(LONG* pVal) {
  // The count lives in the transport and has no setter, so it is not carried over; after a change
  // of `Type` this reads the new transport's count.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_BytesSent(pVal) : E_POINTER;
}

HRESULT CZLStream::get_BytesReceived(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_BytesReceived(pVal) : E_POINTER;
}

HRESULT CZLStream::get_Description(BSTR* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Description(pVal) : E_POINTER;
}

HRESULT CZLStream::get_TypeName(BSTR* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_TypeName(pVal) : E_POINTER;
}

HRESULT CZLStream::get_Configuration(BSTR* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Configuration(pVal) : E_POINTER;
}

HRESULT CZLStream::get_Picture(IPicture** pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Picture(pVal) : E_POINTER;
}

HRESULT CZLStream::get_EnableRx(VARIANT_BOOL* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_EnableRx(pVal) : E_POINTER;
}

HRESULT CZLStream::put_EnableRx(VARIANT_BOOL newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_EnableRx(newVal) : E_POINTER;
}

HRESULT CZLStream::get_EnableTx(VARIANT_BOOL* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_EnableTx(pVal) : E_POINTER;
}

HRESULT CZLStream::put_EnableTx(VARIANT_BOOL newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_EnableTx(newVal) : E_POINTER;
}

HRESULT CZLStream::get_Monitor(VARIANT_BOOL* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Monitor(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Monitor(VARIANT_BOOL newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_Monitor(newVal) : E_POINTER;
}

HRESULT CZLStream::get_ProtocolCount(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_ProtocolCount(pVal) : E_POINTER;
}

HRESULT CZLStream::get_Script(BSTR* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Script(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Script(BSTR newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_Script(newVal) : E_POINTER;
}

HRESULT CZLStream::get_NamedPropCount(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_NamedPropCount(pVal) : E_POINTER;
}

HRESULT CZLStream::put_NamedPropCount(LONG newVal) {
  // CopyStreamSettings calls this same member on the new transport, with 0, before it fills in the
  // old entries.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_NamedPropCount(newVal) : E_POINTER;
}

HRESULT CZLStream::get_TxWait(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_TxWait(pVal) : E_POINTER;
}

HRESULT CZLStream::put_TxWait(LONG newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_TxWait(newVal) : E_POINTER;
}

HRESULT CZLStream::get_RxWait(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_RxWait(pVal) : E_POINTER;
}

HRESULT CZLStream::put_RxWait(LONG newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_RxWait(newVal) : E_POINTER;
}

HRESULT CZLStream::get_MaxAsyncEventQueue(LONG* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_MaxAsyncEventQueue(pVal) : E_POINTER;
}

HRESULT CZLStream::put_MaxAsyncEventQueue(LONG newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_MaxAsyncEventQueue(newVal) : E_POINTER;
}

HRESULT CZLStream::get_Encrypted(VARIANT_BOOL* pVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_Encrypted(pVal) : E_POINTER;
}

HRESULT CZLStream::put_Encrypted(VARIANT_BOOL newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_Encrypted(newVal) : E_POINTER;
}

HRESULT CZLStream::get_SessionKey(BSTR* pVal) {
  // Its id ends the range that CopyStreamSettings walks, so the key is offered to the new
  // transport along with the other settings.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->get_SessionKey(pVal) : E_POINTER;
}

HRESULT CZLStream::put_SessionKey(BSTR newVal) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->put_SessionKey(newVal) : E_POINTER;
}

HRESULT CZLStream::Wait(LONG lMS) {
  // No lock of this object is held during the call, so other threads can use or close the stream
  // while this one waits.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->Wait(lMS) : E_POINTER;
}

HRESULT CZLStream::Open() {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->Open() : E_POINTER;
}

HRESULT CZLStream::WriteChar(USHORT wCh) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->WriteChar(wCh) : E_POINTER;
}

HRESULT CZLStream::WriteString(BSTR bstrData) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->WriteString(bstrData) : E_POINTER;
}

HRESULT CZLStream::Write(VARIANT varData) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->Write(varData) : E_POINTER;
}

HRESULT CZLStream::ReadChar(BYTE* pCh) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->ReadChar(pCh) : E_POINTER;
}

HRESULT CZLStream::Read(VARIANT* pvarData, VARIANT* pvarCount) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->Read(pvarData, pvarCount) : E_POINTER;
}

HRESULT CZLStream::ReadPacket(VARIANT* pvarRxData, VARIANT* pvarRxSize, VARIANT varEnd) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->ReadPacket(pvarRxData, pvarRxSize, varEnd) : E_POINTER;
}

HRESULT CZLStream::ReadString(VARIANT* pvarRxData, LONG lMaxSize) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->ReadString(pvarRxData, lMaxSize) : E_POINTER;
}

HRESULT CZLStream::ClearRxQueue() {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->ClearRxQueue() : E_POINTER;
}

HRESULT CZLStream::StreamIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize, VARIANT varEnd) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->StreamIO(varTxData, pvarRxData, pvarRxSize, varEnd) : E_POINTER;
}

HRESULT CZLStream::AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppIZLSProtocol) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->AddProtocol(bstrProtocol, ppIZLSProtocol) : E_POINTER;
}

HRESULT CZLStream::GetProtocol(VARIANT varProtocol, IZLSProtocol** ppIZLSProtocol) {
  // The protocol returned belongs to the transport bound now. After a change of `Type` it has to
  // be fetched again, since the new transport holds newly created protocols.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->GetProtocol(varProtocol, ppIZLSProtocol) : E_POINTER;
}

HRESULT CZLStream::RemoveProtocol(VARIANT varProtocol) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->RemoveProtocol(varProtocol) : E_POINTER;
}

HRESULT CZLStream::RemoveAllProtocols() {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->RemoveAllProtocols() : E_POINTER;
}

HRESULT CZLStream::GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) {
  // The key goes through by pointer, so the transport may rewrite it: an index can come back as
  // the entry's name.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->GetNamedProperty(pvarKey, pvarProperty) : E_POINTER;
}

HRESULT CZLStream::PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->PutNamedProperty(pvarKey, varProperty) : E_POINTER;
}

HRESULT CZLStream::ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->ExecuteNamed(szMethod, pvarParam) : E_POINTER;
}

HRESULT CZLStream::CreateCommand(VARIANT varProtocol, LONG lCmdID, IZLSProtocolCommand** ppIProtocolCmd) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->CreateCommand(varProtocol, lCmdID, ppIProtocolCmd) : E_POINTER;
}

HRESULT CZLStream::SendCommand(VARIANT varProtocol, IZLSProtocolCommand* pIProtocolCmd, IZLSProtocolCommand** ppICmdResp) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->SendCommand(varProtocol, pIProtocolCmd, ppICmdResp) : E_POINTER;
}

HRESULT CZLStream::ReceiveCommand(VARIANT varProtocol, IZLSProtocolCommand** ppICmd) {
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->ReceiveCommand(varProtocol, ppICmd) : E_POINTER;
}

HRESULT CZLStream::AddExistingProtocol(IZLSProtocol* pIZLSProtocol) {
  // Here the transport receives the caller's own protocol object, while a later change of `Type`
  // recreates it from its id and state; from then on the caller's object is no longer the one the
  // stream uses.
  const ComPtr<IZLStream> transport = Transport();
  return transport ? transport->AddExistingProtocol(pIZLSProtocol) : E_POINTER;
}
