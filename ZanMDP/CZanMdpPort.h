// One port of the multidrop output library: everything an output sends
// leaves through it. The port frames the bytes it is handed, copies each
// frame into a buffer owned by a thread message and posts it to the port's
// sender thread, which alone writes to the transport; no caller ever waits
// for the wire.
//
// Operations answer 1 for success and 0 for failure and throw nothing. Opening
// and closing run on the caller's thread and are not serialised with each
// other; sending may come from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/serial.h"
#include "platform/sync.h"
#include "platform/types.h"

constexpr LONG MDP_PORT_NONE = 0;
constexpr LONG MDP_PORT_SERIAL = 1;
constexpr LONG MDP_PORT_TCP = 2;
constexpr LONG MDP_PORT_UDP = 3;

// The sender thread's messages: wParam the length, lParam the frame's buffer.
constexpr UINT WM_MDP_SEND_SERIAL = WM_USER + 150;  // 1174
constexpr UINT WM_MDP_SEND_TCP = WM_USER + 151;     // 1175
constexpr UINT WM_MDP_SEND_UDP = WM_USER + 152;     // 1176
// Posted by a close after the last frame: the sender ends once everything
// before it is on the line.
constexpr UINT WM_MDP_DRAIN = WM_USER + 153;  // 1177

class CZanMdpPort {
 public:
  // How long a close waits for the sender thread before it gives up on it.
  static constexpr DWORD kDefaultStopTimeoutMs = 10000;

  CZanMdpPort();
  virtual ~CZanMdpPort();
  CZanMdpPort(const CZanMdpPort&) = delete;
  CZanMdpPort& operator=(const CZanMdpPort&) = delete;

  // Refused (0, nothing changed) while the port is open.
  int OpenSerial(int comNumber, int baudRate, int dataBits, const char16_t* parity);
  // 1 when the port is not open; else stops the sender and closes the device.
  // With `drainMs`, the frames already handed over go out first, for at most
  // that long; what is left then is dropped.
  int Close(DWORD drainMs = 0);

  // Connects every destination ever added, in order, one after another, to
  // the IP port; the first that fails ends the open with 0 (the connections
  // made stay until the next open or the port's end). An open port is closed
  // first. 0 for an IP port outside 1..65535, nothing changed.
  int OpenTcp(int ipPort);
  // Closes every socket (which wakes a sender blocked in a send), then stops
  // the sender; with `drainMs` the sender first sends what it holds, for at
  // most that long. 1 when not open.
  int CloseTcp(DWORD drainMs = 0);
  // A datagram socket with broadcast on; frames go to the platform's
  // broadcast address at the IP port. An open port is closed first.
  int OpenUdp(int ipPort);
  int CloseUdp(DWORD drainMs = 0);
  // Appends a destination (connected by the next OpenTcp) and sets the IP port.
  int AddDestination(int ipPort, const char16_t* address);

  // The frame goes out with the next sequence number; 0 (and no number
  // taken) when it could not be handed to the sender thread or the data does
  // not fit the frame's length byte.
  int SendFrame(int address, const BYTE* bytes, int length);
  int SendShortFrame(int address, const BYTE* bytes, int length);
  // Hands a copy of the bytes to the sender thread.
  int PostBytes(const BYTE* bytes, int length);

  int GetPortNumber() const noexcept { return PortNumber; }
  int IsOpen() const noexcept { return Open.load() ? 1 : 0; }
  int GetKind() const noexcept { return Kind.load(); }

  void SetBreakOptionsFlag(DWORD value) noexcept { BreakOptionsFlag = value; }
  void SetAutodimFlag(DWORD value) noexcept { AutodimFlag = value; }
  void SetDimScaleFlag(DWORD value) noexcept { DimScaleFlag = value; }
  void SetColorFlag(DWORD value) noexcept { ColorFlag = value; }
  DWORD GetBreakOptionsFlag() const noexcept { return BreakOptionsFlag.load(); }
  DWORD GetAutodimFlag() const noexcept { return AutodimFlag.load(); }
  DWORD GetDimScaleFlag() const noexcept { return DimScaleFlag.load(); }
  DWORD GetColorFlag() const noexcept { return ColorFlag.load(); }

  DWORD StopTimeout() const noexcept { return StopTimeoutMs; }
  void SetStopTimeout(DWORD milliseconds) noexcept { StopTimeoutMs = milliseconds; }

  // For tests: the next close of the open port (of any kind) answers 0 and
  // leaves it open, as a device that refuses to close would. Inert unless set.
  void FailNextCloseForTesting() noexcept { FailNextClose = true; }

 private:
  // What the sender thread uses besides its queue. The thread holds its own
  // reference, so a thread given up on by a close runs on safely.
  struct SenderState;
  struct SenderThread {
    HANDLE Handle = nullptr;
    DWORD Id = 0;
  };

  // The sockets of the network transports and what the sender sends them.
  // The sender thread holds its own reference.
  struct SocketSet;

  bool OpenSerialDevice();
  bool StartSender(int priority);
  // With `drainMs`, the sender first sends everything posted before the
  // stop, for at most that long.
  void StopSender(DWORD drainMs = 0);
  // Ends the sender once it has sent what was posted before; false when the
  // drain could not be asked for or did not end within `drainMs`.
  bool DrainSender(const SenderThread& sender, DWORD drainMs);
  // Closes the port with the close of its current kind.
  void CloseCurrent();
  static void WaitUntilTransmitted(HANDLE device, DWORD milliseconds);
  static DWORD SenderLoop(const std::shared_ptr<SenderState>& state, LONG kind, HANDLE device,
                          const std::shared_ptr<SocketSet>& sockets);
  static bool WriteSerial(SenderState& state, HANDLE device, const BYTE* bytes, DWORD length);
  static void SendToDestinations(SocketSet& sockets, const BYTE* bytes, int length);
  static void SendBroadcast(SocketSet& sockets, const BYTE* bytes, int length);

  std::atomic<LONG> Kind{MDP_PORT_NONE};
  SenderThread Sender;  // changes only under Lock
  std::shared_ptr<SenderState> State;
  std::atomic<LONG> Open{0};
  int PortNumber = 0;
  int BaudRate = 9600;
  int DataBits = 8;
  std::u16string Parity = u"N";
  std::atomic<DWORD> BreakOptionsFlag{1};
  std::atomic<DWORD> DimScaleFlag{0};
  std::atomic<DWORD> AutodimFlag{1};
  std::atomic<DWORD> ColorFlag{0};
  HANDLE Handle = INVALID_HANDLE_VALUE;
  DWORD CtsFlow = 0;
  DWORD DsrFlow = 0;
  DWORD DtrControl = DTR_CONTROL_ENABLE;
  DWORD RtsControl = RTS_CONTROL_ENABLE;
  DWORD InQueueSize = 6144;
  DWORD OutQueueSize = 6144;
  platform::AutoCriticalSection Lock;
  std::uint8_t Sequence = 0;  // under Lock
  std::vector<BYTE> Frame;    // under Lock: reused by every send
  std::vector<std::u16string> Destinations;  // under Lock
  std::shared_ptr<SocketSet> Sockets;
  DWORD StopTimeoutMs = kDefaultStopTimeoutMs;
  std::atomic<bool> FailNextClose{false};
};
