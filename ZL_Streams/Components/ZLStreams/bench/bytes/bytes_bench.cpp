// VariantToBytes against the plain work it has to do, measured in the same
// run: every stream write and every RTD send passes through it. main prints
// each ratio (VariantToBytes time / baseline time) and fails when one
// exceeds its figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/zlstreams_bytes_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "VariantBytes.h"
#include "platform/codepage.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;
using platform::Variant;

// A ratio, not a time: 1.5 lets VariantToBytes take half as long again as its baseline.
constexpr double kFigure = 1.5;
// Calls per timed block, so that the cost of reading the clock is spread over 1000 of them.
constexpr int kRounds = 1000;

// At namespace scope because a benchmark function receives only its state, while main needs the
// same objects after the runs.
Ratio gText{"1,024-character string"};
Ratio gArray{"64 KiB byte array"};

// Scoreboard-like text with a few characters outside ASCII.
std::u16string ScoreboardText(size_t length) {
  const std::u16string line = u"NYG 21  WAS 14  3RD QTR 12:34  Caf\u00E9 \u20AC5  ";
  std::u16string text;
  while (text.size() < length) text += line;
  // Whole lines overshoot the length, so the last one is cut to give exactly the size asked for.
  text.resize(length);
  return text;
}

void BM_Text(benchmark::State& state) {
  const std::u16string text = ScoreboardText(1024);
  Variant value(text);
  // One byte per unit is enough: the two characters outside ASCII take one byte each in
  // Windows-1252. Allocated here so that the baseline's time does not include it.
  std::vector<char> prepared(text.size());
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      for (int i = 0; i < kRounds; ++i) {
        BYTE* bytes = nullptr;
        ULONG count = 0;
        // The value is already a VT_BSTR, so no round changes its type and all do the same work.
        // The limit matters to stream objects only.
        VariantToBytes(&value, &bytes, &count, FALSE, 0x100000);
        benchmark::DoNotOptimize(bytes);
        CoTaskMemFree(bytes);
      }
    });
    baseline += Seconds([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The baseline is one conversion, one allocation and one copy. VariantToBytes converts
        // straight into the block it hands out, so it saves that copy.
        const int length =
            WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                prepared.data(), static_cast<int>(prepared.size()), nullptr, nullptr);
        void* copy = CoTaskMemAlloc(static_cast<SIZE_T>(length));
        std::memcpy(copy, prepared.data(), static_cast<size_t>(length));
        benchmark::DoNotOptimize(copy);
        CoTaskMemFree(copy);
      }
    });
  }
  Report(state, gText, measured, baseline);
}
BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);

void BM_Array(benchmark::State& state) {
  constexpr ULONG kBytes = 64 * 1024;
  Variant value;
  value.parray = SafeArrayCreateVector(VT_UI1, 0, kBytes);
  // The product is cut to its low byte: i = 9 gives 279, stored as 23.
  for (ULONG i = 0; i < kBytes; ++i) static_cast<BYTE*>(value.parray->pvData)[i] = BYTE(i * 31);
  value.vt = VT_ARRAY | VT_UI1;
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      for (int i = 0; i < kRounds; ++i) {
        BYTE* bytes = nullptr;
        ULONG count = 0;
        VariantToBytes(&value, &bytes, &count, FALSE, 0x100000);
        benchmark::DoNotOptimize(bytes);
        CoTaskMemFree(bytes);
      }
    });
    baseline += Seconds([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The same allocation, copy and free as the measured side, so what the ratio adds is the
        // type, element and size checks.
        void* copy = CoTaskMemAlloc(kBytes);
        std::memcpy(copy, value.parray->pvData, kBytes);
        benchmark::DoNotOptimize(copy);
        CoTaskMemFree(copy);
      }
    });
  }
  Report(state, gArray, measured, baseline);
}
BENCHMARK(BM_Array)->Unit(benchmark::kMillisecond);

}  // namespace

// A new benchmark's Ratio has to join this list to be handed to the check against kFigure.
int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gText, &gArray}, kFigure);
}
