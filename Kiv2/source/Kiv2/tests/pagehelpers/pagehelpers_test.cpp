// Showing an object's property frame: refused without page support, nothing
// shown when the object gives no pages, and the pages and caption handed to
// the frame (a test hook in its place), their array freed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <string>
#include <vector>

#include "PageHelpers.h"
#include "platform/PlatformInterfaces.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/object.h"
#include "platform/stream.h"

namespace {

constexpr CLSID kPageA = platform::MakeGuid("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");
constexpr CLSID kPageB = platform::MakeGuid("1F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");

// An object naming two pages, or failing to name any.
class PagedObject : public platform::ComObjectRoot<PagedObject>, public ISpecifyPropertyPages {
 public:
  // With ISpecifyPropertyPages in the map, the frame code can query this object for pages; whether
  // it gets any then depends on GetPages.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<ISpecifyPropertyPages>()};
    return map;
  }
  // The array comes from CoTaskMemAlloc because COM has the caller own it and release it with
  // CoTaskMemFree, so a static array or new would not do here. The count is set last, once both
  // ids are in place, and the failing paths leave it untouched.
  HRESULT GetPages(CAUUID* pages) override {
    if (fail) return E_FAIL;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = kPageA;
    pages->pElems[1] = kPageB;
    pages->cElems = 2;
    return S_OK;
  }
  bool fail = false;
};

// ISpecifyPropertyPages is absent from its map, which is what makes the frame call answer
// E_NOINTERFACE.
class PlainObject : public platform::ComObjectRoot<PlainObject>, public IPersist {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPersist>()};
    return map;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = kPageA;
    return S_OK;
  }
};

// The object with its first reference.
template <class T>
platform::ComPtr<platform::ComObject<T>> Make() {
  platform::ComObject<T>* raw = nullptr;
  EXPECT_EQ(platform::ComObject<T>::CreateInstance(&raw), S_OK);
  platform::ComPtr<platform::ComObject<T>> object;
  object = raw;
  return object;
}

struct HookCall {
  std::u16string caption;
  std::vector<CLSID> pages;
  // Holds no reference; the test only compares the address while the object is still alive.
  IUnknown* object;
};

TEST(PageHelpers, ShowObjectPropertyFrame) {
  std::vector<HookCall> calls;
  // S_FALSE differs from the S_OK expected when there are no pages, so seeing it come back shows
  // that the hook's own result reached the caller.
  SetPropertyFrameHookForTest([&](QWidget*, const OLECHAR* caption, IUnknown* object,
                                  const std::vector<CLSID>& pages) {
    calls.push_back({caption, pages, object});
    return S_FALSE;
  });
  QWidget owner;
  auto plain = Make<PlainObject>();
  IUnknown* plainUnknown = static_cast<IPersist*>(plain.Get());
  EXPECT_EQ(ShowObjectPropertyFrame(&owner, plainUnknown, u"Element"), E_NOINTERFACE);
  auto paged = Make<PagedObject>();
  IUnknown* pagedUnknown = static_cast<ISpecifyPropertyPages*>(paged.Get());
  // GetPages now returns E_FAIL, yet the call is expected to give S_OK. The empty list afterwards
  // covers both this call and the E_NOINTERFACE one.
  paged->fail = true;
  EXPECT_EQ(ShowObjectPropertyFrame(&owner, pagedUnknown, u"Element"), S_OK);
  EXPECT_TRUE(calls.empty());

  paged->fail = false;
  EXPECT_EQ(ShowObjectPropertyFrame(&owner, pagedUnknown, u"Element"), S_FALSE);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caption, u"Element");
  ASSERT_EQ(calls[0].pages.size(), 2u);
  // Checked by position, since the pages must arrive in the order GetPages wrote them.
  EXPECT_TRUE(IsEqualCLSID(calls[0].pages[0], kPageA));
  EXPECT_TRUE(IsEqualCLSID(calls[0].pages[1], kPageB));
  EXPECT_EQ(calls[0].object, pagedUnknown);
  // The hook refers to the local calls vector, so it must be removed before the test returns.
  SetPropertyFrameHookForTest({});
}

TEST(PageHelpers, BoldFontKeepsTheFace) {
  QLabel label;
  QFont font(QStringLiteral("Sans"), 11);
  label.setFont(font);
  const QFont bold = BoldFontOf(&label);
  EXPECT_TRUE(bold.bold());
  EXPECT_EQ(bold.pointSize(), 11);
  // Compared with the label's own font rather than with "Sans", so the check holds whatever family
  // the label reports.
  EXPECT_EQ(bold.family(), label.font().family());
}

}  // namespace
