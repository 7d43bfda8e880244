// Connection points, their container and the two snapshot enumerators.
#include <algorithm>
#include <string>
#include <utility>

#include "platform/connectionpoints.h"
#include "platform/guid.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// An enumerator over a fixed list of counted interface pointers, each
// handed out with a new reference. The position is the only state that
// changes, under the enumerator's lock.
template <class Self, class Enum, class Item>
class SnapshotEnumerator : public ComObjectRoot<Self>, public Enum {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {ComObjectRoot<Self>::template Interface<Enum>()};
    return map;
  }

  // Create calls this before the object is handed out, so it takes no lock. A clone starts at its
  // source's position.
  void Init(std::vector<Item> items, size_t position) {
    items_ = std::move(items);
    position_ = position;
  }

  // Hands out up to count items and returns S_FALSE when fewer were left: with 3 items and
  // position 2, Next(2) gives one item and sets fetched to 1. Only a count of 1 may go without
  // fetched, since the result alone then tells whether an item came.
  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    std::lock_guard lock(mutex_);
    ULONG n = 0;
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      out[n] = items_[position_];
      // This reference belongs to the caller; the list keeps its own.
      Self::AddRefItem(out[n]);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    std::lock_guard lock(mutex_);
    const size_t left = items_.size() - position_;
    // Stopping at the end keeps position_ within the size, so the subtraction above cannot wrap.
    // At position 3 of 5, Skip(4) moves to 5 and returns S_FALSE.
    position_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(Enum** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return CallAtBoundary([&] {
      std::vector<Item> copy;
      size_t position;
      {
        std::lock_guard lock(mutex_);
        copy = items_;
        position = position_;
      }
      // The copied pointers carry no references yet. This enumerator's own list does not change
      // after Init and keeps the items alive until the copy has its references.
      for (Item& item : copy) Self::AddRefItem(item);
      return Create(std::move(copy), position, out);
    });
  }

  // Takes over the references the items hold.
  static HRESULT Create(std::vector<Item> items, size_t position, Enum** out) {
    ComObject<Self>* object = nullptr;
    HRESULT hr = ComObject<Self>::CreateInstance(&object);
    if (FAILED(hr)) {
      // The references already belong to Create, so it has to release them when no object exists
      // to do so.
      for (Item& item : items) Self::ReleaseItem(item);
      return hr;
    }
    object->Init(std::move(items), position);
    return object->QueryInterface(IidOf<Enum>(), reinterpret_cast<void**>(out));
  }

 protected:
  ~SnapshotEnumerator() {
    for (Item& item : items_) Self::ReleaseItem(item);
  }

 private:
  std::mutex mutex_;
  std::vector<Item> items_;
  size_t position_ = 0;
};

// Copying a CONNECTDATA does not count pUnk, so the enumerator adds and releases references by
// hand.
class ConnectionsEnumerator
    : public SnapshotEnumerator<ConnectionsEnumerator, IEnumConnections, CONNECTDATA> {
 public:
  static void AddRefItem(CONNECTDATA& item) noexcept { item.pUnk->AddRef(); }
  static void ReleaseItem(CONNECTDATA& item) noexcept { item.pUnk->Release(); }
};

class PointsEnumerator
    : public SnapshotEnumerator<PointsEnumerator, IEnumConnectionPoints, IConnectionPoint*> {
 public:
  static void AddRefItem(IConnectionPoint* item) noexcept { item->AddRef(); }
  static void ReleaseItem(IConnectionPoint* item) noexcept { item->Release(); }
};

}  // namespace

// ---- ConnectionPoint -----------------------------------------------------------------------
ConnectionPoint::ConnectionPoint(ConnectionPointContainerImpl& container, const IID& iid)
    : ConnectionPoint(container, iid, Kind::kDispinterface) {}

ConnectionPoint::ConnectionPoint(ConnectionPointContainerImpl& container, const IID& iid, Kind kind)
    : container_(container), iid_(iid), kind_(kind) {
  // The container keeps a bare pointer and no code here takes it out again, so the point must live
  // as long as the container. The lookups read points_ without a lock: points have to be
  // registered before other threads can reach the container.
  container.points_.push_back(this);
}

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The point has an identity of its own and answers for these two interfaces only; the container
  // is reached through GetConnectionPointContainer.
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint))
    return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IConnectionPoint*>(this);
  return S_OK;
}

// The point shares its container's count, so a reference to the point keeps the whole container
// alive.
ULONG ConnectionPoint::AddRef() { return container_.AddRef(); }
ULONG ConnectionPoint::Release() { return container_.Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  container_.AddRef();
  *ppCPC = &container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  // The point keeps the sink as its event interface; a sink that does not
  // implement it could not be called.
  ComPtr<IUnknown> sink;
  if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(sink.ReleaseAndGetAddressOf()))))
    return CONNECT_E_CANNOTCONNECT;
  // Read once, so the pending mark and the later OnAdvise call agree even if observer_ changes in
  // between.
  ConnectionObserver* const observer = observer_.load(std::memory_order_acquire);
  DWORD cookie = 0;
  // Taken before the move below empties sink; the stored connection keeps the pointer valid for
  // OnAdvise.
  IUnknown* const raw = sink.Get();
  HRESULT hr = CallAtBoundary([&] {
    std::lock_guard lock(mutex_);
    // With an observer the connection starts as pending, and Snapshot, EnumConnections and
    // Unadvise pass over it until OnAdvise has accepted it. lastCookie_ rises only after push_back
    // succeeds, so a failed allocation uses up no number.
    connections_.push_back({lastCookie_ + 1, std::move(sink), observer != nullptr});
    cookie = ++lastCookie_;
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  if (observer) {
    // The point still holds the sink: nobody can unadvise a pending connection.
    hr = observer->OnAdvise(cookie, raw);
    ComPtr<IUnknown> undone;  // let go after the lock
    std::lock_guard lock(mutex_);
    // Looked up afresh because the list may have changed while OnAdvise ran without the lock. The
    // entry is still there, as Unadvise skips pending ones.
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Connection& c) { return c.cookie == cookie; });
    if (FAILED(hr)) {
      undone = std::move(it->sink);
      connections_.erase(it);
      return hr;
    }
    it->pending = false;
  }
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
  ComPtr<IUnknown> released;  // let go after the lock, the sink may call back
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(connections_.begin(), connections_.end(), [&](const Connection& c) {
      // If two threads pass the same cookie, the first removes the connection and the second gets
      // CONNECT_E_NOCONNECTION.
      return c.cookie == dwCookie && !c.pending;
    });
    if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
    released = std::move(it->sink);
    connections_.erase(it);
  }
  // Called without the lock, so the observer may use the point again; released still holds the
  // sink during the call.
  if (ConnectionObserver* observer = observer_.load(std::memory_order_acquire))
    observer->OnUnadvise(dwCookie, released.Get());
  return S_OK;
}

// Returns counted copies, so the caller can call the sinks without the lock and each stays alive
// even if it is unadvised meanwhile.
std::vector<ComPtr<IUnknown>> ConnectionPoint::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<ComPtr<IUnknown>> sinks;
  sinks.reserve(connections_.size());
  for (const Connection& c : connections_) {
    if (!c.pending) sinks.push_back(c.sink);
  }
  return sinks;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return CallAtBoundary([&] {
    std::vector<CONNECTDATA> items;
    {
      std::lock_guard lock(mutex_);
      // With the room reserved first, push_back cannot throw after AddRef and lose a reference.
      items.reserve(connections_.size());
      for (const Connection& c : connections_) {
        if (c.pending) continue;
        c.sink->AddRef();
        items.push_back({c.sink.Get(), c.cookie});
      }
    }
    return ConnectionsEnumerator::Create(std::move(items), 0, ppEnum);
  });
}

// Sends one event to the sinks connected at this moment. Arguments come in their declared order.
HRESULT ConnectionPoint::FireArgs(DISPID dispid, std::span<const VARIANTARG> args) const noexcept {
  if (kind_ != Kind::kDispinterface) {
    // Its sinks' vtables have no Invoke: calling one would run whatever
    // member sits in that slot, or none at all.
    CallAtBoundary([&] {
      PlatformLog(LogLevel::Error, "connection point " + Utf16ToUtf8(GuidToString(iid_)) +
                                       " is no dispinterface: event " + std::to_string(dispid) +
                                       " not fired");
      return S_OK;
    });
    return E_UNEXPECTED;
  }
  return CallAtBoundary([&] {
    // DISPPARAMS wants the arguments last-first and not const.
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    // There are no named arguments. For the arguments (a, b), rgvarg[0] is b and rgvarg[1] is a.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<UINT>(reversed.size()), 0};
    HRESULT result = S_OK;
    // Works on a snapshot, so a sink may advise or unadvise during the event. One that is
    // unadvised by an earlier sink still receives this event.
    for (const ComPtr<IUnknown>& sink : Snapshot()) {
      // The sink was queried for the event dispinterface, which is an IDispatch.
      auto* dispatch = reinterpret_cast<IDispatch*>(sink.Get());
      const HRESULT hr =
          dispatch->Invoke(dispid, IID_NULL, 0x400, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      // A failing sink does not stop the others; the last failure is what the caller sees. Results
      // of S_OK, E_FAIL and S_OK give E_FAIL.
      if (FAILED(hr)) result = hr;
    }
    return result;
  });
}

// ---- ConnectionPointContainerImpl ------------------------------------------------------------
HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  for (ConnectionPoint* point : points_) {
    if (IsEqualIID(point->Iid(), riid)) {
      point->AddRef();
      *ppCP = point;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return CallAtBoundary([&] {
    std::vector<IConnectionPoint*> items(points_.begin(), points_.end());
    // Each of these references counts on the container, so the enumerator keeps the container and
    // its points alive.
    for (IConnectionPoint* point : items) point->AddRef();
    return PointsEnumerator::Create(std::move(items), 0, ppEnum);
  });
}

}  // namespace platform
