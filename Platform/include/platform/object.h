// The object template: implements IUnknown for a class from its interface
// map, with aggregation, the two-stage life cycle and the module lock; the
// class factory and the module's class table behind the four entry points.
//
//   class Clock : public platform::ComObjectRoot<Clock>, public IClock, public IPersist {
//    public:
//     static constexpr bool kAggregatable = true;       // default: refuses an outer unknown
//     static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
//       static constexpr platform::InterfaceEntry map[] = {
//           Interface<IClock>(),                         // the first entry is the identity:
//                                                        // always an Interface<> entry
//           Interface<IPersist>(),
//           AggregateBlind<&Clock::marshaler_>(),
//       };
//       return map;
//     }
//     HRESULT FinalConstruct() noexcept;                 // optional
//     void FinalRelease() noexcept;                      // optional
//     ...
//   };
//
//   const platform::ClassEntry kClasses[] = {platform::ClassEntryFor<Clock>(CLSID_Clock)};
//   ZL_MODULE_ENTRY_POINTS(kClasses)
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/errors.h"

namespace platform {

// ---- The module lock -----------------------------------------------------------------
// Hidden, so that every module (and the program) that includes this header
// counts its own live objects and server locks.
namespace detail {
[[gnu::visibility("hidden")]] inline std::atomic<LONG> moduleLockCount{0};
}  // namespace detail

[[gnu::visibility("hidden")]] inline void LockModule() noexcept {
  detail::moduleLockCount.fetch_add(1, std::memory_order_relaxed);
}
[[gnu::visibility("hidden")]] inline void UnlockModule() noexcept {
  detail::moduleLockCount.fetch_sub(1, std::memory_order_acq_rel);
}
[[gnu::visibility("hidden")]] inline LONG ModuleLockCount() noexcept {
  return detail::moduleLockCount.load(std::memory_order_acquire);
}

// ---- Interface maps --------------------------------------------------------------------
// One entry of a class's interface map. `object` is the class's own `this`.
struct InterfaceEntry {
  const IID* iid;  // null: any IID that no earlier entry answered (a blind entry)
  IUnknown* (*cast)(void* object);                           // the object's own interface
  HRESULT (*forward)(void* object, REFIID iid, void** out);  // used when cast is null
};

// Answers `iid` from the named entries of `Base`'s interface map (blind
// entries skipped), for a forwarding entry by which a derived class takes
// over its base's interfaces. `object` is the derived object.
template <class Base>
HRESULT QueryBaseInterfaceMap(void* object, REFIID iid, void** out) noexcept {
  for (const InterfaceEntry& entry : Base::InterfaceMap()) {
    if (!entry.iid || !IsEqualIID(*entry.iid, iid)) continue;
    if (entry.cast) {
      IUnknown* found = entry.cast(object);
      found->AddRef();
      *out = found;
      return S_OK;
    }
    return entry.forward(object, iid, out);
  }
  return E_NOINTERFACE;
}

template <class T>
class ComObject;
template <class T>
class ComObjectRoot;

// A counted hold on an object's memory; see ComObjectRoot::kKeepAlive.
template <class T>
class KeepAlive {
 public:
  KeepAlive() = default;
  ~KeepAlive() { reset(); }
  KeepAlive(KeepAlive&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  KeepAlive& operator=(KeepAlive&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // Gives the hold back; the last one frees the object after its final release.
  void reset() noexcept;
  T* get() const noexcept;
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  friend class ComObjectRoot<T>;
  explicit KeepAlive(ComObject<T>* object) noexcept : object_(object) {}
  ComObject<T>* object_ = nullptr;
};

namespace detail {
// Ends the process: an object without an identity cannot be handed out.
[[noreturn]] inline void BadInterfaceMap(const char* where) noexcept {
  std::fprintf(stderr, "%s: the interface map must open with an Interface<> entry\n", where);
  std::abort();
}
}  // namespace detail

// Base of every class built with the object template. T derives from it and
// from its interfaces; ComObject<T> supplies the IUnknown methods.
template <class T>
class ComObjectRoot {
 public:
  // Whether an outer unknown may aggregate the class.
  static constexpr bool kAggregatable = false;
  // Whether each live object holds a count on its module (class factories don't).
  static constexpr bool kLocksModule = true;

  // Second construction stage, under a temporary reference. A failure destroys the object.
  HRESULT FinalConstruct() noexcept { return S_OK; }
  // Runs once, on the last Release, before the destructor.
  void FinalRelease() noexcept {}
  // Whether the object's memory may outlive its last COM reference: the
  // class's threads hold keep-alives (TakeKeepAlive) beside the COM count, so
  // that FinalRelease runs at the last Release while the memory (and the
  // destructor) waits for the last keep-alive. A thread that had to be
  // abandoned then runs on without touching freed memory.
  static constexpr bool kKeepAlive = false;

  // The outer unknown when aggregated, else the object's own IUnknown. Not counted.
  IUnknown* GetControllingUnknown() const noexcept { return controlling_; }

  // A keep-alive on the object's memory (only for a class with kKeepAlive).
  // It does not count as a COM reference: it keeps nothing open, and the
  // holder must not call the object's interfaces after its final release.
  KeepAlive<T> TakeKeepAlive() noexcept;

 protected:
  ComObjectRoot() = default;
  ~ComObjectRoot() = default;
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

  // The object itself as interface I; Via names the base to cast through when
  // I is reachable along more than one path (I is a base of several interfaces).
  template <class I, class Via = I>
  static constexpr InterfaceEntry Interface() noexcept {
    return {&IidOf<I>(), &CastTo<I, Via>, nullptr};
  }
  // Forwards `iid` to an aggregated inner object's unknown.
  template <ComPtr<IUnknown> T::*Inner>
  static constexpr InterfaceEntry Aggregate(const IID& iid) noexcept {
    return {&iid, nullptr, &ForwardToInner<Inner>};
  }
  // Forwards any IID not answered by an earlier entry to an inner object.
  template <ComPtr<IUnknown> T::*Inner>
  static constexpr InterfaceEntry AggregateBlind() noexcept {
    return {nullptr, nullptr, &ForwardToInner<Inner>};
  }
  // Answers `iid` with a member function (for special cases, such as handing
  // out another object's interfaces on purpose).
  template <HRESULT (T::*Function)(REFIID, void**)>
  static constexpr InterfaceEntry Call(const IID& iid) noexcept {
    return {&iid, nullptr, &CallMember<Function>};
  }
  template <HRESULT (T::*Function)(REFIID, void**)>
  static constexpr InterfaceEntry CallBlind() noexcept {
    return {nullptr, nullptr, &CallMember<Function>};
  }

 private:
  template <class>
  friend class ComObject;

  template <class I, class Via>
  static IUnknown* CastTo(void* object) noexcept {
    return static_cast<I*>(static_cast<Via*>(static_cast<T*>(object)));
  }
  template <ComPtr<IUnknown> T::*Inner>
  static HRESULT ForwardToInner(void* object, REFIID iid, void** out) noexcept {
    const ComPtr<IUnknown>& inner = static_cast<T*>(object)->*Inner;
    if (!inner) return E_NOINTERFACE;
    return inner->QueryInterface(iid, out);
  }
  template <HRESULT (T::*Function)(REFIID, void**)>
  static HRESULT CallMember(void* object, REFIID iid, void** out) noexcept {
    return (static_cast<T*>(object)->*Function)(iid, out);
  }

  IUnknown* controlling_ = nullptr;
};

// The concrete object: T plus the IUnknown implementation. Always created
// through its static functions, never on the stack.
template <class T>
class ComObject final : public T {
  struct Key {
    explicit Key() = default;
  };

 public:
  ComObject(Key, IUnknown* outer) : comInner_(*this), comOuter_(outer) {
    static_cast<ComObjectRoot<T>&>(*this).controlling_ = outer ? outer : ComIdentity();
    if constexpr (T::kLocksModule) LockModule();
  }
  ~ComObject() {
    if constexpr (T::kLocksModule) UnlockModule();
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Creation for in-process use without a factory: the object comes back
  // fully constructed with reference count 0; the caller takes the first
  // reference by querying it.
  static HRESULT CreateInstance(ComObject** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Construct(nullptr, out);
  }

  // Creation as a class factory does it: aggregation rules, then the new
  // object is queried for `iid`; a failed query destroys it.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && (!T::kAggregatable || !IsEqualIID(iid, IID_IUnknown)))
      return CLASS_E_NOAGGREGATION;
    ComObject* object = nullptr;
    HRESULT hr = Construct(outer, &object);
    if (FAILED(hr)) return hr;
    if (!object) return E_UNEXPECTED;  // never: Construct gives an object with S_OK
    object->InternalAddRef();
    hr = object->InternalQueryInterface(iid, out);
    object->InternalRelease();
    return hr;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return comOuter_ ? comOuter_->QueryInterface(iid, out) : InternalQueryInterface(iid, out);
  }
  ULONG AddRef() override { return comOuter_ ? comOuter_->AddRef() : InternalAddRef(); }
  ULONG Release() override { return comOuter_ ? comOuter_->Release() : InternalRelease(); }

  // The non-delegating IUnknown methods.
  HRESULT InternalQueryInterface(REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      IUnknown* identity = comOuter_ ? static_cast<IUnknown*>(&comInner_) : ComIdentity();
      identity->AddRef();
      *out = identity;
      return S_OK;
    }
    for (const InterfaceEntry& entry : T::InterfaceMap()) {
      if (entry.iid && !IsEqualIID(*entry.iid, iid)) continue;
      if (entry.cast) {
        IUnknown* found = entry.cast(Self());
        found->AddRef();
        *out = found;
        return S_OK;
      }
      const HRESULT hr = entry.forward(Self(), iid, out);
      if (SUCCEEDED(hr)) return hr;
      *out = nullptr;
      if (entry.iid) return hr;  // a named entry answers for its IID alone
    }
    return E_NOINTERFACE;
  }
  ULONG InternalAddRef() noexcept { return comRefs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InternalRelease() noexcept {
    const ULONG left = comRefs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) Destroy();
    return left;
  }

 private:
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(ComObject& owner) noexcept : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      return owner_.InternalQueryInterface(iid, out);
    }
    ULONG AddRef() override { return owner_.InternalAddRef(); }
    ULONG Release() override { return owner_.InternalRelease(); }

   private:
    ComObject& owner_;
  };

  static HRESULT Construct(IUnknown* outer, ComObject** out) noexcept {
    std::unique_ptr<ComObject> created;
    try {
      created = std::make_unique<ComObject>(Key{}, outer);
    } catch (...) {
      return HResultFromCurrentException();
    }
    ComObject* const object = created.release();
    // The temporary reference lets FinalConstruct hand out and drop
    // references to the object; taking it back never destroys.
    object->comRefs_.fetch_add(1, std::memory_order_relaxed);
    HRESULT hr = CallAtBoundary([object] { return object->FinalConstruct(); });
    object->comRefs_.fetch_sub(1, std::memory_order_acq_rel);
    if (FAILED(hr)) {
      object->Destroy();
      return hr;
    }
    *out = object;
    return S_OK;
  }

  void Destroy() noexcept {
    // A reference taken and dropped inside FinalRelease (or, for a class
    // with keep-alives, by a thread that outlives it) must not bring the
    // count to zero a second time.
    comRefs_.store(1, std::memory_order_relaxed);
    this->FinalRelease();
    if constexpr (T::kKeepAlive)
      DropKeepAlive();  // the COM side's own hold
    else
      delete this;
  }

  template <class>
  friend class ComObjectRoot;
  template <class>
  friend class KeepAlive;
  void AddKeepAlive() noexcept { keepAlives_.fetch_add(1, std::memory_order_relaxed); }
  void DropKeepAlive() noexcept {
    if (keepAlives_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  T* Self() noexcept { return this; }
  // The identity is the first entry's own interface. A map that opens with a
  // forwarding entry (Aggregate, Call) has no cast there to call; the map is
  // a function's static, out of reach of a constant expression, so the rule
  // is enforced when the class's first object is made, in every build.
  IUnknown* ComIdentity() noexcept {
    const std::span<const InterfaceEntry> map = T::InterfaceMap();
    if (map.empty() || !map.front().cast) [[unlikely]]
      detail::BadInterfaceMap(__PRETTY_FUNCTION__);
    return map.front().cast(Self());
  }

  std::atomic<ULONG> comRefs_{0};
  // Keep-alives, the COM count's own included (classes with kKeepAlive only).
  std::atomic<ULONG> keepAlives_{1};
  InnerUnknown comInner_;
  IUnknown* const comOuter_;
};

template <class T>
KeepAlive<T> ComObjectRoot<T>::TakeKeepAlive() noexcept {
  static_assert(T::kKeepAlive, "the class does not take keep-alives (kKeepAlive)");
  auto* object = static_cast<ComObject<T>*>(static_cast<T*>(this));
  object->AddKeepAlive();
  return KeepAlive<T>(object);
}

template <class T>
void KeepAlive<T>::reset() noexcept {
  if (ComObject<T>* object = std::exchange(object_, nullptr)) object->DropKeepAlive();
}

template <class T>
T* KeepAlive<T>::get() const noexcept {
  return object_;
}

// Creates T and hands out a reference to interface I.
template <class T, class I>
HRESULT MakeComObject(ComPtr<I>* out) noexcept {
  if (!out) return E_POINTER;
  return ComObject<T>::Create(nullptr, IidOf<I>(), out->ReleaseAndGetVoidAddressOf());
}

// ---- Class factories and the module's class table ---------------------------------------
using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

class ClassFactory : public ComObjectRoot<ClassFactory>, public IClassFactory {
 public:
  // A cached or held factory does not keep the module; only LockServer does.
  static constexpr bool kLocksModule = false;

  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IClassFactory>()};
    return map;
  }

  void SetCreator(CreatorFunction create) noexcept { create_ = create; }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!create_) return E_UNEXPECTED;
    return create_(outer, iid, out);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      LockModule();
    else
      UnlockModule();
    return S_OK;
  }

 private:
  CreatorFunction create_ = nullptr;
};

// A new class factory for `create`, queried for `iid`.
inline HRESULT CreateClassFactory(CreatorFunction create, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComObject<ClassFactory>* factory = nullptr;
  const HRESULT hr = ComObject<ClassFactory>::CreateInstance(&factory);
  if (FAILED(hr)) return hr;
  factory->SetCreator(create);
  factory->InternalAddRef();
  const HRESULT query = factory->InternalQueryInterface(iid, out);
  factory->InternalRelease();
  return query;
}

// The registration record of a class (CLSID, ProgIDs, threading model, ...),
// defined with the registrar.
struct ClassRegistration;

// One creatable class of a module.
struct ClassEntry {
  const CLSID* clsid;
  CreatorFunction createInstance;
  const ClassRegistration* registration;  // null: the class writes nothing to the registry
};

template <class T>
constexpr ClassEntry ClassEntryFor(const CLSID& clsid,
                                   const ClassRegistration* registration = nullptr) noexcept {
  return {&clsid, &ComObject<T>::Create, registration};
}

// The module entry points, implemented from the module's class table.
inline HRESULT ModuleGetClassObject(std::span<const ClassEntry> classes, REFCLSID clsid,
                                    REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const ClassEntry& entry : classes) {
    if (IsEqualCLSID(*entry.clsid, clsid)) return CreateClassFactory(entry.createInstance, iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}
[[gnu::visibility("hidden")]] inline HRESULT ModuleCanUnloadNow() noexcept {
  return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}
// The registrar (platform/registrar.h) writes or removes the classes' keys
// for the module that includes this, named by its own ThisModule().
HRESULT RegisterClasses(HMODULE module, std::span<const ClassEntry> classes, bool registering) noexcept;
[[gnu::visibility("hidden")]] inline HRESULT ModuleRegisterServer(
    std::span<const ClassEntry> classes) noexcept {
  return RegisterClasses(ThisModule(), classes, true);
}
[[gnu::visibility("hidden")]] inline HRESULT ModuleUnregisterServer(
    std::span<const ClassEntry> classes) noexcept {
  return RegisterClasses(ThisModule(), classes, false);
}

// Puts classes into the process-local table (classes compiled into a
// program, test doubles) and takes them out again on destruction.
class ProcessClassRegistration {
 public:
  ProcessClassRegistration() = default;
  ~ProcessClassRegistration() { Revoke(); }
  ProcessClassRegistration(const ProcessClassRegistration&) = delete;
  ProcessClassRegistration& operator=(const ProcessClassRegistration&) = delete;

  HRESULT Register(std::span<const ClassEntry> classes) noexcept {
    for (const ClassEntry& entry : classes) {
      ComPtr<IUnknown> factory;
      HRESULT hr = CreateClassFactory(entry.createInstance, IID_IUnknown,
                                      factory.ReleaseAndGetVoidAddressOf());
      if (FAILED(hr)) return hr;
      DWORD cookie = 0;
      hr = CallAtBoundary([&] {
        cookies_.reserve(cookies_.size() + 1);
        return CoRegisterClassObject(*entry.clsid, factory.Get(), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
      });
      if (FAILED(hr)) return hr;
      cookies_.push_back(cookie);
    }
    return S_OK;
  }
  void Revoke() noexcept {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    cookies_.clear();
  }

 private:
  std::vector<DWORD> cookies_;
};

}  // namespace platform

// Defines the four exported entry points of a component module from its class
// table (an array of platform::ClassEntry). Use once per module.
#define ZL_MODULE_ENTRY_POINTS(classTable)                                               \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(          \
      REFCLSID clsid, REFIID iid, LPVOID* object) {                                      \
    return ::platform::ModuleGetClassObject(classTable, clsid, iid, object);             \
  }                                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {         \
    return ::platform::ModuleCanUnloadNow();                                             \
  }                                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {       \
    return ::platform::ModuleRegisterServer(classTable);                                 \
  }                                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {     \
    return ::platform::ModuleUnregisterServer(classTable);                               \
  }                                                                                      \
  static_assert(true, "require a semicolon")
