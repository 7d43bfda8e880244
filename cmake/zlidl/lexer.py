"""Reading, first step: the tokens of one declaration file."""

import re

from .errors import IdlError, Where


IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER_RE = re.compile(r"0[xX][0-9A-Fa-f]+|[0-9]+")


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
