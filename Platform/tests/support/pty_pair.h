// A pseudo-terminal pair for serial tests: the code under test opens the
// slave as its device, the test plays the peer on the master.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform::test {

class PtyPair {
 public:
  // Both sides raw and non-blocking. The pair keeps a descriptor of the
  // slave open as well, so the master never sees a hang-up while the code
  // under test closes and reopens the device.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // Writes every byte to the master (bounded); false on failure.
  bool WriteMaster(std::string_view bytes,
                   std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Exactly `count` bytes from the master, or fewer when the bound passed.
  std::string ReadMaster(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Whatever the master can read right now.
  std::string ReadMasterAvailable();
  // Closes the master: the device is gone for whoever holds the slave. The
  // pair's own slave descriptor is closed first so that nothing holds the
  // terminal up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Writes HKLM\Software\Zanovar\Platform\SerialPorts\COMn = the slave's path
// into the test's registry.
void MapComPort(unsigned n, const PtyPair& pair);
void MapComPort(unsigned n, const std::string& devicePath);

}  // namespace platform::test
