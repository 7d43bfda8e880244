// Static type information: the tables the interface generator writes for
// every dual interface, dispinterface and coclass of a declaration file, the
// immutable ITypeInfo object over one table, and the table-driven Invoke
// that the generic dispatcher uses.
//
// The tables are constant data; nothing is built at run time. A type
// information object is never counted or freed (AddRef and Release do
// nothing), so it can be handed out from any thread without locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/dispatch.h"

namespace platform {

class TypeInfoObject;

namespace typeinfo_data {

// A parameter whose value cannot travel in a VARIANT (a record by value,
// an untyped pointer, an array): its member is reachable through the vtable only.
inline constexpr VARTYPE kNoCarrier = 0xFFFF;

enum class TypeRefKind : BYTE { kInterface, kEnum, kRecord };
enum class DefaultKind : BYTE { kNone, kInteger, kString };

// One level of a type description; VT_PTR levels point at the next one.
struct TypeDescData {
  VARTYPE vt;
  const TypeDescData* inner;  // VT_PTR: the pointed-to type
  INT ref;                    // VT_USERDEFINED: index into the file's references
};

// A user-defined type named by a type description or a coclass.
struct TypeRefData {
  TypeRefKind kind;
  const OLECHAR* name;
  const IID* guid;             // interfaces only
  const TypeInfoObject* info;  // when the type has type information
};

struct DefaultData {
  DefaultKind kind = DefaultKind::kNone;
  LONGLONG integer = 0;
  const OLECHAR* text = nullptr;
};

struct ParamData {
  const OLECHAR* name;
  const TypeDescData* type;
  USHORT flags;     // PARAMFLAG_*
  VARTYPE carrier;  // the VARIANT type the value travels in, or kNoCarrier
  bool byref;       // a pointer parameter: travels as VT_BYREF | carrier
  const IID* iid;   // interface parameters: the IID to ask the argument for
  DefaultData def;
};

// Calls one vtable member with arguments in declaration order: by-value
// parameters in their carrier's member, pointer parameters in `byref`
// (interface pointers as the queried pointer in `byref`).
using Thunk = HRESULT (*)(void* self, VARIANTARG* args) noexcept;

struct FuncData {
  const OLECHAR* name;
  DISPID memid;
  USHORT invkind;  // INVOKE_*
  USHORT flags;    // FUNCFLAG_*
  SHORT slot;      // vtable slot, for oVft
  const ParamData* params;
  SHORT cParamsAll;  // including the [retval]
  SHORT cParams;     // without it
  SHORT cParamsOpt;
  SHORT hasRetval;
  const TypeDescData* ret;  // the [retval]'s pointed-to type, else VT_VOID/VT_HRESULT
  const OLECHAR* help;
  Thunk thunk;  // null: vtable only (or a dispinterface member)
};

struct DispIndexData {  // sorted by memid, then function index
  DISPID memid;
  USHORT func;
};

struct NameIndexData {  // sorted by the hash of the folded name
  ULONG hash;
  USHORT func;
};

struct ImplTypeData {
  INT ref;    // index into the file's references
  INT flags;  // IMPLTYPEFLAG_*
};

struct TypeData {
  const OLECHAR* name;
  const OLECHAR* help;
  const GUID* guid;
  const GUID* libid;
  INT typekind;
  USHORT typeFlags;
  USHORT major;
  USHORT minor;
  LCID lcid;
  bool dualView;  // lists the IUnknown and IDispatch functions first
  const FuncData* funcs;
  USHORT cFuncs;
  const DispIndexData* byId;
  const NameIndexData* byName;
  const ImplTypeData* impls;
  USHORT cImplTypes;
  const TypeRefData* refs;
  USHORT cRefs;
  // The position in byId of the first entry with a memid, or -1: a
  // generated switch, as fast as a hand-written dispatcher's.
  INT (*lookup)(DISPID memid) noexcept;
};

// The hash the generator sorts names by: FNV-1a over the simple-case-folded
// UTF-16 units.
ULONG FoldedNameHash(const OLECHAR* name) noexcept;

}  // namespace typeinfo_data

// ITypeInfo over one static table.
class [[gnu::visibility("default")]] TypeInfoObject final : public ITypeInfo {
 public:
  constexpr explicit TypeInfoObject(const typeinfo_data::TypeData& data) noexcept : data_(data) {}
  TypeInfoObject(const TypeInfoObject&) = delete;
  TypeInfoObject& operator=(const TypeInfoObject&) = delete;

  const typeinfo_data::TypeData& Data() const noexcept { return data_; }
  // The object as an interface pointer; it is immutable, so handing it out
  // from a const reference is safe.
  ITypeInfo* Get() const noexcept { return const_cast<TypeInfoObject*>(this); }

  // The table entry with `memid` whose kind is among `invkinds` (INVOKE_*
  // bits), or null. Inline: the dispatcher's fast path runs in the caller's module.
  const typeinfo_data::FuncData* FindFunction(DISPID memid, INT invkinds) const noexcept {
    if (!data_.lookup) return nullptr;
    const INT first = data_.lookup(memid);
    if (first < 0) return nullptr;
    const typeinfo_data::DispIndexData* end = data_.byId + data_.cFuncs;
    for (const typeinfo_data::DispIndexData* it = data_.byId + first;
         it != end && it->memid == memid; ++it) {
      const typeinfo_data::FuncData& f = data_.funcs[it->func];
      if (f.invkind & invkinds) return &f;
    }
    return nullptr;
  }

  // The entry a call with `flags` (DISPATCH_*) selects: a method before a
  // get when both are asked for; a put-by-reference on a member with only a
  // put is carried out as the put, so values put by reference reach put-only
  // properties.
  const typeinfo_data::FuncData* SelectFunction(DISPID memid, WORD flags) const noexcept {
    const typeinfo_data::FuncData* f = nullptr;
    if (flags & DISPATCH_METHOD) f = FindFunction(memid, INVOKE_FUNC);
    if (!f && (flags & DISPATCH_PROPERTYGET)) f = FindFunction(memid, INVOKE_PROPERTYGET);
    if (!f && (flags & DISPATCH_PROPERTYPUTREF)) {
      f = FindFunction(memid, INVOKE_PROPERTYPUTREF);
      if (!f) f = FindFunction(memid, INVOKE_PROPERTYPUT);
    }
    if (!f && (flags & DISPATCH_PROPERTYPUT)) f = FindFunction(memid, INVOKE_PROPERTYPUT);
    return f;
  }
  // The memid of a (case-folded) name, or DISPID_UNKNOWN.
  DISPID FindName(const OLECHAR* name) const noexcept;
  // Interface of the impl type with all `flags` (IMPLTYPEFLAG_*), or null.
  const typeinfo_data::TypeRefData* FindImplType(INT flags) const noexcept;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
  HRESULT GetTypeComp(ITypeComp** ppTComp) override;
  HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
  HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
  HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
  HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                           DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
  HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                      WORD* pwOrdinal) override;
  HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
  HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) override;
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) override;
  HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) override;
  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
  void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
  void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
  void ReleaseVarDesc(VARDESC* pVarDesc) override;

 private:
  const typeinfo_data::TypeData& data_;
};

// The type information of a dual interface's dispatch view; the generator
// specialises it for every dual interface that has type information.
template <class I>
const TypeInfoObject& DispatchTypeInfo() noexcept;

// IDispatch::GetIDsOfNames over a table: the first name gives the memid,
// further names the positions of the member's parameters.
HRESULT DispGetIDsOfNames(const TypeInfoObject& info, LPOLESTR* names, UINT count,
                          DISPID* ids) noexcept;

// IDispatch::Invoke over a table on `self`, the object as the table's
// interface. Follows the automation argument rules: arguments in reverse
// order, DISPID_PROPERTYPUT as the only named argument, coercion to the
// declared types, [out] arguments by reference, [retval] into `result`.
HRESULT DispInvoke(const TypeInfoObject& info, void* self, DISPID dispid, REFIID riid,
                   WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr) noexcept;

// IDispatch::Invoke of a dual interface, for riid IID_NULL: generated for
// every dual interface that has type information. A switch over the
// interface's dispids selects the member as DispInvoke does and calls it
// directly when every argument is present in its declared type, positional
// (a put's value named DISPID_PROPERTYPUT), nothing by reference but the
// [retval]; every other call goes to DispInvoke.
template <class I>
HRESULT DispatchInvoke(I* self, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       UINT* argErr) noexcept;

inline bool IsNullIid(REFIID iid) noexcept {
  std::uint64_t words[2];
  std::memcpy(words, &iid, sizeof words);
  return (words[0] | words[1]) == 0;
}

namespace typeinfo_data {

// The argument checks of the generated Invoke's direct calls. Whether
// `params` holds exactly `count` positional arguments; if so, `*result`
// starts VT_EMPTY, as DispInvoke leaves it for a member without a [retval].
[[gnu::always_inline]] inline bool FitsCall(const DISPPARAMS& params, UINT count,
                                            VARIANT* result) noexcept {
  if (params.cArgs != count || params.cNamedArgs != 0) return false;
  if (count != 0 && !params.rgvarg) return false;
  if (result) result->vt = VT_EMPTY;
  return true;
}

// The same for a put: the value, rgvarg[0], is named DISPID_PROPERTYPUT.
[[gnu::always_inline]] inline bool FitsPut(const DISPPARAMS& params, UINT count,
                                           VARIANT* result) noexcept {
  if (params.cArgs != count || params.cNamedArgs != 1) return false;
  if (!params.rgvarg || !params.rgdispidNamedArgs) return false;
  if (params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return false;
  if (result) result->vt = VT_EMPTY;
  return true;
}

}  // namespace typeinfo_data

}  // namespace platform
