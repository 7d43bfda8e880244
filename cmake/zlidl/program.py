"""The program: every file of one generation, their names and the checks
that run while they are read."""

import os

from .builtins import BUILTIN_INTERFACES, BUILTIN_RECORDS, BUILTINS, NULL_IMPORTS
from .errors import IdlError, Where
from .parser import Parser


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
