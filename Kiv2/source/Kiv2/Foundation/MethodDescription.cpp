/*
 * Builds a message object from an object's type information, with the method map's texts taking
 * precedence. DescribeDispatchMethods hands each visible function to DescribeMethod, which looks
 * up the map entry, fills the command and passes both on to DescribeParams; that pairs parameters
 * with the entries behind the method's own, and BuildEditValues reads the rows behind a
 * parameter's entry. Failures travel upwards: a parameter that cannot be described makes its
 * command fail, and DescribeDispatchMethods then leaves that command out but still returns the
 * message with the others.
 */
#include "MethodDescription.h"

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/variant.h"

namespace {

constexpr LCID kUserDefaultLocale = 0x400;
// Tested as a mask, so any one of the three flags is enough to leave a function out.
constexpr WORD kInvisible = FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN | FUNCFLAG_FNONBROWSABLE;

template <class I>
HRESULT CreateByClsid(REFCLSID clsid, REFIID iid, platform::ComPtr<I>& object) noexcept {
  HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid,
                                  object.ReleaseAndGetVoidAddressOf());
  // Success with a null object becomes a failure here, so callers can use the pointer after
  // checking the result alone.
  if (SUCCEEDED(hr) && !object) return E_FAIL;
  return hr;
}

LONG FunctionKindFlags(INVOKEKIND kind) noexcept {
  switch (kind) {
    case INVOKE_FUNC: return 0;
    case INVOKE_PROPERTYGET: return 4;
    case INVOKE_PROPERTYPUT: return 1;
    case INVOKE_PROPERTYPUTREF: return 2;
    default: return 255;
  }
}

// The message keeps the in and out flags as they are; "return value" and
// "optional" get flags of their own.
LONG ParamFlags(USHORT flags) noexcept {
  // The type information's own bits for these two are 8 and 16, so they are renumbered: out plus
  // return value (2 + 8) becomes 2 + 4 = 6, and in plus optional (1 + 16) becomes 1 + 8 = 9.
  LONG result = flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT);
  if (flags & PARAMFLAG_FRETVAL) result |= 4;
  if (flags & PARAMFLAG_FOPT) result |= 8;
  return result;
}

// A parameter without a map entry names no editor: the null class id.
HRESULT NullEditor(platform::Variant& editor) noexcept {
  // The text form of a class id is 38 characters plus the terminator, so 40 is enough.
  OLECHAR text[40] = {};
  if (StringFromGUID2(GUID_NULL, text, 40) == 0) return E_FAIL;
  editor = platform::Variant(text);
  return editor.vt == VT_BSTR ? S_OK : E_OUTOFMEMORY;
}

const MethodMapEntry* FindEntry(const MethodMapEntry* map, const CFuncDescInfo& function,
                                MethodMapMatch match) noexcept {
  if (!map) return nullptr;
  // Reads the function's description without a check; DescribeMethod has already refused a
  // function that has none.
  if (match == MethodMapMatch::kByDispId) return FindMethodByDispId(map, function.Desc()->memid);
  const BSTR name = function.Name();
  if (!name) return nullptr;
  return FindMethodByName(map, std::u16string_view(name, SysStringLen(name)));
}

// One parameter of the function, as the map's entry or the type information
// describes it.
HRESULT DescribeParam(IZLCAParameter* param, const MethodMapEntry* entry,
                      const CParamDescInfo& info, const MethodDescriptionOptions& options) {
  HRESULT result = S_OK;
  platform::Bstr name;
  LONG type = 0;
  platform::Variant editor;
  if (entry && entry->kind == MethodMapEntry::kParameter) {
    name = platform::Bstr(entry->name);
    type = entry->number;
    param->put_ShortDescription(platform::Bstr(entry->description).Get());
    editor = entry->value;
    // A failure here does not stop the remaining setters, but it is what the function returns, so
    // DescribeParams does not add the parameter.
    result = BuildEditValues(param, entry);
  } else {
    // The value of a property put has no name in the type information; the
    // parameter set keeps no element without a name, so it gets an empty one
    // and the put stays in the description.
    name = platform::Bstr(info.name ? std::u16string_view(info.name, SysStringLen(info.name))
                                    : std::u16string_view());
    type = info.VarType();
    if (options.emptyEditorWithoutEntry)
      editor = platform::Variant(u"");
    else
      result = NullEditor(editor);
  }
  param->put_Name(name.Get());
  param->put_VarType(type);
  param->put_Editor(editor);
  param->put_Flags(ParamFlags(info.Flags()));
  return result;
}

}  // namespace

HRESULT DescribeDispatchMethods(IDispatch* object, const MethodMapEntry* map,
                                IZLCAMessage** message, MethodDescriptionOptions options) noexcept {
  return platform::CallAtBoundary([&]() -> HRESULT {
    // The out pointer is cleared before any other check and set only at the end, so a caller sees
    // null after each later failure.
    if (!message) return E_POINTER;
    *message = nullptr;
    if (!object) return E_INVALIDARG;
    platform::ComPtr<IZLCAMessage> created;
    HRESULT hr = CreateByClsid(CLSID_CXMessage, IID_IZLCAMessage, created);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLCACommands> commands;
    hr = created->get_Commands(commands.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!commands) return E_FAIL;
    platform::ComPtr<ITypeInfo> typeInfo;
    hr = object->GetTypeInfo(0, kUserDefaultLocale, typeInfo.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!typeInfo) return E_FAIL;
    TYPEATTR* attributes = nullptr;
    hr = typeInfo->GetTypeAttr(&attributes);
    if (FAILED(hr)) return hr;
    if (!attributes) return E_FAIL;
    // The count is copied out because the attributes may not be read once they are released.
    const UINT functions = attributes->cFuncs;
    typeInfo->ReleaseTypeAttr(attributes);

    for (UINT index = 0; index < functions; ++index) {
      CFuncDescInfo function;
      // From here on a failure skips just this function; it does not change the result of the
      // call.
      if (FAILED(function.Load(typeInfo.Get(), index))) continue;
      if (function.Desc()->wFuncFlags & kInvisible) continue;
      platform::ComPtr<IZLCACommand> command;
      if (FAILED(CreateByClsid(CLSID_CXCommand, IID_IZLCACommand, command))) continue;
      // This includes a failure of a single parameter: a command is added with its full parameter
      // list or not at all.
      if (FAILED(DescribeMethod(command.Get(), function, map, options))) continue;
      command->put_CommandType(ZLCACmdMethod);
      commands->Add(command.Get());
    }
    *message = created.Detach();
    return S_OK;
  });
}

HRESULT DescribeMethod(IZLCACommand* command, const CFuncDescInfo& function,
                       const MethodMapEntry* map, MethodDescriptionOptions options) noexcept {
  return platform::CallAtBoundary([&]() -> HRESULT {
    if (!command) return E_INVALIDARG;
    if (!function.Desc()) return E_INVALIDARG;
    HRESULT hr = command->put_ElementID(platform::Variant(static_cast<LONG>(function.Desc()->memid)));
    if (FAILED(hr)) return hr;
    const MethodMapEntry* entry = FindEntry(map, function, options.match);
    // The entry's number replaces the DISPID written above: a function with DISPID 7 matched by
    // name to an entry numbered 12 ends up with ElementID 12. When matching by DISPID the first
    // value stands.
    if (entry && options.match == MethodMapMatch::kByName) {
      hr = command->put_ElementID(platform::Variant(static_cast<LONG>(entry->number)));
      if (FAILED(hr)) return hr;
    }
    if (entry) {
      hr = command->put_Name(platform::Bstr(entry->name).Get());
      if (FAILED(hr)) return hr;
      hr = command->put_ShortDescription(platform::Bstr(entry->description).Get());
      if (FAILED(hr)) return hr;
    } else {
      // Without an entry the type information is the only source of a name, so a nameless function
      // cannot be described. The short description is left untouched on this path.
      if (!function.Name()) return E_UNEXPECTED;
      hr = command->put_Name(function.Name());
      if (FAILED(hr)) return hr;
    }
    hr = command->put_Flags(FunctionKindFlags(function.Desc()->invkind));
    if (FAILED(hr)) return hr;
    return DescribeParams(command, entry, function, options);
  });
}

HRESULT DescribeParams(IZLCACommand* command, const MethodMapEntry* method,
                       const CFuncDescInfo& function, MethodDescriptionOptions options) noexcept {
  return platform::CallAtBoundary([&]() -> HRESULT {
    if (!command) return E_INVALIDARG;
    platform::ComPtr<IZLCAParameters> params;
    HRESULT hr = command->get_Params(params.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!params) return E_FAIL;
    // Emptied first, so describing the same command again replaces its parameters instead of
    // appending a second set.
    hr = params->RemoveAll();
    if (FAILED(hr)) return hr;
    HRESULT result = S_OK;
    // Entries and parameters pair by position; the entry moves on whatever
    // became of its parameter, so one failure does not shift the rest.
    const MethodMapEntry* entry = GetFirstMethodParam(method);
    // The function's own count drives the loop, not the map's. With two parameters and one
    // parameter entry, the first is described from the entry and the second, with a null entry,
    // from the type information; surplus entries are ignored.
    for (UINT i = 0; i < function.ParamCount(); ++i) {
      const MethodMapEntry* own = entry;
      if (entry) entry = GetNextMethodParam(entry);
      platform::ComPtr<IZLCAParameter> param;
      // The order matters, as each step needs the one before: a parameter is added only once it
      // exists and is fully described. A failure is remembered and the loop goes on.
      if (FAILED(CreateByClsid(CLSID_CXParameter, IID_IZLCAParameter, param)) ||
          FAILED(DescribeParam(param.Get(), own, function.Param(i), options)) ||
          FAILED(params->Add(param.Get())))
        result = E_FAIL;
    }
    return result;
  });
}

HRESULT BuildEditValues(IZLCAParameter* param, const MethodMapEntry* entry) noexcept {
  return platform::CallAtBoundary([&]() -> HRESULT {
    if (!param || !entry) return E_INVALIDARG;
    platform::ComPtr<IZLCAValues> values;
    HRESULT hr = CreateByClsid(CLSID_CXValues, IID_IZLCAValues, values);
    if (FAILED(hr)) return hr;
    // Looks one row past the entry, so a parameter entry must not be the last row in memory: some
    // row of another kind has to end the map. That row also stops the loop below.
    if (entry->kind != MethodMapEntry::kParameter || entry[1].kind != MethodMapEntry::kEditValue)
      return S_OK;
    // Attached while still empty; the loop then adds to this same collection through `values`.
    hr = param->put_EditValues(values.Get());
    if (FAILED(hr)) return hr;
    for (const MethodMapEntry* e = entry + 1; e->kind == MethodMapEntry::kEditValue; ++e) {
      platform::ComPtr<IZLCAValue> value;
      hr = CreateByClsid(CLSID_CXValue, IID_IZLCAValue, value);
      if (FAILED(hr)) return hr;
      value->put_Name(platform::Bstr(e->name).Get());
      value->put_Value(e->value);
      value->put_Flags(e->flags);
      value->put_ShortDescription(platform::Bstr(e->description).Get());
      values->Add(value.Get());
    }
    return S_OK;
  });
}
