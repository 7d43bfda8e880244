#include "CSportsDriverModule.h"

#include "CSportsDBClient.h"

#include <utility>

CSportsDriverModule& CSportsDriverModule::Instance() {
  static CSportsDriverModule module;
  return module;
}

HRESULT CSportsDriverModule::AddDriver(const std::u16string& logPath) {
  std::lock_guard<std::mutex> guard(lock_);
  // A report a driver makes at every tick (a missing setting, a refused
  // login, a feed that is down) is counted, not written each time: the
  // first line, then a count at most once a minute.
  log_.Open(logPath.c_str(),
            CZLLogFile::kFullPath | CZLLogFile::kDebuggerOutput | CZLLogFile::kAppend |
                CZLLogFile::kCollapseRepeats,
            255, 1, CZLLogFile::kWeeklyRestart | CZLLogFile::kSizeLimit, 1024);
  CSportsDBClient& client = CSportsDBClient::Instance();
  platform::ComPtr<IZanSportsDB> database;
  if (client.GetDatabase(database.ReleaseAndGetAddressOf()) != S_OK) {
    const HRESULT hr = client.CreateDatabase();
    if (FAILED(hr)) {
      if (drivers_ == 0) log_.Close();
      return hr;
    }
  }
  ++drivers_;
  return S_OK;
}

void CSportsDriverModule::RemoveDriver() {
  std::lock_guard<std::mutex> guard(lock_);
  if (drivers_ == 0) return;
  if (--drivers_ != 0) return;
  CSportsDBClient& client = CSportsDBClient::Instance();
  platform::ComPtr<IZanSportsDB> database;
  if (client.GetDatabase(database.ReleaseAndGetAddressOf()) == S_OK) {
    database.Reset();
    client.Close();
  }
  log_.Close();
}

LONG CSportsDriverModule::DriverCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return drivers_;
}

namespace {
// One module's one instance: a thread's text is its own.
thread_local std::u16string callFailure;
}  // namespace

void CSportsDriverModule::SetCallFailure(std::u16string cause) { callFailure = std::move(cause); }

std::u16string CSportsDriverModule::TakeCallFailure() { return std::exchange(callFailure, {}); }
