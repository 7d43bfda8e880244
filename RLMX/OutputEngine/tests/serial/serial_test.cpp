// Outputs on the real serial stream: the multidrop types drive the library
// on the stream's port number and never open the stream themselves, and
// switch the drivers off only after their worker ended; an RTD type opens
// the port (a pseudo-terminal mapped as COM5) with the real RTD protocol,
// and its start sequence reaches the far end as bytes the RTD codec reads
// back.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "CRtdFramer.h"
#include "RtdParsers.h"
#include "output_fixture.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "pty_pair.h"
#include "registry_support.h"

namespace rlmx_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr LONG kNoTickHoldTime = 99;  // no tick within any test's time
constexpr const char16_t* kSerialTransport = u"ZLSCom.ZLStreamCom";

// Gives a row a setting that is present but VT_EMPTY. That is a different case from std::nullopt,
// where the test never writes the setting at all.
Variant Empty() { return Variant(); }

class SerialOutputTest : public OutputFixture {
 protected:
  // The base SetUp creates the windows and registers its own module first; the two modules
  // registered here must come after it. Only port 5 is mapped to the pseudo-terminal. The row on
  // COM12 needs no mapping, because its calls end in the recorded library functions.
  void SetUp() override {
    OutputFixture::SetUp();
    // Registered after the fixture's module, so the RTD ProgID names the
    // real protocol.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSCOM_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
    platform::test::MapComPort(5, pty);
  }

  // An output on a serial stream with `Port` VT_I4 5.
  std::unique_ptr<CRLMXOutput> SerialOutput(std::optional<LONG> outputType, LONG holdTime) {
    // The transport type is set before the port, since SetComPort asks the stream for
    // IZLStreamCom. An absent outputType leaves the OutputType setting unwritten rather than
    // writing a zero.
    auto output = MakeOutput();
    SetType(*output, kSerialTransport);
    SetComPort(*output, Variant(LONG{5}));
    if (outputType) SetSetting(*output, u"OutputType", *outputType);
    SetSetting(*output, u"HoldTime", holdTime);
    return output;
  }

  // The flag starts as VARIANT_TRUE, so a get_IsOpen that fails without writing it reads as open
  // and makes the checks for a closed stream fail.
  static bool StreamIsOpen(CRLMXOutput& output) {
    VARIANT_BOOL open = VARIANT_TRUE;
    output.GetStream()->get_IsOpen(&open);
    return open != VARIANT_FALSE;
  }

  // The RTD packets the far end received until `count` are complete
  // (bounded), cut by the codec's framer.
  std::vector<std::string> Packets(size_t count) {
    // Copies each packet's bytes into a string, so the result does not depend on the storage
    // behind the span. The idle notifications are ignored because the loop below has its own time
    // limit.
    struct Collect : CRtdFramerSink {
      void OnPacket(std::span<const std::uint8_t> packet) override {
        packets.emplace_back(packet.begin(), packet.end());
      }
      void OnIdleTimeoutArmed() override {}
      void OnIdleTimeoutCleared() override {}
      std::vector<std::string> packets;
    } sink;
    const auto deadline = steady_clock::now() + kBound;
    // Returns early with fewer packets than `count` once the bound has passed, so callers check
    // the size before indexing. One read may also complete several packets, in which case the
    // result holds more than `count`.
    while (sink.packets.size() < count && steady_clock::now() < deadline) {
      pollfd ready{pty.MasterFd(), POLLIN, 0};
      // A timeout and a poll error both go back to the loop condition. The 200 ms slice limits how
      // far the wait can run past the deadline.
      if (::poll(&ready, 1, 200) != 1) continue;
      const std::string bytes = pty.ReadMasterAvailable();
      // A read can end in the middle of a packet, so the same framer is fed across reads instead
      // of a new one for each.
      framer.Feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, sink);
    }
    return sink.packets;
  }

  // As a fixture member, the pseudo-terminal outlives the outputs, which are locals of the test
  // bodies.
  platform::test::PtyPair pty;
  CRtdFramer framer;
};

TEST_F(SerialOutputTest, TheStreamIsASerialPort) {
  auto output = SerialOutput(OUTPUT_SCORES_MDP_MLB, kNoTickHoldTime);
  Bstr typeName;
  ASSERT_EQ(output->GetStream()->get_TypeName(typeName.Out()), S_OK);
  EXPECT_EQ(typeName.View(), u"COM Port");
  ComPtr<IZLStreamCom> com;
  EXPECT_EQ(output->GetStream()->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()),
            S_OK);
}

// Opens one output per row and compares the complete list of library calls, so an extra, missing
// or reordered call fails the row. An empty list means that the port must stay closed.
TEST_F(SerialOutputTest, AMultidropOutputCallsTheLibraryInOrderAndNeverOpensTheStream) {
  struct Row {
    const char* name;
    LONG type;
    std::optional<Variant> port;  // VT_I4 5 when not given
    std::optional<Variant> brightness;
    std::vector<std::string> calls;
    LONG state;
  };
  // Each driver range is added first and then dimmed with the same start and count. For MLB these
  // are drivers 1 to 16 and 221 to 236; for Tolvane driver 6 and drivers 222 to 223. The last
  // argument of SetDimming is 1 for brightness 0, and 0 for brightness 9, VT_EMPTY or no setting.
  const std::vector<Row> rows = {
      {"MLB, brightness 9", OUTPUT_SCORES_MDP_MLB, std::nullopt, Variant(LONG{9}),
       {"OpenComm(5)", "AddDrivers(5,1,16,16,0)", "AddDrivers(5,221,16,64,0)",
        "SetDimming(5,1,16,0)", "SetDimming(5,221,16,0)"},
       PORT_STATE_OPEN},
      {"MLB, brightness 0", OUTPUT_SCORES_MDP_MLB, std::nullopt, Variant(LONG{0}),
       {"OpenComm(5)", "AddDrivers(5,1,16,16,0)", "AddDrivers(5,221,16,64,0)",
        "SetDimming(5,1,16,1)", "SetDimming(5,221,16,1)"},
       PORT_STATE_OPEN},
      {"MLB, no brightness", OUTPUT_SCORES_MDP_MLB, std::nullopt, std::nullopt,
       {"OpenComm(5)", "AddDrivers(5,1,16,16,0)", "AddDrivers(5,221,16,64,0)",
        "SetDimming(5,1,16,0)", "SetDimming(5,221,16,0)"},
       PORT_STATE_OPEN},
      {"Tolvane, brightness VT_EMPTY", OUTPUT_SCORES_MDP_TOLVANE, std::nullopt, Empty(),
       {"OpenComm(5)", "AddDrivers(5,6,1,16,1)", "AddDrivers(5,222,2,64,0)",
        "SetDimming(5,6,1,0)", "SetDimming(5,222,2,0)"},
       PORT_STATE_OPEN},
      {"MLB on \"COM12\"", OUTPUT_SCORES_MDP_MLB, Variant(u"COM12"), Variant(LONG{9}),
       {"OpenComm(12)", "AddDrivers(12,1,16,16,0)", "AddDrivers(12,221,16,64,0)",
        "SetDimming(12,1,16,0)", "SetDimming(12,221,16,0)"},
       PORT_STATE_OPEN},
      {"Orvels on a device path", OUTPUT_SCORES_MDP_ORVELS, Variant(u"/dev/ttyUSB0"),
       std::nullopt, {}, PORT_STATE_CLOSED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    // The script is shared by all rows and would still hold the previous row's calls, including
    // those of its ClosePort.
    MdpScript::Instance().Reset();
    auto output = SerialOutput(row.type, kNoTickHoldTime);
    // Replaces the port 5 that SerialOutput has already set.
    if (row.port) SetComPort(*output, *row.port);
    if (row.brightness) SetSetting(*output, u"Brightness", *row.brightness);
    // Holds for the device path row too: a port without a COM number leads to no library call and
    // a closed state, yet OpenPort still returns true.
    EXPECT_TRUE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), row.calls.empty() ? 0 : 1);
    EXPECT_EQ(MdpCalls(), row.calls);
    EXPECT_FALSE(StreamIsOpen(*output));  // the library owns the port, not the stream
    // Port states arrive as window messages, so the loop has to run before they can be compared.
    // The comparison expects exactly one state per open.
    Settle();
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{row.state});
    EXPECT_TRUE(output->ClosePort());
  }
}

// After a failed step OpenPort returns false while IsPortOpen still gives 1. The following
// ClosePort therefore runs the switch-off and close calls, even when OpenComm itself was the step
// that failed.
TEST_F(SerialOutputTest, AFailedLibraryStepIsLoggedAndTheNextCloseSwitchesTheDriversOff) {
  struct Row {
    const char* name;
    LONG type;
    const char* failing;
    // Counts calls of the failing function from 1. For Tolvane the second SetDimming is the one
    // for the range starting at driver 222.
    int occurrence;
    const char16_t* expected;
  };
  const Row rows[] = {
      {"MLB open", OUTPUT_SCORES_MDP_MLB, "OpenComm", 1,
       u"MLB MDP Output: Failed to open COM port 5 for output 1."},
      {"Tolvane second dimming", OUTPUT_SCORES_MDP_TOLVANE, "SetDimming", 2,
       u"Tolvane MDP Output: Failed to set the dimming on COM port 5 for output 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearWindows();
    MdpScript::Instance().Reset();
    // Must follow Reset, which drops scripted failures. The script answers 0 by default, so the 10
    // stands out as a failed call.
    MdpScript::Instance().FailCall(row.failing, row.occurrence, 10);
    auto output = SerialOutput(row.type, kNoTickHoldTime);
    EXPECT_FALSE(output->OpenPort());
    EXPECT_EQ(output->IsPortOpen(), 1);
    Settle();
    // The index 0 set by MakeOutput appears in the text as output 1.
    EXPECT_EQ(mainDialog.LogLines(), std::vector<std::u16string>{row.expected});
    EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
    EXPECT_TRUE(output->ClosePort());
    const std::vector<std::string> calls = MdpCalls();
    // Stops the test before the unsigned `size() - 2` below could wrap around.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "SetAllDriversOff(5)");
    EXPECT_EQ(calls.back(), "CloseComm(5)");
  }
}

// A HoldTime of 1 lets the worker tick soon. The wait for one tick is needed because the helper
// takes the worker's thread id from the first recorded tick.
TEST_F(SerialOutputTest, AMultidropCloseSwitchesTheDriversOffOnlyAfterTheWorkerEnded) {
  auto output = SerialOutput(OUTPUT_SCORES_MDP_MLB, 1);
  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(scores.WaitForTicks(1));
  ExpectMultidropCloseAfterTheWorker(*output);
}

// Having nothing to open counts as success: OpenPort returns true, and the closed state is still
// posted once.
TEST_F(SerialOutputTest, WithoutAnOutputTypeTheSerialStreamOpensNothing) {
  auto output = SerialOutput(std::nullopt, kNoTickHoldTime);
  EXPECT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 0);
  EXPECT_FALSE(StreamIsOpen(*output));
  EXPECT_TRUE(MdpCalls().empty());
  Settle();
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
}

TEST_F(SerialOutputTest, AnRtdOutputOnTheSerialPortSendsItsStartSequenceDownTheLine) {
  auto output = SerialOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  ASSERT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 1);
  EXPECT_TRUE(StreamIsOpen(*output));
  EXPECT_TRUE(output->Core().RtdProtocol());
  EXPECT_TRUE(MdpCalls().empty());
  Settle();
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_OPEN});
  // Drops the open state checked above, so the later comparison sees only the states caused by the
  // send.
  outputsList.Clear();

  output->SendStartSequence(u"OOTGame3", 4);
  // Reads from the far end of the pseudo-terminal, so the check covers the bytes that went down
  // the line and not a log of the protocol object.
  const std::vector<std::string> packets = Packets(1);
  ASSERT_EQ(packets.size(), 1u);
  ERtdRecord record;
  ASSERT_EQ(ParseERtdPacket({reinterpret_cast<const std::uint8_t*>(packets[0].data()),
                             packets[0].size()},
                            true, record),
            ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_STARTSEQ);
  // The sign is the second argument of SendStartSequence and the sequence is the first. Drive and
  // library are not passed in the call; the output supplies them.
  EXPECT_EQ(record.sign, 4);
  EXPECT_EQ(record.drive, "C");
  EXPECT_EQ(record.library, "Output_1");
  EXPECT_EQ(record.sequence, "OOTGame3");
  Settle();
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_WRITING, PORT_STATE_OPEN}));
  EXPECT_TRUE(mainDialog.LogLines().empty());

  EXPECT_TRUE(output->ClosePort());
  EXPECT_FALSE(StreamIsOpen(*output));
  Settle();
  EXPECT_EQ(outputsList.PortStates().back(), PORT_STATE_CLOSED);
}

}  // namespace
}  // namespace rlmx_test
