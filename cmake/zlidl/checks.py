"""The rules a file must keep before anything is emitted."""

from .builtins import BUILTIN_INTERFACES
from .errors import IdlError
from .parser import MAX_NESTING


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
            check_struct_values(program, decl)
        elif decl.kind == "typedef":
            analyzer.analyze(decl.target)
        elif decl.kind == "callback":
            if decl.ret.name != "void" or decl.ret.ptr:
                analyzer.analyze(decl.ret)
            for p in decl.params:
                analyzer.analyze(p.type)


def held_struct(program, tref):
    """The struct a field of type `tref` holds by value (through typedefs), or
    None when it holds a pointer or no struct."""
    name, ptr = tref.name, tref.ptr
    for _ in range(MAX_NESTING + 1):
        decl = program.names.get(name)
        if ptr or decl is None or decl.kind not in ("struct", "typedef"):
            return None
        if decl.kind == "struct":
            return decl
        name, ptr = decl.target.name, decl.target.ptr
    return None


def check_struct_values(program, decl):
    """A struct cannot hold itself by value, directly or through the structs
    it holds: C++ would refuse the header as an incomplete type."""
    parents = {}    # struct reached -> (struct holding it, field)
    queue = [decl]
    while queue:
        holder = queue.pop(0)
        for ftype, fname, _ in holder.fields:
            inner = held_struct(program, ftype)
            if inner is None:
                continue
            if inner is decl:
                steps = [(holder, fname)]
                while steps[0][0] is not decl:
                    steps.insert(0, parents[steps[0][0]])
                chain = " -> ".join(f"{s.name}.{f}" for s, f in steps)
                first = next(w for t, f, w in decl.fields if f == steps[0][1])
                raise IdlError(first, f"struct '{decl.name}' contains itself by value ({chain})")
            if inner not in parents:
                parents[inner] = (holder, fname)
                queue.append(inner)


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
