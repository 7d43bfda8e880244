// Modem lines through TIOCMGET/TIOCMBIS/TIOCMBIC, breaks through
// TIOCSBRK/TIOCCBRK and error counts through TIOCGICOUNT.
#include "serial/DeviceModemLines.h"

#include <errno.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <mutex>
#include <unordered_map>

#include "serial/SerialSupport.h"

namespace platform::serial {

// `status` is written only once the ioctl has succeeded; on failure it keeps the caller's value.
bool DeviceModemLines::Lines(DWORD& status) noexcept {
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
  status = 0;
  if (bits & TIOCM_CTS) status |= MS_CTS_ON;
  if (bits & TIOCM_DSR) status |= MS_DSR_ON;
  if (bits & TIOCM_RI) status |= MS_RING_ON;
  if (bits & TIOCM_CD) status |= MS_RLSD_ON;
  return true;
}

namespace {
// Returns 0 or the errno. Both requests touch only the bits in the mask, so changing DTR leaves
// RTS as it was and needs no read first.
int SetModemBit(int fd, int bit, bool on) noexcept {
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : errno;
}
}  // namespace

int DeviceModemLines::SetDtr(bool on) noexcept { return SetModemBit(fd_, TIOCM_DTR, on); }
int DeviceModemLines::SetRts(bool on) noexcept { return SetModemBit(fd_, TIOCM_RTS, on); }

int DeviceModemLines::SetBreak(bool on) noexcept {
  return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : errno;
}

bool DeviceModemLines::ReadCounts(Counts& counts) noexcept {
  struct serial_icounter_struct icount {};
  if (ioctl(fd_, TIOCGICOUNT, &icount) != 0) return false;
  counts.frame = static_cast<std::uint32_t>(icount.frame);
  // Merges two kernel counters, the hardware's overruns and those of the tty buffer: 2 and 3 are
  // reported as 5.
  counts.overrun = static_cast<std::uint32_t>(icount.overrun + icount.buf_overrun);
  counts.parity = static_cast<std::uint32_t>(icount.parity);
  counts.breaks = static_cast<std::uint32_t>(icount.brk);
  return true;
}

std::shared_ptr<ModemLineSource> MakeDeviceModemLines(int fd) {
  return std::make_shared<DeviceModemLines>(fd);
}

namespace {
struct FactoryTable {
  std::mutex mutex;
  std::unordered_map<std::string, ModemLineSourceFactory> factories;
};
FactoryTable& Factories() {
  // Never destroyed, so calls made while statics are being torn down still find a usable mutex and
  // map.
  static auto* table = new FactoryTable;
  return *table;
}
}  // namespace

std::shared_ptr<ModemLineSource> ModemLinesFor(const std::string& devicePath, int fd) {
  ModemLineSourceFactory factory;
  {
    auto& table = Factories();
    std::lock_guard lock(table.mutex);
    const auto it = table.factories.find(devicePath);
    // The factory is copied and then called outside the lock, so it may itself call
    // SetModemLineSourceFactory without deadlocking on this mutex.
    if (it != table.factories.end()) factory = it->second;
  }
  if (factory) {
    // A factory may decline by returning null; the device's own lines are then used, as for a path
    // with no factory.
    if (auto source = factory(fd)) return source;
  }
  return MakeDeviceModemLines(fd);
}

}  // namespace platform::serial

namespace platform {

void SetModemLineSourceFactory(const std::string& devicePath, ModemLineSourceFactory factory) {
  auto& table = serial::Factories();
  std::lock_guard lock(table.mutex);
  // An empty factory removes the entry. Either change affects later ModemLinesFor calls only;
  // sources already handed out stay as they are.
  if (factory) {
    table.factories[devicePath] = std::move(factory);
  } else {
    table.factories.erase(devicePath);
  }
}

}  // namespace platform
