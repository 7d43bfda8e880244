// Copying received byte arrays and streaming large configurations, each
// against the plain standard-library baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/comptr.h"
#include "platform/oleauto.h"
#include "platform/stream.h"

namespace {

// The payload of the four benchmarks below, so that each platform timing can be set against its
// baseline.
constexpr std::size_t kMiB = 1024 * 1024;

void VariantCopyOfByteArray(benchmark::State& state) {
  VARIANT source;
  VariantInit(&source);
  // Once vt is set, the VARIANT owns this array, and the VariantClear after the loop frees it.
  source.parray = SafeArrayCreateVector(VT_UI1, 0, kMiB);
  source.vt = VT_ARRAY | VT_UI1;
  std::memset(source.parray->pvData, 0x5A, kMiB);
  for (auto _ : state) {
    // VariantCopy clears its destination first, so the copy has to be initialised before the call.
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &source))) state.SkipWithError("VariantCopy failed");
    benchmark::DoNotOptimize(copy.parray->pvData);
    // Freeing is part of the timed loop, as the vector's destructor is in the baseline.
    VariantClear(&copy);
  }
  VariantClear(&source);
}
BENCHMARK(VariantCopyOfByteArray);

void BaselineVectorCopy(benchmark::State& state) {
  std::vector<unsigned char> source(kMiB, 0x5A);
  for (auto _ : state) {
    // This constructor fills the vector with zeros before the copy, so the baseline writes the
    // memory twice.
    std::vector<unsigned char> copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BaselineVectorCopy);

void MemoryStreamRoundTrip(benchmark::State& state) {
  // 64 bytes make 16384 writes and as many reads for one MiB; 64 KiB make 16 of each.
  const auto piece = static_cast<ULONG>(state.range(0));
  std::vector<unsigned char> buffer(piece, 0x33);
  for (auto _ : state) {
    platform::ComPtr<IStream> stream;
    // TRUE ties the memory to the stream: it is freed when the ComPtr releases the stream at the
    // end of the iteration.
    CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    for (std::size_t done = 0; done < kMiB; done += piece) stream->Write(buffer.data(), piece, nullptr);
    LARGE_INTEGER start{};
    // Writing leaves the position at the end; without this step the reads would find no data.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    for (std::size_t done = 0; done < kMiB; done += piece) stream->Read(buffer.data(), piece, nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(MemoryStreamRoundTrip)->Arg(64)->Arg(64 * 1024);

void BaselineVectorRoundTrip(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> buffer(piece, 0x33);
  for (auto _ : state) {
    // No space is reserved, so growth is part of the baseline's cost.
    std::vector<unsigned char> bytes;
    for (std::size_t done = 0; done < kMiB; done += piece)
      bytes.insert(bytes.end(), buffer.begin(), buffer.end());
    for (std::size_t done = 0; done < kMiB; done += piece)
      std::memcpy(buffer.data(), bytes.data() + done, piece);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BaselineVectorRoundTrip)->Arg(64)->Arg(64 * 1024);

}  // namespace
