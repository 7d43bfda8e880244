// The TSN driver's file import fed damaged feed files, into one connected
// driver on the real core and sports database with the teams its corpus
// names.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "Kiv2TSN.h"
#include "XmlHelpers.h"
#include "fuzz_driver.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "tsn_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;

// Writes each corpus input to import.xml and has one connected driver import it. SetUp connects
// the driver, stores six teams and hands them to its translator; TearDown clears the static
// pointer before the driver is released. FuzzImport is static so that it can be passed as a plain
// function, and it finds the live fixture through current, which is set just between SetUp and
// TearDown. The test also wants at least one input to import with S_OK, so a run in which the
// driver turns every file away fails.
class TsnFuzz : public tsn_test::TsnTest {
 protected:
  TsnFuzz() : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE}) {}

  void SetUp() override {
    TsnTest::SetUp();
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    driverframework_test::AwaitSetUp(driver_.Get());
    // The teams the corpus names, in the leagues it uses.
    std::u16string teams = u"<Records><Table name=\"TEAMS\" action=\"Update\"/>";
    for (const auto& [id, league, code] :
         {std::tuple{u"101", u"6567", u"NTH"}, std::tuple{u"102", u"6567", u"STH"},
          std::tuple{u"103", u"6567", u"EST"}, std::tuple{u"104", u"6567", u"WST"},
          std::tuple{u"201", u"6565", u"NTH"}, std::tuple{u"202", u"6565", u"STH"}})
      teams += std::u16string(u"<Record Table=\"TEAMS\"><TMID>") + id + u"</TMID><LGID>" + league +
               u"</LGID><CODE>" + code + u"</CODE></Record>";
    teams += u"</Records>";
    ComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), teams.c_str()), S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(document.Get()), S_OK);
    ComPtr<IXMLDOMDocument> stored;
    ASSERT_EQ(CSportsDBClient::Instance().SelectAllTeams(stored.ReleaseAndGetAddressOf()), S_OK);
    // The teams are stored after Connect, so the translator gets its lookup here from a fresh
    // select of the whole table.
    static_cast<CTSNDriver*>(driver_.Get())->Translator()->SetTranslatorLookup(u"Teams", stored.Get());
    file_ = folder_ / "import.xml";
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    TsnTest::TearDown();
  }

 public:
  static int FuzzImport(const uint8_t* data, size_t size) {
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // ImportFile opens it; trunc keeps the tail of a longer earlier input out of a shorter one.
    std::ofstream(current->file_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (current->driver_->ImportFile(Bstr(platform::Utf8ToUtf16(current->file_.string())).Get()) ==
        S_OK)
      ++current->imported_;
    return 0;
  }

 private:
  static inline TsnFuzz* current = nullptr;

 protected:
  size_t imported_ = 0;

 private:
  fs::path file_;
  ComPtr<ITSNDriver> driver_;
};

TEST_F(TsnFuzz, ImportSurvivesDamagedFeedFiles) {
  platform::test::RunFuzzTarget("tsn_import", fs::path(FUZZ_CORPUS) / "tsn_import",
                                &TsnFuzz::FuzzImport, 150);
  EXPECT_GT(imported_, 0u);
}

}  // namespace
