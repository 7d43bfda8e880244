// What every sports driver answers as an IKiv2Driver, for the tests' stand-in
// drivers: a stub that answers E_NOTIMPL to all of it, and a forwarder that
// passes all of it to the real driver in `inner_`. A test's driver derives
// from one of them and writes only its own driver interface's calls.
#pragma once

#include "Kiv2.h"
#include "platform/comptr.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace driverframework_test {

// `Driver` is the sports driver's own interface (it derives from IKiv2Driver).
template <class Driver>
class Kiv2DriverStub : public Driver {
 public:
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                        DISPID* rgDispId) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return E_NOTIMPL;
  }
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
  HRESULT get_NextChild(IZLBindContext* pStart, IZLBindContext** pVal) override {
    return E_NOTIMPL;
  }
  HRESULT get_NextSibling(IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT get_Child(VARIANT varKey, IZLBindContext** pVal) override { return E_NOTIMPL; }
  HRESULT get_ChildCount(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT AddChild(IZLBindContext* pChild) override { return E_NOTIMPL; }
  HRESULT RemoveChild(IZLBindContext* pChild) override { return E_NOTIMPL; }
  HRESULT RemoveAllChildren() override { return E_NOTIMPL; }
  HRESULT CreateChild(IZLBindContext** ppChild) override { return E_NOTIMPL; }
  HRESULT get_Moniker(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT BindToObject(BSTR bstrMoniker, IZLBindContext** ppObject) override { return E_NOTIMPL; }
  HRESULT ExecuteCommand(BSTR bstrMoniker, VARIANT varCommand, VARIANT* pvarResult) override {
    return E_NOTIMPL;
  }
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
  HRESULT CreateCommand(ZLCACommandType eType, IZLCACommand** ppCommand) override {
    return E_NOTIMPL;
  }
  HRESULT ExecuteCommand(IZLCACommand* pCommand, BSTR* pbstrMimeType,
                         VARIANT* pvarResult) override {
    return E_NOTIMPL;
  }
  HRESULT CreateQuery(IZLCACommand** ppQuery) override { return E_NOTIMPL; }
  HRESULT GetSchema(IZLCACommand* pCommand, IZLCASchema** ppSchema) override { return E_NOTIMPL; }
  HRESULT AdviseQuery(IZLCACommand* pQuery, LONG* plCookie) override { return E_NOTIMPL; }
  HRESULT UnadviseQuery(LONG lCookie) override { return E_NOTIMPL; }
  HRESULT ResolveLink(IKiv2Object** ppObject) override { return E_NOTIMPL; }
  HRESULT RaiseCommand(IZLCACommand* pCommand) override { return E_NOTIMPL; }
  // IKiv2Driver
  HRESULT GetDriverInfo(BSTR* pbstrInfo) override { return E_NOTIMPL; }

 protected:
  ~Kiv2DriverStub() = default;
};

template <class Driver>
class Kiv2DriverForwarder : public Driver {
 public:
  platform::ComPtr<Driver> inner_;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    return static_cast<IDispatch*>(inner_.Get())->GetTypeInfoCount(pctinfo);
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return static_cast<IDispatch*>(inner_.Get())->GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                        DISPID* rgDispId) override {
    return static_cast<IDispatch*>(inner_.Get())
        ->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return static_cast<IDispatch*>(inner_.Get())
        ->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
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
    return static_cast<IZLBindContext*>(inner_.Get())
        ->ExecuteCommand(bstrMoniker, varCommand, pvarResult);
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
  HRESULT ExecuteCommand(IZLCACommand* pCommand, BSTR* pbstrMimeType,
                         VARIANT* pvarResult) override {
    return static_cast<IKiv2Object*>(inner_.Get())
        ->ExecuteCommand(pCommand, pbstrMimeType, pvarResult);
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

 protected:
  ~Kiv2DriverForwarder() = default;
};

}  // namespace driverframework_test

#pragma GCC diagnostic pop
