// Importing a display template of 10,000 fields into a field set against
// creating and loading the same 10,000 fields one by one, in the same run:
// each field from its own stream record (name, sample text, style and query
// with its three parameters), as the import makes them. The difference is
// what the import costs around the fields it builds.
// Run by hand: taskset -c 0,1 kiv2_fieldsets_bench
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "ratios.h"
#include "registered_core.h"

namespace {

using namespace platform::bench;
using kiv2_bench::New;
using kiv2_bench::RegisteredCore;
using platform::ComPtr;

Ratio g_import{"template import / fields created and loaded one by one"};
Ratio g_memory{"memory held after the import / after creating and loading"};

// The bytes the heap has handed out and not yet taken back.
double HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

constexpr int kFields = 10000;

// A template of kFields fields, every one named, sized, aligned and with a sample.
std::u16string WriteTemplate(const std::string& home) {
  const std::string path = home + "/Board.itf";
  std::ofstream out(path, std::ios::binary);
  out << "[TEMPLATE]\r\nDESCRIPTION=Bench board\r\nNUMFIELDS=" << kFields << "\r\n";
  static const char* const kJustify[] = {"L", "C", "R"};
  for (int k = 1; k <= kFields; ++k) {
    out << "[FIELD" << k << "]\r\nNAME=F" << k << "\r\nLENGTH=" << (k % 7 + 1)
        << "\r\nJUSTIFY=" << kJustify[k % 3] << "\r\nSAMPLE_TEXT=S" << k << "\r\n";
  }
  return platform::Utf8ToUtf16(path);
}

void BM_TemplateImport(benchmark::State& state) {
  static RegisteredCore core;
  if (!core.ok) {
    state.SkipWithError("cannot register the core module");
    return;
  }
  const std::u16string path = WriteTemplate(core.home);
  auto import = [&] {
    ComPtr<IPersistFile> set = New<IPersistFile>(CLSID_CXFieldSet, IID_IPersistFile);
    return set && set->Load(path.c_str(), 0) == S_OK ? set : nullptr;
  };
  ComPtr<IPersistFile> imported = import();
  ComPtr<IKiv2FieldSet> fields;
  if (imported) imported->QueryInterface(IID_IKiv2FieldSet, fields.ReleaseAndGetVoidAddressOf());
  LONG count = 0;
  if (fields) fields->get_FieldCount(&count);
  if (count != kFields) {
    state.SkipWithError("cannot import the template");
    return;
  }
  // Each imported field's own record, one after another.
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
  for (LONG i = 0; i < count; ++i) {
    platform::Variant position;
    position.vt = VT_I4;
    position.lVal = i;
    ComPtr<IKiv2Field> field;
    fields->get_Field(position, field.ReleaseAndGetAddressOf());
    ComPtr<IPersistStreamInit> persist;
    if (field) field->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
    if (!persist || FAILED(persist->Save(stream.Get(), FALSE))) {
      state.SkipWithError("cannot save a field");
      return;
    }
  }
  fields.Reset();
  imported.Reset();

  bool same = true;
  for (auto _ : state) {
    double heap = HeapInUse();
    ComPtr<IPersistFile> set;
    const double measured = Seconds([&] { set = import(); });
    const double importHeld = HeapInUse() - heap;
    same = same && set;
    set.Reset();
    std::vector<ComPtr<IKiv2Field>> made;
    made.reserve(kFields);
    heap = HeapInUse();
    const double baseline = Seconds([&] {
      LARGE_INTEGER start{};
      stream->Seek(start, STREAM_SEEK_SET, nullptr);
      for (int i = 0; i < kFields; ++i) {
        ComPtr<IKiv2Field> field = New<IKiv2Field>(CLSID_CXField, IID_IKiv2Field);
        ComPtr<IPersistStreamInit> persist;
        if (field)
          field->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
        same = same && persist && persist->Load(stream.Get()) == S_OK;
        made.push_back(std::move(field));
      }
    });
    const double loadHeld = HeapInUse() - heap;
    Report(state, g_import, measured, baseline);
    g_memory.measured += importHeld;
    g_memory.baseline += loadHeld;
    state.counters["import_us_per_field"] = measured * 1e6 / kFields;
    state.counters["load_us_per_field"] = baseline * 1e6 / kFields;
    state.counters["import_bytes_per_field"] = importHeld / kFields;
    state.counters["load_bytes_per_field"] = loadHeld / kFields;
  }
  if (!same) state.SkipWithError("the two paths made different fields");
}
BENCHMARK(BM_TemplateImport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&g_import, &g_memory}, 2.0); }
