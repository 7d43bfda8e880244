/*
 * Implements two property pages that share one template and differ in kind, resources and
 * registration. The logged methods write an entry first and then hand over to the base class,
 * whose result they return, so a call appears in the log even when the base rejects it. The
 * remaining overrides give the page its content: it takes exactly one object, shows a single line
 * edit, passes one sheet property to the named store, and can be told to fail on apply for page A.
 */
#include "fake_pages.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <string>

#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "platform/unicode.h"

namespace kit {

// Entries have the form name, colon, call, such as "Apply" after the page's name. Building the
// string may throw, and an exception leaving a noexcept function would end the process, so a
// failed entry is dropped.
template <class T, const platform::TypeInfoObject& C, Kind K>
void FakePage<T, C, K>::Record(std::u16string_view call) noexcept {
  try {
    PageLog(std::u16string(Name()) + u":" + std::u16string(call));
  } catch (...) {
  }
}

template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::SetObjects(ULONG count, IUnknown** objects) {
  Record(u"SetObjects");
  return Base::SetObjects(count, objects);
}

template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::Activate(HWND parent, RECT* rect, BOOL modal) {
  Record(u"Activate");
  return Base::Activate(parent, rect, modal);
}

template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::Apply() {
  Record(u"Apply");
  return Base::Apply();
}

template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::Deactivate() {
  Record(u"Deactivate");
  return Base::Deactivate();
}

// The argument text is built before Record is entered, so Record's own handler does not cover it
// and a second one is needed here. A newVal of 1 is logged as "Advanced=1".
template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::put_Advanced(LONG newVal) {
  try {
    Record(u"Advanced=" + platform::Utf8ToUtf16(std::to_string(newVal)));
  } catch (...) {
  }
  return Base::put_Advanced(newVal);
}

// The size is tested first, so objects[0] is not read from an empty span.
template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::AcceptObjects(std::span<IUnknown* const> objects) {
  return objects.size() == 1 && objects[0] ? S_OK : E_INVALIDARG;
}

template <class T, const platform::TypeInfoObject& C, Kind K>
QWidget* FakePage<T, C, K>::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromUtf16(K == kPageA ? u"FakePageA" : u"FakePageB"));
  auto* layout = new QVBoxLayout(page);
  auto* edit = new QLineEdit(page);
  // LoadPage finds the edit by this id, so both places must use the same number.
  platform::SetControlId(edit, 201);
  layout->addWidget(edit);
  layout->addStretch();
  return page;
}

template <class T, const platform::TypeInfoObject& C, Kind K>
void FakePage<T, C, K>::LoadPage(QWidget& page) {
  platform::Variant read;
  // A failed read leaves the named store untouched, and loading goes on.
  if (SUCCEEDED(this->GetSheetNamedProperty(u"MultiProtocol", read.Out()))) {
    platform::Variant key(u"SiteMultiProtocol");
    this->NamedStore().AccessProperty(&key, &read, false);
  }
  auto* edit = platform::FindControl<QLineEdit>(&page, 201);
  // Passing edit as the context ends the connection when the edit is destroyed. The lambda
  // captures this, so the page object must outlive the edit.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { this->MarkDirty(); });
}

template <class T, const platform::TypeInfoObject& C, Kind K>
HRESULT FakePage<T, C, K>::ApplyPage(QWidget&) {
  // The condition groups as (K == kPageA && PageApplyFails()), so page B returns S_OK whatever the
  // switch says.
  return K == kPageA && PageApplyFails() ? E_INVALIDARG : S_OK;
}

// The template members are defined in this source, so other sources can link to them only through
// these explicit instantiations.
template class FakePage<FakePageA, zl_typeinfo::FakePageA, kPageA>;
template class FakePage<FakePageB, zl_typeinfo::FakePageB, kPageB>;

}  // namespace kit

namespace {

// Resources of the kit module (ZLSTestKit.rc).
constexpr platform::PropertyPageResources kPageAResources{
    .dialogId = 200, .titleId = 201, .docStringId = 203, .helpFileId = 202};
// Page B sets neither a doc string nor a help file; the omitted members take their defaults.
constexpr platform::PropertyPageResources kPageBResources{.dialogId = 210, .titleId = 211};

constexpr platform::ClassRegistration kPageARegistration{
    .progId = u"ZLSTestKit.FakePageA.1",
    .versionIndependentProgId = u"ZLSTestKit.FakePageA",
    .friendlyName = u"FakePageA Object",
    .threadingModel = u"both",
};

constexpr platform::ClassRegistration kPageBRegistration{
    .progId = u"ZLSTestKit.FakePageB.1",
    .versionIndependentProgId = u"ZLSTestKit.FakePageB",
    .friendlyName = u"FakePageB Object",
    .threadingModel = u"both",
};

}  // namespace

// FakePage is the base's injected class name, so its template arguments need not be repeated.
FakePageA::FakePageA() noexcept : FakePage(kPageAResources) {}

const platform::ClassRegistration& FakePageA::Registration() noexcept { return kPageARegistration; }

FakePageB::FakePageB() noexcept : FakePage(kPageBResources) {}

const platform::ClassRegistration& FakePageB::Registration() noexcept { return kPageBRegistration; }
