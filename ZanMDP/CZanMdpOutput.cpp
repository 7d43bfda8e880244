/*
 * Turns calls such as "show this text on driver 12" into pending bytes of the declared nodes and
 * sends them from one worker thread. A setter writes under the node's lock and signals an event;
 * the worker wakes, copies the changed nodes, sends the copies and commits what was handed to the
 * port. When no event comes for a whole period, the worker repeats sent bytes or advances a test
 * pattern. Nodes, events, port and settings live in a shared state that the worker co-owns. The
 * state's lock covers declaring drivers and the send passes, and a node's lock may be taken inside
 * it, not the other way round.
 */
#include "CZanMdpOutput.h"

#include <algorithm>
#include <cstdint>

#include "MdpCharacterTables.h"
#include "MdpFonts.h"
#include "MdpFrames.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace {

using Shared = CZanMdpOutput::Shared;

// How long the time of day's first phase is shown before the second.
constexpr DWORD kTimeOfDayPauseMs = 1000;

// The acquire load pairs with the release store in AddDrivers: an index below the count read here
// refers to a node that is already built, so readers need no lock. An index of -1, as FindNodeIn
// returns for an unknown driver, gives null, which lets the setters chain the two calls.
CZanMdpNode* NodeAt(Shared& state, int index) {
  if (index < 0 || index >= state.NodeCount.load(std::memory_order_acquire)) return nullptr;
  return state.Nodes[static_cast<std::size_t>(index)].get();
}

int FindNodeIn(const Shared& state, int driver) {
  const int count = state.NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (state.Nodes[static_cast<std::size_t>(i)]->GetAddress() == driver) return i;
  return -1;
}

// The nodes an operation on "first driver, count" covers, in declaration
// order: from the first driver's index (index 0 for driver 0) up to count
// nodes, fewer when the list ends first.
struct NodeRange {
  int Begin = 0;
  int End = 0;
};

// Count is in nodes of the declaration order, not in addresses. With drivers 10, 11 and 12
// declared, first 11 and count 5 give the indexes 1 up to but excluding 3. First driver 0 with a
// count of 1 or more covers the whole list, whatever the count. A count below 1 gives an empty
// range and still succeeds; only an unknown first driver fails.
bool FindRange(const Shared& state, int first, int count, NodeRange& range) {
  const int nodes = state.NodeCount.load(std::memory_order_acquire);
  int begin = 0;
  if (first != 0) {
    begin = FindNodeIn(state, first);
    if (begin < 0) return false;
  }
  range.Begin = begin;
  if (count < 1)
    range.End = begin;
  else if (first == 0)
    range.End = nodes;
  else
    range.End = static_cast<int>(std::min<std::int64_t>(nodes, std::int64_t{begin} + count));
  // The sum above is made in 64 bits, so a very large count is cut to the list's end instead of
  // wrapping to a negative index.
  return true;
}

// Starts at column 1, so headers with their dimming, hold and horn bits survive. The event is set
// once after the loop, when the columns of the whole list are in place.
void WriteAllColumns(Shared& state, BYTE value) {
  const int count = state.NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    CZanMdpNode::Hold hold(*state.Nodes[static_cast<std::size_t>(i)]);
    const int columns = state.Nodes[static_cast<std::size_t>(i)]->GetColumns();
    for (int column = 1; column <= columns; ++column) hold.SetPending(column, value);
  }
  SetEvent(state.RefreshEvent);
}

// The column is one the driver has.
bool Inside(const CZanMdpNode& node, int column) {
  return column >= 1 && column <= node.GetColumns();
}

// Where a string goes on after its column passed the driver's last: column
// 1 of the next declared driver, unless the driver ends its texts or is the
// last one. False when the text ends here.
bool FlowOn(Shared& state, int& index, int& column) {
  // The index must be valid on entry, as it is dereferenced unchecked. On a driver of 16 columns,
  // column 17 becomes column 1 of the next node in declaration order, whatever that node's address
  // is.
  const CZanMdpNode* node = NodeAt(state, index);
  if (column <= node->GetColumns()) return true;
  if (node->GetFixBoundary() || !NodeAt(state, index + 1)) return false;
  ++index;
  column = 1;
  return true;
}

void WriteDigit(CZanMdpNode& node, int column, char character) {
  const BYTE pattern = MdpSevenSegment(character) & 0x7F;
  CZanMdpNode::Hold hold(node);
  // The decimal point is a lamp of its own: a digit written into a column
  // keeps it, whatever was written there before and not yet sent.
  hold.SetPending(column, pattern | (hold.Pending(column) & MDP_DECIMAL_POINT));
}

// A 5×7 character whose cell starts at `column`; nothing when fewer than
// five columns follow it (the driver's last cell stays unused).
void WriteAlpha(CZanMdpNode& node, int column, char character) {
  // On 16 columns a cell at 11 passes, since 16 - 11 is 5, and fills 11 to 15; on 15 columns the
  // same cell is left out.
  if (node.GetColumns() - column <= 4) return;
  const std::uint8_t* glyph = MdpAlphaGlyph(character);
  CZanMdpNode::Hold hold(node);
  for (int i = 0; i < MDP_ALPHA_COLUMNS; ++i) hold.SetPending(column + i, glyph[i]);
}

// Glyph columns first..last of a character from `column` on, cut at the
// driver's end, and the gap column after them when it is inside.
void WriteMatrix(CZanMdpNode& node, int column, int font, char character, int first, int last,
                 bool gap) {
  const int columns = node.GetColumns();
  // Glyph columns count from 1. With 16 columns, a start at 14 and a width of 5, the difference 2
  // is below 5, so end becomes 3 and the glyph columns 1 to 3 fill the columns 14 to 16.
  int end = MdpMatrixWidth(font, character);
  if (columns - column < end) end = columns - column + 1;
  if (last != 0 && last < end) end = last;
  if (first < 1) first = 1;
  const std::uint8_t* glyph = MdpMatrixGlyph(font, character);
  CZanMdpNode::Hold hold(node);
  // The glyph column named first lands on the start column, so the rest of a split character
  // begins at the edge of its new driver: first 4 of a width of 5 at column 1 fills columns 1 and
  // 2, and the gap goes to 3.
  for (int g = first; g <= end; ++g) hold.SetPending(column + g - first, glyph[g - 1]);
  const int after = column + end - first + 1;
  if (gap && after <= columns) hold.SetPending(after, 0);
}

// The horn bit of every driver; the timer's run switches it off again.
int SwitchHorn(Shared& state, int on, int duration, int timerFlag) {
  const int count = state.NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    CZanMdpNode::Hold hold(*state.Nodes[static_cast<std::size_t>(i)]);
    const BYTE header = hold.Pending(0);
    hold.SetPending(0, on == 1 ? header | MDP_HEADER_HORN : header & ~MDP_HEADER_HORN);
  }
  SetEvent(state.RefreshEvent);
  if (on == 1) {
    // Tenths of a second, kept below INFINITE so that every run ends.
    std::int64_t milliseconds = std::int64_t{duration} * 100;
    // A duration of 25 gives 2500 ms. The product is made in 64 bits and then clamped, so a
    // negative duration becomes 0 and a huge one does not wrap.
    milliseconds = std::clamp<std::int64_t>(milliseconds, 0, INFINITE - 1);
    return state.HornTimer.Start(static_cast<DWORD>(milliseconds)) == 1 ? MDP_OK
                                                                        : MDP_HORN_RUNNING;
  }
  // The worker switches off with timerFlag 0 after the timer has fired; starting the timer again
  // there would be pointless.
  if (timerFlag) state.HornTimer.Start(0);
  return MDP_OK;
}

// Header and column bytes of a range of drivers; with first driver 0 the
// bytes also count as sent, because the refresh-all delivers them to every
// driver at once.
void WriteHeaderBytes(Shared& state, const NodeRange& range, bool all, const BYTE* bytes,
                      int length) {
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode& node = *NodeAt(state, i);
    // The header counts as a position, so a driver of 3 columns takes the first four of five bytes
    // and the rest is dropped.
    const int positions = std::min(length, node.GetColumns() + 1);
    CZanMdpNode::Hold hold(node);
    for (int p = 0; p < positions; ++p) {
      // Both arrays change under one Hold. Otherwise the worker could compare them in between and
      // find the node changed.
      if (all) hold.SetSent(p, bytes[p]);
      hold.SetPending(p, bytes[p]);
    }
  }
}


// ---- The worker's sends ---------------------------------------------------------------------

// The bytes of the blank frame the first pass of an output sends to address 0.
constexpr int kBlankNodeColumns = 128;
constexpr BYTE kBlankNodeAddress = 0;

// One node's frame (its Pending or Sent bytes, or the one byte of the
// setting), and its colours while colour is on. The last send's result.
int SendNode(Shared& state, const CZanMdpNode& snapshot, bool pending, bool oneByte) {
  int result = 0;
  if (oneByte) {
    const BYTE setting = state.SettingByte.load();
    result = state.Port.SendFrame(snapshot.GetAddress(), &setting, 1);
  } else {
    const int columns = snapshot.GetColumns();
    std::vector<BYTE> data(static_cast<size_t>(columns) + 1);
    for (int p = 0; p <= columns; ++p)
      data[static_cast<size_t>(p)] = pending ? snapshot.GetPending(p) : snapshot.GetSent(p);
    result = state.Port.SendFrame(snapshot.GetAddress(), data.data(), columns + 1);
    if (state.Port.GetColorFlag()) {
      for (int p = 0; p < columns; ++p) data[static_cast<size_t>(p)] = snapshot.GetColor(p);
      result = state.Port.SendShortFrame(snapshot.GetAddress(), data.data(), columns);
    }
  }
  state.SentOnce = 1;
  return result;
}

// The state's lock keeps a pass started through SendNodes from mixing with one of the worker.
// Without changed nodes the result is 1, otherwise it is that of the last node sent, so an earlier
// failure in the same pass does not show in it.
int SendNodesOf(Shared& state, int all) {
  platform::CriticalSectionLock lock(state.Lock);
  if (all) {
    const CZanMdpNode* first = NodeAt(state, 0);
    if (!first) return 1;
    return SendNode(state, CZanMdpNode(*first), true, true);
  }
  // As long as nothing has been sent, the pass sends a blank frame of 129 bytes and leaves the
  // drivers for the next pass. SendNode sets SentOnce whatever the port answers, so the blank
  // frame is not tried again.
  if (!state.SentOnce.load()) {
    CZanMdpNode blank;
    blank.Init(kBlankNodeAddress, kBlankNodeColumns, 1);
    const int sent = SendNode(state, blank, true, false);
    // This pass took the refresh signal of every write made before it: the
    // drivers' changes go out in a pass of their own right after the blank
    // frame, not at some later write's signal that may never come.
    SetEvent(state.RefreshEvent);
    return sent;
  }
  int result = 1;
  const int count = state.NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    CZanMdpNode& node = *NodeAt(state, i);
    // The check comes before the copy, so unchanged nodes cost no allocation.
    if (!node.IsChanged()) continue;
    const CZanMdpNode snapshot(node);
    result = SendNode(state, snapshot, true, false);
    // A frame that was not handed over leaves the driver changed, so it
    // goes out at a later pass.
    if (result) node.Commit(snapshot);
  }
  return result;
}

// Repeats the last sent bytes of up to four drivers per step, a driver of
// more than 16 columns alone, going round the list.
void RefreshCycle(Shared& state) {
  platform::CriticalSectionLock lock(state.Lock);
  const int count = state.NodeCount.load(std::memory_order_acquire);
  if (count == 0) return;
  // The clamp gives a valid start whatever NextNode holds.
  const int start = std::clamp(state.NextNode, 0, count - 1);
  int i = start;
  int sent = 0;
  for (;;) {
    i = i + 1 == count ? 0 : i + 1;
    const CZanMdpNode& node = *NodeAt(state, i);
    if (node.GetColumns() > 16 && sent > 0) {
      // A wide driver met after narrow ones waits for the next step. Stepping back one index makes
      // it the first one visited then: with index 2 wide and NextNode 0, this step sends 1 and
      // stores 1, and the next sends 2 alone.
      i = i == 0 ? count - 1 : i - 1;
      break;
    }
    SendNode(state, CZanMdpNode(node), false, false);
    // Reaching the start again means that the whole list went round, which ends the step for lists
    // of fewer than four. A single driver is its own start and is sent once.
    if (i == start || node.GetColumns() > 16) break;
    if (++sent >= 4) break;
  }
  state.NextNode = i;
}

// ---- Test patterns: pending columns of every driver, never headers ---------------------

void WalkColumn(Shared& state, bool walkBit) {
  const int step = state.ColumnStep.load();
  // The mask turns the -1 that RunTestPattern stores into 7, so the shift stays within a byte even
  // before the first step.
  const BYTE lit = walkBit ? static_cast<BYTE>(1u << (state.BitStep.load() & 7)) : 0xFF;
  const int count = state.NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    CZanMdpNode& node = *NodeAt(state, i);
    const int columns = node.GetColumns();
    // A driver narrower than the position repeats it over its first 16
    // columns; the column before the lit one goes dark.
    int dark = 0, lighted = 0;
    // On 16 columns, step 3 darkens column 3 and lights 4, and step 0 darkens the last column, 16,
    // and lights 1. Step 20 is past the end, so it is taken as 4: column 4 goes dark and 5 lights
    // up.
    if (step < columns) {
      dark = step == 0 ? columns : step;
      lighted = step + 1;
    } else {
      const int m = step % 16;
      dark = m == 0 ? 16 : m;
      lighted = m + 1;
    }
    CZanMdpNode::Hold hold(node);
    // A driver of fewer than 16 columns can get positions beyond its end from the modulo branch;
    // step 10 on 8 columns gives 10 and 11. These two checks skip them.
    if (dark >= 1 && dark <= columns) hold.SetPending(dark, 0x00);
    if (lighted >= 1 && lighted <= columns) hold.SetPending(lighted, lit);
  }
  SetEvent(state.RefreshEvent);
}

// Runs on the worker for each timed step and on the caller's thread for the first one. Mode 3
// shows one bit in all columns, so a start value of -1 makes bit 0, pattern 0x01, the first. Mode
// 5 walks the eight bits within a column and moves to the next column when bit 7 wraps to 0. Modes
// without a case leave the columns alone.
void PatternStep(Shared& state, int mode) {
  switch (mode) {
    case 2: {
      const bool on = state.BlinkOn.load() == 1;
      WriteAllColumns(state, on ? 0x00 : 0xFF);
      state.BlinkOn = on ? 0 : 1;
      break;
    }
    case 3: {
      const int bit = (state.BitStep.load() + 1) % 8;
      state.BitStep = bit;
      WriteAllColumns(state, static_cast<BYTE>(1u << bit));
      break;
    }
    case 4:
      state.ColumnStep = (state.ColumnStep.load() + 1) % 128;
      WalkColumn(state, false);
      break;
    case 5: {
      const int old = state.BitStep.load();
      if (old == 7) {
        state.BitStep = 0;
        state.ColumnStep = (state.ColumnStep.load() + 1) % 128;
      } else {
        state.BitStep = old + 1;
      }
      WalkColumn(state, true);
      break;
    }
    default:
      break;
  }
}

void PeriodicStep(Shared& state) {
  const int mode = state.TestMode.load();
  if (mode == 0)
    RefreshCycle(state);
  else
    PatternStep(state, mode);
}

bool AnyChanged(Shared& state) {
  const int count = state.NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (NodeAt(state, i)->IsChanged()) return true;
  return false;
}

// The worker's last act at a close: what callers wrote and signalled but the
// stop overtook (a refresh-all, changed drivers, the blank frame first when
// nothing went out yet) is handed to the port, whose close sends it.
void FinishPass(Shared& state) {
  // A wait of 0 only asks whether the event is set, and takes the signal if it is. The limit of
  // two passes below also ends the close when the port refuses frames and the nodes therefore stay
  // changed.
  if (WaitForSingleObject(state.RefreshAllEvent, 0) == WAIT_OBJECT_0) SendNodesOf(state, 1);
  // Two passes at most: the blank frame's own, then the drivers'.
  for (int pass = 0; pass < 2 && AnyChanged(state); ++pass) SendNodesOf(state, 0);
}

DWORD WorkerLoop(const std::shared_ptr<Shared>& state, int port, DWORD period) {
  // When several events are set, the wait reports the lowest index, so the order here is a
  // priority: a stop overtakes refreshes that were already signalled, which is why FinishPass
  // exists. The indexes must match the cases below.
  const HANDLE events[] = {state->StopEvent, state->RefreshEvent, state->RefreshAllEvent,
                           state->HornTimer.GetTimerEvent()};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(4, events, FALSE, period);
    switch (result) {
      case WAIT_OBJECT_0:
        // The exchange takes the request and clears it in one step, so it serves for one stop.
        if (state->FinishOnStop.exchange(false)) FinishPass(*state);
        return 0;
      case WAIT_OBJECT_0 + 1:
        SendNodesOf(*state, 0);
        break;
      case WAIT_OBJECT_0 + 2:
        SendNodesOf(*state, 1);
        break;
      case WAIT_OBJECT_0 + 3:
        SwitchHorn(*state, 0, 0, 0);
        break;
      // Reached only after a full period without an event. Frequent writes therefore put off the
      // refresh cycle and the test patterns.
      case WAIT_TIMEOUT:
        PeriodicStep(*state);
        break;
      default:
        // Nothing would wake it any more: the output stays silent until it
        // is opened again.
        platform::PlatformLog(platform::LogLevel::Error, "multidrop worker of port " + std::to_string(port) +
                              " ends: its wait failed");
        return 0;
    }
  }
}
}  // namespace

// The events reset themselves when a wait takes them, so several writes before the worker wakes
// merge into one pass; nothing is lost, since the pass looks at the nodes and not at the number of
// signals. Pause is a plain sleep until SetPauseFunction replaces it.
CZanMdpOutput::Shared::Shared()
    : StopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      RefreshEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      RefreshAllEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      Pause([](DWORD milliseconds) { Sleep(milliseconds); }) {}

CZanMdpOutput::Shared::~Shared() {
  if (StopEvent) CloseHandle(StopEvent);
  if (RefreshEvent) CloseHandle(RefreshEvent);
  if (RefreshAllEvent) CloseHandle(RefreshAllEvent);
}

CZanMdpOutput::CZanMdpOutput() : State(std::make_shared<Shared>()) {}

// Stops without the finishing pass; pending changes are handed to the port by the close methods,
// not by destruction.
CZanMdpOutput::~CZanMdpOutput() { StopWorker(); }

// ---- Opening and closing --------------------------------------------------------------------

int CZanMdpOutput::OpenComm(int comNumber) {
  // The worker must be gone before the port changes under it. If the open then fails, no worker
  // runs, and writes merely gather in the nodes until a later open.
  StopWorker();
  if (!State->Port.OpenSerial(comNumber, 19200, 8, u"N")) return 0;
  StartWorker();
  return 1;
}

int CZanMdpOutput::OpenTcp(int ipPort) {
  StopWorker();
  if (!State->Port.OpenTcp(ipPort)) return 0;
  StartWorker();
  return 1;
}

int CZanMdpOutput::OpenUdp(int ipPort) {
  StopWorker();
  if (!State->Port.OpenUdp(ipPort)) return 0;
  StartWorker();
  return 1;
}

int CZanMdpOutput::CloseComm() {
  // The order matters: the stop lets the worker hand its last frames to the port, and the close
  // then gets kCloseDrainMs to send them. Closing first would leave the final pass without an open
  // port.
  StopWorker(true);
  return State->Port.Close(kCloseDrainMs);
}

int CZanMdpOutput::CloseTcp() {
  StopWorker(true);
  return State->Port.CloseTcp(kCloseDrainMs);
}

int CZanMdpOutput::CloseUdp() {
  StopWorker(true);
  return State->Port.CloseUdp(kCloseDrainMs);
}

int CZanMdpOutput::AddDestination(int ipPort, const char16_t* address) {
  return State->Port.AddDestination(ipPort, address);
}

// The thread captures the shared state by value and not this object, so a worker that had to be
// abandoned still has valid events and nodes after the output is gone.
bool CZanMdpOutput::StartWorker() {
  std::shared_ptr<Shared> state = State;
  // The period is cast to an unsigned type; the floor of 0 keeps a negative setting from becoming
  // a wait of weeks.
  const int port = State->Port.GetPortNumber();
  // The period in force at the open, whatever changes it afterwards.
  const DWORD period = static_cast<DWORD>(std::max(State->WaitPeriod.load(), 0));
  Worker = platform::StartThread(
      [state, port, period]() -> DWORD { return WorkerLoop(state, port, period); });
  if (!Worker) return false;
  SetThreadPriority(Worker, THREAD_PRIORITY_HIGHEST);
  return true;
}

void CZanMdpOutput::StopWorker(bool finish) {
  if (!Worker) return;
  // Set before the stop is signalled, because the worker reads it as soon as it wakes. Without a
  // running worker the method returns early and changes nothing.
  State->FinishOnStop = finish;
  HANDLE stop = State->StopEvent;
  platform::StopOrAbandonThread(Worker, [stop] { SetEvent(stop); }, StopTimeoutMs, false);
  CloseHandle(Worker);
  Worker = nullptr;
  // A stop the worker did not take (it had ended) must not end the next one.
  ResetEvent(State->StopEvent);
  State->FinishOnStop = false;
}

int CZanMdpOutput::SendNodes(int all) { return SendNodesOf(*State, all); }

void CZanMdpOutput::RunPeriodicStep() { PeriodicStep(*State); }

// The new period is picked up by the next StartWorker; a worker that is already running keeps its
// own. Types 2 to 5 show their first picture at once from the caller's thread, and type 1 leaves
// the columns as they are.
int CZanMdpOutput::RunTestPattern(int testType) {
  if (testType < 0 || testType > 5) return MDP_BAD_VALUE;
  State->WaitPeriod = testType == 1 ? 500 : testType == 0 ? 50000 : 1000;
  State->TestMode = testType;
  State->BlinkOn = 0;
  // -1 and not 0, because types 3 and 5 advance the bit before they draw, so their first picture
  // shows bit 0.
  State->BitStep = -1;
  State->ColumnStep = 0;
  switch (testType) {
    case 0:
      SetAllDriversOff();
      break;
    case 1:
      break;
    case 2:
      PatternStep(*State, 2);
      State->BlinkOn = 1;
      break;
    default:
      SetAllDriversOff();
      PatternStep(*State, testType);
      break;
  }
  return MDP_OK;
}

int CZanMdpOutput::GetPortNumber() {
  // A send pass holds this lock for its whole run, so the call can wait until the pass is over.
  platform::CriticalSectionLock lock(State->Lock);
  return State->Port.GetPortNumber();
}

int CZanMdpOutput::FindNode(int driver) const { return FindNodeIn(*State, driver); }

CZanMdpNode CZanMdpOutput::GetNodeSnapshot(int index) const {
  // An index outside the list gives an empty node with address 0 and no columns.
  const CZanMdpNode* node = NodeAt(*State, index);
  return node ? CZanMdpNode(*node) : CZanMdpNode();
}

void CZanMdpOutput::SetPauseFunction(std::function<void(DWORD)> pause) {
  State->Pause = std::move(pause);
}

// ---- Drivers ------------------------------------------------------------------------------

int CZanMdpOutput::AddDrivers(int first, int count, int columns, int fixBoundary) {
  // Made in 64 bits so that a large count cannot wrap below the limit; first 10 and count 3 give
  // 12.
  const std::int64_t last = std::int64_t{first} + count - 1;
  if (first < MDP_FIRST_DRIVER || count < 1 || last > MDP_LAST_DRIVER || columns < 1)
    return MDP_BAD_VALUE;
  {
    platform::CriticalSectionLock lock(State->Lock);
    const int nodes = State->NodeCount.load();
    // The whole range is checked before the first node is made, so a collision leaves the list
    // untouched. The lock stays held until the last node is in, so two calls cannot both find an
    // address free.
    for (int i = 0; i < nodes; ++i) {
      const int address = State->Nodes[static_cast<std::size_t>(i)]->GetAddress();
      if (address >= first && address <= last) return MDP_DRIVER_TAKEN;
    }
    for (int driver = first; driver <= last; ++driver) {
      auto node = std::make_unique<CZanMdpNode>();
      node->Init(driver, columns, fixBoundary ? 1 : 0);
      const int index = State->NodeCount.load();
      State->Nodes[static_cast<std::size_t>(index)] = std::move(node);
      // The count is raised after the node is complete and stored. Raising it first would let a
      // reader without the lock meet an empty slot.
      State->NodeCount.store(index + 1, std::memory_order_release);
    }
  }
  // The new nodes hold these bytes already, so what counts is the refresh signal: on an output
  // that has sent nothing yet it brings out the blank frame.
  SetDriverOff(first, count);
  return MDP_OK;
}

int CZanMdpOutput::SetDriverOff(int first, int count) {
  NodeRange range;
  if (first == 0 || !FindRange(*State, first, count, range)) return MDP_NO_DRIVER;
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode& node = *NodeAt(*State, i);
    CZanMdpNode::Hold hold(node);
    // The whole header is replaced, so dimming, hold and horn go back to their defaults too,
    // unlike in SetAllDriversOff, which leaves headers alone. Driver 0 is refused above.
    hold.SetPending(0, MDP_HEADER_DEFAULT);
    for (int column = 1; column <= node.GetColumns(); ++column) hold.SetPending(column, 0);
  }
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetAllDriversOff() {
  WriteAllColumns(*State, 0x00);
  return MDP_OK;
}

int CZanMdpOutput::SetAllDriversOn() {
  WriteAllColumns(*State, 0xFF);
  return MDP_OK;
}

// ---- Header bytes and settings ------------------------------------------------------------

int CZanMdpOutput::SetDimming(int first, int count, int level) {
  NodeRange range;
  if (!FindRange(*State, first, count, range)) return MDP_NO_DRIVER;
  // A fixed level ends automatic dimming, and the flag is kept in two places that have to change
  // together: the port and the shared state.
  State->Port.SetAutodimFlag(0);
  State->Autodim = 0;
  const BYTE code = MdpBrightnessCode(level);
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode::Hold hold(*NodeAt(*State, i));
    // Only the bits in the mask survive from the old header; the brightness code takes the place
    // of the rest. Pending is read and written under one Hold, so a horn bit set by another thread
    // is not overwritten with an old value.
    const BYTE header = static_cast<BYTE>((hold.Pending(0) & MDP_HEADER_KEEP_ON_DIM) + code);
    if (first == 0) {
      State->SettingByte = header;
      SetEvent(State->RefreshAllEvent);
      hold.SetSent(0, header);
    }
    hold.SetPending(0, header);
  }
  if (first != 0) SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetDimLimit(int first, int count, int limit) {
  // The test has to come first, because SetDimming itself clears Autodim.
  if (!State->Autodim.load()) return MDP_NO_AUTODIM;
  State->DimLimit = limit;
  SetDimming(first, count, limit);
  return MDP_OK;
}

int CZanMdpOutput::SetAutodim(int value) {
  State->Port.SetAutodimFlag(static_cast<DWORD>(value));
  State->Autodim = value;
  return MDP_OK;
}

int CZanMdpOutput::SetDimScale(int value) {
  State->Port.SetDimScaleFlag(static_cast<DWORD>(value));
  return MDP_OK;
}

int CZanMdpOutput::SetBreakOptions(int value) {
  State->Port.SetBreakOptionsFlag(static_cast<DWORD>(value));
  return MDP_OK;
}

int CZanMdpOutput::SetHold(int first, int count, int hold) {
  NodeRange range;
  if (!FindRange(*State, first, count, range)) return MDP_NO_DRIVER;
  const bool holding = hold == 1;
  if (first == 0) {
    // The setting byte is stored before the event is set, since the worker reads it when it wakes.
    // The header bit is inverted: holding means that MDP_HEADER_HOLD_OFF is cleared.
    State->SettingByte = holding ? MDP_HEADER_DEFAULT & ~MDP_HEADER_HOLD_OFF : MDP_HEADER_DEFAULT;
    SetEvent(State->RefreshAllEvent);
  }
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode::Hold bytes(*NodeAt(*State, i));
    const BYTE current = bytes.Pending(0);
    const BYTE header = holding ? current & ~MDP_HEADER_HOLD_OFF : current | MDP_HEADER_HOLD_OFF;
    // For driver 0 the header goes into both arrays, so this change alone does not make the nodes
    // count as changed.
    if (first == 0) bytes.SetSent(0, header);
    bytes.SetPending(0, header);
  }
  if (first != 0) SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetHorn(int on, int duration, int timerFlag) {
  return SwitchHorn(*State, on, duration, timerFlag);
}

int CZanMdpOutput::SetColor(int driver, int count, BYTE color) {
  if (driver == 0) {
    State->SettingByte = color;
    SetEvent(State->RefreshAllEvent);
    return MDP_OK;
  }
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  // Positions start at 0, so at most Columns + 1 bytes are written; a count of 0 or less writes
  // none.
  const int positions = std::min(count, node->GetColumns() + 1);
  for (int p = 0; p < positions; ++p) node->SetColor(p, color);
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

// Sends two pictures to the same positions: first the four values packed by MdpTwoDigit with the
// time-of-day bit in the header, then the digits of the second and third value with the default
// header. Values 12 and 34 there give the digits 1, 2, 3, 4 in columns 1 to 4.
int CZanMdpOutput::SetTimeOfDay(int first, int count, int value1, int value2, int value3,
                                int value4) {
  for (int value : {value1, value2, value3, value4})
    if (value < 0 || value > 59) return MDP_BAD_VALUE;
  NodeRange range;
  if (!FindRange(*State, first, count, range)) return MDP_NO_DRIVER;
  const bool all = first == 0;
  auto send = [&](const BYTE (&bytes)[5]) {
    WriteHeaderBytes(*State, range, all, bytes, 5);
    if (range.Begin < range.End && all) {
      State->SettingByte = bytes[0];
      SetEvent(State->RefreshAllEvent);
    }
    if (!all) SetEvent(State->RefreshEvent);
  };
  const BYTE setting[5] = {MDP_HEADER_DEFAULT | MDP_HEADER_TIME_OF_DAY, MdpTwoDigit(value1),
                           MdpTwoDigit(value2), MdpTwoDigit(value3), MdpTwoDigit(value4)};
  send(setting);
  // Both phases use the same pending bytes, so without the pause the worker might see only the
  // second. The caller is blocked for that time, but no lock is held and others can write.
  State->Pause(kTimeOfDayPauseMs);
  auto digit = [](int value) { return MdpSevenSegment(static_cast<char>('0' + value)); };
  const BYTE shown[5] = {MDP_HEADER_DEFAULT, digit(value2 / 10), digit(value2 % 10),
                         digit(value3 / 10), digit(value3 % 10)};
  send(shown);
  return MDP_OK;
}

// ---- Columns and characters ---------------------------------------------------------------

int CZanMdpOutput::SetSegment(int driver, int column, int segment, int on) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  if (!Inside(*node, column)) return MDP_BAD_COLUMN;
  // Segment 3 gives 0x08, so 0x41 becomes 0x49 when switched on. A segment outside 0 to 7 gives an
  // empty mask: the column keeps its value and the call still succeeds.
  const BYTE bit = segment >= 0 && segment <= 7 ? static_cast<BYTE>(1u << segment) : 0;
  {
    CZanMdpNode::Hold hold(*node);
    const BYTE current = hold.Pending(column);
    hold.SetPending(column, on == 1 ? current | bit : current & ~bit);
  }
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetColumnSegments(int driver, int column, BYTE segments) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  if (!Inside(*node, column)) return MDP_BAD_COLUMN;
  node->SetPending(column, segments);
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetColumn(int driver, int column, int count, int on) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  if (!Inside(*node, column)) return MDP_BAD_COLUMN;
  // On 16 columns, column 14 with count 10 ends at 16. The sum is 64 bits wide for large counts,
  // and a count below 1 ends before the column, so nothing is written.
  const int last = static_cast<int>(
      std::min<std::int64_t>(node->GetColumns(), std::int64_t{column} + count - 1));
  {
    CZanMdpNode::Hold hold(*node);
    for (int c = column; c <= last; ++c) hold.SetPending(c, on == 1 ? 0xFF : 0x00);
  }
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetDigit(int driver, int column, char character, int refresh) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  if (!Inside(*node, column)) return MDP_BAD_COLUMN;
  WriteDigit(*node, column, character);
  // Without refresh the digit waits in Pending until some later call signals the event, which lets
  // a caller build up several characters and send them together.
  if (refresh) SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetAlpha(int driver, int column, char character, int refresh) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  // Cells lie on a fixed grid, so the accepted columns are 1, 6, 11 and so on.
  if (!Inside(*node, column) || column % MDP_ALPHA_COLUMNS != 1) return MDP_BAD_COLUMN;
  WriteAlpha(*node, column, character);
  if (refresh) SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetMatrix(int driver, int column, int font, char character, int refresh,
                             int firstGlyphColumn, int lastGlyphColumn, int gap) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
  if (!Inside(*node, column)) return MDP_BAD_COLUMN;
  WriteMatrix(*node, column, font, character, firstGlyphColumn, lastGlyphColumn, gap != 0);
  if (refresh) SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetDigitString(int driver, int column, std::string_view text) {
  int index = FindNodeIn(*State, driver);
  if (index < 0) return MDP_NO_DRIVER;
  if (!Inside(*NodeAt(*State, index), column)) return MDP_BAD_COLUMN;
  for (char character : text) {
    WriteDigit(*NodeAt(*State, index), column, character);
    ++column;
    // The column is moved before the test, so a text that exactly fills the last driver ends here
    // and is not an error. Characters that find no room are dropped and the result is still
    // MDP_OK.
    if (!FlowOn(*State, index, column)) break;
  }
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetAlphaString(int driver, int column, std::string_view text) {
  int index = FindNodeIn(*State, driver);
  if (index < 0) return MDP_NO_DRIVER;
  if (!Inside(*NodeAt(*State, index), column) || column % MDP_ALPHA_COLUMNS != 1)
    return MDP_BAD_COLUMN;
  for (char character : text) {
    WriteAlpha(*NodeAt(*State, index), column, character);
    // On 16 columns the cells start at 1, 6 and 11. After the third the column is 16 with nothing
    // behind it, so another five are added and 21 makes FlowOn move on: three characters per
    // driver, the fourth on the next one.
    column += MDP_ALPHA_COLUMNS;
    // A cell needs five columns; a shorter rest of the driver is skipped.
    if (NodeAt(*State, index)->GetColumns() - column < MDP_ALPHA_COLUMNS)
      column += MDP_ALPHA_COLUMNS;
    if (!FlowOn(*State, index, column)) break;
  }
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetMatrixString(int driver, int column, int font, std::string_view text,
                                   char justification) {
  int index = FindNodeIn(*State, driver);
  if (index < 0) return MDP_NO_DRIVER;
  const int columns = NodeAt(*State, index)->GetColumns();
  if (!Inside(*NodeAt(*State, index), column)) return MDP_BAD_COLUMN;
  if (justification != 'L' && justification != 'R' && justification != 'C') return MDP_BAD_VALUE;
  const bool left = justification == 'L';

  // Measure what fits on the right or centred text's side of the column;
  // each character takes its width and one gap column.
  int measured = 0;
  if (!left) {
    const int right = columns - column;
    // The room for centred text is twice the shorter side. On 16 columns, column 12 has 4 to its
    // right, so the limit is 9, columns 8 to 16; column 8 has 8 to its right and gets 16.
    const int limit = right < columns / 2 ? 2 * right + 1 : 2 * column;
    for (char character : text) {
      const int extent = measured + MdpMatrixWidth(font, character);
      if (justification == 'R' ? extent > column : extent > limit) break;
      // The width sum carries a gap after the last character too, which the start positions below
      // take back. Characters from the first one that does not fit are left out.
      measured = extent + 1;
    }
  }
  int position = column;
  int end = 0;
  if (justification == 'R') {
    // Two characters of width 5 measure 12. Right-aligned at column 16 they start at 16 - 12 + 2 =
    // 6 and fill 6 to 10 and 12 to 16, with the gap at 11.
    position = column - measured + 2;
    end = column + 1;
  } else if (justification == 'C') {
    // The same 12 centred on column 8 start at 8 - 6 + 1 = 3 with end 14, filling 3 to 7 and 9 to
    // 13.
    position = column - measured / 2 + 1;
    end = column + measured / 2;
  }

  // A glyph column of 1 means that a new character begins; a higher value means that the rest of a
  // split one is due on the next driver. The text index moves on when a character is complete, so
  // a split one takes two rounds.
  int glyphColumn = 1;
  int split = 0;
  for (std::size_t next = 0; next < text.size();) {
    const char character = text[next];
    const int width = MdpMatrixWidth(font, character);
    CZanMdpNode* node = NodeAt(*State, index);
    const int driverColumns = node->GetColumns();
    if (glyphColumn == 1) {
      // Stops at the characters the measuring left out, which are still in the text.
      if (!left && position + width - 1 > end) break;
      if (driverColumns - position + 1 < width) {
        if (node->GetFixBoundary()) break;
        // The number of glyph columns that still fit. At position 14 of 16 with a width of 5 that
        // is 3, unless the driver ends its texts, in which case the character is not begun.
        split = driverColumns - position + 1;
      }
    }
    const bool gap = left || position + width < end;
    if (position >= 1 && position <= driverColumns)
      WriteMatrix(*node, position, font, character, glyphColumn, split, gap);
    if (split != 0) {
      // Continuing that example, 14 moves to 18, past the driver, and the glyph column becomes 4.
      // The next round writes the glyph columns 4 and 5 at columns 1 and 2 of the next driver,
      // puts the gap at 3 and goes on at 4.
      position += split - glyphColumn + 2;
      glyphColumn = split + 1;
      split = 0;
    } else {
      position += width - glyphColumn + 2;
      glyphColumn = 1;
      ++next;
    }
    if (position > driverColumns) {
      // Right and centred text stay on their driver; left text flows on.
      if (!left) break;
      position = driverColumns + 1;
      if (!FlowOn(*State, index, position)) break;
    }
  }
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

// ---- Sending at once and the dump -----------------------------------------------------

int CZanMdpOutput::SendRtd(int driver, std::string_view bytes) {
  if (bytes.size() > MDP_FRAME_MAX_DATA) return MDP_NOT_SENT;
  if (!State->Port.SendFrame(driver, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<int>(bytes.size())))
    return MDP_NOT_SENT;
  State->SentOnce = 1;
  return MDP_OK;
}

std::vector<std::string> CZanMdpOutput::DumpBufferText() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> writes;
  const int port = GetPortNumber();
  writes.push_back("** BUFFER DUMP, Port " + std::string(port > 9 ? "" : " ") + std::to_string(port) +
                   ": " + std::string(64, '*') + "\r\n" +
                   "*** Addr ** Fix Dim Hold Horn ** Column Data " + std::string(44, '*') + "\r\n");
  const int count = State->NodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    // A copy per driver keeps its lines consistent with each other and frees the node while the
    // text is built. The bytes shown are the sent ones, so changes still pending do not appear.
    const CZanMdpNode node(*NodeAt(*State, i));
    const int address = node.GetAddress();
    const BYTE header = node.GetSent(0);
    // The padding shrinks as the address grows, so the two together take 7 characters up to 999
    // and the flag columns stay aligned.
    std::string prefix(address < 10 ? 6 : address < 100 ? 5 : 4, ' ');
    prefix += std::to_string(address);
    prefix += node.GetFixBoundary() ? "      X" : "       ";
    prefix += header & MDP_HEADER_DIM ? "   X" : "    ";
    // Inverted like the header bit itself: a cleared bit is shown as hold on.
    prefix += header & MDP_HEADER_HOLD_OFF ? "     " : "   On";
    prefix += header & MDP_HEADER_HORN ? "   On" : "     ";
    for (int group = 0; group < node.GetColumns() / 16; ++group) {
      // The prefix is 28 characters long, and with 5 spaces it reaches the 33 that the following
      // lines are indented by. The label is the group's number followed by 1, so group 1, columns
      // 17 to 32, reads 0x11.
      std::string line = group == 0 ? prefix + std::string(5, ' ') : std::string(33, ' ');
      line += " 0x" + std::to_string(group) + "1: ";
      for (int column = 1; column <= 16; ++column) {
        const BYTE value = node.GetSent(group * 16 + column);
        line += kHex[value >> 4];
        line += kHex[value & 0x0F];
        line += ' ';
      }
      line += "\r\n";
      writes.push_back(std::move(line));
    }
  }
  writes.push_back("** END OF BUFFER DUMP " + std::string(67, '*') + "\r\n\r\n");
  return writes;
}
