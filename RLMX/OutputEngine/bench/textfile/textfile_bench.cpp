// The XML text-file output's copy of a 1 MiB XML file with LF line ends
// (the whole read, the CR LF form, the atomic replace) against POSIX read
// of the same file, the same line-end translation in a plain loop, write to
// a new file beside the target, fsync and rename, measured in the same run.
// The atomic writer flushes before its rename, so the baseline does too.
// main prints the ratio and fails above the figure. Run by hand on an idle
// machine:
//   taskset -c 0,1 build/dev/bin/rlmx_textfile_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "MlbXmlCopy.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

constexpr double kFigure = 1.5;
constexpr size_t kSourceBytes = 1 << 20;

Ratio gCopy{"copying a 1 MiB XML file as a text file"};

// The plain form of the same copy, without its error handling.
void PlainCopy(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  char buffer[64 * 1024];
  for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  ::close(in);
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 32);
  char previous = 0;
  for (char c : bytes) {
    if (c == '\n' && previous != '\r') text += '\r';
    text += c;
    previous = c;
  }
  const std::string temporary = target + ".plain";
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(out, text.data() + done, text.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  ::fsync(out);
  ::close(out);
  ::rename(temporary.c_str(), target.c_str());
}

void BM_TextFileCopy(benchmark::State& state) {
  char folderTemplate[] = "/tmp/rlmx_textfile_bench.XXXXXX";
  const char* made = ::mkdtemp(folderTemplate);
  if (!made) {
    state.SkipWithError("no temporary folder");
    for (auto _ : state) {
    }
    return;
  }
  const std::filesystem::path folder = made;
  const std::string source = (folder / "MLBXml.xml").string();
  {
    std::ofstream out(source, std::ios::binary);
    const std::string line = "  <Game id=\"1\" home=\"STH\" visitor=\"NTH\" inning=\"7\"/>\n";
    for (size_t size = 0; size < kSourceBytes; size += line.size()) out << line;
  }
  const std::string ours = (folder / "ours.xml").string();
  const std::string theirs = (folder / "theirs.xml").string();
  if (!CopyWithCrLfLineEnds(source, ours)) state.SkipWithError("the copy failed");
  PlainCopy(source, theirs);
  {
    std::ifstream a(ours, std::ios::binary), b(theirs, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(a), {}) !=
        std::string(std::istreambuf_iterator<char>(b), {}))
      state.SkipWithError("the copies differ");
  }

  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] { benchmark::DoNotOptimize(CopyWithCrLfLineEnds(source, ours)); });
    baseline += Seconds([&] { PlainCopy(source, theirs); });
  }
  platform::bench::Report(state, gCopy, measured, baseline);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TextFileCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gCopy}, kFigure);
}
