// One port of the multidrop output library with the display drivers
// declared on it, and the encoders that turn digits, segments, characters,
// matrix text, brightness, hold, horn, colour and time of day into the
// drivers' pending bytes.
//
// An encoder never sends: it changes pending bytes under each node's lock
// and signals the worker, which sends every driver whose pending bytes
// differ from the bytes last sent. Encoders run on their callers' threads,
// beside the worker and beside each other.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CZanMdpNode.h"
#include "CZanMdpPort.h"
#include "CZanMdpWaitableTimer.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/types.h"

// The output's results, the library's return codes.
constexpr int MDP_OK = 0;
constexpr int MDP_HORN_RUNNING = 1;   // SetHorn: the horn's run was already going
constexpr int MDP_BAD_VALUE = 10;     // a value outside its range
constexpr int MDP_NOT_SENT = 23;      // SendRtd: the frame was not handed over
constexpr int MDP_NO_DRIVER = 30;     // no driver with that number is declared
constexpr int MDP_DRIVER_TAKEN = 31;  // a driver number is already declared
constexpr int MDP_BAD_COLUMN = 32;    // the column lies outside the driver
constexpr int MDP_NO_AUTODIM = 50;    // SetDimLimit while autodim is off

// Driver numbers a frame can address.
constexpr int MDP_FIRST_DRIVER = 1;
constexpr int MDP_LAST_DRIVER = 239;

class CZanMdpOutput {
 public:
  // Everything the worker touches. The worker keeps its own reference, so a
  // worker given up on at a close finishes on state that is still alive.
  struct Shared {
    Shared();
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Held while drivers are appended and the port number is read, and by
    // the worker for each whole pass; the encoders do not take it.
    platform::AutoCriticalSection Lock;
    HANDLE StopEvent = nullptr;
    HANDLE RefreshEvent = nullptr;
    HANDLE RefreshAllEvent = nullptr;
    CZanMdpWaitableTimer HornTimer;
    // Written by callers and read by the worker without a lock.
    std::atomic<int> WaitPeriod{500};
    std::atomic<int> TestMode{0};
    std::atomic<int> BitStep{-1};
    std::atomic<int> ColumnStep{-1};
    std::atomic<int> BlinkOn{0};
    std::atomic<int> Autodim{1};
    CZanMdpPort Port;
    // The declared drivers in declaration order. Each driver number is
    // declared once, so there is room for all of them from the start: an
    // append never moves a node that an encoder may be reading, and a node
    // counts (NodeCount) only once it is complete.
    std::array<std::unique_ptr<CZanMdpNode>, MDP_LAST_DRIVER> Nodes;
    std::atomic<int> NodeCount{0};
    int NextNode = 0;  // under Lock
    std::atomic<BYTE> SettingByte{0};
    std::atomic<int> SentOnce{0};
    std::atomic<int> DimLimit{-1};
    // The time of day's pause between its two phases.
    std::function<void(DWORD)> Pause;
    // Set by a close: the worker sends what is written and not yet sent
    // before it ends.
    std::atomic<bool> FinishOnStop{false};
  };

  // How long a close waits for the worker before it gives up on it.
  static constexpr DWORD kDefaultStopTimeoutMs = 10000;
  // How long a close gives the frames written before it (the all-off frames
  // of a program that ends, say) to reach the line.
  static constexpr DWORD kCloseDrainMs = 1000;

  CZanMdpOutput();
  // Stops the worker; the port then closes whatever it has open.
  virtual ~CZanMdpOutput();
  CZanMdpOutput(const CZanMdpOutput&) = delete;
  CZanMdpOutput& operator=(const CZanMdpOutput&) = delete;

  // ---- Opening and closing (1 success, 0 failure) ----
  // The port opens first; then the worker starts at the highest priority.
  int OpenComm(int comNumber);
  int OpenTcp(int ipPort);
  int OpenUdp(int ipPort);
  // The worker sends what was written and not yet sent, then stops
  // (bounded); the port sends what it holds, for at most kCloseDrainMs, and
  // closes; the port's result.
  int CloseComm();
  int CloseTcp();
  int CloseUdp();
  // A TCP destination for the next OpenTcp; 1, or 0 when refused.
  int AddDestination(int ipPort, const char16_t* address);

  // The worker's periodic step: 0 refresh cycle, 1 nothing, 2 blink,
  // 3 walking bit, 4 walking column, 5 walking bit and column; 0.
  int RunTestPattern(int testType);

  // One send pass, as the worker runs it on RefreshEvent (all 0) or
  // RefreshAllEvent (all 1); the last send's result.
  int SendNodes(int all);
  // The step the worker runs when its wait runs out.
  void RunPeriodicStep();

  int GetPortNumber();
  // Index in declaration order of the driver with that number, else -1.
  int FindNode(int driver) const;

  // ---- Drivers ----
  int AddDrivers(int first, int count, int columns, int fixBoundary);
  int SetDriverOff(int first, int count);
  int SetAllDriversOff();
  int SetAllDriversOn();

  // ---- Header bytes and settings (first driver 0: every driver) ----
  int SetDimming(int first, int count, int level);
  int SetDimLimit(int first, int count, int limit);
  int SetAutodim(int value);
  int SetDimScale(int value);
  int SetBreakOptions(int value);
  int SetHold(int first, int count, int hold);
  int SetHorn(int on, int duration, int timerFlag);
  int SetColor(int driver, int count, BYTE color);
  int SetTimeOfDay(int first, int count, int value1, int value2, int value3, int value4);

  // ---- Columns and characters (columns from 1) ----
  int SetSegment(int driver, int column, int segment, int on);
  int SetColumnSegments(int driver, int column, BYTE segments);
  int SetColumn(int driver, int column, int count, int on);
  int SetDigit(int driver, int column, char character, int refresh);
  int SetAlpha(int driver, int column, char character, int refresh);
  // Glyph columns first..last (counted from 1; last 0: to the glyph's end).
  int SetMatrix(int driver, int column, int font, char character, int refresh, int firstGlyphColumn,
                int lastGlyphColumn, int gap);
  int SetDigitString(int driver, int column, std::string_view text);
  int SetAlphaString(int driver, int column, std::string_view text);
  // Justification 'L' (column is the left edge), 'R' (right edge) or 'C'.
  int SetMatrixString(int driver, int column, int font, std::string_view text, char justification);

  // One frame of the bytes to any driver number, at once, past the worker.
  int SendRtd(int driver, std::string_view bytes);

  // The buffer dump's writes in order, each with its line ends.
  std::vector<std::string> DumpBufferText();

  // ---- For the worker and the tests ----
  const std::shared_ptr<Shared>& GetShared() const noexcept { return State; }
  HANDLE GetStopEvent() const noexcept { return State->StopEvent; }
  HANDLE GetRefreshEvent() const noexcept { return State->RefreshEvent; }
  HANDLE GetRefreshAllEvent() const noexcept { return State->RefreshAllEvent; }
  int GetNodeCount() const noexcept { return State->NodeCount.load(); }
  // A copy of the node at that index (an empty node outside the list).
  CZanMdpNode GetNodeSnapshot(int index) const;
  CZanMdpPort& GetPort() noexcept { return State->Port; }
  CZanMdpWaitableTimer& GetHornTimer() noexcept { return State->HornTimer; }
  BYTE GetSettingByte() const noexcept { return State->SettingByte.load(); }
  int GetAutodim() const noexcept { return State->Autodim.load(); }
  int GetDimLimit() const noexcept { return State->DimLimit.load(); }
  int GetSentOnce() const noexcept { return State->SentOnce.load(); }
  // Replaces the time of day's pause (milliseconds) for tests.
  void SetPauseFunction(std::function<void(DWORD)> pause);
  // The worker takes the period once, when it starts.
  void SetWaitPeriod(int milliseconds) noexcept { State->WaitPeriod = milliseconds; }
  int GetWaitPeriod() const noexcept { return State->WaitPeriod.load(); }
  int GetTestMode() const noexcept { return State->TestMode.load(); }
  void SetStopTimeout(DWORD milliseconds) noexcept { StopTimeoutMs = milliseconds; }
  int HasWorker() const noexcept { return Worker ? 1 : 0; }

 private:
  bool StartWorker();
  // With `finish`, the worker's last act is a send pass of what is written
  // and not yet sent.
  void StopWorker(bool finish = false);

  std::shared_ptr<Shared> State;
  // The running worker; it holds State itself. Changed only by the opens
  // and closes, which the library serialises.
  HANDLE Worker = nullptr;
  DWORD StopTimeoutMs = kDefaultStopTimeoutMs;
};
