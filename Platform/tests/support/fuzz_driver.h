// The fuzz driver: runs a reader of outside bytes over a corpus and over
// mutations of it, in a deterministic loop.
//
// A fuzz target is a function of the form
//   int FuzzOne(const uint8_t* data, size_t size);
// that hands the bytes to the real reader, as the program would get them
// (a file in a watched folder, a configuration file, a request head), and
// returns 0. Its test (zl_add_fuzz_test) sets up the components once and
// calls RunFuzzTarget from a test case; every fault it can find is one the
// sanitizers or the process's death report: a crash, a leak at exit, or a
// hang: one input that holds the reader longer than the bound per input (10 s
// of wall time unless ZL_FUZZ_INPUT_SECONDS says otherwise) ends the process
// with exit code 86, naming the input (a corpus file, or the mutation's
// number and seed, its bytes kept in <name>.slow-input in the working
// folder, or in the ZL_FUZZ_CURRENT file when one is named).
//
// Each case runs first every file of the target's corpus folder, then a fixed
// count of inputs made from them by a seeded generator: bit flips, bytes set
// to edge values, inserted and deleted ranges, copied ranges, splices of two
// entries, truncations and the target's tokens. The same seed gives the same
// inputs on every machine.
//
// The environment changes a run (scripts/fuzz sets it):
//   ZL_FUZZ_RUNS         mutated inputs to run in place of the suite's count
//   ZL_FUZZ_SECONDS      run mutations for this long (no count unless
//                        ZL_FUZZ_RUNS is also set)
//   ZL_FUZZ_SEED         the generator's seed (default 1)
//   ZL_FUZZ_CORPUS_RUN   0: the corpus only seeds the mutations
//   ZL_FUZZ_INPUT_SECONDS  the bound per input in seconds (default 10; 0:
//                        none)
//   ZL_FUZZ_CURRENT      a file that holds each input while it runs, so that
//                        whoever started the process can keep the input that
//                        ended it; "<file>.corpus" names the corpus folder and
//                        "<file>.count" the inputs run so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::test {

using FuzzTarget = int (*)(const uint8_t* data, size_t size);

struct FuzzRun {
  size_t corpusInputs = 0;
  size_t mutatedInputs = 0;
};

// Tokens of XML that mutations insert, for readers of XML documents.
const std::vector<std::string>& XmlFuzzTokens();

// Runs `target` over the files of `corpus` and then over `runs` mutated
// inputs (see above), `tokens` among the mutations' material. Prints one
// line with the counts. A corpus that cannot be read or is empty fails the
// test.
FuzzRun RunFuzzTarget(const std::string& name, const std::filesystem::path& corpus,
                      FuzzTarget target, size_t runs,
                      const std::vector<std::string>& tokens = XmlFuzzTokens());

}  // namespace platform::test
