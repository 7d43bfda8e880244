// The generic IDispatch for a dual interface and the class-information
// helper, both answering from the generated type information.
//
//   class Clock : public platform::ComObjectRoot<Clock>,
//                 public platform::DispatchImpl<IClock>,
//                 public platform::ProvideClassInfo2Impl<zl_typeinfo::Clock> { ... };
//
// The class implements IClock's own members; GetIDsOfNames and Invoke come
// from IClock's table, so a call through Invoke reaches the same vtable
// member a C++ caller does.
#pragma once

#include "platform/PlatformInterfaces.h"
#include "platform/typeinfo.h"

namespace platform {

template <class I>
class DispatchImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *info = DispatchTypeInfo<I>().Get();  // static: the reference needs no count
    return S_OK;
  }

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(DispatchTypeInfo<I>(), names, count, ids);
  }

  HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO*, UINT* argErr) override {
    if (!IsNullIid(riid)) return DISP_E_UNKNOWNINTERFACE;
    return DispatchInvoke<I>(static_cast<I*>(this), dispid, flags, params, result, argErr);
  }

 protected:
  DispatchImpl() = default;
  ~DispatchImpl() = default;
};

// IProvideClassInfo2 over a coclass's type information. The object's map
// lists Interface<IProvideClassInfo2>() and
// Interface<IProvideClassInfo, IProvideClassInfo2>().
template <const TypeInfoObject& Coclass>
class ProvideClassInfo2Impl : public IProvideClassInfo2 {
 public:
  HRESULT GetClassInfo(ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = Coclass.Get();
    return S_OK;
  }

  HRESULT GetGUID(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = GUID_NULL;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_FAIL;
    const typeinfo_data::TypeRefData* source =
        Coclass.FindImplType(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    if (!source || !source->guid) return E_FAIL;
    *guid = *source->guid;
    return S_OK;
  }

 protected:
  ProvideClassInfo2Impl() = default;
  ~ProvideClassInfo2Impl() = default;
};

}  // namespace platform
