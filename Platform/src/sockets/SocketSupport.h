// Internal parts of the socket layer: the socket table, its records, the
// errno mapping and the event-selection state the socket calls re-arm.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "kernel/KernelSupport.h"
#include "platform/winsock.h"

namespace platform::sockets {

class NetworkEventObject;

// How far a socket's connection has come; drives which network events can
// be reported.
enum class SocketState { Fresh, Connecting, Connected, ConnectFailed, Listening, Datagram };

// One SOCKET. The descriptor is always non-blocking at the system level; the
// record's mode decides whether a call waits. It is closed by the destructor,
// so a call still inside a wait (holding a reference) keeps the number from
// being reused.
struct SocketRecord {
  SocketRecord(kernel::UniqueFd descriptor, kernel::UniqueFd wakeFd, int family, int type,
               SocketState initial)
      : fd(std::move(descriptor)), wake(std::move(wakeFd)), family(family), type(type),
        state(initial) {}
  // A provider forgets the descriptor before it closes, so that a new
  // socket given the same number is never taken for this one.
  ~SocketRecord() {
    if (provider) provider->Closing(fd.get());
  }

  SOCKET id = INVALID_SOCKET;  // set once entered into the table
  const kernel::UniqueFd fd;
  const kernel::UniqueFd wake;  // signalled by closesocket
  const int family;             // the caller's family (kAfIpx for IPX)
  const int type;
  std::atomic<bool> nonBlocking{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> sendShutDown{false};
  std::atomic<int> waiters{0};  // threads inside a wait on the socket
  std::shared_ptr<ws::SocketFamily> provider;  // for a family Linux lacks

  // Guarded by SelectMutex().
  SocketState state;
  std::shared_ptr<NetworkEventObject> selectEvent;
  long selectMask = 0;
  long armed = 0;    // selected events that may be reported now
  long pending = 0;  // reported, not yet enumerated
  int errors[FD_MAX_EVENTS] = {};
  bool registered = false;  // the descriptor is in the event's epoll set
  DWORD deferredConnectError = 0;  // a refusal the system reported at once
  std::atomic<bool> selected{false};
};

using SocketRef = std::shared_ptr<SocketRecord>;

// The record of a SOCKET, or null with WSAENOTSOCK.
SocketRef Lookup(SOCKET s) noexcept;
// Enters a record; INVALID_SOCKET with WSAENOBUFS when the table cannot grow.
SOCKET Insert(SocketRef record) noexcept;
// Takes the SOCKET out of the table; null when it was not there.
SocketRef Remove(SOCKET s) noexcept;

// The Winsock code for an errno value; `connecting` maps EINPROGRESS to
// WSAEWOULDBLOCK as connect answers it.
DWORD WinsockError(int error, bool connecting = false) noexcept;

// Sets the last error and answers SOCKET_ERROR.
inline int Fail(DWORD error) noexcept {
  SetLastError(error);
  return SOCKET_ERROR;
}

// The one lock of every event selection.
std::mutex& SelectMutex() noexcept;

// Called by the socket calls after they changed what can be reported: a
// receive re-arms FD_READ, an accept FD_ACCEPT, a send that would block
// FD_WRITE; connect and listen change the state. Does nothing for a socket
// that is not selected.
void Rearm(SocketRecord& record, long events) noexcept;
void ChangeState(SocketRecord& record, SocketState state) noexcept;
// Drops the socket's selection (closesocket).
void CancelSelection(SocketRecord& record) noexcept;
// A non-blocking connect the system refused at once: reported later as the
// connect's outcome (FD_CONNECT, SO_ERROR).
void DeferConnectError(SocketRecord& record, DWORD error) noexcept;
DWORD TakeDeferredConnectError(SocketRecord& record) noexcept;
// Selects an accepted socket like its listening socket.
void InheritSelection(SocketRecord& listener, SOCKET accepted, const SocketRef& record) noexcept;

}  // namespace platform::sockets
