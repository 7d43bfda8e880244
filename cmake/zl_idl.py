#!/usr/bin/env python3
"""Interface generator: compiles one interface-description file (.idl) into
abstract C++ interfaces, GUID constants, enumerations and the static
type-information tables that the platform's ITypeInfo and generic IDispatch
answer from. The work is done by the package beside this file (zlidl/):
reading (lexer, parser), the type model and its checks (model, program,
analysis, checks), and one emitter per output (emit_header, emit_typeinfo,
emit_constants).

Usage: zl_idl.py --header OUT.h --source OUT.cpp [--depfile OUT.d]
                 [--platform-idl FILE] [-I DIR]... FILE.idl
       zl_idl.py --check-uuids LIST [--stamp FILE] [--depfile FILE]
                 [--platform-idl FILE]
                 (the build-wide uuid check, zlidl/uuids.py)

Errors name file, line and column and exit with status 1. The same input
always gives byte-identical output.

Accepted dialect (a subset of the MIDL syntax; everything else is refused):

  // line and /* block */ comments. No preprocessor.
  import "Other.idl", "More.idl";   Other files' declarations become known;
                                    the generated header includes Other.h.
                                    "oaidl.idl", "ocidl.idl", "unknwn.idl",
                                    "objidl.idl", "wtypes.idl" and
                                    importlib("...") do nothing. Cycles are
                                    an error.
  [uuid(...), version(M.m), lcid(n), helpstring("...")] library Name { ... };
  [object, uuid(...), dual, oleautomation, helpstring("..."), hidden,
   nonextensible, pointer_default(...), local]
  interface Name : Base { [attributes] HRESULT Member(parameters); ... };
      member attributes: id(expr), propget, propput, propputref, restricted,
      hidden, nonbrowsable, helpstring("...")
      parameter attributes: in, out, retval, optional, defaultvalue(expr or
      string), size_is(name), lcid; no direction means [in]
  interface Name;                   forward declaration
  [uuid(...), helpstring("..."), hidden] dispinterface Name {
      properties: [id(n)] Type Name; ...
      methods: [id(n), ...] RetType Name(parameters); ... };
  [uuid(...), helpstring("..."), noncreatable, aggregatable, hidden,
   progid("Lib.Class"), threading("both")]
  coclass Name { [default] interface I; [default, source] dispinterface E; };
      progid is the version-independent ProgID (registration adds ".1");
      threading is the threading model as the class registers it.
  typedef [attributes] enum Tag { A = expr, B, ... } Alias;   enum Tag {...};
  typedef [attributes] struct Tag { Type field; Type array[N]; } Alias;
  typedef Type Alias;
  typedef Ret (*Name)(parameters);  a C callback type (no type information)
  struct Tag;                       a record defined in C++ elsewhere
  const GUID Name = {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX};

  Constant expressions: integers (decimal, 0x hexadecimal, negative),
  enumerators declared earlier, + - | and parentheses.

Rules: every member of a dual interface or dispinterface has an [id]; within
an interface and its base chain a dispid belongs to one member (the accessors
of one property share it); a propput/propputref has a parameter, its value
last; [retval] is the last parameter and [out]; every type is built in,
declared in this or an imported file, or a pointer to one; uuids are well
formed and unique across the file and its imports, and across every file
of the build (the build runs the uuid check before any generation).

Emitted names:
  interfaces      struct I : Base { virtual HRESULT M(...) = 0; ... } in slot
                  order; properties as get_P / put_P / putref_P in the order
                  written. Pointer parameters are plain non-const pointers.
  GUIDs           IID_<interface>, DIID_<dispinterface>, CLSID_<coclass>,
                  LIBID_<library>, and the named GUIDs, as inline constexpr
                  GUID; each interface carries its IID for ComPtr.
  enumerations    enum Tag : LONG { ... }; using Alias = Tag; and the
                  constants in declaration order as zl_enum::Tag[] (LONG)
  coclass texts   PROGID_<coclass>[], THREADING_<coclass>[] (OLECHAR) when
                  declared
  structs         struct Tag { ... }; using Alias = Tag;
  type info       platform::TypeInfoObject zl_typeinfo::<Name> for each dual
                  interface and dispinterface in the library (or named by one
                  of its coclasses) and for each coclass; custom interfaces
                  get none.
  Invoke          HRESULT zl_typeinfo::invoke::<Name>(...) for each dual
                  interface with type information (platform::DispatchInvoke
                  <Name>): calls with exact-type arguments go straight to
                  the member, every other call to platform::DispInvoke.

Built-in types (BUILTINS in zlidl/builtins.py is the one table to extend):
  long LONG / unsigned long ULONG DWORD -> VT_I4 / VT_UI4; int INT / unsigned
  int UINT -> VT_INT / VT_UINT; short / unsigned short USHORT WORD / char /
  unsigned char BYTE -> VT_I2 / VT_UI2 / VT_I1 / VT_UI1; float / double ->
  VT_R4 / VT_R8; VARTYPE -> VT_UI2; BSTR VARIANT VARIANT_BOOL DATE CY
  CURRENCY DECIMAL SCODE HRESULT -> VT_BSTR VT_VARIANT VT_BOOL VT_DATE VT_CY VT_DECIMAL VT_ERROR
  VT_HRESULT; void -> VT_VOID; IUnknown* / IDispatch* -> VT_UNKNOWN /
  VT_DISPATCH; other interface pointers -> VT_PTR to VT_USERDEFINED;
  enumerations and records -> VT_USERDEFINED; LONG_PTR -> VT_I8; HWND ->
  VT_I4; GUID, REFIID -> VT_USERDEFINED. The platform interfaces (IStream,
  IPersist..., ITypeInfo) are built in; the platform's own declaration file
  is imported implicitly into every other file.
"""

import os
import sys

# The build runs this from the source tree: keep bytecode caches out of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zlidl.generate import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
