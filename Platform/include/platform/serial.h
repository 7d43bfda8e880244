// Serial communications with the Win32 shapes the system is written against:
// ports opened by CreateFileW as "\\.\COMn" (or "COMn", or "\\.\" and an
// absolute device path), line settings (DCB, BuildCommDCB), time-outs,
// overlapped reads, writes and line-event waits, modem lines, errors and
// purging, over termios.
//
// "COMn" names the device of the REG_SZ value "COMn" under
// HKLM\Software\Zanovar\Platform\SerialPorts, else /dev/ttyS<n-1>. Only
// terminals open as serial devices. A port is exclusive: a second open, in
// this process or another one, fails with ERROR_ACCESS_DENIED (the device is
// locked with flock as well as TIOCEXCL, which does not hold off root).
//
// Differences from the system these calls are modelled on:
// - one and a half stop bits are refused; DSR flow control, DSR sensitivity
//   and RTS toggle are accepted and have no effect;
// - modem lines, line errors and breaks are polled every 50 ms while a
//   WaitCommEvent that asks for them is pending; a device without
//   TIOCGICOUNT reports no errors and no breaks;
// - a write that reaches its time-out completes successfully with the count
//   written;
// - SetupComm accepts queue sizes and sets none;
// - OVERLAPPED::Internal holds a Win32 error code once an operation
//   completed (STATUS_PENDING while it runs), and completion always signals
//   the record's event: an operation without an event signals nothing;
// - CancelIo cancels every pending operation of the handle, whichever thread
//   started it;
// - a device that disappears (an adapter pulled, the other side of a
//   pseudo-terminal closed) completes its pending operations with
//   ERROR_INVALID_HANDLE, and every later call fails the same way until the
//   handle is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/types.h"

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr ULONG_PTR STATUS_PENDING = 0x103;

constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;

// FILE_TYPE_CHAR for a serial handle, FILE_TYPE_DISK for a file handle,
// FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE otherwise.
DWORD GetFileType(HANDLE handle) noexcept;

// ---- Overlapped I/O -------------------------------------------------------------
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) noexcept {
  return overlapped->Internal != STATUS_PENDING;
}

// With `wait` TRUE blocks until the operation completes, whatever state the
// record's event is in; with FALSE a pending operation gives
// ERROR_IO_INCOMPLETE. A completed operation answers its count, or FALSE with
// its error.
BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred,
                         BOOL wait) noexcept;
// Completes every pending operation of the handle with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE handle) noexcept;
// The operation of that record (every one when null); ERROR_NOT_FOUND when
// none is pending.
constexpr DWORD ERROR_NOT_FOUND = 1168;
BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) noexcept;

// ---- Line settings ----------------------------------------------------------------
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;

constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

constexpr DWORD CBR_110 = 110;
constexpr DWORD CBR_300 = 300;
constexpr DWORD CBR_600 = 600;
constexpr DWORD CBR_1200 = 1200;
constexpr DWORD CBR_2400 = 2400;
constexpr DWORD CBR_4800 = 4800;
constexpr DWORD CBR_9600 = 9600;
constexpr DWORD CBR_14400 = 14400;
constexpr DWORD CBR_19200 = 19200;
constexpr DWORD CBR_38400 = 38400;
constexpr DWORD CBR_57600 = 57600;
constexpr DWORD CBR_115200 = 115200;
constexpr DWORD CBR_128000 = 128000;
constexpr DWORD CBR_256000 = 256000;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;
static_assert(sizeof(DCB) == 28);

// Applies the DCB; a setting the device cannot take fails with
// ERROR_INVALID_PARAMETER and leaves the device as it was. DTR and RTS follow
// fDtrControl and fRtsControl at every call.
BOOL SetCommState(HANDLE handle, LPDCB dcb) noexcept;
// The last DCB set, every field as given; before any SetCommState the
// device's speed with 8 data bits, no parity, one stop bit and the flag word
// 0x1093.
BOOL GetCommState(HANDLE handle, LPDCB dcb) noexcept;
// Parses "baud=b parity=p data=d stop=s [to= xon= odsr= octs= dtr= rts= idsr=]"
// or the older "baud,parity,data,stop[,x|p]" (either after an optional
// "COMn:"), changing only what the text names.
BOOL BuildCommDCBW(LPCWSTR definition, LPDCB dcb) noexcept;
BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) noexcept;
inline BOOL BuildCommDCB(LPCWSTR definition, LPDCB dcb) noexcept {
  return BuildCommDCBW(definition, dcb);
}
inline BOOL BuildCommDCB(LPCSTR definition, LPDCB dcb) noexcept {
  return BuildCommDCBA(definition, dcb);
}
// Queue sizes are accepted and not set.
BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) noexcept;

// ---- Time-outs --------------------------------------------------------------------
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// A new handle starts with all five 0 (reads wait for every byte, writes
// have no limit).
BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) noexcept;
BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) noexcept;

// ---- Line events, errors and modem lines ----------------------------------------
constexpr DWORD EV_RXCHAR = 0x1;
constexpr DWORD EV_RXFLAG = 0x2;
constexpr DWORD EV_TXEMPTY = 0x4;
constexpr DWORD EV_CTS = 0x8;
constexpr DWORD EV_DSR = 0x10;
constexpr DWORD EV_RLSD = 0x20;
constexpr DWORD EV_BREAK = 0x40;
constexpr DWORD EV_ERR = 0x80;
constexpr DWORD EV_RING = 0x100;

constexpr DWORD CE_RXOVER = 0x1;
constexpr DWORD CE_OVERRUN = 0x2;
constexpr DWORD CE_RXPARITY = 0x4;
constexpr DWORD CE_FRAME = 0x8;
constexpr DWORD CE_BREAK = 0x10;

constexpr DWORD MS_CTS_ON = 0x10;
constexpr DWORD MS_DSR_ON = 0x20;
constexpr DWORD MS_RING_ON = 0x40;
constexpr DWORD MS_RLSD_ON = 0x80;

constexpr DWORD SETXOFF = 1;
constexpr DWORD SETXON = 2;
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

constexpr DWORD PURGE_TXABORT = 0x1;
constexpr DWORD PURGE_RXABORT = 0x2;
constexpr DWORD PURGE_TXCLEAR = 0x4;
constexpr DWORD PURGE_RXCLEAR = 0x8;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

// Changing the mask completes a pending WaitCommEvent with the mask 0.
BOOL SetCommMask(HANDLE handle, DWORD mask) noexcept;
BOOL GetCommMask(HANDLE handle, LPDWORD mask) noexcept;
// Completes with the events of the mask that occurred since the mask was
// set or the previous wait completed.
BOOL WaitCommEvent(HANDLE handle, LPDWORD events, LPOVERLAPPED overlapped) noexcept;
// The error flags since the previous call (then cleared) and the queues.
BOOL ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) noexcept;
// FALSE when the device cannot tell its lines.
BOOL GetCommModemStatus(HANDLE handle, LPDWORD status) noexcept;
BOOL EscapeCommFunction(HANDLE handle, DWORD function) noexcept;
BOOL SetCommBreak(HANDLE handle) noexcept;
BOOL ClearCommBreak(HANDLE handle) noexcept;
BOOL PurgeComm(HANDLE handle, DWORD flags) noexcept;

namespace platform {

// True for the names CreateFileW hands to the serial layer: "\\.\" followed
// by anything, or "COM" and digits (any letter case).
bool IsSerialPortName(std::u16string_view name) noexcept;

// The device a port name opens: ERROR_SUCCESS with `devicePath`, or
// ERROR_FILE_NOT_FOUND. Existence is not checked.
DWORD ResolveSerialPortName(std::u16string_view name, std::string& devicePath) noexcept;

// The flag word of a DCB (fBinary in bit 0 ... fAbortOnError in bit 14).
DWORD DcbFlagWord(const DCB& dcb) noexcept;
void SetDcbFlagWord(DCB& dcb, DWORD flags) noexcept;

// Where a serial device's modem lines, breaks and error counts come from.
class ModemLineSource {
 public:
  struct Counts {
    std::uint32_t frame = 0;
    std::uint32_t overrun = 0;
    std::uint32_t parity = 0;
    std::uint32_t breaks = 0;
  };

  virtual ~ModemLineSource() = default;
  // MS_CTS_ON, MS_DSR_ON, MS_RING_ON and MS_RLSD_ON; false when unknown.
  virtual bool Lines(DWORD& status) noexcept = 0;
  // Each answers 0 or an errno value.
  virtual int SetDtr(bool on) noexcept = 0;
  virtual int SetRts(bool on) noexcept = 0;
  virtual int SetBreak(bool on) noexcept = 0;
  // Running totals since the device was opened; false when the device keeps
  // none.
  virtual bool ReadCounts(Counts& counts) noexcept = 0;
};

// Makes the source for a device just opened (its descriptor given).
using ModemLineSourceFactory = std::function<std::shared_ptr<ModemLineSource>(int fd)>;

// Chooses the source of the device at `devicePath` (as the port name
// resolves it) for every later open; a null factory restores the device's
// own lines (TIOCMGET, TIOCMBIS/TIOCMBIC, TIOCSBRK/TIOCCBRK, TIOCGICOUNT).
void SetModemLineSourceFactory(const std::string& devicePath, ModemLineSourceFactory factory);

// Where the port list looks for serial devices: /sys/class/tty and /dev by
// default. Empty strings restore the defaults.
void SetSerialDeviceFolders(const std::string& sysClassTty, const std::string& dev);

}  // namespace platform
