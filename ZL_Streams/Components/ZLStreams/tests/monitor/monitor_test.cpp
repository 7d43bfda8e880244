// The stream monitor "ZLStreams.ZLSPSTools" and its Text and Hex pages on a
// ZLStreams.ZLStream bound to the kit's transport A, whose monitor events
// are the transport's own: bytes it is told it received, and characters
// written to it. Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTableView>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "Zls.h"
#include "ZLSTestKit.h"
#include "dialog_script.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/oleauto.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/variant.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Gives each test its own stream of the kit's transport A, named "south". Monitors opened through
// OpenMonitor are kept in monitors_ in the order of opening, so a test can close a particular one
// by index and TearDown can close the rest.
class MonitorTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                               stream_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(stream_->put_Type(Variant(u"ZLSTestKit.FakeTransportA")), S_OK);
    ASSERT_EQ(stream_->put_Name(Bstr(u"south").Get()), S_OK);
  }
  void TearDown() override {
    // The windows go first, while the stream they watch still exists. Closing a monitor that a
    // test has already closed does no harm here, as the result is not looked at.
    for (auto& monitor : monitors_) {
      if (monitor) monitor->Close();
    }
    monitors_.clear();
    // Qt deletes a widget passed to deleteLater only when its deferred-delete event is delivered.
    // No event loop runs between tests, so the events are sent by hand before the stream and the
    // registry go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stream_.Reset();
    KitRegistry::TearDown();
  }

  ComPtr<IZLSPropertySheet> NewMonitor() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPSTools", &clsid), S_OK);
    ComPtr<IZLSPropertySheet> monitor;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                               monitor.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return monitor;
  }
  // A modeless monitor on the stream, and its window.
  QDialog* OpenMonitor() {
    ComPtr<IZLSPropertySheet> monitor = NewMonitor();
    IUnknown* objects[] = {stream_.Get()};
    EXPECT_EQ(monitor->SetObjects(objects, 1), S_OK);
    // Open does not hand out its window, so the window is found as the visible dialog that was not
    // there before the call. That works with other monitors already open.
    const std::vector<QWidget*> before = Windows();
    EXPECT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
    // Stored before the search, so that TearDown closes the monitor even when no new window is
    // found and nullptr is returned.
    monitors_.push_back(monitor);
    for (QWidget* widget : Windows()) {
      if (std::find(before.begin(), before.end(), widget) == before.end())
        return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
  }
  // Only visible dialogs count, so one that is closed but still waits for its deletion is not
  // listed.
  static std::vector<QWidget*> Windows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(widget) && widget->isVisible()) windows.push_back(widget);
    }
    return windows;
  }
  // Reads the stream's own Monitor property, which the tests use to see whether a window or page
  // has switched monitoring on and put it back.
  bool Monitoring() {
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(stream_->get_Monitor(&on), S_OK);
    return on != VARIANT_FALSE;
  }
  // Makes the transport act as if these bytes had arrived, by passing them as a byte array to its
  // "KitReceive" command. A failed ASSERT in here leaves only this helper; the calling test goes
  // on.
  void Receive(std::vector<BYTE> bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    ASSERT_NE(array, nullptr);
    std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(array->pvData));
    Variant data;
    data.vt = VT_ARRAY | VT_UI1;
    data.parray = array;
    ASSERT_EQ(stream_->ExecuteNamed(Bstr(u"KitReceive").Get(), &data), S_OK);
    // The views take the text in the loop's next turn.
    QCoreApplication::processEvents();
  }
  // The views with `id` of the Text page (first) and of the Hex page.
  static std::vector<QPlainTextEdit*> Views(QDialog* window, int id) {
    std::vector<QPlainTextEdit*> views;
    // Controls carry their id as object name, and ids repeat between pages: 221 and 222 exist on
    // both the Text and the Hex page, and 222 is also the table of a buffer page. The widget type
    // and the position in the list tell them apart.
    for (auto* view : window->findChildren<QPlainTextEdit*>(QString::number(id))) views.push_back(view);
    return views;
  }

  ComPtr<IZLStream> stream_;
  std::vector<ComPtr<IZLSPropertySheet>> monitors_;
};

// Goes through the refusals in turn: opening without objects fails with E_FAIL, a null object is
// an invalid argument, and an object that is no stream, here a protocol, is turned down with
// E_NOINTERFACE. A new monitor starts at level 5, the level at which
// TheSheetFollowsItsLevelItsSizeAndTheStream expects all six tabs.
TEST_F(MonitorTest, ObjectsAreCheckedBeforeAWindowOpens) {
  ComPtr<IZLSPropertySheet> monitor = NewMonitor();
  LONG level = 0;
  ASSERT_EQ(monitor->get_Advanced(&level), S_OK);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), E_FAIL);
  IUnknown* none[] = {nullptr};
  EXPECT_EQ(monitor->SetObjects(none, 1), E_INVALIDARG);
  ComPtr<IUnknown> protocol;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             protocol.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* notAStream[] = {protocol.Get()};
  EXPECT_EQ(monitor->SetObjects(notAStream, 1), E_NOINTERFACE);
}

TEST_F(MonitorTest, ShowsTheStreamInTheCaptionAndItsTextAndHexTabs) {
  QDialog* window = OpenMonitor();
  ASSERT_NE(window, nullptr);
  // The middle part is the name that SetUp gave the stream; renaming the stream below changes just
  // that part.
  EXPECT_EQ(window->windowTitle(), QStringLiteral("ZLStream Monitoring: Fake Transport A,south,kit"));
  QTabBar* tabs = platform::test::Control<QTabBar>(window, 229);
  ASSERT_NE(tabs, nullptr);
  ASSERT_GE(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Text"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Hex"));
  EXPECT_TRUE(Monitoring());

  // The caption follows the stream.
  ASSERT_EQ(stream_->put_Name(Bstr(u"north").Get()), S_OK);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("ZLStream Monitoring: Fake Transport A,north,kit"));

  // One page shown at a time.
  const auto views = Views(window, 221);
  // Both pages exist from the start and switching tabs only changes which one is visible, so the
  // same two pointers serve before and after the switch.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0]->isVisible());
  EXPECT_FALSE(views[1]->isVisible());
  tabs->setCurrentIndex(1);
  EXPECT_FALSE(views[0]->isVisible());
  EXPECT_TRUE(views[1]->isVisible());
}

TEST_F(MonitorTest, ReceivedBytesShowAsTextAndHexWithTheCounter) {
  QDialog* window = OpenMonitor();
  ASSERT_NE(window, nullptr);
  // The bytes are A, a carriage return and B. The text checks look only at the two ends and so
  // leave open how the carriage return is shown. In hex the bytes are 41, 0d and 42, and the
  // counter expects 3 because the carriage return counts too.
  Receive({65, 13, 66});
  const auto views = Views(window, 221);
  ASSERT_EQ(views.size(), 2u);
  const QString text = views[0]->toPlainText();
  EXPECT_TRUE(text.startsWith(QStringLiteral("A"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("B"))) << text.toStdString();
  EXPECT_TRUE(views[1]->toPlainText().contains(QStringLiteral(" 41"))) << views[1]->toPlainText().toStdString();
  EXPECT_TRUE(views[1]->toPlainText().contains(QStringLiteral(" 0d 42")));
  const auto counters = window->findChildren<QLabel*>(QStringLiteral("230"));
  ASSERT_FALSE(counters.isEmpty());
  EXPECT_EQ(counters.first()->text(), QStringLiteral("3"));
  // Received bytes must not turn up in the send view.
  EXPECT_TRUE(Views(window, 222)[0]->toPlainText().isEmpty());
  // The start-byte field and the counters say what they are; the counters'
  // labels lead to the receive and the send view.
  QStringList labelled;
  // A label's buddy is the control that its mnemonic moves the focus to. Joining each label's text
  // with its buddy's id checks the wording, the target and the order in one comparison.
  for (QLabel* label : views[0]->parentWidget()->findChildren<QLabel*>())
    if (label->buddy()) labelled << label->text() + u'>' + label->buddy()->objectName();
  EXPECT_EQ(labelled.join(u'|').toStdString(), "&Start Chars:>232|&Rx: >221|&Tx:>222");
  // Each view says which way its bytes went, whole, above its text.
  for (const auto& [id, caption] : {std::pair{221, "Rx"}, std::pair{222, "Tx"}}) {
    SCOPED_TRACE(caption);
    QPlainTextEdit* view = Views(window, id)[0];
    // Only direct children are searched, so that labels deeper inside the view cannot be mistaken
    // for the caption.
    const auto labels = view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 1);
    const QLabel* label = labels.first();
    EXPECT_EQ(label->text().toStdString(), caption);
    EXPECT_TRUE(label->isVisible());
    const QFontMetrics metrics(label->font());
    // The text has to fit inside the label in both directions, or it would be cut off. The label
    // also has to end no lower than the top of the viewport, or it would cover the first line.
    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
    EXPECT_LE(metrics.height(), label->height());
    EXPECT_LE(label->geometry().bottom(), view->viewport()->geometry().top());
  }
}

TEST_F(MonitorTest, TypingIntoTheSendViewWritesToTheStream) {
  QDialog* window = OpenMonitor();
  ASSERT_NE(window, nullptr);
  QPlainTextEdit* send = Views(window, 222)[0];
  // The key goes to the send view as a user would type it. The character then has to show in the
  // view, count as one sent byte and reach the transport's log.
  QTest::keyClick(send, Qt::Key_X);
  QCoreApplication::processEvents();
  EXPECT_EQ(send->toPlainText(), QStringLiteral("x"));
  EXPECT_EQ(window->findChildren<QLabel*>(QStringLiteral("231")).first()->text(), QStringLiteral("1"));
  // The receive view drops what is typed.
  QTest::keyClick(Views(window, 221)[0], Qt::Key_Y);
  Bstr log;
  ASSERT_EQ(Probe()->ProtocolLog(log.Out()), S_OK);
  const std::u16string entries(log.Get(), SysStringLen(log.Get()));
  size_t writes = 0;
  // Each search starts one past the last hit, so every entry is counted once. One write is
  // expected although two keys were pressed, because the one typed into the receive view must not
  // reach the stream.
  for (size_t at = entries.find(u"transport:writechar"); at != std::u16string::npos;
       at = entries.find(u"transport:writechar", at + 1))
    ++writes;
  EXPECT_EQ(writes, 1u);
}

// Two windows share one stream. Closing the first must leave monitoring on for the second, and
// only the last close may put back the state found at the start, which was off.
TEST_F(MonitorTest, MonitorGoesBackAsFoundWhenTheLastWindowOnTheStreamCloses) {
  ASSERT_FALSE(Monitoring());
  ASSERT_NE(OpenMonitor(), nullptr);
  ASSERT_NE(OpenMonitor(), nullptr);
  EXPECT_TRUE(Monitoring());
  ASSERT_EQ(monitors_[0]->Close(), S_OK);
  EXPECT_TRUE(Monitoring());
  ASSERT_EQ(monitors_[1]->Close(), S_OK);
  EXPECT_FALSE(Monitoring());
}

TEST_F(MonitorTest, AMonitorWhoseCallerLetGoFreesItselfWithItsWindow) {
  QDialog* window = OpenMonitor();
  // This drops the test's only reference to the sheet. The open window must keep the monitor
  // working until it closes, so monitoring is still expected to be on.
  ASSERT_NE(window, nullptr);
  // The caller keeps nothing.
  monitors_.clear();
  EXPECT_TRUE(Monitoring());
  // A QPointer turns null when its object is destroyed, which lets the test see the deletion
  // without touching a dangling pointer.
  QPointer<QDialog> watched = window;
  window->reject();  // the close box
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
  EXPECT_FALSE(Monitoring());
}

TEST_F(MonitorTest, AModalMonitorClosedByTheOperatorAnswersFalse) {
  ComPtr<IZLSPropertySheet> monitor = NewMonitor();
  IUnknown* objects[] = {stream_.Get()};
  ASSERT_EQ(monitor->SetObjects(objects, 1), S_OK);
  // A modal Open does not return until the dialog is closed, so the script that rejects it is
  // handed over together with the call. Closing by the operator gives S_FALSE, which still passes
  // SUCCEEDED, so a caller has to compare the value itself.
  const HRESULT hr = platform::test::RunWithDialog(
      [&] { return monitor->Open(nullptr, -1, -1, VARIANT_TRUE); },
      {platform::test::Reject()});
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_FALSE(Monitoring());
}

TEST_F(MonitorTest, TheEventsTabLogsWhatTheStreamRaises) {
  QDialog* window = OpenMonitor();
  ASSERT_NE(window, nullptr);
  QTabBar* tabs = platform::test::Control<QTabBar>(window, 229);
  ASSERT_GE(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("Events"));
  Receive({65, 66});
  QTableView* log = platform::test::Control<QTableView>(window, 236);
  ASSERT_NE(log, nullptr);
  const QAbstractItemModel* rows = log->model();
  ASSERT_EQ(rows->columnCount(), 4);
  EXPECT_EQ(rows->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Parameters"));
  bool monitored = false;
  bool counted = false;
  // The columns are a running number from 1, the event's id, its name and its parameters. The rows
  // are searched instead of being addressed by position, because the stream may raise other events
  // as well. Two entries must turn up: the monitor event with both bytes as text and their
  // direction, and the property change of the received-bytes counter.
  for (int row = 0; row < rows->rowCount(); ++row) {
    const QString id = rows->index(row, 1).data().toString();
    const QString parameters = rows->index(row, 3).data().toString();
    EXPECT_EQ(rows->index(row, 0).data().toString(), QString::number(row + 1));
    if (id == QStringLiteral("1506")) {
      EXPECT_EQ(rows->index(row, 2).data().toString(), QStringLiteral("OnMonitor"));
      // Only the beginning is compared, so parameters after vbUnicode may differ.
      EXPECT_TRUE(parameters.startsWith(QStringLiteral("varData=AB, lSize=2, eDir=Recv, vbUnicode=VARIANT_FALSE")))
          << parameters.toStdString();
      monitored = true;
    }
    if (id == QStringLiteral("1504") && parameters == QStringLiteral("lDispid=1006 (BytesReceived)"))
      counted = true;
  }
  EXPECT_TRUE(monitored);
  EXPECT_TRUE(counted);
}

TEST_F(MonitorTest, TheBufferTabsShowTheProtocolsBuffersAndFollowTheirChanges) {
  ComPtr<IZLSProtocol> protocol;
  // The protocol is added before the monitor opens, so the sheet already finds it, and its
  // buffers, when it builds its pages.
  ASSERT_EQ(stream_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 protocol.ReleaseAndGetAddressOf()),
            S_OK);
  QDialog* window = OpenMonitor();
  ASSERT_NE(window, nullptr);
  QTabBar* tabs = platform::test::Control<QTabBar>(window, 229);
  ASSERT_GE(tabs->count(), 5);
  EXPECT_EQ(tabs->tabText(3), QStringLiteral("Display Buffer"));
  EXPECT_EQ(tabs->tabText(4), QStringLiteral("Capture Buffer"));

  // The stream hands out the display buffer as a named property holding an object, which is then
  // asked for its buffer interface. Writing to it reaches the buffer that the open page shows.
  Variant key(u"DisplayBuffer");
  Variant held;
  ASSERT_EQ(stream_->GetNamedProperty(&key, held.Out()), S_OK);
  ComPtr<IZLSBuffer> display;
  ASSERT_EQ(held.punkVal->QueryInterface(IID_IZLSBuffer, display.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(display->SetString(10, 3, Bstr(u"ABC").Get(), VARIANT_TRUE), S_OK);
  QCoreApplication::processEvents();

  // Both buffer pages name their table 222; the first found is the display buffer's and the second
  // the capture buffer's.
  const auto tables = window->findChildren<QTableView*>(QStringLiteral("222"));
  ASSERT_EQ(tables.size(), 2);
  const QAbstractItemModel* rows = tables[0]->model();
  ASSERT_GE(rows->rowCount(), 2);
  // A row covers ten characters, so offset 10 starts row 1. Each character shows as two bytes, low
  // byte first: "ABC" becomes 41 00 42 00 43 00.
  EXPECT_EQ(rows->index(1, 0).data().toString(), QStringLiteral("000010"));
  EXPECT_TRUE(rows->index(1, 1).data().toString().startsWith(QStringLiteral(" 41 00 42 00 43 00")))
      << rows->index(1, 1).data().toString().toStdString();
  EXPECT_TRUE(rows->index(1, 2).data().toString().startsWith(QStringLiteral("ABC")));
  // The capture buffer is another buffer.
  EXPECT_FALSE(tables[1]->model()->index(1, 2).data().toString().startsWith(QStringLiteral("ABC")));
}

TEST_F(MonitorTest, TheSendCommandTabSendsThroughTheChosenProtocol) {
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 protocol.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(protocol->put_Script(Bstr(u"kit").Get()), S_OK);
  QDialog* window = OpenMonitor();
  ASSERT_NE(window, nullptr);
  QTabBar* tabs = platform::test::Control<QTabBar>(window, 229);
  // The count is exact here because the send page is expected to be the sixth and last tab.
  ASSERT_EQ(tabs->count(), 6);
  EXPECT_EQ(tabs->tabText(5), QStringLiteral("Send Command"));
  tabs->setCurrentIndex(5);

  auto* protocols = platform::test::Control<QComboBox>(window, 237);
  auto* commands = platform::test::Control<QComboBox>(window, 239);
  ASSERT_NE(protocols, nullptr);
  ASSERT_NE(commands, nullptr);
  EXPECT_EQ(protocols->count(), 1);
  EXPECT_EQ(protocols->itemText(0), QStringLiteral("Fake Protocol"));
  EXPECT_EQ(platform::test::Control<QPlainTextEdit>(window, 238)->toPlainText(),
            QStringLiteral("A protocol of the test kit"));
  // Sorted by name, each with its index in the protocol's table.
  ASSERT_EQ(commands->count(), 3);
  EXPECT_EQ(commands->itemText(0), QStringLiteral("Blank"));
  EXPECT_EQ(commands->itemText(1), QStringLiteral("BufferChange"));
  EXPECT_EQ(commands->itemText(2), QStringLiteral("Frame"));
  // The list is sorted, so an entry's position says nothing about the command. "Frame" stands at
  // position 2 but is number 1 in the protocol's table, and that number travels as the item's
  // data.
  EXPECT_EQ(commands->itemData(2).toInt(), 1);
  EXPECT_EQ(platform::test::Control<QPlainTextEdit>(window, 240)->toPlainText(),
            QStringLiteral("Blank the sign"));

  QPlainTextEdit* lines = platform::test::Control<QPlainTextEdit>(window, 241);
  ASSERT_NE(lines, nullptr);
  // The first line has the form name=value and the second has no equals sign. The send has to go
  // through with both present.
  lines->setPlainText(QStringLiteral("Text=Hello\r\nBad"));
  // 201 is also "Clear Rx" of the Text and Hex pages: the send page's own.
  platform::test::Control<QPushButton>(lines->parentWidget(), 201)->click();
  Bstr log;
  ASSERT_EQ(Probe()->ProtocolLog(log.Out()), S_OK);
  const std::u16string entries(log.Get(), SysStringLen(log.Get()));
  // The semicolon is the separator that the kit's log puts after each entry, so this matches only
  // an entry that ends right after "kit".
  EXPECT_NE(entries.find(u"protocol:send:kit;"), std::u16string::npos)
      << QString::fromStdU16String(entries).toStdString();
}

// A page used on its own: a modal Activate runs it as a dialog of its own,
// live on the stream's events, and the operator's close box ends it well.
TEST_F(MonitorTest, EachPageRunsAsAModalDialogOfItsOwn) {
  // Pairs each page class with the id of one control that proves its own content was built.
  struct Case {
    const char16_t* progId;
    int control;
  };
  const Case cases[] = {{u"ZLStreams.ZLSPPMonitor", 221},
                        {u"ZLStreams.ZLSPPMntrEvents", 236},
                        {u"ZLStreams.ZLSPPMntrBuffer", 222},
                        {u"ZLStreams.ZLSPPSendCmd", 237}};
  for (const Case& row : cases) {
    SCOPED_TRACE(QString::fromUtf16(row.progId).toStdString());
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(row.progId, &clsid), S_OK);
    ComPtr<IZLSPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertyPage,
                               page.ReleaseAndGetVoidAddressOf()),
              S_OK);
    RECT area{0, 0, 300, 200};
    // Without objects the page must refuse at once; a modal dialog opened here would wait for an
    // operator, since no script is running yet.
    EXPECT_EQ(page->Activate(nullptr, &area, TRUE), E_POINTER);
    // The buffer page also needs to be told which buffer to show, and gets it as a named property
    // before the stream is set.
    if (row.control == 222) {
      CLSID bufferClass{};
      ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &bufferClass), S_OK);
      Variant buffer;
      ASSERT_EQ(CoCreateInstance(bufferClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 reinterpret_cast<void**>(&buffer.pdispVal)),
                S_OK);
      // The type is set only after the creation succeeded, so a failed one leaves the variant
      // empty instead of holding a type without an object.
      buffer.vt = VT_DISPATCH;
      Variant key(u"MonitorBufferName");
      ASSERT_EQ(page->PutNamedProperty(&key, buffer), S_OK);
    }
    IUnknown* objects[] = {stream_.Get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    bool shown = false;
    QString received;
    const HRESULT hr = platform::test::RunWithDialog(
        [&] { return page->Activate(nullptr, &area, TRUE); },
        {platform::test::Do([&](QDialog& dialog) {
           shown = dialog.findChild<QWidget*>(QString::number(row.control)) != nullptr &&
                   !dialog.windowTitle().isEmpty() && dialog.width() > 0;
           // Runs inside the modal dialog's loop, which shows that the page takes the stream's
           // events while Activate has not yet returned.
           Receive({'x', 'y', 'z'});
           // Only the monitor page has a view 221; for the other pages received stays empty and is
           // not compared.
           if (auto* view = dialog.findChild<QPlainTextEdit*>(QStringLiteral("221")))
             received = view->toPlainText();
         }),
         platform::test::Reject()});
    // A page closed by the operator answers S_OK, unlike a modal sheet, whose Open answers
    // S_FALSE.
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(shown);
    if (row.control == 221) {
      EXPECT_EQ(received, QStringLiteral("xyz"));
    }
    // The end of the dialog does not end the page's hold on the stream. Monitoring is expected to
    // stay on until the page has been deactivated and released below.
    EXPECT_TRUE(Monitoring());
    // The dialog took the page's widget with it: the page is made afresh in a window.
    QWidget host;
    ASSERT_EQ(page->Activate(platform::HwndFromWidget(&host), &area, FALSE), S_OK);
    EXPECT_NE(host.findChild<QWidget*>(QString::number(row.control)), nullptr);
    page->Deactivate();
    page.Reset();
    EXPECT_FALSE(Monitoring());
  }
}

// The buffer page alone on a buffer (512 characters, its smallest size), told of changes as the
// stream tells its sinks: each change redraws the rows it covers, once, and
// values that do not fit 32-bit arithmetic redraw nothing.
TEST_F(MonitorTest, TheBufferPageRedrawsTheRowsAChangeCovers) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &clsid), S_OK);
  ComPtr<IZLSBuffer> buffer;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSBuffer,
                             buffer.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The letters A to Y fill rows 0 and 1 and half of row 2, so row 2 shows both set and empty
  // characters.
  ASSERT_EQ(buffer->SetString(0, 25, Bstr(u"ABCDEFGHIJKLMNOPQRSTUVWXY").Get(), VARIANT_FALSE), S_OK);
  LONG size = 0;
  ASSERT_EQ(buffer->get_Size(&size), S_OK);
  ASSERT_EQ(size, 512);

  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPPMntrBuffer", &clsid), S_OK);
  ComPtr<IZLSPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertyPage,
                             page.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Variant held;
  held.vt = VT_DISPATCH;
  held.pdispVal = buffer.Get();
  // The variant is given a bare pointer and releases it when it is cleared, so it needs a
  // reference of its own beside the one that buffer holds.
  buffer->AddRef();
  Variant key(u"MonitorBufferName");
  ASSERT_EQ(page->PutNamedProperty(&key, held), S_OK);
  // On the kit's transport itself, whose connection point lists its sinks.
  ASSERT_EQ(CLSIDFromProgID(u"ZLSTestKit.FakeTransportA", &clsid), S_OK);
  ComPtr<IZLStream> transport;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             transport.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* objects[] = {transport.Get()};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  QWidget host;
  RECT area{0, 0, 600, 200};
  ASSERT_EQ(page->Activate(platform::HwndFromWidget(&host), &area, FALSE), S_OK);
  QTableView* view = platform::test::Control<QTableView>(&host, 222);
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* rows = view->model();
  // At ten characters a row, 512 characters make 51 full rows and a last one of 2. Row 2 starts at
  // character 20 with U to Y; the five empty characters after them show as 00 00 in hex and as
  // dots in the text.
  ASSERT_EQ(rows->rowCount(), 52);
  EXPECT_EQ(rows->index(2, 0).data().toString(), QStringLiteral("000020"));
  EXPECT_EQ(rows->index(2, 1).data().toString(),
            QStringLiteral(" 55 00 56 00 57 00 58 00 59 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(rows->index(2, 2).data().toString(), QStringLiteral("UVWXY....."));

  // The page's sink: the only one on the transport.
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(transport->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.ReleaseAndGetAddressOf()), S_OK);
  CONNECTDATA connection{};
  // The enumerator hands out the sink with a reference that the caller owns, so it is released as
  // soon as the dispatch interface has been obtained.
  ASSERT_EQ(connections->Next(1, &connection, nullptr), S_OK);
  ComPtr<IDispatch> sink;
  connection.pUnk->QueryInterface(IID_IDispatch, sink.ReleaseAndGetVoidAddressOf());
  connection.pUnk->Release();
  ASSERT_TRUE(sink);

  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSProtocolCommand", &clsid), S_OK);
  struct Case {
    LONG id;
    Variant offset, length;
    HRESULT result;
    std::vector<std::pair<int, int>> redrawn;
  };
  // Rows run from offset / 10 to (offset + length) / 10, kept within the last row, 51. Offset 5
  // with length 10 gives rows 0 to 1, and so does 0 with 10, as the end value 10 lies in row 1.
  // Offset 505 with length 100 ends at 605 and is cut to 50 to 51. The two huge values add up to
  // more than 32 bits hold and redraw nothing, text as an offset is refused, and command 9 is not
  // a buffer change.
  const Case cases[] = {
      {10000, Variant(LONG{5}), Variant(LONG{10}), S_OK, {{0, 1}}},
      {10000, Variant(LONG{0}), Variant(LONG{10}), S_OK, {{0, 1}}},
      {10000, Variant(LONG{505}), Variant(LONG{100}), S_OK, {{50, 51}}},
      {10000, Variant(LONG{2147483000}), Variant(LONG{2147483000}), S_OK, {}},
      {10000, Variant(u"abc"), Variant(LONG{10}), E_INVALIDARG, {}},
      {9, Variant(LONG{0}), Variant(LONG{10}), S_OK, {}},
  };
  for (const Case& c : cases) {
    ComPtr<IZLSProtocolCommand> command;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSProtocolCommand,
                               command.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(command->put_Params(Variant(u"Buffer"), held), S_OK);
    ASSERT_EQ(command->put_Params(Variant(u"Offset"), c.offset), S_OK);
    ASSERT_EQ(command->put_Params(Variant(u"Length"), c.length), S_OK);
    // Each signal adds one pair, so the comparison also fails when the right rows are redrawn
    // twice.
    std::vector<std::pair<int, int>> redrawn;
    const auto connection = QObject::connect(
        rows, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& first, const QModelIndex& last) { redrawn.emplace_back(first.row(), last.row()); });
    // Dispatch arguments are passed in reverse order: the command's id is the first parameter and
    // stands last in the array. The array only borrows the command, which its ComPtr keeps alive
    // during the call.
    VARIANTARG args[2];
    args[1].vt = VT_I4;
    args[1].lVal = c.id;
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = command.Get();
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(sink->Invoke(DISPID_ZLSE_ONPROTOCOLCOMMAND, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
              c.result)
        << c.id;
    // The slot writes to this round's local vector, so it must be gone before the vector is.
    QObject::disconnect(connection);
    EXPECT_EQ(redrawn, c.redrawn) << c.id;
  }
  sink.Reset();
  page->Deactivate();
}

// The tabs follow the monitor's level; the frame and the pages follow the
// window's size; the caption follows the stream, whichever thread changes it.
TEST_F(MonitorTest, TheSheetFollowsItsLevelItsSizeAndTheStream) {
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 protocol.ReleaseAndGetAddressOf()),
            S_OK);
  struct Case {
    LONG level;
    QStringList tabs;
  };
  // Each level shows the tabs of the lower ones and adds its own. The level 5 row must stay in the
  // table, because the checks on size, caption and reopening run only for it.
  const Case cases[] = {
      {0, {QStringLiteral("Text")}},
      {2, {QStringLiteral("Text"), QStringLiteral("Hex"), QStringLiteral("Events")}},
      {5,
       {QStringLiteral("Text"), QStringLiteral("Hex"), QStringLiteral("Events"),
        QStringLiteral("Display Buffer"), QStringLiteral("Capture Buffer"), QStringLiteral("Send Command")}},
  };
  for (const Case& c : cases) {
    ComPtr<IZLSPropertySheet> monitor = NewMonitor();
    ASSERT_EQ(monitor->put_Advanced(c.level), S_OK);
    IUnknown* objects[] = {stream_.Get()};
    ASSERT_EQ(monitor->SetObjects(objects, 1), S_OK);
    // The same search for the new window as in OpenMonitor, written out because the level has to
    // be set between creating the monitor and opening it, and the monitor is used again
    // afterwards.
    const std::vector<QWidget*> before = Windows();
    ASSERT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
    monitors_.push_back(monitor);
    QDialog* window = nullptr;
    for (QWidget* widget : Windows()) {
      if (std::find(before.begin(), before.end(), widget) == before.end()) window = qobject_cast<QDialog*>(widget);
    }
    ASSERT_NE(window, nullptr);
    QTabBar* tabs = platform::test::Control<QTabBar>(window, 229);
    ASSERT_NE(tabs, nullptr);
    QStringList shown;
    for (int tab = 0; tab < tabs->count(); ++tab) shown << tabs->tabText(tab);
    EXPECT_EQ(shown, c.tabs) << c.level;
    EXPECT_EQ(monitor->Show(3), E_INVALIDARG);
    // The smaller sheets have shown their tabs and are closed at once, deletion included, so that
    // the next round starts without them.
    if (c.level != 5) {
      window->reject();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      continue;
    }

    window->resize(700, 500);
    QCoreApplication::processEvents();
    QWidget* frame = platform::test::Control<QWidget>(window, 210);
    ASSERT_NE(frame, nullptr);
    // The frame keeps 12 pixels free at the left, right and bottom and 42 at the top: 700 - 2 * 12
    // is 676, and 500 - 42 - 12 is 446.
    EXPECT_EQ(frame->geometry(), QRect(12, 42, 676, 446));
    // Pages carry no id that the test could search for, so each is reached as the parent of one of
    // its controls.
    for (const QWidget* page : {static_cast<QWidget*>(platform::test::Control<QPlainTextEdit>(window, 221)->parentWidget()),
                                static_cast<QWidget*>(platform::test::Control<QTableView>(window, 236)->parentWidget())}) {
      EXPECT_TRUE(frame->geometry().contains(page->geometry())) << page->geometry().x();
    }

    // The stream's events wait for the pages on this thread: serve them until the write is done.
    std::atomic<bool> written{false};
    // put_Name does not return on this thread until the main thread has served the events it
    // raises, which is why the main thread must keep its loop turning instead of joining straight
    // away. The flag is set after the call and so marks it as finished.
    std::thread renamer([this, &written] {
      stream_->put_Name(Bstr(u"north").Get());
      written = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!written && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(written);  // else joining would wait for ever
    renamer.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZLStream Monitoring: Fake Transport A,north,kit"));

    // A closed monitor opens again only on objects given again.
    window->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing lets go of the objects, so the sheet is back in the state of a new one and refuses
    // to open. Giving it the stream again is enough to reuse it; TearDown closes this second
    // window.
    EXPECT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), E_FAIL);
    ASSERT_EQ(monitor->SetObjects(objects, 1), S_OK);
    EXPECT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
  }
}

// The events page alone: the stream's events in the order raised, cleared
// from its context menu, and none kept while the page has no window.
TEST_F(MonitorTest, TheEventsPageLogsInOrderClearsAndSkipsWhileHidden) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPPMntrEvents", &clsid), S_OK);
  ComPtr<IZLSPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertyPage,
                             page.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IUnknown* objects[] = {stream_.Get()};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  QWidget host;
  RECT area{0, 0, 600, 200};
  ASSERT_EQ(page->Activate(platform::HwndFromWidget(&host), &area, FALSE), S_OK);
  QTableView* log = platform::test::Control<QTableView>(&host, 236);
  ASSERT_NE(log, nullptr);
  // Gives each row as "id parameters". The lambda copies the table pointer as it is now, so it
  // must not be called after the page has been activated a second time.
  const auto rows = [log] {
    QStringList seen;
    for (int row = 0; row < log->model()->rowCount(); ++row)
      seen << log->model()->index(row, 1).data().toString() + QLatin1Char(' ') +
                  log->model()->index(row, 3).data().toString();
    return seen;
  };

  ASSERT_EQ(stream_->Open(), S_OK);
  QCoreApplication::processEvents();
  // Taken as the mark that divides the opening's events from those of the block received next; the
  // first of them has to be 1501.
  const QStringList opened = rows();
  ASSERT_FALSE(opened.isEmpty());
  EXPECT_TRUE(opened.front().startsWith(QStringLiteral("1501"))) << opened.join(u'|').toStdString();
  // A block received: its monitor event, then its counter, after the opening.
  Receive({'A'});
  const QStringList after = rows();
  const qsizetype monitored = after.indexOf(QRegularExpression(QStringLiteral("^1506 varData=A,.*")));
  const qsizetype counted = after.indexOf(QStringLiteral("1504 lDispid=1006 (BytesReceived)"));
  // indexOf gives -1 for a missing entry, so this one comparison fails both when the event is
  // absent and when it was logged before the opening had finished. Each event is compared with the
  // opening, not with the other.
  EXPECT_GE(monitored, opened.size()) << after.join(u'|').toStdString();
  EXPECT_GE(counted, opened.size()) << after.join(u'|').toStdString();

  // "&Clear Events" from the list's context menu.
  QTimer::singleShot(0, [] {
    // Runs from the menu's own loop while the emit below is still in progress, so the timer has to
    // be queued before the signal. Down selects the first entry and Return triggers it.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    }
  });
  emit log->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(log->model()->rowCount(), 0);

  ASSERT_EQ(page->Deactivate(), S_OK);
  // Received while the page has no window. After the next activation the list must still be empty,
  // so the event was neither logged nor saved up for later.
  Receive({'x'});
  ASSERT_EQ(page->Activate(platform::HwndFromWidget(&host), &area, FALSE), S_OK);
  // Looked up again because the controls belong to one activation; the pointer from the first must
  // not be used any more.
  log = platform::test::Control<QTableView>(&host, 236);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->model()->rowCount(), 0);
  page->Deactivate();
  stream_->Close();
}

}  // namespace
