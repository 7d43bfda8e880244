// What the NHL benchmarks start from: a connected driver with the feed's
// translation rules loaded, the teams of the seeds as the rules' lookup (so
// that both sides of a game are found), timers too slow to run during a
// measure, and an empty receiver folder as its URL. Any failure ends the run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CNHLDriver.h"
#include "CSportsDBClient.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"

namespace kiv2nhl_bench {

struct ReceivingDriver : driverframework_bench::ConnectedDriver<CNHLDriver, INHLDriver> {
  std::filesystem::path receiver;

  // `name` names the data root under the temporary folder (with the pid).
  explicit ReceivingDriver(const std::string& name)
      : ConnectedDriver(name, {SPORTSDB_MODULE, KIV2_MODULE}), receiver(home / "receiver") {
    std::filesystem::copy_file(std::filesystem::path(NHL_FEED) / "trans_nhl.xml",
                               home / "driver" / "trans_nhl.xml");
    CNHLDriver& nhl = Nhl();
    if (nhl.Translator()->LoadTranslationRules(u"trans_nhl.xml") != S_OK) std::abort();
    platform::ComPtr<IXMLDOMDocument> teams;
    if (FAILED(CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf())))
      std::abort();
    nhl.Translator()->SetTranslatorLookup(u"Teams", teams.Get());
    nhl.SetPeriodsForTest(600000, 600000, false);
    std::filesystem::create_directories(receiver);
    if (FAILED(driver->put_URL(platform::Bstr(platform::Utf8ToUtf16(receiver.string())).Get())))
      std::abort();
  }

  CNHLDriver& Nhl() { return *static_cast<CNHLDriver*>(driver.Get()); }
};

}  // namespace kiv2nhl_bench
