// Lowers the process's soft limit of open descriptors to the lowest free
// descriptor number while it lives (or until Restore), so that not one more
// descriptor can be opened: an accept during the shortage fails as it does
// on a server out of descriptors. Made only when the limit could be set
// (Engaged); a socket that should connect during the shortage is made first.
#pragma once

#include <sys/resource.h>

namespace platform::test {

class DescriptorShortage {
 public:
  DescriptorShortage();
  ~DescriptorShortage();
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  bool Engaged() const { return engaged_; }
  // Puts the limit back (once).
  void Restore();

 private:
  rlimit saved_{};
  bool engaged_ = false;
};

}  // namespace platform::test
