// A Pointstreak driver for the configuration page that refuses the account:
// put_Usn fails, every other call is recorded by name, and the getters give
// a driver's defaults so that the page opens.
#pragma once

#include <string>
#include <vector>

#include "Kiv2Pointstreak.h"
#include "platform/object.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace pointstreak_pages_test {

class DriverStub : public IPointstreakDriver {
 public:
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override { return E_NOTIMPL; }
  // IZLBindContext
  HRESULT get_Name(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_ID(VARIANT* pVal) override { return E_NOTIMPL; }
  HRESULT put_ID(VARIANT newVal) override { return E_NOTIMPL; }
  HRESULT get_Order(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_Order(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_type(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT get_Typename(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT get_TypeDescription(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT get_TypeImage(IPictureDisp** pVal) override { return E_NOTIMPL; }
  HRESULT get_Parent(IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT put_Parent(IZLBindContext* newVal) override { return E_NOTIMPL; }
  HRESULT get_FirstChild(IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT get_NextChild(IZLBindContext* pStart, IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT get_NextSibling(IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT get_Child(VARIANT varKey, IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT get_ChildCount(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT AddChild(IZLBindContext* pChild) override { return E_NOTIMPL; }
  HRESULT RemoveChild(IZLBindContext* pChild) override { return E_NOTIMPL; }
  HRESULT RemoveAllChildren() override { return E_NOTIMPL; }
  HRESULT CreateChild(IZLBindContext** ppChild) override { return E_NOTIMPL; }
  HRESULT get_Moniker(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT BindToObject(BSTR bstrMoniker, IZLBindContext** ppObject) override { return E_NOTIMPL; }
  HRESULT ExecuteCommand(BSTR bstrMoniker, VARIANT varCommand, VARIANT* pvarResult) override { return E_NOTIMPL; }
  HRESULT Clone(IZLBindContext** ppClone) override { return E_NOTIMPL; }
  HRESULT CopyTo(IZLBindContext* pTarget) override { return E_NOTIMPL; }
  HRESULT get_State(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT Open() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT GetZLTypeInfo(VARIANT* pvarInfo) override { return E_NOTIMPL; }
  HRESULT FindObject(LPCOLESTR pszMoniker, IZLBindContext** ppObject) override { return E_NOTIMPL; }
  // IKiv2Object
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_Enabled(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_Persist(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_Persist(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT put_LinkSource(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_LinkSource(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_DebugFlags(UINT newVal) override { return E_NOTIMPL; }
  HRESULT get_DebugFlags(UINT* pVal) override { return E_NOTIMPL; }
  HRESULT Connect(LONG* plError) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return E_NOTIMPL; }
  HRESULT get_State(Kiv2ObjectState* pVal) override { return E_NOTIMPL; }
  HRESULT CreateCommand(ZLCACommandType eType, IZLCACommand** ppCommand) override { return E_NOTIMPL; }
  HRESULT ExecuteCommand(IZLCACommand* pCommand, BSTR* pbstrMimeType, VARIANT* pvarResult) override { return E_NOTIMPL; }
  HRESULT CreateQuery(IZLCACommand** ppQuery) override { return E_NOTIMPL; }
  HRESULT GetSchema(IZLCACommand* pCommand, IZLCASchema** ppSchema) override { return E_NOTIMPL; }
  HRESULT AdviseQuery(IZLCACommand* pQuery, LONG* plCookie) override { return E_NOTIMPL; }
  HRESULT UnadviseQuery(LONG lCookie) override { return E_NOTIMPL; }
  HRESULT ResolveLink(IKiv2Object** ppObject) override { return E_NOTIMPL; }
  HRESULT RaiseCommand(IZLCACommand* pCommand) override { return E_NOTIMPL; }
  // IKiv2Driver
  HRESULT GetDriverInfo(BSTR* pbstrInfo) override { return E_NOTIMPL; }
};

class RefusingDriver : public platform::ComObjectRoot<RefusingDriver>, public DriverStub {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPointstreakDriver>(),
                                                       Interface<IKiv2Driver, IPointstreakDriver>()};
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

#pragma GCC diagnostic pop
