// Connection points: the container an object offers its event interfaces
// through, the point that keeps the advised sinks, the firing helper, and a
// base class for sinks of event dispinterfaces.
//
//   class Stream : public platform::ComObjectRoot<Stream>,
//                  public platform::DispatchImpl<IZLStream>,
//                  public platform::ConnectionPointContainerImpl {
//     platform::ConnectionPoint events_{*this, DIID__IZLStreamEvents};
//     platform::ConnectionPoint notify_{*this, IID_IPropertyNotifySink,
//                                       platform::ConnectionPoint::Kind::kVtable};
//     ...
//     events_.Fire(DISPID_ZLSE_ONSTATUS, platform::Variant(text));
//     for (auto& sink : notify_.SinksAs<IPropertyNotifySink>()) sink->OnChanged(id);
//   };
//
// Firing takes a snapshot of the sinks (each with a reference) under the
// point's lock and calls them with the lock released, so a sink may unadvise
// itself or advise another while an event is delivered. Only a point for an
// event dispinterface fires: its sinks are IDispatch by definition, while a
// sink of any other interface has no Invoke in its vtable; such a point hands
// its sinks out through SinksAs<I>() for the object to call directly.
#pragma once

#include <atomic>
#include <cassert>
#include <initializer_list>
#include <mutex>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/PlatformInterfaces.h"
#include "platform/affinity.h"
#include "platform/comptr.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/object.h"
#include "platform/variant.h"

namespace platform {

class ConnectionPointContainerImpl;

// What the owner of a point learns of its connections, always with the
// point's lock released (so it may take its own locks and call the point).
class ConnectionObserver {
 public:
  // A new connection, before Advise returns. A failure undoes the advise and
  // is what Advise answers; the connection is not seen by anyone until this
  // has succeeded.
  virtual HRESULT OnAdvise(DWORD cookie, IUnknown* sink) noexcept = 0;
  // A connection that Unadvise has removed; the sink is still referenced.
  virtual void OnUnadvise(DWORD cookie, IUnknown* sink) noexcept = 0;

 protected:
  ~ConnectionObserver() = default;
};

// One event interface of an object. A member of its object: it shares the
// object's reference count, so neither keeps the other alive.
class [[gnu::visibility("default")]] ConnectionPoint final : public IConnectionPoint {
 public:
  // What the point's interface is: an event dispinterface, called through
  // IDispatch::Invoke, or an interface with its own vtable.
  enum class Kind { kDispinterface, kVtable };

  // A point for the event dispinterface `iid` (a DIID_ constant).
  ConnectionPoint(ConnectionPointContainerImpl& container, const IID& iid);
  ConnectionPoint(ConnectionPointContainerImpl& container, const IID& iid, Kind kind);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // Installs the owner's observer (null removes it); it must outlive the
  // point or be removed first.
  void SetObserver(ConnectionObserver* observer) noexcept {
    observer_.store(observer, std::memory_order_release);
  }

  const IID& Iid() const noexcept { return iid_; }
  Kind InterfaceKind() const noexcept { return kind_; }

  // The advised sinks, each as the event interface and with a reference, in
  // the order they were advised.
  std::vector<ComPtr<IUnknown>> Snapshot() const;

  template <class I>
  std::vector<ComPtr<I>> SinksAs() const {
    std::vector<ComPtr<I>> sinks;
    for (const ComPtr<IUnknown>& sink : Snapshot()) sinks.emplace_back(reinterpret_cast<I*>(sink.Get()));
    return sinks;
  }

  // Calls Invoke(dispid, DISPATCH_METHOD) on every sink of an event
  // dispinterface with `args` in declaration order. Returns the last
  // failure of a sink, else S_OK; E_UNEXPECTED (and a log line) on a point
  // of Kind::kVtable, whose sinks are never called.
  HRESULT FireArgs(DISPID dispid, std::span<const VARIANTARG> args) const noexcept;

  template <class... Args>
  HRESULT Fire(DISPID dispid, const Args&... args) const noexcept {
    return CallAtBoundary([&] {
      const Variant values[sizeof...(Args) + 1] = {Variant(args)..., Variant()};
      VARIANTARG raw[sizeof...(Args) + 1];
      for (size_t i = 0; i < sizeof...(Args); ++i) raw[i] = values[i];
      return FireArgs(dispid, std::span<const VARIANTARG>(raw, sizeof...(Args)));
    });
  }

  // IUnknown: the object's.
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetConnectionInterface(IID* pIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

 private:
  struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;  // the sink's event interface
    bool pending;           // the observer has not accepted it yet
  };

  IConnectionPointContainer& container_;
  const IID iid_;
  const Kind kind_;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  DWORD lastCookie_ = 0;
  std::atomic<ConnectionObserver*> observer_{nullptr};
};

// IConnectionPointContainer over the object's ConnectionPoint members,
// which register themselves when they are constructed.
class [[gnu::visibility("default")]] ConnectionPointContainerImpl
    : public IConnectionPointContainer {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

 protected:
  ConnectionPointContainerImpl() = default;
  ~ConnectionPointContainerImpl() = default;

 private:
  friend class ConnectionPoint;
  std::vector<ConnectionPoint*> points_;
};

// ---- Sinks of event dispinterfaces ---------------------------------------------------------
namespace sink_detail {

// Whether a VARIANT of type `vt` (by reference already removed) may reach a
// handler parameter of type P, and the value it gives.
template <class P>
struct Arg;

template <VARTYPE... Vts>
constexpr bool OneOf(VARTYPE vt) noexcept {
  return ((vt == Vts) || ...);
}

#define ZL_SINK_SCALAR(Type, member, ...)                                              \
  template <>                                                                          \
  struct Arg<Type> {                                                                   \
    static bool Accepts(VARTYPE vt) noexcept { return OneOf<__VA_ARGS__>(vt); }        \
    using Value = Type;                                                                \
    static Value Get(const VARIANT& v) noexcept {                                      \
      return (v.vt & VT_BYREF) ? *static_cast<const Value*>(v.byref) : v.member;       \
    }                                                                                  \
  }
ZL_SINK_SCALAR(LONG, lVal, VT_I4, VT_INT);
ZL_SINK_SCALAR(ULONG, ulVal, VT_UI4, VT_UINT);
ZL_SINK_SCALAR(SHORT, iVal, VT_I2, VT_BOOL);
ZL_SINK_SCALAR(USHORT, uiVal, VT_UI2);
ZL_SINK_SCALAR(BYTE, bVal, VT_UI1);
ZL_SINK_SCALAR(CHAR, cVal, VT_I1);
ZL_SINK_SCALAR(LONGLONG, llVal, VT_I8);
ZL_SINK_SCALAR(FLOAT, fltVal, VT_R4);
ZL_SINK_SCALAR(DOUBLE, dblVal, VT_R8, VT_DATE);
ZL_SINK_SCALAR(BSTR, bstrVal, VT_BSTR);
ZL_SINK_SCALAR(IUnknown*, punkVal, VT_UNKNOWN, VT_DISPATCH);
ZL_SINK_SCALAR(IDispatch*, pdispVal, VT_DISPATCH);
#undef ZL_SINK_SCALAR

// A VARIANT parameter takes anything, as it was passed.
template <>
struct Arg<VARIANT> {
  static bool Accepts(VARTYPE) noexcept { return true; }
  static const VARIANT& Get(const VARIANT& v) noexcept { return v; }
};

// Enumerations travel as VT_I4.
template <class P>
  requires std::is_enum_v<P>
struct Arg<P> {
  static bool Accepts(VARTYPE vt) noexcept { return vt == VT_I4; }
  static P Get(const VARIANT& v) noexcept { return static_cast<P>(Arg<LONG>::Get(v)); }
};

template <class P>
using Plain = std::remove_cvref_t<P>;

template <class T, class... P, size_t... I>
HRESULT Call(HRESULT (T::*member)(P...), T& sink, const DISPPARAMS& params, UINT* argErr,
             std::index_sequence<I...>) noexcept {
  constexpr UINT count = sizeof...(P);
  if (params.cArgs != count || params.cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
  if (count > 0 && !params.rgvarg) return E_INVALIDARG;
  // Arguments lie in reverse order: parameter i is rgvarg[count - 1 - i].
  UINT bad = count;
  static_cast<void>(((Arg<Plain<P>>::Accepts(params.rgvarg[count - 1 - I].vt & ~VT_BYREF) ||
                      (bad = I, false)) &&
                     ...));
  if (bad != count) {
    if (argErr) *argErr = count - 1 - bad;
    return DISP_E_TYPEMISMATCH;
  }
  return CallAtBoundary(
      [&] { return (sink.*member)(Arg<Plain<P>>::Get(params.rgvarg[count - 1 - I])...); });
}

template <class T, class... P>
HRESULT Call(HRESULT (T::*member)(P...), T& sink, const DISPPARAMS& params,
             UINT* argErr) noexcept {
  return Call(member, sink, params, argErr, std::index_sequence_for<P...>{});
}

}  // namespace sink_detail

// One row of a sink's handler table.
template <class T>
struct SinkHandler {
  DISPID dispid;
  HRESULT (*call)(T& sink, const DISPPARAMS& params, UINT* argErr) noexcept;
};

// Base of a sink for one event dispinterface (IID `Diid`). T derives from
// it, lists its handlers in a static SinkMap() and is created with the
// object template:
//
//   class Monitor : public platform::EventSink<Monitor, DIID__IZLStreamEvents> {
//    public:
//     static std::span<const platform::SinkHandler<Monitor>> SinkMap() noexcept {
//       static constexpr platform::SinkHandler<Monitor> map[] = {
//           Handle<&Monitor::OnStatus>(DISPID_ZLSE_ONSTATUS),
//       };
//       return map;
//     }
//     HRESULT OnStatus(const VARIANT& status);
//   };
//
// Invoke checks each argument against the handler's parameter type (a
// reference is followed; a VARIANT parameter takes anything) and returns the
// handler's result; an event without a handler answers S_OK.
//
// A sink is thread-affine (platform/affinity.h): its handlers always run on
// the thread that created it, which must serve a loop (a platform loop or the
// GUI thread's Qt loop). An Invoke from another thread is synchronous: the
// firing thread blocks until the home thread has run the handler and gets the
// handler's result, as a call into another apartment did, while still serving
// its own loop so that a handler calling back cannot deadlock. When the home
// thread has ended the call answers RPC_S_SERVER_UNAVAILABLE. A sink made with
// ThreadAffinity::Mode::FreeThreaded runs its handlers on the firing thread.
template <class T, const IID& Diid>
class EventSink : public ComObjectRoot<T>, public IDispatch, public IThreadAffine {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        ComObjectRoot<T>::template Interface<IDispatch>(),
        {&Diid, &AsDispatch, nullptr},
        {&IID_IThreadAffine, nullptr, &QueryAffine},
    };
    return map;
  }

  HRESULT GetHomeThread(DWORD* threadId) override {
    if (!threadId) return E_POINTER;
    *threadId = affinity_.Home();
    return S_OK;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override {
    if (!affinity_.IsAway()) return InvokeHere(dispid, params, result, argErr);
    return InvokeOnHomeThread(affinity_.Home(),
                              [&] { return InvokeHere(dispid, params, result, argErr); });
  }

 protected:
  explicit EventSink(ThreadAffinity::Mode mode = ThreadAffinity::Mode::HomeThread) noexcept
      : affinity_(mode) {}
  ~EventSink() = default;

  template <auto Member>
  static constexpr SinkHandler<T> Handle(DISPID dispid) noexcept {
    return {dispid, [](T& sink, const DISPPARAMS& params, UINT* argErr) noexcept {
              return sink_detail::Call(Member, sink, params, argErr);
            }};
  }

 private:
  HRESULT InvokeHere(DISPID dispid, DISPPARAMS* params, VARIANT* result, UINT* argErr) noexcept {
    assert(!affinity_.IsAway());
    if (result) VariantInit(result);
    const DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (const SinkHandler<T>& handler : T::SinkMap()) {
      if (handler.dispid == dispid)
        return handler.call(static_cast<T&>(*this), params ? *params : none, argErr);
    }
    return S_OK;
  }

  static IUnknown* AsDispatch(void* object) noexcept {
    return static_cast<IDispatch*>(static_cast<T*>(object));
  }
  // A free-threaded sink does not answer the marker.
  static HRESULT QueryAffine(void* object, REFIID, void** out) noexcept {
    EventSink& sink = *static_cast<T*>(object);
    if (!sink.affinity_.IsAffine()) return E_NOINTERFACE;
    IThreadAffine* affine = &sink;
    affine->AddRef();
    *out = affine;
    return S_OK;
  }

  const ThreadAffinity affinity_;
};

}  // namespace platform
