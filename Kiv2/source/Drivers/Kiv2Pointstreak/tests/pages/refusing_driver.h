// A Pointstreak driver for the configuration page that refuses the account:
// put_Usn fails, every other call is recorded by name, and the getters give
// a driver's defaults so that the page opens.
#pragma once

#include <string>
#include <vector>

#include "Kiv2Pointstreak.h"
#include "driver_stub.h"
#include "platform/object.h"

namespace pointstreak_pages_test {

class RefusingDriver : public platform::ComObjectRoot<RefusingDriver>,
                       public driverframework_test::Kiv2DriverStub<IPointstreakDriver> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IPointstreakDriver>(), Interface<IKiv2Driver, IPointstreakDriver>()};
    return map;
  }

  HRESULT get_Usn(BSTR* value) override { return Empty(value); }
  HRESULT put_Usn(BSTR) override {
    calls.push_back("Usn");
    return E_ACCESSDENIED;
  }
  HRESULT get_Psw(BSTR* value) override { return Empty(value); }
  HRESULT put_Psw(BSTR) override { return Put("Psw"); }
  HRESULT get_SavePsw(LONG* value) override { return Zero(value); }
  HRESULT put_SavePsw(LONG) override { return Put("SavePsw"); }
  HRESULT get_ReadInt(LONG* value) override {
    *value = 2;
    return S_OK;
  }
  HRESULT put_ReadInt(LONG) override { return Put("ReadInt"); }
  HRESULT get_StreamPtr(int, IZLStreamFile** value) override {
    *value = nullptr;
    return Put("StreamPtr");
  }
  HRESULT get_URLEnabled(int, LONG* value) override {
    *value = 1;
    return S_OK;
  }
  HRESULT put_URLEnabled(int, LONG) override { return Put("URLEnabled"); }
  HRESULT get_UpdateSchedule(LONG* value) override { return Zero(value); }
  HRESULT put_UpdateSchedule(LONG) override { return Put("UpdateSchedule"); }
  HRESULT get_UpdateTime(SYSTEMTIME* value) override {
    *value = SYSTEMTIME{};
    return S_OK;
  }
  HRESULT put_UpdateTime(SYSTEMTIME) override { return Put("UpdateTime"); }

  std::vector<std::string> calls;

 private:
  static HRESULT Empty(BSTR* value) {
    *value = nullptr;
    return S_OK;
  }
  static HRESULT Zero(LONG* value) {
    *value = 0;
    return S_OK;
  }
  HRESULT Put(const char* name) {
    calls.push_back(name);
    return S_OK;
  }
};

}  // namespace pointstreak_pages_test
