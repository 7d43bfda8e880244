// ITypeInfo over the generator's static tables.
#include <algorithm>
#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

#include <unicode/uchar.h>

#include "platform/errors.h"
#include "platform/typeinfo.h"

namespace platform {

using namespace typeinfo_data;

namespace {

// ---- The IUnknown and IDispatch functions of a dual interface's dispatch view.
// Restricted, so nothing that walks the functions for users lists them.
constexpr TypeDescData kVoid{VT_VOID, nullptr, -1};
constexpr TypeDescData kUI4{VT_UI4, nullptr, -1};
constexpr TypeDescData kI4{VT_I4, nullptr, -1};
constexpr TypeDescData kUI2{VT_UI2, nullptr, -1};
constexpr TypeDescData kUInt{VT_UINT, nullptr, -1};
constexpr TypeDescData kI1{VT_I1, nullptr, -1};
constexpr TypeDescData kRecord{VT_USERDEFINED, nullptr, -1};
constexpr TypeDescData kPtrRecord{VT_PTR, &kRecord, -1};
constexpr TypeDescData kPtrVoid{VT_PTR, &kVoid, -1};
constexpr TypeDescData kPtrPtrVoid{VT_PTR, &kPtrVoid, -1};
constexpr TypeDescData kPtrUInt{VT_PTR, &kUInt, -1};
constexpr TypeDescData kPtrI4{VT_PTR, &kI4, -1};
constexpr TypeDescData kPtrI1{VT_PTR, &kI1, -1};
constexpr TypeDescData kPtrPtrI1{VT_PTR, &kPtrI1, -1};
constexpr TypeDescData kVariant{VT_VARIANT, nullptr, -1};
constexpr TypeDescData kPtrVariant{VT_PTR, &kVariant, -1};

constexpr ParamData kQueryInterfaceParams[] = {
    {u"riid", &kPtrRecord, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"ppvObj", &kPtrPtrVoid, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
};
constexpr ParamData kGetTypeInfoCountParams[] = {
    {u"pctinfo", &kPtrUInt, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
};
constexpr ParamData kGetTypeInfoParams[] = {
    {u"itinfo", &kUInt, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"lcid", &kUI4, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"pptinfo", &kPtrPtrVoid, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
};
constexpr ParamData kGetIDsOfNamesParams[] = {
    {u"riid", &kPtrRecord, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"rgszNames", &kPtrPtrI1, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"cNames", &kUInt, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"lcid", &kUI4, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"rgdispid", &kPtrI4, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
};
constexpr ParamData kInvokeParams[] = {
    {u"dispidMember", &kI4, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"riid", &kPtrRecord, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"lcid", &kUI4, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"wFlags", &kUI2, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"pdispparams", &kPtrRecord, PARAMFLAG_FIN, kNoCarrier, false, nullptr, {}},
    {u"pvarResult", &kPtrVariant, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
    {u"pexcepinfo", &kPtrRecord, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
    {u"puArgErr", &kPtrUInt, PARAMFLAG_FOUT, kNoCarrier, false, nullptr, {}},
};

constexpr USHORT kRestricted = FUNCFLAG_FRESTRICTED;
constexpr FuncData kDispatchFunctions[] = {
    {u"QueryInterface", 0x60000000, INVOKE_FUNC, kRestricted, 0, kQueryInterfaceParams, 2, 2, 0, 0,
     &kVoid, nullptr, nullptr},
    {u"AddRef", 0x60000001, INVOKE_FUNC, kRestricted, 1, nullptr, 0, 0, 0, 0, &kUI4, nullptr,
     nullptr},
    {u"Release", 0x60000002, INVOKE_FUNC, kRestricted, 2, nullptr, 0, 0, 0, 0, &kUI4, nullptr,
     nullptr},
    {u"GetTypeInfoCount", 0x60010000, INVOKE_FUNC, kRestricted, 3, kGetTypeInfoCountParams, 1, 1, 0,
     0, &kVoid, nullptr, nullptr},
    {u"GetTypeInfo", 0x60010001, INVOKE_FUNC, kRestricted, 4, kGetTypeInfoParams, 3, 3, 0, 0,
     &kVoid, nullptr, nullptr},
    {u"GetIDsOfNames", 0x60010002, INVOKE_FUNC, kRestricted, 5, kGetIDsOfNamesParams, 5, 5, 0, 0,
     &kVoid, nullptr, nullptr},
    {u"Invoke", 0x60010003, INVOKE_FUNC, kRestricted, 6, kInvokeParams, 8, 8, 0, 0, &kVoid, nullptr,
     nullptr},
};
constexpr UINT kDispatchFunctionCount = std::size(kDispatchFunctions);

UINT FunctionCount(const TypeData& data) noexcept {
  return data.cFuncs + (data.dualView ? kDispatchFunctionCount : 0);
}

const FuncData* FunctionAt(const TypeData& data, UINT index) noexcept {
  if (data.dualView) {
    if (index < kDispatchFunctionCount) return &kDispatchFunctions[index];
    index -= kDispatchFunctionCount;
  }
  return index < data.cFuncs ? &data.funcs[index] : nullptr;
}

// The first function with `memid`, the dispatch view's own included.
const FuncData* FirstWithId(const TypeData& data, MEMBERID memid) noexcept {
  const UINT count = FunctionCount(data);
  for (UINT i = 0; i < count; ++i) {
    const FuncData* f = FunctionAt(data, i);
    if (f->memid == memid) return f;
  }
  return nullptr;
}

char16_t FoldUnit(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  return folded <= 0xFFFF ? static_cast<char16_t>(folded) : c;
}

bool NamesEqualFolded(const OLECHAR* a, const OLECHAR* b) noexcept {
  for (; *a && *b; ++a, ++b) {
    if (FoldUnit(*a) != FoldUnit(*b)) return false;
  }
  return *a == *b;
}

// ---- FUNCDESC storage: one block per description, freed by ReleaseFuncDesc.
struct FuncDescBlock {
  FUNCDESC desc;  // first: ReleaseFuncDesc gets its address back
  std::vector<ELEMDESC> params;
  std::deque<TYPEDESC> types;
  std::deque<PARAMDESCEX> defaults;

  ~FuncDescBlock() {
    for (PARAMDESCEX& d : defaults) VariantClear(&d.varDefaultValue);
  }
};
static_assert(std::is_standard_layout_v<FuncDescBlock>);

void FillTypeDesc(FuncDescBlock& block, const TypeDescData& data, TYPEDESC& out) {
  out.vt = data.vt;
  if (data.vt == VT_PTR && data.inner) {
    TYPEDESC& inner = block.types.emplace_back();
    FillTypeDesc(block, *data.inner, inner);
    out.lptdesc = &inner;
  } else if (data.vt == VT_USERDEFINED) {
    out.hreftype = static_cast<HREFTYPE>(data.ref);
  } else {
    out.lptdesc = nullptr;
  }
}

PARAMDESCEX* MakeDefault(FuncDescBlock& block, const DefaultData& def) {
  PARAMDESCEX& d = block.defaults.emplace_back();
  d.cBytes = sizeof(PARAMDESCEX);
  VariantInit(&d.varDefaultValue);
  if (def.kind == DefaultKind::kString) {
    d.varDefaultValue.bstrVal = SysAllocString(def.text);
    if (!d.varDefaultValue.bstrVal) throw std::bad_alloc();
    d.varDefaultValue.vt = VT_BSTR;
  } else {
    d.varDefaultValue.lVal = static_cast<LONG>(def.integer);
    d.varDefaultValue.vt = VT_I4;
  }
  return &d;
}

std::unique_ptr<FuncDescBlock> BuildFuncDesc(const FuncData& f) {
  auto block = std::make_unique<FuncDescBlock>();
  FUNCDESC& d = block->desc;
  d.memid = f.memid;
  d.funckind = FUNC_DISPATCH;
  d.invkind = static_cast<INVOKEKIND>(f.invkind);
  d.callconv = CC_STDCALL;
  d.cParams = f.cParams;
  d.cParamsOpt = f.cParamsOpt;
  d.oVft = static_cast<SHORT>(f.slot * static_cast<SHORT>(sizeof(void*)));
  d.wFuncFlags = f.flags;
  FillTypeDesc(*block, *f.ret, d.elemdescFunc.tdesc);
  block->params.resize(static_cast<size_t>(f.cParams));
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ParamData& p = f.params[i];
    ELEMDESC& e = block->params[static_cast<size_t>(i)];
    FillTypeDesc(*block, *p.type, e.tdesc);
    e.paramdesc.wParamFlags = p.flags;
    if (p.def.kind != DefaultKind::kNone) e.paramdesc.pparamdescex = MakeDefault(*block, p.def);
  }
  d.lprgelemdescParam = block->params.empty() ? nullptr : block->params.data();
  return block;
}

HRESULT CopyName(const OLECHAR* text, BSTR* out) noexcept {
  if (!out) return S_OK;
  *out = nullptr;
  if (!text) return S_OK;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------
ULONG typeinfo_data::FoldedNameHash(const OLECHAR* name) noexcept {
  ULONG hash = 0x811C9DC5u;
  for (; *name; ++name) {
    hash ^= FoldUnit(*name);
    hash *= 0x01000193u;
  }
  return hash;
}

DISPID TypeInfoObject::FindName(const OLECHAR* name) const noexcept {
  if (!name || !data_.byName) return DISPID_UNKNOWN;
  const ULONG hash = FoldedNameHash(name);
  const NameIndexData* begin = data_.byName;
  const NameIndexData* end = begin + data_.cFuncs;
  const NameIndexData* it = std::lower_bound(
      begin, end, hash, [](const NameIndexData& e, ULONG h) { return e.hash < h; });
  for (; it != end && it->hash == hash; ++it) {
    const FuncData& f = data_.funcs[it->func];
    if (NamesEqualFolded(f.name, name)) return f.memid;
  }
  return DISPID_UNKNOWN;
}

const TypeRefData* TypeInfoObject::FindImplType(INT flags) const noexcept {
  for (USHORT i = 0; i < data_.cImplTypes; ++i) {
    const ImplTypeData& impl = data_.impls[i];
    if ((impl.flags & flags) == flags && impl.ref >= 0) return &data_.refs[impl.ref];
  }
  return nullptr;
}

HRESULT DispGetIDsOfNames(const TypeInfoObject& info, LPOLESTR* names, UINT count,
                          DISPID* ids) noexcept {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  const DISPID memid = info.FindName(names[0]);
  ids[0] = memid;
  HRESULT hr = memid == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  const FuncData* f = memid == DISPID_UNKNOWN ? nullptr : info.FindFunction(memid, ~0);
  for (UINT n = 1; n < count; ++n) {
    ids[n] = DISPID_UNKNOWN;
    if (f) {
      for (SHORT i = 0; i < f->cParams; ++i) {
        if (names[n] && NamesEqualFolded(f->params[i].name, names[n])) {
          ids[n] = i;
          break;
        }
      }
    }
    if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// ---- IUnknown: a static object, never counted ----------------------------------------------
HRESULT TypeInfoObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ITypeInfo)) return E_NOINTERFACE;
  *object = static_cast<ITypeInfo*>(this);
  return S_OK;
}

ULONG TypeInfoObject::AddRef() { return 1; }
ULONG TypeInfoObject::Release() { return 1; }

// ---- Attributes and functions --------------------------------------------------------------
HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** ppTypeAttr) {
  if (!ppTypeAttr) return E_POINTER;
  *ppTypeAttr = nullptr;
  return CallAtBoundary([&] {
    auto attr = std::make_unique<TYPEATTR>();
    attr->guid = *data_.guid;
    attr->lcid = data_.lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = sizeof(void*);
    attr->typekind = static_cast<TYPEKIND>(data_.typekind);
    attr->cFuncs = static_cast<WORD>(FunctionCount(data_));
    attr->cImplTypes = data_.cImplTypes;
    attr->cbSizeVft = data_.typekind == TKIND_COCLASS
                          ? 0
                          : static_cast<WORD>(kDispatchFunctionCount * sizeof(void*));
    attr->cbAlignment = alignof(void*);
    attr->wTypeFlags = data_.typeFlags;
    attr->wMajorVerNum = data_.major;
    attr->wMinorVerNum = data_.minor;
    *ppTypeAttr = attr.release();
    return S_OK;
  });
}

void TypeInfoObject::ReleaseTypeAttr(TYPEATTR* pTypeAttr) { std::unique_ptr<TYPEATTR>{pTypeAttr}; }

HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
  if (!ppFuncDesc) return E_POINTER;
  *ppFuncDesc = nullptr;
  const FuncData* f = FunctionAt(data_, index);
  if (!f) return TYPE_E_ELEMENTNOTFOUND;
  return CallAtBoundary([&] {
    *ppFuncDesc = &BuildFuncDesc(*f).release()->desc;
    return S_OK;
  });
}

void TypeInfoObject::ReleaseFuncDesc(FUNCDESC* pFuncDesc) {
  if (!pFuncDesc) return;
  std::unique_ptr<FuncDescBlock>{reinterpret_cast<FuncDescBlock*>(pFuncDesc)};
}

HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                 UINT* pcNames) {
  if (!pcNames || (!rgBstrNames && cMaxNames)) return E_POINTER;
  *pcNames = 0;
  const FuncData* f = FirstWithId(data_, memid);
  if (!f) return TYPE_E_ELEMENTNOTFOUND;
  // The value of a property put has no name: only the index parameters do.
  const bool put = f->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
  const UINT named = static_cast<UINT>(f->cParams) - (put && f->cParams > 0 ? 1 : 0);
  const UINT total = std::min(cMaxNames, named + 1);
  for (UINT i = 0; i < total; ++i) {
    const OLECHAR* name = i == 0 ? f->name : f->params[i - 1].name;
    const HRESULT hr = CopyName(name, &rgBstrNames[i]);
    if (FAILED(hr)) {
      for (UINT k = 0; k < i; ++k) SysFreeString(rgBstrNames[k]);
      return hr;
    }
  }
  *pcNames = total;
  return S_OK;
}

HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
  const OLECHAR* name = data_.name;
  const OLECHAR* help = data_.help;
  if (memid != MEMBERID_NIL) {
    const FuncData* f = FirstWithId(data_, memid);
    if (!f) return TYPE_E_ELEMENTNOTFOUND;
    name = f->name;
    help = f->help;
  }
  if (pdwHelpContext) *pdwHelpContext = 0;
  if (pBstrHelpFile) *pBstrHelpFile = nullptr;
  if (pBstrDocString) *pBstrDocString = nullptr;
  HRESULT hr = CopyName(name, pBstrName);
  if (FAILED(hr)) return hr;
  hr = CopyName(help, pBstrDocString);
  if (FAILED(hr) && pBstrName) {
    SysFreeString(*pBstrName);
    *pBstrName = nullptr;
  }
  return hr;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
  return DispGetIDsOfNames(*this, rgszNames, cNames, pMemId);
}

HRESULT TypeInfoObject::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                               UINT* puArgErr) {
  if (!pvInstance) return E_INVALIDARG;
  if (!data_.dualView) return E_NOTIMPL;
  return DispInvoke(*this, pvInstance, memid, IID_NULL, wFlags, pDispParams, pVarResult,
                    puArgErr);
}

// ---- Implemented types -----------------------------------------------------------------------
HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
  if (!pRefType) return E_POINTER;
  if (index >= data_.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
  *pRefType = static_cast<HREFTYPE>(data_.impls[index].ref);
  return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
  if (!pImplTypeFlags) return E_POINTER;
  if (index >= data_.cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
  *pImplTypeFlags = data_.impls[index].flags;
  return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  if (hRefType >= data_.cRefs) return TYPE_E_ELEMENTNOTFOUND;
  const TypeInfoObject* info = data_.refs[hRefType].info;
  if (!info) return TYPE_E_ELEMENTNOTFOUND;
  *ppTInfo = info->Get();
  return S_OK;
}

// ---- Not offered: no type-library objects, no binding, no variables ---------------------------
HRESULT TypeInfoObject::GetTypeComp(ITypeComp** ppTComp) {
  if (ppTComp) *ppTComp = nullptr;
  return E_NOTIMPL;
}
HRESULT TypeInfoObject::GetVarDesc(UINT, VARDESC** ppVarDesc) {
  if (ppVarDesc) *ppVarDesc = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}
void TypeInfoObject::ReleaseVarDesc(VARDESC*) {}
HRESULT TypeInfoObject::GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) {
  return E_NOTIMPL;
}
HRESULT TypeInfoObject::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}
HRESULT TypeInfoObject::CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) {
  if (ppvObj) *ppvObj = nullptr;
  return E_NOTIMPL;
}
HRESULT TypeInfoObject::GetMops(MEMBERID, BSTR* pBstrMops) {
  if (pBstrMops) *pBstrMops = nullptr;
  return E_NOTIMPL;
}
HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  if (ppTLib) *ppTLib = nullptr;
  if (pIndex) *pIndex = 0;
  return E_NOTIMPL;
}

}  // namespace platform
