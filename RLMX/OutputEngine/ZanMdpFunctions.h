// The multidrop output library's exports an output calls, as a table of
// plain function pointers, so that the program and its tests decide which
// library answers. An empty entry answers as a failing call.
#pragma once

struct ZanMdpFunctions {
  // Each answers 0 on success and a non-zero code otherwise.
  int (*OpenComm)(int port) = nullptr;
  int (*AddDrivers)(int port, int startDriver, int count, int columns, int fixBoundary) = nullptr;
  int (*SetDimming)(int port, int startDriver, int count, int brightness) = nullptr;
  int (*SetAllDriversOff)(int port) = nullptr;
  int (*CloseComm)(int port) = nullptr;
  // Used by the multidrop scores writers.
  int (*SetDigitString)(int port, int driver, int columns, const char* digits) = nullptr;
  int (*SetMatrixString)(int port, int driver, int columns, int font, const char* text,
                         char justification) = nullptr;
  int (*SetSegment)(int port, int driver, int column, int segment, int on) = nullptr;
  int (*SetColumnSegments)(int port, int driver, int column, unsigned char segments) = nullptr;
  // Once, when the program ends: closes whatever port is still open.
  int (*Shutdown)() = nullptr;
};

// The code an empty entry answers with: the library's "no output on the port".
constexpr int kZanMdpMissingFunction = 20;

// The table an output uses unless its creator gives one: the multidrop
// library the program links (libzanmdp.so).
ZanMdpFunctions DefaultZanMdpFunctions();

// One call through the table; an empty entry answers as a failing call.
template <class F, class... Args>
int CallZanMdp(F* function, Args... args) {
  return function ? function(args...) : kZanMdpMissingFunction;
}
