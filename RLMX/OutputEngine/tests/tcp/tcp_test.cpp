// Outputs on the real TCP transport with the real RTD protocol: a client
// stream to a plain listening socket on 127.0.0.1 opens with the protocol
// attached and ticks into its writer; the start sequence reaches the
// listener as bytes that the RTD codec reads back; a stream that will not
// open keeps exactly one worker across opens.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "CRtdFramer.h"
#include "FootballBlocks.h"
#include "RtdParsers.h"
#include "loopback_sockets.h"
#include "output_fixture.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace rlmx_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr LONG kNoTickHoldTime = 99;  // no tick within any test's time

// A plain listening socket on 127.0.0.1 standing for a display, and the one
// connection it accepts.
class Display {
 public:
  Display() { listener_ = platform::test::ListenLoopback(port_); }
  ~Display() {
    if (peer_ >= 0) ::close(peer_);
    if (listener_ >= 0) ::close(listener_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  std::uint16_t Port() const { return port_; }

  bool Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      ::close(fd);
      return false;
    }
    listener_ = fd;
    port_ = port;
    return true;
  }
  bool Listening() const { return listener_ >= 0; }

  // The display goes away: its connection and its listener close.
  void Kill() {
    if (peer_ >= 0) ::close(peer_);
    if (listener_ >= 0) ::close(listener_);
    peer_ = listener_ = -1;
  }
  // ... and comes back on the same port.
  bool Revive() { return Listen(port_); }
  // The display drops its connection with a reset, as one restarting does;
  // its listener stays.
  void Reset() {
    if (peer_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer_);
    peer_ = -1;
  }
  // Moves the listener below the system's range of source ports: a client
  // reconnecting to a port of that range while nothing listens may be given
  // it as its own source port, connect to itself and keep the port taken.
  bool ListenBelowSourcePorts() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    for (std::uint16_t port = 20000 + static_cast<std::uint16_t>(::getpid() % 4000);
         port < 32000; port += 7)
      if (Listen(port)) return true;
    return false;
  }

  // The output's connection, accepted within the bound.
  bool Accept() {
    platform::test::StopSignal never;
    if (!platform::test::WaitReady(listener_, POLLIN, never, kBound)) return false;
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }

  // Every byte still to come before the output's side closes the
  // connection (bounded).
  std::string RestUntilClosed() {
    std::string rest;
    const auto deadline = steady_clock::now() + kBound;
    while (steady_clock::now() < deadline) {
      bool closed = false;
      rest += platform::test::ReceiveSome(peer_, milliseconds(200), closed);
      if (closed) return rest;
    }
    return rest + "<still connected>";
  }

  // The RTD packets received until `count` are complete (bounded), cut by
  // the codec's framer.
  std::vector<std::string> Packets(size_t count) {
    struct Collect : CRtdFramerSink {
      void OnPacket(std::span<const std::uint8_t> packet) override {
        packets.emplace_back(packet.begin(), packet.end());
      }
      void OnIdleTimeoutArmed() override {}
      void OnIdleTimeoutCleared() override {}
      std::vector<std::string> packets;
    } sink;
    const auto deadline = steady_clock::now() + kBound;
    while (sink.packets.size() < count && steady_clock::now() < deadline) {
      bool closed = false;
      const std::string bytes = platform::test::ReceiveSome(peer_, milliseconds(200), closed);
      if (closed) break;
      framer_.Feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, sink);
    }
    return sink.packets;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
  CRtdFramer framer_;
};

class TcpOutputTest : public OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    // The real transport and protocol; registered after the fixture's
    // module, so the RTD ProgID names the real protocol.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
    ASSERT_TRUE(display.Listening());
  }

  // An output whose stream is a TCP client of the display.
  std::unique_ptr<CRLMXOutput> TcpOutput(LONG outputType, LONG holdTime,
                                         const char16_t* peer = u"127.0.0.1",
                                         bool realWriters = false) {
    auto output = realWriters ? MakeOutput(DefaultOutputWriters()) : MakeOutput();
    SetType(*output, u"ZLSTcp.ZLStreamTcp");
    ComPtr<IZLStreamTcp> tcp;
    EXPECT_EQ(output->GetStream()->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (tcp) {
      // A client only: nothing listens on the output's side.
      EXPECT_EQ(tcp->put_EnableRx(VARIANT_FALSE), S_OK);
      EXPECT_EQ(tcp->put_Port(display.Port()), S_OK);
      EXPECT_EQ(tcp->put_OutputList(0, Bstr(peer).Get()), S_OK);
    }
    SetSetting(*output, u"OutputType", outputType);
    SetSetting(*output, u"HoldTime", holdTime);
    return output;
  }


  // The protocol the stream holds first: the real RTD protocol's id, or
  // what stood in its place.
  static std::u16string FirstProtocolId(CRLMXOutput& output) {
    ComPtr<IZLSProtocol> protocol;
    if (FAILED(output.GetStream()->GetProtocol(Variant(LONG{0}), protocol.ReleaseAndGetAddressOf())) ||
        !protocol)
      return u"<none>";
    Bstr id;
    protocol->get_ProtocolID(id.Out());
    return std::u16string(id.View());
  }

  Display display;
};

TEST_F(TcpOutputTest, AClientOfTheDisplayOpensWithTheRtdProtocolAndTicksOncePerHoldTime) {
  auto output = TcpOutput(OUTPUT_SCORES_ERTD, 1);
  const auto opened = steady_clock::now();
  ASSERT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 1);
  EXPECT_TRUE(display.Accept());

  ComPtr<IZLStream> stream = output->GetStream();
  LONG txWait = 0;
  ASSERT_EQ(stream->get_TxWait(&txWait), S_OK);
  EXPECT_EQ(txWait, 8000);
  EXPECT_EQ(FirstProtocolId(*output), u"ZLSPRtd.ZLSProtocolRtd.1");
  EXPECT_TRUE(output->Core().RtdProtocol());
  // The open's own state, before any tick.
  Settle();
  const std::vector<LONG> first = outputsList.PortStates();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), PORT_STATE_OPEN);

  ASSERT_TRUE(scores.WaitForTicks(3));
  const auto ticks = scores.Ticks();
  EXPECT_GE(ticks[0].at - opened, milliseconds(900));
  for (const auto& tick : ticks) {
    EXPECT_EQ(tick.thread, ticks[0].thread);
    EXPECT_NE(tick.thread, GetCurrentThreadId());
  }
  EXPECT_TRUE(output->ClosePort());
  Settle();
  EXPECT_EQ(outputsList.PortStates().back(), PORT_STATE_CLOSED);
  for (const RecordedMessage& m : mainDialog.Messages()) EXPECT_NE(m.message, WM_OUTPUT_PORT_STATUS);
}

TEST_F(TcpOutputTest, TheMlbXmlTypeAttachesTheProtocolAsTheScoresType) {
  auto output = TcpOutput(OUTPUT_MLB_XML_TEXT_FILE, kNoTickHoldTime);
  ASSERT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 1);
  EXPECT_EQ(FirstProtocolId(*output), u"ZLSPRtd.ZLSProtocolRtd.1");
  EXPECT_TRUE(output->Core().RtdProtocol());
  Settle();
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_OPEN});
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(TcpOutputTest, TheStartSequenceReachesTheDisplayAsOneStartSequenceCommand) {
  auto output = TcpOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime);
  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(display.Accept());
  Settle();
  outputsList.Clear();

  output->SendStartSequence(u"OOTGame1", 7);
  const std::vector<std::string> packets = display.Packets(1);
  ASSERT_EQ(packets.size(), 1u);
  ERtdRecord record;
  ASSERT_EQ(ParseERtdPacket({reinterpret_cast<const std::uint8_t*>(packets[0].data()),
                             packets[0].size()},
                            true, record),
            ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_STARTSEQ);
  EXPECT_EQ(record.sign, 7);
  EXPECT_EQ(record.response, 0);
  EXPECT_EQ(record.displayMode, 0);
  EXPECT_EQ(record.numTimes, 0);
  EXPECT_EQ(record.drive, "C");
  EXPECT_EQ(record.library, "Output_1");
  EXPECT_EQ(record.sequence, "OOTGame1");
  Settle();
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_WRITING, PORT_STATE_OPEN}));
  EXPECT_TRUE(mainDialog.LogLines().empty());

  // The stream closed behind the output's back: the closed stream has taken
  // its site from the protocol, which then sends nothing and answers S_OK,
  // so there is no failure to report; the states are those of any write.
  ASSERT_EQ(output->GetStream()->Close(), S_OK);
  EXPECT_EQ(display.RestUntilClosed(), "");
  outputsList.Clear();
  output->SendStartSequence(u"OOTGame2", 7);
  Settle();
  EXPECT_TRUE(mainDialog.LogLines().empty());
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_WRITING, PORT_STATE_OPEN}));
}

TEST_F(TcpOutputTest, AFootballPageReachesTheDisplayAsOneDataCommandAndItsFrame) {
  host.driverName = u"NFL";
  auto output = TcpOutput(OUTPUT_SCORES_ERTD, kNoTickHoldTime, u"127.0.0.1", true);
  SetSetting(*output, u"GamesToShow", 2);
  SetSetting(*output, u"InGameOnly", 0);
  SetSetting(*output, u"NumCommands", 1);
  SetSetting(*output, u"OutputCmd_0", Variant(u"Scores"));

  // The NFL driver's answer of two games, as the main dialog stores it.
  CommandMapEntry entry;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                             entry.Command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  entry.Command->put_Name(Bstr(u"Scores").Get());
  entry.Command->put_CID(0x2002);
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, entry.ResultDocument.ReleaseAndGetVoidAddressOf()),
            S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(entry.ResultDocument->loadXML(
                Bstr(u"<Records>"
                     u"<Record><LGID>12</LGID><COMPID>g1</COMPID><HTMID>1</HTMID>"
                     u"<VTEAMINFO.VNAME>NTH</VTEAMINFO.VNAME><VTEAMINFO.VLONGNAME>North City"
                     u"</VTEAMINFO.VLONGNAME><HTEAMINFO.HNAME>STH</HTEAMINFO.HNAME>"
                     u"<HTEAMINFO.HLONGNAME>South Bay</HTEAMINFO.HLONGNAME><PERIOD>2</PERIOD>"
                     u"<VSCORE>14</VSCORE><HSCORE>7</HSCORE><GPOSS>1</GPOSS><DOWN>3</DOWN>"
                     u"<TOGO>7</TOGO><BALLON>NTH 35</BALLON><GAMETIME>8:12</GAMETIME>"
                     u"<GAMEDATETIME>4/12/2005 19:05</GAMEDATETIME>"
                     u"<GPASS_FNAME>Guest</GPASS_FNAME><GPASS_LNAME>Passer</GPASS_LNAME>"
                     u"<GPASS_COMP>11</GPASS_COMP><GPASS_ATT>20</GPASS_ATT>"
                     u"<GPASS_YARDS>150</GPASS_YARDS><GPASS_TD>1</GPASS_TD></Record>"
                     u"<Record><LGID>12</LGID><COMPID>g2</COMPID><HTMID>2</HTMID>"
                     u"<VTEAMINFO.VNAME>EST</VTEAMINFO.VNAME><VTEAMINFO.VLONGNAME>East End"
                     u"</VTEAMINFO.VLONGNAME><HTEAMINFO.HNAME>WST</HTEAMINFO.HNAME>"
                     u"<HTEAMINFO.HLONGNAME>West Side</HTEAMINFO.HLONGNAME><PERIOD>F</PERIOD>"
                     u"<VSCORE>3</VSCORE><HSCORE>10</HSCORE></Record></Records>")
                    .Get(),
                &loaded),
            S_OK);
  ASSERT_EQ(loaded, VARIANT_TRUE);
  ASSERT_TRUE(commands.Insert(1, std::move(entry)));

  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(display.Accept());
  output->RefreshData(1);
  ASSERT_EQ(output->Core().CommandRecords.size(), 1u);
  ASSERT_EQ(output->Core().CommandRecords[0].Games.size(), 2u);
  Settle();
  mainDialog.Clear();
  output->Core().DispatchWrite();

  const std::vector<std::string> packets = display.Packets(2);
  ASSERT_EQ(packets.size(), 2u);
  ERtdRecord data;
  ASSERT_EQ(ParseERtdPacket({reinterpret_cast<const std::uint8_t*>(packets[0].data()),
                             packets[0].size()},
                            true, data),
            ERtdParse::Parsed);
  EXPECT_EQ(data.command, ZLPC_ERTD_DATA);
  EXPECT_EQ(data.bufDest, 0);
  EXPECT_EQ(data.updateMode, 1);
  EXPECT_EQ(data.offset, 0);
  const std::string page(data.data.begin(), data.data.end());
  const std::string golden =
      "4/12/2005 7:05 NTH  North City" + std::string(10, ' ') + "14*STH  South Bay" +
      std::string(11, ' ') + " 7  23 7NTH 358:12 " + "G. Passer" + std::string(11, ' ') +
      "NTH2011 55.0150  7.5 13.61" +
      std::string(28, ' ') + "  0.0 " + std::string(28, ' ') + "  0.0 " + std::string(100, ' ') +
      "2ND     3RD AND 7 ON NTH 35" + std::string(11 + 25, ' ') +
      "          " "     " "EST  East End" + std::string(12, ' ') + " 3 WST  West Side" +
      std::string(11, ' ') + "10  F" + std::string(14, ' ') + std::string(20 + 3 + 4, ' ') +
      "  0.0" + std::string(3, ' ') + "  0.0  0.0 " + std::string(28, ' ') + "  0.0 " +
      std::string(28, ' ') + "  0.0 " + std::string(100, ' ') + "FINAL   " + std::string(55, ' ');
  ASSERT_EQ(golden.size(), 2 * kFootballGameBlockWidth);
  EXPECT_EQ(page, golden);

  ERtdRecord frame;
  ASSERT_EQ(ParseERtdPacket({reinterpret_cast<const std::uint8_t*>(packets[1].data()),
                             packets[1].size()},
                            true, frame),
            ERtdParse::Parsed);
  EXPECT_EQ(frame.command, ZLPC_ERTD_SELFRM);
  EXPECT_EQ(frame.sign, 1);
  EXPECT_EQ(frame.frame, 1);
  Settle();
  std::u16string echo = u"<none>";
  for (const RecordedMessage& m : mainDialog.Messages())
    if (m.message == WM_OUTPUT_NFL_SCORES_TEXT) echo = m.text;
  EXPECT_EQ(platform::Utf16ToUtf8(echo), golden);
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(TcpOutputTest, AnExpandedPagePutsOneBlockPerSignOnTheDisplay) {
  host.driverName = u"MLB";
  auto output = TcpOutput(OUTPUT_EXPANDED_SCORES_ERTD, kNoTickHoldTime, u"127.0.0.1", true);
  SetSetting(*output, u"GamesToShow", 3);
  SetSetting(*output, u"PXGIMode", 0);
  SetSetting(*output, u"InGameOnly", 0);
  SetSetting(*output, u"NumCommands", 1);
  SetSetting(*output, u"OutputCmd_0", Variant(u"Scores"));
  SetSetting(*output, u"NumSigns", 3);
  for (int n = 0; n < 3; ++n)
    SetSetting(*output, (u"ExpandedSign_" + std::u16string(1, static_cast<char16_t>(u'0' + n))).c_str(),
               Variant(std::u16string(1, static_cast<char16_t>(u'1' + n))));

  CommandMapEntry entry;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                             entry.Command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  entry.Command->put_Name(Bstr(u"Scores").Get());
  entry.Command->put_CID(0x2002);
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, entry.ResultDocument.ReleaseAndGetVoidAddressOf()),
            S_OK);
  std::u16string answer = u"<Records>";
  for (const char16_t* id : {u"1", u"2", u"3"})
    answer += std::u16string(u"<Record><LGID>1</LGID><COMPID>") + id + u"</COMPID><HTMID>" + id +
              u"</HTMID><VTEAMINFO.VNAME>NTH</VTEAMINFO.VNAME><HTEAMINFO.HNAME>STH"
              u"</HTEAMINFO.HNAME><INNING>3</INNING><TOP_BOTTOM>T</TOP_BOTTOM><VSCORE>1</VSCORE>"
              u"<HSCORE>2</HSCORE></Record>";
  answer += u"</Records>";
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(entry.ResultDocument->loadXML(Bstr(answer).Get(), &loaded), S_OK);
  ASSERT_EQ(loaded, VARIANT_TRUE);
  ASSERT_TRUE(commands.Insert(1, std::move(entry)));

  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(display.Accept());
  output->RefreshData(1);
  ASSERT_EQ(output->Core().CommandRecords.size(), 1u);
  ASSERT_EQ(output->Core().CommandRecords[0].Games.size(), 3u);
  output->Core().DispatchWrite();

  const std::vector<std::string> packets = display.Packets(6);
  ASSERT_EQ(packets.size(), 6u);
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    ERtdRecord data;
    ASSERT_EQ(ParseERtdPacket({reinterpret_cast<const std::uint8_t*>(packets[2 * slot].data()),
                               packets[2 * slot].size()},
                              true, data),
              ERtdParse::Parsed);
    EXPECT_EQ(data.command, ZLPC_ERTD_DATA);
    EXPECT_EQ(data.updateMode, 0);
    EXPECT_EQ(data.offset, slot * 1000);
    EXPECT_EQ(data.data.size(), 1000u);
    ERtdRecord frame;
    ASSERT_EQ(ParseERtdPacket({reinterpret_cast<const std::uint8_t*>(packets[2 * slot + 1].data()),
                               packets[2 * slot + 1].size()},
                              true, frame),
              ERtdParse::Parsed);
    EXPECT_EQ(frame.command, ZLPC_ERTD_SELFRM);
    EXPECT_EQ(frame.sign, slot + 1);
    EXPECT_EQ(frame.frame, 2);
  }
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(TcpOutputTest, AMultidropTypeOnATcpStreamOpensNothing) {
  MdpScript::Instance().Reset();
  auto output = TcpOutput(OUTPUT_SCORES_MDP_MLB, kNoTickHoldTime);
  Bstr typeName;
  ASSERT_EQ(output->GetStream()->get_TypeName(typeName.Out()), S_OK);
  EXPECT_EQ(typeName.View(), u"TCP/IP");
  EXPECT_TRUE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 0);
  EXPECT_TRUE(MdpScript::Instance().Calls().empty());
  VARIANT_BOOL open = VARIANT_TRUE;
  output->GetStream()->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_FALSE);
  Settle();
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});
}

// A stream that will not open (its output list names no peer): logged once
// per open, every tick says the port is not open, and a second open leaves
// one new worker.
TEST_F(TcpOutputTest, AStreamThatWillNotOpenKeepsExactlyOneWorkerAcrossOpens) {
  auto output = TcpOutput(OUTPUT_SCORES_ERTD, 1, u"");
  EXPECT_FALSE(output->OpenPort());
  EXPECT_EQ(output->IsPortOpen(), 0);
  EXPECT_FALSE(output->Core().RtdProtocol());
  ASSERT_TRUE(scores.WaitForTicks(1));
  const DWORD firstWorker = scores.Ticks()[0].thread;
  Settle();
  EXPECT_EQ(mainDialog.CountLogStartingWith(u"Failed to open the stream for output 1. "), 1u);
  EXPECT_GE(mainDialog.CountLog(u"Recording writer: The port is not open for output 1."), 1u);
  EXPECT_EQ(outputsList.PortStates(), std::vector<LONG>{PORT_STATE_CLOSED});

  EXPECT_FALSE(output->OpenPort());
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
  EXPECT_EQ(mainDialog.CountLog(u"Recording writer: The port is not open for output 1."),
            scores.TickCount());
  EXPECT_EQ(outputsList.PortStates(), (std::vector<LONG>{PORT_STATE_CLOSED, PORT_STATE_CLOSED}));
  EXPECT_EQ(output->Thread().WaitEntryCount(), 1);
}

// The list's state follows the sends: the display gone, the next write's
// failed send shows "not open" (no write in between shows it open); the
// display back, the stream reconnects and the next write shows it open.
TEST_F(TcpOutputTest, ThePortStateFollowsTheSendsWhenTheDisplayGoesAndComesBack) {
  ASSERT_TRUE(display.ListenBelowSourcePorts());
  host.driverName = u"MLB";
  auto output = TcpOutput(OUTPUT_SCORES_ERTD, 1, u"127.0.0.1", true);
  SetSetting(*output, u"GamesToShow", 1);
  GameRecord game;
  game.COMPID = u"g1";
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", {game}}};
  const auto states = [&] {
    PumpPending();
    return outputsList.PortStates();
  };
  const auto last = [&] {
    const std::vector<LONG> all = states();
    return all.empty() ? LONG{-1} : all.back();
  };

  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(display.Accept());
  ASSERT_FALSE(display.Packets(1).empty());
  ASSERT_TRUE(PumpUntil([&] { return last() == PORT_STATE_OPEN && states().size() > 1; }));

  display.Kill();
  outputsList.Clear();
  ASSERT_TRUE(PumpUntil([&] { return last() == PORT_STATE_CLOSED; }));
  const std::vector<LONG> failing = states();
  // At most the write under way when the display went got through.
  EXPECT_LE(std::count(failing.begin(), failing.end(), PORT_STATE_OPEN), 1) << failing.size();
  Settle();
  EXPECT_GE(
      mainDialog.CountLogStartingWith(u"WriteRTDScoresOutput: Display Buffer SendErtd failed on output 1: "),
      1u);

  ASSERT_TRUE(display.Revive());
  ASSERT_TRUE(display.Accept());
  outputsList.Clear();
  ASSERT_TRUE(PumpUntil([&] { return last() == PORT_STATE_OPEN; }));
  EXPECT_TRUE(output->ClosePort());
}

// The display resets its connection while the output writes to it: the
// failed send is one line, numbered, naming the cause the stream met (not
// "Unspecified error"); the sends that fail after it until the stream has
// connected again add none, and the output says once that it is sending
// again.
TEST_F(TcpOutputTest, ADisplayThatResetsMidWriteGivesOneNumberedLineWithTheCause) {
  ASSERT_TRUE(display.ListenBelowSourcePorts());
  host.driverName = u"MLB";
  auto output = TcpOutput(OUTPUT_SCORES_ERTD, 1, u"127.0.0.1", true);
  SetSetting(*output, u"GamesToShow", 1);
  GameRecord game;
  game.COMPID = u"g1";
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", {game}}};
  ASSERT_TRUE(output->OpenPort());
  ASSERT_TRUE(display.Accept());
  ASSERT_FALSE(display.Packets(1).empty());

  // The listener goes too until the failure is seen: a stream that notices
  // the reset before its next write would otherwise connect again at once
  // (the kernel accepts into the listener's queue) and no write would fail.
  display.Reset();
  display.Kill();
  const auto failures = [&] {
    PumpPending();
    std::vector<std::u16string> lines;
    for (const std::u16string& line : mainDialog.LogLines())
      if (line.find(u" failed on ") != std::u16string::npos) lines.push_back(line);
    return lines;
  };
  ASSERT_TRUE(PumpUntil([&] { return !failures().empty(); }));
  // The display is back: the stream connects again, and the listener takes it.
  ASSERT_TRUE(display.Revive());
  ASSERT_TRUE(display.Accept());
  ASSERT_TRUE(PumpUntil([&] { return mainDialog.CountLog(u"Output 1 is sending again.") == 1; }));
  EXPECT_TRUE(output->ClosePort());
  Settle();
  const std::vector<std::u16string> lines = failures();
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = platform::Utf16ToUtf8(lines[0]);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(WriteRTDScoresOutput: .*Send\w+ failed on output 1: .+ \(0x8007[0-9A-F]{4}\)\.)")))
      << line;
  EXPECT_EQ(line.find("Unspecified error"), std::string::npos) << line;
}

}  // namespace
}  // namespace rlmx_test
