// The serial communications functions over SerialDevice.
#include "kernel/KernelSupport.h"
#include "platform/serial.h"
#include "serial/SerialDevice.h"
#include "serial/SerialSupport.h"

using platform::kernel::Fail;
using platform::serial::SerialDevice;
using platform::serial::SerialFromHandle;

namespace {

// Exposes the Win32 style communications calls by turning a handle into a SerialDevice and
// forwarding the call to it. The exported functions look the device up through Device, which sets
// ERROR_INVALID_HANDLE when the handle is not a serial one. The namespace functions and
// GetOverlappedResult use SerialFromHandle directly, because a foreign or closed handle is not yet
// an error for them. Each call holds a shared pointer until it returns, so the device object
// outlives a handle closed meanwhile on another thread. No state is kept here; locking and queuing
// belong to the device.
std::shared_ptr<SerialDevice> Device(HANDLE handle) {
  auto device = SerialFromHandle(handle);
  if (!device) SetLastError(ERROR_INVALID_HANDLE);
  return device;
}

}  // namespace

namespace platform::serial {

// Failure is reported as INVALID_HANDLE_VALUE, not null, so callers must compare with that value.
// Of the three numeric arguments only the flags count, and of those only FILE_FLAG_OVERLAPPED,
// which decides whether later calls may return while still pending.
HANDLE OpenSerialPort(std::u16string_view name, DWORD, DWORD, DWORD flags) noexcept {
  std::string path;
  if (const DWORD e = ResolveSerialPortName(name, path)) return Fail(e, INVALID_HANDLE_VALUE);
  HANDLE handle = nullptr;
  if (const DWORD e = SerialDevice::Open(path, (flags & FILE_FLAG_OVERLAPPED) != 0, handle))
    return Fail(e, INVALID_HANDLE_VALUE);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool IsSerialHandle(HANDLE handle) noexcept { return SerialFromHandle(handle) != nullptr; }

// The return value says whether the handle is serial at all; the outcome of the read is in result.
// On false, neither result nor the last error has been set here, so the caller can try another
// kind of handle.
bool SerialReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
                    LPOVERLAPPED overlapped, BOOL& result) noexcept {
  const auto device = SerialFromHandle(handle);
  if (!device) return false;
  // A null buffer is accepted when zero bytes are asked for; with a count above zero it would
  // reach the read system call.
  if (!buffer && toRead > 0) {
    if (read) *read = 0;
    result = Fail(ERROR_INVALID_PARAMETER, FALSE);
  } else {
    result = device->Read(buffer, toRead, read, overlapped);
  }
  return true;
}

// Follows the same contract as SerialReadFile: false means not a serial handle, and result is
// written only when true is returned.
bool SerialWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                     LPOVERLAPPED overlapped, BOOL& result) noexcept {
  const auto device = SerialFromHandle(handle);
  if (!device) return false;
  if (!buffer && toWrite > 0) {
    if (written) *written = 0;
    result = Fail(ERROR_INVALID_PARAMETER, FALSE);
  } else {
    result = device->Write(buffer, toWrite, written, overlapped);
  }
  return true;
}

bool SerialFlushFileBuffers(HANDLE handle, BOOL& result) noexcept {
  const auto device = SerialFromHandle(handle);
  if (!device) return false;
  result = device->Flush();
  return true;
}

}  // namespace platform::serial

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred,
                         BOOL wait) noexcept {
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (const auto device = SerialFromHandle(handle))
    return device->Result(overlapped, transferred, wait != FALSE);
  // The handle is gone (closed after the operation ended): the record still
  // holds the result.
  if (overlapped->Internal == STATUS_PENDING) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != ERROR_SUCCESS)
    return Fail(static_cast<DWORD>(overlapped->Internal), FALSE);
  return TRUE;
}

BOOL CancelIo(HANDLE handle) noexcept {
  const auto device = Device(handle);
  return device ? device->Cancel(nullptr) : FALSE;
}

// A null overlapped cancels every queued operation, just as CancelIo does.
BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) noexcept {
  const auto device = Device(handle);
  return device ? device->Cancel(overlapped) : FALSE;
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) noexcept {
  // The pointer is checked before the handle, so a call with both wrong reports
  // ERROR_INVALID_PARAMETER.
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto device = Device(handle);
  return device ? device->SetState(*dcb) : FALSE;
}

BOOL GetCommState(HANDLE handle, LPDCB dcb) noexcept {
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto device = Device(handle);
  return device ? device->GetState(*dcb) : FALSE;
}

// The two queue sizes are ignored; success only means that the handle is a serial device.
BOOL SetupComm(HANDLE handle, DWORD, DWORD) noexcept { return Device(handle) ? TRUE : FALSE; }

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) noexcept {
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto device = Device(handle);
  return device ? device->SetTimeouts(*timeouts) : FALSE;
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) noexcept {
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto device = Device(handle);
  return device ? device->GetTimeouts(*timeouts) : FALSE;
}

BOOL SetCommMask(HANDLE handle, DWORD mask) noexcept {
  const auto device = Device(handle);
  return device ? device->SetMask(mask) : FALSE;
}

BOOL GetCommMask(HANDLE handle, LPDWORD mask) noexcept {
  if (!mask) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto device = Device(handle);
  return device ? device->GetMask(*mask) : FALSE;
}

BOOL WaitCommEvent(HANDLE handle, LPDWORD events, LPOVERLAPPED overlapped) noexcept {
  const auto device = Device(handle);
  return device ? device->WaitEvent(events, overlapped) : FALSE;
}

BOOL ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) noexcept {
  const auto device = Device(handle);
  return device ? device->ClearErrors(errors, status) : FALSE;
}

BOOL GetCommModemStatus(HANDLE handle, LPDWORD status) noexcept {
  if (!status) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const auto device = Device(handle);
  return device ? device->ModemStatus(*status) : FALSE;
}

BOOL EscapeCommFunction(HANDLE handle, DWORD function) noexcept {
  const auto device = Device(handle);
  return device ? device->Escape(function) : FALSE;
}

BOOL SetCommBreak(HANDLE handle) noexcept { return EscapeCommFunction(handle, SETBREAK); }
BOOL ClearCommBreak(HANDLE handle) noexcept { return EscapeCommFunction(handle, CLRBREAK); }

BOOL PurgeComm(HANDLE handle, DWORD flags) noexcept {
  const auto device = Device(handle);
  return device ? device->Purge(flags) : FALSE;
}
