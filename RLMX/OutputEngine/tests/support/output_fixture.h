// The output engine's test fixture: a fresh data root and registry with the
// stream library, the stream kit, the Kiv2 core (its command objects) and
// the output fixture module registered;
// two recording windows on the test thread standing for the outputs list
// and the main dialog; a recording host; a scripted multidrop table; and
// recording writers that use the common frame and can be held inside a
// tick.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CRLMXOutput.h"
#include "CommandMap.h"
#include "IRLMXOutputHost.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/xmldom.h"

namespace rlmx_test {

// Generous bounds: the sanitizer build on two busy cores.
inline constexpr std::chrono::milliseconds kBound{20000};

// Serves the test thread's queue until `done` holds or `bound` passes;
// answers `done()` at the end.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = kBound);
// Serves whatever is queued now.
void PumpPending();

struct RecordedMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::u16string text;  // the text a text message carried, taken over
};

// The kinds of `messages` in order, for comparing call sequences: "state N"
// for a port state N, "log" for a log line, else the message number.
std::vector<std::string> MessageKinds(const std::vector<RecordedMessage>& messages);

// One call a recording protocol logged ("Kind(a,b,...);" one after the
// other in its send log).
struct Sent {
  std::u16string kind;               // ERtd, SelectFrame, StartSeq
  std::vector<std::u16string> args;  // ERtd: response, destination, update mode, offset
  std::u16string text;               // ERtd's text
  LONG Arg(size_t i) const;
};

// The send log read back. The texts of the cases hold no ");".
std::vector<Sent> ParseSends(const std::u16string& log);
std::vector<Sent> OfKind(const std::vector<Sent>& sends, std::u16string_view kind);
// The ERtd send at `offset`.
std::optional<Sent> AtOffset(const std::vector<Sent>& sends, LONG offset);

// A window on the test thread that keeps every message it gets.
class RecordingWindow : public platform::MessageWindow {
 public:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  std::vector<RecordedMessage> Messages() const;
  // The second parameters of the port-state messages, in order.
  std::vector<LONG> PortStates() const;
  // The texts of the log messages, in order.
  std::vector<std::u16string> LogLines() const;
  size_t CountLog(std::u16string_view text) const;
  // Lines that begin with the text (a report followed by its cause).
  size_t CountLogStartingWith(std::u16string_view text) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<RecordedMessage> messages_;
};

class RecordingHost : public IRLMXOutputHost {
 public:
  std::u16string GetDriverName() override { return driverName; }
  int RunOutputSetupDialog(IZLStream* stream, const std::u16string& name,
                           CommandMap* commands) override;
  void ShowErrorBox(const std::u16string& caption, const std::u16string& text) override;

  std::u16string driverName;
  int dialogResult = 1;
  // What the last dialog was given.
  platform::ComPtr<IZLStream> dialogStream;
  std::u16string dialogDriverName;
  CommandMap* dialogCommands = nullptr;
  int dialogRuns = 0;
  std::vector<std::u16string> errorBoxes;
};

// The multidrop library as a script: every call is recorded ("OpenComm(5)",
// "AddDrivers(5,1,16,16,0)", ...; the writers' calls with their texts as
// `SetDigitString(5, 6, 1, " 7143")`, `SetMatrixString(5, 222, 1, 3, "...",
// 'L')`, bytes outside space to tilde as \xNN) and answers 0 unless the test
// set a result for the n-th call of that name (1-based).
class MdpScript {
 public:
  static MdpScript& Instance();
  static ZanMdpFunctions Functions();
  // A pause function for an output's core that records "pause <ms>" among
  // the calls instead of waiting.
  static std::function<void(DWORD)> PauseRecorder();

  void Reset();
  void FailCall(const std::string& name, int occurrence, int result);
  std::vector<std::string> Calls() const;
  // Runs inside SetAllDriversOff before it is recorded.
  void OnAllDriversOff(std::function<void(int port)> hook);
  // The n-th call of that name (1-based), once recorded, waits inside the
  // call until Unblock (bounded).
  void BlockAt(const std::string& name, int occurrence);
  // True once a call waits inside.
  bool WaitUntilBlocked(std::chrono::milliseconds bound = kBound) const;
  void Unblock();

  int Record(const std::string& name, const std::string& call);
  void RunAllDriversOffHook(int port);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::tuple<std::string, int, int>> failures_;
  std::function<void(int)> allDriversOff_;
  std::string blockName_;
  int blockOccurrence_ = 0;
  bool blocked_ = false;
};

// A writer that uses the common frame: it records its tick (thread and
// time), answers "the port is not open" as writers do, posts the writing
// and open states and, when held, waits inside the tick (holding the
// output's lock) until released.
class RecordingWriter {
 public:
  struct Tick {
    DWORD thread = 0;
    std::chrono::steady_clock::time_point at;
    size_t notes = 0;  // custom notes waiting when the tick ran
  };

  explicit RecordingWriter(std::u16string name) : name_(std::move(name)) {}
  OutputWriter Writer();

  std::vector<Tick> Ticks() const;
  size_t TickCount() const;
  bool WaitForTicks(size_t count, std::chrono::milliseconds bound = kBound) const;
  // The next ticks block inside the writer until Release.
  void Hold();
  void Release();
  // True once a held tick is waiting inside the writer.
  bool WaitUntilInside(std::chrono::milliseconds bound = kBound) const;

 private:
  void Run(CRLMXOutputCore& output);

  std::u16string name_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Tick> ticks_;
  bool hold_ = false;
  bool inside_ = false;
};

class OutputFixture : public zls_kit::KitRegistry {
 public:
  // One call of the output's writer; what it posted has arrived when this
  // returns, and those are the main window's messages.
  std::vector<RecordedMessage> Write(CRLMXOutput& output);
  // The recording protocol answers its next call named `request` (as the
  // send log names it) with a failure.
  static void Fail(CRLMXOutput& output, const std::string& request);

 protected:
  void SetUp() override;
  void TearDown() override;

  // A writer table with `scores` in type 0 and 5's default column, `football`
  // in their football column, and `scores` in every other type.
  OutputWriterTable Writers();
  // An output on the fixture's host, writers and multidrop script,
  // initialised, with index 0 and both windows.
  std::unique_ptr<CRLMXOutput> MakeOutput();
  // The same with a writer table of the test's choice (the real one, say).
  std::unique_ptr<CRLMXOutput> MakeOutput(OutputWriterTable writers);

  // Sets the transport of the output's stream by ProgID.
  static void SetType(CRLMXOutput& output, const char16_t* progId);
  static void SetSetting(CRLMXOutput& output, const char16_t* key, const VARIANT& value);
  static void SetSetting(CRLMXOutput& output, const char16_t* key, LONG value);
  static void SetComPort(CRLMXOutput& output, const VARIANT& port);
  // The send log of the output stream's first protocol.
  static std::u16string SendLog(CRLMXOutput& output);

  // Everything posted so far has arrived.
  void Settle();
  // Between the rows of a table: what the last row posted has arrived and
  // is forgotten.
  void ClearWindows();
  static std::vector<std::string> MdpCalls();
  // Closes an open multidrop output whose worker has ticked: the drivers are
  // switched off only after the worker ended, then the port is closed.
  void ExpectMultidropCloseAfterTheWorker(CRLMXOutput& output);

  RecordingWindow outputsList;  // the main window: port states
  RecordingWindow mainDialog;   // the application window: logs and texts
  RecordingHost host;
  CommandMap commands;
  RecordingWriter scores{u"Recording writer"};
  RecordingWriter football{u"Recording football writer"};
};

// The elements of one result record, in order: name and text.
using RecordElementList = std::vector<std::pair<std::u16string, std::u16string>>;

// One result record in a document of its own ("/Records/Record"), its texts
// escaped as markup.
platform::ComPtr<IXMLDOMNode> MakeRecordNode(const RecordElementList& elements);

}  // namespace rlmx_test
