"""The interface generator behind cmake/zl_idl.py (see its description)."""
