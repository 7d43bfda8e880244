// The MLB pages offscreen on the database of a connected MLB driver (from
// the built module): the executable's client, which the pages use, sits on a
// recording database over the same SQLite "MLBSports", so every document the
// pages send is kept and the end state is read back. The owner window counts
// the saved-data message.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CMLBDriver.h"
#include "Kiv2MLB.h"
#include "CSportsDBClient.h"
#include "client_fixture.h"
#include "driver_test_support.h"
#include "pages_fixture.h"
#include "platform/unicode.h"
#include "responders.h"

namespace mlb_listpages_test {

using pages_test::Owner;
using pages_test::RecordingSite;
using platform::Bstr;
using platform::ComPtr;

inline std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

class MLBPages : public pages_test::DriverPagesTest<IMLBDriver> {
 protected:
  void SetUp() override {
    Framework::SetUp();
    for (const char* module : {ZLSTREAMS_MODULE, ZLSFILE_MODULE, KIV2MLB_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const std::filesystem::path folder = Home() / "driver";
    std::filesystem::create_directories(folder);
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()) + u"/");
    // The driver from the built module connects on its own client: it
    // builds "MLBSports" and stores its seeds; no level is polled.
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Kiv2MLB.MLBDriver", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMLBDriver,
                               driver_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK)
        << driverframework_test::ReadFileBytes(folder / "mlb.log");
    driverframework_test::AwaitSetUp(driver_.Get());
    // The pages write through the executable's client, on a recording
    // database over the same file.
    UseRecordingDatabase(Client());
    if (HasFatalFailure()) return;
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlResource(223, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(Client().LoadSchema(schema.Get(), u"MLBSports"), S_OK);
    Recorder().Forget();
    ShowOwner();
  }

  // The page made in process, on the driver when `withDriver`, activated
  // into the owner with a recording site.
  template <class Page>
  Page* Open(bool withDriver = false, ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    IUnknown* object = withDriver ? driver_.Get() : nullptr;
    Page* page = pages_test::OpenPage<Page>(owner_.get(), RECT{0, 0, 980, 560}, object, pages_, site);
    Recorder().Forget();
    return page;
  }
  // The first field of the first record of `sql`; "<none>" without one.
  static std::u16string Value(const std::u16string& sql) { return Count(Client(), sql); }
  std::vector<std::u16string> Sent() { return Recorder().Documents(); }
  // The first row whose column 1 reads `id`.
  static int RowOf(CGridListCtrl& grid, const QString& id) {
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, 1) == id) return row;
    return -1;
  }
};

// A document as the database receives it.
inline std::string Document(const std::u16string& records) {
  return U8(u"<?xml version=\"1.0\"?>\r\n" + records + u"\r\n");
}

}  // namespace mlb_listpages_test
