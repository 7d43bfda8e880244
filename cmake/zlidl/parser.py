"""Reading, second step: the declarations of one file, built into the model."""

import contextlib
import re

from .errors import IdlError
from .lexer import Lexer
from .model import Decl, IdlFile, Member, Param, TypeRef


GUID_RE = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                     r"[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")

# Deepest nesting of parentheses and signs in a constant expression.
MAX_NESTING = 64
# Array bounds a C++ compiler takes on every platform the build runs on.
MAX_ARRAY = (1 << 31) - 1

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
        self.depth = 0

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
        tok = self.lex.peek()
        if self.accept("-"):
            with self.nested(tok):
                return -self.unary()
        if self.accept("("):
            with self.nested(tok):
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

    @contextlib.contextmanager
    def nested(self, tok):
        """One level of a nested expression; a bound keeps hostile input from
        exhausting the stack."""
        if self.depth >= MAX_NESTING:
            raise IdlError(tok.where, f"expression nested deeper than {MAX_NESTING} levels")
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1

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
                bound = self.lex.peek()
                n = self.expression()
                if not 1 <= n <= MAX_ARRAY:
                    raise IdlError(bound.where, f"array bound {n} of field '{fname.text}' "
                                                f"is not between 1 and {MAX_ARRAY}")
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
