// Dispatch and type information: IDispatch, ITypeInfo and the records they
// exchange, declared from the published automation documentation with the
// documented slot orders and values.
//
// There are no type-library objects: type information is compiled into each
// module from its declaration file (see "platform/typeinfo.h").
//
// DISPID_VALUE is deliberately not defined. The system's declarations use
// 0x10000000 under that name while the published value is 0, so either
// definition would mislead; declarations write the number.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/types.h"

// Fixes the binary contract through which late-bound callers reach an object: flag values,
// description records and the two vtables, IDispatch and ITypeInfo. A caller turns names into
// identifiers with IDispatch::GetIDsOfNames and passes them to Invoke, or takes an ITypeInfo from
// GetTypeInfo and reads the records that describe the type. TYPEATTR gives the counts, FUNCDESC
// one function, and ELEMDESC with TYPEDESC the type of a parameter or result. Callers and
// implementers share only these numbers, field orders and slot orders, so a changed value or a
// moved member breaks them without a compile error.
struct ITypeInfo;
struct ITypeComp;
struct ITypeLib;
struct VARDESC;
struct ARRAYDESC;

inline constexpr IID IID_IDispatch = platform::MakeGuid("00020400-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeInfo = platform::MakeGuid("00020401-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeLib = platform::MakeGuid("00020402-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeComp = platform::MakeGuid("00020403-0000-0000-C000-000000000046");

// The literals are unsigned because their top bit, which marks a failure, does not fit a positive
// signed 32-bit value.
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007u);
constexpr HRESULT DISP_E_UNKNOWNLCID = MakeHResult(0x8002000Cu);

// ---- Dispatch identifiers and call kinds ---------------------------------------
constexpr DISPID DISPID_UNKNOWN = -1;
// Names the new-value argument of a property put in the call's named-argument list; it is not a
// member to invoke.
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
// Shares -1 with DISPID_UNKNOWN: as a lookup result it means no such name, while passed to
// GetDocumentation it asks about the type itself.
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

// Bits, not alternatives: a caller that cannot tell a method from a property read passes 0x1 | 0x2
// = 0x3.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

using HREFTYPE = DWORD;

enum TYPEKIND : INT {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum FUNCKIND : INT {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};

// The values equal the DISPATCH_* bits, so a member's kind can be tested against a call's flags
// directly: flags 0x3 match INVOKE_FUNC (1) and INVOKE_PROPERTYGET (2), but not INVOKE_PROPERTYPUT
// (4).
enum INVOKEKIND : INT {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum CALLCONV : INT {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_PASCAL = 2,
  CC_MACPASCAL = 3,
  CC_STDCALL = 4,
};

// Combined flags are kept in FUNCDESC::wFuncFlags, a plain WORD, since a combination such as 0x1 |
// 0x40 = 0x41 is no enumerator.
enum FUNCFLAGS : WORD {
  FUNCFLAG_FRESTRICTED = 0x1,
  FUNCFLAG_FSOURCE = 0x2,
  FUNCFLAG_FBINDABLE = 0x4,
  FUNCFLAG_FREQUESTEDIT = 0x8,
  FUNCFLAG_FDISPLAYBIND = 0x10,
  FUNCFLAG_FDEFAULTBIND = 0x20,
  FUNCFLAG_FHIDDEN = 0x40,
  FUNCFLAG_FUSESGETLASTERROR = 0x80,
  FUNCFLAG_FDEFAULTCOLLELEM = 0x100,
  FUNCFLAG_FUIDEFAULT = 0x200,
  FUNCFLAG_FNONBROWSABLE = 0x400,
  FUNCFLAG_FREPLACEABLE = 0x800,
  FUNCFLAG_FIMMEDIATEBIND = 0x1000,
};

enum TYPEFLAGS : WORD {
  TYPEFLAG_FAPPOBJECT = 0x1,
  TYPEFLAG_FCANCREATE = 0x2,
  TYPEFLAG_FLICENSED = 0x4,
  TYPEFLAG_FPREDECLID = 0x8,
  TYPEFLAG_FHIDDEN = 0x10,
  TYPEFLAG_FCONTROL = 0x20,
  TYPEFLAG_FDUAL = 0x40,
  TYPEFLAG_FNONEXTENSIBLE = 0x80,
  TYPEFLAG_FOLEAUTOMATION = 0x100,
  TYPEFLAG_FRESTRICTED = 0x200,
  TYPEFLAG_FAGGREGATABLE = 0x400,
  TYPEFLAG_FREPLACEABLE = 0x800,
  TYPEFLAG_FDISPATCHABLE = 0x1000,
};

// Combine per implemented interface of a coclass: 0x1 | 0x2 = 0x3 marks the default source
// interface, the pair ProvideClassInfo2Impl::GetGUID searches for.
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
constexpr INT IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FLCID = 0x4;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;
constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
constexpr USHORT PARAMFLAG_FHASCUSTDATA = 0x40;

// The kinds IProvideClassInfo2::GetGUID answers.
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

// ---- Type descriptions ------------------------------------------------------------
struct TYPEDESC {
  // `vt` tells which member is valid, so read it first; following a pointer when `vt` is
  // VT_USERDEFINED would use a handle as an address.
  union {
    TYPEDESC* lptdesc;    // VT_PTR, VT_SAFEARRAY: the pointed-to type
    ARRAYDESC* lpadesc;   // VT_CARRAY
    HREFTYPE hreftype;    // VT_USERDEFINED: for GetRefTypeInfo
  };
  VARTYPE vt;
};

struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};

struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
};
using LPPARAMDESCEX = PARAMDESCEX*;

struct PARAMDESC {
  LPPARAMDESCEX pparamdescex;  // set when PARAMFLAG_FHASDEFAULT is
  USHORT wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  // Both views hold a pointer-sized field followed by a USHORT, so wIDLFlags and wParamFlags
  // occupy the same place.
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  // Array of cParams elements; the result's type is apart, in elemdescFunc.
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  // The three counts bound the zero-based indexes of GetFuncDesc, GetVarDesc and
  // GetRefTypeOfImplType: with cFuncs 5, indexes 0 to 4 are valid.
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  // Meaningful only when typekind is TKIND_ALIAS.
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

// ---- Interfaces (documented slot order) ----------------------------------------------
struct IDispatch : IUnknown {
  // Follows the three IUnknown slots as slot 3; Invoke is slot 6, so a derived dual interface's
  // own members start at slot 7.
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // `riid` must be IID_NULL, otherwise DispatchImpl answers DISP_E_UNKNOWNINTERFACE. The first
  // name is the member, later ones its parameters, and `rgDispId` needs room for cNames entries.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  // Arguments in `pDispParams` are stored last to first. DispatchImpl ignores the locale and
  // `pExcepInfo`, so its callers must judge by the HRESULT.
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;

 protected:
  // Protected, so outside code cannot delete through an interface pointer and must use Release;
  // not declared virtual, as that would add vtable entries.
  ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;

struct ITypeInfo : IUnknown {
  // The record goes back through ReleaseTypeAttr on the same object; GetFuncDesc and GetVarDesc
  // pair with their Release members likewise.
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  // Gives only a handle; GetRefTypeInfo on this same object turns it into the ITypeInfo.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                              BSTR* pBstrName, WORD* pwOrdinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};
using LPTYPEINFO = ITypeInfo*;

// Ties the interface type to its IID for templates; a reference to the inline constant avoids a
// second copy.
template <>
struct platform::InterfaceId<IDispatch> {
  static constexpr const IID& value = IID_IDispatch;
};
template <>
struct platform::InterfaceId<ITypeInfo> {
  static constexpr const IID& value = IID_ITypeInfo;
};
