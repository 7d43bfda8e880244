#include "fuzz_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace platform::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Inputs grow no larger: the readers' limits lie far below, and a larger
// input only slows the loop.
constexpr size_t kMaxInput = 64 * 1024;
// Mutants kept to be mutated again, for faults that need several changes.
constexpr size_t kRecentMutants = 64;

std::optional<unsigned long long> EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Holds each input in the file ZL_FUZZ_CURRENT names while it runs.
class CurrentInput {
 public:
  explicit CurrentInput(const fs::path& corpus) {
    const char* path = std::getenv("ZL_FUZZ_CURRENT");
    if (!path || !*path) return;
    path_ = path;
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::ofstream(path_ + ".corpus", std::ios::binary) << corpus.string() << '\n';
  }
  ~CurrentInput() {
    if (fd_ >= 0) ::close(fd_);
  }
  CurrentInput(const CurrentInput&) = delete;
  CurrentInput& operator=(const CurrentInput&) = delete;

  void Hold(const Bytes& input, size_t count) {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, input.data(), input.size(), 0) < 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (count % 256 == 0) WriteCount(count);
  }
  void WriteCount(size_t count) {
    if (fd_ >= 0) std::ofstream(path_ + ".count", std::ios::binary) << count << '\n';
  }
  // The file that holds each input, empty when there is none.
  std::string File() const { return fd_ >= 0 ? path_ : std::string(); }

 private:
  std::string path_;
  int fd_ = -1;
};

// Ends the process when one input holds the reader longer than the bound,
// naming the input: a hang is told from a slow run by the input, not by the
// whole run's time. The bound is on wall time, not on the reader's CPU time:
// a reader that waits for something that never comes (a lock, an event, a
// socket) uses no CPU and would never reach a CPU bound. The default is far
// above what an input takes (milliseconds, on a loaded two-core runner too),
// so a busy machine does not reach it.
//
// The watch sees each input start and end; an input it finds running twice,
// one bound apart, has held the reader at least that long (it is reported
// within twice the bound). The process ends because the reader cannot be
// taken back from the input that holds it.
class InputWatch {
 public:
  static constexpr int kHangExit = 86;
  static constexpr unsigned long long kDefaultSeconds = 10;

  // `current` names the file that holds each input for whoever started the
  // process (ZL_FUZZ_CURRENT), empty when there is none.
  InputWatch(const std::string& name, uint64_t seed, const std::string& current)
      : name_(name), seed_(seed), current_(current) {
    const auto limit = EnvNumber("ZL_FUZZ_INPUT_SECONDS").value_or(kDefaultSeconds);
    if (limit == 0) return;
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
      test_ = std::string(test->test_suite_name()) + "." + test->name();
    thread_ = std::thread([this, limit = std::chrono::seconds(limit)] { Watch(limit); });
  }
  ~InputWatch() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  // `file` names a corpus entry; without it the input is mutation `mutation`
  // (counted from 1) of the seed. The bytes stay in place until Finished.
  void Started(const Bytes& input, const fs::path* file, size_t mutation) {
    if (!thread_.joinable()) return;
    std::lock_guard<std::mutex> guard(lock_);
    ++started_;
    input_ = &input;
    file_ = file;
    mutation_ = mutation;
  }
  void Finished() {
    if (!thread_.joinable()) return;
    std::lock_guard<std::mutex> guard(lock_);
    input_ = nullptr;
  }

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    size_t seen = 0;  // no input yet
    while (!done_) {
      const size_t running = input_ ? started_ : 0;
      if (running == 0 || running != seen) {
        seen = running;
        changed_.wait_for(guard, limit, [this] { return done_; });
        continue;
      }
      Report(limit);
    }
  }

  // Called with the lock held: the reader's thread cannot finish the input
  // and free its bytes meanwhile.
  [[noreturn]] void Report(std::chrono::seconds limit) {
    std::string what;
    if (file_) {
      what = "corpus file " + file_->string();
    } else {
      // Whoever keeps each input has this one too; else it is kept here.
      fs::path kept = current_;
      if (kept.empty()) {
        kept = fs::absolute(name_ + ".slow-input");
        std::ofstream(kept, std::ios::binary | std::ios::trunc)
            .write(input_->data(), static_cast<std::streamsize>(input_->size()));
      }
      what = "mutation " + std::to_string(mutation_) + " of seed " + std::to_string(seed_) +
             " (ZL_FUZZ_SEED=" + std::to_string(seed_) + " ZL_FUZZ_RUNS=" +
             std::to_string(mutation_) + " runs it last; its " + std::to_string(input_->size()) +
             " bytes are kept in " + kept.string() + ")";
    }
    std::fprintf(stderr, "fuzz %s: one input held the reader longer than %lld s: %s\n",
                 name_.c_str(), static_cast<long long>(limit.count()), what.c_str());
    if (!test_.empty()) std::fprintf(stderr, "[  FAILED  ] %s\n", test_.c_str());
    std::fflush(stderr);
    std::_Exit(kHangExit);
  }

  const std::string name_;
  const uint64_t seed_;
  const std::string current_;
  std::string test_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t started_ = 0;
  const Bytes* input_ = nullptr;
  const fs::path* file_ = nullptr;
  size_t mutation_ = 0;
  bool done_ = false;
  std::thread thread_;
};

class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<Bytes>& corpus, const std::vector<std::string>& tokens)
      : random_(seed), corpus_(corpus), tokens_(tokens) {}

  Bytes Next() {
    Bytes input = recent_.empty() || Below(4) != 0 ? corpus_[Below(corpus_.size())]
                                                   : recent_[Below(recent_.size())];
    const size_t steps = 1 + Below(4);
    for (size_t i = 0; i < steps; ++i) Mutate(input);
    if (input.size() > kMaxInput) input.resize(kMaxInput);
    recent_.push_back(input);
    if (recent_.size() > kRecentMutants) recent_.pop_front();
    return input;
  }

 private:
  size_t Below(size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
  }
  // A position in `input`, the end included.
  size_t At(const Bytes& input) { return Below(input.size() + 1); }
  // A short length, mostly 1 to 8, now and then up to a quarter of `size`.
  size_t Span(size_t size) {
    const size_t small = 1 + Below(8);
    return Below(8) == 0 ? 1 + Below(std::max<size_t>(size / 4, 1)) : small;
  }

  void Mutate(Bytes& input) {
    static constexpr unsigned char kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0xEF, 0xBB,
                                               0xBF, 0xD5, 0xC0, 0x3C, 0x3E, 0x26, 0x22, 0x27,
                                               0x0A, 0x0D, 0x20, 0x3A, 0x3B, 0x25, 0x2F, 0x5D};
    switch (Below(10)) {
      case 0:  // flip a bit
        if (!input.empty()) input[Below(input.size())] ^= static_cast<char>(1u << Below(8));
        break;
      case 1:  // a byte set to an edge value
        if (!input.empty())
          input[Below(input.size())] = static_cast<char>(kEdges[Below(sizeof kEdges)]);
        break;
      case 2: {  // random bytes inserted
        Bytes bytes(Span(input.size()), '\0');
        for (char& c : bytes) c = static_cast<char>(Below(256));
        input.insert(At(input), bytes);
        break;
      }
      case 3: {  // a range deleted
        if (input.empty()) break;
        const size_t from = Below(input.size());
        input.erase(from, Span(input.size()));
        break;
      }
      case 4: {  // a range copied elsewhere
        if (input.empty()) break;
        const size_t from = Below(input.size());
        const Bytes part = input.substr(from, Span(input.size()));
        input.insert(At(input), part);
        break;
      }
      case 5: {  // spliced with another entry: this head, that tail
        const Bytes& other = corpus_[Below(corpus_.size())];
        input = input.substr(0, At(input)) + other.substr(Below(other.size() + 1));
        break;
      }
      case 6:  // cut short
        input.resize(At(input));
        break;
      case 7:  // a token inserted
        if (!tokens_.empty()) input.insert(At(input), tokens_[Below(tokens_.size())]);
        break;
      case 8: {  // a range replaced by a token
        if (tokens_.empty() || input.empty()) break;
        const size_t from = Below(input.size());
        input.replace(from, Span(input.size()), tokens_[Below(tokens_.size())]);
        break;
      }
      default: {  // a number made large, negative or empty
        static const char* const kNumbers[] = {"-1", "0", "2147483648", "99999999999999999999",
                                               "-2147483649", "1e308", "", "0x7fffffff", "NaN"};
        const size_t digit = input.find_first_of("0123456789", At(input));
        if (digit == Bytes::npos) break;
        const size_t end = input.find_first_not_of("0123456789", digit);
        input.replace(digit, (end == Bytes::npos ? input.size() : end) - digit,
                      kNumbers[Below(std::size(kNumbers))]);
        break;
      }
    }
  }

  std::mt19937_64 random_;
  const std::vector<Bytes>& corpus_;
  const std::vector<std::string>& tokens_;
  std::deque<Bytes> recent_;
};

std::vector<std::pair<fs::path, Bytes>> ReadCorpus(const fs::path& folder) {
  std::vector<std::pair<fs::path, Bytes>> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    entries.emplace_back(entry.path(), bytes.str());
  }
  // The same order on every machine: the seed picks the same entries.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

const std::vector<std::string>& XmlFuzzTokens() {
  static const std::vector<std::string> tokens = {
      "<?xml version=\"1.0\"?>", "<?xml version=\"1.", " encoding=\"", "UTF-8", "UTF-16", "UCS-4",
      "ISO-8859-1", "usascii", "EBCDIC", "\xEF\xBB\xBF", std::string("\xFF\xFE\x00", 3),
      std::string("\x00\x00\x00<", 4), std::string("<\x00\x00\x00", 4), "<!DOCTYPE a [",
      "<!ENTITY e \"", "<!ENTITY e SYSTEM \"", "&e;", "%e;", "]>", "<![CDATA[", "]]>", "<!--",
      "-->", "&#", "&#x", "&#0;", "&#xD800;", "&amp;", "&lt;", "xmlns=\"", "xmlns:a=\"", "a:",
      "<?", "?>", "/>", "</", "<", ">", "=\"", "\"", "'", "<a>", "</a>", "\xC3\xA9", "\xF4\x90\x80\x80",
      "\xED\xA0\x80"};
  return tokens;
}

FuzzRun RunFuzzTarget(const std::string& name, const fs::path& corpus, FuzzTarget target,
                      size_t runs, const std::vector<std::string>& tokens) {
  FuzzRun run;
  const auto entries = ReadCorpus(corpus);
  if (entries.empty()) {
    ADD_FAILURE() << "the corpus of " << name << " is empty or missing: " << corpus;
    return run;
  }
  std::vector<Bytes> bases;
  for (const auto& entry : entries) bases.push_back(entry.second);

  const auto seed = EnvNumber("ZL_FUZZ_SEED").value_or(1);
  const auto seconds = EnvNumber("ZL_FUZZ_SECONDS");
  const auto count = EnvNumber("ZL_FUZZ_RUNS");
  const size_t limit = count ? *count : seconds ? SIZE_MAX : runs;
  const bool corpusRun = EnvNumber("ZL_FUZZ_CORPUS_RUN").value_or(1) != 0;
  CurrentInput current(corpus);
  InputWatch watch(name, seed, current.File());
  const auto start = std::chrono::steady_clock::now();
  const auto deadline =
      seconds ? std::optional(start + std::chrono::seconds(*seconds)) : std::nullopt;

  if (corpusRun) {
    for (const auto& entry : entries) {
      const Bytes& bytes = entry.second;
      current.Hold(bytes, run.corpusInputs + 1);
      watch.Started(bytes, &entry.first, 0);
      target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      watch.Finished();
      ++run.corpusInputs;
    }
  }
  Mutator mutator(seed, bases, tokens);
  while (run.mutatedInputs < limit) {
    // The clock is read now and then: it costs more than a small input.
    if (deadline && run.mutatedInputs % 16 == 0 && std::chrono::steady_clock::now() >= *deadline)
      break;
    const Bytes input = mutator.Next();
    current.Hold(input, run.corpusInputs + run.mutatedInputs + 1);
    watch.Started(input, nullptr, run.mutatedInputs + 1);
    target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    watch.Finished();
    ++run.mutatedInputs;
  }
  current.WriteCount(run.corpusInputs + run.mutatedInputs);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz %s: %zu corpus inputs and %zu mutations (seed %llu) in %.1f s\n",
              name.c_str(), run.corpusInputs, run.mutatedInputs, seed, elapsed);
  std::fflush(stdout);
  return run;
}

}  // namespace platform::test
