// A field following its source: the source announces new data for the
// field's query, the field asks the source for the value and tells its own
// subscriber. Measured against the source's bare event to a subscriber that
// asks for the same value and raises one event more, in the same run.
// Run by hand: taskset -c 0,1 kiv2_fields_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "CXCommand.h"
#include "CXField.h"
#include "fixture_source.h"
#include "ratios.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/variant.h"

namespace {

using namespace platform::bench;

Ratio g_refresh{"field refresh round trip / bare event round trip"};

template <class T>
platform::ComPtr<platform::ComObject<T>> Make() {
  platform::ComObject<T>* raw = nullptr;
  if (FAILED(platform::ComObject<T>::CreateInstance(&raw))) std::abort();
  return platform::ComPtr<platform::ComObject<T>>(raw);
}

// Counts the data events a subscriber gets (the field also announces its connection).
void CountEvent(void* counter, LONG_PTR, UINT code, VARIANT*, void*) {
  if (code == 0x08000003) ++*static_cast<long*>(counter);
}

// The baseline subscriber: what the field does, without the field.
struct BareSubscriber {
  IKiv2Object* source;
  IZLCACommand* query;
  CFixtureSource* listeners;  // raises the one event more

  static void OnEvent(void* object, LONG_PTR, UINT, VARIANT*, void*) {
    auto* self = static_cast<BareSubscriber*>(object);
    platform::Bstr mime;
    platform::Variant value;
    self->source->ExecuteCommand(self->query, mime.Out(), value.Out());
    platform::Variant zero(static_cast<INT>(0));
    self->listeners->FireEvent(0x08000003, &zero, nullptr);
  }
};

void BM_FieldRefresh(benchmark::State& state) {
  auto source = Make<CFixtureSource>();
  auto query = Make<CXCommand>();
  platform::Variant answer(static_cast<INT>(7));
  source->SetAnswer(platform::Bstr(u"text/plain").Get(), answer, S_OK);

  auto field = Make<CXField>();
  field->put_Query(query.Get());
  source->AddChild(static_cast<IKiv2Field*>(field.Get()));
  long fieldEvents = 0;
  ULONG cookie = 0;
  field->SetNotifyCallbackEx(&fieldEvents, reinterpret_cast<void*>(&CountEvent), 0, &cookie);
  if (FAILED(field->Connect(nullptr))) std::abort();
  LONG adviseCookie = 0;
  source->get_LastCookie(&adviseCookie);
  platform::Variant fieldParam(static_cast<INT>(adviseCookie));

  auto bareSource = Make<CFixtureSource>();
  bareSource->SetAnswer(platform::Bstr(u"text/plain").Get(), answer, S_OK);
  auto listeners = Make<CFixtureSource>();
  long bareEvents = 0;
  listeners->SetNotifyCallbackEx(&bareEvents, reinterpret_cast<void*>(&CountEvent), 0, &cookie);
  BareSubscriber bare{static_cast<IKiv2Object*>(static_cast<IFixtureSource*>(bareSource.Get())),
                      query.Get(), listeners.Get()};
  bareSource->SetNotifyCallbackEx(&bare, reinterpret_cast<void*>(&BareSubscriber::OnEvent), 0,
                                  &cookie);
  platform::Variant bareParam(static_cast<INT>(1));

  constexpr int kRounds = 200;
  for (auto _ : state) {
    const double measured = Seconds([&] {
      for (int i = 0; i < kRounds; ++i) source->FireEvent(0x08000003, &fieldParam, nullptr);
    });
    const double baseline = Seconds([&] {
      for (int i = 0; i < kRounds; ++i) bareSource->FireEvent(0x08000003, &bareParam, nullptr);
    });
    Report(state, g_refresh, measured, baseline);
  }
  if (fieldEvents != bareEvents) state.SkipWithError("the two paths raised different counts");
  field->Disconnect();
  source->RemoveAllChildren();
}
BENCHMARK(BM_FieldRefresh);

}  // namespace

int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&g_refresh}, 2.0); }
