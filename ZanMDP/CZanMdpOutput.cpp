#include "CZanMdpOutput.h"

#include <algorithm>
#include <cstdint>

#include "MdpCharacterTables.h"
#include "MdpFonts.h"
#include "MdpFrames.h"

namespace {

using Shared = CZanMdpOutput::Shared;

// How long the time of day's first phase is shown before the second.
constexpr DWORD kTimeOfDayPauseMs = 1000;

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
  return true;
}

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
  int end = MdpMatrixWidth(font, character);
  if (columns - column < end) end = columns - column + 1;
  if (last != 0 && last < end) end = last;
  if (first < 1) first = 1;
  const std::uint8_t* glyph = MdpMatrixGlyph(font, character);
  CZanMdpNode::Hold hold(node);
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
    milliseconds = std::clamp<std::int64_t>(milliseconds, 0, INFINITE - 1);
    return state.HornTimer.Start(static_cast<DWORD>(milliseconds)) == 1 ? MDP_OK
                                                                        : MDP_HORN_RUNNING;
  }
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
    const int positions = std::min(length, node.GetColumns() + 1);
    CZanMdpNode::Hold hold(node);
    for (int p = 0; p < positions; ++p) {
      if (all) hold.SetSent(p, bytes[p]);
      hold.SetPending(p, bytes[p]);
    }
  }
}

}  // namespace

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

CZanMdpOutput::~CZanMdpOutput() = default;

int CZanMdpOutput::GetPortNumber() {
  platform::CriticalSectionLock lock(State->Lock);
  return State->Port.GetPortNumber();
}

int CZanMdpOutput::FindNode(int driver) const { return FindNodeIn(*State, driver); }

CZanMdpNode CZanMdpOutput::GetNodeSnapshot(int index) const {
  const CZanMdpNode* node = NodeAt(*State, index);
  return node ? CZanMdpNode(*node) : CZanMdpNode();
}

void CZanMdpOutput::SetPauseFunction(std::function<void(DWORD)> pause) {
  State->Pause = std::move(pause);
}

// ---- Drivers ------------------------------------------------------------------------------

int CZanMdpOutput::AddDrivers(int first, int count, int columns, int fixBoundary) {
  const std::int64_t last = std::int64_t{first} + count - 1;
  if (first < MDP_FIRST_DRIVER || count < 1 || last > MDP_LAST_DRIVER || columns < 1)
    return MDP_BAD_VALUE;
  {
    platform::CriticalSectionLock lock(State->Lock);
    const int nodes = State->NodeCount.load();
    for (int i = 0; i < nodes; ++i) {
      const int address = State->Nodes[static_cast<std::size_t>(i)]->GetAddress();
      if (address >= first && address <= last) return MDP_DRIVER_TAKEN;
    }
    for (int driver = first; driver <= last; ++driver) {
      auto node = std::make_unique<CZanMdpNode>();
      node->Init(driver, columns, fixBoundary ? 1 : 0);
      const int index = State->NodeCount.load();
      State->Nodes[static_cast<std::size_t>(index)] = std::move(node);
      State->NodeCount.store(index + 1, std::memory_order_release);
    }
  }
  SetDriverOff(first, count);
  return MDP_OK;
}

int CZanMdpOutput::SetDriverOff(int first, int count) {
  NodeRange range;
  if (first == 0 || !FindRange(*State, first, count, range)) return MDP_NO_DRIVER;
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode& node = *NodeAt(*State, i);
    CZanMdpNode::Hold hold(node);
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
  State->Port.SetAutodimFlag(0);
  State->Autodim = 0;
  const BYTE code = MdpBrightnessCode(level);
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode::Hold hold(*NodeAt(*State, i));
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
    State->SettingByte = holding ? MDP_HEADER_DEFAULT & ~MDP_HEADER_HOLD_OFF : MDP_HEADER_DEFAULT;
    SetEvent(State->RefreshAllEvent);
  }
  for (int i = range.Begin; i < range.End; ++i) {
    CZanMdpNode::Hold bytes(*NodeAt(*State, i));
    const BYTE current = bytes.Pending(0);
    const BYTE header = holding ? current & ~MDP_HEADER_HOLD_OFF : current | MDP_HEADER_HOLD_OFF;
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
  const int positions = std::min(count, node->GetColumns() + 1);
  for (int p = 0; p < positions; ++p) node->SetColor(p, color);
  SetEvent(State->RefreshEvent);
  return MDP_OK;
}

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
  if (refresh) SetEvent(State->RefreshEvent);
  return MDP_OK;
}

int CZanMdpOutput::SetAlpha(int driver, int column, char character, int refresh) {
  CZanMdpNode* node = NodeAt(*State, FindNodeIn(*State, driver));
  if (!node) return MDP_NO_DRIVER;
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
    const int limit = right < columns / 2 ? 2 * right + 1 : 2 * column;
    for (char character : text) {
      const int extent = measured + MdpMatrixWidth(font, character);
      if (justification == 'R' ? extent > column : extent > limit) break;
      measured = extent + 1;
    }
  }
  int position = column;
  int end = 0;
  if (justification == 'R') {
    position = column - measured + 2;
    end = column + 1;
  } else if (justification == 'C') {
    position = column - measured / 2 + 1;
    end = column + measured / 2;
  }

  int glyphColumn = 1;
  int split = 0;
  for (std::size_t next = 0; next < text.size();) {
    const char character = text[next];
    const int width = MdpMatrixWidth(font, character);
    CZanMdpNode* node = NodeAt(*State, index);
    const int driverColumns = node->GetColumns();
    if (glyphColumn == 1) {
      if (!left && position + width - 1 > end) break;
      if (driverColumns - position + 1 < width) {
        if (node->GetFixBoundary()) break;
        split = driverColumns - position + 1;
      }
    }
    const bool gap = left || position + width < end;
    if (position >= 1 && position <= driverColumns)
      WriteMatrix(*node, position, font, character, glyphColumn, split, gap);
    if (split != 0) {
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
    const CZanMdpNode node(*NodeAt(*State, i));
    const int address = node.GetAddress();
    const BYTE header = node.GetSent(0);
    std::string prefix(address < 10 ? 6 : address < 100 ? 5 : 4, ' ');
    prefix += std::to_string(address);
    prefix += node.GetFixBoundary() ? "      X" : "       ";
    prefix += header & MDP_HEADER_DIM ? "   X" : "    ";
    prefix += header & MDP_HEADER_HOLD_OFF ? "     " : "   On";
    prefix += header & MDP_HEADER_HORN ? "   On" : "     ";
    for (int group = 0; group < node.GetColumns() / 16; ++group) {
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
