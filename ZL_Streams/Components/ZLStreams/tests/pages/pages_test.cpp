// The stream family's page base over the kit's FakePageA, driven by hand the
// way a sheet drives it, and the general sheet "ZLStreams.ZLSPropertySheet"
// on the kit's protocol, driven through its widgets. Offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <thread>
#include <vector>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "ZLSTestKit.h"
#include "dialog_script.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "recording_page_site.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;
using zls_test::MakeSite;
using zls_test::RecordingSite;
using platform::test::Click;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::RunWithDialog;

constexpr LONG kPageA = 4;
constexpr LONG kPageB = 5;
constexpr int kBanner = 224;
constexpr int kStepList = 225;
constexpr int kPageFrame = 226;
constexpr int kFinish = 201;
constexpr int kApply = 3;

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }


// ---- The page base ------------------------------------------------------------------

class PageBaseTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FakePageA, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLSPropertyPage, page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    site_ = MakeSite();
    host_ = std::make_unique<QWidget>();
    host_->resize(500, 400);
    host_->show();
  }
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    object_.Reset();
    host_.reset();
    KitRegistry::TearDown();
  }

  // Site, object and activation at (x, y), as a sheet does it.
  HRESULT Start(int x = 0, int y = 0) {
    IUnknown* objects[] = {object_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    return ActivateAt(x, y);
  }
  HRESULT ActivateAt(int x, int y) {
    RECT rect{x, y, x + 300, y + 195};
    return page_->Activate(platform::HwndFromWidget(host_.get()), &rect, FALSE);
  }
  QLineEdit* Edit() { return platform::test::Control<QLineEdit>(host_.get(), 201); }

  ComPtr<IZLSPropertyPage> page_;
  ComPtr<IUnknown> object_;
  ComPtr<ComObject<RecordingSite>> site_;
  std::unique_ptr<QWidget> host_;
};

TEST_F(PageBaseTest, SecondSiteIsRefusedAndTheFirstKeepsHearingStatus) {
  auto other = MakeSite();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(page_->SetPageSite(other.Get()), E_UNEXPECTED);
  QTest::keyClick(Edit(), Qt::Key_X);
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_TRUE(other->statuses.empty());
}

TEST_F(PageBaseTest, ShowAndMoveNeedTheWindow) {
  RECT rect{0, 0, 10, 10};
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page_->Move(&rect), E_UNEXPECTED);
  // No object yet: the page refuses to make its window.
  EXPECT_EQ(ActivateAt(0, 0), E_POINTER);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(page_->Show(SW_HIDE), S_OK);
  EXPECT_EQ(page_->Move(&rect), S_OK);
  EXPECT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page_->Move(&rect), E_UNEXPECTED);
}

TEST_F(PageBaseTest, SecondActivateOnlyMovesAndChangesSendOneDirtyStatus) {
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  QTest::keyClicks(Edit(), QStringLiteral("x"));
  QTest::keyClick(Edit(), Qt::Key_Y);
  QTest::keyClick(Edit(), Qt::Key_Backspace);
  ASSERT_EQ(ActivateAt(20, 30), S_OK);
  QWidget* widget = host_->findChild<QWidget*>(QStringLiteral("FakePageA"));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->geometry(), QRect(20, 30, 300, 195));
  EXPECT_EQ(Edit()->text(), QStringLiteral("x"));
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

TEST_F(PageBaseTest, ApplyWritesACleanPageSilentlyAndAFailedWriteKeepsThePageDirty) {
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(site_->statuses.empty());
  // The write runs on a clean page too: told to fail, it fails.
  Probe()->FailPageApply(VARIANT_TRUE);
  EXPECT_EQ(page_->Apply(), E_INVALIDARG);

  QTest::keyClick(Edit(), Qt::Key_X);
  EXPECT_EQ(page_->Apply(), E_INVALIDARG);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(site_->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});

  Probe()->FailPageApply(VARIANT_FALSE);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site_->statuses,
            (std::vector<DWORD>{PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_CLEAN}));
}

TEST_F(PageBaseTest, PageInfoComesFromTheKitResources) {
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  EXPECT_EQ(std::u16string(info.pszTitle), u"Page A");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Page A description");
  EXPECT_EQ(std::u16string(info.pszHelpFile), u"A help");
  // 200 x 120 dialog units of the dialog font.
  EXPECT_EQ(info.size.cx, platform::DialogUnitsToPixelsX(200));
  EXPECT_EQ(info.size.cy, platform::DialogUnitsToPixelsY(120));
  EXPECT_EQ(info.dwHelpContext, 0u);
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(PageBaseTest, NamedPropertiesExecuteNamedAndAdvanced) {
  Variant key(u"Key");
  EXPECT_EQ(page_->PutNamedProperty(&key, Variant(LONG{5})), S_OK);
  Variant upper(u"KEY");
  Variant value;
  ASSERT_EQ(page_->GetNamedProperty(&upper, value.Out()), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 5);
  LONG count = 0;
  EXPECT_EQ(page_->get_NamedPropCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  Variant parameter;
  EXPECT_EQ(page_->ExecuteNamed(Bstr(u"Anything").Get(), &parameter), S_OK);

  LONG level = -1;
  EXPECT_EQ(page_->get_Advanced(&level), S_OK);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(page_->put_Advanced(3), S_OK);
  EXPECT_EQ(page_->get_Advanced(&level), S_OK);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(page_->get_Advanced(nullptr), E_POINTER);
}

TEST_F(PageBaseTest, AnswersThePageInterfacesAndNoDispatch) {
  ComPtr<IPropertyPage2> page2;
  ComPtr<IPropertyPage> page1;
  ComPtr<IProvideClassInfo> classInfo;
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(page_->QueryInterface(IID_IPropertyPage2, page2.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(page_->QueryInterface(IID_IPropertyPage, page1.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(page_->QueryInterface(IID_IProvideClassInfo, classInfo.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(page_->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
  // Through IPropertyPage the same page answers.
  ComPtr<IZLSPropertyPage> back;
  ASSERT_EQ(page1->QueryInterface(IID_IZLSPropertyPage, back.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(back.Get(), page_.Get());
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(classInfo->GetClassInfo(info.ReleaseAndGetAddressOf()), S_OK);
}

TEST_F(PageBaseTest, PageReadsTheSheetsNamedPropertiesThroughItsSite) {
  Variant key(u"MultiProtocol");
  ASSERT_EQ(site_->PutNamedProperty(&key, Variant(true)), S_OK);
  ASSERT_EQ(Start(), S_OK);
  Variant read(u"SiteMultiProtocol");
  Variant value;
  ASSERT_EQ(page_->GetNamedProperty(&read, value.Out()), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);
}

// ---- The general sheet --------------------------------------------------------------

class SheetTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPropertySheet", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet2,
                               sheet_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               protocol_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  void TearDown() override {
    if (sheet_) sheet_->Close();
    sheet_.Reset();
    protocol_.Reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    owner_.reset();
    KitRegistry::TearDown();
  }

  // The first interface's Open, which the second's hides.
  IZLSPropertySheet* Sheet() { return sheet_.Get(); }
  void SetObject(IUnknown* object) {
    IUnknown* objects[] = {object};
    ASSERT_EQ(sheet_->SetObjects(objects, 1), S_OK);
  }
  HRESULT OpenModal(std::vector<DialogAction> script) {
    return RunWithDialog([&] { return Sheet()->Open(nullptr, -1, -1, VARIANT_TRUE); },
                         std::move(script));
  }
  void PutPageLevel(const CLSID& page, LONG level) {
    Variant text(platform::GuidToString(page).c_str());
    ASSERT_EQ(sheet_->put_PageAdvanced(text, level), S_OK);
  }
  static std::u16string PageLog() {
    Bstr log;
    EXPECT_EQ(Probe()->PageLog(log.Out()), S_OK);
    return Text(log.Get());
  }
  static int Occurrences(const std::u16string& text, const std::u16string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  static QWidget* StepList(QDialog& dialog) {
    return platform::test::Control<QWidget>(&dialog, kStepList);
  }
  static QLabel* Step(QDialog& dialog, int id) {
    QWidget* list = StepList(dialog);
    return list ? list->findChild<QLabel*>(QString::number(id)) : nullptr;
  }
  static QString Banner(QDialog& dialog, const char* property) {
    QFrame* banner = platform::test::Control<QFrame>(&dialog, kBanner);
    return banner ? banner->property(property).toString() : QString();
  }
  static QWidget* Page(QDialog& dialog, const char* name) {
    return dialog.findChild<QWidget*>(QString::fromLatin1(name));
  }
  static bool Shown(QDialog& dialog, const char* name) {
    QWidget* page = Page(dialog, name);
    return page && page->isVisible();
  }
  static QLineEdit* EditOf(QDialog& dialog, const char* name) {
    QWidget* page = Page(dialog, name);
    return page ? platform::test::Control<QLineEdit>(page, 201) : nullptr;
  }
  static QAbstractButton* Button(QDialog& dialog, int id) {
    return platform::test::Control<QAbstractButton>(&dialog, id);
  }
  static void ClickStep(QDialog& dialog, int id) {
    QLabel* label = Step(dialog, id);
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, label->height() / 2));
  }
  // The top-level sheet window of a modeless sheet.
  static QDialog* OpenSheetWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog && dialog->isVisible() && dialog->windowTitle() == QStringLiteral("ZLStreams Wizard"))
        return dialog;
    }
    return nullptr;
  }

  ComPtr<IZLSPropertySheet2> sheet_;
  ComPtr<IUnknown> protocol_;
  std::unique_ptr<QWidget> owner_;
};

TEST_F(SheetTest, OpenNeedsObjectsAndANullEntryDropsThemAll) {
  EXPECT_EQ(Sheet()->Open(nullptr, -1, -1, VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(sheet_->IsOpen(), S_FALSE);
  IUnknown* objects[] = {protocol_.Get(), nullptr};
  EXPECT_EQ(sheet_->SetObjects(objects, 2), E_INVALIDARG);
  EXPECT_EQ(Sheet()->Open(nullptr, -1, -1, VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(sheet_->SetObjects(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(sheet_->SetObjects(objects, 0), E_INVALIDARG);
}

TEST_F(SheetTest, PageAdvancedShowAndWindowPositionWhileClosed) {
  LONG level = -1;
  Variant pageB(platform::GuidToString(CLSID_FakePageB).c_str());
  EXPECT_EQ(sheet_->get_PageAdvanced(pageB, &level), S_OK);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(sheet_->get_PageAdvanced(Variant(LONG{5}), &level), E_INVALIDARG);
  EXPECT_EQ(sheet_->put_PageAdvanced(Variant(LONG{5}), 1), E_INVALIDARG);
  EXPECT_EQ(sheet_->get_PageAdvanced(Variant(u"not a clsid"), &level), CO_E_CLASSSTRING);

  EXPECT_EQ(sheet_->Show(3), E_INVALIDARG);
  LONG x = 0, y = 0;
  EXPECT_EQ(sheet_->GetWindowPos(&x, &y), S_OK);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(sheet_->GetWindowPos(nullptr, &y), E_POINTER);

  Bstr title;
  EXPECT_EQ(sheet_->get_Title(title.Out()), S_OK);
  EXPECT_TRUE(title.IsNull());
}

TEST_F(SheetTest, ModalSheetShowsBannerStepsAndSwitchesPagesThenCancels) {
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  PutPageLevel(CLSID_FakePageB, 4);
  ASSERT_EQ(sheet_->put_Title(Bstr(u"T").Get()), S_OK);
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZLStreams Wizard"));
        EXPECT_EQ(Banner(dialog, "title"), QStringLiteral("T"));
        EXPECT_EQ(Banner(dialog, "description"), QStringLiteral("Page A description"));
        ASSERT_NE(Step(dialog, 1), nullptr);
        ASSERT_NE(Step(dialog, 2), nullptr);
        EXPECT_EQ(Step(dialog, 1)->text(), QStringLiteral("Page A"));
        EXPECT_EQ(Step(dialog, 2)->text(), QStringLiteral("Page B"));
        EXPECT_EQ(Step(dialog, 3), nullptr);
        EXPECT_TRUE(Shown(dialog, "FakePageA"));
        EXPECT_FALSE(Shown(dialog, "FakePageB"));
        EXPECT_NE(platform::test::Control<QFrame>(&dialog, kPageFrame), nullptr);
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
      }),
      Do([](QDialog& dialog) { ClickStep(dialog, 2); }),
      Do([](QDialog& dialog) {
        EXPECT_FALSE(Shown(dialog, "FakePageA"));
        EXPECT_TRUE(Shown(dialog, "FakePageB"));
        EXPECT_EQ(Banner(dialog, "description"), QString());
        EXPECT_TRUE(Step(dialog, 2)->property("selected").toBool());
        EXPECT_FALSE(Step(dialog, 1)->property("selected").toBool());
      }),
      Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_FALSE);
  const std::u16string log = PageLog();
  EXPECT_NE(log.find(u"A:Advanced=0;"), std::u16string::npos) << platform::Utf16ToUtf8(log);
  EXPECT_NE(log.find(u"B:Advanced=4;"), std::u16string::npos);
  EXPECT_EQ(Occurrences(log, u":Apply"), 0);
  EXPECT_EQ(Occurrences(log, u"A:Deactivate"), 1);
  EXPECT_EQ(Occurrences(log, u"B:Deactivate"), 1);
  EXPECT_EQ(Live(kPageA), 0);
  EXPECT_EQ(Live(kPageB), 0);
  EXPECT_EQ(sheet_->IsOpen(), S_FALSE);
}

TEST_F(SheetTest, TypingEnablesApplyAndApplyAndFinishApplyEveryPageInOrder) {
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) {
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
        QLineEdit* edit = EditOf(dialog, "FakePageA");
        ASSERT_NE(edit, nullptr);
        QTest::keyClick(edit, Qt::Key_X);
        EXPECT_TRUE(Button(dialog, kApply)->isEnabled());
      }),
      Click(platform::test::ById<QAbstractButton>(kApply)),
      Do([](QDialog& dialog) {
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
        EXPECT_TRUE(dialog.isVisible());
      }),
      Click(platform::test::ById<QAbstractButton>(kFinish)),
  });
  EXPECT_EQ(hr, S_OK);
  const std::u16string log = PageLog();
  const size_t applies = log.find(u"A:Apply;B:Apply;A:Apply;B:Apply;");
  EXPECT_NE(applies, std::u16string::npos) << platform::Utf16ToUtf8(log);
  EXPECT_EQ(Occurrences(log, u":Apply"), 4);
}

TEST_F(SheetTest, FailingPageKeepsTheSheetOpenOnThatPage) {
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  Probe()->FailPageApply(VARIANT_TRUE);
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) { QTest::keyClick(EditOf(dialog, "FakePageA"), Qt::Key_X); }),
      Do([](QDialog& dialog) { ClickStep(dialog, 2); }),
      Click(platform::test::ById<QAbstractButton>(kFinish)),
      Do([](QDialog& dialog) {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(Shown(dialog, "FakePageA"));
        EXPECT_FALSE(Shown(dialog, "FakePageB"));
        EXPECT_TRUE(Step(dialog, 1)->property("selected").toBool());
        EXPECT_EQ(Banner(dialog, "description"), QStringLiteral("Page A description"));
        // A is still dirty: Apply stays available.
        EXPECT_TRUE(Button(dialog, kApply)->isEnabled());
      }),
      Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_FALSE);
  const std::u16string log = PageLog();
  EXPECT_EQ(Occurrences(log, u"A:Apply"), 1) << platform::Utf16ToUtf8(log);
  EXPECT_EQ(Occurrences(log, u"B:Apply"), 0);
}

TEST_F(SheetTest, AdvancedLevelAndMissingPageClassDecideThePagesShown) {
  struct Case {
    LONG advanced;
    bool missingPage;
    int pages;
  };
  for (const Case& c : {Case{0, false, 1}, Case{1, true, 2}}) {
    SCOPED_TRACE(c.advanced);
    SetObject(protocol_.Get());
    ASSERT_EQ(sheet_->put_Advanced(c.advanced), S_OK);
    Probe()->NameMissingPage(c.missingPage ? VARIANT_TRUE : VARIANT_FALSE);
    const HRESULT hr = OpenModal({
        Do([&c](QDialog& dialog) {
          for (int id = 1; id <= 3; ++id)
            EXPECT_EQ(Step(dialog, id) != nullptr, id <= c.pages) << id;
          EXPECT_EQ(Page(dialog, "FakePageB") != nullptr, c.pages == 2);
        }),
        Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
    });
    EXPECT_EQ(hr, S_FALSE);
  }
}

TEST_F(SheetTest, ObjectWithoutPagesGivesAnEmptySheetThatFinishes) {
  ComPtr<IUnknown> transport;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeTransportC, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             transport.ReleaseAndGetVoidAddressOf()),
            S_OK);
  SetObject(transport.Get());
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) {
        EXPECT_NE(platform::test::Control<QFrame>(&dialog, kBanner), nullptr);
        EXPECT_EQ(Step(dialog, 1), nullptr);
        EXPECT_NE(Button(dialog, kFinish), nullptr);
        EXPECT_NE(Button(dialog, IDCANCEL), nullptr);
        EXPECT_NE(Button(dialog, kApply), nullptr);
      }),
      Click(platform::test::ById<QAbstractButton>(kFinish)),
  });
  EXPECT_EQ(hr, S_OK);
}

TEST_F(SheetTest, OnlyTheLatestStatusDecidesApply) {
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  ComPtr<IPropertyPageSite> site;
  ASSERT_EQ(sheet_->QueryInterface(IID_IPropertyPageSite, site.ReleaseAndGetVoidAddressOf()),
            S_OK);
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) { QTest::keyClick(EditOf(dialog, "FakePageA"), Qt::Key_X); }),
      Do([&site](QDialog& dialog) {
        EXPECT_TRUE(Button(dialog, kApply)->isEnabled());
        // Page B reporting clean.
        EXPECT_EQ(site->OnStatusChange(PROPPAGESTATUS_CLEAN), S_OK);
        EXPECT_FALSE(Button(dialog, kApply)->isEnabled());
      }),
      Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(SheetTest, SecondInterfaceOpenReportsCancelAsNotOkAndASecondOpenNeedsObjects) {
  SetObject(protocol_.Get());
  VARIANT_BOOL ok = VARIANT_TRUE;
  const HRESULT hr =
      RunWithDialog([&] { return sheet_->Open(static_cast<void*>(nullptr), -1, -1, VARIANT_TRUE, &ok); },
                    {Click(platform::test::ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Sheet()->Open(nullptr, -1, -1, VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(sheet_->Open(static_cast<void*>(nullptr), -1, -1, VARIANT_TRUE, nullptr), E_POINTER);
}

TEST_F(SheetTest, ModelessSheetOpensAtItsPositionAndCloses) {
  owner_ = std::make_unique<QWidget>();
  owner_->show();
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  ASSERT_EQ(Sheet()->Open(platform::HwndFromWidget(owner_.get()), 10, 20, VARIANT_FALSE), S_OK);
  EXPECT_EQ(sheet_->IsOpen(), S_OK);
  VARIANT_BOOL open = VARIANT_FALSE;
  EXPECT_EQ(sheet_->get_IsOpen2(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
  LONG x = 0, y = 0;
  EXPECT_EQ(sheet_->GetWindowPos(&x, &y), S_OK);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(Live(kPageA), 1);
  EXPECT_EQ(Live(kPageB), 1);
  EXPECT_EQ(sheet_->Show(SW_HIDE), S_OK);
  EXPECT_EQ(sheet_->IsOpen(), S_OK);

  EXPECT_EQ(sheet_->Close(), S_OK);
  EXPECT_EQ(sheet_->IsOpen(), S_FALSE);
  EXPECT_EQ(Live(kPageA), 0);
  EXPECT_EQ(Live(kPageB), 0);
}

TEST_F(SheetTest, ModelessFinishAppliesAndDestroysTheWindow) {
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  ASSERT_EQ(Sheet()->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
  QDialog* window = OpenSheetWindow();
  ASSERT_NE(window, nullptr);
  Button(*window, kFinish)->click();
  EXPECT_EQ(Occurrences(PageLog(), u":Apply"), 2);
  EXPECT_EQ(sheet_->IsOpen(), S_FALSE);
  EXPECT_EQ(Live(kPageA), 0);
  EXPECT_EQ(Live(kPageB), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(OpenSheetWindow(), nullptr);
}

TEST_F(SheetTest, OpenOffTheGuiThreadIsRefused) {
  SetObject(protocol_.Get());
  platform::test::LogCapture log;
  HRESULT hr = S_OK;
  std::thread caller([&] { hr = Sheet()->Open(nullptr, -1, -1, VARIANT_FALSE); });
  caller.join();
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(sheet_->IsOpen(), S_FALSE);
  EXPECT_EQ(Live(kPageA), 0);
}

TEST_F(SheetTest, PagesReachTheSheetThroughTheirSite) {
  ComPtr<IPropertyPageSite> site;
  ASSERT_EQ(sheet_->QueryInterface(IID_IPropertyPageSite, site.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IUnknown> container;
  ASSERT_EQ(site->GetPageContainer(container.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(sheet_->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(container.Get(), identity.Get());
  EXPECT_EQ(site->GetPageContainer(nullptr), E_POINTER);
  LCID locale = 0;
  EXPECT_EQ(site->GetLocaleID(&locale), E_NOTIMPL);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(sheet_->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
}

TEST_F(SheetTest, EnterOnAFocusedStepSelectsItsPage) {
  SetObject(protocol_.Get());
  ASSERT_EQ(sheet_->put_Advanced(1), S_OK);
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) {
        QLabel* label = Step(dialog, 2);
        ASSERT_NE(label, nullptr);
        label->setFocus();
        QTest::keyClick(label, Qt::Key_Return);
        EXPECT_TRUE(Shown(dialog, "FakePageB"));
        EXPECT_FALSE(Shown(dialog, "FakePageA"));
      }),
      Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(SheetTest, SecondKitProtocolNamesThePagesAndAnswersAScriptedTypeName) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSTestKit.FakeProtocol2", &clsid), S_OK);
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSProtocol,
                             protocol.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Bstr name;
  ASSERT_EQ(protocol->get_TypeName(name.Out()), S_OK);
  EXPECT_EQ(Text(name.Get()), u"Fake Protocol 2");
  ASSERT_EQ(Probe()->SetProtocol2TypeName(Bstr(u"Other").Get()), S_OK);
  ASSERT_EQ(protocol->get_TypeName(name.Out()), S_OK);
  EXPECT_EQ(Text(name.Get()), u"Other");
  ASSERT_EQ(Probe()->SetProtocol2TypeName(nullptr), S_OK);
  EXPECT_TRUE(FAILED(protocol->get_TypeName(name.Out())));

  SetObject(protocol.Get());
  const HRESULT hr = OpenModal({
      Do([](QDialog& dialog) {
        EXPECT_NE(Step(dialog, 1), nullptr);
        EXPECT_EQ(Step(dialog, 2), nullptr);
      }),
      Click(platform::test::ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_FALSE);
}

}  // namespace
