// The generic IDispatch::Invoke over a type-information table.
//
// Each parameter gets a slot: the argument handed to the member's thunk and,
// where needed, a temporary the dispatcher owns (a coerced [in] value, the
// typed storage of an [out] value that the caller passed as a VARIANT
// reference, the [retval]). After a successful call the temporaries of
// [out] values go back to the caller; every other temporary is freed.
#include <memory>

#include "platform/conversions.h"
#include "platform/errors.h"
#include "platform/typeinfo.h"

namespace platform {

using namespace typeinfo_data;

namespace {

constexpr VARTYPE BaseType(VARTYPE vt) noexcept { return vt & VT_TYPEMASK; }
constexpr bool IsInterfaceCarrier(VARTYPE vt) noexcept {
  return vt == VT_UNKNOWN || vt == VT_DISPATCH;
}
bool IsMissing(const VARIANTARG& v) noexcept {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// Where a value of `carrier` lives inside a VARIANT.
void* StorageOf(VARIANT& v, VARTYPE carrier) noexcept {
  if (carrier == VT_VARIANT) return &v;
  if (carrier == VT_DECIMAL) return &v.decVal;
  return &v.byref;
}

enum class WriteBack : BYTE {
  kNone,
  kToVariant,    // the temporary becomes the caller's *pvarVal
  kToInterface,  // the temporary's pointer replaces the caller's interface slot
  kToResult,     // the [retval]
};

// One parameter's state. `arg` is what the thunk reads (it points into the
// contiguous argument array); `temp` is owned by the dispatcher and VT_EMPTY
// when unused.
struct Slot {
  VARIANTARG& arg;
  VARIANT& temp;
  WriteBack& writeBack;
  bool& inOut;
  VARIANTARG*& target;  // the caller's reference argument
};

// Storage for the slots of one call, initialised only as far as it is used:
// most calls have a few parameters and run often.
template <size_t N>
struct InlineSlots {
  VARIANTARG args[N];
  VARIANT temps[N];
  WriteBack writeBacks[N];
  bool inOut[N];
  VARIANTARG* targets[N];
};

struct HeapSlots {
  explicit HeapSlots(size_t n)
      : args(std::make_unique_for_overwrite<VARIANTARG[]>(n)),
        temps(std::make_unique_for_overwrite<VARIANT[]>(n)),
        writeBacks(std::make_unique_for_overwrite<WriteBack[]>(n)),
        inOut(std::make_unique_for_overwrite<bool[]>(n)),
        targets(std::make_unique_for_overwrite<VARIANTARG*[]>(n)) {}
  std::unique_ptr<VARIANTARG[]> args;
  std::unique_ptr<VARIANT[]> temps;
  std::unique_ptr<WriteBack[]> writeBacks;
  std::unique_ptr<bool[]> inOut;
  std::unique_ptr<VARIANTARG*[]> targets;
};



HRESULT CheckNamedArguments(const FuncData& f, const DISPPARAMS& params) noexcept {
  const bool put = f.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
  if (params.cNamedArgs > params.cArgs) return E_INVALIDARG;
  if (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) return E_INVALIDARG;
  if (params.cArgs > 0 && !params.rgvarg) return E_INVALIDARG;
  if (!put) return params.cNamedArgs == 0 ? S_OK : DISP_E_NONAMEDARGS;
  if (params.cNamedArgs == 0) return DISP_E_PARAMNOTFOUND;
  if (params.cNamedArgs > 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
    return DISP_E_NONAMEDARGS;
  return S_OK;
}

class Call {
 public:
  template <class Slots>
  Call(const FuncData& f, const DISPPARAMS& params, Slots& slots) noexcept
      : f_(f),
        params_(params),
        args_(&slots.args[0]),
        temps_(&slots.temps[0]),
        writeBacks_(&slots.writeBacks[0]),
        inOut_(&slots.inOut[0]),
        targets_(&slots.targets[0]) {
    for (SHORT i = 0; i < f.cParamsAll; ++i) {
      temps_[i].vt = VT_EMPTY;
      temps_[i].llVal = 0;  // a null pointer until something is stored
      writeBacks_[i] = WriteBack::kNone;
      inOut_[i] = false;
    }
  }

  VARIANTARG* Arguments() const noexcept { return args_; }

  HRESULT Prepare(UINT* argErr) noexcept {
    for (SHORT i = 0; i < f_.cParamsAll; ++i) {
      UINT index = 0;
      const HRESULT hr = PrepareOne(i, &index);
      if (FAILED(hr)) {
        if (argErr && hr == DISP_E_TYPEMISMATCH) *argErr = index;
        return hr;
      }
    }
    return S_OK;
  }

  void Finish(HRESULT callResult, VARIANT* result) noexcept {
    for (SHORT i = 0; i < f_.cParamsAll; ++i) {
      Slot s = SlotAt(i);
      if (SUCCEEDED(callResult) && s.writeBack != WriteBack::kNone)
        Deliver(s, f_.params[i].carrier, result);
      if (s.temp.vt != VT_EMPTY) VariantClear(&s.temp);
    }
  }

 private:
  // The caller's argument for parameter `i`, or null when it is missing.
  // Puts take their value from rgvarg[0]; other arguments lie in reverse.
  VARIANTARG* ArgumentFor(SHORT i, UINT* index) const noexcept {
    const UINT count = params_.cArgs;
    const bool put = f_.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
    const UINT k = static_cast<UINT>(i);
    if (put) {
      if (i == f_.cParams - 1) {
        *index = 0;
        return &params_.rgvarg[0];
      }
      if (k + 1 >= count) return nullptr;
    } else if (k >= count) {
      return nullptr;
    }
    *index = count - 1 - k;
    return &params_.rgvarg[*index];
  }

  Slot SlotAt(SHORT i) const noexcept {
    return {args_[i], temps_[i], writeBacks_[i], inOut_[i], targets_[i]};
  }

  HRESULT PrepareOne(SHORT i, UINT* index) noexcept {
    const ParamData& p = f_.params[i];
    Slot s = SlotAt(i);
    if (p.flags & PARAMFLAG_FRETVAL) return PrepareRetval(s, p);
    VARIANTARG* arg = ArgumentFor(i, index);
    if (arg && IsMissing(*arg) && (p.flags & PARAMFLAG_FOPT) && p.carrier != VT_VARIANT)
      arg = nullptr;
    if (!arg) return PrepareMissing(s, p, index);
    if (p.byref) return PrepareReference(s, p, *arg);
    return PrepareValue(s, p, *arg);
  }

  HRESULT PrepareRetval(Slot s, const ParamData& p) noexcept {
    s.writeBack = WriteBack::kToResult;
    s.arg.vt = VT_BYREF | p.carrier;
    s.arg.byref = StorageOf(s.temp, p.carrier);
    return S_OK;
  }

  HRESULT PrepareMissing(Slot s, const ParamData& p, UINT* index) noexcept {
    *index = 0;
    VARIANT value;
    VariantInit(&value);
    if (p.def.kind == DefaultKind::kInteger) {
      value.vt = VT_I4;
      value.lVal = static_cast<LONG>(p.def.integer);
    } else if (p.def.kind == DefaultKind::kString) {
      value.bstrVal = SysAllocString(p.def.text);
      if (!value.bstrVal) return E_OUTOFMEMORY;
      value.vt = VT_BSTR;
    } else if (!(p.flags & PARAMFLAG_FOPT)) {
      return DISP_E_PARAMNOTOPTIONAL;
    } else if (p.carrier == VT_VARIANT) {
      value.vt = VT_ERROR;
      value.scode = DISP_E_PARAMNOTFOUND;
    }
    // An omitted optional argument of another type is its type's zero.
    if (IsInterfaceCarrier(p.carrier) && value.vt == VT_EMPTY) {
      s.temp.vt = p.carrier;  // a null pointer
    } else if (p.carrier == VT_VARIANT || value.vt == p.carrier) {
      s.temp = value;
    } else {
      const HRESULT hr = Coerce(s.temp, value, p.carrier);
      VariantClear(&value);
      if (FAILED(hr)) return hr;
    }
    if (p.byref) {
      // A reference parameter left out: the callee writes into a temporary.
      s.arg.vt = VT_BYREF | p.carrier;
      s.arg.byref = StorageOf(s.temp, p.carrier);
    } else if (IsInterfaceCarrier(p.carrier)) {
      s.arg.vt = p.carrier;
      s.arg.byref = s.temp.punkVal;
    } else {
      s.arg = s.temp;
    }
    return S_OK;
  }

  // Coerces `source` (dereferenced) to `carrier` into `out`.
  static HRESULT Coerce(VARIANT& out, const VARIANTARG& source, VARTYPE carrier) noexcept {
    if (carrier == VT_VARIANT) return VariantCopyInd(&out, &source);
    VARIANT plain;
    VariantInit(&plain);
    const VARIANTARG* from = &source;
    if (source.vt & VT_BYREF) {
      if (FAILED(VariantCopyInd(&plain, &source))) return DISP_E_TYPEMISMATCH;
      from = &plain;
    }
    const HRESULT hr = VariantChangeType(&out, from, 0, carrier);
    VariantClear(&plain);
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
  }

  // The interface of `source` asked for `iid`, into `out` (VT_UNKNOWN, so
  // that clearing releases it). A null pointer passes as null.
  static HRESULT QueryArgument(VARIANT& out, const VARIANTARG& source, const IID* iid) noexcept {
    const VARTYPE base = BaseType(source.vt);
    if (!IsInterfaceCarrier(base) || (source.vt & ~(VT_BYREF | VT_TYPEMASK)))
      return DISP_E_TYPEMISMATCH;
    IUnknown* unknown = (source.vt & VT_BYREF) ? *source.ppunkVal : source.punkVal;
    if (!unknown) return S_OK;
    void* queried = nullptr;
    if (FAILED(unknown->QueryInterface(iid ? *iid : IID_IUnknown, &queried)))
      return DISP_E_TYPEMISMATCH;
    out.vt = VT_UNKNOWN;
    out.punkVal = static_cast<IUnknown*>(queried);
    return S_OK;
  }

  HRESULT PrepareValue(Slot s, const ParamData& p, const VARIANTARG& arg) noexcept {
    if (p.carrier == VT_VARIANT) {
      s.arg = arg;  // passed unchanged, owned by the caller
      return S_OK;
    }
    if (IsInterfaceCarrier(p.carrier)) {
      const HRESULT hr = QueryArgument(s.temp, arg, p.iid);
      if (FAILED(hr)) return hr;
      s.arg.vt = p.carrier;
      s.arg.byref = s.temp.punkVal;
      return S_OK;
    }
    if (arg.vt == p.carrier) {
      s.arg = arg;  // already the declared type: no copy
      return S_OK;
    }
    const HRESULT hr = Coerce(s.temp, arg, p.carrier);
    if (FAILED(hr)) return hr;
    s.arg = s.temp;
    return S_OK;
  }

  HRESULT PrepareReference(Slot s, const ParamData& p, VARIANTARG& arg) noexcept {
    if (!(arg.vt & VT_BYREF) || !arg.byref) return DISP_E_TYPEMISMATCH;
    const VARTYPE base = BaseType(arg.vt);
    s.inOut = p.flags & PARAMFLAG_FIN;
    if (!IsInterfaceCarrier(p.carrier) && base == p.carrier) {
      // An [out] VARIANT is overwritten: what it held would leak.
      if (base == VT_VARIANT && !s.inOut) VariantClear(arg.pvarVal);
      s.arg = arg;  // the callee writes straight into the caller's storage
      return S_OK;
    }
    if (IsInterfaceCarrier(p.carrier) && IsInterfaceCarrier(base)) {
      if (s.inOut) {
        const HRESULT hr = QueryArgument(s.temp, arg, p.iid);
        if (FAILED(hr)) return hr;
      }
      s.temp.vt = p.carrier;
      s.writeBack = WriteBack::kToInterface;
    } else if (base == VT_VARIANT) {
      if (s.inOut) {
        const HRESULT hr = IsInterfaceCarrier(p.carrier)
                               ? QueryArgument(s.temp, *arg.pvarVal, p.iid)
                               : Coerce(s.temp, *arg.pvarVal, p.carrier);
        if (FAILED(hr)) return hr;
      }
      s.temp.vt = p.carrier;
      s.writeBack = WriteBack::kToVariant;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    s.target = &arg;
    s.arg.vt = VT_BYREF | p.carrier;
    s.arg.byref = StorageOf(s.temp, p.carrier);
    return S_OK;
  }

  // Hands an [out] temporary to its receiver, leaving the temporary empty.
  static void Deliver(Slot s, VARTYPE carrier, VARIANT* result) noexcept {
    switch (s.writeBack) {
      case WriteBack::kNone:
        return;
      case WriteBack::kToResult:
        if (carrier != VT_VARIANT) s.temp.vt = carrier;
        if (result) {
          *result = s.temp;
          s.temp.vt = VT_EMPTY;
        }
        return;
      case WriteBack::kToVariant:
        if (carrier != VT_VARIANT) s.temp.vt = carrier;
        VariantClear(s.target->pvarVal);
        *s.target->pvarVal = s.temp;
        VariantInit(&s.temp);
        return;
      case WriteBack::kToInterface: {
        IUnknown** slot = s.target->ppunkVal;
        if (s.inOut && *slot) (*slot)->Release();
        *slot = s.temp.punkVal;
        VariantInit(&s.temp);
        return;
      }
    }
  }

  const FuncData& f_;
  const DISPPARAMS& params_;
  VARIANTARG* args_;
  VARIANT* temps_;
  WriteBack* writeBacks_;
  bool* inOut_;
  VARIANTARG** targets_;
};

HRESULT Run(const FuncData& f, void* self, const DISPPARAMS& args, VARIANT* result, UINT* argErr,
            auto& slots) noexcept {
  Call call(f, args, slots);
  HRESULT hr = call.Prepare(argErr);
  if (SUCCEEDED(hr)) hr = f.thunk(self, call.Arguments());
  call.Finish(hr, result);
  return hr;
}

}  // namespace

HRESULT DispInvoke(const TypeInfoObject& info, void* self, DISPID dispid, REFIID riid,
                   WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr) noexcept {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (result) result->vt = VT_EMPTY;
  const FuncData* f = info.SelectFunction(dispid, flags);
  if (!f) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const DISPPARAMS& args = params ? *params : none;
  HRESULT hr = CheckNamedArguments(*f, args);
  if (FAILED(hr)) return hr;
  if (args.cArgs > static_cast<UINT>(f->cParams)) return DISP_E_BADPARAMCOUNT;
  if (!f->thunk) return DISP_E_BADVARTYPE;

  constexpr SHORT kInlineSlots = 8;
  if (f->cParamsAll <= kInlineSlots) {
    InlineSlots<kInlineSlots> slots;
    return Run(*f, self, args, result, argErr, slots);
  }
  return CallAtBoundary([&] {
    HeapSlots slots(static_cast<size_t>(f->cParamsAll));
    return Run(*f, self, args, result, argErr, slots);
  });
}

}  // namespace platform
