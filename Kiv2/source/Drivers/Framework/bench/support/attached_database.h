// What the page benchmarks start from: a fresh data root and a sports
// database made here and attached to the client the way `Driver` sets it
// up, with the driver's schema resource loaded under a name of the run's
// own and its seed resources stored. No driver is made or connected. Any
// failure to load ends the run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "CSportsDBClient.h"
#include "CZanSportsDB.h"
#include "XmlHelpers.h"
#include "platform/comptr.h"
#include "platform/object.h"

namespace driverframework_bench {

template <class Driver>
struct AttachedDatabase {
  platform::ComPtr<IZanSportsDB> db;
  std::filesystem::path home;

  // `name` names the data root under the temporary folder (with the pid).
  AttachedDatabase(const std::string& name, UINT schemaResource, LPCOLESTR schemaName,
                   std::initializer_list<UINT> seeds) {
    home = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::MakeComObject<CZanSportsDB>(&db);
    auto& client = CSportsDBClient::Instance();
    Driver::ConfigureSportsDBClient(client);
    client.AttachDatabase(db.Get());
    platform::ComPtr<IXMLDOMDocument> schema;
    if (LoadXmlResource(schemaResource, "XML", schema.ReleaseAndGetAddressOf()) != S_OK)
      std::abort();
    if (client.LoadSchema(schema.Get(), schemaName) != S_OK) std::abort();
    for (UINT seed : seeds) {
      platform::ComPtr<IXMLDOMDocument> document;
      if (LoadXmlResource(seed, "XML", document.ReleaseAndGetAddressOf()) != S_OK) std::abort();
      if (client.PersistDocument(document.Get()) != S_OK) std::abort();
    }
  }
  ~AttachedDatabase() {
    CSportsDBClient::Instance().Close();
    db.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  AttachedDatabase(const AttachedDatabase&) = delete;
  AttachedDatabase& operator=(const AttachedDatabase&) = delete;
};

}  // namespace driverframework_bench
