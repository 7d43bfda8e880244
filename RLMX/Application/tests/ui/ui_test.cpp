// Driver Configurations through the platform's own property frame: the
// driver's page shown offscreen, the operator cancelling it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "controller_fixture.h"
#include "dialog_script.h"
#include "page_fixture.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "registry_support.h"

namespace rlmx_app_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Do;
using platform::test::RunWithDialog;
using platform::test::TypeInto;

class DriverConfigurationsFrame : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(UIHOST_PAGES), S_OK);
    ASSERT_EQ(probe.CoCreateInstance(CLSID_FixturePageProbe), S_OK);
    probe->Reset();
    MakeDataFolder();
    ASSERT_EQ(Start(), S_OK);

    fake = NewFakeDriver();
    ASSERT_TRUE(fake);
    ASSERT_EQ(fake->put_Name(Bstr(u"Stadium feed").Get()), S_OK);
    ASSERT_EQ(fake->QueryInterface(IID_IFakeDriverControl, control.ReleaseAndGetVoidAddressOf()),
              S_OK);
    InstallDriver(fake.Get());
    // The fake driver advises no query, so the command goes into the map
    // directly: every refresh then executes it once on the driver.
    ASSERT_TRUE(controller->Commands().Insert(1, CommandMapEntry{{}, ScoresCommand()}));
    ui->calls.clear();
  }

  void TearDown() override {
    probe.Reset();
    control.Reset();
    fake.Reset();
    ControllerFixture::TearDown();
  }

  LONG Executions() {
    LONG count = -1;
    EXPECT_EQ(control->ExecuteCount(&count), S_OK);
    return count;
  }

  ComPtr<IPageFixtureProbe> probe;
  ComPtr<IFakeDriver> fake;
  ComPtr<IFakeDriverControl> control;
};

TEST_F(DriverConfigurationsFrame, CancelledFrameAnswersSuccessAndRefreshesOnce) {
  const LONG before = Executions();
  QString title;
  ComPtr<IUnknown> shown;  // what the driver's page was given
  const HRESULT hr = RunWithDialog(
      [&] { return controller->OpenDriverConfigurations(); },
      {Do([&](QDialog& dialog) {
         title = dialog.windowTitle();
         EXPECT_EQ(probe->PageObject(FixturePage::A, shown.ReleaseAndGetAddressOf()), S_OK);
         // Nothing refreshes while the operator is in the frame.
         EXPECT_EQ(Executions(), before);
       }),
       TypeInto(ById<QLineEdit>(201), "edited"), Click(ById<QAbstractButton>(IDCANCEL))});

  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Executions(), before + 1);
  // The frame showed the driver's one page, captioned with the driver's name,
  // on the driver itself; Cancel applied nothing and released the page.
  EXPECT_EQ(title.toStdString(), "Stadium feed Properties");
  ASSERT_TRUE(shown);
  ComPtr<IUnknown> shownIdentity, driverIdentity;
  ASSERT_EQ(shown->QueryInterface(IID_IUnknown, shownIdentity.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(fake->QueryInterface(IID_IUnknown, driverIdentity.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(shownIdentity.Get(), driverIdentity.Get());
  shown.Reset();
  shownIdentity.Reset();
  EXPECT_EQ(probe->Calls(FixturePage::A, PageCall::SetObjects), 1);
  EXPECT_EQ(probe->Calls(FixturePage::A, PageCall::Apply), 0);
  EXPECT_EQ(probe->Calls(FixturePage::B, PageCall::SetObjects), 0);
  EXPECT_EQ(probe->Alive(), 0);
  // The wait cursor ended with the operation.
  EXPECT_EQ(ui->calls, (std::vector<std::string>{"BeginWait", "Frame Stadium feed", "EndWait"}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace rlmx_app_test
