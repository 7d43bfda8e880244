// Modem lines, breaks and error counters of a real serial device.
#pragma once

#include "platform/serial.h"

namespace platform::serial {

class DeviceModemLines final : public ModemLineSource {
 public:
  explicit DeviceModemLines(int fd) noexcept : fd_(fd) {}

  bool Lines(DWORD& status) noexcept override;
  int SetDtr(bool on) noexcept override;
  int SetRts(bool on) noexcept override;
  int SetBreak(bool on) noexcept override;
  bool ReadCounts(Counts& counts) noexcept override;

 private:
  int fd_;  // owned by the device
};

}  // namespace platform::serial
