#include "descriptor_shortage.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::test {

DescriptorShortage::DescriptorShortage() {
  if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  // The lowest free descriptor number becomes the limit.
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest < 0) return;
  close(lowest);
  rlimit tight = saved_;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  engaged_ = setrlimit(RLIMIT_NOFILE, &tight) == 0;
}

DescriptorShortage::~DescriptorShortage() { Restore(); }

void DescriptorShortage::Restore() {
  if (engaged_) setrlimit(RLIMIT_NOFILE, &saved_);
  engaged_ = false;
}

}  // namespace platform::test
