// The generic dispatcher against a hand-written switch-based Invoke of the
// same interface, and name lookup against an unordered_map of folded names,
// each measured in the same run. main prints each ratio and exits non-zero
// when one is above its figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>

#include "Bench.h"
#include "platform/conversions.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "ratios.h"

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
  // InvokePropertyGet reads this 17 back through dispid 2. Neither Invoke benchmark writes it, so
  // both dispatchers return the same value on every call.
  LONG count_ = 17;
};

// Generic has no dispatch code of its own: DispatchImpl<IBench> supplies it, and the member bodies
// come from the same BenchMembers that Switch uses. A difference in time therefore lies in the
// dispatching, not in the members.
class Generic : public platform::ComObjectRoot<Generic>,
                public BenchMembers<platform::DispatchImpl<IBench>> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The returned span only views this array, so the array must have static storage. The
    // IDispatch entry, reached through IBench, is what lets the QueryInterface in Make succeed.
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
  // The name benchmark compares Generic with a plain map, so this class needs no name lookup.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override {
    // Clearing the result before any check means every early return leaves it VT_EMPTY. The
    // benchmarks pass an uninitialised VARIANT and rely on this.
    if (result) VariantInit(result);
    switch (dispid) {
      case 1: {
        // The flags are a bit mask, so a call that combines DISPATCH_METHOD with
        // DISPATCH_PROPERTYGET is accepted too.
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        LONG args[2];
        for (UINT i = 0; i < 2; ++i) {
          // Automation passes arguments last to first. For Add(2, 3) rgvarg holds {3, 2}: i = 0
          // reads rgvarg[1], which is 2, and i = 1 reads rgvarg[0], which is 3.
          const VARIANTARG& v = params->rgvarg[1 - i];
          if (v.vt == VT_I4) {
            args[i] = v.lVal;
            continue;
          }
          // VariantChangeType needs an initialised destination. A VT_I4 result owns nothing, so no
          // VariantClear is needed afterwards. The benchmark's own arguments are already VT_I4 and
          // never get here.
          VARIANT converted;
          VariantInit(&converted);
          if (FAILED(VariantChangeType(&converted, &v, 0, VT_I4))) {
            // The reported index is the position in rgvarg, not in the declaration: a bad first
            // argument (i = 0) is reported as 1.
            if (argErr) *argErr = 1 - i;
            return DISP_E_TYPEMISMATCH;
          }
          args[i] = converted.lVal;
        }
        LONG sum = 0;
        const HRESULT hr = Add(args[0], args[1], &sum);
        // A caller that doesn't want the value may pass a null result; the member still runs.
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

// Creates a T and returns its IDispatch. The reference taken by QueryInterface passes to the
// caller, and Dispatch gives it back in its destructor.
template <class T>
IDispatch* Make() {
  ComObject<T>* object = nullptr;
  ComObject<T>::CreateInstance(&object);
  IDispatch* dispatch = nullptr;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  return dispatch;
}

// Both sides run in alternating batches within one benchmark, so a change
// in machine speed during the run weighs on both alike.
constexpr int kBatch = 4096;
// One limit serves all three ratios. It is inclusive: 3.0 s measured over 1.5 s of baseline gives
// 2.00 and still passes.
constexpr double kFigure = 2.0;

using platform::bench::Ratio;
// These are globals because the library may call a benchmark function several times with different
// iteration counts. The times add up over those calls, and main reads the totals once all have
// run.
Ratio gAdd{"Invoke Add(2, 3)"};
Ratio gPropertyGet{"Invoke property get"};
Ratio gNames{"GetIDsOfNames"};

using Clock = std::chrono::steady_clock;

// The clock is read only twice per 4096 calls, so its own cost hardly shows in the result.
template <class Call>
double BatchSeconds(Call&& call) {
  const auto start = Clock::now();
  for (int i = 0; i < kBatch; ++i) call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One iteration is a batch of each side, so the time the library reports covers both together; the
// ratio counter is the figure to read. It is taken from the running totals, not from this call
// alone.
template <class Measured, class Baseline>
void Compare(benchmark::State& state, Ratio& ratio, Measured&& measured, Baseline&& baseline) {
  for (auto _ : state) {
    ratio.measured += BatchSeconds(measured);
    ratio.baseline += BatchSeconds(baseline);
  }
  state.counters["ratio"] = ratio.Value();
}

// Owns one reference through a raw pointer. It must not be copied, since each copy would release
// the same reference.
template <class T>
struct Dispatch {
  Dispatch() : d(Make<T>()) {}
  ~Dispatch() { d->Release(); }
  IDispatch* d;
};

void InvokeAdd(benchmark::State& state) {
  Dispatch<Generic> generic;
  Dispatch<Switch> baseline;
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = args[1].vt = VT_I4;
  // The order is reversed, as Invoke expects: args[0] is the last parameter, b.
  args[0].lVal = 3;
  args[1].lVal = 2;
  DISPPARAMS params{args, nullptr, 2, 0};
  auto call = [&](IDispatch* d) {
    VARIANT result;
    d->Invoke(1, IID_NULL, 0x400, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
  };
  Compare(
      state, gAdd, [&] { call(generic.d); }, [&] { call(baseline.d); });
}
BENCHMARK(InvokeAdd);

void InvokePropertyGet(benchmark::State& state) {
  Dispatch<Generic> generic;
  Dispatch<Switch> baseline;
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  // Both sides go through this one lambda and an IDispatch pointer, so they pay the same virtual
  // call and the same set-up.
  auto call = [&](IDispatch* d) {
    VARIANT result;
    d->Invoke(2, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
  };
  Compare(
      state, gPropertyGet, [&] { call(generic.d); }, [&] { call(baseline.d); });
}
BENCHMARK(InvokePropertyGet);

const char16_t kName[] = u"configureCHANNEL0042";

// The baseline: the same 60 names, folded, in an unordered_map.
std::unordered_map<std::u16string, DISPID> FoldedNames() {
  std::unordered_map<std::u16string, DISPID> map;
  for (int i = 0; i < 57; ++i) {
    std::u16string name = u"configurechannel0000";
    // The prefix "configurechannel" fills indexes 0 to 15, so the four digits sit at 16 to 19. For
    // i = 42 they become 0, 0, 4, 2, and the name maps to 142.
    name[16] = static_cast<char16_t>(u'0' + i / 1000);
    name[17] = static_cast<char16_t>(u'0' + i / 100 % 10);
    name[18] = static_cast<char16_t>(u'0' + i / 10 % 10);
    name[19] = static_cast<char16_t>(u'0' + i % 10);
    map.emplace(name, 100 + i);
  }
  map.emplace(u"add", 1);
  map.emplace(u"count", 2);
  return map;
}

void GetIDsOfNames(benchmark::State& state) {
  Dispatch<Generic> generic;
  LPOLESTR names[] = {const_cast<LPOLESTR>(kName)};
  const auto map = FoldedNames();
  Compare(
      state, gNames,
      [&] {
        DISPID id = 0;
        generic.d->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id);
        benchmark::DoNotOptimize(id);
      },
      [&] {
        // The copy and the folding are timed on purpose, as a case-insensitive lookup has to do
        // both. Only A to Z change: 'C' (0x43) becomes 'c' (0x63).
        std::u16string folded(kName);
        for (char16_t& c : folded)
          if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
        // The iterator is used without a check against end(), so the folded kName must stay one of
        // the keys FoldedNames inserts; channel numbers run from 0 to 56.
        const auto it = map.find(folded);
        benchmark::DoNotOptimize(it->second);
      });
}
BENCHMARK(GetIDsOfNames);

}  // namespace

// Prints each ratio (generic time / baseline time) and fails when one is
// above its figure.
int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gAdd, &gPropertyGet, &gNames}, kFigure);
}
