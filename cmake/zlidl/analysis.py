"""Type analysis: what the generator knows of each type reference."""

from .builtins import BUILTIN_INTERFACES, BUILTIN_RECORDS, BUILTINS
from .errors import IdlError
from .model import TypeRef
from .parser import MAX_NESTING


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

    def analyze(self, tref, aliases=()):
        """TypeInfo for a type reference; raises for unknown names. `aliases`
        are the typedefs being resolved on the way here."""
        info = TypeInfo()
        kind, what, cpp = self.base_kind(tref.name, tref.where)
        ptr = tref.ptr
        # Typedefs resolve to their target, keeping the alias as the spelling.
        if kind == "typedef":
            if what in aliases:
                raise IdlError(what.where, f"typedef '{what.name}' refers to itself")
            if len(aliases) >= MAX_NESTING:
                raise IdlError(what.where, f"typedefs nested deeper than {MAX_NESTING} levels")
            target = what.target
            inner = self.analyze(TypeRef(target.name, target.ptr + ptr, tref.where),
                                 aliases + (what,))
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
