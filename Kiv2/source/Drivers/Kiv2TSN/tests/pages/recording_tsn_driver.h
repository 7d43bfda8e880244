// A TSN driver for the settings page's tests: every ITSNDriver call goes on
// to an inner driver, while the page's puts are recorded in order, one of
// them can be refused and the state byte can be set from the test.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Kiv2TSN.h"
#include "driver_stub.h"
#include "platform/comptr.h"
#include "platform/object.h"

class RecordingTsnDriver : public platform::ComObjectRoot<RecordingTsnDriver>,
                           public driverframework_test::Kiv2DriverForwarder<ITSNDriver> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<ITSNDriver>(),
                                                       Interface<IKiv2Driver, ITSNDriver>()};
    return map;
  }

  std::vector<std::string> puts;
  std::string refuse;  // the put that answers E_ACCESSDENIED
  std::optional<unsigned char> state;
  // The failure the page is told; with a state byte set and no failure the
  // page is told of none.
  std::optional<std::u16string> failure;

  HRESULT Put(const char* name) {
    puts.push_back(name);
    return refuse == name ? E_ACCESSDENIED : S_OK;
  }
  // Records the put `name`, then passes it on unless it is the refused one.
  template <class Value>
  HRESULT Recorded(const char* name, HRESULT (ITSNDriver::*put)(Value), Value value) {
    const HRESULT hr = Put(name);
    return FAILED(hr) ? hr : (inner_.Get()->*put)(value);
  }

  // ITSNDriver
  HRESULT get_Usn(BSTR* pVal) override { return inner_->get_Usn(pVal); }
  HRESULT put_Usn(BSTR newVal) override { return Recorded("Usn", &ITSNDriver::put_Usn, newVal); }
  HRESULT get_Psw(BSTR* pVal) override { return inner_->get_Psw(pVal); }
  HRESULT put_Psw(BSTR newVal) override { return Recorded("Psw", &ITSNDriver::put_Psw, newVal); }
  HRESULT get_Ip1(BSTR* pVal) override { return inner_->get_Ip1(pVal); }
  HRESULT put_Ip1(BSTR newVal) override { return Recorded("Ip1", &ITSNDriver::put_Ip1, newVal); }
  HRESULT get_Ip2(BSTR* pVal) override { return inner_->get_Ip2(pVal); }
  HRESULT put_Ip2(BSTR newVal) override { return Recorded("Ip2", &ITSNDriver::put_Ip2, newVal); }
  HRESULT get_Ip3(BSTR* pVal) override { return inner_->get_Ip3(pVal); }
  HRESULT put_Ip3(BSTR newVal) override { return Recorded("Ip3", &ITSNDriver::put_Ip3, newVal); }
  HRESULT get_Port(LONG* pVal) override { return inner_->get_Port(pVal); }
  HRESULT put_Port(LONG newVal) override { return Recorded("Port", &ITSNDriver::put_Port, newVal); }
  HRESULT get_StreamPtr(IZLStreamTcp** pVal) override { return inner_->get_StreamPtr(pVal); }
  HRESULT get_SavePsw(LONG* pVal) override { return inner_->get_SavePsw(pVal); }
  HRESULT put_SavePsw(LONG newVal) override {
    return Recorded("SavePsw", &ITSNDriver::put_SavePsw, newVal);
  }
  HRESULT get_LogInput(LONG* pVal) override { return inner_->get_LogInput(pVal); }
  HRESULT put_LogInput(LONG newVal) override {
    return Recorded("LogInput", &ITSNDriver::put_LogInput, newVal);
  }
  HRESULT get_UpdateSchedule(LONG* pVal) override { return inner_->get_UpdateSchedule(pVal); }
  HRESULT put_UpdateSchedule(LONG newVal) override {
    return Recorded("UpdateSchedule", &ITSNDriver::put_UpdateSchedule, newVal);
  }
  HRESULT get_UpdateTime(SYSTEMTIME* pVal) override { return inner_->get_UpdateTime(pVal); }
  HRESULT put_UpdateTime(SYSTEMTIME newVal) override {
    return Recorded("UpdateTime", &ITSNDriver::put_UpdateTime, newVal);
  }
  HRESULT get_ConnectionState(unsigned char* pVal) override {
    if (state && pVal) {
      *pVal = *state;
      return S_OK;
    }
    return inner_->get_ConnectionState(pVal);
  }
  HRESULT get_Tunneling(LONG* pVal) override { return inner_->get_Tunneling(pVal); }
  HRESULT put_Tunneling(LONG newVal) override {
    return Recorded("Tunneling", &ITSNDriver::put_Tunneling, newVal);
  }
  HRESULT DownloadRoster(BSTR bstrAddr, BSTR bstrTmID) override {
    return inner_->DownloadRoster(bstrAddr, bstrTmID);
  }
  HRESULT ImportFile(BSTR bstrFilePath) override { return inner_->ImportFile(bstrFilePath); }
  HRESULT get_NewsEnabled(LONG* pVal) override { return inner_->get_NewsEnabled(pVal); }
  HRESULT put_NewsEnabled(LONG newVal) override { return inner_->put_NewsEnabled(newVal); }
  HRESULT get_FeedFailure(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    if (!failure && !state) return inner_->get_FeedFailure(pVal);
    *pVal = failure && !failure->empty() ? SysAllocString(failure->c_str()) : nullptr;
    return S_OK;
  }
};
