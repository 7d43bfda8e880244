/*
 * Shows a stream's monitor pages in one window, a tab for each. SetObjects takes the stream and
 * connects the event sink that keeps the caption current. BuildWindow then records the stream's
 * Monitor value before BuildPages creates the pages, because pages may turn it on as soon as they
 * get the stream. The Watches table is shared by all monitor windows and counts those open on each
 * stream, so that OnWindowDestroying restores the value when the last one goes. Tabs and Pages()
 * are filled together, and a tab's index is its page's index.
 */
#include "CZLSPSMonitor.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QTabBar>

#include <map>

#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

// The ProgID differs from the class name: clients create this class as ZLStreams.ZLSPSTools.
constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPSTools.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPSTools",
    .friendlyName = u"CZLSPSMonitor Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr unsigned kDialogId = 130;
constexpr int kTabsId = 229;
constexpr int kPageAreaId = 210;
// The starting size is set here; the dialog record supplies just the font and the caption.
constexpr QSize kWindowSize(500, 370);

constexpr CLSID kMonitorPage = platform::MakeGuid("C4911479-FE45-438E-83A8-19652692D45E");
constexpr CLSID kEventsPage = platform::MakeGuid("22674D1C-1752-45B9-8FEB-9FDB4CE3C7AF");
constexpr CLSID kBufferPage = platform::MakeGuid("DCAFAC9C-37C7-426E-AEE8-2EFC7409AE31");
constexpr CLSID kSendCommandPage = platform::MakeGuid("29AF8507-BDF8-404A-882C-FB5704FE4636");

// One possible tab. A page class can serve two tabs, told apart by pageLevel, which is handed to
// the page as its Advanced value; sheetLevel is compared with the monitor's own.
struct TabRow {
  const char16_t* text;
  const CLSID* page;
  LONG pageLevel;
  LONG sheetLevel;  // present from this level of the monitor
  const char16_t* buffer;  // present only while the stream holds this buffer
};

// The rows stand in tab order. A monitor at level 2 shows Text, Hex and Events; level 5 admits all
// the rows, though the two buffer rows still need their buffer.
constexpr TabRow kTabs[] = {
    {u"Text", &kMonitorPage, 0, 0, nullptr},
    {u"Hex", &kMonitorPage, 1, 1, nullptr},
    {u"Events", &kEventsPage, 0, 2, nullptr},
    {u"Display Buffer", &kBufferPage, 0, 3, u"DisplayBuffer"},
    {u"Capture Buffer", &kBufferPage, 1, 4, u"CaptureBuffer"},
    {u"Send Command", &kSendCommandPage, 0, 5, nullptr},
};

// Which monitor windows watch which stream, and the Monitor value found
// when the first of them opened. Used on the GUI thread only.
struct Watch {
  int windows = 0;
  VARIANT_BOOL found = VARIANT_FALSE;
};
// The keys are plain pointers without a reference; the watched_ member of each counted window
// keeps its stream alive while the entry exists.
std::map<IUnknown*, Watch>& Watches() {
  static std::map<IUnknown*, Watch> watches;
  return watches;
}

// COM returns the same IUnknown pointer for an object whichever interface is asked, so two windows
// on one stream arrive at the same key in Watches.
ComPtr<IUnknown> Identity(IZLStream* stream) {
  ComPtr<IUnknown> identity;
  if (stream) stream->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  return identity;
}

// Lays the pages out again whenever the window's size changes.
class ResizeWatcher final : public QObject {
 public:
  ResizeWatcher(QObject* parent, CZLSPSMonitor* monitor) : QObject(parent), monitor_(monitor) {}
  void Detach() { monitor_ = nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // relayout_ is called without a test, so it must be set before the filter is installed.
    if (event->type() == QEvent::Resize && monitor_) relayout_(monitor_);
    return QObject::eventFilter(watched, event);
  }

 public:
  void (*relayout_)(CZLSPSMonitor*) = nullptr;

 private:
  CZLSPSMonitor* monitor_;
};

// Only ever sets ok to false, so a caller can make several reads and test once at the end. A null
// string from a successful read is empty text, not a failure.
QString StreamText(IZLStream& stream, HRESULT (IZLStream::*read)(BSTR*), bool* ok) {
  Bstr text;
  if (FAILED((stream.*read)(text.Out()))) {
    *ok = false;
    return QString();
  }
  return text.IsNull() ? QString() : QString::fromUtf16(text.Get(), SysStringLen(text.Get()));
}

}  // namespace

HRESULT CZLSPSMonitorSink::OnPropertyChange(LONG) {
  // Any property change refreshes the caption; sheet_ is null once Unadvise has detached the sink.
  if (sheet_) sheet_->UpdateCaption();
  return S_OK;
}

const platform::ClassRegistration& CZLSPSMonitor::Registration() noexcept {
  return kRegistration;
}

// 5 is the highest sheetLevel in kTabs, so the full set of tabs is the default.
HRESULT CZLSPSMonitor::FinalConstruct() noexcept { return put_Advanced(5); }

void CZLSPSMonitor::FinalRelease() noexcept { Unadvise(); }

HRESULT CZLSPSMonitor::SetObjects(IUnknown** ppUnk, LONG nObjects) {
  // ppUnk[0] is used below only after the base class has accepted the array.
  HRESULT hr = CZLSPropertySheetImpl::SetObjects(ppUnk, nObjects);
  if (FAILED(hr)) return hr;
  ComPtr<IZLStream> stream;
  if (FAILED(ppUnk[0]->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  // Ends the connection to the former stream before stream_ and point_ are set anew.
  Unadvise();
  stream_ = stream;
  // Made once and used again for later streams. From here on nothing makes the call fail: without
  // a sink or a connection point the caption just does not follow changes.
  if (!sink_) {
    platform::ComObject<CZLSPSMonitorSink>* sink = nullptr;
    if (SUCCEEDED(platform::ComObject<CZLSPSMonitorSink>::CreateInstance(&sink)))
      sink_ = ComPtr<platform::ComObject<CZLSPSMonitorSink>>(sink);
  }
  ComPtr<IConnectionPointContainer> container;
  if (sink_ && SUCCEEDED(stream->QueryInterface(IID_IConnectionPointContainer,
                                                container.ReleaseAndGetVoidAddressOf())) &&
      SUCCEEDED(container->FindConnectionPoint(DIID__IZLStreamEvents,
                                               point_.ReleaseAndGetAddressOf()))) {
    // Attached before Advise, so that an event arriving at once already finds the sheet.
    sink_->Attach(this);
    if (FAILED(point_->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_))) {
      point_.Reset();
      cookie_ = 0;
    }
  }
  return S_OK;
}

// Detaches the sink first, so that an event still on its way finds no sheet. Can be called again
// without effect, since the connection and the cookie are cleared; SetObjects, OnWindowDestroying
// and FinalRelease all rely on that.
void CZLSPSMonitor::Unadvise() noexcept {
  if (sink_) sink_->Attach(nullptr);
  if (point_ && cookie_) point_->Unadvise(cookie_);
  point_.Reset();
  cookie_ = 0;
}

HRESULT CZLSPSMonitor::Open(HWND hwndParent, LONG lXPos, LONG lYPos, VARIANT_BOOL vbModal) {
  // The window and the Watches table belong to the GUI thread, so a call from another thread is
  // turned away first.
  if (!OnGuiThread("Open")) return E_UNEXPECTED;
  if (Objects().empty()) return E_FAIL;
  return OpenSheet(hwndParent, lXPos, lYPos, vbModal);
}

HRESULT CZLSPSMonitor::BuildWindow(QDialog& window) {
  const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId);
  if (!record) return E_FAIL;
  window.setFont(platform::MapFont(QString::fromStdU16String(record->fontFace), record->fontPoints));
  window.setWindowTitle(QString::fromStdU16String(record->caption));
  window.setSizeGripEnabled(true);
  auto* tabs = new QTabBar(&window);
  platform::SetControlId(tabs, kTabsId);
  tabs_ = tabs;
  auto* frame = new QFrame(&window);
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  platform::SetControlId(frame, kPageAreaId);
  frame_ = frame;
  window.resize(kWindowSize);

  // Monitor as found before the pages turn it on; put back when the window goes.
  if (const ComPtr<IUnknown> identity = Identity(stream_.Get())) {
    Watch& watch = Watches()[identity.Get()];
    // Only the first window on a stream reads the value. By the time a second one opens, the first
    // window's pages may have turned Monitor on, and the value read would be theirs.
    if (watch.windows++ == 0) {
      VARIANT_BOOL found = VARIANT_FALSE;
      stream_->get_Monitor(&found);
      watch.found = found;
    }
    // A separate reference, because SetObjects can replace stream_ while the window is open; the
    // count must go down on the stream where it went up.
    watched_ = stream_;
  }

  BuildPages(window);
  UpdateCaption();
  // Connected after BuildPages, so that adding the tabs does not set off the handler before the
  // pages are active.
  QObject::connect(tabs, &QTabBar::currentChanged, &window, [this](int index) {
    const std::vector<SheetPage> pages = Pages();
    for (size_t i = 0; i < pages.size(); ++i)
      pages[i].page->Show(static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
  });
  // A child of the window, so it is deleted along with it.
  auto* watcher = new ResizeWatcher(&window, this);
  watcher->relayout_ = [](CZLSPSMonitor* monitor) { monitor->LayOut(); };
  window.installEventFilter(watcher);
  platform::CenterOver(&window, Owner());
  // The monitor lives as long as its window: callers keep no reference.
  platform::KeepAliveWhileOpen(&window, SheetIdentity());
  return S_OK;
}

void CZLSPSMonitor::BuildPages(QDialog& window) {
  ClearPages();
  while (tabs_ && tabs_->count() > 0) tabs_->removeTab(0);
  const LONG level = AdvancedLevel();
  for (const TabRow& row : kTabs) {
    // The row needs a higher level than this monitor has.
    if (level < row.sheetLevel) continue;
    Variant buffer;
    // A buffer tab needs the stream to return an object under the buffer's name; an error, another
    // type or a null pointer leaves the tab out.
    if (row.buffer) {
      Variant key(row.buffer);
      if (!stream_ || FAILED(stream_->GetNamedProperty(&key, buffer.Out())) ||
          buffer.vt != VT_DISPATCH || !buffer.pdispVal)
        continue;
    }
    ComPtr<IZLSPropertyPage> page;
    // A page class that is not installed leaves its tab out.
    if (FAILED(CoCreateInstance(*row.page, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertyPage,
                                page.ReleaseAndGetVoidAddressOf())) ||
        !page)
      continue;
    // The level and the buffer are given before SetObjects and Activate, so the page has them when
    // it builds its controls.
    page->put_Advanced(row.pageLevel);
    if (row.buffer) {
      Variant name(u"MonitorBufferName");
      page->PutNamedProperty(&name, buffer);
    }
    // The tab and the page are added together, after the last reason to skip the row, which keeps
    // their indexes equal.
    if (tabs_) tabs_->addTab(QString::fromUtf16(row.text));
    Pages().push_back({page, QSize()});
  }
  std::vector<IUnknown*> objects;
  // Borrowed pointers; Objects() keeps the references during the calls below.
  for (const auto& object : Objects()) objects.push_back(object.Get());
  // The same area as in LayOut. A window of 500 by 370 gives a frame of 476 by 316 at (12, 42)
  // and, inside its border, a page area of 472 by 312 at (14, 44).
  const QRect area = QRect(12, 42, window.width() - 24, window.height() - 54).adjusted(2, 2, -2, -2);
  // A RECT's right and bottom lie one past the last pixel, whereas QRect::right() is the last
  // pixel itself, so they are computed from the width and height: here 14 + 472 = 486.
  RECT rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  const HWND parent = platform::HwndFromWidget(&window);
  const std::vector<SheetPage> pages = Pages();
  for (const SheetPage& entry : pages) {
    // The objects must come before Activate: the Send Command page, for one, refuses to activate
    // without its stream.
    entry.page->SetObjects(static_cast<ULONG>(objects.size()), objects.data());
    entry.page->SetPageSite(static_cast<IPropertyPageSite*>(this));
    entry.page->Activate(parent, &rect, FALSE);
  }
  LayOut();
  // Shows the first tab's page and hides the rest, since the tab handler is not connected yet.
  for (size_t i = 0; i < pages.size(); ++i) pages[i].page->Show(i == 0 ? SW_SHOW : SW_HIDE);
}

void CZLSPSMonitor::LayOut() {
  QDialog* window = Window();
  if (!window) return;
  const QRect frame(12, 42, window->width() - 24, window->height() - 54);
  if (frame_) frame_->setGeometry(frame);
  // The tabs end at 12 + 28 = 40, 2 pixels above the frame.
  if (tabs_) tabs_->setGeometry(12, 12, window->width() - 24, 28);
  const QRect area = frame.adjusted(2, 2, -2, -2);
  RECT rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  const HWND parent = platform::HwndFromWidget(window);
  const std::vector<SheetPage> pages = Pages();
  // Pages are resized by activating them again with the new rectangle, so a page's Activate has to
  // accept repeated calls.
  for (const SheetPage& entry : pages) entry.page->Activate(parent, &rect, FALSE);
}

void CZLSPSMonitor::UpdateCaption() {
  QDialog* window = Window();
  if (!window || !stream_) return;
  // Shared by the three reads below; one failure among them is enough to clear it.
  bool ok = true;
  const QString type = StreamText(*stream_, &IZLStream::get_TypeName, &ok);
  const QString name = StreamText(*stream_, &IZLStream::get_Name, &ok);
  const QString configuration = StreamText(*stream_, &IZLStream::get_Configuration, &ok);
  // A read that fails leaves the caption as it was.
  if (!ok) return;
  window->setWindowTitle(QStringLiteral("ZLStream Monitoring: ") + type + QLatin1Char(',') + name +
                         QLatin1Char(',') + configuration);
}

void CZLSPSMonitor::OnWindowDestroying() {
  // Drops each page's link back to this sheet before the pages themselves are released.
  for (SheetPage& entry : Pages()) entry.page->SetPageSite(nullptr);
  ClearObjects();
  // The pages go first (each puts back the Monitor it found), so that the
  // monitor's own restore below has the last word.
  ClearPages();
  Unadvise();
  if (!watched_) return;
  // The local reference keeps the stream alive up to put_Monitor at the end.
  const ComPtr<IZLStream> stream = std::move(watched_);
  const ComPtr<IUnknown> identity = Identity(stream.Get());
  auto found = Watches().find(identity.Get());
  if (found == Watches().end()) return;
  // On while another monitor window still watches the stream; else as found.
  const bool last = --found->second.windows == 0;
  // With two windows open, closing one takes the count from 2 to 1 and sets Monitor to on, because
  // the closing pages may just have turned it off under the other window. Closing the second
  // reaches 0 and restores the saved value.
  const VARIANT_BOOL restore = last ? found->second.found : VARIANT_TRUE;
  // Erased only after the saved value was copied into restore, since found is invalid from here
  // on.
  if (last) Watches().erase(found);
  stream->put_Monitor(restore);
}
