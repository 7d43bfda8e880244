// A TSN driver for the settings page's tests: every ITSNDriver call goes on
// to an inner driver, while the page's puts are recorded in order, one of
// them can be refused and the state byte can be set from the test.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Kiv2TSN.h"
#include "platform/comptr.h"
#include "platform/object.h"

class RecordingTsnDriver : public platform::ComObjectRoot<RecordingTsnDriver>, public ITSNDriver {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<ITSNDriver>(),
                                                       Interface<IKiv2Driver, ITSNDriver>()};
    return map;
  }

  platform::ComPtr<ITSNDriver> inner_;
  std::vector<std::string> puts;
  std::string refuse;  // the put that answers E_ACCESSDENIED
  std::optional<unsigned char> state;

  HRESULT Put(const char* name) {
    puts.push_back(name);
    return refuse == name ? E_ACCESSDENIED : S_OK;
  }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    return static_cast<IDispatch*>(inner_.Get())->GetTypeInfoCount(pctinfo);
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return static_cast<IDispatch*>(inner_.Get())->GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    return static_cast<IDispatch*>(inner_.Get())->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return static_cast<IDispatch*>(inner_.Get())->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }
  // IZLBindContext
  HRESULT get_Name(BSTR* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_Name(pVal);
  }
  HRESULT put_Name(BSTR newVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->put_Name(newVal);
  }
  HRESULT get_ID(VARIANT* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_ID(pVal);
  }
  HRESULT put_ID(VARIANT newVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->put_ID(newVal);
  }
  HRESULT get_Order(LONG* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_Order(pVal);
  }
  HRESULT put_Order(LONG newVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->put_Order(newVal);
  }
  HRESULT get_type(LONG* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_type(pVal);
  }
  HRESULT get_Typename(BSTR* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_Typename(pVal);
  }
  HRESULT get_TypeDescription(BSTR* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_TypeDescription(pVal);
  }
  HRESULT get_TypeImage(IPictureDisp** pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_TypeImage(pVal);
  }
  HRESULT get_Parent(IZLBindContext** pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_Parent(pVal);
  }
  HRESULT put_Parent(IZLBindContext* newVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->put_Parent(newVal);
  }
  HRESULT get_FirstChild(IZLBindContext** pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_FirstChild(pVal);
  }
  HRESULT get_NextChild(IZLBindContext* pStart, IZLBindContext** pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_NextChild(pStart, pVal);
  }
  HRESULT get_NextSibling(IZLBindContext** pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_NextSibling(pVal);
  }
  HRESULT get_Child(VARIANT varKey, IZLBindContext** pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_Child(varKey, pVal);
  }
  HRESULT get_ChildCount(LONG* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_ChildCount(pVal);
  }
  HRESULT AddChild(IZLBindContext* pChild) override {
    return static_cast<IZLBindContext*>(inner_.Get())->AddChild(pChild);
  }
  HRESULT RemoveChild(IZLBindContext* pChild) override {
    return static_cast<IZLBindContext*>(inner_.Get())->RemoveChild(pChild);
  }
  HRESULT RemoveAllChildren() override {
    return static_cast<IZLBindContext*>(inner_.Get())->RemoveAllChildren();
  }
  HRESULT CreateChild(IZLBindContext** ppChild) override {
    return static_cast<IZLBindContext*>(inner_.Get())->CreateChild(ppChild);
  }
  HRESULT get_Moniker(BSTR* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_Moniker(pVal);
  }
  HRESULT BindToObject(BSTR bstrMoniker, IZLBindContext** ppObject) override {
    return static_cast<IZLBindContext*>(inner_.Get())->BindToObject(bstrMoniker, ppObject);
  }
  HRESULT ExecuteCommand(BSTR bstrMoniker, VARIANT varCommand, VARIANT* pvarResult) override {
    return static_cast<IZLBindContext*>(inner_.Get())->ExecuteCommand(bstrMoniker, varCommand, pvarResult);
  }
  HRESULT Clone(IZLBindContext** ppClone) override {
    return static_cast<IZLBindContext*>(inner_.Get())->Clone(ppClone);
  }
  HRESULT CopyTo(IZLBindContext* pTarget) override {
    return static_cast<IZLBindContext*>(inner_.Get())->CopyTo(pTarget);
  }
  HRESULT get_State(LONG* pVal) override {
    return static_cast<IZLBindContext*>(inner_.Get())->get_State(pVal);
  }
  HRESULT Open() override { return static_cast<IZLBindContext*>(inner_.Get())->Open(); }
  HRESULT Close() override { return static_cast<IZLBindContext*>(inner_.Get())->Close(); }
  HRESULT GetZLTypeInfo(VARIANT* pvarInfo) override {
    return static_cast<IZLBindContext*>(inner_.Get())->GetZLTypeInfo(pvarInfo);
  }
  HRESULT FindObject(LPCOLESTR pszMoniker, IZLBindContext** ppObject) override {
    return static_cast<IZLBindContext*>(inner_.Get())->FindObject(pszMoniker, ppObject);
  }
  // IKiv2Object
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->get_Enabled(pVal);
  }
  HRESULT put_Enabled(VARIANT_BOOL newVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->put_Enabled(newVal);
  }
  HRESULT get_Persist(VARIANT_BOOL* pVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->get_Persist(pVal);
  }
  HRESULT put_Persist(VARIANT_BOOL newVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->put_Persist(newVal);
  }
  HRESULT put_LinkSource(BSTR newVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->put_LinkSource(newVal);
  }
  HRESULT get_LinkSource(BSTR* pVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->get_LinkSource(pVal);
  }
  HRESULT put_DebugFlags(UINT newVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->put_DebugFlags(newVal);
  }
  HRESULT get_DebugFlags(UINT* pVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->get_DebugFlags(pVal);
  }
  HRESULT Connect(LONG* plError) override {
    return static_cast<IKiv2Object*>(inner_.Get())->Connect(plError);
  }
  HRESULT Disconnect() override { return static_cast<IKiv2Object*>(inner_.Get())->Disconnect(); }
  HRESULT get_State(Kiv2ObjectState* pVal) override {
    return static_cast<IKiv2Object*>(inner_.Get())->get_State(pVal);
  }
  HRESULT CreateCommand(ZLCACommandType eType, IZLCACommand** ppCommand) override {
    return static_cast<IKiv2Object*>(inner_.Get())->CreateCommand(eType, ppCommand);
  }
  HRESULT ExecuteCommand(IZLCACommand* pCommand, BSTR* pbstrMimeType, VARIANT* pvarResult) override {
    return static_cast<IKiv2Object*>(inner_.Get())->ExecuteCommand(pCommand, pbstrMimeType, pvarResult);
  }
  HRESULT CreateQuery(IZLCACommand** ppQuery) override {
    return static_cast<IKiv2Object*>(inner_.Get())->CreateQuery(ppQuery);
  }
  HRESULT GetSchema(IZLCACommand* pCommand, IZLCASchema** ppSchema) override {
    return static_cast<IKiv2Object*>(inner_.Get())->GetSchema(pCommand, ppSchema);
  }
  HRESULT AdviseQuery(IZLCACommand* pQuery, LONG* plCookie) override {
    return static_cast<IKiv2Object*>(inner_.Get())->AdviseQuery(pQuery, plCookie);
  }
  HRESULT UnadviseQuery(LONG lCookie) override {
    return static_cast<IKiv2Object*>(inner_.Get())->UnadviseQuery(lCookie);
  }
  HRESULT ResolveLink(IKiv2Object** ppObject) override {
    return static_cast<IKiv2Object*>(inner_.Get())->ResolveLink(ppObject);
  }
  HRESULT RaiseCommand(IZLCACommand* pCommand) override {
    return static_cast<IKiv2Object*>(inner_.Get())->RaiseCommand(pCommand);
  }
  // IKiv2Driver
  HRESULT GetDriverInfo(BSTR* pbstrInfo) override {
    return static_cast<IKiv2Driver*>(inner_.Get())->GetDriverInfo(pbstrInfo);
  }
  // ITSNDriver
  HRESULT get_Usn(BSTR* pVal) override { return inner_->get_Usn(pVal); }
  HRESULT put_Usn(BSTR newVal) override {
    const HRESULT hr = Put("Usn");
    return FAILED(hr) ? hr : inner_->put_Usn(newVal);
  }
  HRESULT get_Psw(BSTR* pVal) override { return inner_->get_Psw(pVal); }
  HRESULT put_Psw(BSTR newVal) override {
    const HRESULT hr = Put("Psw");
    return FAILED(hr) ? hr : inner_->put_Psw(newVal);
  }
  HRESULT get_Ip1(BSTR* pVal) override { return inner_->get_Ip1(pVal); }
  HRESULT put_Ip1(BSTR newVal) override {
    const HRESULT hr = Put("Ip1");
    return FAILED(hr) ? hr : inner_->put_Ip1(newVal);
  }
  HRESULT get_Ip2(BSTR* pVal) override { return inner_->get_Ip2(pVal); }
  HRESULT put_Ip2(BSTR newVal) override {
    const HRESULT hr = Put("Ip2");
    return FAILED(hr) ? hr : inner_->put_Ip2(newVal);
  }
  HRESULT get_Ip3(BSTR* pVal) override { return inner_->get_Ip3(pVal); }
  HRESULT put_Ip3(BSTR newVal) override {
    const HRESULT hr = Put("Ip3");
    return FAILED(hr) ? hr : inner_->put_Ip3(newVal);
  }
  HRESULT get_Port(LONG* pVal) override { return inner_->get_Port(pVal); }
  HRESULT put_Port(LONG newVal) override {
    const HRESULT hr = Put("Port");
    return FAILED(hr) ? hr : inner_->put_Port(newVal);
  }
  HRESULT get_StreamPtr(IZLStreamTcp** pVal) override { return inner_->get_StreamPtr(pVal); }
  HRESULT get_SavePsw(LONG* pVal) override { return inner_->get_SavePsw(pVal); }
  HRESULT put_SavePsw(LONG newVal) override {
    const HRESULT hr = Put("SavePsw");
    return FAILED(hr) ? hr : inner_->put_SavePsw(newVal);
  }
  HRESULT get_LogInput(LONG* pVal) override { return inner_->get_LogInput(pVal); }
  HRESULT put_LogInput(LONG newVal) override {
    const HRESULT hr = Put("LogInput");
    return FAILED(hr) ? hr : inner_->put_LogInput(newVal);
  }
  HRESULT get_UpdateSchedule(LONG* pVal) override { return inner_->get_UpdateSchedule(pVal); }
  HRESULT put_UpdateSchedule(LONG newVal) override {
    const HRESULT hr = Put("UpdateSchedule");
    return FAILED(hr) ? hr : inner_->put_UpdateSchedule(newVal);
  }
  HRESULT get_UpdateTime(SYSTEMTIME* pVal) override { return inner_->get_UpdateTime(pVal); }
  HRESULT put_UpdateTime(SYSTEMTIME newVal) override {
    const HRESULT hr = Put("UpdateTime");
    return FAILED(hr) ? hr : inner_->put_UpdateTime(newVal);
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
    const HRESULT hr = Put("Tunneling");
    return FAILED(hr) ? hr : inner_->put_Tunneling(newVal);
  }
  HRESULT DownloadRoster(BSTR bstrAddr, BSTR bstrTmID) override {
    return inner_->DownloadRoster(bstrAddr, bstrTmID);
  }
  HRESULT ImportFile(BSTR bstrFilePath) override { return inner_->ImportFile(bstrFilePath); }
  HRESULT get_NewsEnabled(LONG* pVal) override { return inner_->get_NewsEnabled(pVal); }
  HRESULT put_NewsEnabled(LONG newVal) override { return inner_->put_NewsEnabled(newVal); }
};
