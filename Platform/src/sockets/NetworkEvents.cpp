// Network events: WSACreateEvent, WSAEventSelect and WSAEnumNetworkEvents.
//
// The event is a kind of object in the handle table whose descriptor is an
// epoll set holding the event's own eventfd and the selected sockets. A
// socket sits in the set one-shot, with interest only in what its armed
// events can show; a wait that finds the set readable harvests it: what an
// armed event shows is recorded as pending (and disarmed), the eventfd is
// signalled, and the socket is put back with what is still armed. A socket
// whose readiness showed nothing reportable stays out until a socket call
// re-arms it, so a socket that stays readable never makes a wait spin.
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <unordered_map>

#include "sockets/SocketSupport.h"

namespace platform::sockets {

// Gives sockets Winsock-style event selection on top of epoll. WSAEventSelect attaches a socket
// record to an event; a wait or an enumeration harvests the epoll set, which moves bits from the
// record's armed mask to its pending mask and signals the event. WSAEnumNetworkEvents hands out
// and clears the pending bits, and Rearm arms them again. The selection fields of the records and
// each event's socket map are guarded by the one SelectMutex. Event and record hold strong
// references to each other, so a detach is needed to release them.
class NetworkEventObject final : public KernelObject {
 public:
  NetworkEventObject(kernel::UniqueFd epoll, kernel::UniqueFd signal)
      : epoll_(std::move(epoll)), signal_(std::move(signal)) {}

  Kind kind() const noexcept override { return Kind::Other; }
  int pollFd() const noexcept override { return epoll_.get(); }
  // The descriptor may be readable merely because a socket stirred, so the answer comes from the
  // eventfd after the harvest. It is not drained here, so the event stays signalled until it is
  // reset.
  bool acquire() noexcept override {
    std::lock_guard lock(SelectMutex());
    HarvestLocked();
    return kernel::PollsReadable(signal_.get());
  }
  void closed() noexcept override {
    std::lock_guard lock(SelectMutex());
    // Detach leaves the map alone; DetachLocked would erase entries from under this loop.
    for (auto& [id, record] : sockets_) Detach(*record);
    sockets_.clear();
  }

  void Set() noexcept { kernel::SignalEventFd(signal_.get()); }
  void Reset() noexcept { kernel::DrainEventFd(signal_.get()); }

  // All below under SelectMutex().
  void AttachLocked(const SocketRef& record, long mask) {
    if (record->selectEvent.get() != this) {
      // Keeps the old event alive through its own detach, which drops the record's reference to
      // it.
      const std::shared_ptr<NetworkEventObject> previous = record->selectEvent;
      if (previous) previous->DetachLocked(*record);
      sockets_[record->id] = record;
      record->selectEvent = self.lock();
    }
    record->selectMask = mask;
    record->armed = mask;
    record->pending = 0;
    for (int& e : record->errors) e = 0;
    record->selected.store(true, std::memory_order_release);
    UpdateInterestLocked(*record);
  }

  // The map entry may hold a reference to the record, so the caller must keep one of its own
  // across this call.
  void DetachLocked(SocketRecord& record) noexcept {
    sockets_.erase(record.id);
    Detach(record);
  }

  // Brings the epoll registration in line with the record's state and armed mask. It must run
  // after a change to either, and it is also what wakes a one-shot registration that has already
  // fired.
  void UpdateInterestLocked(SocketRecord& record) noexcept {
    const uint32_t interest = Interest(record);
    if (interest == 0) {
      // Removed rather than modified to zero interest, because epoll reports EPOLLERR and EPOLLHUP
      // even when they are not asked for.
      if (record.registered) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, record.fd.get(), nullptr);
      record.registered = false;
      return;
    }
    epoll_event event{};
    event.events = interest | EPOLLONESHOT;
    event.data.u64 = record.id;
    if (record.registered) {
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, record.fd.get(), &event);
    } else if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, record.fd.get(), &event) == 0) {
      // Set only on success, so after a failed add the next update tries to add again.
      record.registered = true;
    }
  }

  // Collects without blocking whatever the set shows now. For example, 10 bytes arriving on a
  // connected socket armed with FD_READ | FD_CLOSE make FD_READ pending, and the socket goes back
  // with EPOLLRDHUP as its only interest.
  void HarvestLocked() noexcept {
    epoll_event events[32];
    bool recorded = false;
    for (;;) {
      const int n = ::epoll_wait(epoll_.get(), events, 32, 0);
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        const SOCKET id = events[i].data.u64;
        if (id == 0) continue;  // the event's own eventfd
        auto it = sockets_.find(id);
        if (it == sockets_.end()) continue;
        SocketRecord& record = *it->second;
        const long before = record.pending;
        const bool changed = Evaluate(record, events[i].events);
        if (record.pending != before) recorded = true;
        if (changed) UpdateInterestLocked(record);
      }
      // A batch that is not full means nothing more was ready.
      if (n < 32) break;
    }
    if (recorded) Set();
  }

  // Signals the event again when a socket on it still has pending events (a
  // reset by one socket's enumeration must not hide another's).
  void ResetLocked() noexcept {
    Reset();
    for (auto& [id, record] : sockets_) {
      if (record->pending != 0) {
        Set();
        break;
      }
    }
  }

  // Weak, so that the event does not keep itself alive; AttachLocked turns it into the strong
  // reference a record holds.
  std::weak_ptr<NetworkEventObject> self;

 private:
  void Detach(SocketRecord& record) noexcept {
    if (record.registered) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, record.fd.get(), nullptr);
    record.registered = false;
    record.selected.store(false, std::memory_order_release);
    record.selectMask = 0;
    record.armed = 0;
    record.pending = 0;
    // This may drop the last reference to the event itself, so callers hold another and nothing
    // here follows it.
    record.selectEvent.reset();
  }

  static uint32_t Interest(const SocketRecord& record) noexcept {
    const long armed = record.armed;
    uint32_t interest = 0;
    switch (record.state) {
      // Watched whatever is armed: the move to Connected happens in the harvest, even when
      // FD_CONNECT was not selected.
      case SocketState::Connecting: return EPOLLOUT;
      case SocketState::Connected:
        if (armed & FD_READ) interest |= EPOLLIN;
        if (armed & FD_WRITE) interest |= EPOLLOUT;
        if (armed & FD_CLOSE) interest |= EPOLLRDHUP;
        return interest;
      case SocketState::Listening: return (armed & FD_ACCEPT) ? uint32_t{EPOLLIN} : 0u;
      case SocketState::Datagram:
        if (armed & FD_READ) interest |= EPOLLIN;
        if (armed & FD_WRITE) interest |= EPOLLOUT;
        return interest;
      case SocketState::Fresh:
      case SocketState::ConnectFailed: return 0;
    }
    return 0;
  }

  // Moves one event from armed to pending. An event that is not armed is ignored, so it is
  // recorded once, with its first error, until something arms it again.
  static void Report(SocketRecord& record, long bit, int error) noexcept {
    const long flag = 1L << bit;
    if (!(record.armed & flag)) return;
    record.armed &= ~flag;
    record.pending |= flag;
    record.errors[bit] = error;
  }

  static int SocketError(int fd) noexcept {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so each error is seen by one reader only.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }

  // Records what the readiness `revents` shows for the armed events; true
  // when the socket should be put back into the set.
  static bool Evaluate(SocketRecord& record, uint32_t revents) noexcept {
    const long before = record.pending;
    bool stateChanged = false;
    const int fd = record.fd.get();
    if (record.state == SocketState::Connecting) {
      if (!(revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return false;
      // An error put aside by DeferConnectError is delivered in place of the socket's own and is
      // used up here.
      DWORD error = record.deferredConnectError;
      record.deferredConnectError = 0;
      if (error == 0) {
        error = WinsockError(SocketError(fd));
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // A zero SO_ERROR alone does not prove a connection; without a peer the attempt counts as
        // refused.
        if (error == 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
          error = WSAECONNREFUSED;
      }
      stateChanged = true;
      if (error != 0) {
        record.state = SocketState::ConnectFailed;
        Report(record, FD_CONNECT_BIT, static_cast<int>(error));
        // A failed connect can show nothing further. Returning true makes the caller take the
        // socket out of the set.
        record.armed = 0;
        return true;
      }
      record.state = SocketState::Connected;
      // Goes on into the switch with the new state, so the same readiness can report FD_WRITE
      // together with FD_CONNECT.
      Report(record, FD_CONNECT_BIT, 0);
    }
    switch (record.state) {
      case SocketState::Connected: {
        if ((revents & EPOLLIN) && (record.armed & FD_READ)) {
          int available = 0;
          // End of stream also reads as EPOLLIN, but with 0 bytes available; that is left to
          // FD_CLOSE.
          if (::ioctl(fd, FIONREAD, &available) == 0 && available > 0)
            Report(record, FD_READ_BIT, 0);
        }
        const bool ended = (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        if (ended && (record.armed & FD_CLOSE)) {
          const int error = SocketError(fd);
          Report(record, FD_CLOSE_BIT, static_cast<int>(WinsockError(error)));
        }
        if ((revents & EPOLLOUT) && !(revents & (EPOLLHUP | EPOLLERR)))
          Report(record, FD_WRITE_BIT, 0);
        break;
      }
      case SocketState::Listening:
        if (revents & EPOLLIN) Report(record, FD_ACCEPT_BIT, 0);
        break;
      case SocketState::Datagram:
        if (revents & EPOLLIN) Report(record, FD_READ_BIT, 0);
        if (revents & EPOLLOUT) Report(record, FD_WRITE_BIT, 0);
        break;
      default: break;
    }
    // A state change counts even with nothing recorded, because the new state needs a different
    // interest.
    return stateChanged || record.pending != before;
  }

  kernel::UniqueFd epoll_;
  kernel::UniqueFd signal_;
  std::unordered_map<SOCKET, SocketRef> sockets_;
};

namespace {

std::shared_ptr<NetworkEventObject> FindNetworkEvent(HANDLE handle) noexcept {
  auto object = ReferenceKernelObject(handle);
  if (!object || object->kind() != KernelObject::Kind::Other) return nullptr;
  // Other kernel objects, such as serial devices, are also Kind::Other, so the cast makes the real
  // distinction.
  return std::dynamic_pointer_cast<NetworkEventObject>(object);
}

}  // namespace

// One mutex for all events: moving a socket touches both its old and its new event, and this way
// there is no lock order to keep.
std::mutex& SelectMutex() noexcept {
  static kernel::NoDestructor<std::mutex> mutex;
  return *mutex;
}

// Called with the events to allow again. Only selected ones are armed: with a mask of FD_READ |
// FD_CLOSE, FD_READ | FD_WRITE arms just FD_READ. If data is still waiting, the renewed
// registration fires again and FD_READ is recorded anew.
void Rearm(SocketRecord& record, long events) noexcept {
  // Spares unselected sockets the mutex. The selection may end before the lock is taken, hence the
  // second check.
  if (!record.selected.load(std::memory_order_acquire)) return;
  std::lock_guard lock(SelectMutex());
  if (!record.selectEvent) return;
  record.armed |= events & record.selectMask;
  record.selectEvent->UpdateInterestLocked(record);
}

void ChangeState(SocketRecord& record, SocketState state) noexcept {
  std::lock_guard lock(SelectMutex());
  record.state = state;
  if (state != SocketState::Connecting) record.deferredConnectError = 0;
  if (record.selectEvent) record.selectEvent->UpdateInterestLocked(record);
}

// Holds back a connect error for later delivery. Either a harvest reports it through FD_CONNECT or
// TakeDeferredConnectError fetches it; whichever comes first clears it.
void DeferConnectError(SocketRecord& record, DWORD error) noexcept {
  std::lock_guard lock(SelectMutex());
  record.state = SocketState::Connecting;
  record.deferredConnectError = error;
  if (record.selectEvent) record.selectEvent->UpdateInterestLocked(record);
}

DWORD TakeDeferredConnectError(SocketRecord& record) noexcept {
  std::lock_guard lock(SelectMutex());
  const DWORD error = record.deferredConnectError;
  record.deferredConnectError = 0;
  if (error != 0 && record.state == SocketState::Connecting)
    record.state = SocketState::ConnectFailed;
  return error;
}

void CancelSelection(SocketRecord& record) noexcept {
  std::lock_guard lock(SelectMutex());
  // Held here: the detach drops the record's reference, which may be the
  // event's last.
  const std::shared_ptr<NetworkEventObject> event = record.selectEvent;
  if (event) event->DetachLocked(record);
}

// Gives an accepted socket the listener's event and mask. It starts with the full mask armed, so
// data that came in before this call still shows at the next harvest.
void InheritSelection(SocketRecord& listener, SOCKET, const SocketRef& record) noexcept {
  if (!listener.selected.load(std::memory_order_acquire)) return;
  std::lock_guard lock(SelectMutex());
  if (!listener.selectEvent) return;
  try {
    record->nonBlocking.store(true, std::memory_order_release);
    listener.selectEvent->AttachLocked(record, listener.selectMask);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace platform::sockets

using namespace platform::sockets;

WSAEVENT WSACreateEvent() noexcept {
  platform::kernel::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  platform::kernel::UniqueFd signal = platform::kernel::MakeEventFd(false);
  if (!epoll.valid() || !signal.valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WSA_INVALID_EVENT;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  // Id 0 marks the eventfd for HarvestLocked. It is registered without EPOLLONESHOT, so a
  // signalled event keeps the whole set readable.
  event.data.u64 = 0;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, signal.get(), &event) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WSA_INVALID_EVENT;
  }
  try {
    auto object = std::make_shared<NetworkEventObject>(std::move(epoll), std::move(signal));
    // Must be set before the handle is given out, since AttachLocked relies on it.
    object->self = object;
    return platform::InsertKernelObject(std::move(object));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WSA_INVALID_EVENT;
  }
}

BOOL WSACloseEvent(WSAEVENT event) noexcept { return CloseHandle(event); }

BOOL WSASetEvent(WSAEVENT event) noexcept {
  auto object = FindNetworkEvent(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

BOOL WSAResetEvent(WSAEVENT event) noexcept {
  auto object = FindNetworkEvent(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only drains the signal: pending events stay in their records and do not signal again, unlike
  // the reset in WSAEnumNetworkEvents.
  object->Reset();
  return TRUE;
}

int WSAEventSelect(SOCKET s, WSAEVENT event, long mask) noexcept {
  SocketRef record = Lookup(s);
  if (!record || record->closed.load(std::memory_order_acquire)) return Fail(WSAENOTSOCK);
  // A zero mask ends the selection without looking at the event argument; the socket stays
  // non-blocking.
  if (mask == 0) {
    CancelSelection(*record);
    return 0;
  }
  auto object = FindNetworkEvent(event);
  if (!object || (mask & ~FD_ALL_EVENTS) != 0) return Fail(WSAEINVAL);
  record->nonBlocking.store(true, std::memory_order_release);
  try {
    std::lock_guard lock(SelectMutex());
    object->AttachLocked(record, mask);
  } catch (const std::bad_alloc&) {
    return Fail(WSAENOBUFS);
  }
  return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS events) noexcept {
  if (!events) return Fail(WSAEFAULT);
  SocketRef record = Lookup(s);
  if (!record || record->closed.load(std::memory_order_acquire)) return Fail(WSAENOTSOCK);
  std::shared_ptr<NetworkEventObject> object = event ? FindNetworkEvent(event) : nullptr;
  if (event && !object) return Fail(WSAEINVAL);
  std::lock_guard lock(SelectMutex());
  // Picks up readiness that no wait has harvested yet. It comes before the reset below, which
  // would otherwise leave the event signalled for what is handed out here.
  if (record->selectEvent) record->selectEvent->HarvestLocked();
  events->lNetworkEvents = record->pending;
  for (long bit = 0; bit < FD_MAX_EVENTS; ++bit) {
    events->iErrorCode[bit] = record->errors[bit];
    record->errors[bit] = 0;
  }
  // Clearing does not arm the events again; that takes Rearm or a new selection.
  record->pending = 0;
  if (object) object->ResetLocked();
  return 0;
}
