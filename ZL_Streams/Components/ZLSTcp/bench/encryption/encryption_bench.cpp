// The cost of the payload cipher on the write path: a synchronous Write of
// a 301-byte block (a score block) on an open stream with Encrypted TRUE,
// against the same write on a stream with Encrypted FALSE, measured in the
// same run in alternating batches (processor time of the writing thread).
//
// Run by hand: taskset -c 0,1 zlstcp_encryption_bench
#include <benchmark/benchmark.h>

#include <cstring>

#include "CZLStreamImpl.h"
#include "ratios.h"

namespace {

using namespace platform::bench;

constexpr CLSID CLSID_CipherBenchTransport = platform::MakeGuid("5B0E2C41-7A93-4D6E-8F12-3C4D5E6F7A81");
constexpr ULONG kBlock = 301;
constexpr int kBatch = 1000;

// A transport that takes every block and keeps nothing.
class CipherBenchTransport : public CZLStreamImpl<CipherBenchTransport, IZLStream> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CipherBenchTransport; }
  HRESULT _Open() override { return S_OK; }
  HRESULT _Close() override { return S_OK; }
  HRESULT _GetDescription(BSTR*) override { return S_OK; }
  HRESULT _GetConfiguration(BSTR*) override { return S_OK; }
  HRESULT _GetTypeName(BSTR*) override { return S_OK; }
  HRESULT _Write(BYTE* bytes, ULONG count) override {
    benchmark::DoNotOptimize(bytes[count - 1]);
    return S_OK;
  }
  DWORD _ReadThreadFunc() override {
    WaitForSingleObject(StopEvent(), INFINITE);
    return 0;
  }
  std::u16string _GetMonitorAddress() override { return {}; }
};

platform::ComPtr<IZLStream> OpenStream(bool encrypted) {
  platform::ComPtr<IZLStream> stream;
  platform::ComObject<CipherBenchTransport>* object = nullptr;
  platform::ComObject<CipherBenchTransport>::CreateInstance(&object);
  object->InternalQueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf());
  stream->put_EnableRx(VARIANT_FALSE);
  stream->put_Encrypted(encrypted ? VARIANT_TRUE : VARIANT_FALSE);
  stream->put_SessionKey(platform::Bstr(u"secret").Get());
  stream->Open();
  return stream;
}

platform::Variant ByteBlock(ULONG count) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  std::memset(data, 'x', count);
  SafeArrayUnaccessData(array);
  platform::Variant value;
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

Ratio gEncryptedWrite{"encrypted 301-byte write / clear 301-byte write (processor time)"};

void BM_EncryptedWrite(benchmark::State& state) {
  platform::ComPtr<IZLStream> encrypted = OpenStream(true);
  platform::ComPtr<IZLStream> clear = OpenStream(false);
  const platform::Variant block = ByteBlock(kBlock);
  const auto batch = [&](IZLStream* stream) {
    for (int i = 0; i < kBatch; ++i) stream->Write(block);
  };
  batch(encrypted.Get());
  batch(clear.Get());
  for (auto _ : state) {
    const double measured = Seconds([&] { batch(encrypted.Get()); });
    const double baseline = Seconds([&] { batch(clear.Get()); });
    Report(state, gEncryptedWrite, measured, baseline);
  }
  encrypted->Close();
  clear->Close();
}
BENCHMARK(BM_EncryptedWrite)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gEncryptedWrite}, 2.5);
}
