// Internal helpers of the serial area, shared with the file handles.
#pragma once

#include <memory>
#include <string>

#include "platform/serial.h"

namespace platform::serial {

// Sets the line speed through termios2 (any rate); answers 0 or an errno.
int SetLineSpeed(int fd, unsigned rate) noexcept;
// The output speed the device reports; answers 0 or an errno.
int ReadLineSpeed(int fd, unsigned& rate) noexcept;

// The device's own modem lines and counters.
std::shared_ptr<ModemLineSource> MakeDeviceModemLines(int fd);
// The source registered for the path, else the device's own.
std::shared_ptr<ModemLineSource> ModemLinesFor(const std::string& devicePath, int fd);

// CreateFileW for a name IsSerialPortName accepts.
HANDLE OpenSerialPort(std::u16string_view name, DWORD access, DWORD share, DWORD flags) noexcept;

// ReadFile, WriteFile and FlushFileBuffers for serial handles: false when the
// handle is not a serial device (the caller goes on), else true with
// `result` the call's answer.
bool SerialReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
                    LPOVERLAPPED overlapped, BOOL& result) noexcept;
bool SerialWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                     LPOVERLAPPED overlapped, BOOL& result) noexcept;
bool SerialFlushFileBuffers(HANDLE handle, BOOL& result) noexcept;
bool IsSerialHandle(HANDLE handle) noexcept;

}  // namespace platform::serial
