// Opens the serial port named on the command line, writes a digit string
// and returns from main without closing anything: the process must still
// end at once.
#include <cstdlib>

#include "zanmdp.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int port = std::atoi(argv[1]);
  if (zanmdpOpenComm(port) != ZANMDP_OK) return 3;
  if (zanmdpAddDrivers(port, 1, 1, 16, 0) != ZANMDP_OK) return 4;
  if (zanmdpSetDigitString(port, 1, 1, "1234") != ZANMDP_OK) return 5;
  return 0;
}
