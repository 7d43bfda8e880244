// The IPX stream's page "ZLSIpx.ZLSPPIpx" on an IPX stream from ZLSIpx.so,
// hosted under a plain parent with a site that records its status changes.
// Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "ZLSIpx.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/window.h"
#include "registry_support.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/qt_loop.h"
#include "responders.h"

namespace {

using platform::ComObject;
using platform::ComPtr;

constexpr int kSocket = 201;

class RecordingSite : public platform::ComObjectRoot<RecordingSite>, public IPropertyPageSite {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPageSite>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  std::vector<DWORD> statuses;
};

class IpxPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSIPX_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPIpx, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamIpx, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamIpx,
                               stream_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    site_ = ComPtr<ComObject<RecordingSite>>(site);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    stream_.Reset();
    parent_.reset();
    KitRegistry::TearDown();
  }
  HRESULT Activate() {
    IUnknown* objects[] = {stream_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE);
  }
  LONG StoredSocket() {
    LONG socket = -1;
    EXPECT_EQ(stream_->get_Socket(&socket), S_OK);
    return socket;
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamIpx> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(IpxPageTest, TheSocketNumberIsStoredOrTheStreamsRefusalReturned) {
  struct Case {
    const char* typed;
    HRESULT expected;
    LONG stored;
    HRESULT dirty;
  };
  for (const Case& c : {Case{"17000", S_OK, 17000, S_FALSE}, Case{"70000", E_INVALIDARG, 4000, S_OK},
                        Case{"abc", E_INVALIDARG, 4000, S_OK}}) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(stream_->put_Socket(4000), S_OK);
    ASSERT_EQ(Activate(), S_OK);
    QComboBox* socket = platform::test::Control<QComboBox>(parent_.get(), kSocket);
    EXPECT_EQ(socket->currentText(), QStringLiteral("4000"));
    EXPECT_EQ(socket->count(), 80);
    platform::test::BeepCounter beeps;
    socket->setEditText(QString::fromLatin1(c.typed));
    EXPECT_EQ(page_->Apply(), c.expected);
    EXPECT_EQ(StoredSocket(), c.stored);
    EXPECT_EQ(page_->IsPageDirty(), c.dirty);
    EXPECT_EQ(beeps.Count(), FAILED(c.expected) ? 1 : 0);
    if (FAILED(c.expected)) {
      EXPECT_EQ(parent_->focusWidget(), socket);
    }
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Ipx Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify IPX stream settings");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
}

}  // namespace
