// Outputs whose port does not open: the stream's own cause in the
// application log under the output's number as the window shows it, one
// line for a run of failed tries, the port tried again once per period on
// its own and open within a period of the cause going away; and a UDP
// output that only sends opens though another program holds its port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "controller_fixture.h"
#include "platform/bstr.h"
#include "platform/files.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "pty_pair.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

constexpr LONG kOutput = 1;  // the window's output 2
constexpr DWORD kPeriodMs = 300;

// A socket of this test on 127.0.0.1, bound without address reuse as
// another program's would be: a UDP receiver, or a TCP listener.
class HeldPort {
 public:
  explicit HeldPort(int type) : fd_(socket(AF_INET, type, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd_, 4) != 0))
      return;
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { Release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  uint16_t Port() const { return port_; }
  int Fd() const { return fd_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class OutputReopen : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    for (const char* module : {ZLSCOM_MODULE, ZLSHTTP_MODULE, ZLSUDP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    driver = StartWithNewStatsDriver();
    ASSERT_TRUE(driver);
    AddCommandCopying(ScoresCommand().Get());
  }

  ComPtr<IKiv2Object> driver;
  LONG index_ = kOutput;

  CRLMXOutput& Output() { return *controller->Output(index_); }

  // The output of that index on the transport, an Enhanced RTD scores
  // output.
  void UseTransport(LONG index, const char16_t* progId) {
    index_ = index;
    ASSERT_EQ(Output().GetStream()->put_Type(Variant(progId)), S_OK);
    SetSetting(index, u"OutputType", Variant(LONG{0}));
    SetSetting(index, u"HoldTime", Variant(LONG{99}));
    SetSetting(index, u"NumCommands", Variant(LONG{1}));
    SetSetting(index, u"OutputCmd_0", Variant(u"Scores"));
    Output().SetReopenPeriod(kPeriodMs);
  }
  template <class I>
  ComPtr<I> Transport(REFIID iid) {
    ComPtr<I> transport;
    EXPECT_EQ(Output().GetStream()->QueryInterface(iid, transport.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return transport;
  }
};

TEST_F(OutputReopen, APortThatWillNotOpenSaysWhyAndOpensWithinAPeriodOfItsCauseGoing) {
  platform::test::PtyPair pty;
  const fs::path missing =
      fs::temp_directory_path() / ("rlmx-reopen-" + std::to_string(getpid())) / "ttyGone";
  fs::create_directories(missing.parent_path());
  std::unique_ptr<HeldPort> listener;
  HANDLE busy = INVALID_HANDLE_VALUE;

  struct Case {
    const char* name;
    // Sets output 2 up so that its port cannot open.
    std::function<void()> arrange;
    // The cause in the log line.
    std::string cause;
    // Takes the cause away.
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"serial device gone",
       [&] {
         UseTransport(1, u"ZLSCom.ZLStreamCom");
         platform::test::MapComPort(9, missing.string());
         ASSERT_EQ(Transport<IZLStreamCom>(IID_IZLStreamCom)->put_Port(Variant(LONG{9})), S_OK);
       },
       "0x80070002", [&] { platform::test::MapComPort(9, pty); }},
      {"serial device busy",
       [&] {
         UseTransport(2, u"ZLSCom.ZLStreamCom");
         platform::test::MapComPort(9, pty);
         const std::u16string path = u"\\\\.\\COM9";
         busy = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(busy, INVALID_HANDLE_VALUE);
         ASSERT_EQ(Transport<IZLStreamCom>(IID_IZLStreamCom)->put_Port(Variant(LONG{9})), S_OK);
       },
       "0x80070005", [&] { CloseHandle(busy); }},
      {"HTTP server port taken",
       [&] {
         listener = std::make_unique<HeldPort>(SOCK_STREAM);
         ASSERT_NE(listener->Port(), 0);
         UseTransport(3, u"ZLSHttp.ZLStreamHttp");
         ComPtr<IZLStreamHttp> http = Transport<IZLStreamHttp>(IID_IZLStreamHttp);
         ASSERT_EQ(http->put_Port(listener->Port()), S_OK);
         ASSERT_EQ(http->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
         ASSERT_EQ(Output().GetStream()->put_EnableRx(VARIANT_TRUE), S_OK);
       },
       "0x80072740", [&] { listener->Release(); }},
      {"any transport (the kit's)",
       [&] {
         UseTransport(4, u"ZLSTestKit.FakeTransportA");
         ASSERT_EQ(Probe()->FailOpen(VARIANT_TRUE), S_OK);
       },
       "Unspecified error", [&] { ASSERT_EQ(Probe()->FailOpen(VARIANT_FALSE), S_OK); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Named as the window numbers it.
    const std::string failed =
        "Failed to open the stream for output " + std::to_string(index_ + 1) + ".";
    const std::string opened =
        "The port of output " + std::to_string(index_ + 1) + " is open again.";
    const size_t before = LogLines(failed);
    EXPECT_FALSE(Output().OpenPort());
    EXPECT_TRUE(Output().ReopenPending());
    // Tried again on its own, with nothing more in the log.
    const LONG attempts = Output().ReopenAttempts();
    ASSERT_TRUE(PumpUntil([&] { return Output().ReopenAttempts() >= attempts + 2; }));
    EXPECT_FALSE(Output().IsPortOpen());
    EXPECT_EQ(LogLines(failed), before + 1) << LogText();
    const std::string log = LogText();
    const size_t line = log.rfind(failed);
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.cause), std::string::npos)
        << log.substr(line);

    const size_t recovered = LogLines(opened);
    c.mend();
    const auto mended = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return Output().IsPortOpen() != 0; }));
    // A period, and what a loaded machine adds to one pass of the loop.
    EXPECT_LE(std::chrono::steady_clock::now() - mended,
              std::chrono::milliseconds(kPeriodMs) + std::chrono::seconds(2));
    EXPECT_FALSE(Output().ReopenPending());
    PumpPending();
    EXPECT_EQ(LogLines(opened), recovered + 1) << LogText();
    ASSERT_TRUE(Output().ClosePort());
  }
  fs::remove_all(missing.parent_path());
}

// The port a UDP output sends from is only where it receives: another
// program on it leaves the output open and sending.
TEST_F(OutputReopen, AUdpOutputWhosePortIsTakenStillSends) {
  HeldPort taken(SOCK_DGRAM);
  ASSERT_NE(taken.Port(), 0);
  UseTransport(kOutput, u"ZLSUdp.ZLStreamUdp");
  SetSetting(kOutput, u"HoldTime", Variant(LONG{1}));
  ComPtr<IZLStreamUdp> udp = Transport<IZLStreamUdp>(IID_IZLStreamUdp);
  ASSERT_EQ(udp->put_Port(taken.Port()), S_OK);
  ASSERT_EQ(udp->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  // One destination, never the broadcast address.
  ASSERT_EQ(udp->put_Broadcast(VARIANT_FALSE), S_OK);
  ASSERT_EQ(udp->put_OutputCount(1), S_OK);
  ASSERT_EQ(udp->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
  LONG outputs = 0;
  ASSERT_EQ(udp->get_OutputCount(&outputs), S_OK);
  ASSERT_EQ(outputs, 1);
  ASSERT_EQ(Output().GetStream()->put_EnableRx(VARIANT_FALSE), S_OK);

  EXPECT_TRUE(Output().OpenPort());
  EXPECT_NE(Output().IsPortOpen(), 0);
  EXPECT_FALSE(Output().ReopenPending());
  // The log says which output receives nothing, and why.
  const std::string said = "Output " + std::to_string(kOutput + 1) + " is open, but";
  ASSERT_TRUE(PumpUntil([&] { return LogLines(said) > 0; })) << LogText();
  const std::string log = LogText();
  const size_t line = log.find(said);
  EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("(Bind)"), std::string::npos)
      << log.substr(line);
  ASSERT_EQ(Import(driver.Get(), FixtureRows()), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !Games(kOutput).empty(); }));
  // The datagrams go to the configured port on 127.0.0.1, where the other
  // program's socket gets them, from a port the system chose.
  bool received = false;
  ASSERT_TRUE(PumpUntil([&] {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    received = recvfrom(taken.Fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                        reinterpret_cast<sockaddr*>(&from), &length) > 0;
    if (received) {
      EXPECT_NE(ntohs(from.sin_port), taken.Port());
    }
    return received;
  }));
  ASSERT_TRUE(Output().ClosePort());
}

}  // namespace
}  // namespace rlmx_app_test
