// Line speeds through termios2, which takes any rate. Kept apart because the
// kernel's termios headers cannot meet the C library's.
#include <asm/termbits.h>
#include <errno.h>
#include <sys/ioctl.h>

namespace platform::serial {

int SetLineSpeed(int fd, unsigned rate) noexcept {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

int ReadLineSpeed(int fd, unsigned& rate) noexcept {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  rate = tio.c_ospeed;
  return 0;
}

}  // namespace platform::serial
