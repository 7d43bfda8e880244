"""Emitter of the header's constants: the GUIDs (IID_, DIID_, CLSID_, LIBID_
and the named ones), the enumerations with their constant tables, and the
coclasses' ProgID and threading texts. Each function returns header lines."""

from .emit_util import cpp_int, guid_init, u16, unescape


def library_id(lib):
    return [f"inline constexpr GUID LIBID_{lib.name} = {guid_init(lib.uuid[0])};", ""]


def interface_id(decl):
    return [f"inline constexpr IID IID_{decl.name} = {guid_init(decl.uuid[0])};"]


def dispinterface_id(decl):
    return [f"inline constexpr IID DIID_{decl.name} = {guid_init(decl.uuid[0])};"]


def named_guid(decl):
    return [f"inline constexpr GUID {decl.name} = {guid_init(decl.uuid[0])};", ""]


def enumeration(decl):
    lines = [f"enum {decl.tag} : LONG {{"]
    for name, value, _ in decl.enumerators:
        lines.append(f"  {name} = {cpp_int(value)},")
    lines.append("};")
    # C++ cannot list an enumeration's constants; this table can.
    if decl.enumerators:
        values = ", ".join(name for name, _, _ in decl.enumerators)
        lines.append(f"namespace zl_enum {{ inline constexpr LONG {decl.tag}[] = {{{values}}}; }}")
    lines.append("")
    return lines


def coclass(decl):
    lines = [f"inline constexpr CLSID CLSID_{decl.name} = {guid_init(decl.uuid[0])};"]
    if "progid" in decl.attrs:
        lines.append(f"inline constexpr OLECHAR PROGID_{decl.name}[] = "
                     f"{u16(unescape(decl.attrs['progid']))};")
    if "threading" in decl.attrs:
        lines.append(f"inline constexpr OLECHAR THREADING_{decl.name}[] = "
                     f"{u16(unescape(decl.attrs['threading']))};")
    lines.append("")
    return lines
