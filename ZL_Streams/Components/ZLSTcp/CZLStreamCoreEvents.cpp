// The stream's event raisers: each raises on the IZLEventNotify targets when
// `notify` is set and posts to every advised sink.
#include "CZLStreamCore.h"

#include <cstring>
#include <memory>

#include "StreamEventRecords.h"
#include "StreamEventTexts.h"

namespace {

// Per thread, trivially destructible and in the static TLS block: the leak
// checker's walk of dynamically allocated TLS trips over the blocks of
// modules that were loaded at run time and unloaded again. The calls are
// held only while the outermost write lasts.
thread_local int deferDepth __attribute__((tls_model("initial-exec"))) = 0;
// Owning pointer, created by the first DeferNotify of a write and taken over by the outermost
// guard's destructor. Null means nothing is queued.
thread_local std::vector<std::function<void()>>* deferredCalls __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

// Guards nest on one thread: with two alive the depth is 2, the inner destructor brings it to 1
// and returns, and the outer one reaches 0 and runs the queue.
CZLStreamCore::DeferredNotify::DeferredNotify() noexcept { ++deferDepth; }

CZLStreamCore::DeferredNotify::~DeferredNotify() {
  if (--deferDepth > 0) return;
  // A call may raise again (with no deferral then) or start a deferral of
  // its own: what it defers is flushed by that one.
  const std::unique_ptr<std::vector<std::function<void()>>> calls(deferredCalls);
  // Detached before the calls run, so a deferral started inside one of them builds a fresh list
  // instead of growing the vector being iterated.
  deferredCalls = nullptr;
  if (!calls) return;
  for (const auto& call : *calls) {
    // Caught per call, so a throwing one neither stops those queued after it nor escapes the
    // destructor.
    try {
      call();
    } catch (...) {
    }
  }
}

// Returns true only if the call was queued. On false, either because no guard is alive on this
// thread or because queuing threw, the caller still has to raise the event itself.
bool CZLStreamCore::DeferNotify(std::function<void()> notify) noexcept {
  if (deferDepth == 0) return false;
  try {
    if (!deferredCalls) deferredCalls = std::make_unique<std::vector<std::function<void()>>>().release();
    // The queued call captures a bare `this`, so a reference to the stream travels with it until
    // the queue has run.
    platform::ComPtr<IZLStream> alive(StreamInterface());
    deferredCalls->push_back([alive = std::move(alive), notify = std::move(notify)] { notify(); });
  } catch (...) {
    return false;
  }
  return true;
}

// A VT_UI1 array holding its own copy of the bytes.
HRESULT CZLStreamCore::ByteArray(const BYTE* bytes, ULONG count, platform::Variant* out) noexcept {
  // Null bytes are accepted only with a zero count, which yields an empty array. On every failure
  // `out` keeps its previous value.
  if (count > 0 && !bytes) return E_POINTER;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return E_OUTOFMEMORY;
  }
  if (count > 0) std::memcpy(data, bytes, count);
  // The access lock has to be released before the variant takes ownership, since a locked array
  // can't be destroyed.
  SafeArrayUnaccessData(array);
  out->Clear();
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
  return S_OK;
}

// Only the notification targets' raise can be deferred; the post to the advised sinks happens at
// once, so under a guard the sinks are posted to first.
HRESULT CZLStreamCore::FirePropertyChange(DISPID dispid, BOOL notify) noexcept {
  platform::Variant id(static_cast<LONG>(dispid));
  if (notify && HasSinks()) {
    auto raise = [this, dispid] {
      // Built inside the lambda because a deferred run happens after this method's locals are
      // gone.
      platform::Variant param(static_cast<LONG>(dispid));
      FireEvent(DISPID_ZLSE_ONPROPERTYCHANGE, &param, nullptr);
    };
    if (!DeferNotify(raise)) raise();
  }
  return eventSinks_.Post(DISPID_ZLSE_ONPROPERTYCHANGE, &id, 1);
}

HRESULT CZLStreamCore::FireStatus(HRESULT status, const OLECHAR* context, BOOL notify) noexcept {
  platform::Variant text;
  try {
    // Building the text can throw, and an exception leaving a noexcept method would end the
    // process.
    text = platform::Variant(std::u16string_view(StreamStatusText(status, context ? context : u"")));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (notify && HasSinks()) {
    auto raise = [this, status](platform::Variant& param) {
      ZLEventInfo* info = nullptr;
      // Without a record the targets are skipped, but the sinks still get their post. The result
      // of FireEvent is dropped either way.
      if (SUCCEEDED(CreateStreamEventInfo(DISPID_ZLSE_ONSTATUS, &info))) {
        reinterpret_cast<ZLSOnStatus*>(info)->lCode = status;
        FireEvent(DISPID_ZLSE_ONSTATUS, &param, info);
        ReleaseEventInfo(DISPID_ZLSE_ONSTATUS, info);
      }
    };
    // `text` is a local, so a deferred raise needs its own copy, shared because std::function
    // requires a copyable callable. If copying or queuing fails, the raise happens immediately
    // with `text` itself.
    auto held = std::make_shared<platform::Variant>();
    if (FAILED(VariantCopy(held.get(), &text)) || !DeferNotify([raise, held] { raise(*held); }))
      raise(text);
  }
  return eventSinks_.Post(DISPID_ZLSE_ONSTATUS, &text, 1);
}

// Never deferred: the targets' result is what the caller gets back, so it must be known before
// returning. The result of the post to the sinks is ignored.
HRESULT CZLStreamCore::FireReceiveData(const BYTE* bytes, ULONG count, BOOL notify) noexcept {
  platform::Variant data;
  HRESULT hr = ByteArray(bytes, count, &data);
  if (FAILED(hr)) return hr;
  // Read once, so targets and sinks see the same setting even if it changes in between.
  const VARIANT_BOOL unicode = unicode_.load();
  HRESULT notified = S_OK;
  if (notify && HasSinks()) {
    ZLEventInfo* info = nullptr;
    notified = CreateStreamEventInfo(DISPID_ZLSE_ONRECEIVEDATA, &info);
    if (SUCCEEDED(notified)) {
      auto* record = reinterpret_cast<ZLSOnReceiveData*>(info);
      // The size is in bytes whatever the Unicode setting: 10 bytes are reported as 10, not as 5
      // characters.
      record->lSize = static_cast<LONG>(count);
      record->vbUnicode = unicode;
      notified = FireEvent(DISPID_ZLSE_ONRECEIVEDATA, &data, info);
      ReleaseEventInfo(DISPID_ZLSE_ONRECEIVEDATA, info);
    }
  }
  // In declaration order: the data, its size, the Unicode setting.
  platform::Variant args[3] = {std::move(data), platform::Variant(static_cast<LONG>(count)),
                               platform::Variant(unicode != VARIANT_FALSE)};
  eventSinks_.Post(DISPID_ZLSE_ONRECEIVEDATA, args, 3);
  return notified;
}

// Nothing at all while Monitor is off.
HRESULT CZLStreamCore::FireMonitor(const BYTE* bytes, ULONG count, ZlsDirection direction,
                    const OLECHAR* address, BOOL notify) noexcept {
  if (monitor_.load() == VARIANT_FALSE) return S_OK;
  platform::Variant data;
  HRESULT hr = ByteArray(bytes, count, &data);
  if (FAILED(hr)) return hr;
  const VARIANT_BOOL unicode = unicode_.load();
  platform::Bstr addressText(address ? address : u"");
  platform::Bstr stamp;
  try {
    // Taken before any deferral, so a delayed notification carries the time of this call and the
    // same stamp as the sinks' post.
    stamp = platform::Bstr(std::u16string_view(StreamMonitorTimeStamp()));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (addressText.IsNull() || stamp.IsNull()) return E_OUTOFMEMORY;
  if (notify && HasSinks()) {
    auto raise = [this, count, direction, unicode](platform::Variant& param, const platform::Bstr& where,
                                                   const platform::Bstr& when) {
      ZLEventInfo* info = nullptr;
      if (SUCCEEDED(CreateStreamEventInfo(DISPID_ZLSE_ONMONITOR, &info))) {
        auto* record = reinterpret_cast<ZLSOnMonitor*>(info);
        record->lSize = static_cast<LONG>(count);
        record->eDir = direction;
        record->vbUnicode = unicode;
        // Gives the record its own copies of both strings, independent of the held ones.
        SysReAllocString(&record->bstrAddr, where.Get());
        SysReAllocString(&record->bstrTimeStamp, when.Get());
        FireEvent(DISPID_ZLSE_ONMONITOR, &param, info);
        ReleaseEventInfo(DISPID_ZLSE_ONMONITOR, info);
      }
    };
    // Bundles everything a deferred raise needs beyond this call: the array, the address and the
    // stamp. Size, direction and Unicode setting are captured by value in `raise`.
    struct Held {
      platform::Variant data;
      platform::Bstr address;
      platform::Bstr stamp;
    };
    std::shared_ptr<Held> held;
    try {
      held = std::make_shared<Held>();
      held->address = addressText;
      held->stamp = stamp;
    } catch (...) {
      // An empty `held` is the signal to skip deferral and raise at once from the locals.
      held.reset();
    }
    if (!held || FAILED(VariantCopy(&held->data, &data)) ||
        !DeferNotify([raise, held] { raise(held->data, held->address, held->stamp); }))
      raise(data, addressText, stamp);
  }
  // Moving `data` is possible because a queued raise has its own copy and an immediate one has
  // already returned. The order is data, size, direction, Unicode setting, address, time stamp.
  platform::Variant args[6] = {std::move(data),
                               platform::Variant(static_cast<LONG>(count)),
                               platform::Variant(static_cast<LONG>(direction)),
                               platform::Variant(unicode != VARIANT_FALSE),
                               platform::Variant(addressText),
                               platform::Variant(stamp)};
  return eventSinks_.Post(DISPID_ZLSE_ONMONITOR, args, 6);
}

// The sinks get the command itself, the notification targets a clone.
HRESULT CZLStreamCore::FireProtocolCommand(LONG commandId, IZLSProtocolCommand* command,
                            BOOL notify) noexcept {
  if (notify && HasSinks()) {
    platform::ComPtr<IZLSProtocolCommand> clone;
    // A null command or a failed clone leaves `clone` empty: the targets then get no event, while
    // the sinks are still posted to. With a null command they receive the id and a null dispatch
    // pointer.
    if (command) command->Clone(clone.ReleaseAndGetAddressOf());
    if (clone) {
      platform::ComPtr<IDispatch> cloneDispatch;
      clone->QueryInterface(IID_IDispatch, cloneDispatch.ReleaseAndGetVoidAddressOf());
      platform::Variant param(cloneDispatch.Get());
      FireEvent(DISPID_ZLSE_ONPROTOCOLCOMMAND, &param, nullptr);
    }
  }
  platform::ComPtr<IDispatch> dispatch;
  if (command) command->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf());
  platform::Variant args[2] = {platform::Variant(commandId), platform::Variant(dispatch.Get())};
  return eventSinks_.Post(DISPID_ZLSE_ONPROTOCOLCOMMAND, args, 2);
}

// For events without arguments: the targets receive one empty variant, the sinks an argument count
// of zero. The raise is immediate even while a guard is alive.
HRESULT CZLStreamCore::FireBare(DISPID dispid, BOOL notify) noexcept {
  if (notify && HasSinks()) {
    platform::Variant none;
    FireEvent(dispid, &none, nullptr);
  }
  return eventSinks_.Post(dispid, nullptr, 0);
}
