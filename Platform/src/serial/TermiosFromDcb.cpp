// The DCB's line settings as termios flags.
#include <cstring>

#include "platform/serialtermios.h"

namespace platform {
namespace {

// Turns a DCB into a complete termios for a raw line, or nullopt when a value is outside the
// accepted range. The values are checked first, then speed, size, parity, stop bits and flow
// control are added flag by flag. Nothing is applied to a device here; the caller gets the struct
// and the plain baud rate.
struct StandardRate {
  DWORD rate;
  speed_t code;
};

constexpr StandardRate kRates[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

std::optional<TermiosSettings> TermiosFromDcb(const DCB& dcb) noexcept {
  // The ByteSize check also guards the kSizes index below. One and a half stop bits are refused,
  // as termios has only one or two.
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
      (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS))
    return std::nullopt;

  TermiosSettings out{};
  struct termios& tio = out.tio;
  std::memset(&tio, 0, sizeof tio);
  // Raw: no canonical input, echo, signals, translation or output processing.
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = CREAD | CLOCAL;
  // With both zero, read() returns at once with whatever has arrived, possibly nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  // A rate outside the table, such as 250000, keeps BOTHER, and the number itself travels in
  // c_ispeed and c_ospeed.
  speed_t code = BOTHER;
  for (const auto& entry : kRates) {
    if (entry.rate == dcb.BaudRate) code = entry.code;
  }
  tio.c_cflag |= code;
  tio.c_ispeed = dcb.BaudRate;
  tio.c_ospeed = dcb.BaudRate;
  out.baud = dcb.BaudRate;

  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag |= kSizes[dcb.ByteSize - 5];

  switch (dcb.Parity) {
    case ODDPARITY:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      tio.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      // CMSPAR makes the parity bit constant: 1 with PARODD, 0 without.
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SPACEPARITY:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (dcb.fParity) tio.c_iflag |= INPCK;
  if (dcb.StopBits == TWOSTOPBITS) tio.c_cflag |= CSTOPB;

  // CRTSCTS covers both directions, so asking for either one turns on both.
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) tio.c_cflag |= CRTSCTS;
  if (dcb.fOutX) tio.c_iflag |= IXON;
  if (dcb.fInX) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  return out;
}

}  // namespace platform
