// The HTTP stream's page "ZLSHttp.ZLSPPHttp" on an HTTP stream from
// ZLSHttp.so, hosted under a plain parent with a site that records its
// status changes. Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

#include "ZLSHttp.h"
#include "kit_registry.h"
#include "recording_page_site.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/guid.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "registry_support.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/qt_loop.h"
#include "responders.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;

constexpr int kPort = 201;
constexpr int kVerb = 205;
constexpr int kUrl = 206;
constexpr int kUser = 207;
constexpr int kPassword = 208;

using RecordingSite = zls_test::RecordingPageSite;

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

class HttpPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSHTTP_PAGES_MODULE), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPHttp, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamHttp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamHttp,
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
  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  std::u16string Get(HRESULT (IZLStreamHttp::*get)(BSTR*)) {
    Bstr value;
    EXPECT_EQ((stream_.Get()->*get)(value.Out()), S_OK);
    return Text(value.Get());
  }
  LONG Port() {
    LONG port = 0;
    EXPECT_EQ(stream_->get_Port(&port), S_OK);
    return port;
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamHttp> stream_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

// Only the exact verb selects itself; another text or case shows the first
// verb, and Apply writes what is shown.
TEST_F(HttpPageTest, AnUnknownVerbShowsTheFirstAndApplyWritesIt) {
  struct Case {
    const char16_t* stored;
    const char* shown;
  };
  for (const Case& c : {Case{u"DELETE", "POST"}, Case{u"get", "POST"}, Case{u"PUT", "PUT"}}) {
    SCOPED_TRACE(QString::fromStdU16String(c.stored).toStdString());
    ASSERT_EQ(stream_->put_Verb(Bstr(c.stored).Get()), S_OK);
    ASSERT_EQ(Activate(), S_OK);
    QComboBox* verb = Control<QComboBox>(kVerb);
    ASSERT_EQ(verb->count(), 3);
    EXPECT_EQ(verb->itemText(1), QStringLiteral("GET"));
    EXPECT_EQ(verb->currentText(), QString::fromLatin1(c.shown));
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    Control<QLineEdit>(kUrl)->setText(QStringLiteral("http://127.0.0.1/x"));
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(Get(&IZLStreamHttp::get_Verb), QString::fromLatin1(c.shown).toStdU16String());
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Http Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify HTTP stream settings");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
}

TEST_F(HttpPageTest, StoresATypedPortAndTheMaskedPassword) {
  ASSERT_EQ(Activate(), S_OK);
  QComboBox* port = Control<QComboBox>(kPort);
  ASSERT_EQ(port->count(), 160);
  EXPECT_EQ(port->itemText(0), QStringLiteral("   80"));
  EXPECT_EQ(port->itemText(5), QStringLiteral(" 1080"));
  EXPECT_EQ(port->itemText(159), QStringLiteral("31084"));
  QLineEdit* password = Control<QLineEdit>(kPassword);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Control<QLineEdit>(kUser)->echoMode(), QLineEdit::Normal);

  port->setEditText(QStringLiteral("8081"));
  Control<QLineEdit>(kUrl)->setText(QStringLiteral("http://127.0.0.1:8081/in"));
  Control<QLineEdit>(kUser)->setText(QStringLiteral("operator"));
  password->setText(QStringLiteral("s3 cret"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Port(), 8081);
  EXPECT_EQ(Get(&IZLStreamHttp::get_Url), u"http://127.0.0.1:8081/in");
  EXPECT_EQ(Get(&IZLStreamHttp::get_User), u"operator");
  EXPECT_EQ(Get(&IZLStreamHttp::get_Password), u"s3 cret");
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// A port that is not a number, or one the stream refuses, beeps, focuses the
// port box, keeps the page dirty and leaves the stream unchanged.
TEST_F(HttpPageTest, ABadPortBeepsKeepsThePageDirtyAndStoresNothing) {
  for (const char* typed : {"abc", "70000"}) {
    SCOPED_TRACE(typed);
    ASSERT_EQ(stream_->put_Port(8080), S_OK);
    ASSERT_EQ(Activate(), S_OK);
    platform::test::BeepCounter beeps;
    Control<QComboBox>(kPort)->setEditText(QString::fromLatin1(typed));
    Control<QComboBox>(kVerb)->setCurrentIndex(2);
    Control<QLineEdit>(kUrl)->setText(QStringLiteral("http://127.0.0.1/changed"));
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(Port(), 8080);
    EXPECT_NE(Get(&IZLStreamHttp::get_Verb), u"PUT");
    EXPECT_NE(Get(&IZLStreamHttp::get_Url), u"http://127.0.0.1/changed");
    EXPECT_EQ(parent_->focusWidget(), Control<QWidget>(kPort));
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

TEST_F(HttpPageTest, ThePageIsRegistered) {
  CLSID page{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSHttp.ZLSPPHttp", &page), S_OK);
  EXPECT_TRUE(IsEqualGUID(page, CLSID_CZLSPPHttp));
  HKEY key = nullptr;
  const std::u16string path = u"CLSID\\" + platform::GuidToString(CLSID_CZLSPPHttp) + u"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t model[32] = {};
  DWORD size = sizeof model;
  EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(model), u"apartment");
}

}  // namespace
