// Outputs on streams of the stream library: opening and closing the port of
// every kind of output, the worker and its timer, the dispatch of a tick to
// the writer of the output type, the writers' common frame and the
// messages to the main dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CRLMXOutput.h"
#include "OutputText.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "registry_support.h"
#include "test_support.h"

namespace rlmx_test {
namespace {

using platform::ComPtr;
using platform::Variant;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char16_t* kTcpTransport = u"ZLSTestKit.FakeTransportA";
// It is also a hold time that OpenPort still accepts; 100 is refused, as
// AnUnreadableHoldTimeStartsNothing shows.
constexpr LONG kNoTickHoldTime = 99;  // no tick within any test's time

// Points a ProgID of the test's registry at a class.
void PointProgId(const char16_t* progId, const CLSID& clsid) {
  HKEY key = nullptr;
  // A failed ASSERT returns from this helper only, which must be void for that; the calling test
  // goes on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::u16string(progId) + u"\\CLSID").c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string text = platform::GuidToString(clsid);
  // The size is in bytes and counts the terminating null, as REG_SZ requires: a text of 38
  // characters is stored as (38 + 1) * 2 = 78 bytes.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// A setting that is present but holds no value (VT_EMPTY). The tables keep it apart from
// std::nullopt, which stands for a setting that was not written at all.
Variant Empty() { return Variant(); }

// Both helpers return an output that is configured but not yet opened, so a test can still replace
// the port, the hold time or the type before it calls OpenPort.
class OutputTest : public OutputFixture {
 protected:
  // An output on a TCP-type stream with the given settings.
  std::unique_ptr<CRLMXOutput> StreamOutput(LONG outputType, LONG holdTime) {
    auto output = MakeOutput();
    SetType(*output, kTcpTransport);
    SetSetting(*output, u"OutputType", outputType);
    SetSetting(*output, u"HoldTime", holdTime);
    return output;
  }
  // A multidrop output on the serial fixture with `Port` VT_I4 5.
  std::unique_ptr<CRLMXOutput> ComOutput(LONG outputType) {
    auto output = MakeOutput();
    SetType(*output, rlmx_fixture::kFakeComPortProgId);
    SetComPort(*output, Variant(LONG{5}));
    SetSetting(*output, u"OutputType", outputType);
    // With no tick due, no writer runs in the background, and a test can compare the library calls
    // and port states of an open as exact lists.
    SetSetting(*output, u"HoldTime", kNoTickHoldTime);
    return output;
  }



};

// ---- Initialize -----------------------------------------------------------------------------

TEST_F(OutputTest, WithoutTheStreamLibraryTheOutputSaysSoAndStaysWithoutAStream) {
  // The library has to be gone before MakeOutput, because the output creates its stream while it
  // is being made and the failure is to happen there.
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE, true), S_OK);
  // Created before the main dialog gives its windows: the line goes to the
  // platform log.
  platform::test::LogCapture log;
  auto output = MakeOutput();
  EXPECT_TRUE(log.Contains("Failed to initialize Output 1."));
  EXPECT_FALSE(output->GetStream());
  ASSERT_EQ(host.errorBoxes.size(), 1u);
  EXPECT_EQ(host.errorBoxes[0], u"Failed to initialize Output 1.");

  // With no stream there are no settings to read, so OpenPort stops at the hold time. The other
  // calls must cope with the null stream too: closing succeeds, editing counts as cancelled
  // without running the dialog, and a dispatch runs no writer.
  EXPECT_FALSE(output->OpenPort());
  EXPECT_TRUE(output->ClosePort());
  EXPECT_EQ(output->EditSettings(), IDCANCEL);
  EXPECT_TRUE(output->DispatchWrite());
  // Log lines and port states reach the recording windows as posted messages, so they can be
  // checked only after Settle.
  Settle();
  EXPECT_EQ(mainDialog.CountLog(u"Failed to get the Hold Time property for output 1."), 1u);
  EXPECT_EQ(host.dialogRuns, 0);
  EXPECT_EQ(scores.TickCount(), 0u);
  EXPECT_FALSE(output->Thread().ThreadHandle());
}

// ---- OpenPort on a stream ----------------------------------------------------------------

TEST_F(OutputTest, AStreamOutputOpensWithTheRtdProtocolAndTicksOncePerHoldTime) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
  const auto opened = steady_clock::now();
  ASSERT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 1);

  ComPtr<IZLStream> stream = output->GetStream();
  LONG txWait = 0;
  ASSERT_EQ(stream->get_TxWait(&txWait), S_OK);
  EXPECT_EQ(txWait, 8000);
  ComPtr<IZLSProtocol> protocol;
  // Asks the stream itself, and not the core, for its first protocol, which shows that the open
  // really attached one with the RTD interface.
  ASSERT_EQ(stream->GetProtocol(Variant(LONG{0}), protocol.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLSProtocolRtd> rtd;
  EXPECT_EQ(protocol->QueryInterface(IID_IZLSProtocolRtd, rtd.ReleaseAndGetVoidAddressOf()), S_OK);

  ASSERT_TRUE(scores.WaitForTicks(3));
  const auto ticks = scores.Ticks();
  // The first tick is due one full hold time after the open, not at once. 900 ms leaves a slack of
  // 100 ms below the period of one second.
  EXPECT_GE(ticks[0].at - opened, milliseconds(900));
  for (const auto& tick : ticks) {
    // One worker thread serves the output for as long as it is open, and writers run there and not
    // on the thread that called OpenPort.
    EXPECT_EQ(tick.thread, ticks[0].thread);
    EXPECT_NE(tick.thread, GetCurrentThreadId());
  }
  EXPECT_TRUE(output->ClosePort());
  Settle();
  // The open's state first, to the outputs list only; each tick's writing
  // and open states after it.
  const std::vector<LONG> states = outputsList.PortStates();
  ASSERT_GE(states.size(), 1u);
  EXPECT_EQ(states.front(), PORT_STATE_OPEN);
  EXPECT_EQ(states.back(), PORT_STATE_CLOSED);
  for (const RecordedMessage& m : mainDialog.Messages())
    EXPECT_NE(m.message, WM_OUTPUT_PORT_STATUS);
}

// Covers the RTD types other than OUTPUT_SCORES_ERTD, which the test above opens. The core holds
// the protocol from the open until the close and must let it go there, or the next open would
// start with the protocol of the last one.
TEST_F(OutputTest, EveryRtdTypeAttachesTheProtocol) {
  for (LONG type : {OUTPUT_MESSAGES, OUTPUT_FANTASY_FOOTBALL_ERTD, OUTPUT_EXPANDED_SCORES_ERTD,
                    OUTPUT_FANTASY_BASEBALL_ERTD, OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD,
                    OUTPUT_MLB_XML_TEXT_FILE}) {
    SCOPED_TRACE(type);
    ClearWindows();
    auto output = StreamOutput(type, kNoTickHoldTime);
    ASSERT_TRUE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), 1);
    EXPECT_TRUE(output->Core().RtdProtocol());
    Settle();
    // Exactly one state is expected; the long hold time keeps the writing and open states of a
    // tick out of the list.
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_OPEN});
    EXPECT_TRUE(output->ClosePort());
    EXPECT_FALSE(output->Core().RtdProtocol());
  }
}

// Values outside the range count as unreadable too: 0, 100 and -1 fail just as a missing, empty or
// non-numeric one does. The hold time is checked before the worker and its timer are made, so a
// refused open leaves neither behind, yet it still reports the closed state.
TEST_F(OutputTest, AnUnreadableHoldTimeStartsNothing) {
  struct Row {
    const char* name;
    std::optional<Variant> value;
  };
  const Row rows[] = {{"missing", std::nullopt},      {"0", Variant(LONG{0})},
                      {"100", Variant(LONG{100})},    {"-1", Variant(LONG{-1})},
                      {"VT_EMPTY", Empty()},          {"text", Variant(u"soon")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    auto output = MakeOutput();
    SetType(*output, kTcpTransport);
    SetSetting(*output, u"OutputType", OUTPUT_SCORES_ERTD);
    if (row.value) SetSetting(*output, u"HoldTime", *row.value);
    EXPECT_FALSE(output->OpenPort());
    Settle();
    // The whole log is compared, so the open must stop at the hold time and not go on to a second
    // error.
    EXPECT_EQ(mainDialog.LogLines(),
              std::vector<std::u16string>{u"Failed to get the Hold Time property for output 1."});
    EXPECT_FALSE(output->Thread().ThreadHandle());
    // No wait entry means that no timer was made, not just that no thread was started.
    EXPECT_EQ(output->Thread().WaitEntryCount(), 0);
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
  }
}

// A hold time stored as text or as a 16-bit integer is read as its number.
TEST_F(OutputTest, AHoldTimeOfAnotherTypeIsReadAsItsNumber) {
  for (const Variant& value : {Variant(u"99"), Variant(SHORT{99})}) {
    auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
    // Replaces the LONG 1 that StreamOutput stored. A value that could not be read as a number
    // would make OpenPort fail, like the rows in the test above.
    SetSetting(*output, u"HoldTime", value);
    EXPECT_TRUE(output->OpenPort());
    EXPECT_TRUE(output->ClosePort());
  }
}

// A failed open still leaves a worker running, whose ticks report that the port is not open. A
// second open must end that worker and its timer before it starts new ones; otherwise two would
// tick side by side and each line would come twice.
TEST_F(OutputTest, AStreamThatWillNotOpenKeepsExactlyOneWorkerAcrossOpens) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
  // Makes the stream refuse to open. The switch stays on for both opens of this test and is turned
  // back at the end.
  Probe()->FailOpen(VARIANT_TRUE);
  EXPECT_FALSE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 0);
  ASSERT_TRUE(scores.WaitForTicks(1));
  const DWORD firstWorker = scores.Ticks()[0].thread;
  Settle();
  EXPECT_EQ(mainDialog.CountLogStartingWith(u"Failed to open the stream for output 1. "), 1u);
  EXPECT_GE(mainDialog.CountLog(u"Recording writer: The port is not open for output 1."), 1u);
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});

  EXPECT_FALSE(output->OpenPort());
  // Counted after the second OpenPort has returned, when the first worker is gone, so the ticks
  // from this index on belong to the new worker.
  const size_t before = scores.TickCount();
  ASSERT_TRUE(scores.WaitForTicks(before + 2));
  const auto ticks = scores.Ticks();
  const DWORD secondWorker = ticks[before].thread;
  EXPECT_NE(secondWorker, firstWorker);
  for (size_t i = before; i < ticks.size(); ++i) EXPECT_EQ(ticks[i].thread, secondWorker);
  // Stopped, so that no tick comes between the count of ticks and of lines.
  EXPECT_EQ(output->Thread().StopWorker(), S_OK);
  Settle();
  EXPECT_EQ(mainDialog.CountLogStartingWith(u"Failed to open the stream for output 1. "), 2u);
  // Each tick of the recording writer logs this line once. The two counts agree only because the
  // worker has been stopped and Settle has delivered its last message.
  EXPECT_EQ(mainDialog.CountLog(u"Recording writer: The port is not open for output 1."),
            scores.TickCount());
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_CLOSED, PORT_STATE_CLOSED}));
  // Stopping the worker leaves the timer in the wait list. One entry after two opens shows that
  // the second open replaced the first timer.
  EXPECT_EQ(output->Thread().WaitEntryCount(), 1);
  Probe()->FailOpen(VARIANT_FALSE);
}

// The two rows fail at different steps. In the first no object can be created for the class; in
// the second the protocol is created and added but does not offer the RTD interface. Either way
// the open fails, the core keeps no protocol and the state is closed.
TEST_F(OutputTest, AProtocolThatCannotBeAddedOrQueriedFailsTheOpen) {
  struct Row {
    const char* name;
    CLSID target;
    const char16_t* expected;
  };
  const Row rows[] = {
      {"unregistered", platform::MakeGuid("3C1E7A52-9B04-4D8E-A6F1-52D07B3E9AFF"),
       u"Failed to add the RTD Protocol for output 1."},
      {"not RTD", CLSID_FakeProtocol,
       u"Failed to get the QueryInterface for the RTD Protocol for output 1."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    // The output finds its protocol through this ProgID, so pointing it at another class changes
    // what the open creates without touching the output.
    PointProgId(rlmx_fixture::kRecordingRtdProgId, row.target);
    auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
    EXPECT_FALSE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), 0);
    EXPECT_FALSE(output->Core().RtdProtocol());
    Settle();
    EXPECT_EQ(mainDialog.CountLog(row.expected), 1u);
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
  }
}

// OpenPort returns TRUE in these cases although nothing is open, so its result alone does not tell
// whether the port can be used; IsPortOpen does. The state is PORT_STATE_NO_TYPE only where the
// stream itself has no type, and closed otherwise.
TEST_F(OutputTest, WithoutAUsablePortTypeTheOutputOpensNothingAndReportsItsState) {
  struct Row {
    const char* name;
    const char16_t* transport;
    std::optional<LONG> type;
    bool noType;
    LONG state;
  };
  const Row rows[] = {
      {"no OutputType, typed stream", kTcpTransport, std::nullopt, false, PORT_STATE_CLOSED},
      {"no OutputType, stream without type", rlmx_fixture::kFakeComPortProgId, std::nullopt, true,
       PORT_STATE_NO_TYPE},
      {"type 42", kTcpTransport, 42, false, PORT_STATE_CLOSED},
      {"multidrop on a TCP stream", kTcpTransport, OUTPUT_SCORES_MDP_MLB, false,
       PORT_STATE_CLOSED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    // The script is a single instance that records calls across outputs; without the reset, a row
    // would also see the calls of the rows before it.
    MdpScript::Instance().Reset();
    auto output = MakeOutput();
    SetType(*output, row.transport);
    SetSetting(*output, u"HoldTime", kNoTickHoldTime);
    if (row.type) SetSetting(*output, u"OutputType", *row.type);
    // Setting this property makes the serial fixture act as a stream without a type, although
    // SetType was called on it.
    if (row.noType) SetSetting(*output, rlmx_fixture::kNoTypeProperty, 1);
    EXPECT_TRUE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), 0);
    Settle();
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{row.state});
    // The last row asks for a multidrop type, yet the library must not be called, as the stream is
    // no serial port.
    EXPECT_TRUE(MdpCalls().empty());
  }
}

// ---- OpenPort on a multidrop port -------------------------------------------------------------

TEST_F(OutputTest, AMultidropOutputCallsTheLibraryInOrderWithItsDimmingLevel) {
  // The port is opened first, then both driver groups are added, and only then are they dimmed.
  // Each SetDimming repeats the first three arguments of its AddDrivers and ends with the level:
  // AddDrivers(5,6,1,16,1) is followed by SetDimming(5,6,1,5) for brightness 4. Brightness 0 gives
  // level 1; 9, a missing value and VT_EMPTY all give level 0.
  struct Row {
    const char* name;
    LONG type;
    std::optional<Variant> brightness;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"MLB, brightness 9", OUTPUT_SCORES_MDP_MLB, Variant(LONG{9}),
       {"OpenComm(5)", "AddDrivers(5,1,16,16,0)", "AddDrivers(5,221,16,64,0)",
        "SetDimming(5,1,16,0)", "SetDimming(5,221,16,0)"}},
      {"MLB, brightness 0", OUTPUT_SCORES_MDP_MLB, Variant(LONG{0}),
       {"OpenComm(5)", "AddDrivers(5,1,16,16,0)", "AddDrivers(5,221,16,64,0)",
        "SetDimming(5,1,16,1)", "SetDimming(5,221,16,1)"}},
      {"Orvels, no brightness", OUTPUT_SCORES_MDP_ORVELS, std::nullopt,
       {"OpenComm(5)", "AddDrivers(5,1,16,16,0)", "AddDrivers(5,221,16,64,0)",
        "SetDimming(5,1,16,0)", "SetDimming(5,221,16,0)"}},
      {"Tolvane, brightness VT_EMPTY", OUTPUT_SCORES_MDP_TOLVANE, Empty(),
       {"OpenComm(5)", "AddDrivers(5,6,1,16,1)", "AddDrivers(5,222,2,64,0)",
        "SetDimming(5,6,1,0)", "SetDimming(5,222,2,0)"}},
      {"Tolvane, brightness 4", OUTPUT_SCORES_MDP_TOLVANE, Variant(LONG{4}),
       {"OpenComm(5)", "AddDrivers(5,6,1,16,1)", "AddDrivers(5,222,2,64,0)",
        "SetDimming(5,6,1,5)", "SetDimming(5,222,2,5)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    MdpScript::Instance().Reset();
    auto output = ComOutput(row.type);
    if (row.brightness) SetSetting(*output, u"Brightness", *row.brightness);
    EXPECT_TRUE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), 1);
    // Compares the whole list, so an extra, missing or reordered call fails the row.
    EXPECT_EQ(MdpCalls(), row.calls);
    VARIANT_BOOL open = VARIANT_TRUE;
    output->GetStream()->get_IsOpen(&open);
    EXPECT_EQ(open, VARIANT_FALSE);  // the library owns the port, not the stream
    Settle();
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_OPEN});
    EXPECT_TRUE(output->ClosePort());
  }
}

// The number is taken from an integer or from the digits after "COM" in either case, so "com7"
// opens port 7. A name without a number above zero gives no port: the library is not called and
// the state is closed, but OpenPort still returns TRUE.
TEST_F(OutputTest, TheMultidropPortNumberFollowsTheSerialStreamsName) {
  struct Row {
    const char* name;
    Variant port;
    const char* open;  // null: the library is not called
    LONG state;
  };
  const Row rows[] = {
      {"COM12", Variant(u"COM12"), "OpenComm(12)", PORT_STATE_OPEN},
      {"com7 in lower case", Variant(u"com7"), "OpenComm(7)", PORT_STATE_OPEN},
      {"VT_I2 3", Variant(SHORT{3}), "OpenComm(3)", PORT_STATE_OPEN},
      {"device path", Variant(u"/dev/ttyUSB0"), nullptr, PORT_STATE_CLOSED},
      {"COM0", Variant(u"COM0"), nullptr, PORT_STATE_CLOSED},
      {"COM alone", Variant(u"COM"), nullptr, PORT_STATE_CLOSED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    MdpScript::Instance().Reset();
    auto output = ComOutput(OUTPUT_SCORES_MDP_ORVELS);
    // Replaces the port 5 that ComOutput has set.
    SetComPort(*output, row.port);
    EXPECT_TRUE(output->OpenPort());
    const std::vector<std::string> calls = MdpCalls();
    if (row.open) {
      ASSERT_FALSE(calls.empty());
      // Only the first call is compared here; the test above fixes the calls that follow it.
      EXPECT_EQ(calls[0], row.open);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    Settle();
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{row.state});
  }
}

// After a failed step OpenPort returns FALSE and reports the closed state, but IsPortOpen stays 1.
// That mark is what makes the next ClosePort switch the drivers off and close the port; without
// it, a port that was opened before a later step failed would stay open.
TEST_F(OutputTest, AFailedLibraryStepIsLoggedAndLeavesThePortToBeSwitchedOff) {
  struct Row {
    const char* name;
    LONG type;
    const char* failing;
    // Counts calls of the same name, starting at 1: AddDrivers with 2 lets the first driver group
    // through and fails the second.
    int occurrence;
    const char16_t* expected;
  };
  const Row rows[] = {
      {"MLB open", OUTPUT_SCORES_MDP_MLB, "OpenComm", 1,
       u"MLB MDP Output: Failed to open COM port 5 for output 1."},
      {"MLB second driver group", OUTPUT_SCORES_MDP_MLB, "AddDrivers", 2,
       u"MLB MDP Output: Failed to add drivers on COM port 5 for output 1."},
      {"Tolvane open", OUTPUT_SCORES_MDP_TOLVANE, "OpenComm", 1,
       u"Tolvane MDP Output: Failed to open COM port 5 for output 1."},
      {"Tolvane second dimming", OUTPUT_SCORES_MDP_TOLVANE, "SetDimming", 2,
       u"Tolvane MDP Output: Failed to set the dimming on COM port 5 for output 1"},
      {"Orvels first dimming", OUTPUT_SCORES_MDP_ORVELS, "SetDimming", 1,
       u"MLB MDP Output: Failed to set the dimming on COM port 5 for output 1."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    MdpScript::Instance().Reset();
    MdpScript::Instance().FailCall(row.failing, row.occurrence, 10);
    auto output = ComOutput(row.type);
    EXPECT_FALSE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), 1);
    Settle();
    // The failing step logs one line and ends the sequence; no later step may add another.
    EXPECT_EQ(mainDialog.LogLines(), std::vector<std::u16string>{row.expected});
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
    // The next close switches the drivers off.
    EXPECT_TRUE(output->ClosePort());
    const std::vector<std::string> calls = MdpCalls();
    ASSERT_GE(calls.size(), 2u);
    // The drivers are switched off while the port is still open, since after CloseComm there would
    // be no port to reach them through.
    EXPECT_EQ(calls[calls.size() - 2], "SetAllDriversOff(5)");
    EXPECT_EQ(calls.back(), "CloseComm(5)");
    EXPECT_EQ(output->IsPortOpen(), 0);
  }
}

TEST_F(OutputTest, WithoutTheLibraryAMultidropOpenFailsOnItsFirstCall) {
  // Built by hand and not with MakeOutput, so that it gets an empty function table in place of the
  // scripted library.
  auto output = std::make_unique<CRLMXOutput>(host, Writers(), ZanMdpFunctions{});
  // The index counts from 0 and the messages count from 1, so index 3 is logged as output 4.
  output->SetIndex(3);
  output->Initialize();
  output->SetApplicationWindow(mainDialog.Hwnd());
  SetType(*output, rlmx_fixture::kFakeComPortProgId);
  SetComPort(*output, Variant(LONG{2}));
  SetSetting(*output, u"OutputType", OUTPUT_SCORES_MDP_MLB);
  SetSetting(*output, u"HoldTime", kNoTickHoldTime);
  EXPECT_FALSE(output->OpenPort());
  Settle();
  EXPECT_EQ(mainDialog.CountLog(u"MLB MDP Output: Failed to open COM port 2 for output 4."), 1u);
}

// ---- ClosePort, ResetPort, ClearPort, EditSettings --------------------------------------------

TEST_F(OutputTest, ClosingAPortThatNeverOpenedDoesNothingElse) {
  auto output = ComOutput(OUTPUT_SCORES_MDP_MLB);
  // Closing succeeds but posts no state and does not call the library, although the output is of a
  // multidrop type.
  EXPECT_TRUE(output->ClosePort());
  Settle();
  EXPECT_TRUE(outputsList.PortStates().empty());
  EXPECT_TRUE(MdpCalls().empty());
}

TEST_F(OutputTest, ClosingAStreamOutputClosesTheStreamAndStopsTheTicks) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(scores.WaitForTicks(1));
  EXPECT_TRUE(output->ClosePort());
  EXPECT_EQ(output->IsPortOpen(), 0);
  EXPECT_FALSE(output->Thread().ThreadHandle());
  // Starts as TRUE, so the check below would also fail if get_IsOpen wrote nothing.
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(output->GetStream()->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  // A closed output still takes notes; this one must be there after the wait.
  output->AddCustomGameNote(u"kept");
  // No tick after the close: a wait of well over one period sees none.
  const size_t ticks = scores.TickCount();
  EXPECT_FALSE(scores.WaitForTicks(ticks + 1, milliseconds(2500)));
  EXPECT_EQ(output->Core().CustomGameNotes.size(), 1u);
  Settle();
  EXPECT_EQ(outputsList.PortStates().back(), PORT_STATE_CLOSED);
}

// The worker of a failed open ticks until a close; after it no thread is
// left and no tick says the port is not open, also during the program's
// save that follows a close.
TEST_F(OutputTest, ClosingAnOutputWhoseOpenFailedStopsItsWorker) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
  Probe()->FailOpen(VARIANT_TRUE);
  EXPECT_FALSE(output->OpenPort());
  ASSERT_TRUE(scores.WaitForTicks(1));
  EXPECT_TRUE(output->ClosePort());
  EXPECT_FALSE(output->Thread().ThreadHandle());
  EXPECT_FALSE(output->Core().HasWorker());
  // The worker has ended by now, so this number is final, and the log must hold exactly that many
  // lines at the end.
  const size_t ticks = scores.TickCount();
  EXPECT_FALSE(scores.WaitForTicks(ticks + 1, milliseconds(2500)));
  Settle();
  EXPECT_EQ(mainDialog.CountLog(u"Recording writer: The port is not open for output 1."), ticks);
  // The failed open's own state; nothing was open, so the close posts none.
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
  Probe()->FailOpen(VARIANT_FALSE);
}

// A worker still inside a write could use the COM port after it was closed, so the close has to
// wait for the thread before it calls the library.
TEST_F(OutputTest, AMultidropCloseSwitchesTheDriversOffOnlyAfterTheWorkerEnded) {
  auto output = ComOutput(OUTPUT_SCORES_MDP_MLB);
  // Replaces the long hold time from ComOutput, because here the worker must really have ticked
  // before the close.
  SetSetting(*output, u"HoldTime", 1);
  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(scores.WaitForTicks(1));
  ExpectMultidropCloseAfterTheWorker(*output);
}

TEST_F(OutputTest, TwentyResetsKeepOneTimerThatTicksOn) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
  for (int i = 0; i < 20; ++i) {
    // The hold time changes on each round, so each reset has to set up the timer again. The last
    // round, i = 19, leaves it at 2 seconds.
    SetSetting(*output, u"HoldTime", i % 2 == 0 ? 1 : 2);
    ASSERT_TRUE(output->ResetPort());
  }
  // Timers that were added and not replaced would leave twenty entries here.
  EXPECT_EQ(output->Thread().WaitEntryCount(), 1);
  const size_t ticks = scores.TickCount();
  EXPECT_TRUE(scores.WaitForTicks(ticks + 2));
  EXPECT_TRUE(output->ClosePort());
}

// ClearPort closes the port and swaps in a new stream. The settings live on the stream, so hold
// time, output type and transport all go with the old one.
TEST_F(OutputTest, ClearingAnOpenOutputLeavesAFreshStreamWithoutSettings) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  ASSERT_TRUE(output->OpenPort());
  // This reference keeps the old stream alive, so the new one cannot be placed at the same address
  // and the pointer comparison below means something.
  const ComPtr<IZLStream> before = output->GetStream();
  EXPECT_TRUE(output->ClearPort());
  const ComPtr<IZLStream> after = output->GetStream();
  ASSERT_TRUE(after);
  EXPECT_NE(after.Get(), before.Get());
  Variant type;
  // A fresh stream may either refuse to give a type or give an empty one; both count as having
  // none.
  EXPECT_TRUE(FAILED(after->get_Type(type.Out())) || type.vt == VT_EMPTY);
  Settle();
  // The first state comes from the open, the second from the close inside ClearPort, and the third
  // from the new stream, which has no type yet.
  EXPECT_EQ(outputsList.PortStates(),
            (std::vector<LONG>{PORT_STATE_OPEN, PORT_STATE_CLOSED, PORT_STATE_NO_TYPE}));
  mainDialog.Clear();
  EXPECT_FALSE(output->OpenPort());
  Settle();
  EXPECT_EQ(mainDialog.CountLog(u"Failed to get the Hold Time property for output 1."), 1u);
}

TEST_F(OutputTest, EditSettingsRunsTheDialogWithTheDriverName) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  host.driverName = u"STATS";
  host.dialogResult = IDOK;
  EXPECT_EQ(output->EditSettings(), IDOK);
  EXPECT_EQ(host.dialogRuns, 1);
  EXPECT_EQ(host.dialogStream.Get(), output->GetStream().Get());
  EXPECT_EQ(host.dialogDriverName, u"STATS");
  EXPECT_EQ(host.dialogCommands, &commands);
  // The name asked from the host is also kept on the core, where DispatchWrite uses it to choose
  // between the writers.
  EXPECT_EQ(output->Core().DriverName, u"STATS");
  // Editing the settings opens nothing and starts no worker, even when the dialog ends with IDOK.
  EXPECT_FALSE(output->Thread().ThreadHandle());
}

TEST_F(OutputTest, AWorkerWhoseWaitFailsSaysSo) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  ASSERT_TRUE(output->OpenPort());
  // Takes the timer out of the wait list behind the worker's back. The message posted next has the
  // worker build its list anew, and the wait on it fails.
  ASSERT_EQ(output->Thread().RemoveWaitHandle(0), S_OK);
  ASSERT_TRUE(PostThreadMessage(output->Thread().ThreadId(), ZL_WM_REBUILD_WAIT_LIST, 0, 0));
  // The worker reports from its own thread, so the test pumps until both its log line and its
  // closed state have come in.
  EXPECT_TRUE(PumpUntil([&] {
    return mainDialog.CountLog(u"The worker of output 1 stopped: its wait failed.") == 1 &&
           outputsList.PortStates().size() == 2;
  }));
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_OPEN, PORT_STATE_CLOSED}));
  // The next open makes a timer anew, and it ticks.
  SetSetting(*output, u"HoldTime", 1);
  ASSERT_TRUE(output->ResetPort());
  EXPECT_EQ(output->Thread().WaitEntryCount(), 1);
  EXPECT_TRUE(scores.WaitForTicks(1));
  EXPECT_TRUE(output->ClosePort());
}

// ---- The settings reader ----------------------------------------------------------------------

TEST_F(OutputTest, SettingsAreReadAsNumbersOrTextWithMissingForAnythingUnreadable) {
  auto output = MakeOutput();
  SetType(*output, kTcpTransport);
  // A 16-bit -1 has to keep its sign when it is read as a LONG.
  SetSetting(*output, u"Short", Variant(SHORT{-1}));
  SetSetting(*output, u"Text", Variant(u"12"));
  SetSetting(*output, u"Word", Variant(u"twelve"));
  SetSetting(*output, u"Nothing", Empty());
  SetSetting(*output, u"OutputCmd_3", Variant(u"NFL Scores"));
  SetSetting(*output, u"ExpandedSign_0", Variant(u"4"));
  const CRLMXOutputCore& core = output->Core();
  EXPECT_EQ(core.ReadSetting(u"Short"), -1);
  EXPECT_EQ(core.ReadSetting(u"Text"), 12);
  // Text that is no number counts as missing and is not read as 0, so a caller can tell it from a
  // stored zero.
  EXPECT_EQ(core.ReadSetting(u"Word"), std::nullopt);
  EXPECT_EQ(core.ReadSetting(u"Nothing"), std::nullopt);
  EXPECT_EQ(core.ReadSetting(u"Absent"), std::nullopt);
  EXPECT_EQ(core.ReadSetting(u"short"), -1);  // keys ignore case
  EXPECT_EQ(core.ReadSettingText(u"OutputCmd_", 3), u"NFL Scores");
  // The index is appended to the name: "ExpandedSign_" and 0 read "ExpandedSign_0", whose text "4"
  // becomes the number 4.
  EXPECT_EQ(core.ReadSetting(u"ExpandedSign_", 0), 4);
  // Reading works in both directions: a stored number is given as its decimal text.
  EXPECT_EQ(core.ReadSettingText(u"Short"), u"-1");
  EXPECT_EQ(core.ReadSettingText(u"OutputCmd_", 4), std::nullopt);

  // Without a stream each setting reads as missing, the same answer as for an absent key, so
  // callers need no check of their own.
  output->SetStream(nullptr);
  EXPECT_EQ(output->Core().ReadSetting(u"Short"), std::nullopt);
  EXPECT_EQ(output->Core().ReadSettingText(u"OutputCmd_", 3), std::nullopt);
}

TEST(CommandMapTest, KeepsInsertionOrderAndOneEntryPerKey) {
  CommandMap map;
  EXPECT_TRUE(map.Insert(30, {}));
  EXPECT_TRUE(map.Insert(10, {}));
  EXPECT_TRUE(map.Insert(20, {}));
  // A duplicate key is refused and the existing entry keeps its place.
  EXPECT_FALSE(map.Insert(10, {}));
  EXPECT_TRUE(map.Erase(30));
  EXPECT_FALSE(map.Erase(30));
  // A key that was erased and inserted again goes to the end: 30, 10, 20 becomes 10, 20 and then
  // 10, 20, 30.
  EXPECT_TRUE(map.Insert(30, {}));
  std::vector<LONG> keys;
  for (const auto& [key, entry] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<LONG>{10, 20, 30}));
  EXPECT_TRUE(map.Find(20));
  EXPECT_FALSE(map.Find(40));
}

// ---- Dispatch and the writers' frame -----------------------------------------------------------

TEST_F(OutputTest, DispatchRunsTheWriterOfTheTypeAndDriver) {
  // The football writer runs only for the scores and expanded scores types and only when the
  // driver is NFL in upper or lower case. Messages go to the scores writer whatever the driver, as
  // the NFL row shows, and an unknown or missing type runs no writer but is no error.
  struct Row {
    const char* name;
    std::optional<LONG> type;
    const char16_t* driver;
    size_t scoresTicks;
    size_t footballTicks;
  };
  const Row rows[] = {
      {"scores, nfl", OUTPUT_SCORES_ERTD, u"nfl", 0, 1},
      {"scores, STATS", OUTPUT_SCORES_ERTD, u"STATS", 1, 0},
      {"expanded, NFL", OUTPUT_EXPANDED_SCORES_ERTD, u"NFL", 0, 1},
      {"expanded, MLB", OUTPUT_EXPANDED_SCORES_ERTD, u"MLB", 1, 0},
      {"messages, NFL", OUTPUT_MESSAGES, u"NFL", 1, 0},
      {"type 42", 42, u"NFL", 0, 0},
      {"no type", std::nullopt, u"NFL", 0, 0},
  };
  auto output = MakeOutput();
  SetType(*output, kTcpTransport);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counters run on over all rows, so each row is judged by the difference.
    const size_t scoresBefore = scores.TickCount();
    const size_t footballBefore = football.TickCount();
    // One output serves all rows, so a row without a type has to overwrite the type left by the
    // row before it.
    if (row.type)
      SetSetting(*output, u"OutputType", *row.type);
    else
      SetSetting(*output, u"OutputType", Empty());
    output->Core().DriverName = row.driver;
    EXPECT_TRUE(output->DispatchWrite());
    EXPECT_EQ(scores.TickCount() - scoresBefore, row.scoresTicks);
    EXPECT_EQ(football.TickCount() - footballBefore, row.footballTicks);
  }
}

// The writer is held inside its write while a second thread adds a note. That thread must block
// until the write ends, which shows that a note list cannot change under a running writer.
TEST_F(OutputTest, AWriterRunsUnderTheOutputsLock) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  scores.Hold();
  std::thread writer([&] { output->DispatchWrite(); });
  // Waits until the writer is really inside and so holds the lock; the adder started earlier could
  // take the lock first.
  ASSERT_TRUE(scores.WaitUntilInside());
  HANDLE added = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread adder([&] {
    output->AddCustomGameNote(u"late");
    SetEvent(added);
  });
  // The timeout is the expected result: 300 ms pass with the note still waiting for the lock.
  EXPECT_EQ(WaitForSingleObject(added, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  scores.Release();
  EXPECT_EQ(WaitForSingleObject(added, 20000), WAIT_OBJECT_0);
  writer.join();
  adder.join();
  CloseHandle(added);
  // The next writer sees the note.
  EXPECT_TRUE(output->DispatchWrite());
  EXPECT_EQ(scores.Ticks().back().notes, 1u);
}

// The dispatch is called directly, without an OpenPort before it. The common frame logs the closed
// port and stops there, so no writing state is shown for a write that did not take place.
TEST_F(OutputTest, TheFramesPortIsNotOpenPostsNothing) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  EXPECT_TRUE(output->DispatchWrite());
  Settle();
  EXPECT_EQ(mainDialog.LogLines(),
            std::vector<std::u16string>{u"Recording writer: The port is not open for output 1."});
  EXPECT_TRUE(outputsList.PortStates().empty());
}

// The window is there all the time, so it is the worker and not the window that decides: of the
// three texts only the one between open and close arrives.
TEST_F(OutputTest, EchoesArePostedOnlyWhileTheWorkerRuns) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  output->Core().PostEcho(WM_OUTPUT_SCORES_TEXT, u"before");
  ASSERT_TRUE(output->OpenPort());
  output->Core().PostEcho(WM_OUTPUT_SCORES_TEXT, u"while");
  EXPECT_TRUE(output->ClosePort());
  output->Core().PostEcho(WM_OUTPUT_SCORES_TEXT, u"after");
  Settle();
  std::vector<std::u16string> echoes;
  for (const RecordedMessage& m : mainDialog.Messages()) {
    if (m.message != WM_OUTPUT_SCORES_TEXT) continue;
    echoes.push_back(m.text);
    EXPECT_EQ(m.lParam, 0);
  }
  EXPECT_EQ(echoes, std::vector<std::u16string>{u"while"});
}

TEST_F(OutputTest, LogCarriesItsTextAsItStandsAndFallsBackToThePlatformLog) {
  auto output = MakeOutput();
  // The text holds a format specifier on purpose. It must arrive unchanged, since reading "%s" as
  // a format would look for an argument that does not exist.
  output->Log(u"a%sb", 1);
  Settle();
  const std::vector<RecordedMessage> messages = mainDialog.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, WM_OUTPUT_LOG);
  EXPECT_EQ(messages[0].text, u"a%sb");
  // The second argument of Log travels in lParam.
  EXPECT_EQ(messages[0].lParam, 1);

  platform::test::LogCapture log;
  output->SetApplicationWindow(nullptr);
  output->Log(u"nowhere to post", 1);
  EXPECT_TRUE(log.Contains("nowhere to post"));
}

TEST_F(OutputTest, ATextForAWindowThatGoesBeforeItPumpsIsFreed) {
  auto output = MakeOutput();
  RecordingWindow gone;
  ASSERT_TRUE(gone.Create());
  output->SetApplicationWindow(gone.Hwnd());
  // The post itself succeeds, so the text is already on its way when the window goes. No message
  // loop will hand it to the window any more, so it has to be freed elsewhere.
  EXPECT_TRUE(output->Core().PostText(WM_OUTPUT_MDP_TEXT, u"never read"));
  output->Log(u"never read either", 1);
  gone.Destroy();
  Settle();
  EXPECT_TRUE(gone.Messages().empty());
  // The window's handle stays dead: the next log goes to the platform log.
  platform::test::LogCapture log;
  output->Log(u"after the window", 1);
  EXPECT_TRUE(log.Contains("after the window"));
}

// ---- SendStartSequence --------------------------------------------------------------------------

TEST_F(OutputTest, SendStartSequenceStartsTheSequenceAndReportsARefusal) {
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  ASSERT_TRUE(output->OpenPort());
  // Lets the open's own state arrive and then drops it, so that the list below holds only what the
  // send posts.
  Settle();
  outputsList.Clear();
  output->SendStartSequence(u"OOTGame1", 7);
  // The name and the number given to the call stand in the command, together with the output's own
  // name, which counts from 1.
  EXPECT_EQ(SendLog(*output), u"StartSeq(0,7,0,0,C,Output_1,OOTGame1,null);");
  Settle();
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_WRITING, PORT_STATE_OPEN}));
  EXPECT_TRUE(mainDialog.LogLines().empty());

  // The stream closed behind the output's back: the send is refused.
  ASSERT_EQ(output->GetStream()->Close(), S_OK);
  // The output was not told of that close and still tries to send: it posts the writing state
  // first and, once the stream refuses, the closed one. 0x80004005 is E_FAIL.
  outputsList.Clear();
  output->SendStartSequence(u"OOTGame2", 7);
  Settle();
  EXPECT_EQ(mainDialog.CountLog(u"SendStartSeq failed on output 1: Unspecified error (0x80004005)."), 1u);
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_WRITING, PORT_STATE_CLOSED}));
}

// ---- A worker stuck in a write ------------------------------------------------------------------

TEST_F(OutputTest, AWorkerStuckInAWriteIsLeftBehindAndFinishesOnItsCore) {
  // The one case that leaves a thread behind on purpose.
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  auto output = StreamOutput(OUTPUT_SCORES_ERTD, 1);
  ASSERT_TRUE(output->OpenPort());
  // Held after the open, so the next tick enters the writer and stays there until Release.
  scores.Hold();
  ASSERT_TRUE(scores.WaitUntilInside());
  // A weak pointer, so that the test itself does not keep the core alive and expired() tells when
  // the worker has let go of it.
  const std::weak_ptr<CRLMXOutputCore> core = output->Core().weak_from_this();
  // Cuts the wait for the worker to 300 ms, as the held writer cannot end in time however long the
  // output waits.
  output->Thread().SetStopTimeout(300);
  {
    platform::test::LogCapture log;
    // Destroys the output while its worker is inside the writer. The stop times out, and the
    // thread is reported as abandoned once.
    output.reset();
    size_t abandoned = 0;
    for (const std::string& line : log.Lines())
      if (line.find("abandoned") != std::string::npos) ++abandoned;
    EXPECT_EQ(abandoned, 1u);
  }
  // The output is gone but the worker still shares ownership of the core, so the write it is in
  // goes on using valid memory.
  EXPECT_FALSE(core.expired());
  scores.Release();
  // Once released, the worker finishes its write and drops the last reference, which frees the
  // core.
  EXPECT_TRUE(PumpUntil([&] { return core.expired(); }));
  Settle();
}

}  // namespace
}  // namespace rlmx_test
