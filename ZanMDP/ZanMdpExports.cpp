// The exported functions: each checks its parameters in the documented
// order, finds its output, calls the output's operation and writes its
// call-log entry. Nothing is thrown across them.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "CZanMDPApp.h"
#include "MdpTennis.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "zanmdp.h"

namespace {

using Lines = std::vector<std::string>;

// The one application object that all exports share: it holds the list of outputs, the open/close
// lock and the logging state.
CZanMDPApp& App() { return CZanMDPApp::Instance(); }

// Both ends belong to the range. The dimming and hold exports do not use this test: they accept a
// start driver from 0 up.
bool IsDriver(int driver) { return driver >= MDP_FIRST_DRIVER && driver <= MDP_LAST_DRIVER; }

// A caller's 8-bit text as it goes into the UTF-8 call log.
std::string LogText(const char* text) {
  // A null text becomes an empty one, so an export can log its parameters even when it has just
  // refused a null pointer.
  return text ? platform::Utf16ToUtf8(platform::AnsiToWide(text)) : std::string();
}
std::string LogChar(char character) {
  // The one-character string supplies the terminating zero that LogText needs; a zero character
  // logs as nothing.
  return character ? LogText(std::string(1, character).c_str()) : std::string();
}
std::string Line(const char* label, int value) { return label + std::to_string(value); }

// Runs an export's body; an exception ends as `failure` with a log line.
template <typename Body>
int Guarded(const char* name, int failure, Body body) noexcept {
  // The body's result passes through unchanged. After an exception the caller gets `failure`
  // instead: the exports that open a port or add a destination pass ZANMDP_OPEN_FAILED, the others
  // ZANMDP_NO_OUTPUT. That second code can therefore also mean that something was thrown, which
  // only the platform log tells apart.
  try {
    return body();
  } catch (const std::exception& e) {
    platform::PlatformLog(platform::LogLevel::Error,
                          std::string(name) + " failed: " + e.what());
  } catch (...) {
    platform::PlatformLog(platform::LogLevel::Error, std::string(name) + " failed");
  }
  return failure;
}

// The operation on the port's output, or 20 when the port has none.
template <typename Operation>
int OnOutput(int port, Operation operation) {
  // The local shared pointer keeps the output alive until the operation returns, even if another
  // thread closes the port and removes it from the list meanwhile. The open/close lock is not
  // taken here, so operations on an output do not wait for a port that is being opened or closed.
  std::shared_ptr<CZanMdpOutput> output = App().Find(port);
  return output ? operation(*output) : ZANMDP_NO_OUTPUT;
}

int CloseOutput(int port) {
  // The lock has to be recursive: CloseEveryOutput already holds it when it comes back here
  // through zanmdpCloseComm on the same thread.
  std::lock_guard<std::recursive_mutex> serial(App().OpenCloseLock());
  std::shared_ptr<CZanMdpOutput> output = App().Find(port);
  // A port without an output counts as closed, so closing it twice is no error.
  if (!output) return ZANMDP_OK;
  // Dumped before the close, while the port can still be looked up. The dump's own result is
  // ignored, so trouble with the log does not stop the close.
  if (App().Logging()) zanmdpDumpBuffer(port);
  // A failed close leaves the output in the list, so the caller can try the same port again.
  if (!output->CloseComm()) return ZANMDP_CLOSE_FAILED;
  App().Remove(output);
  return ZANMDP_OK;
}

// Closes the first output until none is left; one whose close fails is
// dropped anyway, so the loop always ends.
void CloseEveryOutput() {
  // Held over the whole loop, so that no other thread can open a port between two closes; the
  // pause below is spent under the lock as well.
  std::lock_guard<std::recursive_mutex> serial(App().OpenCloseLock());
  Sleep(50);
  while (std::shared_ptr<CZanMdpOutput> first = App().First()) {
    const int port = first->GetPortNumber();
    // Goes through the export rather than CloseOutput, so each port gets its own call-log entry.
    // It is used for outputs opened as TCP or UDP too, since the list does not separate them here.
    zanmdpCloseComm(port);
    // Its result may speak of the call log; whether the output went is
    // what counts here.
    if (App().First() == first) {
      platform::PlatformLog(platform::LogLevel::Warning,
                            "multidrop port " + std::to_string(port) +
                                " did not close; its output is dropped");
      // Without this the next round would find the same output first again and the loop would not
      // end. The local pointer still holds the output, which is released at the earliest when this
      // round is over.
      App().Remove(first);
    }
  }
}

// The range of a TCP or UDP port number. The serial exports test only the lower end, so 70000
// passes there and is refused here.
bool IsIpPort(int port) { return port >= 1 && port <= 65535; }

// The port's output, made and appended when there is none; under the
// open/close lock.
std::shared_ptr<CZanMdpOutput> FindOrMake(int port) {
  // The lookup and the append are two steps; without the lock held by the caller, two threads
  // could both find nothing and append an output each for the same port. A new output is appended
  // before anything is opened on it, so a caller that does not want to keep it after a failure has
  // to remove it.
  std::shared_ptr<CZanMdpOutput> output = App().Find(port);
  if (output) return output;
  output = std::make_shared<CZanMdpOutput>();
  App().Append(output);
  return output;
}

template <typename Open>
int OpenNetwork(int port, Open open) {
  // Tested before the lock, so a bad number returns without waiting for another open or close.
  if (!IsIpPort(port)) return ZANMDP_BAD_PARAMETER;
  std::lock_guard<std::recursive_mutex> serial(App().OpenCloseLock());
  std::shared_ptr<CZanMdpOutput> output = FindOrMake(port);
  // `open` also runs on an output that was found rather than made, so what a second open of the
  // same port does is decided by the output's own method. This differs from zanmdpOpenComm, which
  // leaves an output it finds alone.
  if (!open(*output)) {
    // An output that was there before goes too: callers rely on it.
    App().Remove(output);
    return ZANMDP_OPEN_FAILED;
  }
  return ZANMDP_OK;
}

template <typename Close>
int CloseNetwork(int port, Close close) {
  // Follows the rules of CloseOutput: no output is success, and a failed close keeps the output.
  // Unlike there, the buffer is not dumped first.
  std::lock_guard<std::recursive_mutex> serial(App().OpenCloseLock());
  std::shared_ptr<CZanMdpOutput> output = App().Find(port);
  if (!output) return ZANMDP_OK;
  if (!close(*output)) return ZANMDP_CLOSE_FAILED;
  App().Remove(output);
  return ZANMDP_OK;
}

// Reads up to the terminating zero and does not test for null, so the caller has to do that first.
int CountDots(const char16_t* text) {
  int dots = 0;
  for (; *text; ++text)
    if (*text == u'.') ++dots;
  return dots;
}

constexpr const char* kLoggingOn =
    " ** Now logging ZanMDP.dll function calls and buffer dumps **\r\n\r\n";
constexpr const char* kLoggingOff = " ** Logging terminated **\r\n\r\n";

}  // namespace

extern "C" {

int zanmdpOpenComm(int nPort) {
  // The outcome goes through Logged, and what Logged returns is what the caller gets. That pattern
  // holds for the exports that write a call-log entry.
  return Guarded("zanmdpOpenComm", ZANMDP_OPEN_FAILED, [&] {
    int result = ZANMDP_OK;
    if (nPort < 1) {
      result = ZANMDP_BAD_PARAMETER;
    } else {
      std::lock_guard<std::recursive_mutex> serial(App().OpenCloseLock());
      // A port that already has an output is answered with ZANMDP_OK and nothing is opened again;
      // the refresh event is not signalled either.
      if (!App().Find(nPort)) {
        auto output = std::make_shared<CZanMdpOutput>();
        App().Append(output);
        // The output is already in the list at this point, so a failed open has to take it out
        // again, or a later call would find it and report the port as open.
        if (!output->OpenComm(nPort)) {
          App().Remove(output);
          result = ZANMDP_OPEN_FAILED;
        } else {
          // Signalled only after a successful fresh open, when there is an output to refresh.
          SetEvent(output->GetRefreshEvent());
        }
      }
    }
    return App().Logged(result, "zanmdpOpenComm", {Line("  Parameters:  nPort = ", nPort)});
  });
}

int zanmdpCloseComm(int nPort) {
  return Guarded("zanmdpCloseComm", ZANMDP_NO_OUTPUT, [&] {
    // A port below 1 is refused before the lock is taken; any other value is left to the lookup.
    const int result = nPort < 1 ? ZANMDP_BAD_PARAMETER : CloseOutput(nPort);
    return App().Logged(result, "zanmdpCloseComm", {Line("  Parameters:  nPort = ", nPort)});
  });
}

int zanmdpCloseAllComm(void) {
  return Guarded("zanmdpCloseAllComm", ZANMDP_NO_OUTPUT, [&] {
    // Outputs that would not close have been dropped by now and were reported in the platform log,
    // so ZANMDP_OK is handed on whatever happened to each of them.
    CloseEveryOutput();
    return App().Logged(ZANMDP_OK, "zanmdpCloseAllComm", {"  Parameters:  none"});
  });
}

int zanmdpOpenTCPPort(int nPort) {
  return Guarded("zanmdpOpenTCPPort", ZANMDP_OPEN_FAILED, [&] {
    // The number serves twice, as the key of the output in the list and as the port to open. The
    // network open and close exports write no call-log entry.
    return OpenNetwork(nPort, [&](CZanMdpOutput& o) { return o.OpenTcp(nPort); });
  });
}

int zanmdpOpenUDPPort(int nPort) {
  return Guarded("zanmdpOpenUDPPort", ZANMDP_OPEN_FAILED, [&] {
    return OpenNetwork(nPort, [&](CZanMdpOutput& o) { return o.OpenUdp(nPort); });
  });
}

int zanmdpCloseTCPPort(int nPort) {
  return Guarded("zanmdpCloseTCPPort", ZANMDP_NO_OUTPUT, [&] {
    // Which close runs depends on the export called, not on how the port was opened: the lookup
    // goes by number alone.
    return CloseNetwork(nPort, [](CZanMdpOutput& o) { return o.CloseTcp(); });
  });
}

int zanmdpCloseUDPPort(int nPort) {
  return Guarded("zanmdpCloseUDPPort", ZANMDP_NO_OUTPUT, [&] {
    return CloseNetwork(nPort, [](CZanMdpOutput& o) { return o.CloseUdp(); });
  });
}

int zanmdpAddTCPDestination(int nPort, const char16_t* szAddress) {
  return Guarded("zanmdpAddTCPDestination", ZANMDP_OPEN_FAILED, [&] {
    if (!szAddress || CountDots(szAddress) != 3 || !IsIpPort(nPort))
      return static_cast<int>(ZANMDP_BAD_PARAMETER);
    // Covers the lookup, a possible append and the added destination as one step. The output stays
    // in the list whether or not the destination could be added.
    std::lock_guard<std::recursive_mutex> serial(App().OpenCloseLock());
    std::shared_ptr<CZanMdpOutput> output = FindOrMake(nPort);
    return output->AddDestination(nPort, szAddress) ? static_cast<int>(ZANMDP_OK)
                                                    : static_cast<int>(ZANMDP_OPEN_FAILED);
  });
}

int zanmdpAddDrivers(int nPort, int nStartDriver, int nCount, int nColumns, int nFixBoundary) {
  return Guarded("zanmdpAddDrivers", ZANMDP_NO_OUTPUT, [&] {
    int result;
    // Worked out in 64 bits because the sum can exceed an int: start 5 with count 2147483647 gives
    // 2147483651, which is then refused as too high instead of overflowing.
    const std::int64_t last = std::int64_t{nStartDriver} + nCount - 1;
    // Columns come in steps of 16 from 16 to 128, so 48 passes and 40 does not. A range that ends
    // exactly on MDP_LAST_DRIVER is accepted. The conditions are joined by "or", so a single bad
    // value is enough and the output is not looked up.
    if (nPort < 1 || !IsDriver(nStartDriver) || nCount < 1 || nColumns < 16 || nColumns > 128 ||
        nColumns % 16 != 0 || (nFixBoundary != 0 && nFixBoundary != 1) || last > MDP_LAST_DRIVER)
      result = ZANMDP_BAD_PARAMETER;
    else
      result = OnOutput(nPort, [&](CZanMdpOutput& o) {
        return o.AddDrivers(nStartDriver, nCount, nColumns, nFixBoundary);
      });
    return App().Logged(result, "zanmdpAddDrivers",
                        {Line("  Parameters:         nPort = ", nPort),
                         Line("               nStartDriver = ", nStartDriver),
                         Line("                     nCount = ", nCount),
                         Line("                   nColumns = ", nColumns),
                         Line("               nFixBoundary = ", nFixBoundary)});
  });
}

int zanmdpSetAllDriversOff(int nPort) {
  return Guarded("zanmdpSetAllDriversOff", ZANMDP_NO_OUTPUT, [&] {
    const int result = nPort < 1 ? ZANMDP_BAD_PARAMETER
                                 : OnOutput(nPort, [](CZanMdpOutput& o) { return o.SetAllDriversOff(); });
    return App().Logged(result, "zanmdpSetAllDriversOff", {Line("  Parameters:  nPort = ", nPort)},
                        "\n");
  });
}

int zanmdpSetDriverOff(int nPort, int nStartDriver, int nCount) {
  return Guarded("zanmdpSetDriverOff", ZANMDP_NO_OUTPUT, [&] {
    // Only the first driver and a count of at least 1 are checked; the end of the range is not
    // worked out here, and the output receives both values as given.
    const int result = nPort < 1 || !IsDriver(nStartDriver) || nCount < 1
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetDriverOff(nStartDriver, nCount);
                             });
    return App().Logged(result, "zanmdpSetDriverOff",
                        {Line("  Parameters:\t       nPort = ", nPort),
                         Line("               nStartDriver = ", nStartDriver),
                         Line("                     nCount = ", nCount)});
  });
}

int zanmdpSetDimming(int nPort, int nStartDriver, int nCount, int nBright) {
  return Guarded("zanmdpSetDimming", ZANMDP_NO_OUTPUT, [&] {
    // The start is compared with 0 instead of going through IsDriver. Brightness 0 is accepted
    // along with 1 to 9; MdpBrightnessCode answers 0x00 for it.
    const int result =
        nPort < 1 || nStartDriver < 0 || nStartDriver > MDP_LAST_DRIVER || nCount < 1 ||
                nBright < 0 || nBright > 9
            ? ZANMDP_BAD_PARAMETER
            : OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SetDimming(nStartDriver, nCount, nBright); });
    return App().Logged(result, "zanmdpSetDimming",
                        {Line("  Parameters:         nPort = ", nPort),
                         Line("               nStartDriver = ", nStartDriver),
                         Line("                     nCount = ", nCount),
                         Line("                    nBright = ", nBright)});
  });
}

int zanmdpSetDimLimit(int nPort, int nStartDriver, int nCount, int nLimit) {
  return Guarded("zanmdpSetDimLimit", ZANMDP_NO_OUTPUT, [&] {
    // The output's method has no result that is used, so ZANMDP_OK means that the port has an
    // output, not that the limit was accepted. Nothing is checked or logged here, as with the next
    // three exports that set a scale, autodim or break options.
    return OnOutput(nPort, [&](CZanMdpOutput& o) {
      o.SetDimLimit(nStartDriver, nCount, nLimit);
      return ZANMDP_OK;
    });
  });
}

int zanmdpSetDimScale(int nPort, int nDimScale) {
  return Guarded("zanmdpSetDimScale", ZANMDP_NO_OUTPUT, [&] {
    return OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SetDimScale(nDimScale); });
  });
}

int zanmdpSetAutodim(int nPort, int nAutodim) {
  return Guarded("zanmdpSetAutodim", ZANMDP_NO_OUTPUT, [&] {
    return OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SetAutodim(nAutodim); });
  });
}

int zanmdpSetBreakOptions(int nPort, int nBreakOptions) {
  return Guarded("zanmdpSetBreakOptions", ZANMDP_NO_OUTPUT, [&] {
    return OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SetBreakOptions(nBreakOptions); });
  });
}

int zanmdpSetColor(int nPort, int nDriver, int nCount, unsigned char cColor) {
  return Guarded("zanmdpSetColor", ZANMDP_NO_OUTPUT, [&] {
    return OnOutput(nPort, [&](CZanMdpOutput& o) {
      // The result is put aside so that the port's colour flag can be set after the colours are
      // stored. The flag is set whatever that result is, and stays set, since this export never
      // clears it.
      const int result = o.SetColor(nDriver, nCount, cColor);
      o.GetPort().SetColorFlag(1);
      return result;
    });
  });
}

int zanmdpSetHold(int nPort, int nStartDriver, int nCount, int nHold) {
  return Guarded("zanmdpSetHold", ZANMDP_NO_OUTPUT, [&] {
    // Has the same driver limits as zanmdpSetDimming, but `nHold` must be exactly 0 or 1; other
    // non-zero values are not taken as "on".
    const int result =
        nPort < 1 || nStartDriver < 0 || nStartDriver > MDP_LAST_DRIVER || nCount < 1 ||
                (nHold != 0 && nHold != 1)
            ? ZANMDP_BAD_PARAMETER
            : OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SetHold(nStartDriver, nCount, nHold); });
    return App().Logged(result, "zanmdpSetHold",
                        {Line("  Parameters:         nPort = ", nPort),
                         Line("               nStartDriver = ", nStartDriver),
                         Line("                     nCount = ", nCount),
                         Line("                      nHold = ", nHold)});
  });
}

int zanmdpSetHorn(int nPort, int nOn, int nDuration) {
  return Guarded("zanmdpSetHorn", ZANMDP_NO_OUTPUT, [&] {
    // The duration must be at least 1 even when `nOn` is 0, so a call that switches the horn off
    // needs a positive duration too.
    const int result = nPort < 1 || (nOn != 0 && nOn != 1) || nDuration < 1
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SetHorn(nOn, nDuration, 1); });
    return App().Logged(result, "zanmdpSetHorn",
                        {Line("  Parameters:      nPort = ", nPort),
                         Line("                     nOn = ", nOn),
                         Line("               nDuration = ", nDuration)});
  });
}

int zanmdpSetSegment(int nPort, int nDriver, int nColumn, int nSegment, int nOn) {
  return Guarded("zanmdpSetSegment", ZANMDP_NO_OUTPUT, [&] {
    // Segments 0 to 7 match the eight bits of a column byte. The column has only a lower limit
    // here, and `nOn` goes to the output unchecked, unlike the switch of zanmdpSetHorn.
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumn < 1 || nSegment < 0 || nSegment > 7
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetSegment(nDriver, nColumn, nSegment, nOn);
                             });
    return App().Logged(result, "zanmdpSetSegment",
                        {Line("  Parameters:     nPort = ", nPort),
                         Line("                nDriver = ", nDriver),
                         Line("                nColumn = ", nColumn),
                         Line("               nSegment = ", nSegment),
                         Line("                    nOn = ", nOn)});
  });
}

int zanmdpSetColumn(int nPort, int nDriver, int nColumn, int nCount, int nOn) {
  return Guarded("zanmdpSetColumn", ZANMDP_NO_OUTPUT, [&] {
    // `nCount` must be at least 1, but the last column it reaches is not compared with anything
    // here; the output gets the column and the count as they are.
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumn < 1 || nCount < 1
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetColumn(nDriver, nColumn, nCount, nOn);
                             });
    return App().Logged(result, "zanmdpSetColumn",
                        {Line("  Parameters:    nPort = ", nPort),
                         Line("               nDriver = ", nDriver),
                         Line("               nColumn = ", nColumn),
                         Line("                   nOn = ", nOn)});
  });
}

int zanmdpSetColumnSegments(int nPort, int nDriver, int nColumn, unsigned char cSegments) {
  return Guarded("zanmdpSetColumnSegments", ZANMDP_NO_OUTPUT, [&] {
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumn < 1
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetColumnSegments(nDriver, nColumn, cSegments);
                             });
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Writes the byte as two hexadecimal digits, high half first: 0x3F gives index 3 and index 15,
    // so "3F". The byte is unsigned, so the shift cannot yield an index outside the table.
    const std::string segments = {kHex[cSegments >> 4], kHex[cSegments & 0x0F]};
    return App().Logged(result, "zanmdpSetColumnSegments",
                        {Line("  Parameters:      nPort = ", nPort),
                         Line("                  nDriver = ", nDriver),
                         Line("                  nColumn = ", nColumn),
                         "               cSegments = " + segments});
  });
}

int zanmdpSetDigit(int nPort, int nDriver, int nColumn, char cDigit) {
  return Guarded("zanmdpSetDigit", ZANMDP_NO_OUTPUT, [&] {
    // The character itself is not checked, since MdpSevenSegment has an answer for any of them:
    // one without a pattern is blank.
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumn < 1
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetDigit(nDriver, nColumn, cDigit, 1);
                             });
    return App().Logged(result, "zanmdpSetDigit",
                        {Line("  Parameters:    nPort = ", nPort),
                         Line("                nDriver = ", nDriver),
                         Line("                nColumn = ", nColumn),
                         "                 cDigit = " + LogChar(cDigit)});
  });
}

int zanmdpSetDigitString(int nPort, int nDriver, int nColumns, const char* szDigit) {
  return Guarded("zanmdpSetDigitString", ZANMDP_NO_OUTPUT, [&] {
    // The null test keeps the pointer from reaching the output. The text is not measured or
    // shortened here, so an empty string is passed on like any other.
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumns < 1 || !szDigit
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetDigitString(nDriver, nColumns, szDigit);
                             });
    return App().Logged(result, "zanmdpSetDigitString",
                        {Line("  Parameters:     nPort = ", nPort),
                         Line("                 nDriver = ", nDriver),
                         Line("                nColumns = ", nColumns),
                         "                 szDigit = " + LogText(szDigit)});
  });
}

int zanmdpSetAlpha(int nPort, int nDriver, int nColumns, char cAlpha) {
  return Guarded("zanmdpSetAlpha", ZANMDP_NO_OUTPUT, [&] {
    // `nColumns` is handed on in the place where zanmdpSetDigit passes its column, and is likewise
    // held only to a lower limit of 1.
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumns < 1
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetAlpha(nDriver, nColumns, cAlpha, 1);
                             });
    return App().Logged(result, "zanmdpSetAlpha",
                        {Line("  Parameters:     nPort = ", nPort),
                         Line("                 nDriver = ", nDriver),
                         Line("                nColumns = ", nColumns),
                         "                  cAlpha = " + LogChar(cAlpha)});
  });
}

int zanmdpSetAlphaString(int nPort, int nDriver, int nColumns, const char* szAlpha) {
  return Guarded("zanmdpSetAlphaString", ZANMDP_NO_OUTPUT, [&] {
    // Refuses a null text before the output is looked up, so it gives ZANMDP_BAD_PARAMETER even
    // for a port that has no output.
    const int result = nPort < 1 || !IsDriver(nDriver) || nColumns < 1 || !szAlpha
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) {
                               return o.SetAlphaString(nDriver, nColumns, szAlpha);
                             });
    return App().Logged(result, "zanmdpSetAlphaString",
                        {Line("  Parameters:     nPort = ", nPort),
                         Line("                 nDriver = ", nDriver),
                         Line("                nColumns = ", nColumns),
                         "                 szAlpha = " + LogText(szAlpha)});
  });
}

int zanmdpSetMatrix(int nPort, int nDriver, int nColumns, int nFont, char cData) {
  return Guarded("zanmdpSetMatrix", ZANMDP_NO_OUTPUT, [&] {
    int result;
    // The tests run in a fixed order and the first failure decides the code: a bad driver together
    // with font 7 gives ZANMDP_BAD_PARAMETER, a good driver with font 7 gives ZANMDP_BAD_FONT.
    if (nPort < 1 || !IsDriver(nDriver) || nColumns < 1)
      result = ZANMDP_BAD_PARAMETER;
    else if (nFont < 0 || nFont > 3)
      result = ZANMDP_BAD_FONT;
    else
      result = OnOutput(nPort, [&](CZanMdpOutput& o) {
        return o.SetMatrix(nDriver, nColumns, nFont, cData, 1, 1, 0, 1);
      });
    return App().Logged(result, "zanmdpSetMatrix",
                        {Line("  Parameters:     nPort = ", nPort),
                         Line("                 nDriver = ", nDriver),
                         Line("                nColumns = ", nColumns),
                         Line("                   nFont = ", nFont),
                         "                   cData = " + LogChar(cData)});
  });
}

int zanmdpSetMatrixString(int nPort, int nDriver, int nColumns, int nFont, const char* szData,
                          char cJustification) {
  return Guarded("zanmdpSetMatrixString", ZANMDP_NO_OUTPUT, [&] {
    int result;
    // The font is tested between the two groups of other parameters, so font 7 with a null text or
    // justification 'X' reports ZANMDP_BAD_FONT. Justification has to be a capital L, R or C;
    // lower case is refused.
    if (nPort < 1 || !IsDriver(nDriver) || nColumns < 1)
      result = ZANMDP_BAD_PARAMETER;
    else if (nFont < 0 || nFont > 3)
      result = ZANMDP_BAD_FONT;
    else if ((cJustification != 'L' && cJustification != 'R' && cJustification != 'C') || !szData)
      result = ZANMDP_BAD_PARAMETER;
    else
      result = OnOutput(nPort, [&](CZanMdpOutput& o) {
        return o.SetMatrixString(nDriver, nColumns, nFont, szData, cJustification);
      });
    return App().Logged(result, "zanmdpSetMatrixString",
                        {Line("  Parameters:           nPort = ", nPort),
                         Line("                       nDriver = ", nDriver),
                         Line("                      nColumns = ", nColumns),
                         Line("                         nFont = ", nFont),
                         "                        szData = " + LogText(szData),
                         "                cJustification = " + LogChar(cJustification)});
  });
}

int zanmdpV15SendRTD(int nPort, int nDriver, const char* szData) {
  return Guarded("zanmdpV15SendRTD", ZANMDP_NO_OUTPUT, [&] {
    // The content of the text is not looked at here; the output's SendRtd receives the pointer and
    // its result becomes the export's.
    const int result = nPort < 1 || !IsDriver(nDriver) || !szData
                           ? ZANMDP_BAD_PARAMETER
                           : OnOutput(nPort, [&](CZanMdpOutput& o) { return o.SendRtd(nDriver, szData); });
    return App().Logged(result, "zanmdpV15SendRTD",
                        {Line("  Parameters:           nPort = ", nPort),
                         Line("                       nDriver = ", nDriver),
                         "                        szData = " + LogText(szData)});
  });
}

int zanmdpSetTOD(int nPort, int nStartDriver, int nCount, int nValue1, int nValue2, int nValue3,
                 int nValue4) {
  return Guarded("zanmdpSetTOD", ZANMDP_NO_OUTPUT, [&] {
    // Checked before the port, so a bad value wins over a missing output. 0 to 59 is the range
    // MdpTwoDigit can encode: 37 becomes 0x37, while 60 would turn into 0x00 unnoticed. The cast
    // makes this return an int like the one below, as a lambda with a deduced type requires.
    for (int value : {nValue1, nValue2, nValue3, nValue4})
      if (value < 0 || value > 59) return static_cast<int>(ZANMDP_BAD_PARAMETER);
    return OnOutput(nPort, [&](CZanMdpOutput& o) {
      return o.SetTimeOfDay(nStartDriver, nCount, nValue1, nValue2, nValue3, nValue4);
    });
  });
}

int zanmdpRunTestPattern(int nPort, int nTestType) {
  return Guarded("zanmdpRunTestPattern", ZANMDP_NO_OUTPUT, [&] {
    int result;
    // A bad port wins over a bad test type, and both are settled before the output is looked up,
    // so a type of 6 gives ZANMDP_BAD_TEST_TYPE even when the port has no output.
    if (nPort < 1)
      result = ZANMDP_BAD_PARAMETER;
    else if (nTestType < 0 || nTestType > 5)
      result = ZANMDP_BAD_TEST_TYPE;
    else
      result = OnOutput(nPort, [&](CZanMdpOutput& o) { return o.RunTestPattern(nTestType); });
    return App().Logged(result, "zanmdpRunTestPattern",
                        {Line("  Parameters:      nPort = ", nPort),
                         Line("               nTestType = ", nTestType)});
  });
}

int zanmdpCreateLog(int nDoLogging) {
  return Guarded("zanmdpCreateLog", ZANMDP_NO_OUTPUT, [&] {
    int result = ZANMDP_OK;
    // The marker line is written only when SetLogging returns true; otherwise the result stays
    // ZANMDP_OK. For switching off, the line follows the change, so WriteLog must still write once
    // logging is off. Its result replaces ZANMDP_OK, so a marker that could not be written shows
    // in the outcome.
    if (nDoLogging != 0 && nDoLogging != 1)
      result = ZANMDP_BAD_PARAMETER;
    else if (App().SetLogging(nDoLogging == 1))
      result = App().WriteLog(nDoLogging == 1 ? kLoggingOn : kLoggingOff);
    return App().Logged(result, "zanmdpCreateLog", {Line("  Parameters:  nDoLogging = ", nDoLogging)});
  });
}

int zanmdpDumpBuffer(int nPort) {
  return Guarded("zanmdpDumpBuffer", ZANMDP_NO_OUTPUT, [&] {
    int result = ZANMDP_OK;
    if (nPort < 1) {
      result = ZANMDP_BAD_PARAMETER;
    } else {
      // The output is looked up before the logging state is read, so a port without one gives
      // ZANMDP_NO_OUTPUT even with logging off. With logging off the dump texts are not produced
      // at all.
      result = OnOutput(nPort, [&](CZanMdpOutput& o) {
        if (!App().Logging()) return static_cast<int>(ZANMDP_OK);
        int written = ZANMDP_OK;
        for (const std::string& text : o.DumpBufferText()) {
          written = App().WriteLog(text);
          // The first text that cannot be written ends the dump, and its code becomes the result;
          // the texts before it stay in the log.
          if (written != 0) break;
        }
        return written;
      });
    }
    return App().Logged(result, "zanmdpDumpBuffer", {Line("  Parameters:  nPort = ", nPort)});
  });
}

int zanmdpConvertMdpToRtdTennis(const unsigned char* frame, char* text, int size, int* court) {
  return Guarded("zanmdpConvertMdpToRtdTennis", ZANMDP_NO_OUTPUT, [&] {
    // Null pointers are refused here with ZANMDP_BAD_PARAMETER, so the conversion's own answer for
    // them is not reached through this export.
    if (!frame || !text || !court) return static_cast<int>(ZANMDP_BAD_PARAMETER);
    // The caller's frame has no length: read only what its kind needs.
    const int kind = frame[0];
    // The caller must supply 20 readable bytes for kinds 11 to 18 and 9 for kind 74. For any other
    // kind the length of 1 covers just the byte already read, and the conversion refuses the kind
    // without reading on.
    const std::size_t length = kind >= 11 && kind <= 18 ? MDP_TENNIS_COURT_FRAME
                               : kind == 74             ? MDP_TENNIS_KIND74_FRAME
                                                        : 1;
    return ConvertMdpToRtdTennis(frame, length, text, size, court);
  });
}

int zanmdpShutdown(void) {
  return Guarded("zanmdpShutdown", ZANMDP_NO_OUTPUT, [&] {
    // Comes before logging is switched off, so that the buffer dumps and close entries of the
    // remaining ports still reach the call log.
    CloseEveryOutput();
    if (App().SetLogging(false)) App().WriteLog(kLoggingOff);
    return static_cast<int>(ZANMDP_OK);
  });
}

}  // extern "C"
