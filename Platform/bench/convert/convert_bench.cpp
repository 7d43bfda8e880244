// Conversion costs against plain baselines measured in the same run. Each
// benchmark times the platform's conversion and its baseline over the same
// prepared data and reports the ratio (conversion time / baseline time).
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/variant.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn once and returns the time in seconds as a fraction. The steady clock does not jump when
// the system time is set, so the difference cannot be negative.
template <typename Fn>
double Seconds(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the sums over the iterations of a run, so single slow passes weigh less than in a mean of
// ratios. 2.0 means that the conversion took twice as long as its baseline.
void Report(benchmark::State& state, double measured, double baseline) {
  state.counters["ratio"] = measured / baseline;
}

// Conversions in one iteration of the two number benchmarks; many, so that reading the clock twice
// hardly counts.
constexpr int kValues = 100000;

void BM_BstrToI4(benchmark::State& state) {
  // A fixed seed gives the same numbers in each run, so ratios of different runs can be compared.
  std::mt19937 random(7);
  std::vector<std::string> utf8;
  std::vector<platform::Variant> texts;
  for (int i = 0; i < kValues; ++i) {
    // The generator yields unsigned 32-bit values; the cast turns the upper half into negative
    // ones, so texts with a minus sign occur too.
    const auto value = static_cast<int>(random());
    utf8.push_back(std::to_string(value));
    // Digits and the minus sign are ASCII, so widening character by character gives the same text
    // that the baseline parses.
    texts.emplace_back(std::u16string(utf8.back().begin(), utf8.back().end()));
  }
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      VARIANT out;
      // Set up once for the whole pass: a VT_I4 result owns no memory, so nothing has to be
      // cleared between conversions.
      VariantInit(&out);
      for (const auto& text : texts) {
        VariantChangeType(&out, &text, 0, VT_I4);
        benchmark::DoNotOptimize(out.lVal);
      }
    });
    baseline += Seconds([&] {
      for (const auto& text : utf8) {
        int value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        benchmark::DoNotOptimize(value);
      }
    });
  }
  Report(state, measured, baseline);
}
BENCHMARK(BM_BstrToI4)->Unit(benchmark::kMillisecond);

void BM_R8ToBstr(benchmark::State& state) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> distribution(-1e6, 1e6);
  std::vector<platform::Variant> values;
  std::vector<double> doubles;
  for (int i = 0; i < kValues; ++i) {
    // Both sides get the same double, one as a plain number and one inside a Variant.
    doubles.push_back(distribution(random));
    values.emplace_back(doubles.back());
  }
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      VARIANT out;
      VariantInit(&out);
      for (const auto& value : values) {
        VariantChangeType(&out, &value, 0, VT_BSTR);
        benchmark::DoNotOptimize(out.bstrVal);
        // Each result is a newly allocated string, and its release is timed with the conversion.
        // The baseline writes to a stack buffer and allocates nothing.
        VariantClear(&out);
      }
    });
    baseline += Seconds([&] {
      char buffer[64];
      for (const double value : doubles) {
        // The shortest exact form of a double needs at most 24 characters, so 64 are enough. No
        // terminating zero is written; result.ptr marks the end.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        benchmark::DoNotOptimize(result.ptr);
      }
    });
  }
  Report(state, measured, baseline);
}
BENCHMARK(BM_R8ToBstr)->Unit(benchmark::kMillisecond);

// The football game block: 364 characters from its field list.
void BM_GameBlock(benchmark::State& state) {
  constexpr int kBlocks = 2000;
  const char16_t* wide[] = {u"12/31/2005", u"19:05", u"NYG", u"New York Giants", u"14",
                            u"WAS", u"Washington Redskins", u"7", u"3", u"2", u"8",
                            u"NYG 35", u"12:34", u"E. Manning", u"NYG", u"22", u"14",
                            u"212", u"2", u"T. Barber", u"NYG", u"18", u"103", u"1",
                            u"P. Burress", u"NYG", u"6", u"88", u"1", u"A long note about the game",
                            u"3RD QTR", u"2ND AND 8 ON NYG 35"};
  std::vector<std::string> narrowStore;
  // The field texts are ASCII, so narrowing each unit keeps the text, and both formatters work on
  // equal input.
  for (const char16_t* s : wide) narrowStore.emplace_back(s, s + std::char_traits<char16_t>::length(s));
  std::vector<const char*> narrow;
  // The pointers are taken after narrowStore is complete. While it grows, its strings may move,
  // and a short string keeps its characters inside the object, so earlier pointers would dangle.
  for (const auto& s : narrowStore) narrow.push_back(s.c_str());
  double measured = 0;
  double baseline = 0;
  std::size_t length = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      for (int i = 0; i < kBlocks; ++i) {
        // Most fields take three arguments: width, precision and text. Equal width and precision
        // give a fixed column, padded if short and cut if long: the 26-character note fills its
        // 100 columns with 74 spaces. The last field has a width of 25 and no precision. Format
        // and arguments must stay in step, here and in the baseline.
        const std::u16string text = platform::FormatWide(
            u"%-*.*s%-*.*s%-*.*s%-*.*s%*.*s%*.*s%-*.*s%-*.*s%*.*s%*.*s%*.*s%*.*s%*.*s%-*.*s%-*.*s"
            u"%-*.*s%-*.*s%*.*s%*.*s%5.1f%*.*s%5.1f%5.1f%*.*s%-*.*s%-*.*s%*.*s%*.*s%5.1f%*.*s"
            u"%-*.*s%-*.*s%*.*s%*.*s%5.1f%*.*s%-*.*s%-*.*s%-*.*s%*s",
            10, 10, wide[0], 5, 5, wide[1], 5, 5, wide[2], 20, 20, wide[3], 2, 2, wide[4], 1, 1,
            u"*", 5, 5, wide[5], 20, 20, wide[6], 2, 2, wide[7], 1, 1, u" ", 2, 2, wide[8], 1, 1,
            wide[9], 2, 2, wide[10], 6, 6, wide[11], 5, 5, wide[12], 20, 20, wide[13], 3, 3,
            wide[14], 2, 2, wide[15], 2, 2, wide[16], 63.6, 3, 3, wide[17], 9.6, 15.1, 1, 1,
            wide[18], 20, 20, wide[19], 3, 3, wide[20], 2, 2, wide[21], 3, 3, wide[22], 5.7, 1,
            1, wide[23], 20, 20, wide[24], 3, 3, wide[25], 2, 2, wide[26], 3, 3, wide[27], 14.7,
            1, 1, wide[28], 100, 100, wide[29], 8, 8, wide[30], 30, 30, wide[31], 25, u" ");
        length = text.size();
        benchmark::DoNotOptimize(text.data());
      }
    });
    baseline += Seconds([&] {
      // Holds the 364 characters and the terminating zero with room to spare.
      char buffer[512];
      for (int i = 0; i < kBlocks; ++i) {
        const auto& n = narrow;
        std::snprintf(
            buffer, sizeof buffer,
            "%-*.*s%-*.*s%-*.*s%-*.*s%*.*s%*.*s%-*.*s%-*.*s%*.*s%*.*s%*.*s%*.*s%*.*s%-*.*s%-*.*s"
            "%-*.*s%-*.*s%*.*s%*.*s%5.1f%*.*s%5.1f%5.1f%*.*s%-*.*s%-*.*s%*.*s%*.*s%5.1f%*.*s"
            "%-*.*s%-*.*s%*.*s%*.*s%5.1f%*.*s%-*.*s%-*.*s%-*.*s%*s",
            10, 10, n[0], 5, 5, n[1], 5, 5, n[2], 20, 20, n[3], 2, 2, n[4], 1, 1, "*", 5, 5, n[5],
            20, 20, n[6], 2, 2, n[7], 1, 1, " ", 2, 2, n[8], 1, 1, n[9], 2, 2, n[10], 6, 6, n[11],
            5, 5, n[12], 20, 20, n[13], 3, 3, n[14], 2, 2, n[15], 2, 2, n[16], 63.6, 3, 3, n[17],
            9.6, 15.1, 1, 1, n[18], 20, 20, n[19], 3, 3, n[20], 2, 2, n[21], 3, 3, n[22], 5.7, 1,
            1, n[23], 20, 20, n[24], 3, 3, n[25], 2, 2, n[26], 3, 3, n[27], 14.7, 1, 1, n[28],
            100, 100, n[29], 8, 8, n[30], 30, 30, n[31], 25, " ");
        benchmark::DoNotOptimize(buffer);
      }
    });
  }
  // Shown beside the ratio as a check: the columns add up to 364, so another number means that a
  // field has changed.
  state.counters["length"] = static_cast<double>(length);
  Report(state, measured, baseline);
}
BENCHMARK(BM_GameBlock)->Unit(benchmark::kMillisecond);

void BM_AnsiToWide(benchmark::State& state) {
  // Running text: words of ASCII and accented Latin letters, with the
  // code page's own punctuation (curly quotes, dashes, the euro sign) now
  // and then, as in feed and display texts.
  const char* words[] = {"Montr\xE9" "al", "score", "M\xFC" "ller", "\x93" "Go\x94", "game",
                         "\x80" "5", "Pe\xF1" "a", "leader", "its", "-", "period", "the", "yards", "down",
                         "Qu\xE9" "bec", "touchdown", "home", "visitor", "final", "quarter", "pass",
                         "rush", "Fran\xE7" "ois", "note", "time", "Jos\xE9", "overtime", "team"};
  std::string text;
  std::mt19937 random(3);
  // Whole words are added until the size is reached or passed; the resize below cuts the surplus,
  // so the text has exactly 65536 bytes.
  while (text.size() < 64 * 1024) {
    text += words[random() % std::size(words)];
    text += ' ';
  }
  text.resize(64 * 1024);
  // One unit for each byte, which is what the baseline fills. Both sides write to this same
  // buffer.
  std::vector<char16_t> wide(text.size());
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      // The length is passed explicitly, so the call does not look for a terminator and adds none.
      const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                        wide.data(), static_cast<int>(wide.size()));
      benchmark::DoNotOptimize(n);
      // Makes the compiler treat the buffer as read, so the stores into it cannot be dropped.
      benchmark::ClobberMemory();
    });
    baseline += Seconds([&] {
      // Plain widening without a table: 0x93 becomes U+0093 and not a curly quote, so this is a
      // lower bound for the cost and not an equal conversion. The step through unsigned char stops
      // sign extension, which could turn 0xE9 into 0xFFE9.
      for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
      benchmark::ClobberMemory();
    });
  }
  Report(state, measured, baseline);
}
BENCHMARK(BM_AnsiToWide)->Unit(benchmark::kMicrosecond);

}  // namespace
