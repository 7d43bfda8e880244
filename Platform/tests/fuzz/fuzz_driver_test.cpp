// The fuzz driver's bound per input: an input that holds the reader longer
// than the bound ends the case and names the input; inputs within it pass
// however long the whole run takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "fuzz_driver.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::test::RunFuzzTarget;
using platform::test::ScopedEnv;
using platform::test::TempDir;

constexpr int kHangExit = 86;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// What the probe reader does; the reader is a plain function, so it reads
// its orders from here.
struct Probe {
  std::string holdOn;       // an input with exactly these bytes is never finished
  size_t holdOnCall = 0;    // nor is this call (counted from 1)
  fs::path heldCopy;        // where the held input's bytes are copied first
  std::chrono::milliseconds each{0};  // what every other input takes
  size_t calls = 0;
};
Probe probe;

// Waits for nothing that will come, using no CPU: the way a reader hangs on
// a lock or a socket.
[[noreturn]] void HoldForever() {
  std::promise<void> never;
  never.get_future().wait();
  std::abort();
}

int ProbeReader(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ++probe.calls;
  if (input == probe.holdOn || probe.calls == probe.holdOnCall) {
    if (!probe.heldCopy.empty()) Write(probe.heldCopy, input);
    HoldForever();
  }
  if (probe.each.count() > 0) std::this_thread::sleep_for(probe.each);
  return 0;
}

class FuzzDriver : public ::testing::Test {
 protected:
  FuzzDriver() {
    Write(corpus / "a-first", "<a>first</a>");
    Write(corpus / "b-second", "<b>second</b>");
    Write(corpus / "c-third", "<c>third</c>");
    probe = Probe{};
  }
  ~FuzzDriver() override { probe = Probe{}; }

  TempDir folder;
  fs::path corpus = [this] {
    fs::create_directories(folder / "corpus");
    return folder / "corpus";
  }();
  ScopedEnv bound{"ZL_FUZZ_INPUT_SECONDS", "1"};
  ScopedEnv seed{"ZL_FUZZ_SEED", std::nullopt};
  ScopedEnv runs{"ZL_FUZZ_RUNS", std::nullopt};
  ScopedEnv seconds{"ZL_FUZZ_SECONDS", std::nullopt};
  ScopedEnv corpusRun{"ZL_FUZZ_CORPUS_RUN", std::nullopt};
  ScopedEnv current{"ZL_FUZZ_CURRENT", std::nullopt};
};

TEST_F(FuzzDriver, ACorpusFileThatHoldsTheReaderEndsTheCaseNamingTheFile) {
  probe.holdOn = "<b>second</b>";
  EXPECT_EXIT(RunFuzzTarget("probe", corpus, ProbeReader, 10), ::testing::ExitedWithCode(kHangExit),
              "fuzz probe: one input held the reader longer than 1 s: corpus file .*/b-second\n"
              "\\[  FAILED  \\] FuzzDriver\\.ACorpusFileThatHoldsTheReaderEndsTheCaseNamingTheFile");
}

TEST_F(FuzzDriver, AMutationThatHoldsTheReaderEndsTheCaseNamingItAndKeepingItsBytes) {
  // Three corpus files, then the fifth mutation.
  probe.holdOnCall = 3 + 5;
  probe.heldCopy = folder / "held";
  const fs::path kept = fs::absolute("probe.slow-input");
  fs::remove(kept);
  EXPECT_EXIT(RunFuzzTarget("probe", corpus, ProbeReader, 10), ::testing::ExitedWithCode(kHangExit),
              "fuzz probe: one input held the reader longer than 1 s: mutation 5 of seed 1 "
              "\\(ZL_FUZZ_SEED=1 ZL_FUZZ_RUNS=5 runs it last; its [0-9]+ bytes are kept in .*/"
              "probe\\.slow-input\\)");
  ASSERT_TRUE(fs::exists(probe.heldCopy));
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(ReadAll(kept), ReadAll(probe.heldCopy));
  fs::remove(kept);
}

TEST_F(FuzzDriver, InputsWithinTheBoundPassThoughTheWholeRunOutlastsIt) {
  // Six inputs of a quarter of the bound each: the run takes half as long
  // again as the bound, no input comes near it.
  probe.each = std::chrono::milliseconds(250);
  const auto run = RunFuzzTarget("probe", corpus, ProbeReader, 3);
  EXPECT_EQ(run.corpusInputs, 3u);
  EXPECT_EQ(run.mutatedInputs, 3u);
  EXPECT_EQ(probe.calls, 6u);
}

}  // namespace
