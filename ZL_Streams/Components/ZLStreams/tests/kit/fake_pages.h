// The kit's pages on the stream family's page base. FakePageA (200 x 120
// dialog units, "Page A") and FakePageB (100 x 60, "Page B") each hold one
// edit (201) that marks the page dirty, accept exactly one object of any
// kind, count their instances and write SetObjects, Activate, Apply,
// Deactivate and the Advanced level they are given to the kit's page log. A's Apply can be told to fail; at each
// activation A copies its sheet's "MultiProtocol" into its own named
// property "SiteMultiProtocol", so a test sees what a page reads through its
// site.
#pragma once

#include "CZLSPropertyPageImpl.h"
#include "ZLSTestKit.h"
#include "kit_probe.h"

namespace kit {

template <class T, const platform::TypeInfoObject& Coclass, Kind K>
class FakePage : public CZLSPropertyPageImpl<T, Coclass> {
  using Base = CZLSPropertyPageImpl<T, Coclass>;

 public:
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Activate(HWND parent, RECT* rect, BOOL modal) override;
  HRESULT Apply() override;
  HRESULT Deactivate() override;
  // Logged as "A:Advanced=<level>".
  HRESULT put_Advanced(LONG newVal) override;

 protected:
  explicit FakePage(platform::PropertyPageResources resources) noexcept : Base(resources) {}

  HRESULT AcceptObjects(std::span<IUnknown* const> objects) override;
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  static const char16_t* Name() noexcept { return K == kPageA ? u"A" : u"B"; }
  void Record(std::u16string_view call) noexcept;

  Counted counted_{K};
};

}  // namespace kit

class FakePageA : public kit::FakePage<FakePageA, zl_typeinfo::FakePageA, kit::kPageA> {
 public:
  FakePageA() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;
};

class FakePageB : public kit::FakePage<FakePageB, zl_typeinfo::FakePageB, kit::kPageB> {
 public:
  FakePageB() noexcept;
  static const platform::ClassRegistration& Registration() noexcept;
};
