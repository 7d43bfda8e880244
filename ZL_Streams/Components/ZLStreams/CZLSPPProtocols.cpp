/*
 * Builds a checklist from the classes registered in a component category and turns each toggle
 * into an immediate call on the stream. LoadPage reads the mode, lets Fill build the rows, and
 * connects the signals last, so nothing done while filling reaches OnToggled. Later a toggle goes
 * to OnToggled, a double click or the context menu to ConfigureSelected. Both map the row through
 * protocols_ to a CLSID and then to the ProgID by which the stream is asked. The stream itself is
 * not stored but queried from the page's objects at each use.
 */
#include "CZLSPPProtocols.h"

#include <QMenu>
#include <QVBoxLayout>

#include <string>

#include "CZLSCheckListBox.h"
#include "CategoryClassCache.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/errors.h"
#include "platform/conversions.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPPProtocols.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPPProtocols",
    .friendlyName = u"CZLSPPProtocols Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 122, .titleId = 123, .docStringId = 125, .helpFileId = 124};

constexpr int kListId = 222;

// The ProgID a protocol class is known by, or null.
Bstr ProgIdOf(const CLSID& clsid) {
  // Starts as null so that the free below can run on every path: CoTaskMemFree ignores null. The
  // text comes from the task allocator, so it is copied into a BSTR that the result owns.
  LPOLESTR text = nullptr;
  Bstr progId;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &text)) && text) progId.Attach(SysAllocString(text));
  CoTaskMemFree(text);
  return progId;
}

// Treats a failed lookup as "not carried", so callers need to test just the pointer.
ComPtr<IZLSProtocol> CarriedProtocol(IZLStream& stream, const Bstr& progId) {
  ComPtr<IZLSProtocol> protocol;
  if (FAILED(stream.GetProtocol(Variant(progId.Get()), protocol.ReleaseAndGetAddressOf())))
    protocol.Reset();
  return protocol;
}

// Puts the system's message for hr on its own line under the given sentence.
std::u16string FailureText(std::u16string_view what, HRESULT hr) {
  return std::u16string(what) + u"\r\n" + platform::GetSystemMessageText(hr);
}

}  // namespace

CZLSPPProtocols::CZLSPPProtocols() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPProtocols::Registration() noexcept {
  return kRegistration;
}

HRESULT CZLSPPProtocols::AcceptObjects(std::span<IUnknown* const> objects) {
  return AcceptOneStream(objects);
}

// Without a stream there is nothing to list, so the page refuses to open.
HRESULT CZLSPPProtocols::CheckActivate(BOOL) { return Stream() ? S_OK : E_POINTER; }

// Returns null when there are no objects or the first one is not a stream; each caller tests for
// that.
ComPtr<IZLStream> CZLSPPProtocols::Stream() const {
  ComPtr<IZLStream> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPProtocols::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* list = new CZLSCheckListBox(page);
  // LoadPage finds the list again by this id.
  platform::SetControlId(list, kListId);
  list->setGeometry(platform::DialogUnitsToPixelsX(7), platform::DialogUnitsToPixelsY(7),
                    platform::DialogUnitsToPixelsX(186), platform::DialogUnitsToPixelsY(106));
  return page;
}

void CZLSPPProtocols::LoadPage(QWidget& page) {
  ComPtr<IZLStream> stream = Stream();
  auto* list = platform::FindControl<CZLSCheckListBox>(&page, kListId);
  if (!stream || !list) return;
  // Single-protocol mode is the default: a property that is missing or does not convert to a
  // number leaves it so. A VT_BOOL of VARIANT_TRUE converts to -1, which counts as true because
  // the test is for nonzero.
  multiProtocol_ = false;
  Variant multi;
  if (SUCCEEDED(GetSheetNamedProperty(u"MultiProtocol", multi.Out())) &&
      SUCCEEDED(VariantChangeType(&multi, &multi, 0, VT_I4)))
    multiProtocol_ = multi.lVal != 0;
  Fill(*stream, *list);

  // The page widget is the context object, so the connection and the pointers it captured end with
  // the widget.
  QObject::connect(list, &CZLSCheckListBox::toggled, &page,
                   [this, list](int index, bool ticked) { OnToggled(*list, index, ticked); });
  // The row passed by the signal is dropped, because ConfigureSelected works on the list's current
  // row.
  QObject::connect(list, &CZLSCheckListBox::itemDoubleClicked, &page,
                   [this, list](int) { ConfigureSelected(*list); });
  page.setContextMenuPolicy(Qt::CustomContextMenu);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // Shared by the page and the list. exec returns null when the menu is dismissed, so the
  // comparison fails and nothing opens.
  const auto showMenu = [this, list](QWidget* from, const QPoint& at) {
    QMenu menu(from);
    QAction* properties = menu.addAction(QStringLiteral("&Properties"));
    properties->setObjectName(QStringLiteral("207"));
    if (menu.exec(from->mapToGlobal(at)) == properties) ConfigureSelected(*list);
  };
  QObject::connect(&page, &QWidget::customContextMenuRequested, &page,
                   [&page, showMenu](const QPoint& at) { showMenu(&page, at); });
  QObject::connect(list, &QWidget::customContextMenuRequested, list,
                   [list, showMenu](const QPoint& at) { showMenu(list, at); });
}

// Keeps the rows and protocols_ in step: row i is protocols_[i]. Every reason to skip a class is
// tested before either one grows. If the second of three classes has no ProgID, rows 0 and 1 stand
// for the first and the third.
void CZLSPPProtocols::Fill(IZLStream& stream, CZLSCheckListBox& list) {
  list.Clear();
  protocols_.clear();
  for (const CLSID& clsid : CategoryClassCache(CATID_ZLSProtocol)) {
    const Bstr progId = ProgIdOf(clsid);
    if (progId.IsNull()) continue;
    // The stream's own instance is asked first: finding one sets the tick and also saves creating
    // an object.
    ComPtr<IZLSProtocol> protocol = CarriedProtocol(stream, progId);
    const bool carried = static_cast<bool>(protocol);
    // A class the stream does not carry is created just to read its type name and is released at
    // the end of the pass.
    if (!protocol &&
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSProtocol,
                                protocol.ReleaseAndGetVoidAddressOf())))
      continue;
    Bstr typeName;
    if (!protocol || FAILED(protocol->get_TypeName(typeName.Out())) || typeName.IsNull()) continue;
    list.AddItem(QString::fromUtf16(typeName.Get(), SysStringLen(typeName.Get())), carried);
    protocols_.push_back(clsid);
  }
}

// Compares the tick with what the stream carries now and acts only where they differ. Carried and
// unticked removes, not carried and ticked adds, and a toggle that already matches the stream
// changes nothing.
void CZLSPPProtocols::OnToggled(CZLSCheckListBox& list, int index, bool ticked) {
  MarkDirty();
  if (index < 0 || static_cast<size_t>(index) >= protocols_.size()) return;
  ComPtr<IZLStream> stream = Stream();
  if (!stream) return;
  const Bstr progId = ProgIdOf(protocols_[static_cast<size_t>(index)]);
  if (progId.IsNull()) return;
  const bool carried = static_cast<bool>(CarriedProtocol(*stream, progId));
  if (carried && !ticked) {
    stream->RemoveProtocol(Variant(progId.Get()));
    return;
  }
  if (carried || !ticked) return;

  // The protocol is added first, so that a failed add never leaves the
  // stream without the protocols it had.
  ComPtr<IZLSProtocol> added;
  const HRESULT hr = stream->AddProtocol(progId.Get(), added.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    // Takes the tick back, so that the list again shows what the stream carries, before the
    // message box holds up the user.
    list.SetTicked(index, false);
    list.viewport()->update();
    const std::u16string text =
        FailureText(u"The protocol could not be added to the stream.", hr);
    MessageBoxW(platform::HwndFromWidget(list.window()), text.c_str(), u"Protocol List",
                MB_OK | MB_ICONERROR);
    return;
  }
  // Reached only after a successful add, so the stream has the new protocol before the others go.
  if (!multiProtocol_) RemoveOthers(*stream, progId, list, index);
}

// Works in two passes: first collect the others, then remove them. Removing inside the first loop
// could shift the positions that GetProtocol is being asked for.
void CZLSPPProtocols::RemoveOthers(IZLStream& stream, const Bstr& keep, CZLSCheckListBox& list,
                                   int keptIndex) {
  const ComPtr<IZLSProtocol> kept = CarriedProtocol(stream, keep);
  std::vector<ComPtr<IZLSProtocol>> others;
  LONG count = 0;
  if (SUCCEEDED(stream.get_ProtocolCount(&count))) {
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLSProtocol> protocol;
      // The kept protocol is told apart by its interface pointer, not by its name.
      if (SUCCEEDED(stream.GetProtocol(Variant(i), protocol.ReleaseAndGetAddressOf())) &&
          protocol && protocol.Get() != kept.Get())
        others.push_back(protocol);
    }
  }
  for (const ComPtr<IZLSProtocol>& other : others) {
    Bstr id;
    if (SUCCEEDED(other->get_ProtocolID(id.Out())) && !id.IsNull())
      stream.RemoveProtocol(Variant(id.Get()));
  }
  // Brings the ticks into line with the stream: the kept row alone stays as it is.
  for (int i = 0; i < list.Count(); ++i) {
    if (i != keptIndex) list.SetTicked(i, false);
  }
  list.viewport()->update();
}

HRESULT CZLSPPProtocols::ConfigureSelected(CZLSCheckListBox& list) {
  ComPtr<IZLStream> stream = Stream();
  if (!stream) return E_POINTER;
  // No current row becomes -1, which the range check below turns into E_INVALIDARG.
  const int index = list.currentIndex().isValid() ? list.currentIndex().row() : -1;
  if (index < 0 || static_cast<size_t>(index) >= protocols_.size()) return E_INVALIDARG;
  const HWND window = platform::HwndFromWidget(PageWidget());
  if (!list.IsTicked(index)) {
    MessageBoxW(window, u"Cannot configure a protocol that is not checked.", u"", MB_OK);
    return S_OK;
  }
  const Bstr progId = ProgIdOf(protocols_[static_cast<size_t>(index)]);
  if (progId.IsNull()) return E_FAIL;
  // The sheet must get the instance the stream carries; settings made on a new one would not reach
  // the stream.
  ComPtr<IZLSProtocol> protocol = CarriedProtocol(*stream, progId);
  if (!protocol) return E_UNEXPECTED;
  CLSID sheetClass{};
  ComPtr<IZLSPropertySheet> sheet;
  if (FAILED(CLSIDFromProgID(u"ZLStreams.ZLSPropertySheet", &sheetClass)) ||
      FAILED(CoCreateInstance(sheetClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                              sheet.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  // A borrowed pointer: protocol holds the reference while the sheet is open.
  IUnknown* objects[] = {protocol.Get()};
  // Each step runs only if the one before it succeeded, and the first failure is what the caller
  // gets.
  HRESULT hr = sheet->SetObjects(objects, 1);
  if (SUCCEEDED(hr)) hr = sheet->put_Title(Bstr(u"Protocol Configuration").Get());
  if (SUCCEEDED(hr)) hr = sheet->put_Advanced(Advanced());
  if (SUCCEEDED(hr)) hr = sheet->Open(window, -1, -1, VARIANT_TRUE);
  return hr;
}

HRESULT CZLSPPProtocols::ApplyPage(QWidget&) {
  // Every tick changed the stream when it was made.
  return S_OK;
}
