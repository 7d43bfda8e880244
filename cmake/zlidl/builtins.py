"""The built-in types, interfaces and the published numeric values the
generator writes."""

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

# name: (C++ spelling, type description VT, carrier VT or None, header)
# The carrier is the VARIANT type in which a value of the type travels
# through Invoke; None means it cannot travel (the member is vtable-only).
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
