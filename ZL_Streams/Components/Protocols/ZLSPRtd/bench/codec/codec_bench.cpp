// The RTD codec against a plain memcpy of the same 4 MiB, measured in the
// same run: every display update of every output passes through the
// builders, and every byte a controller sends back through the framer and
// the parser. main prints each ratio (codec time / memcpy time) and fails
// when one exceeds its figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/zlsprtd_codec_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "CRtdFramer.h"
#include "RtdPackets.h"
#include "RtdParsers.h"
#include "Zls.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

constexpr double kFigure = 30;
constexpr std::size_t kStreamBytes = 4 * 1024 * 1024;
constexpr std::size_t kScoreBlock = 301;

Ratio gBuild{"building 4 MiB of packets"};
Ratio gParse{"framing and parsing 4 MiB of packets"};

void ReportStream(benchmark::State& state, Ratio& ratio, double measured, double baseline) {
  platform::bench::Report(state, ratio, measured, baseline);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}

// Score blocks of scoreboard text, a few characters outside ASCII among them.
std::vector<std::u16string> ScoreBlocks() {
  const std::u16string line = u"NYG 21  WAS 14  3RD QTR 12:34  Caf\u00E9 \u20AC5  ";
  std::vector<std::u16string> blocks;
  for (int i = 0; i < 64; ++i) {
    std::u16string block;
    while (block.size() < kScoreBlock) block += line + static_cast<char16_t>(u'A' + i % 26);
    block.resize(kScoreBlock);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Nine data packets carrying a score block, then a select-frame packet,
// until the buffer holds 4 MiB; answers how many packets that took.
std::size_t BuildPackets(const std::vector<std::u16string>& blocks, std::vector<std::uint8_t>& out) {
  std::size_t count = 0;
  while (out.size() < kStreamBytes) {
    if (count % 10 == 9)
      BuildSelectFrame(1, 1, static_cast<std::int32_t>(count % 1000), out);
    else
      BuildTextDataPacket(ZLPC_ERTD_DATA, 0, 0, 1, static_cast<std::int32_t>(count % 30 * kScoreBlock),
                          blocks[count % blocks.size()], out);
    ++count;
  }
  return count;
}

void BM_Build(benchmark::State& state) {
  const std::vector<std::u16string> blocks = ScoreBlocks();
  std::vector<std::uint8_t> packets;
  packets.reserve(kStreamBytes + 1024);
  std::vector<std::uint8_t> source(kStreamBytes, 0x41);
  std::vector<std::uint8_t> copy(kStreamBytes);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      packets.clear();
      benchmark::DoNotOptimize(BuildPackets(blocks, packets));
      benchmark::ClobberMemory();
    });
    baseline += Seconds([&] {
      std::memcpy(copy.data(), source.data(), kStreamBytes);
      benchmark::ClobberMemory();
    });
  }
  ReportStream(state, gBuild, measured, baseline);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// Parses every packet the framer reports, as the receiver does.
class ParsingSink final : public CRtdFramerSink {
 public:
  void OnPacket(std::span<const std::uint8_t> packet) override {
    ERtdRecord record;
    if (ParseERtdPacket(packet, true, record) == ERtdParse::Parsed) {
      ++parsed;
      dataBytes += record.data.size();
    }
  }
  void OnIdleTimeoutArmed() override {}
  void OnIdleTimeoutCleared() override {}

  std::size_t parsed = 0;
  std::size_t dataBytes = 0;
};

void BM_Parse(benchmark::State& state) {
  std::vector<std::uint8_t> packets;
  packets.reserve(kStreamBytes + 1024);
  const std::size_t count = BuildPackets(ScoreBlocks(), packets);
  std::vector<std::uint8_t> copy(packets.size());
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    ParsingSink sink;
    measured += Seconds([&] {
      CRtdFramer framer;
      framer.Feed(packets, sink);
      benchmark::DoNotOptimize(sink.dataBytes);
    });
    if (sink.parsed != count) state.SkipWithError("a packet was not parsed");
    baseline += Seconds([&] {
      std::memcpy(copy.data(), packets.data(), packets.size());
      benchmark::ClobberMemory();
    });
  }
  ReportStream(state, gParse, measured, baseline);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gBuild, &gParse}, kFigure);
}
