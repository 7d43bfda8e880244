// The generic dispatcher against a hand-written switch-based Invoke of the
// same interface, and name lookup against an unordered_map of folded names,
// each measured in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "Bench.h"
#include "platform/conversions.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

namespace {

using platform::ComObject;

// The interface's members, shared by both dispatchers.
template <class Base>
class BenchMembers : public Base {
 public:
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT get_Count(LONG* count) override {
    *count = count_;
    return S_OK;
  }
  HRESULT put_Count(LONG count) override {
    count_ = count;
    return S_OK;
  }
#include "bench_members.inc"

 private:
  LONG count_ = 17;
};

class Generic : public platform::ComObjectRoot<Generic>,
                public BenchMembers<platform::DispatchImpl<IBench>> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IBench>(),
                                                       Interface<IDispatch, IBench>()};
    return map;
  }
};

// What a careful hand-written Invoke does for the two members measured.
class Switch : public platform::ComObjectRoot<Switch>, public BenchMembers<IBench> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IBench>(),
                                                       Interface<IDispatch, IBench>()};
    return map;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override {
    if (result) VariantInit(result);
    switch (dispid) {
      case 1: {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        LONG args[2];
        for (UINT i = 0; i < 2; ++i) {
          const VARIANTARG& v = params->rgvarg[1 - i];
          if (v.vt == VT_I4) {
            args[i] = v.lVal;
            continue;
          }
          VARIANT converted;
          VariantInit(&converted);
          if (FAILED(VariantChangeType(&converted, &v, 0, VT_I4))) {
            if (argErr) *argErr = 1 - i;
            return DISP_E_TYPEMISMATCH;
          }
          args[i] = converted.lVal;
        }
        LONG sum = 0;
        const HRESULT hr = Add(args[0], args[1], &sum);
        if (SUCCEEDED(hr) && result) {
          result->vt = VT_I4;
          result->lVal = sum;
        }
        return hr;
      }
      case 2: {
        if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        LONG count = 0;
        const HRESULT hr = get_Count(&count);
        if (SUCCEEDED(hr) && result) {
          result->vt = VT_I4;
          result->lVal = count;
        }
        return hr;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
};

template <class T>
IDispatch* Make() {
  ComObject<T>* object = nullptr;
  ComObject<T>::CreateInstance(&object);
  IDispatch* dispatch = nullptr;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  return dispatch;
}

template <class T>
void InvokeAdd(benchmark::State& state) {
  IDispatch* d = Make<T>();
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = 3;
  args[1].lVal = 2;
  DISPPARAMS params{args, nullptr, 2, 0};
  for (auto _ : state) {
    VARIANT result;
    d->Invoke(1, IID_NULL, 0x400, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
  }
  d->Release();
}
BENCHMARK(InvokeAdd<Generic>)->Name("InvokeAdd/generic");
BENCHMARK(InvokeAdd<Switch>)->Name("InvokeAdd/baseline_switch");

template <class T>
void InvokePropertyGet(benchmark::State& state) {
  IDispatch* d = Make<T>();
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    VARIANT result;
    d->Invoke(2, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
  }
  d->Release();
}
BENCHMARK(InvokePropertyGet<Generic>)->Name("InvokePropertyGet/generic");
BENCHMARK(InvokePropertyGet<Switch>)->Name("InvokePropertyGet/baseline_switch");

const char16_t kName[] = u"configureCHANNEL0042";

void GetIDsOfNamesGeneric(benchmark::State& state) {
  IDispatch* d = Make<Generic>();
  LPOLESTR names[] = {const_cast<LPOLESTR>(kName)};
  for (auto _ : state) {
    DISPID id = 0;
    d->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id);
    benchmark::DoNotOptimize(id);
  }
  d->Release();
}
BENCHMARK(GetIDsOfNamesGeneric)->Name("GetIDsOfNames/generic");

void GetIDsOfNamesMap(benchmark::State& state) {
  std::unordered_map<std::u16string, DISPID> map;
  for (int i = 0; i < 57; ++i) {
    std::u16string name = u"configurechannel0000";
    name[16] = static_cast<char16_t>(u'0' + i / 1000);
    name[17] = static_cast<char16_t>(u'0' + i / 100 % 10);
    name[18] = static_cast<char16_t>(u'0' + i / 10 % 10);
    name[19] = static_cast<char16_t>(u'0' + i % 10);
    map.emplace(name, 100 + i);
  }
  map.emplace(u"add", 1);
  map.emplace(u"count", 2);
  for (auto _ : state) {
    std::u16string folded(kName);
    for (char16_t& c : folded)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    const auto it = map.find(folded);
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(GetIDsOfNamesMap)->Name("GetIDsOfNames/baseline_unordered_map");

}  // namespace
