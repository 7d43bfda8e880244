// The system at full size: 32 open outputs, each on its own loopback TCP
// connection to a listener thread here, all taking "Scores" from the STATS
// driver. Two latencies an operator sees, as p50 and p99 over their samples:
// (a) a changed game imported through the driver until every output holds
// it in its records; (b) with a hold time of 1 s on every output for 10 s,
// the arrival of each page's last byte at its listener against the tick's
// scheduled time (each output pages on its own timer, armed when its port
// opened). Run by hand:
//   taskset -c 0,1 rlmx_full_size_bench
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

#include "CRLMXOutputCore.h"
#include "ZLSTcp.h"
#include "controller_bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using rlmx_bench::Require;

constexpr int kGames = 42;
constexpr LONG kOutputs = 32;
constexpr int kFeedSamples = 1000;
constexpr auto kTickRun = std::chrono::seconds(10);
// Reads closer together than this belong to one page.
constexpr auto kPageGap = std::chrono::milliseconds(200);

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The sample at `fraction` of the sorted samples.
double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
  return samples[at];
}

// Accepts the outputs' connections in order and records when bytes arrive
// on each, until it is stopped.
class ListenerThread {
 public:
  ListenerThread() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Require(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(fd_, kOutputs) == 0 &&
                ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "the listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ListenerThread() {
    stop_ = true;
    thread_.join();
    for (const Connection& connection : connections_) ::close(connection.fd);
    ::close(fd_);
  }

  uint16_t Port() const { return port_; }
  size_t Accepted() const {
    std::lock_guard guard(lock_);
    return connections_.size();
  }
  // When bytes arrived on connection `index` (in the order accepted).
  std::vector<Clock::time_point> Arrivals(size_t index) const {
    std::lock_guard guard(lock_);
    return connections_.at(index).arrivals;
  }
  void ClearArrivals() {
    std::lock_guard guard(lock_);
    for (Connection& connection : connections_) connection.arrivals.clear();
  }

 private:
  struct Connection {
    int fd;
    std::vector<Clock::time_point> arrivals;
  };

  void Run() {
    std::vector<pollfd> polled;
    char buffer[65536];
    while (!stop_) {
      polled.assign(1, pollfd{fd_, POLLIN, 0});
      {
        std::lock_guard guard(lock_);
        for (const Connection& connection : connections_)
          polled.push_back(pollfd{connection.fd, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      const Clock::time_point now = Clock::now();
      std::lock_guard guard(lock_);
      if (polled[0].revents & POLLIN) {
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) connections_.push_back(Connection{accepted, {}});
      }
      for (size_t i = 1; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t got = ::recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) connections_[i - 1].arrivals.push_back(now);
      }
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

struct Setup {
  rlmx_bench::ControllerBench bench;
  ListenerThread listener;
  LONG holdTime;
  LONG scores = 0;
  // When each output's port was opened: its timer runs from there.
  std::vector<Clock::time_point> opened;

  explicit Setup(LONG hold) : holdTime(hold) {
    bench.Import(rlmx_bench::GameRows(kGames));
    scores = bench.AddCommand(rlmx_bench::TextCommand(
        u"Scores", u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1 ORDER BY COMPID"));
    // One at a time, so that the listener's n-th connection is output n.
    for (LONG i = 0; i < kOutputs; ++i) {
      MakeTcpOutput(i);
      opened.push_back(Clock::now());
      Require(bench.controller->Output(i)->OpenPort(), "OpenPort");
      rlmx_bench::PumpUntil([&] { return listener.Accepted() == static_cast<size_t>(i) + 1; });
    }
    Require(bench.controller->RefreshCommandData(-1) == S_OK, "the first refresh");
    rlmx_bench::PumpPending();
  }

  void MakeTcpOutput(LONG index) {
    ComPtr<IZLStream> stream = bench.controller->Output(index)->GetStream();
    Require(stream && stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")) == S_OK, "a TCP stream");
    ComPtr<IZLStreamTcp> tcp;
    Require(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()) == S_OK &&
                tcp->put_EnableRx(VARIANT_FALSE) == S_OK &&
                tcp->put_Port(listener.Port()) == S_OK && tcp->put_ReconnectWait(50) == S_OK &&
                tcp->put_OutputList(0, Bstr(u"127.0.0.1").Get()) == S_OK,
            "the TCP settings");
    auto put = [&](const char16_t* key, const Variant& value) {
      Variant name(key);
      Require(stream->PutNamedProperty(&name, value) == S_OK, "an output setting");
    };
    // Every setting the output setup dialog writes, at the dialog's own
    // defaults but for the hold time, as on a configured system (an output
    // missing one logs a line at every refresh).
    put(u"GamesToShow", Variant(LONG{10}));
    put(u"HoldTime", Variant(holdTime));
    put(u"Grouping", Variant(LONG{0}));
    put(u"SelectFrame", Variant(LONG{1}));
    put(u"PXGIMode", Variant(LONG{1}));
    put(u"InGameOnly", Variant(LONG{0}));
    put(u"OrrinSign", Variant(LONG{1}));
    put(u"OutputType", Variant(LONG{0}));
    put(u"GameNotes", Variant(LONG{0}));
    put(u"MatrixLines", Variant(LONG{10}));
    put(u"MatrixChars", Variant(LONG{40}));
    put(u"SeqSelFrame", Variant(LONG{0}));
    put(u"OutputCmd_0", Variant(u"Scores"));
    put(u"NumCommands", Variant(LONG{1}));
    put(u"Brightness", Variant(LONG{0}));
    put(u"TopLeaders", Variant(LONG{25}));
    put(u"AllCaps", Variant(static_cast<short>(0)));
  }

  bool EveryOutputHolds(const std::u16string& home) {
    for (LONG i = 0; i < kOutputs; ++i) {
      CRLMXOutputCore& core = bench.controller->Output(i)->Core();
      platform::CriticalSectionLock lock(core.Lock);
      bool found = false;
      for (const CommandRecordSet& set : core.CommandRecords)
        for (const GameRecord& game : set.Games)
          if (game.COMPID == u"5001") found = game.HSCORE == home;
      if (!found) return false;
    }
    return true;
  }
};

std::unique_ptr<Setup> gSetup;
// The p99 of each case that ran, for the figures checked at the end.
double gFeedP99 = -1;
double gTickP99 = -1;

Setup& SetupWithHoldTime(LONG holdTime) {
  if (!gSetup || gSetup->holdTime != holdTime) {
    gSetup.reset();
    gSetup = std::make_unique<Setup>(holdTime);
  }
  return *gSetup;
}

void BM_FeedChangeToRecords(benchmark::State& state) {
  // A hold time long enough that no tick runs meanwhile.
  Setup& setup = SetupWithHoldTime(99);
  std::vector<double> samples;
  // The import alone (the driver's translation and store), to tell its
  // share from the controller's and the outputs'.
  std::vector<double> imports;
  int change = 0;
  for (auto _ : state) {
    const int home = 10 + change++ % 80;
    const std::string document =
        "<Records><Record Table=\"BB_COMPETITIONS\"><COMPID>5001</COMPID><LGID>1</LGID><HSCORE>" +
        std::to_string(home) + "</HSCORE></Record></Records>";
    const std::u16string wanted = platform::Utf8ToUtf16(std::to_string(home));
    setup.bench.WriteFeedFile(document);
    const Clock::time_point start = Clock::now();
    setup.bench.ImportFeedFile();
    imports.push_back(Millis(Clock::now() - start));
    rlmx_bench::PumpUntil([&] { return setup.EveryOutputHolds(wanted); });
    const Clock::duration took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.push_back(Millis(took));
    rlmx_bench::PumpPending();
  }
  state.counters["p50_ms"] = Percentile(samples, 0.50);
  gFeedP99 = Percentile(samples, 0.99);
  state.counters["p99_ms"] = gFeedP99;
  state.counters["import_p50_ms"] = Percentile(imports, 0.50);
  state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_FeedChangeToRecords)->Iterations(kFeedSamples)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TickToWire(benchmark::State& state) {
  Setup& setup = SetupWithHoldTime(1);
  const Clock::duration period = std::chrono::seconds(setup.holdTime);
  std::vector<double> samples;
  for (auto _ : state) {
    setup.listener.ClearArrivals();
    const Clock::time_point end = Clock::now() + kTickRun;
    while (Clock::now() < end) platform::CurrentThreadLoop()->pump(end);
    // Only pages that were whole before the run ended.
    const Clock::time_point settled = Clock::now() - kPageGap;
    for (LONG i = 0; i < kOutputs; ++i) {
      const std::vector<Clock::time_point> arrivals = setup.listener.Arrivals(i);
      for (size_t k = 0; k < arrivals.size(); ++k) {
        const bool last = k + 1 == arrivals.size() ? arrivals[k] < settled
                                                    : arrivals[k + 1] - arrivals[k] > kPageGap;
        if (!last) continue;
        const Clock::duration since = arrivals[k] - setup.opened[i];
        // What the open itself sent is no tick's page.
        if (since < period) continue;
        const Clock::time_point scheduled = setup.opened[i] + (since / period) * period;
        samples.push_back(Millis(arrivals[k] - scheduled));
      }
    }
  }
  state.counters["p50_ms"] = Percentile(samples, 0.50);
  gTickP99 = Percentile(samples, 0.99);
  state.counters["p99_ms"] = gTickP99;
  state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_TickToWire)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gSetup.reset();
  int status = 0;
  for (const auto& [name, p99, figure] :
       {std::tuple{"feed change to fresh records, p99 ms", gFeedP99, 5.0},
        std::tuple{"tick to the wire, p99 ms", gTickP99, 2.0}}) {
    if (p99 < 0) continue;
    std::printf("%s: %.3f (figure %.1f)\n", name, p99, figure);
    if (p99 > figure) status = 1;
  }
  return status;
}
