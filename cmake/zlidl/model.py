"""The type model: what the parser builds and the checks and emitters read."""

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
