#include "output_fixture.h"

#include <cstdio>

#include "OutputText.h"
#include "output_fixture_ids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/messages.h"
#include "platform/oleauto.h"
#include "platform/unicode.h"
#include "registry_support.h"

using platform::ComPtr;
using platform::Variant;

namespace rlmx_test {

// ---- The test thread's loop --------------------------------------------------------------

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // Pumps in slices of at most 20 ms and asks `done` between them, so a condition set by another
  // thread is noticed even when no message arrives. With 5 ms left, the slice shrinks to 5 ms. At
  // the deadline `done` is asked one last time and its answer returned.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::shared_ptr<platform::ThreadLoop> loop = platform::CurrentThreadLoop();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    loop->pump(std::min(deadline, now + std::chrono::milliseconds(20)));
  }
  return true;
}

void PumpPending() {
  // A deadline of the current time leaves the pump no time to wait for further messages.
  platform::CurrentThreadLoop()->pump(std::chrono::steady_clock::now());
}

// ---- Recording window ----------------------------------------------------------------------

namespace {

// Tells whether wParam refers to a text that the receiver takes over. The port status and the new
// game note are taken out of the message range explicitly, since their wParam must not reach
// TakeOutputText.
bool CarriesText(UINT message) {
  return message == WM_OUTPUT_LOG ||
         (message >= WM_OUTPUT_SCORES_TEXT && message <= WM_OUTPUT_EXPANDED_NFL_TEXT &&
          message != WM_OUTPUT_PORT_STATUS && message != WM_NEW_GAME_NOTE);
}

}  // namespace

// Takes over the text while the message is handled, because the recorded wParam is no longer
// usable as a text afterwards. A message whose text comes back null is recorded with an empty one.
// The lock covers only the append.
LRESULT RecordingWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  RecordedMessage recorded{message, wParam, lParam, {}};
  if (CarriesText(message)) {
    if (std::unique_ptr<std::u16string> text = TakeOutputText(wParam)) recorded.text = *text;
  }
  std::lock_guard guard(lock_);
  messages_.push_back(std::move(recorded));
  return 0;
}

LONG Sent::Arg(size_t i) const {
  // Throws when the argument is missing or does not begin with a number, which fails the test
  // instead of yielding a made-up value.
  return static_cast<LONG>(std::stol(platform::Utf16ToUtf8(args.at(i))));
}

// Splits a log of entries written as a kind, arguments in parentheses and a closing ");", with
// nothing between entries. An ERtd entry has four arguments followed by free text that may contain
// commas: "ERtd(1,2,3,40,A,B);" gives the arguments 1, 2, 3, 40 and the text "A,B". The first ");"
// ends the entry, so the text must not contain that pair.
std::vector<Sent> ParseSends(const std::u16string& log) {
  std::vector<Sent> sends;
  size_t at = 0;
  while (at < log.size()) {
    const size_t open = log.find(u'(', at);
    if (open == std::u16string::npos) break;
    Sent sent;
    sent.kind = log.substr(at, open - at);
    size_t field = open + 1;
    // For other kinds the limit is npos, which the argument count cannot reach, so they are split
    // at commas up to their end.
    const size_t fields = sent.kind == u"ERtd" ? 4 : std::u16string::npos;
    size_t end = 0;
    for (;;) {
      if (sent.args.size() == fields) {
        end = log.find(u");", field);
        sent.text = log.substr(field, end - field);
        break;
      }
      const size_t comma = log.find(u',', field);
      const size_t close = log.find(u");", field);
      // The next comma may belong to a later entry. In "A(1);B(2,3);" the first comma found while
      // reading A lies inside B, so the nearer ");" ends A with the single argument 1.
      if (comma == std::u16string::npos || close < comma) {
        sent.args.push_back(log.substr(field, close - field));
        end = close;
        break;
      }
      sent.args.push_back(log.substr(field, comma - field));
      field = comma + 1;
    }
    sends.push_back(std::move(sent));
    // Steps over the two characters of ");" to the start of the next kind.
    at = end + 2;
  }
  return sends;
}

std::vector<Sent> OfKind(const std::vector<Sent>& sends, std::u16string_view kind) {
  std::vector<Sent> chosen;
  for (const Sent& s : sends)
    if (s.kind == kind) chosen.push_back(s);
  return chosen;
}
// Compares the fourth argument and returns the first match. The kind is tested first, so an entry
// of another kind with fewer arguments does not make Arg throw.
std::optional<Sent> AtOffset(const std::vector<Sent>& sends, LONG offset) {
  for (const Sent& s : sends)
    if (s.kind == u"ERtd" && s.Arg(3) == offset) return s;
  return std::nullopt;
}

// Reduces messages to short strings so that one comparison covers their order. A port status keeps
// its state from lParam, as in "state 2"; a log line loses its text; other messages appear as
// their decimal number.
std::vector<std::string> MessageKinds(const std::vector<RecordedMessage>& messages) {
  std::vector<std::string> kinds;
  for (const RecordedMessage& m : messages) {
    if (m.message == WM_OUTPUT_PORT_STATUS)
      kinds.push_back("state " + std::to_string(m.lParam));
    else if (m.message == WM_OUTPUT_LOG)
      kinds.push_back("log");
    else
      kinds.push_back(std::to_string(m.message));
  }
  return kinds;
}

// Returns a copy made under the lock. The filters below work on such a copy, so messages arriving
// meanwhile do not disturb their loops.
std::vector<RecordedMessage> RecordingWindow::Messages() const {
  std::lock_guard guard(lock_);
  return messages_;
}

std::vector<LONG> RecordingWindow::PortStates() const {
  std::vector<LONG> states;
  for (const RecordedMessage& m : Messages())
    if (m.message == WM_OUTPUT_PORT_STATUS) states.push_back(static_cast<LONG>(m.lParam));
  return states;
}

std::vector<std::u16string> RecordingWindow::LogLines() const {
  std::vector<std::u16string> lines;
  for (const RecordedMessage& m : Messages())
    if (m.message == WM_OUTPUT_LOG) lines.push_back(m.text);
  return lines;
}

size_t RecordingWindow::CountLog(std::u16string_view text) const {
  size_t count = 0;
  for (const std::u16string& line : LogLines())
    if (line == text) ++count;
  return count;
}

size_t RecordingWindow::CountLogStartingWith(std::u16string_view text) const {
  size_t count = 0;
  // A line shorter than `text` gives a shorter piece and simply does not match. An empty `text`
  // matches every line.
  for (const std::u16string& line : LogLines())
    if (std::u16string_view(line).substr(0, text.size()) == text) ++count;
  return count;
}

void RecordingWindow::Clear() {
  std::lock_guard guard(lock_);
  messages_.clear();
}

// ---- Host ----------------------------------------------------------------------------------

int RecordingHost::RunOutputSetupDialog(IZLStream* stream, const std::u16string& name,
                                        CommandMap* map) {
  // Shows no dialog: it keeps the arguments for the test and answers with the dialogResult the
  // test has chosen. The command map is kept as a plain pointer.
  ++dialogRuns;
  dialogStream = ComPtr<IZLStream>(stream);
  dialogDriverName = name;
  dialogCommands = map;
  return dialogResult;
}

void RecordingHost::ShowErrorBox(const std::u16string&, const std::u16string& text) {
  errorBoxes.push_back(text);
}

// ---- Multidrop script ----------------------------------------------------------------------

namespace {

// Writes a call without spaces, as in "AddDrivers(5,1,16,16,0)". Expected lists in the tests must
// use the same form, and Record relies on the name being followed directly by "(".
std::string Call(const char* name, std::initializer_list<int> arguments) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (int a : arguments) {
    if (!first) text += ",";
    text += std::to_string(a);
    first = false;
  }
  return text + ")";
}

int OpenComm(int port) { return MdpScript::Instance().Record("OpenComm", Call("OpenComm", {port})); }
int AddDrivers(int port, int start, int count, int columns, int fix) {
  return MdpScript::Instance().Record("AddDrivers",
                                      Call("AddDrivers", {port, start, count, columns, fix}));
}
int SetDimming(int port, int start, int count, int level) {
  return MdpScript::Instance().Record("SetDimming", Call("SetDimming", {port, start, count, level}));
}
int SetAllDriversOff(int port) {
  // The hook runs before the call is recorded, so a hook that reads the call list does not yet
  // find this SetAllDriversOff in it.
  MdpScript::Instance().RunAllDriversOffHook(port);
  return MdpScript::Instance().Record("SetAllDriversOff", Call("SetAllDriversOff", {port}));
}
int CloseComm(int port) {
  return MdpScript::Instance().Record("CloseComm", Call("CloseComm", {port}));
}

// The writers' calls: ", " between the arguments and texts quoted.
std::string Quoted(const char* text) {
  // Makes any byte text printable in the call list; a null pointer reads as an empty text. Quotes
  // and backslashes get a backslash, and bytes outside 0x20 to 0x7E become hex, so a line feed is
  // written as \x0A.
  std::string quoted = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    // Without the cast a byte such as 0xE9 could be negative where char is signed, and would be
    // formatted as FFFFFFE9 instead of E9.
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
    } else if (byte < 0x20 || byte > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      quoted += hex;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  return quoted + "\"";
}

// Unlike Call, this puts a space after each comma, so expected texts for the writers' calls differ
// in form from those for opening and closing.
std::string Numbers(std::initializer_list<int> arguments) {
  std::string text;
  for (int a : arguments) {
    if (!text.empty()) text += ", ";
    text += std::to_string(a);
  }
  return text;
}

int SetDigitString(int port, int driver, int columns, const char* digits) {
  return MdpScript::Instance().Record(
      "SetDigitString",
      "SetDigitString(" + Numbers({port, driver, columns}) + ", " + Quoted(digits) + ")");
}
int SetMatrixString(int port, int driver, int columns, int font, const char* text,
                    char justification) {
  return MdpScript::Instance().Record("SetMatrixString",
                                      "SetMatrixString(" + Numbers({port, driver, columns, font}) +
                                          ", " + Quoted(text) + ", '" +
                                          std::string(1, justification) + "')");
}
int SetSegment(int port, int driver, int column, int segment, int on) {
  return MdpScript::Instance().Record(
      "SetSegment", "SetSegment(" + Numbers({port, driver, column, segment, on}) + ")");
}
int SetColumnSegments(int port, int driver, int column, unsigned char segments) {
  // Inside the list of int the segment byte becomes a number, so the value 6 is logged as "6" and
  // not as a control character.
  return MdpScript::Instance().Record(
      "SetColumnSegments", "SetColumnSegments(" + Numbers({port, driver, column, segments}) + ")");
}
int Shutdown() { return MdpScript::Instance().Record("Shutdown", "Shutdown()"); }

}  // namespace

MdpScript& MdpScript::Instance() {
  // The library table holds plain function pointers that carry no object, so the functions above
  // need one instance they can reach from anywhere.
  static MdpScript script;
  return script;
}

ZanMdpFunctions MdpScript::Functions() {
  ZanMdpFunctions functions;
  functions.OpenComm = &OpenComm;
  functions.AddDrivers = &AddDrivers;
  functions.SetDimming = &SetDimming;
  functions.SetAllDriversOff = &SetAllDriversOff;
  functions.CloseComm = &CloseComm;
  functions.SetDigitString = &SetDigitString;
  functions.SetMatrixString = &SetMatrixString;
  functions.SetSegment = &SetSegment;
  functions.SetColumnSegments = &SetColumnSegments;
  functions.Shutdown = &Shutdown;
  return functions;
}

// Stands in for a real wait: the pause is logged among the library calls, so its place in the
// order can be checked without the test taking that time.
std::function<void(DWORD)> MdpScript::PauseRecorder() {
  return [](DWORD milliseconds) {
    MdpScript::Instance().Record("pause", "pause " + std::to_string(milliseconds));
  };
}

// Clearing blockName_ also releases a call still held in Record, since an empty name is what that
// call waits for; the notify wakes it.
void MdpScript::Reset() {
  std::lock_guard guard(lock_);
  calls_.clear();
  failures_.clear();
  allDriversOff_ = nullptr;
  blockName_.clear();
  blockOccurrence_ = 0;
  blocked_ = false;
  changed_.notify_all();
}

// Holds the given call, counted from 1 for that function. There is one such place at a time, so a
// second BlockAt replaces the first.
void MdpScript::BlockAt(const std::string& name, int occurrence) {
  std::lock_guard guard(lock_);
  blockName_ = name;
  blockOccurrence_ = occurrence;
}

bool MdpScript::WaitUntilBlocked(std::chrono::milliseconds bound) const {
  std::unique_lock guard(lock_);
  // Returns false if the call was not reached within the bound. The flag is set only while a call
  // is being held.
  return changed_.wait_for(guard, bound, [this] { return blocked_; });
}

void MdpScript::Unblock() {
  std::lock_guard guard(lock_);
  blockName_.clear();
  blockOccurrence_ = 0;
  changed_.notify_all();
}

void MdpScript::FailCall(const std::string& name, int occurrence, int result) {
  std::lock_guard guard(lock_);
  // Failures add up until Reset. If two entries name the same call, the one added first decides
  // the result.
  failures_.emplace_back(name, occurrence, result);
}

std::vector<std::string> MdpScript::Calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

void MdpScript::OnAllDriversOff(std::function<void(int)> hook) {
  std::lock_guard guard(lock_);
  allDriversOff_ = std::move(hook);
}

// Logs the call, then holds it if BlockAt chose it, then picks its result. After
// FailCall("SetDimming", 2, 10) the first SetDimming returns 0, the second 10 and the third 0
// again.
int MdpScript::Record(const std::string& name, const std::string& call) {
  std::unique_lock guard(lock_);
  calls_.push_back(call);
  // The call is already in the list, so the first one counts as 1. Matching the name together with
  // "(" keeps functions with a longer name of the same beginning out of the count.
  int occurrence = 0;
  for (const std::string& c : calls_)
    if (c.rfind(name + "(", 0) == 0) ++occurrence;
  if (!blockName_.empty() && blockName_ == name && blockOccurrence_ == occurrence) {
    blocked_ = true;
    changed_.notify_all();
    // The wait gives up the lock, so the test can read Calls and call Unblock while this thread is
    // held. The time limit lets the thread go on even if Unblock is not called.
    changed_.wait_for(guard, 3 * kBound, [this] { return blockName_.empty(); });
    blocked_ = false;
  }
  // Looked up after the hold, so a failure added while the call is blocked still applies to it.
  for (const auto& [failing, nth, result] : failures_)
    if (failing == name && nth == occurrence) return result;
  return 0;
}

void MdpScript::RunAllDriversOffHook(int port) {
  std::function<void(int)> hook;
  {
    // The hook is copied under the lock and run without it. A hook that uses the script, for
    // example to read Calls, would otherwise wait for a lock its own thread holds.
    std::lock_guard guard(lock_);
    hook = allDriversOff_;
  }
  if (hook) hook(port);
}

// ---- Recording writer ----------------------------------------------------------------------

OutputWriter RecordingWriter::Writer() {
  return [this](CRLMXOutputCore& output) { Run(output); };
}

// Plays the writer for one tick. The tick is recorded before the port check, so it counts even
// when the port is closed and nothing is posted.
void RecordingWriter::Run(CRLMXOutputCore& output) {
  {
    std::unique_lock guard(lock_);
    // Takes the number of notes before one is removed below: with two notes waiting, this tick
    // records 2 and the next records 1 if none is added.
    ticks_.push_back({GetCurrentThreadId(), std::chrono::steady_clock::now(),
                      output.CustomGameNotes.size()});
    changed_.notify_all();
    if (hold_) {
      inside_ = true;
      changed_.notify_all();
      // Waiting gives up the lock, so Release and Ticks work from the test thread meanwhile. The
      // bound keeps a forgotten Release from holding the worker forever.
      changed_.wait_for(guard, 3 * kBound, [this] { return !hold_; });
      inside_ = false;
    }
  }
  if (!output.RequirePortOpen(name_)) return;
  // A complete tick posts writing, then the echo text, then open, and uses up at most one note.
  // Tests that compare port states rely on this order.
  output.PostPortState(PORT_STATE_WRITING);
  if (!output.CustomGameNotes.empty()) output.CustomGameNotes.pop_front();
  output.PostEcho(WM_OUTPUT_SCORES_TEXT, name_);
  output.PostPortState(PORT_STATE_OPEN);
}

std::vector<RecordingWriter::Tick> RecordingWriter::Ticks() const {
  std::lock_guard guard(lock_);
  return ticks_;
}

size_t RecordingWriter::TickCount() const {
  std::lock_guard guard(lock_);
  return ticks_.size();
}

bool RecordingWriter::WaitForTicks(size_t count, std::chrono::milliseconds bound) const {
  // The ticks' messages land on the test thread: keep its queue served.
  return PumpUntil([&] { return TickCount() >= count; }, bound);
}

// Affects ticks that start after this call; one already past the check in Run carries on.
void RecordingWriter::Hold() {
  std::lock_guard guard(lock_);
  hold_ = true;
}

void RecordingWriter::Release() {
  std::lock_guard guard(lock_);
  hold_ = false;
  changed_.notify_all();
}

// Blocks on the condition without pumping, unlike WaitForTicks, so messages posted in the meantime
// stay queued until the test runs its loop.
bool RecordingWriter::WaitUntilInside(std::chrono::milliseconds bound) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, bound, [this] { return inside_; });
}

// ---- Fixture -------------------------------------------------------------------------------

void OutputFixture::SetUp() {
  KitRegistry::SetUp();
  ASSERT_EQ(platform::test::RegisterModuleForTest(RLMX_OUTPUT_FIXTURE_MODULE), S_OK);
  // The message model's command objects, for the command map.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
  // Clears calls, failures and hooks that earlier use of the shared script may have left.
  MdpScript::Instance().Reset();
  ASSERT_TRUE(outputsList.Create());
  ASSERT_TRUE(mainDialog.Create());
}

void OutputFixture::TearDown() {
  // Handles messages already posted while the windows still exist, so the texts they carry are
  // taken over.
  PumpPending();
  outputsList.Destroy();
  mainDialog.Destroy();
  MdpScript::Instance().Reset();
  KitRegistry::TearDown();
}

// Every type gets the `scores` recorder as its default, and the two ERTD types also get `football`
// in their football column. Which recorder has ticks thus shows which column was used. The writers
// point to these fixture members, so an output must not outlive the fixture.
OutputWriterTable OutputFixture::Writers() {
  OutputWriterTable table;
  for (LONG type = 0; type < OUTPUT_TYPE_COUNT; ++type)
    table.Set(type, WriterColumn::Default, scores.Writer());
  table.Set(OUTPUT_SCORES_ERTD, WriterColumn::Football, football.Writer());
  table.Set(OUTPUT_EXPANDED_SCORES_ERTD, WriterColumn::Football, football.Writer());
  return table;
}

std::unique_ptr<CRLMXOutput> OutputFixture::MakeOutput() { return MakeOutput(Writers()); }

// Builds the output as index 0 with the scripted library. Port states go to outputsList, while log
// lines and echo texts go to mainDialog, so tests read each kind from its own window.
std::unique_ptr<CRLMXOutput> OutputFixture::MakeOutput(OutputWriterTable writers) {
  auto output = std::make_unique<CRLMXOutput>(host, std::move(writers), MdpScript::Functions());
  output->SetIndex(0);
  output->Initialize();
  output->SetMainWindow(outputsList.Hwnd());
  output->SetApplicationWindow(mainDialog.Hwnd());
  output->SetCommandMap(&commands);
  return output;
}

// A failed ASSERT leaves only this helper, not the test that called it. The same holds for the
// other void helpers below.
void OutputFixture::SetType(CRLMXOutput& output, const char16_t* progId) {
  ComPtr<IZLStream> stream = output.GetStream();
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->put_Type(Variant(progId)), S_OK);
}

void OutputFixture::SetSetting(CRLMXOutput& output, const char16_t* key, const VARIANT& value) {
  ComPtr<IZLStream> stream = output.GetStream();
  ASSERT_TRUE(stream);
  Variant name(key);
  ASSERT_EQ(stream->PutNamedProperty(&name, value), S_OK);
}

void OutputFixture::SetSetting(CRLMXOutput& output, const char16_t* key, LONG value) {
  SetSetting(output, key, Variant(value));
}

void OutputFixture::SetComPort(CRLMXOutput& output, const VARIANT& port) {
  ComPtr<IZLStream> stream = output.GetStream();
  ComPtr<IZLStreamCom> com;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(com->put_Port(port), S_OK);
}

// Reads the log of the stream's protocol 0. The two marker texts make a failed comparison show
// which step gave nothing, instead of looking like an empty log.
std::u16string OutputFixture::SendLog(CRLMXOutput& output) {
  ComPtr<IZLStream> stream = output.GetStream();
  ComPtr<IZLSProtocol> protocol;
  if (!stream || FAILED(stream->GetProtocol(Variant(LONG{0}), protocol.ReleaseAndGetAddressOf())))
    return u"<no protocol>";
  Variant key(u"SendLog");
  Variant log;
  if (FAILED(protocol->GetNamedProperty(&key, log.Out())) || log.vt != VT_BSTR) return u"<no log>";
  // The length comes from the BSTR itself, so the text is not cut at an embedded null character.
  return std::u16string(log.bstrVal, SysStringLen(log.bstrVal));
}

// Returns only the messages of this write, since mainDialog is cleared first. It handles what is
// queued when DispatchWrite returns and does not wait for later messages; outputsList is left as
// it is.
std::vector<RecordedMessage> OutputFixture::Write(CRLMXOutput& output) {
  mainDialog.Clear();
  output.DispatchWrite();
  PumpPending();
  return mainDialog.Messages();
}

void OutputFixture::Fail(CRLMXOutput& output, const std::string& request) {
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(output.GetStream()->GetProtocol(Variant(LONG{0}), protocol.ReleaseAndGetAddressOf()),
            S_OK);
  Variant key(rlmx_fixture::kFailCallProperty);
  ASSERT_EQ(protocol->PutNamedProperty(&key, Variant(platform::Utf8ToUtf16(request))), S_OK);
}

void OutputFixture::Settle() {
  PumpPending();
  // The condition is never true, so this serves the loop for the full 50 ms and gives other
  // threads time to post their last messages.
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
}

void OutputFixture::ClearWindows() {
  // Settles first, so late messages from earlier steps are recorded and then dropped instead of
  // turning up after the clear.
  Settle();
  outputsList.Clear();
  mainDialog.Clear();
}

std::vector<std::string> OutputFixture::MdpCalls() { return MdpScript::Instance().Calls(); }

// Needs an output opened on port 5 whose worker has ticked at least once through `scores`. The
// check runs inside SetAllDriversOff, which is the moment at which the worker must already be
// gone.
void OutputFixture::ExpectMultidropCloseAfterTheWorker(CRLMXOutput& output) {
  ASSERT_FALSE(scores.Ticks().empty());
  const DWORD worker = scores.Ticks()[0].thread;
  std::atomic<bool> workerGone{false};
  MdpScript::Instance().OnAllDriversOff([&](int) {
    // Posting to a thread that has ended fails with ERROR_INVALID_THREAD_ID. The error code is
    // read only after a failed post, and the flag stays false if the hook never runs, so a skipped
    // switch-off fails the test as well.
    workerGone = !PostThreadMessage(worker, WM_NULL, 0, 0) &&
                 GetLastError() == ERROR_INVALID_THREAD_ID;
  });
  EXPECT_TRUE(output.ClosePort());
  EXPECT_TRUE(workerGone.load());
  const std::vector<std::string> calls = MdpCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "SetAllDriversOff(5)");
  EXPECT_EQ(calls.back(), "CloseComm(5)");
  Settle();
  EXPECT_EQ(outputsList.PortStates().back(), PORT_STATE_CLOSED);
}

// Builds a small document from the name and text pairs and returns its Record node. Elements keep
// the order of the list, and a repeated name gives a repeated element.
platform::ComPtr<IXMLDOMNode> MakeRecordNode(const RecordElementList& elements) {
  // Escapes the characters that would break element text. Names are inserted unchanged, so they
  // must be valid XML names.
  const auto escape = [](std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
      if (c == u'&')
        out += u"&amp;";
      else if (c == u'<')
        out += u"&lt;";
      else if (c == u'>')
        out += u"&gt;";
      else
        out += c;
    }
    return out;
  };
  std::u16string xml = u"<Records><Record>";
  for (const auto& [name, text] : elements)
    xml += u"<" + name + u">" + escape(text) + u"</" + name + u">";
  xml += u"</Record></Records>";
  platform::ComPtr<IXMLDOMDocument2> document;
  // The checks are EXPECT and not ASSERT because a fatal assertion can only be used in a function
  // that returns void.
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(platform::Bstr(xml).Get(), &loaded), S_OK);
  platform::ComPtr<IXMLDOMNode> record;
  EXPECT_EQ(document->selectSingleNode(platform::Bstr(u"/Records/Record").Get(),
                                       record.ReleaseAndGetAddressOf()),
            S_OK);
  return record;
}

}  // namespace rlmx_test
