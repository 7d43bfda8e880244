"""Errors of the generator: every refusal names file, line and column."""

class IdlError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: error: {message}")


class Where:
    __slots__ = ("file", "line", "col")

    def __init__(self, file, line, col):
        self.file, self.line, self.col = file, line, col

    def __str__(self):
        return f"{self.file}:{self.line}:{self.col}"
