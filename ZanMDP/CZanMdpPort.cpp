#include "CZanMdpPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "MdpFrames.h"
#include "ZLWinSock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/threads.h"

namespace {

bool IsSendMessage(UINT message) noexcept {
  return message == WM_MDP_SEND_SERIAL || message == WM_MDP_SEND_TCP ||
         message == WM_MDP_SEND_UDP;
}

// Takes back the buffer a send message carries.
std::unique_ptr<BYTE[]> TakeFrameBuffer(LPARAM lParam) noexcept {
  return std::unique_ptr<BYTE[]>(reinterpret_cast<BYTE*>(lParam));
}

// Frees the buffer of a send message nobody retrieved.
void FreeFrameBuffer(UINT message, WPARAM, LPARAM lParam) {
  if (IsSendMessage(message)) TakeFrameBuffer(lParam);
}

// Closes an event it made on scope exit.
class ScopedEvent {
 public:
  explicit ScopedEvent(BOOL manualReset) noexcept
      : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
  ~ScopedEvent() {
    if (handle_) CloseHandle(handle_);
  }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

struct CZanMdpPort::SenderState {
  // Manual reset: it must end the sender's wait and a pending write alike.
  HANDLE StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE IoEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Every serial write uses it; the device completes it on its own thread.
  OVERLAPPED Overlapped{};

  SenderState() = default;
  ~SenderState() {
    if (StopEvent) CloseHandle(StopEvent);
    if (IoEvent) CloseHandle(IoEvent);
  }
  SenderState(const SenderState&) = delete;
  SenderState& operator=(const SenderState&) = delete;
  bool Valid() const noexcept { return StopEvent && IoEvent; }
};

struct CZanMdpPort::SocketSet {
  // The i-th socket serves the i-th destination; a UDP port uses socket 0.
  std::vector<ZLWinSock::CZLSocket> Entries;
  std::vector<std::u16string> Destinations;
  int PortNumber = 0;

  // Safe while the sender sends on them: a close wakes a blocked send.
  void CloseAll() noexcept {
    for (ZLWinSock::CZLSocket& socket : Entries) socket.Close();
  }
};

namespace {

bool ValidIpPort(int port) noexcept { return port >= 1 && port <= 65535; }

}  // namespace

CZanMdpPort::CZanMdpPort() {
  // Every frame then fits the buffer, and a send never allocates for it.
  Frame.reserve(MDP_FRAME_MAX_DATA + MDP_FRAME_OVERHEAD);
}

// A network port closes its sockets before it stops the sender, so that a
// sender blocked in a send wakes at once; the sockets of a failed TCP open
// close with the set.
CZanMdpPort::~CZanMdpPort() {
  CloseCurrent();
  Close();
}

void CZanMdpPort::CloseCurrent() {
  if (!Open.load()) return;
  switch (Kind.load()) {
    case MDP_PORT_TCP: CloseTcp(); break;
    case MDP_PORT_UDP: CloseUdp(); break;
    default: Close(); break;
  }
}

// ---- Serial ------------------------------------------------------------------------

int CZanMdpPort::OpenSerial(int comNumber, int baudRate, int dataBits, const char16_t* parity) {
  if (Open.load()) return 0;
  PortNumber = comNumber;
  BaudRate = baudRate;
  DataBits = dataBits;
  Parity = parity ? parity : u"";
  if (!OpenSerialDevice()) return 0;
  if (!StartSender(THREAD_PRIORITY_HIGHEST)) {
    CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
    return 0;
  }
  Open = 1;
  return 1;
}

bool CZanMdpPort::OpenSerialDevice() {
  Kind = MDP_PORT_SERIAL;
  const std::u16string name = platform::FormatWide(u"\\\\.\\COM%d", PortNumber);
  HANDLE device = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(device) != FILE_TYPE_CHAR) {
    CloseHandle(device);
    return false;
  }
  Handle = device;

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(Handle, &dcb);
  COMMTIMEOUTS timeouts{};
  GetCommTimeouts(Handle, &timeouts);
  timeouts.ReadIntervalTimeout = 50;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 50;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  SetCommTimeouts(Handle, &timeouts);
  SetupComm(Handle, InQueueSize, OutQueueSize);

  // Displays on odd adapters still work when the device refuses a setting,
  // so neither the text nor the settings decide the open.
  const char16_t parityLetter = Parity.c_str()[0];
  const std::u16string settings = platform::FormatWide(u"baud=%d parity=%c data=%d stop=1",
                                                       BaudRate, parityLetter, DataBits);
  BuildCommDCBW(settings.c_str(), &dcb);
  dcb.fOutxCtsFlow = CtsFlow ? 1 : 0;
  dcb.fOutxDsrFlow = DsrFlow ? 1 : 0;
  dcb.fDtrControl = DtrControl & 0x3;
  dcb.fRtsControl = RtsControl & 0x3;
  dcb.fAbortOnError = 0;
  SetCommState(Handle, &dcb);
  return true;
}

int CZanMdpPort::Close(DWORD drainMs) {
  if (!Open.load()) return 1;
  if (FailNextClose.exchange(false)) return 0;
  Open = 0;
  StopSender(drainMs);
  if (Handle != INVALID_HANDLE_VALUE) {
    CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
  }
  return 1;
}

// ---- TCP and UDP -----------------------------------------------------------------------

int CZanMdpPort::AddDestination(int ipPort, const char16_t* address) {
  if (!ValidIpPort(ipPort) || !address) return 0;
  try {
    platform::CriticalSectionLock guard(Lock);
    Destinations.emplace_back(address);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  PortNumber = ipPort;
  return 1;
}

int CZanMdpPort::OpenTcp(int ipPort) {
  if (!ValidIpPort(ipPort)) return 0;
  // Adding a destination and opening again connects it.
  CloseCurrent();
  PortNumber = ipPort;
  Kind = MDP_PORT_TCP;
  // Connections left by an earlier open that failed would make every later
  // connect on their sockets fail: start from closed sockets.
  if (Sockets) Sockets->CloseAll();
  try {
    Sockets = std::make_shared<SocketSet>();
    {
      platform::CriticalSectionLock guard(Lock);
      Sockets->Destinations = Destinations;
    }
    Sockets->PortNumber = PortNumber;
    Sockets->Entries.resize(Sockets->Destinations.size());
  } catch (const std::bad_alloc&) {
    Sockets.reset();
    return 0;
  }
  // One after another, each until made or refused; the connections made
  // before a failure stay until the next open or the port's end.
  for (size_t i = 0; i < Sockets->Destinations.size(); ++i) {
    if (!Sockets->Entries[i].Connect(Sockets->Destinations[i].c_str(), PortNumber)) return 0;
  }
  if (!StartSender(THREAD_PRIORITY_NORMAL)) {
    Sockets->CloseAll();
    return 0;
  }
  Open = 1;
  return 1;
}

int CZanMdpPort::CloseTcp(DWORD drainMs) {
  if (!Open.load()) return 1;
  if (FailNextClose.exchange(false)) return 0;
  Open = 0;
  Kind = MDP_PORT_NONE;
  if (drainMs > 0) {
    // What was handed over goes out first; a sender still blocked in a send
    // when the time is up wakes at the sockets' close below.
    SenderThread sender;
    {
      platform::CriticalSectionLock guard(Lock);
      sender = Sender;
    }
    if (sender.Handle) DrainSender(sender, drainMs);
  }
  // Then the sockets: a sender blocked in a send wakes and sees the stop.
  if (Sockets) Sockets->CloseAll();
  StopSender();
  return 1;
}

int CZanMdpPort::OpenUdp(int ipPort) {
  if (!ValidIpPort(ipPort)) return 0;
  CloseCurrent();
  Kind = MDP_PORT_UDP;
  PortNumber = ipPort;
  if (Sockets) Sockets->CloseAll();
  try {
    Sockets = std::make_shared<SocketSet>();
    Sockets->PortNumber = PortNumber;
    Sockets->Entries.resize(1);
  } catch (const std::bad_alloc&) {
    Sockets.reset();
    return 0;
  }
  ZLWinSock::CZLSocket& socket = Sockets->Entries[0];
  if (!socket.Create(AF_INET, SOCK_DGRAM, IPPROTO_UDP) || !socket.SetBroadcast(true)) {
    socket.Close();
    return 0;
  }
  if (!StartSender(THREAD_PRIORITY_NORMAL)) {
    socket.Close();
    return 0;
  }
  Open = 1;
  return 1;
}

int CZanMdpPort::CloseUdp(DWORD drainMs) { return CloseTcp(drainMs); }

// ---- Sending -----------------------------------------------------------------------

int CZanMdpPort::SendFrame(int address, const BYTE* bytes, int length) {
  if (length < 0 || (!bytes && length > 0)) return 0;
  platform::CriticalSectionLock guard(Lock);
  // The number is taken only by a frame that was posted, so the frames on
  // the wire carry consecutive numbers even after a refused post.
  const std::uint8_t next = NextMdpSequence(Sequence);
  const std::uint8_t control =
      MdpControlByte(next, BreakOptionsFlag.load(), AutodimFlag.load(), DimScaleFlag.load(),
                     ColorFlag.load());
  if (!BuildMdpFrame(address, control, bytes, static_cast<std::size_t>(length), Frame)) return 0;
  if (!PostBytes(Frame.data(), static_cast<int>(Frame.size()))) return 0;
  Sequence = next;
  return 1;
}

int CZanMdpPort::SendShortFrame(int /*address*/, const BYTE* bytes, int length) {
  if (length < 0 || (!bytes && length > 0)) return 0;
  platform::CriticalSectionLock guard(Lock);
  if (!BuildShortFrame(bytes, static_cast<std::size_t>(length), Frame)) return 0;
  return PostBytes(Frame.data(), static_cast<int>(Frame.size()));
}

int CZanMdpPort::PostBytes(const BYTE* bytes, int length) {
  if (length < 0 || (!bytes && length > 0)) return 0;
  platform::CriticalSectionLock guard(Lock);
  if (!Sender.Handle) return 0;
  UINT message = 0;
  switch (Kind.load()) {
    case MDP_PORT_SERIAL: message = WM_MDP_SEND_SERIAL; break;
    case MDP_PORT_TCP: message = WM_MDP_SEND_TCP; break;
    case MDP_PORT_UDP: message = WM_MDP_SEND_UDP; break;
    default: return 0;
  }
  std::unique_ptr<BYTE[]> buffer;
  try {
    buffer = std::make_unique<BYTE[]>(length > 0 ? static_cast<std::size_t>(length) : 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (length > 0) std::memcpy(buffer.get(), bytes, static_cast<std::size_t>(length));
  // A full queue refuses the post: the caller keeps its bytes pending, which
  // is the back-pressure a slow line needs.
  if (!platform::PostThreadMessageOwned(Sender.Id, message, static_cast<WPARAM>(length),
                                        reinterpret_cast<LPARAM>(buffer.get()),
                                        &FreeFrameBuffer))
    return 0;
  static_cast<void>(buffer.release());  // the message owns it now
  return 1;
}

// ---- The sender thread ---------------------------------------------------------------

bool CZanMdpPort::StartSender(int priority) {
  if (!State) {
    try {
      State = std::make_shared<SenderState>();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (!State->Valid()) {
    State.reset();
    return false;
  }
  ResetEvent(State->StopEvent);

  // The open answers only once the thread has its queue, so the first frame
  // posted after it is never refused.
  ScopedEvent started(TRUE);
  if (!started.get()) return false;
  DWORD id = 0;
  HANDLE thread = platform::StartThread(
      [state = State, kind = Kind.load(), device = Handle, sockets = Sockets,
       ready = started.get()]() -> DWORD {
        platform::SetCurrentThreadName("mdp sender");
        platform::EnsureMessageQueue();
        // The opener may have given up and closed it: a stale handle is refused
        // harmlessly, as handles are never reused.
        SetEvent(ready);
        return SenderLoop(state, kind, device, sockets);
      },
      0, &id);
  if (!thread) return false;
  const HANDLE waits[] = {started.get(), thread};
  if (WaitForMultipleObjects(2, waits, FALSE, StopTimeoutMs) != WAIT_OBJECT_0) {
    const std::shared_ptr<SenderState> state = State;
    if (platform::StopOrAbandonThread(
            thread, [&state] { SetEvent(state->StopEvent); }, StopTimeoutMs, false) ==
        platform::ThreadStopResult::Abandoned)
      State.reset();
    CloseHandle(thread);
    return false;
  }
  SetThreadPriority(thread, priority);
  platform::CriticalSectionLock guard(Lock);
  Sender = {thread, id};
  return true;
}

bool CZanMdpPort::DrainSender(const SenderThread& sender, DWORD drainMs) {
  if (WaitForSingleObject(sender.Handle, 0) == WAIT_OBJECT_0) return true;
  // Behind every frame posted so far; a full queue cannot take it.
  if (!PostThreadMessageW(sender.Id, WM_MDP_DRAIN, static_cast<WPARAM>(drainMs), 0)) return false;
  return WaitForSingleObject(sender.Handle, drainMs) == WAIT_OBJECT_0;
}

void CZanMdpPort::StopSender(DWORD drainMs) {
  SenderThread sender;
  {
    platform::CriticalSectionLock guard(Lock);
    sender = std::exchange(Sender, SenderThread{});
  }
  if (!sender.Handle) return;
  if (drainMs > 0 && DrainSender(sender, drainMs)) {
    CloseHandle(sender.Handle);
    return;
  }
  const std::shared_ptr<SenderState> state = State;
  const auto result = platform::StopOrAbandonThread(
      sender.Handle, [&state] { SetEvent(state->StopEvent); }, StopTimeoutMs, false);
  // A thread given up on keeps its events set and its record busy: the next
  // open gets fresh ones rather than waking it again.
  if (result == platform::ThreadStopResult::Abandoned) State.reset();
  CloseHandle(sender.Handle);
}

DWORD CZanMdpPort::SenderLoop(const std::shared_ptr<SenderState>& state, LONG kind,
                              HANDLE device, const std::shared_ptr<SocketSet>& sockets) {
  state->Overlapped.hEvent = state->IoEvent;
  for (;;) {
    MSG msg{};
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      const DWORD woke =
          MsgWaitForMultipleObjects(1, &state->StopEvent, FALSE, INFINITE, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0 + 1) continue;
      break;
    }
    std::unique_ptr<BYTE[]> buffer;
    if (IsSendMessage(msg.message)) buffer = TakeFrameBuffer(msg.lParam);
    if (WaitForSingleObject(state->StopEvent, 0) == WAIT_OBJECT_0) break;
    if (msg.message == WM_MDP_DRAIN) {
      // Everything posted before the close is written: the sender ends
      // without dropping what the device still transmits, unless that takes
      // longer than the close allows.
      if (kind == MDP_PORT_SERIAL) WaitUntilTransmitted(device, static_cast<DWORD>(msg.wParam));
      return 0;
    }
    if (msg.message == WM_MDP_SEND_SERIAL) {
      WriteSerial(*state, device, buffer.get(), static_cast<DWORD>(msg.wParam));
    } else if (msg.message == WM_MDP_SEND_TCP && sockets) {
      SendToDestinations(*sockets, buffer.get(), static_cast<int>(msg.wParam));
    } else if (msg.message == WM_MDP_SEND_UDP && sockets) {
      SendBroadcast(*sockets, buffer.get(), static_cast<int>(msg.wParam));
    }
  }
  if (kind == MDP_PORT_SERIAL) PurgeComm(device, PURGE_TXABORT | PURGE_TXCLEAR);
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (IsSendMessage(msg.message)) TakeFrameBuffer(msg.lParam);
  }
  return 0;
}

void CZanMdpPort::WaitUntilTransmitted(HANDLE device, DWORD milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(device, &errors, &status) || status.cbOutQue == 0) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    Sleep(5);  // the device gives no signal when its queue runs empty
  }
  PurgeComm(device, PURGE_TXABORT | PURGE_TXCLEAR);
}

bool CZanMdpPort::WriteSerial(SenderState& state, HANDLE device, const BYTE* bytes,
                              DWORD length) {
  DWORD remaining = length;
  const BYTE* next = bytes;
  while (remaining > 0) {
    DWORD written = 0;
    if (!WriteFile(device, next, remaining, &written, &state.Overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      const HANDLE waits[] = {state.StopEvent, state.IoEvent};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        // The device still points into the frame's buffer, which is freed as
        // soon as this returns: take the write back first.
        CancelIoEx(device, &state.Overlapped);
        return false;
      }
      SetEvent(state.IoEvent);
      if (!GetOverlappedResult(device, &state.Overlapped, &written, TRUE)) return false;
    }
    // Without a write time-out a write completes whole; a count of nothing
    // would only spin here.
    if (written == 0 || written > remaining) return false;
    remaining -= written;
    next += written;
  }
  return true;
}

void CZanMdpPort::SendToDestinations(SocketSet& sockets, const BYTE* bytes, int length) {
  // The address is resolved again at every send: a destination whose name
  // stops resolving is skipped rather than sent to a stale address. Short
  // counts and errors are left to the worker's next refresh.
  const size_t count = std::min(sockets.Destinations.size(), sockets.Entries.size());
  for (size_t i = 0; i < count; ++i) {
    ZLWinSock::CZLSocket& socket = sockets.Entries[i];
    if (!socket.HasSocket()) continue;
    socket.SendTo(bytes, length, sockets.Destinations[i].c_str(), sockets.PortNumber, 0);
  }
}

void CZanMdpPort::SendBroadcast(SocketSet& sockets, const BYTE* bytes, int length) {
  if (sockets.Entries.empty()) return;
  sockets.Entries[0].SendTo(bytes, length, nullptr, sockets.PortNumber, 0);
}
