#!/usr/bin/env python3
"""Interface generator: compiles one interface-description file (.idl) into
abstract C++ interfaces, GUID constants, enumerations and the static
type-information tables that the platform's ITypeInfo and generic IDispatch
answer from.

Usage: zl_idl.py --header OUT.h --source OUT.cpp [--depfile OUT.d]
                 [--platform-idl FILE] [-I DIR]... FILE.idl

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
formed and unique across the file and its imports.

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

Built-in types (BUILTINS below is the one table to extend):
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

import argparse
import os
import re
import sys

# --------------------------------------------------------------------------
# Built-in types.
#
# name: (C++ spelling, type description VT, carrier VT or None, header)
# The carrier is the VARIANT type in which a value of the type travels
# through Invoke; None means it cannot travel (the member is vtable-only).
VT = {
    "VT_EMPTY": 0, "VT_I2": 2, "VT_I4": 3, "VT_R4": 4, "VT_R8": 5, "VT_CY": 6,
    "VT_DATE": 7, "VT_BSTR": 8, "VT_DISPATCH": 9, "VT_ERROR": 10,
    "VT_BOOL": 11, "VT_VARIANT": 12, "VT_UNKNOWN": 13, "VT_DECIMAL": 14,
    "VT_I1": 16, "VT_UI1": 17, "VT_UI2": 18, "VT_UI4": 19, "VT_I8": 20,
    "VT_UI8": 21, "VT_INT": 22, "VT_UINT": 23, "VT_VOID": 24,
    "VT_HRESULT": 25, "VT_PTR": 26, "VT_USERDEFINED": 29, "VT_LPSTR": 30,
    "VT_LPWSTR": 31,
}

H_TYPES = "platform/types.h"
H_AUTO = "platform/oleauto.h"
H_COM = "platform/com.h"
H_STREAM = "platform/stream.h"
H_DISPATCH = "platform/dispatch.h"
H_TYPEINFO = "platform/typeinfo.h"

BUILTINS = {
    "long": ("LONG", "VT_I4", "VT_I4", H_TYPES),
    "LONG": ("LONG", "VT_I4", "VT_I4", H_TYPES),
    "unsigned long": ("ULONG", "VT_UI4", "VT_UI4", H_TYPES),
    "ULONG": ("ULONG", "VT_UI4", "VT_UI4", H_TYPES),
    "DWORD": ("ULONG", "VT_UI4", "VT_UI4", H_TYPES),
    "int": ("INT", "VT_INT", "VT_INT", H_TYPES),
    "INT": ("INT", "VT_INT", "VT_INT", H_TYPES),
    "BOOL": ("BOOL", "VT_I4", "VT_I4", H_TYPES),
    "unsigned int": ("UINT", "VT_UINT", "VT_UINT", H_TYPES),
    "UINT": ("UINT", "VT_UINT", "VT_UINT", H_TYPES),
    "short": ("SHORT", "VT_I2", "VT_I2", H_TYPES),
    "SHORT": ("SHORT", "VT_I2", "VT_I2", H_TYPES),
    "unsigned short": ("USHORT", "VT_UI2", "VT_UI2", H_TYPES),
    "USHORT": ("USHORT", "VT_UI2", "VT_UI2", H_TYPES),
    "WORD": ("USHORT", "VT_UI2", "VT_UI2", H_TYPES),
    "char": ("CHAR", "VT_I1", "VT_I1", H_TYPES),
    "CHAR": ("CHAR", "VT_I1", "VT_I1", H_TYPES),
    "unsigned char": ("BYTE", "VT_UI1", "VT_UI1", H_TYPES),
    "BYTE": ("BYTE", "VT_UI1", "VT_UI1", H_TYPES),
    "float": ("FLOAT", "VT_R4", "VT_R4", H_TYPES),
    "FLOAT": ("FLOAT", "VT_R4", "VT_R4", H_TYPES),
    "double": ("DOUBLE", "VT_R8", "VT_R8", H_TYPES),
    "DOUBLE": ("DOUBLE", "VT_R8", "VT_R8", H_TYPES),
    "LONGLONG": ("LONGLONG", "VT_I8", "VT_I8", H_TYPES),
    "ULONGLONG": ("ULONGLONG", "VT_UI8", "VT_UI8", H_TYPES),
    "LONG_PTR": ("LONG_PTR", "VT_I8", "VT_I8", H_TYPES),
    "INT_PTR": ("INT_PTR", "VT_I8", "VT_I8", H_TYPES),
    "LPARAM": ("LPARAM", "VT_I8", "VT_I8", H_TYPES),
    "UINT_PTR": ("UINT_PTR", "VT_UI8", "VT_UI8", H_TYPES),
    "ULONG_PTR": ("ULONG_PTR", "VT_UI8", "VT_UI8", H_TYPES),
    "WPARAM": ("WPARAM", "VT_UI8", "VT_UI8", H_TYPES),
    "DISPID": ("DISPID", "VT_I4", "VT_I4", H_TYPES),
    "LCID": ("LCID", "VT_UI4", "VT_UI4", H_TYPES),
    "HWND": ("HWND", "VT_I4", "VT_I4", H_TYPES),
    "BSTR": ("BSTR", "VT_BSTR", "VT_BSTR", H_AUTO),
    "VARIANT": ("VARIANT", "VT_VARIANT", "VT_VARIANT", H_AUTO),
    "VARIANTARG": ("VARIANTARG", "VT_VARIANT", "VT_VARIANT", H_AUTO),
    "VARIANT_BOOL": ("VARIANT_BOOL", "VT_BOOL", "VT_BOOL", H_AUTO),
    "DATE": ("DATE", "VT_DATE", "VT_DATE", H_AUTO),
    "VARTYPE": ("VARTYPE", "VT_UI2", "VT_UI2", H_AUTO),
    "CY": ("CY", "VT_CY", "VT_CY", H_AUTO),
    "CURRENCY": ("CY", "VT_CY", "VT_CY", H_AUTO),
    "DECIMAL": ("DECIMAL", "VT_DECIMAL", "VT_DECIMAL", H_AUTO),
    "SCODE": ("SCODE", "VT_ERROR", "VT_ERROR", H_TYPES),
    "HRESULT": ("HRESULT", "VT_HRESULT", "VT_ERROR", H_TYPES),
    "void": ("void", "VT_VOID", None, H_TYPES),
    "LPOLESTR": ("LPOLESTR", "VT_LPWSTR", None, H_TYPES),
    "LPCOLESTR": ("LPCOLESTR", "VT_LPWSTR", None, H_TYPES),
    "LPWSTR": ("LPWSTR", "VT_LPWSTR", None, H_TYPES),
    "LPCWSTR": ("LPCWSTR", "VT_LPWSTR", None, H_TYPES),
    "LPSTR": ("LPSTR", "VT_LPSTR", None, H_TYPES),
    "LPCSTR": ("LPCSTR", "VT_LPSTR", None, H_TYPES),
}

# Records the platform declares in C++: VT_USERDEFINED, never carried.
BUILTIN_RECORDS = {
    "GUID": ("GUID", H_TYPES), "IID": ("IID", H_TYPES),
    "CLSID": ("CLSID", H_TYPES), "REFIID": ("REFIID", H_TYPES),
    "REFGUID": ("REFGUID", H_TYPES), "REFCLSID": ("REFCLSID", H_TYPES),
    "SYSTEMTIME": ("SYSTEMTIME", H_AUTO), "FILETIME": ("FILETIME", H_AUTO),
    "CAUUID": ("CAUUID", H_COM), "tagCAUUID": ("CAUUID", H_COM),
    "DISPPARAMS": ("DISPPARAMS", H_AUTO), "EXCEPINFO": ("EXCEPINFO", H_AUTO),
    "SAFEARRAY": ("SAFEARRAY", H_AUTO), "STATSTG": ("STATSTG", H_STREAM),
    "LARGE_INTEGER": ("LARGE_INTEGER", H_AUTO),
    "ULARGE_INTEGER": ("ULARGE_INTEGER", H_AUTO),
    "TYPEATTR": ("TYPEATTR", H_DISPATCH), "FUNCDESC": ("FUNCDESC", H_DISPATCH),
}

# Interfaces the platform declares in C++: name -> (base, header).
BUILTIN_INTERFACES = {
    "IUnknown": (None, H_COM),
    "IDispatch": ("IUnknown", H_DISPATCH),
    "IClassFactory": ("IUnknown", H_COM),
    "ISequentialStream": ("IUnknown", H_STREAM),
    "IStream": ("ISequentialStream", H_STREAM),
    "IPersist": ("IUnknown", H_STREAM),
    "IPersistStream": ("IPersist", H_STREAM),
    "IPersistStreamInit": ("IPersist", H_STREAM),
    "IPersistFile": ("IPersist", H_STREAM),
    "ITypeInfo": ("IUnknown", H_DISPATCH),
}

NULL_IMPORTS = {"oaidl.idl", "ocidl.idl", "unknwn.idl", "objidl.idl",
                "wtypes.idl", "oleidl.idl"}

# Where each carrier VT lives in a VARIANT, for the generated thunks.
MEMBER = {
    "VT_I2": "iVal", "VT_I4": "lVal", "VT_R4": "fltVal", "VT_R8": "dblVal",
    "VT_CY": "cyVal", "VT_DATE": "date", "VT_BSTR": "bstrVal",
    "VT_ERROR": "scode", "VT_BOOL": "boolVal", "VT_DECIMAL": "decVal",
    "VT_I1": "cVal", "VT_UI1": "bVal", "VT_UI2": "uiVal", "VT_UI4": "ulVal",
    "VT_I8": "llVal", "VT_UI8": "ullVal", "VT_INT": "intVal",
    "VT_UINT": "uintVal",
}

# ITypeInfo flag values (published).
TYPEFLAG = {"FCANCREATE": 0x2, "FHIDDEN": 0x10, "FDUAL": 0x40,
            "FNONEXTENSIBLE": 0x80, "FOLEAUTOMATION": 0x100,
            "FAGGREGATABLE": 0x400, "FDISPATCHABLE": 0x1000}
PARAMFLAG = {"in": 0x1, "out": 0x2, "lcid": 0x4, "retval": 0x8,
             "optional": 0x10, "hasdefault": 0x20}
FUNCFLAG = {"restricted": 0x1, "hidden": 0x40, "nonbrowsable": 0x400}
INVOKE = {"func": 1, "propget": 2, "propput": 4, "propputref": 8}
TKIND = {"enum": 0, "record": 1, "interface": 3, "dispatch": 4, "coclass": 5}

GUID_RE = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                     r"[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER_RE = re.compile(r"0[xX][0-9A-Fa-f]+|[0-9]+")


class IdlError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: error: {message}")


class Where:
    __slots__ = ("file", "line", "col")

    def __init__(self, file, line, col):
        self.file, self.line, self.col = file, line, col

    def __str__(self):
        return f"{self.file}:{self.line}:{self.col}"


# --------------------------------------------------------------------------
# Lexer.

class Token:
    __slots__ = ("kind", "text", "where")

    def __init__(self, kind, text, where):
        self.kind, self.text, self.where = kind, text, where


class Lexer:
    PUNCT = "[](){},;:=*&|+-<>"

    def __init__(self, path, text):
        self.path, self.text = path, text
        self.pos, self.line, self.col = 0, 1, 1
        self.peeked = None

    def here(self):
        return Where(self.path, self.line, self.col)

    def _advance(self, n):
        for ch in self.text[self.pos:self.pos + n]:
            if ch == "\n":
                self.line, self.col = self.line + 1, 1
            else:
                self.col += 1
        self.pos += n

    def _skip_space(self):
        t = self.text
        while self.pos < len(t):
            ch = t[self.pos]
            if ch in " \t\r\n\f":
                self._advance(1)
            elif t.startswith("//", self.pos):
                end = t.find("\n", self.pos)
                self._advance((len(t) if end < 0 else end) - self.pos)
            elif t.startswith("/*", self.pos):
                end = t.find("*/", self.pos + 2)
                if end < 0:
                    raise IdlError(self.here(), "unterminated comment")
                self._advance(end + 2 - self.pos)
            elif ch == "#":
                raise IdlError(self.here(), "preprocessor directives are not accepted")
            else:
                return

    def _scan(self):
        self._skip_space()
        where = self.here()
        t = self.text
        if self.pos >= len(t):
            return Token("eof", "", where)
        ch = t[self.pos]
        if ch == '"':
            out, i = [], self.pos + 1
            while i < len(t) and t[i] != '"':
                if t[i] == "\n":
                    break
                if t[i] == "\\" and i + 1 < len(t):
                    out.append(t[i:i + 2])
                    i += 2
                    continue
                out.append(t[i])
                i += 1
            if i >= len(t) or t[i] != '"':
                raise IdlError(where, "unterminated string")
            self._advance(i + 1 - self.pos)
            return Token("string", "".join(out), where)
        m = IDENT_RE.match(t, self.pos)
        if m:
            self._advance(m.end() - self.pos)
            return Token("ident", m.group(0), where)
        m = NUMBER_RE.match(t, self.pos)
        if m:
            end = m.end()
            while end < len(t) and t[end] in "uUlL":
                end += 1
            if end < len(t) and (t[end].isalnum() or t[end] == "_"):
                raise IdlError(where, f"malformed number near '{t[self.pos:end + 1]}'")
            text = m.group(0)
            self._advance(end - self.pos)
            return Token("number", text, where)
        if ch in self.PUNCT:
            self._advance(1)
            return Token("punct", ch, where)
        raise IdlError(where, f"unexpected character '{ch}'")

    def peek(self):
        if self.peeked is None:
            self.peeked = self._scan()
        return self.peeked

    def next(self):
        tok = self.peek()
        self.peeked = None
        return tok

    def raw_until(self, closer):
        """The raw text up to `closer` (used for uuids and versions)."""
        if self.peeked is not None:
            raise AssertionError("raw read after peek")
        self._skip_space()
        where = self.here()
        end = self.text.find(closer, self.pos)
        if end < 0:
            raise IdlError(where, f"missing '{closer}'")
        raw = self.text[self.pos:end]
        self._advance(end - self.pos)
        return raw.strip(), where


# --------------------------------------------------------------------------
# Model.

class TypeRef:
    def __init__(self, name, ptr, where, array=None):
        self.name, self.ptr, self.where, self.array = name, ptr, where, array

    def __str__(self):
        return self.name + "*" * self.ptr


class Param:
    def __init__(self, name, type_, attrs, where):
        self.name, self.type, self.attrs, self.where = name, type_, attrs, where

    def has(self, a):
        return a in self.attrs


class Member:
    def __init__(self, name, ret, params, attrs, where):
        self.name, self.ret, self.params, self.attrs, self.where = name, ret, params, attrs, where
        self.dispid = None
        self.owner = None

    @property
    def kind(self):
        for k in ("propget", "propput", "propputref"):
            if k in self.attrs:
                return k
        return "func"

    @property
    def cpp_name(self):
        prefix = {"propget": "get_", "propput": "put_", "propputref": "putref_"}
        return prefix.get(self.kind, "") + self.name


class Decl:
    """Any named declaration: interface, dispinterface, coclass, enum, struct,
    typedef, callback, forward struct, named GUID."""

    def __init__(self, kind, name, where, attrs=None):
        self.kind, self.name, self.where = kind, name, where
        self.attrs = attrs or {}
        self.file = None
        self.in_library = False
        self.typeinfo = False
        self.forward_only = False
        # interface
        self.base = None
        self.members = []
        # dispinterface
        self.props = []
        # coclass
        self.impls = []
        # enum/struct
        self.tag = None
        self.enumerators = []
        self.fields = []
        # typedef / callback
        self.target = None
        self.params = []
        self.ret = None
        self.guid = None

    @property
    def uuid(self):
        return self.attrs.get("uuid")


class IdlFile:
    def __init__(self, path):
        self.path = path
        self.imports = []        # (IdlFile, where)
        self.decls = []          # in order
        self.library = None      # Decl(kind="library")
        self.enum_values = {}    # enumerator -> value


# --------------------------------------------------------------------------
# Parser.

ATTRS_NO_ARG = {"object", "dual", "oleautomation", "hidden", "nonextensible",
                "local", "propget", "propput", "propputref", "restricted",
                "nonbrowsable", "in", "out", "retval", "optional", "default",
                "source", "noncreatable", "aggregatable", "lcid", "v1_enum",
                "public"}
ATTRS_ARG = {"uuid", "version", "lcid", "helpstring", "id", "defaultvalue",
             "size_is", "pointer_default", "helpcontext", "progid", "threading"}


class Parser:
    def __init__(self, program, path, text):
        self.program, self.path = program, path
        self.lex = Lexer(path, text)
        self.file = IdlFile(path)

    # -- helpers
    def expect(self, kind, text=None):
        tok = self.lex.next()
        if tok.kind != kind or (text is not None and tok.text != text):
            want = f"'{text}'" if text else kind
            got = tok.text or "end of file"
            raise IdlError(tok.where, f"expected {want}, found '{got}'")
        return tok

    def accept(self, text):
        tok = self.lex.peek()
        if tok.kind in ("punct", "ident") and tok.text == text:
            return self.lex.next()
        return None

    def at(self, text):
        tok = self.lex.peek()
        return tok.kind in ("punct", "ident") and tok.text == text

    # -- attributes
    def attributes(self):
        attrs = {}
        if not self.accept("["):
            return attrs
        while True:
            tok = self.expect("ident")
            name = tok.text
            if self.at("("):
                if name not in ATTRS_ARG:
                    raise IdlError(tok.where, f"unknown attribute '{name}'")
                self.lex.next()
                attrs[name] = self.attribute_argument(name, tok.where)
                self.expect("punct", ")")
            else:
                if name not in ATTRS_NO_ARG:
                    raise IdlError(tok.where, f"unknown attribute '{name}'")
                attrs[name] = True
            attrs.setdefault("@" + name, tok.where)
            if self.accept("]"):
                return attrs
            self.expect("punct", ",")

    def attribute_argument(self, name, where):
        if name in ("uuid", "version"):
            raw, rwhere = self.lex.raw_until(")")
            if name == "uuid":
                raw = raw.strip('"')
                if not GUID_RE.match(raw):
                    raise IdlError(rwhere, f"malformed uuid '{raw}'")
                return (raw.upper(), rwhere)
            m = re.match(r"^(\d+)(?:\.(\d+))?$", raw)
            if not m:
                raise IdlError(rwhere, f"malformed version '{raw}'")
            return (int(m.group(1)), int(m.group(2) or 0))
        if name in ("helpstring", "progid", "threading"):
            return self.expect("string").text
        if name == "pointer_default":
            return self.expect("ident").text
        if name == "size_is":
            return self.expect("ident").text
        if name == "defaultvalue":
            if self.lex.peek().kind == "string":
                return ("string", self.lex.next().text)
            return ("int", self.expression())
        return self.expression()

    # -- expressions
    def expression(self):
        value = self.additive()
        while self.accept("|"):
            value = (value | self.additive()) & 0xFFFFFFFF
            value = value - (1 << 32) if value >= (1 << 31) else value
        return value

    def additive(self):
        value = self.unary()
        while True:
            if self.accept("+"):
                value += self.unary()
            elif self.accept("-"):
                value -= self.unary()
            else:
                return value

    def unary(self):
        if self.accept("-"):
            return -self.unary()
        if self.accept("("):
            value = self.expression()
            self.expect("punct", ")")
            return value
        tok = self.lex.next()
        if tok.kind == "number":
            if tok.text[:2] in ("0x", "0X"):
                return int(tok.text, 16)
            return int(tok.text, 10)
        if tok.kind == "ident":
            value = self.program.enum_value(self.file, tok.text)
            if value is None:
                raise IdlError(tok.where, f"unknown constant '{tok.text}'")
            return value
        raise IdlError(tok.where, f"expected a constant expression, found '{tok.text}'")

    # -- types
    def type_ref(self):
        tok = self.lex.peek()
        where = tok.where
        if tok.kind != "ident":
            raise IdlError(where, f"expected a type, found '{tok.text or 'end of file'}'")
        self.lex.next()
        name = tok.text
        if name in ("struct", "enum", "interface"):
            name = self.expect("ident").text
        elif name == "unsigned":
            nxt = self.lex.peek()
            if nxt.kind == "ident" and nxt.text in ("long", "int", "short", "char"):
                name = "unsigned " + self.lex.next().text
            else:
                name = "unsigned int"
        elif name in ("const", "signed"):
            raise IdlError(where, f"'{name}' is not accepted in types")
        ptr = 0
        while self.accept("*"):
            ptr += 1
        return TypeRef(name, ptr, where)

    def params(self):
        self.expect("punct", "(")
        result = []
        if self.accept(")"):
            return result
        if self.at("void"):
            save = self.lex.next()
            if self.accept(")"):
                return result
            # "void*" as the first parameter type: rebuild the type reference.
            ptr = 0
            while self.accept("*"):
                ptr += 1
            type_ = TypeRef("void", ptr, save.where)
            result.append(self.param_rest({}, type_, save.where))
            if not self.accept(","):
                self.expect("punct", ")")
                return result
        while True:
            where = self.lex.peek().where
            attrs = self.attributes()
            type_ = self.type_ref()
            result.append(self.param_rest(attrs, type_, where))
            if self.accept(")"):
                return result
            self.expect("punct", ",")

    def param_rest(self, attrs, type_, where):
        name = self.expect("ident").text
        if self.accept("["):
            self.expect("punct", "]")
            type_.ptr += 1
        if not any(a in attrs for a in ("in", "out")):
            attrs["in"] = True
        return Param(name, type_, attrs, where)

    # -- declarations
    def parse(self):
        while self.lex.peek().kind != "eof":
            self.item(top=True)
        return self.file

    def add(self, decl, in_library):
        decl.file = self.file
        decl.in_library = in_library
        self.program.declare(self.file, decl)
        self.file.decls.append(decl)

    def item(self, top, in_library=False):
        tok = self.lex.peek()
        if tok.kind == "ident" and tok.text == "import":
            self.import_(tok)
            return
        if tok.kind == "ident" and tok.text == "importlib":
            self.lex.next()
            self.expect("punct", "(")
            self.expect("string")
            self.expect("punct", ")")
            self.expect("punct", ";")
            return
        attrs = self.attributes()
        tok = self.expect("ident")
        word = tok.text
        if word == "library":
            if not top:
                raise IdlError(tok.where, "a library cannot be nested")
            self.library(attrs, tok)
        elif word == "interface":
            self.interface(attrs, tok, in_library)
        elif word == "dispinterface":
            self.dispinterface(attrs, tok, in_library)
        elif word == "coclass":
            self.coclass(attrs, tok, in_library)
        elif word == "typedef":
            self.typedef(attrs, tok, in_library)
        elif word == "enum":
            self.enum(attrs, tok, in_library, typedef=False)
        elif word == "struct":
            self.struct(attrs, tok, in_library, typedef=False)
        elif word == "const":
            self.const_guid(tok, in_library)
        else:
            raise IdlError(tok.where, f"unexpected '{word}'")

    def import_(self, tok):
        self.lex.next()
        while True:
            s = self.expect("string")
            self.program.import_file(self.file, s.text, s.where)
            if not self.accept(","):
                break
        self.expect("punct", ";")

    def library(self, attrs, tok):
        if self.file.library is not None:
            raise IdlError(tok.where, "a file declares one library")
        name = self.expect("ident").text
        if "uuid" not in attrs:
            raise IdlError(tok.where, f"library '{name}' has no uuid")
        lib = Decl("library", name, tok.where, attrs)
        self.add(lib, False)
        self.file.library = lib
        self.expect("punct", "{")
        while not self.accept("}"):
            self.item(top=False, in_library=True)
        self.accept(";")

    def interface(self, attrs, tok, in_library):
        name_tok = self.expect("ident")
        decl = Decl("interface", name_tok.text, name_tok.where, attrs)
        if self.accept(";"):
            decl.forward_only = True
            self.program.forward(self.file, decl)
            return
        if "uuid" not in attrs:
            raise IdlError(name_tok.where, f"interface '{decl.name}' has no uuid")
        self.expect("punct", ":")
        base = self.expect("ident")
        decl.base = (base.text, base.where)
        self.expect("punct", "{")
        while not self.accept("}"):
            where = self.lex.peek().where
            mattrs = self.attributes()
            ret = self.type_ref()
            mname = self.expect("ident")
            params = self.params()
            self.expect("punct", ";")
            member = Member(mname.text, ret, params, mattrs, where)
            member.owner = decl
            decl.members.append(member)
        self.accept(";")
        self.add(decl, in_library)

    def dispinterface(self, attrs, tok, in_library):
        name_tok = self.expect("ident")
        decl = Decl("dispinterface", name_tok.text, name_tok.where, attrs)
        if self.accept(";"):
            decl.forward_only = True
            self.program.forward(self.file, decl)
            return
        if "uuid" not in attrs:
            raise IdlError(name_tok.where, f"dispinterface '{decl.name}' has no uuid")
        self.expect("punct", "{")
        section = None
        while not self.accept("}"):
            if self.at("properties") or self.at("methods"):
                section = self.lex.next().text
                self.expect("punct", ":")
                continue
            where = self.lex.peek().where
            if section is None:
                raise IdlError(where, "expected 'properties:' or 'methods:'")
            mattrs = self.attributes()
            type_ = self.type_ref()
            mname = self.expect("ident")
            if section == "properties":
                self.expect("punct", ";")
                member = Member(mname.text, type_, [], mattrs, where)
                decl.props.append(member)
            else:
                params = self.params()
                self.expect("punct", ";")
                member = Member(mname.text, type_, params, mattrs, where)
                decl.members.append(member)
            member.owner = decl
        self.accept(";")
        self.add(decl, in_library)

    def coclass(self, attrs, tok, in_library):
        name_tok = self.expect("ident")
        decl = Decl("coclass", name_tok.text, name_tok.where, attrs)
        if "uuid" not in attrs:
            raise IdlError(name_tok.where, f"coclass '{decl.name}' has no uuid")
        self.expect("punct", "{")
        while not self.accept("}"):
            iattrs = self.attributes()
            kind = self.expect("ident")
            if kind.text not in ("interface", "dispinterface"):
                raise IdlError(kind.where, "expected 'interface' or 'dispinterface'")
            iname = self.expect("ident")
            self.expect("punct", ";")
            decl.impls.append((iattrs, iname.text, iname.where))
        self.accept(";")
        self.add(decl, in_library)

    def typedef(self, attrs, tok, in_library):
        tattrs = self.attributes()
        if self.at("enum"):
            self.lex.next()
            self.enum(tattrs, tok, in_library, typedef=True)
            return
        if self.at("struct"):
            self.lex.next()
            self.struct(tattrs, tok, in_library, typedef=True)
            return
        ret = self.type_ref()
        if self.accept("("):
            self.expect("punct", "*")
            name = self.expect("ident")
            self.expect("punct", ")")
            decl = Decl("callback", name.text, name.where)
            decl.ret = ret
            decl.params = self.params()
            self.expect("punct", ";")
            self.add(decl, in_library)
            return
        name = self.expect("ident")
        self.expect("punct", ";")
        decl = Decl("typedef", name.text, name.where)
        decl.target = ret
        self.add(decl, in_library)

    def enum(self, attrs, tok, in_library, typedef):
        tag = None
        if self.lex.peek().kind == "ident":
            tag = self.lex.next()
        self.expect("punct", "{")
        items, value = [], -1
        decl = Decl("enum", None, (tag or tok).where, attrs)
        while not self.accept("}"):
            name = self.expect("ident")
            if self.accept("="):
                value = self.expression()
            else:
                value += 1
            if not -(1 << 31) <= value < (1 << 32):
                raise IdlError(name.where, f"value of '{name.text}' does not fit 32 bits")
            if value >= (1 << 31):
                value -= 1 << 32
            items.append((name.text, value, name.where))
            self.program.declare_enumerator(self.file, name.text, value, name.where)
            if not self.accept(","):
                self.expect("punct", "}")
                break
        decl.enumerators = items
        self.finish_tagged(decl, tag, typedef, in_library, "an enumeration")

    def struct(self, attrs, tok, in_library, typedef):
        tag = None
        if self.lex.peek().kind == "ident":
            tag = self.lex.next()
        if not typedef and tag is not None and self.accept(";"):
            decl = Decl("forward_struct", tag.text, tag.where)
            self.add(decl, in_library)
            return
        self.expect("punct", "{")
        decl = Decl("struct", None, (tag or tok).where, attrs)
        while not self.accept("}"):
            ftype = self.type_ref()
            fname = self.expect("ident")
            if self.accept("["):
                n = self.expression()
                self.expect("punct", "]")
                ftype.array = n
            self.expect("punct", ";")
            decl.fields.append((ftype, fname.text, fname.where))
        self.finish_tagged(decl, tag, typedef, in_library, "a struct")

    def finish_tagged(self, decl, tag, typedef, in_library, what):
        """The end of an enum or struct body: the typedef alias, the ';', and
        the declaration under its tag plus the alias as a typedef of it."""
        alias = None
        if typedef:
            alias = self.expect("ident")
        self.expect("punct", ";")
        if tag is None and alias is None:
            raise IdlError(decl.where, f"{what} needs a tag or an alias")
        decl.tag = tag.text if tag else alias.text
        decl.name = decl.tag
        self.add(decl, in_library)
        if alias and alias.text != decl.tag:
            adecl = Decl("typedef", alias.text, alias.where)
            adecl.target = TypeRef(decl.tag, 0, alias.where)
            adecl.alias_of = decl
            self.add(adecl, in_library)

    def const_guid(self, tok, in_library):
        t = self.expect("ident")
        if t.text != "GUID":
            raise IdlError(t.where, "only 'const GUID Name = {...};' constants are accepted")
        name = self.expect("ident")
        self.expect("punct", "=")
        self.expect("punct", "{")
        raw, where = self.lex.raw_until("}")
        if not GUID_RE.match(raw):
            raise IdlError(where, f"malformed uuid '{raw}'")
        self.expect("punct", "}")
        self.expect("punct", ";")
        decl = Decl("guid", name.text, name.where, {"uuid": (raw.upper(), where)})
        self.add(decl, in_library)


# --------------------------------------------------------------------------
# The program: every file of one generation, their names and checks.

class Program:
    def __init__(self, include_dirs, platform_idl):
        self.include_dirs = include_dirs
        self.platform_idl = platform_idl
        self.files = {}          # abs path -> IdlFile
        self.stack = []          # abs paths being parsed (cycle detection)
        self.names = {}          # name -> Decl
        self.enumerators = {}    # name -> value
        self.uuids = {}          # uuid -> Decl
        self.forwards = {}       # name -> Decl (forward-declared interfaces)
        self.depends = []

    # -- files
    def resolve(self, importer, name, where):
        candidates = [os.path.join(os.path.dirname(importer), name)]
        candidates += [os.path.join(d, name) for d in self.include_dirs]
        for c in candidates:
            if os.path.isfile(c):
                return os.path.abspath(c)
        raise IdlError(where, f"cannot find imported file '{name}'")

    def import_file(self, importer, name, where):
        if name in NULL_IMPORTS:
            return
        path = self.resolve(importer.path, name, where)
        if path in self.stack:
            raise IdlError(where, f"import cycle through '{name}'")
        importer.imports.append((self.load(path), where))

    def load(self, path):
        path = os.path.abspath(path)
        if path in self.files:
            return self.files[path]
        self.stack.append(path)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            raise IdlError(Where(path, 1, 1), f"cannot read: {e.strerror}")
        except UnicodeDecodeError:
            raise IdlError(Where(path, 1, 1), "not UTF-8 text")
        self.depends.append(path)
        parser = Parser(self, path, text)
        if self.platform_idl and os.path.abspath(self.platform_idl) != path:
            plat = os.path.abspath(self.platform_idl)
            if plat in self.stack:
                raise IdlError(Where(path, 1, 1), "the platform file cannot import others")
            parser.file.imports.append((self.load(plat), Where(path, 1, 1)))
        idl = parser.parse()
        self.stack.pop()
        self.files[path] = idl
        return idl

    # -- names
    def declare(self, file, decl):
        if decl.kind == "library":
            self.check_uuid(decl)
            return
        if decl.name in BUILTINS or decl.name in BUILTIN_RECORDS or \
                decl.name in BUILTIN_INTERFACES:
            raise IdlError(decl.where, f"'{decl.name}' is a built-in type")
        old = self.names.get(decl.name)
        if old is not None:
            raise IdlError(decl.where, f"'{decl.name}' is already declared at {old.where}")
        self.names[decl.name] = decl
        if decl.uuid:
            self.check_uuid(decl)

    def forward(self, file, decl):
        decl.file = file
        self.forwards.setdefault(decl.name, decl)

    def check_uuid(self, decl):
        text, where = decl.uuid
        old = self.uuids.get(text)
        if old is not None:
            raise IdlError(where, f"uuid {text} is already used by '{old.name}' at {old.where}")
        self.uuids[text] = decl

    def declare_enumerator(self, file, name, value, where):
        if name in self.enumerators or name in self.names:
            raise IdlError(where, f"'{name}' is already declared")
        self.enumerators[name] = value

    def enum_value(self, file, name):
        return self.enumerators.get(name)

    def lookup(self, name):
        """The declaration behind a type name, following typedefs."""
        seen = 0
        decl = self.names.get(name)
        while decl is not None and decl.kind == "typedef" and seen < 32:
            target = decl.target
            if target.ptr:
                return decl
            if target.name in BUILTINS or target.name in BUILTIN_RECORDS \
                    or target.name in BUILTIN_INTERFACES:
                return decl
            decl = self.names.get(target.name)
            seen += 1
        return decl


# --------------------------------------------------------------------------
# Type analysis.

class TypeInfo:
    """What the generator knows of one type reference."""

    def __init__(self):
        self.cpp = None          # C++ spelling
        self.desc = None         # nested type description: list of (vt, ref)
        self.carrier = None      # VARIANT type the value travels in, or None
        self.byref = False       # travels by reference (pointer parameter)
        self.iface = None        # interface name for interface carriers
        self.enum = None         # enumeration C++ name
        self.hwnd = False        # a window handle, carried as VT_I4
        self.header = None


class Analyzer:
    def __init__(self, program, main):
        self.program, self.main = program, main
        self.headers = set()         # what the generated header includes
        self.source_headers = set()  # built-in interfaces named through pointers

    def base_kind(self, name, where):
        """(kind, decl_or_none, cpp) for a non-pointer type name."""
        if name in BUILTINS:
            cpp, vt, carrier, header = BUILTINS[name]
            self.headers.add(header)
            return ("builtin", name, cpp)
        if name in BUILTIN_RECORDS:
            cpp, header = BUILTIN_RECORDS[name]
            self.headers.add(header)
            return ("record", name, cpp)
        if name in BUILTIN_INTERFACES:
            self.source_headers.add(BUILTIN_INTERFACES[name][1])
            return ("interface", name, name)
        decl = self.program.names.get(name)
        if decl is None:
            if name in self.program.forwards:
                return ("interface", name, name)
            raise IdlError(where, f"unknown type '{name}'")
        if decl.kind == "typedef":
            return ("typedef", decl, name)
        if decl.kind in ("interface", "dispinterface"):
            return ("interface", name, name)
        if decl.kind == "enum":
            return ("enum", decl, name)
        if decl.kind in ("struct", "forward_struct"):
            return ("record", name, name)
        if decl.kind == "callback":
            return ("callback", decl, name)
        raise IdlError(where, f"'{name}' is not a type")

    def analyze(self, tref):
        """TypeInfo for a type reference; raises for unknown names."""
        info = TypeInfo()
        kind, what, cpp = self.base_kind(tref.name, tref.where)
        ptr = tref.ptr
        # Typedefs resolve to their target, keeping the alias as the spelling.
        if kind == "typedef":
            target = what.target
            inner = self.analyze(TypeRef(target.name, target.ptr + ptr, tref.where))
            inner.cpp = cpp + "*" * ptr
            if inner.hwnd and ptr:
                inner.hwnd = False
            return inner
        info.cpp = cpp + "*" * ptr
        if kind == "builtin":
            if what == "void" and ptr == 0:
                raise IdlError(tref.where, "'void' is only accepted as a pointer or a dispinterface return")
            _, vt, carrier, _ = BUILTINS[what]
            info.hwnd = what == "HWND" and ptr == 0
            leaf = [(vt, None)]
            leaf_carrier = carrier
        elif kind == "record":
            leaf = [("VT_USERDEFINED", what)]
            leaf_carrier = None
        elif kind == "enum":
            leaf = [("VT_USERDEFINED", what.name)]
            leaf_carrier = "VT_I4"
            info.enum = what.name
        elif kind == "callback":
            leaf = [("VT_PTR", None), ("VT_VOID", None)]
            leaf_carrier = None
        else:  # interface
            if ptr == 0:
                raise IdlError(tref.where, f"interface '{what}' can only be used through a pointer")
            ptr -= 1
            if what == "IUnknown":
                leaf, leaf_carrier = [("VT_UNKNOWN", None)], "VT_UNKNOWN"
            elif what == "IDispatch":
                leaf, leaf_carrier = [("VT_DISPATCH", None)], "VT_DISPATCH"
            else:
                leaf = [("VT_PTR", None), ("VT_USERDEFINED", what)]
                leaf_carrier = "VT_DISPATCH" if self.derives_from_dispatch(what) else "VT_UNKNOWN"
            info.iface = what
        info.desc = [("VT_PTR", None)] * ptr + leaf
        if ptr == 0:
            info.carrier = leaf_carrier
        elif ptr == 1 and leaf_carrier is not None and not (kind == "builtin" and what == "HWND"):
            info.carrier = leaf_carrier
            info.byref = True
        return info

    def derives_from_dispatch(self, name):
        for _ in range(64):
            if name == "IDispatch":
                return True
            if name in BUILTIN_INTERFACES:
                name = BUILTIN_INTERFACES[name][0]
            else:
                decl = self.program.names.get(name)
                if decl is None:
                    return False
                if decl.kind == "dispinterface":
                    return True
                if decl.kind != "interface" or decl.base is None:
                    return False
                name = decl.base[0]
            if name is None:
                return False
        return False

    def interface_chain(self, decl):
        """The user-declared interfaces from the root to `decl`, and the name
        of the first built-in base."""
        chain, seen = [], set()
        cur = decl
        while True:
            if cur.name in seen:
                raise IdlError(decl.where, f"interface '{decl.name}' derives from itself")
            seen.add(cur.name)
            chain.append(cur)
            base, where = cur.base
            if base in BUILTIN_INTERFACES:
                chain.reverse()
                return chain, base
            nxt = self.program.names.get(base)
            if nxt is None or nxt.kind != "interface":
                raise IdlError(where, f"unknown base interface '{base}'")
            cur = nxt


# --------------------------------------------------------------------------
# Checks.

def check_file(program, analyzer, idl):
    for decl in idl.decls:
        if decl.kind == "interface":
            check_interface(program, analyzer, decl)
        elif decl.kind == "dispinterface":
            check_dispinterface(analyzer, decl)
        elif decl.kind == "coclass":
            check_coclass(program, decl)
        elif decl.kind == "struct":
            for ftype, _, _ in decl.fields:
                analyzer.analyze(ftype)
        elif decl.kind == "typedef":
            analyzer.analyze(decl.target)
        elif decl.kind == "callback":
            if decl.ret.name != "void" or decl.ret.ptr:
                analyzer.analyze(decl.ret)
            for p in decl.params:
                analyzer.analyze(p.type)


def check_params(analyzer, member):
    params = member.params
    for i, p in enumerate(params):
        analyzer.analyze(p.type)
        if p.has("retval"):
            if i != len(params) - 1:
                raise IdlError(p.where, f"[retval] parameter '{p.name}' of '{member.name}' must be the last")
            if not p.has("out"):
                raise IdlError(p.where, f"[retval] parameter '{p.name}' of '{member.name}' must be [out]")
        if p.has("out") and analyzer.analyze(p.type).desc[0][0] != "VT_PTR":
            raise IdlError(p.where, f"[out] parameter '{p.name}' must be a pointer")
    if member.kind in ("propput", "propputref"):
        if not params:
            raise IdlError(member.where, f"property put '{member.name}' has no value parameter")
        last = params[-1]
        if last.has("out") or last.has("retval"):
            raise IdlError(last.where, f"the value of property put '{member.name}' must be its last [in] parameter")


def check_dispids(owner_name, members):
    by_id = {}
    for m in members:
        if m.dispid is None:
            continue
        old = by_id.get(m.dispid)
        if old is None:
            by_id[m.dispid] = [m]
            continue
        same_property = all(o.name == m.name and o.kind != "func" and o.kind != m.kind
                            for o in old) and m.kind != "func"
        if not same_property:
            first = old[0]
            raise IdlError(m.where, f"dispid {m.dispid} of '{m.name}' is already used by "
                                    f"'{first.name}' ({first.owner.name}) at {first.where}")
        old.append(m)


def check_interface(program, analyzer, decl):
    chain, root = analyzer.interface_chain(decl)
    dual = "dual" in decl.attrs
    if dual and not analyzer.derives_from_dispatch(decl.name):
        raise IdlError(decl.where, f"dual interface '{decl.name}' must derive from IDispatch")
    for m in decl.members:
        if m.ret.name != "HRESULT" or m.ret.ptr:
            raise IdlError(m.where, f"member '{m.name}' must return HRESULT")
        if "id" in m.attrs:
            m.dispid = m.attrs["id"]
        elif dual:
            raise IdlError(m.where, f"member '{m.name}' of dual interface '{decl.name}' has no [id]")
        check_params(analyzer, m)
    if dual:
        members = [m for d in chain for m in d.members]
        for m in members:
            if m.dispid is None:
                raise IdlError(m.where, f"member '{m.name}' of '{m.owner.name}', a base of dual "
                                        f"interface '{decl.name}', has no [id]")
        check_dispids(decl.name, members)


def check_dispinterface(analyzer, decl):
    for m in decl.props + decl.members:
        if "id" not in m.attrs:
            raise IdlError(m.where, f"member '{m.name}' of dispinterface '{decl.name}' has no [id]")
        m.dispid = m.attrs["id"]
        if m.ret.name != "void" or m.ret.ptr:
            analyzer.analyze(m.ret)
        check_params(analyzer, m)
    check_dispids(decl.name, decl.props + decl.members)


def check_coclass(program, decl):
    for attrs, name, where in decl.impls:
        target = program.names.get(name)
        if name not in BUILTIN_INTERFACES and (target is None or target.kind not in
                                               ("interface", "dispinterface")):
            raise IdlError(where, f"unknown interface '{name}' in coclass '{decl.name}'")


def mark_typeinfo(program, idl):
    """Dual interfaces and dispinterfaces inside the library, or named by one
    of its coclasses, get type information; so do the library's coclasses."""
    if idl.library is None:
        return
    for decl in idl.decls:
        if not decl.in_library:
            continue
        if decl.kind == "interface" and "dual" in decl.attrs:
            decl.typeinfo = True
        elif decl.kind == "dispinterface":
            decl.typeinfo = True
        elif decl.kind == "coclass":
            decl.typeinfo = True
            for _, name, _ in decl.impls:
                target = program.names.get(name)
                if target is None or target.file is not idl:
                    continue
                if target.kind == "dispinterface" or "dual" in target.attrs:
                    target.typeinfo = True


# --------------------------------------------------------------------------
# Emission helpers.

def guid_init(text):
    parts = text.split("-")
    d1, d2, d3 = parts[0], parts[1], parts[2]
    d4 = parts[3] + parts[4]
    bytes_ = ", ".join(f"0x{d4[i:i + 2]}" for i in range(0, 16, 2))
    return f"{{0x{d1}, 0x{d2}, 0x{d3}, {{{bytes_}}}}}"


def u16(text):
    if text is None:
        return "nullptr"
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            out.append(f"\\u{ord(ch):04X}")
    return 'u"' + "".join(out) + '"'


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def header_name(path):
    return os.path.splitext(os.path.basename(path))[0] + ".h"


def fold_hash(name):
    h = 0x811C9DC5
    for ch in name:
        c = ord(ch)
        if 0x41 <= c <= 0x5A:
            c += 0x20
        h ^= c
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h


def cpp_int(v):
    if v == -(1 << 31):
        return "(-2147483647 - 1)"
    return str(v)


class Emitter:
    @staticmethod
    def _call_target(iface, m):
        """The object expression a thunk calls member m through. A derived
        interface may reuse a base member's name, which hides the base's member
        in C++: such a member is called through the interface that declares it."""
        target = f"static_cast<{iface}*>(self)"
        if m.owner is not None and m.owner.name != iface:
            target = f"static_cast<{m.owner.name}*>({target})"
        return target

    def __init__(self, program, analyzer, idl, header_path, header_include):
        self.program, self.analyzer, self.idl = program, analyzer, idl
        self.header_include = header_include
        self.h = []
        self.c = []

    # -- header
    def header(self):
        idl = self.idl
        out = self.h
        body = self.header_body()
        self.body_text = body
        out.append(f"// Generated by zl_idl.py from {os.path.basename(idl.path)}. Do not edit.")
        out.append("#pragma once")
        out.append("")
        extra = {H_TYPES, H_AUTO, H_COM, H_DISPATCH}
        if any(d.typeinfo for d in idl.decls):
            extra.add(H_TYPEINFO)
        includes = sorted(self.analyzer.headers | extra)
        for inc in includes:
            out.append(f'#include "{inc}"')
        pointer_only = sorted(n for n, (_, h) in BUILTIN_INTERFACES.items()
                              if h in self.analyzer.source_headers and h not in includes
                              and self.uses_interface(n))
        if pointer_only:
            out.append("")
        for name in pointer_only:
            out.append(f"struct {name};")
        imports = []
        for imp, _ in idl.imports:
            name = self.include_for(imp)
            if name not in imports:
                imports.append(name)
        for name in imports:
            out.append(f'#include "{name}"')
        out.append("")
        out.extend(body)
        return "\n".join(out).rstrip("\n") + "\n"

    def header_body(self):
        idl = self.idl
        saved, self.h = self.h, []
        out = self.h
        forwards = [d.name for d in idl.decls if d.kind in ("interface", "dispinterface")]
        forwards += [n for n, d in sorted(self.program.forwards.items())
                     if d.file is idl and n not in self.program.names
                     and n not in BUILTIN_INTERFACES]
        for name in forwards:
            out.append(f"struct {name};")
        if forwards:
            out.append("")
        if idl.library is not None:
            lib = idl.library
            out.append(f"inline constexpr GUID LIBID_{lib.name} = {guid_init(lib.uuid[0])};")
            out.append("")
        for decl in idl.decls:
            fn = getattr(self, "h_" + decl.kind, None)
            if fn:
                fn(decl)
        infos = [d for d in idl.decls if d.typeinfo]
        if infos:
            out.append("namespace zl_typeinfo {")
            for d in infos:
                out.append(f"extern const ::platform::TypeInfoObject {d.name};")
            out.append("}  // namespace zl_typeinfo")
            out.append("")
            duals = [d for d in infos if d.kind == "interface"]
            if duals:
                out.append("namespace zl_typeinfo::invoke {")
                for d in duals:
                    out.append(f"HRESULT {d.name}(void* self, DISPID dispid, WORD flags, "
                               "DISPPARAMS* params, VARIANT* result, UINT* argErr) noexcept;")
                out.append("}  // namespace zl_typeinfo::invoke")
                out.append("")
                out.append("namespace platform {")
                for d in duals:
                    out.append("template <>")
                    out.append(f"inline const TypeInfoObject& DispatchTypeInfo<{d.name}>() noexcept "
                               f"{{ return zl_typeinfo::{d.name}; }}")
                    out.append("template <>")
                    out.append(f"inline HRESULT DispatchInvoke<{d.name}>({d.name}* self, "
                               "DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result, "
                               "UINT* argErr) noexcept {")
                    out.append(f"  return zl_typeinfo::invoke::{d.name}(self, dispid, flags, params, "
                               "result, argErr);")
                    out.append("}")
                out.append("}  // namespace platform")
                out.append("")
        self.h = saved
        return out

    def uses_interface(self, name):
        """Whether the file names the built-in interface `name`."""
        pattern = re.compile(r"\b" + re.escape(name) + r"\b")
        return any(pattern.search(line) for line in self.body_text)

    def include_for(self, imp):
        if self.program.platform_idl and \
                os.path.abspath(self.program.platform_idl) == imp.path:
            return "platform/" + header_name(imp.path)
        return header_name(imp.path)

    def h_guid(self, decl):
        self.h.append(f"inline constexpr GUID {decl.name} = {guid_init(decl.uuid[0])};")
        self.h.append("")

    def h_enum(self, decl):
        self.h.append(f"enum {decl.tag} : LONG {{")
        for name, value, _ in decl.enumerators:
            self.h.append(f"  {name} = {cpp_int(value)},")
        self.h.append("};")
        # C++ cannot list an enumeration's constants; this table can.
        if decl.enumerators:
            values = ", ".join(name for name, _, _ in decl.enumerators)
            self.h.append(f"namespace zl_enum {{ inline constexpr LONG {decl.tag}[] = {{{values}}}; }}")
        self.h.append("")

    def h_struct(self, decl):
        self.h.append(f"struct {decl.tag} {{")
        for ftype, fname, _ in decl.fields:
            info = self.analyzer.analyze(ftype)
            arr = f"[{ftype.array}]" if ftype.array is not None else ""
            self.h.append(f"  {info.cpp} {fname}{arr};")
        self.h.append("};")
        self.h.append("")

    def h_forward_struct(self, decl):
        self.h.append(f"struct {decl.name};")
        self.h.append("")

    def h_typedef(self, decl):
        info = self.analyzer.analyze(decl.target)
        target = info.cpp if not getattr(decl, "alias_of", None) else decl.target.name
        self.h.append(f"using {decl.name} = {target};")
        self.h.append("")

    def h_callback(self, decl):
        ret = "void" if decl.ret.name == "void" and not decl.ret.ptr else \
            self.analyzer.analyze(decl.ret).cpp
        if decl.ret.name == "void" and decl.ret.ptr:
            ret = "void" + "*" * decl.ret.ptr
        params = ", ".join(f"{self.param_cpp(p)} {p.name}" for p in decl.params)
        self.h.append(f"using {decl.name} = {ret} (*)({params});")
        self.h.append("")

    def param_cpp(self, p):
        info = self.analyzer.analyze(p.type)
        return info.cpp

    def h_interface(self, decl):
        out = self.h
        out.append(f"inline constexpr IID IID_{decl.name} = {guid_init(decl.uuid[0])};")
        base = decl.base[0]
        if base in BUILTIN_INTERFACES:
            self.analyzer.headers.add(BUILTIN_INTERFACES[base][1])
        out.append(f"struct {decl.name} : public {base} {{")
        for m in decl.members:
            params = ", ".join(f"{self.param_cpp(p)} {p.name}" for p in m.params)
            out.append(f"  virtual HRESULT {m.cpp_name}({params}) = 0;")
        self.interface_tail(decl.name, f"IID_{decl.name}")

    def h_dispinterface(self, decl):
        out = self.h
        out.append(f"inline constexpr IID DIID_{decl.name} = {guid_init(decl.uuid[0])};")
        out.append(f"struct {decl.name} : public IDispatch {{")
        self.interface_tail(decl.name, f"DIID_{decl.name}")

    def interface_tail(self, name, iid):
        out = self.h
        out.append("")
        out.append(" protected:")
        out.append(f"  ~{name}() = default;")
        out.append("};")
        out.append("template <>")
        out.append(f"struct platform::InterfaceId<{name}> {{")
        out.append(f"  static constexpr const IID& value = {iid};")
        out.append("};")
        out.append("")

    def h_coclass(self, decl):
        self.h.append(f"inline constexpr CLSID CLSID_{decl.name} = {guid_init(decl.uuid[0])};")
        if "progid" in decl.attrs:
            self.h.append(f"inline constexpr OLECHAR PROGID_{decl.name}[] = "
                          f"{u16(unescape(decl.attrs['progid']))};")
        if "threading" in decl.attrs:
            self.h.append(f"inline constexpr OLECHAR THREADING_{decl.name}[] = "
                          f"{u16(unescape(decl.attrs['threading']))};")
        self.h.append("")

    # -- source
    def source(self):
        idl = self.idl
        out = self.c
        out.append(f"// Generated by zl_idl.py from {os.path.basename(idl.path)}. Do not edit.")
        out.append(f'#include "{self.header_include}"')
        out.append("")
        infos = [d for d in idl.decls if d.typeinfo]
        if not infos:
            out.append("// This file declares no type information.")
            return "\n".join(out) + "\n"
        includes_at = len(out)
        out.append("")
        out.append("namespace {")
        out.append("")
        out.append("using namespace ::platform::typeinfo_data;")
        out.append("")
        self.refs = []           # (kind, name)
        self.ref_index = {}
        self.type_descs = {}     # key -> name
        self.type_lines = []
        self.body = []
        self.dispatchers = []
        lib = idl.library
        for d in infos:
            if d.kind == "interface":
                self.c_dual(d)
            elif d.kind == "dispinterface":
                self.c_dispinterface(d)
            else:
                self.c_coclass(d)
        # References: every user-defined type named by a type description.
        out.append("constexpr TypeRefData kRefs[] = {")
        for kind, name in self.refs:
            out.append("    " + self.ref_line(kind, name) + ",")
        if not self.refs:
            out.append("    {TypeRefKind::kRecord, u\"\", nullptr, nullptr},")
        out.append("};")
        out.append("")
        out.append(f"constexpr USHORT kRefCount = {len(self.refs)};")
        out.append("")
        out.extend(self.type_lines)
        out.extend(self.body)
        out.append("}  // namespace")
        out.append("")
        out.append("namespace zl_typeinfo {")
        for d in infos:
            out.append(f"constinit const ::platform::TypeInfoObject {d.name}{{k{d.name}Type}};")
        out.append("}  // namespace zl_typeinfo")
        if self.dispatchers:
            out.append("")
            out.append("namespace zl_typeinfo::invoke {")
            out.append("")
            out.append("using ::platform::typeinfo_data::FitsCall;")
            out.append("using ::platform::typeinfo_data::FitsPut;")
            for lines in self.dispatchers:
                out.append("")
                out.extend(lines)
            out.append("")
            out.append("}  // namespace zl_typeinfo::invoke")
        # The built-in interfaces the tables name need their IIDs.
        text = "\n".join(out)
        headers = {H_TYPEINFO}
        for name, (_, h) in BUILTIN_INTERFACES.items():
            if re.search(r"\bIID_" + name + r"\b", text):
                headers.add(h)
        out[includes_at:includes_at] = [f'#include "{h}"' for h in sorted(headers)]
        del lib
        return "\n".join(out) + "\n"

    def ref_line(self, kind, name):
        decl = self.program.names.get(name)
        guid = "nullptr"
        info = "nullptr"
        if kind == "interface":
            if name in BUILTIN_INTERFACES:
                guid = f"&IID_{name}"
            elif decl is not None and decl.kind == "dispinterface":
                guid = f"&DIID_{name}"
            else:
                guid = f"&IID_{name}"
            if decl is not None and decl.typeinfo:
                info = f"&zl_typeinfo::{name}"
        kinds = {"interface": "kInterface", "enum": "kEnum", "record": "kRecord"}
        return f"{{TypeRefKind::{kinds[kind]}, {u16(name)}, {guid}, {info}}}"

    def ref(self, kind, name):
        key = (kind, name)
        if key not in self.ref_index:
            self.ref_index[key] = len(self.refs)
            self.refs.append(key)
        return self.ref_index[key]

    def desc_name(self, desc):
        """Name of the emitted TypeDescData chain for a type description."""
        key = tuple(desc)
        if key in self.type_descs:
            return self.type_descs[key]
        inner = "nullptr"
        if len(desc) > 1:
            inner = "&" + self.desc_name(desc[1:])
        vt, what = desc[0]
        ref = -1
        if vt == "VT_USERDEFINED":
            kind = "record"
            if what in BUILTIN_INTERFACES:
                kind = "interface"
            else:
                decl = self.program.names.get(what)
                if decl is not None and decl.kind in ("interface", "dispinterface"):
                    kind = "interface"
                elif decl is not None and decl.kind == "enum":
                    kind = "enum"
                elif decl is None and what in self.program.forwards:
                    kind = "interface"
            ref = self.ref(kind, what)
        name = f"kType{len(self.type_descs)}"
        self.type_descs[key] = name
        self.type_lines.append(f"constexpr TypeDescData {name}{{{VT[vt]}, {inner}, {ref}}};")
        return name

    def iid_expr(self, name):
        if name in BUILTIN_INTERFACES:
            return f"&IID_{name}"
        decl = self.program.names.get(name)
        if decl is not None and decl.kind == "dispinterface":
            return f"&DIID_{name}"
        return f"&IID_{name}"

    def param_data(self, p):
        info = self.analyzer.analyze(p.type)
        flags = 0
        for a in ("in", "out", "lcid", "retval", "optional"):
            if p.has(a):
                flags |= PARAMFLAG[a]
        default = "{}"
        if "defaultvalue" in p.attrs:
            flags |= PARAMFLAG["hasdefault"] | PARAMFLAG["optional"]
            kind, value = p.attrs["defaultvalue"]
            if kind == "string":
                default = f"{{DefaultKind::kString, 0, {u16(unescape(value))}}}"
            else:
                default = f"{{DefaultKind::kInteger, {value}LL, nullptr}}"
        desc = info.desc
        carrier, byref, iface = info.carrier, info.byref, info.iface
        # Arrays passed by pointer, and interface pointers to pointers that
        # are not [out] values, cannot travel in a VARIANT.
        if "size_is" in p.attrs:
            carrier = None
        if iface and byref and not p.has("out"):
            carrier = None
        if iface and iface not in BUILTIN_INTERFACES and iface not in self.program.names:
            carrier = None  # declared by the platform in C++, IID unknown here
        tname = self.desc_name(desc)
        car = VT[carrier] if carrier else "kNoCarrier"
        iid = self.iid_expr(iface) if (iface and carrier and iface not in ("IUnknown",)) else "nullptr"
        if iface == "IDispatch":
            iid = "&IID_IDispatch"
        return (f"{{{u16(p.name)}, &{tname}, {flags}, {car}, {'true' if byref else 'false'}, "
                f"{iid}, {default}}}"), carrier is not None

    def thunk(self, iface, m, index):
        args = []
        pre, post = [], []
        for i, p in enumerate(m.params):
            info = self.analyzer.analyze(p.type)
            if info.iface:
                if info.byref:
                    slot = "IDispatch" if info.carrier == "VT_DISPATCH" else "IUnknown"
                    init = "nullptr"
                    if p.has("in"):
                        init = f"static_cast<{info.iface}*>(*static_cast<{slot}**>(a[{i}].byref))"
                    pre.append(f"  {info.iface}* p{i} = {init};")
                    args.append(f"&p{i}")
                    post.append(f"  *static_cast<{slot}**>(a[{i}].byref) = p{i};")
                else:
                    args.append(f"static_cast<{info.iface}*>(a[{i}].byref)")
            elif info.byref:
                args.append(f"static_cast<{info.cpp}>(a[{i}].byref)")
            elif info.carrier == "VT_VARIANT":
                args.append(f"a[{i}]")
            elif info.enum:
                args.append(f"static_cast<{info.cpp}>(a[{i}].lVal)")
            elif info.hwnd:
                args.append(f"reinterpret_cast<HWND>(static_cast<INT_PTR>(a[{i}].lVal))")
            else:
                args.append(f"static_cast<{info.cpp}>(a[{i}].{MEMBER[info.carrier]})")
        name = f"Thunk{index}"
        lines = [f"HRESULT {name}(void* self, VARIANTARG* a) noexcept try {{"]
        if not m.params:
            lines = [f"HRESULT {name}(void* self, VARIANTARG*) noexcept try {{"]
        lines += pre
        call = f"{self._call_target(iface, m)}->{m.cpp_name}({', '.join(args)})"
        if post:
            lines.append(f"  const HRESULT hr = {call};")
            lines += post
            lines.append("  return hr;")
        else:
            lines.append(f"  return {call};")
        lines.append("} catch (...) {")
        lines.append("  return E_FAIL;")
        lines.append("}")
        lines.append("")
        return name, lines

    def fast_thunk(self, iface, m, index):
        """The exact-type thunk of a member whose arguments all travel by
        value, or None."""
        params = m.params
        has_retval = bool(params) and params[-1].has("retval")
        ins = params[:-1] if has_retval else params
        n = len(ins)
        checks, args = [], []
        for k, p in enumerate(ins):
            info = self.analyzer.analyze(p.type)
            if info.byref or info.carrier is None or info.iface:
                return None
            j = n - 1 - k
            if info.carrier == "VT_VARIANT":
                args.append(f"v[{j}]")
                continue
            checks.append(f"v[{j}].vt != {VT[info.carrier]}")
            if info.enum:
                args.append(f"static_cast<{info.cpp}>(v[{j}].lVal)")
            elif info.hwnd:
                args.append(f"reinterpret_cast<HWND>(static_cast<INT_PTR>(v[{j}].lVal))")
            else:
                args.append(f"static_cast<{info.cpp}>(v[{j}].{MEMBER[info.carrier]})")
        pre, post = [], []
        if has_retval:
            info = self.analyzer.analyze(params[-1].type)
            if not info.cpp.endswith("*"):
                return None
            rtype = info.cpp[:-1]
            car = info.carrier
            args.append("&r")
            if car == "VT_VARIANT":
                pre.append("  VARIANT r;")
                pre.append("  VariantInit(&r);")
                post += ["  if (SUCCEEDED(*hr) && result) {",
                         "    *result = r;",
                         "  } else {",
                         "    VariantClear(&r);",
                         "  }"]
            elif info.iface:
                member = "pdispVal" if car == "VT_DISPATCH" else "punkVal"
                pre.append(f"  {rtype} r = nullptr;")
                post += ["  if (SUCCEEDED(*hr) && result) {",
                         f"    result->{member} = r;",
                         f"    result->vt = {VT[car]};",
                         "  } else if (r) {",
                         "    r->Release();",
                         "  }"]
            else:
                value = "r"
                pre.append(f"  {rtype} r{{}};")
                post += ["  if (SUCCEEDED(*hr) && result) {",
                         f"    result->{MEMBER[car]} = {value};",
                         f"    result->vt = {VT[car]};"]
                if car == "VT_BSTR":
                    post += ["  } else {", "    SysFreeString(r);"]
                post.append("  }")
        name = f"Fast{index}"
        vparam = "p" if n else ""
        lines = [f"bool {name}(void* self, const DISPPARAMS&{(' ' + vparam) if vparam else ''}, "
                 f"VARIANT*{' result' if has_retval else ''}, HRESULT* hr) noexcept try {{"]
        if n:
            lines.append("  const VARIANTARG* v = p.rgvarg;")
        if checks:
            lines.append(f"  if ({' || '.join(checks)}) return false;")
        lines += pre
        lines.append(f"  *hr = {self._call_target(iface, m)}->{m.cpp_name}({', '.join(args)});")
        lines += post
        lines.append("  return true;")
        lines.append("} catch (...) {")
        lines.append("  *hr = E_FAIL;")
        lines.append("  return true;")
        lines.append("}")
        lines.append("")
        return name, lines

    def funcs(self, owner, members, dispatch_only, slot0, thunk_iface):
        """Emits the function table of one type information; returns its name
        and count."""
        rows = []
        fasts = []  # per member: its exact-type thunk, or None
        for k, m in enumerate(members):
            params = []
            invokable = not dispatch_only
            for p in m.params:
                text, ok = self.param_data(p)
                params.append(text)
                invokable = invokable and ok
            pname = "nullptr"
            if params:
                pname = f"k{owner.name}P{k}"
                self.body.append(f"constexpr ParamData {pname}[] = {{")
                for text in params:
                    self.body.append(f"    {text},")
                self.body.append("};")
            thunk = "nullptr"
            fast = None
            if invokable:
                thunk, lines = self.thunk(thunk_iface, m, f"_{owner.name}_{k}")
                self.body.extend(lines)
                made = self.fast_thunk(thunk_iface, m, f"_{owner.name}_{k}")
                if made:
                    fast, lines = made
                    self.body.extend(lines)
            fasts.append(fast)
            has_retval = bool(m.params) and m.params[-1].has("retval")
            if has_retval:
                ret = self.analyzer.analyze(m.params[-1].type).desc[1:]
            elif m.ret.name == "HRESULT" and m.owner.kind == "dispinterface":
                ret = [("VT_HRESULT", None)]
            elif m.ret.name == "void" or m.ret.name == "HRESULT":
                ret = [("VT_VOID", None)]
            else:
                ret = self.analyzer.analyze(m.ret).desc
            if m.kind != "func" and not m.params and m.owner.kind == "dispinterface":
                pass
            flags = 0
            for a, v in FUNCFLAG.items():
                if a in m.attrs:
                    flags |= v
            cparams = len(m.params) - (1 if has_retval else 0)
            copt = 0
            for p in m.params[:cparams]:
                if p.has("optional") or "defaultvalue" in p.attrs:
                    copt += 1
            slot = slot0 + k if slot0 >= 0 else 0
            help_ = u16(unescape(m.attrs["helpstring"])) if "helpstring" in m.attrs else "nullptr"
            rows.append(f"    {{{u16(m.name)}, {cpp_int(m.dispid)}, {INVOKE[m.kind]}, {flags}, {slot}, "
                        f"{pname}, {len(m.params)}, {cparams}, {copt}, {1 if has_retval else 0}, "
                        f"&{self.desc_name(ret)}, {help_}, {thunk}}},")
        fname = f"k{owner.name}Funcs"
        self.body.append(f"constexpr FuncData {fname}[] = {{")
        self.body.extend(rows or ["    {}"])
        self.body.append("};")
        # Sorted indexes: dispids for Invoke, folded-name hashes for names.
        by_id = sorted(range(len(members)), key=lambda i: (members[i].dispid, i))
        self.body.append(f"constexpr DispIndexData k{owner.name}ById[] = {{")
        self.body.extend([f"    {{{cpp_int(members[i].dispid)}, {i}}}," for i in by_id] or ["    {}"])
        self.body.append("};")
        self.body.append(f"INT Lookup{owner.name}(DISPID memid) noexcept {{")
        self.body.append("  switch (memid) {")
        seen_ids = set()
        for pos, i in enumerate(by_id):
            dispid = members[i].dispid
            if dispid in seen_ids:
                continue
            seen_ids.add(dispid)
            self.body.append(f"    case {cpp_int(dispid)}: return {pos};")
        self.body.append("    default: return -1;")
        self.body.append("  }")
        self.body.append("}")
        # One entry per function: the runtime searches cFuncs entries. Equal
        # names sort by function index, so a name finds its first function.
        names = sorted((fold_hash(m.name), i) for i, m in enumerate(members))
        self.body.append(f"constexpr NameIndexData k{owner.name}ByName[] = {{")
        self.body.extend([f"    {{0x{h:08X}u, {i}}}," for h, i in names] or ["    {}"])
        self.body.append("};")
        return fname, len(members), fasts

    def fast_dispatcher(self, decl, members, fasts):
        """Emits zl_typeinfo::invoke::<I>, the Invoke of a dual interface: a
        switch over its dispids that calls the exact-type thunks, falling
        back to the table-driven DispInvoke. For each dispid the kinds are
        tried in the order TypeInfoObject::SelectFunction tries them, so the
        member reached is the one DispInvoke would select; a call the thunk
        cannot take (or a member without one) goes to DispInvoke whole."""
        kinds = {}  # dispid -> {kind: first member index}
        for i, m in enumerate(members):
            kinds.setdefault(m.dispid, {}).setdefault(m.kind, i)
        n = decl.name
        cases = []
        for dispid in sorted(kinds):
            have = kinds[dispid]
            steps = []  # (DISPATCH_* mask, member index)
            if "func" in have:
                steps.append((1, have["func"]))
            if "propget" in have:
                steps.append((2, have["propget"]))
            if "propputref" in have or "propput" in have:
                steps.append((8, have.get("propputref", have.get("propput"))))
            if "propput" in have:
                steps.append((4, have["propput"]))
            merged = []
            for mask, i in steps:
                if merged and merged[-1][1] == i:
                    merged[-1] = (merged[-1][0] | mask, i)
                else:
                    merged.append((mask, i))
            while merged and fasts[merged[-1][1]] is None:
                merged.pop()  # nothing after it: the case's break does the same
            if not merged:
                continue
            cases.append(f"      case {cpp_int(dispid)}:")
            for mask, i in merged:
                m = members[i]
                if fasts[i] is None:
                    cases.append(f"        if (flags & {mask}) break;")
                    continue
                has_retval = bool(m.params) and m.params[-1].has("retval")
                count = len(m.params) - (1 if has_retval else 0)
                fits = "FitsPut" if m.kind in ("propput", "propputref") else "FitsCall"
                cases.append(f"        if (flags & {mask}) {{")
                cases.append(f"          if ({fits}(p, {count}, result) && "
                             f"{fasts[i]}(self, p, result, &hr)) return hr;")
                cases.append("          break;")
                cases.append("        }")
            cases.append("        break;")
        lines = [f"HRESULT {n}(void* self, DISPID dispid, WORD flags, DISPPARAMS* params, "
                 "VARIANT* result, UINT* argErr) noexcept {"]
        if cases:
            lines.append("  if (params) {")
            lines.append("    const DISPPARAMS& p = *params;")
            lines.append("    HRESULT hr;")
            lines.append("    switch (dispid) {")
            lines += cases
            lines.append("      default:")
            lines.append("        break;")
            lines.append("    }")
            lines.append("  }")
        lines.append(f"  return ::platform::DispInvoke(::zl_typeinfo::{n}, self, dispid, IID_NULL, "
                     "flags, params, result, argErr);")
        lines.append("}")
        self.dispatchers.append(lines)

    def type_flags(self, decl, *extra):
        flags = 0
        for e in extra:
            flags |= TYPEFLAG[e]
        if "hidden" in decl.attrs:
            flags |= TYPEFLAG["FHIDDEN"]
        if "nonextensible" in decl.attrs:
            flags |= TYPEFLAG["FNONEXTENSIBLE"]
        return flags

    def type_data(self, decl, kind, guid, flags, funcs, nfuncs, impls, nimpls, dual_view):
        lib = self.idl.library
        major, minor = lib.attrs.get("version", (0, 0)) if lib else (0, 0)
        lcid = lib.attrs.get("lcid", 0) if lib else 0
        help_ = u16(unescape(decl.attrs["helpstring"])) if "helpstring" in decl.attrs else "nullptr"
        libid = f"&LIBID_{lib.name}" if lib else "nullptr"
        n = decl.name
        byid = f"k{n}ById" if funcs != "nullptr" else "nullptr"
        byname = f"k{n}ByName" if funcs != "nullptr" else "nullptr"
        self.body.append(f"constexpr TypeData k{n}Type{{")
        self.body.append(f"    {u16(n)}, {help_}, &{guid}, {libid}, {TKIND[kind]}, {flags}, {major}, {minor}, {lcid},")
        self.body.append(f"    {'true' if dual_view else 'false'}, {funcs}, {nfuncs}, {byid}, {byname},")
        lookup = f"Lookup{n}" if funcs != "nullptr" else "nullptr"
        self.body.append(f"    {impls}, {nimpls}, kRefs, kRefCount, {lookup}}};")
        self.body.append("")

    def c_dual(self, decl):
        chain, _ = self.analyzer.interface_chain(decl)
        members = [m for d in chain for m in d.members]
        funcs, n, fasts = self.funcs(decl, members, False, 7, decl.name)
        self.fast_dispatcher(decl, members, fasts)
        # The dispatch view lists the base's IUnknown/IDispatch slots first,
        # so the interface's own slots start at 7.
        base_ref = self.ref("interface", "IDispatch")
        self.body.append(f"constexpr ImplTypeData k{decl.name}Impl[] = {{{{{base_ref}, 0}}}};")
        flags = self.type_flags(decl, "FDUAL", "FOLEAUTOMATION", "FDISPATCHABLE")
        self.type_data(decl, "dispatch", f"IID_{decl.name}", flags, funcs, n,
                       f"k{decl.name}Impl", 1, True)

    def c_dispinterface(self, decl):
        members = []
        for p in decl.props:
            get = Member(p.name, p.ret, [Param("value", TypeRef(p.ret.name, p.ret.ptr + 1, p.where),
                                               {"out": True, "retval": True}, p.where)],
                         dict(p.attrs, propget=True), p.where)
            put = Member(p.name, p.ret, [Param("value", p.ret, {"in": True}, p.where)],
                         dict(p.attrs, propput=True), p.where)
            for x in (get, put):
                x.dispid, x.owner = p.dispid, decl
            members += [get, put]
        members += decl.members
        funcs, n, _ = self.funcs(decl, members, True, -1, decl.name)
        base_ref = self.ref("interface", "IDispatch")
        self.body.append(f"constexpr ImplTypeData k{decl.name}Impl[] = {{{{{base_ref}, 0}}}};")
        flags = self.type_flags(decl, "FDISPATCHABLE")
        self.type_data(decl, "dispatch", f"DIID_{decl.name}", flags, funcs, n,
                       f"k{decl.name}Impl", 1, False)

    def c_coclass(self, decl):
        rows = []
        for attrs, name, _ in decl.impls:
            flags = (1 if "default" in attrs else 0) | (2 if "source" in attrs else 0)
            rows.append(f"{{{self.ref('interface', name)}, {flags}}}")
        self.body.append(f"constexpr ImplTypeData k{decl.name}Impl[] = {{{', '.join(rows) or '{}'}}};")
        flags = 0 if "noncreatable" in decl.attrs else TYPEFLAG["FCANCREATE"]
        if "aggregatable" in decl.attrs:
            flags |= TYPEFLAG["FAGGREGATABLE"]
        if "hidden" in decl.attrs:
            flags |= TYPEFLAG["FHIDDEN"]
        self.type_data(decl, "coclass", f"CLSID_{decl.name}", flags, "nullptr", 0,
                       f"k{decl.name}Impl", len(decl.impls), False)


# --------------------------------------------------------------------------

def generate(args):
    program = Program([os.path.abspath(d) for d in args.include], args.platform_idl)
    main = program.load(args.input)
    analyzer = Analyzer(program, main)
    for idl in program.files.values():
        check_file(program, analyzer, idl)
    for idl in program.files.values():
        mark_typeinfo(program, idl)
    analyzer.headers = set()
    if program.platform_idl and os.path.abspath(program.platform_idl) == main.path:
        header_include = "platform/" + header_name(main.path)
    else:
        header_include = header_name(main.path)
    emitter = Emitter(program, analyzer, main, args.header, header_include)
    source = emitter.source()
    header = emitter.header()
    return header, source, sorted(program.depends)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description="Interface generator")
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--depfile")
    ap.add_argument("--platform-idl")
    ap.add_argument("-I", dest="include", action="append", default=[])
    ap.add_argument("input")
    args = ap.parse_args()
    try:
        header, source, depends = generate(args)
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    write_if_changed(args.header, header)
    write_if_changed(args.source, source)
    if args.depfile:
        deps = " ".join(d.replace(" ", "\\ ") for d in depends)
        write_if_changed(args.depfile, f"{args.header} {args.source}: {deps}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
