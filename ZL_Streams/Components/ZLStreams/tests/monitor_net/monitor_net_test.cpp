// The stream monitor on a real TCP server stream carrying the RTD protocol,
// fed by an RTD client stream over 127.0.0.1: the received packet, the
// counter, the events and the display buffer reach the monitor's tabs from
// the stream's own threads, and closing the window turns monitoring off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ZLSPRtd.h"
#include "ZLSTcp.h"
#include "Zls.h"
#include "kit_registry.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "scripted_tcp_peer.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// A port that was free a moment ago.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Serves the GUI loop until `done` holds; false after ten seconds.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class MonitorOverTcp : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
  }
  void TearDown() override {
    for (auto& stream : streams_) stream->Close();
    streams_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KitRegistry::TearDown();
  }

  ComPtr<IZLStreamTcp> NewStream() {
    ComPtr<IZLStreamTcp> stream;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (stream) streams_.push_back(stream);
    return stream;
  }
  static ComPtr<IZLSProtocolRtd2> AddRtd(IZLStream* stream) {
    ComPtr<IZLSProtocol> protocol;
    EXPECT_EQ(stream->AddProtocol(Bstr(u"ZLSPRtd.ZLSProtocolRtd").Get(),
                                  protocol.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IZLSProtocolRtd2> rtd;
    if (protocol) protocol->QueryInterface(IID_IZLSProtocolRtd2, rtd.ReleaseAndGetVoidAddressOf());
    return rtd;
  }
  static LONG OpenServer(IZLStreamTcp* server) {
    EXPECT_EQ(server->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    for (int attempt = 0; attempt < 5; ++attempt) {
      const uint16_t port = FreePort();
      server->put_Port(port);
      if (server->Open() == S_OK) return port;
    }
    ADD_FAILURE() << "no free port to listen on";
    return 0;
  }

  // Opens a modeless monitor on `stream` the way the desktop program does,
  // keeping no reference, and answers its window.
  static QDialog* OpenMonitor(IZLStream* stream) {
    CLSID monitorClass{};
    EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPSTools", &monitorClass), S_OK);
    ComPtr<IZLSPropertySheet> monitor;
    EXPECT_EQ(CoCreateInstance(monitorClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                               monitor.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (!monitor) return nullptr;
    const QWidgetList before = QApplication::topLevelWidgets();
    IUnknown* objects[] = {stream};
    EXPECT_EQ(monitor->SetObjects(objects, 1), S_OK);
    EXPECT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!before.contains(widget) && qobject_cast<QDialog*>(widget)) return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
  }

  std::vector<ComPtr<IZLStreamTcp>> streams_;
};

TEST_F(MonitorOverTcp, AClientsPacketReachesEveryTabAndClosingEndsMonitoring) {
  ComPtr<IZLStreamTcp> server = NewStream();
  AddRtd(server.Get());
  const LONG port = OpenServer(server.Get());
  ASSERT_NE(port, 0);
  VARIANT_BOOL before = VARIANT_TRUE;
  ASSERT_EQ(server->get_Monitor(&before), S_OK);
  ASSERT_EQ(before, VARIANT_FALSE);

  ComPtr<IZLStreamTcp> client = NewStream();
  client->put_EnableRx(VARIANT_FALSE);
  client->put_Port(port);
  client->put_OutputList(0, Bstr(u"127.0.0.1").Get());
  ComPtr<IZLSProtocolRtd2> sender = AddRtd(client.Get());
  ASSERT_TRUE(sender);
  ASSERT_EQ(client->Open(), S_OK);
  // The server monitors the connection streams it has.
  ASSERT_TRUE(PumpUntil([&] {
    LONG connections = 0;
    return SUCCEEDED(server->get_ConnectionCount(&connections)) && connections > 0;
  }));

  CLSID monitorClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPSTools", &monitorClass), S_OK);
  QDialog* window = nullptr;
  {
    // The caller keeps no reference, as the desktop program does.
    ComPtr<IZLSPropertySheet> monitor;
    ASSERT_EQ(CoCreateInstance(monitorClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                               monitor.ReleaseAndGetVoidAddressOf()),
              S_OK);
    IUnknown* objects[] = {server.Get()};
    ASSERT_EQ(monitor->SetObjects(objects, 1), S_OK);
    ASSERT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(widget) && widget->isVisible()) window = qobject_cast<QDialog*>(widget);
    }
  }
  ASSERT_NE(window, nullptr);

  ASSERT_EQ(sender->SendERtd(0, Variant(u"ABC"), 2, 1, 10, nullptr), S_OK);

  QPlainTextEdit* received = window->findChildren<QPlainTextEdit*>(QStringLiteral("221")).value(0);
  ASSERT_NE(received, nullptr);
  QLabel* counter = window->findChildren<QLabel*>(QStringLiteral("230")).value(0);
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return received->toPlainText().contains(QStringLiteral("ABC")); }))
      << received->toPlainText().toStdString();
  EXPECT_TRUE(PumpUntil([&] { return counter->text().toLong() > 0; }));

  QTableView* log = window->findChildren<QTableView*>(QStringLiteral("236")).value(0);
  ASSERT_NE(log, nullptr);
  const auto logged = [log](const char* id) {
    for (int row = 0; row < log->model()->rowCount(); ++row) {
      if (log->model()->index(row, 1).data().toString() == QLatin1String(id)) return true;
    }
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return logged("1506") && logged("1507"); }));

  QTableView* display = window->findChildren<QTableView*>(QStringLiteral("222")).value(0);
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(PumpUntil([&] {
    return display->model()->rowCount() > 1 &&
           display->model()->index(1, 2).data().toString().startsWith(QStringLiteral("ABC"));
  }));

  window->reject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  VARIANT_BOOL after = VARIANT_TRUE;
  ASSERT_EQ(server->get_Monitor(&after), S_OK);
  EXPECT_EQ(after, VARIANT_FALSE);
}

TEST_F(MonitorOverTcp, TheSendCommandTabSendsABlankSignPacketToThePeer) {
  platform::test::ScriptedTcpPeer peer;
  // SendBlankSign, no response, sign 7: the packet's bytes as the sign reads them.
  const std::string packet("\x16" "00000000" "\x01" "00007" "\x04" "7C" "\x17", 19);
  peer.Expect(packet);
  peer.Start();

  // Only an output: the peer holds the port on 127.0.0.1.
  ComPtr<IZLStreamTcp> client = NewStream();
  client->put_EnableRx(VARIANT_FALSE);
  client->put_Port(peer.Port());
  client->put_OutputList(0, Bstr(u"127.0.0.1").Get());
  ASSERT_TRUE(AddRtd(client.Get()));
  ASSERT_EQ(client->Open(), S_OK);

  QDialog* window = OpenMonitor(client.Get());
  ASSERT_NE(window, nullptr);
  QTabBar* tabs = window->findChildren<QTabBar*>(QStringLiteral("229")).value(0);
  ASSERT_NE(tabs, nullptr);
  int sendTab = -1;
  for (int tab = 0; tab < tabs->count(); ++tab) {
    if (tabs->tabText(tab) == QStringLiteral("Send Command")) sendTab = tab;
  }
  ASSERT_GE(sendTab, 0);
  tabs->setCurrentIndex(sendTab);

  auto* protocols = window->findChildren<QComboBox*>(QStringLiteral("237")).value(0);
  auto* commands = window->findChildren<QComboBox*>(QStringLiteral("239")).value(0);
  auto* lines = window->findChildren<QPlainTextEdit*>(QStringLiteral("241")).value(0);
  ASSERT_TRUE(protocols && commands && lines);
  const int protocol = protocols->findText(QStringLiteral("Standard/Enhanced RTD"));
  ASSERT_GE(protocol, 0);
  protocols->setCurrentIndex(protocol);
  emit protocols->activated(protocol);
  const int command = commands->findText(QStringLiteral("SendBlankSign"));
  ASSERT_GE(command, 0);
  commands->setCurrentIndex(command);
  emit commands->activated(command);
  EXPECT_TRUE(lines->toPlainText().contains(QStringLiteral("Sign=")));
  lines->setPlainText(QStringLiteral("Response=0\r\nSign=7"));
  // 201 is also "Clear Rx" of the Text and Hex pages: the send page's own.
  auto* send = lines->parentWidget()->findChildren<QPushButton*>(QStringLiteral("201")).value(0);
  ASSERT_NE(send, nullptr);
  send->click();

  // The stream's threads may wait for the monitor's pages on this thread.
  EXPECT_TRUE(PumpUntil([&] { return peer.Received().size() >= packet.size(); }));
  EXPECT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Received(), packet);

  // The values sent are offered again for every command with a parameter of that name.
  const int dimming = commands->findText(QStringLiteral("SendSignDimming"));
  ASSERT_GE(dimming, 0);
  commands->setCurrentIndex(dimming);
  emit commands->activated(dimming);
  EXPECT_EQ(lines->toPlainText().split(QLatin1Char('\n')),
            QStringList({QStringLiteral("Response=0"), QStringLiteral("Sign=7"), QStringLiteral("Dimming=")}));

  window->reject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The stream's reader keeps raising events for the pages while the operator
// closes the monitor: the window goes, nothing waits for ever, and the
// server stops monitoring.
TEST_F(MonitorOverTcp, ClosingTheMonitorWhileThePeerKeepsWritingEndsMonitoring) {
  ComPtr<IZLStreamTcp> server = NewStream();
  const LONG port = OpenServer(server.Get());
  ASSERT_NE(port, 0);

  // Connected before the monitor opens: the server monitors the connections it has.
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(PumpUntil([&] {
    LONG connections = 0;
    return SUCCEEDED(server->get_ConnectionCount(&connections)) && connections > 0;
  }));

  QDialog* window = OpenMonitor(server.Get());
  ASSERT_NE(window, nullptr);
  QPlainTextEdit* received = window->findChildren<QPlainTextEdit*>(QStringLiteral("221")).value(0);
  ASSERT_NE(received, nullptr);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const char block[] = "0123456789";
    while (!stop.load()) {
      // Blocks while the server, held by the monitor's pages, falls behind.
      if (::send(peer, block, sizeof block - 1, MSG_NOSIGNAL) < 0) break;
    }
  });
  EXPECT_TRUE(PumpUntil([&] { return received->toPlainText().contains(QStringLiteral("0123")); }));

  QPointer<QDialog> watched = window;
  window->reject();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
  VARIANT_BOOL after = VARIANT_TRUE;
  ASSERT_EQ(server->get_Monitor(&after), S_OK);
  EXPECT_EQ(after, VARIANT_FALSE);
  // The stream goes on reading with nobody watching.
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

  stop = true;
  writer.join();
  ::close(peer);
}

}  // namespace
