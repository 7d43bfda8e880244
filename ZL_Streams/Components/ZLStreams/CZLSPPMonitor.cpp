/*
 * Shows the bytes a stream receives and sends in two views, one above the other, with counters,
 * and passes what is typed in the lower one to the stream. SetObjects starts the watch;
 * CreatePageWidget builds the controls under numeric ids, and LoadPage finds them by those ids and
 * connects them. Events come through the sink: a property change rereads a counter, and monitor
 * data is copied, rendered to text and queued to the view for its direction. MonitorPageWidget
 * places the views and lets the operator move the boundary between them.
 */
#include "CZLSPPMonitor.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <map>

#include "CZLSMonitorView.h"
#include "MonitorText.h"
#include "VariantBytes.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"

using platform::ComPtr;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPPMonitor.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPPMonitor",
    .friendlyName = u"CZLSPPMonitor Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 114, .titleId = 115, .docStringId = 117, .helpFileId = 116};

constexpr int kClearRxId = 201;
constexpr int kClearTxId = 202;
constexpr int kReceiveViewId = 221;
constexpr int kSendViewId = 222;
constexpr int kReceivedId = 230;
constexpr int kSentId = 231;
constexpr int kStartBytesId = 232;
constexpr ULONG kMonitorByteLimit = 65536;

// The page's widget: it places the two views and runs the splitter between
// them.
class MonitorPageWidget final : public QWidget {
 public:
  // Without mouse tracking, moves arrive only while a button is down, and the cursor would not
  // change over the gap.
  explicit MonitorPageWidget(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

  void SetViews(QWidget* receive, QWidget* send) {
    receive_ = receive;
    send_ = send;
    Layout();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Layout(); }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && InGap(event->position().toPoint())) {
      dragging_ = true;
      lastY_ = event->position().toPoint().y();
    }
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (dragging_ && receive_ && send_) {
      // The distance is taken from the last move, not from the press: going from 100 to 104 and on
      // to 110 passes on 4 and then 6. ratio_ is left alone during the drag and is taken when the
      // pointer leaves the gap.
      const SplitterMove move = DragSplitter({receive_->geometry(), send_->geometry()},
                                             at.y() - lastY_);
      lastY_ = at.y();
      receive_->setGeometry(move.views.receive);
      send_->setGeometry(move.views.send);
      if (move.dragEnds) dragging_ = false;
      return;
    }
    if (InGap(at)) {
      setCursor(Qt::SizeVerCursor);
      overGap_ = true;
    } else if (overGap_) {
      // Leaving the gap keeps where the operator put the boundary.
      overGap_ = false;
      unsetCursor();
      if (receive_ && send_)
        ratio_ = SplitterRatio({receive_->geometry(), send_->geometry()}, height());
    }
  }

 private:
  bool InGap(const QPoint& at) const {
    if (!receive_ || !send_) return false;
    const QRect receive = receive_->geometry();
    // QRect::bottom() is the last row inside the view, so the gap begins one below it: with a
    // bottom of 99 and a send view starting at 104, rows 100 to 104 count.
    return at.x() >= receive.left() && at.x() <= receive.right() &&
           at.y() >= receive.bottom() + 1 && at.y() <= send_->geometry().top();
  }
  void Layout() {
    if (!receive_ || !send_) return;
    // The row above the views keeps its places, narrowed where the page
    // area ends before the template's right edge.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (control == receive_ || control == send_) continue;
      // The first geometry seen is kept as the control's place, and each layout narrows from that,
      // not from the last result. With a place from 150 to 220, a page 200 wide ends the control
      // at 197, and a page 300 wide gives it 220 again.
      const auto found = places_.find(control);
      const QRect place = found != places_.end() ? found->second
                                                 : places_.emplace(control, control->geometry()).first->second;
      QRect narrowed = place;
      narrowed.setRight(std::min(place.right(), width() - 3));
      // A control with no width left keeps the geometry it has.
      if (narrowed.width() > 0) control->setGeometry(narrowed);
    }
    const MonitorViews views = MonitorViewsLayout(rect(), ratio_);
    receive_->setGeometry(views.receive);
    send_->setGeometry(views.send);
  }

  QPointer<QWidget> receive_;
  QPointer<QWidget> send_;
  std::map<QWidget*, QRect> places_;
  double ratio_ = 0.5;
  bool dragging_ = false;
  bool overGap_ = false;
  int lastY_ = 0;
};

// Reads the signed counter as unsigned, so the display goes on past 2147483647: -1 is shown as
// 4294967295.
QString CounterText(LONG value) { return QString::number(static_cast<ULONG>(value)); }

}  // namespace

HRESULT CZLSPPMonitorSink::OnPropertyChange(LONG dispid) {
  return page_ ? page_->OnPropertyChange(dispid) : S_OK;
}

HRESULT CZLSPPMonitorSink::OnMonitor(const VARIANT& data, LONG, LONG direction,
                                     VARIANT_BOOL unicode, BSTR, BSTR) {
  return page_ ? page_->OnMonitor(data, direction, unicode) : S_OK;
}

CZLSPPMonitor::CZLSPPMonitor() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPMonitor::Registration() noexcept { return kRegistration; }

void CZLSPPMonitor::FinalRelease() noexcept {
  // The stream's Monitor goes back to what this page found.
  stream_.Release();
}

HRESULT CZLSPPMonitor::AcceptObjects(std::span<IUnknown* const> objects) {
  return AcceptOneStream(objects);
}

HRESULT CZLSPPMonitor::SetObjects(ULONG count, IUnknown** objects) {
  if (!objects || count != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStream> stream;
  if (FAILED(objects[0]->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_INVALIDARG;
  // Reached only with a single object that is a stream, so a refused call leaves the earlier watch
  // alone.
  stream_.Watch(stream, this);
  return CZLSPropertyPageImpl::SetObjects(count, objects);
}

HRESULT CZLSPPMonitor::CheckActivate(BOOL) { return stream_ ? S_OK : E_POINTER; }

QWidget* CZLSPPMonitor::CreatePageWidget(QWidget* parent) {
  auto* page = new MonitorPageWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  // The row above the views: across at the dialog's places, as high as the
  // 35 pixels the views leave it.
  auto place = [](QWidget* control, int id, int x, int width) {
    if (id) platform::SetControlId(control, id);
    const int left = platform::DialogUnitsToPixelsX(x);
    // The width is the difference of two converted edges, so rounding cannot move the right edge
    // away from where a neighbour at the same unit begins.
    control->setGeometry(left, 5, platform::DialogUnitsToPixelsX(x + width) - left, 23);
    return control;
  };
  place(new QPushButton(QStringLiteral("Clear &Rx"), page), kClearRxId, 5, 38);
  place(new QPushButton(QStringLiteral("Clear &Tx"), page), kClearTxId, 45, 38);
  auto* startLabel = new QLabel(QStringLiteral("&Start Chars:"), page);
  place(startLabel, 0, 87, 38);
  auto* start = new QLineEdit(page);
  place(start, kStartBytesId, 125, 45);
  startLabel->setBuddy(start);
  // The counters say which way their bytes went; each label's key goes to
  // its own view.
  auto* receivedLabel = new QLabel(QStringLiteral("&Rx: "), page);
  place(receivedLabel, 0, 173, 16);
  place(new QLabel(page), kReceivedId, 190, 40);
  auto* sentLabel = new QLabel(QStringLiteral("&Tx:"), page);
  place(sentLabel, 0, 232, 13);
  place(new QLabel(page), kSentId, 246, 40);
  auto* receive = new CZLSMonitorView(page);
  platform::SetControlId(receive, kReceiveViewId);
  receive->SetCaption(QStringLiteral("Rx"));
  auto* send = new CZLSMonitorView(page);
  platform::SetControlId(send, kSendViewId);
  send->SetCaption(QStringLiteral("Tx"));
  receivedLabel->setBuddy(receive);
  sentLabel->setBuddy(send);
  // Comes last, because the first Layout records where the row's controls stand and needs them
  // placed.
  page->SetViews(receive, send);
  return page;
}

void CZLSPPMonitor::LoadPage(QWidget& page) {
  receive_ = platform::FindControl<CZLSMonitorView>(&page, kReceiveViewId);
  send_ = platform::FindControl<CZLSMonitorView>(&page, kSendViewId);
  auto* start = platform::FindControl<QLineEdit>(&page, kStartBytesId);
  auto* clearRx = platform::FindControl<QPushButton>(&page, kClearRxId);
  auto* clearTx = platform::FindControl<QPushButton>(&page, kClearTxId);
  if (!receive_ || !send_ || !start || !clearRx || !clearTx) return;
  const bool hex = Advanced() == 1;
  receive_->SetHex(hex);
  send_->SetHex(hex);
  // Connected before the text is set, so that a change made by setText already runs
  // ReadStartBytes.
  QObject::connect(start, &QLineEdit::textChanged, &page,
                   [this](const QString& text) { ReadStartBytes(text); });
  start->setText(QStringLiteral("13 22"));
  // Covers a box that already held this text, for which textChanged is not emitted.
  ReadStartBytes(start->text());
  // The lambdas hold the view itself, and the view is also the connection's context, so the
  // connection ends with it.
  CZLSMonitorView* receive = receive_;
  CZLSMonitorView* send = send_;
  QObject::connect(clearRx, &QPushButton::clicked, receive, [receive] { receive->clear(); });
  QObject::connect(clearTx, &QPushButton::clicked, send, [send] { send->clear(); });
  // Only what is typed into the send view goes out.
  QObject::connect(send, &CZLSMonitorView::typed, &page, [this](int code) {
    if (stream_) stream_->WriteChar(static_cast<USHORT>(code));
  });
}

void CZLSPPMonitor::ReadStartBytes(const QString& text) {
  // New start bytes affect later data only; what the views already show is not rendered again.
  startBytes_ = ParseStartBytes(std::u16string_view(
      reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}

HRESULT CZLSPPMonitor::ApplyPage(QWidget&) { return S_OK; }

HRESULT CZLSPPMonitor::OnPropertyChange(LONG dispid) {
  if (!stream_) return E_POINTER;
  QWidget* page = PageWidget();
  // The event carries only the number of the property, so the value is read from the stream; other
  // properties are ignored.
  if (dispid != DISPID_ZLS_BYTESSENT && dispid != DISPID_ZLS_BYTESRECEIVED) return S_OK;
  LONG value = 0;
  const bool sent = dispid == DISPID_ZLS_BYTESSENT;
  const HRESULT hr = sent ? stream_->get_BytesSent(&value) : stream_->get_BytesReceived(&value);
  if (FAILED(hr) || !page) return S_OK;
  if (auto* label = platform::FindControl<QLabel>(page, sent ? kSentId : kReceivedId))
    label->setText(CounterText(value));
  return S_OK;
}

HRESULT CZLSPPMonitor::OnMonitor(const VARIANT& data, LONG direction, VARIANT_BOOL unicode) {
  // The views are null without a window, and another direction has no view, so such data is
  // dropped.
  CZLSMonitorView* view = direction == ZLS_SEND      ? send_.data()
                          : direction == ZLS_RECEIVE ? receive_.data()
                                                     : nullptr;
  if (!view) return S_OK;
  // VariantToBytes gets a copy, because the event's VARIANT is const here and belongs to the
  // caller.
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantCopy(&copy, &data))) return S_OK;
  BYTE* bytes = nullptr;
  ULONG count = 0;
  VariantToBytes(&copy, &bytes, &count, unicode != VARIANT_FALSE, kMonitorByteLimit);
  VariantClear(&copy);
  // Rendered now, with the start bytes and the mode in force at the event. No bytes give an empty
  // text.
  const QString text =
      bytes ? RenderMonitorBytes(std::span<const BYTE>(bytes, count), startBytes_, Advanced() == 1)
            : QString();
  // The text holds its own characters, so the bytes can go; CoTaskMemFree accepts null.
  CoTaskMemFree(bytes);
  // The view takes the text in its own loop turn, after this event returns.
  QPointer<CZLSMonitorView> target = view;
  // The view is the context, so a queued call is dropped if the view is destroyed first.
  QMetaObject::invokeMethod(
      view, [target, text] { if (target) target->Append(text); }, Qt::QueuedConnection);
  return S_OK;
}
