// The system at full size: 32 open outputs, each on its own loopback TCP
// connection to a listener thread here, all taking "Scores" from the STATS
// driver. Two latencies an operator sees, as p50 and p99 over their samples:
// (a) a changed game imported through the driver until every output holds
// it in its records; (b) with a hold time of 1 s on every output for 10 s,
// the arrival of each page's last byte at its listener against the tick's
// scheduled time (each output pages on its own timer, armed when its port
// opened); (b) again with one of the 32 outputs on a display that never
// answers a connect, over the other 31.
// Absolute times drift with the machine's load, so each has a baseline
// measured in the same run, and its p99 is also given as a ratio to the
// baseline's: for (a) a plain SQLite update and select of the same rows,
// the 32 readers notified taking their copy; for (b) 32 plain threads, each
// woken by its own timerfd at the same period, sending the same page's
// bytes over loopback to the same listener. Run by hand:
//   taskset -c 0,1 rlmx_full_size_bench
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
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

// Accepts connections in order and records when bytes arrive on each, and
// the bytes of each connection's latest page, until it is stopped. One for
// the whole run: every case and baseline sends to it.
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
    for (const Connection& connection : connections_)
      if (connection.fd >= 0) ::close(connection.fd);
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
  // The last page that arrived whole on connection `index`; empty before one.
  std::string WholePage(size_t index) const {
    std::lock_guard guard(lock_);
    const Connection& connection = connections_.at(index);
    if (!connection.arrivals.empty() && Clock::now() - connection.arrivals.back() > kPageGap &&
        !connection.page.empty())
      return connection.page;
    return connection.wholePage;
  }
  void ClearArrivals() {
    std::lock_guard guard(lock_);
    for (Connection& connection : connections_) connection.arrivals.clear();
  }

 private:
  struct Connection {
    int fd;
    std::vector<Clock::time_point> arrivals;
    std::string page;       // the page arriving now
    std::string wholePage;  // the one before it
  };

  void Run() {
    std::vector<pollfd> polled;
    std::vector<size_t> polledIndex;
    char buffer[65536];
    while (!stop_) {
      polled.assign(1, pollfd{fd_, POLLIN, 0});
      polledIndex.assign(1, 0);
      {
        std::lock_guard guard(lock_);
        for (size_t i = 0; i < connections_.size(); ++i) {
          if (connections_[i].fd < 0) continue;
          polled.push_back(pollfd{connections_[i].fd, POLLIN, 0});
          polledIndex.push_back(i);
        }
      }
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      const Clock::time_point now = Clock::now();
      std::lock_guard guard(lock_);
      if (polled[0].revents & POLLIN) {
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) connections_.push_back(Connection{accepted, {}, {}, {}});
      }
      for (size_t i = 1; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Connection& connection = connections_[polledIndex[i]];
        const ssize_t got = ::recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
          // The peer has gone (a case's outputs closed): polled no more.
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(connection.fd);
            connection.fd = -1;
          }
          continue;
        }
        if (!connection.arrivals.empty() && now - connection.arrivals.back() > kPageGap) {
          connection.wholePage = std::move(connection.page);
          connection.page.clear();
        }
        connection.page.append(buffer, static_cast<size_t>(got));
        connection.arrivals.push_back(now);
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

ListenerThread& SharedListener() {
  static ListenerThread listener;
  return listener;
}

// A port of 127.0.0.1 that never answers a connect, as a display switched
// off: a listener with no room in its queue, filled by one connection it
// never accepts, so that the kernel drops every later connection request.
class SilentPort {
 public:
  SilentPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Require(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(listener_, 0) == 0 &&
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "the silent port");
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(filler_ >= 0 &&
                ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
            "the silent port's filler");
  }
  ~SilentPort() {
    ::close(filler_);
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// The tick-to-wire samples of the senders given by their connections and
// the times their timers started: the last byte of every page that was
// whole before the run ended, against the tick it belongs to.
std::vector<double> TickSamples(const ListenerThread& listener,
                                const std::vector<size_t>& connections,
                                const std::vector<Clock::time_point>& started,
                                Clock::duration period) {
  std::vector<double> samples;
  const Clock::time_point settled = Clock::now() - kPageGap;
  for (size_t i = 0; i < connections.size(); ++i) {
    const std::vector<Clock::time_point> arrivals = listener.Arrivals(connections[i]);
    for (size_t k = 0; k < arrivals.size(); ++k) {
      const bool last = k + 1 == arrivals.size() ? arrivals[k] < settled
                                                  : arrivals[k + 1] - arrivals[k] > kPageGap;
      if (!last) continue;
      const Clock::duration since = arrivals[k] - started[i];
      // What the open itself sent is no tick's page.
      if (since < period) continue;
      const Clock::time_point scheduled = started[i] + (since / period) * period;
      samples.push_back(Millis(arrivals[k] - scheduled));
    }
  }
  return samples;
}

struct Setup {
  rlmx_bench::ControllerBench bench;
  ListenerThread& listener = SharedListener();
  LONG holdTime;
  // The output on a display that never answers, if any.
  LONG silentOutput;
  std::optional<SilentPort> silent;
  LONG scores = 0;
  // When each output's port was opened: its timer runs from there.
  std::vector<Clock::time_point> opened;
  // Each output's connection at the listener; none for the silent one.
  std::vector<size_t> connection;

  explicit Setup(LONG hold, LONG silentIndex = -1) : holdTime(hold), silentOutput(silentIndex) {
    if (silentOutput >= 0) silent.emplace();
    bench.Import(rlmx_bench::GameRows(kGames));
    scores = bench.AddCommand(rlmx_bench::TextCommand(
        u"Scores", u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1 ORDER BY COMPID"));
    // One at a time, so that the listener's next connection is this output's.
    for (LONG i = 0; i < kOutputs; ++i) {
      MakeTcpOutput(i, i == silentOutput ? silent->Port() : listener.Port());
      const size_t next = listener.Accepted();
      opened.push_back(Clock::now());
      Require(bench.controller->Output(i)->OpenPort(), "OpenPort");
      if (i == silentOutput) {
        connection.push_back(SIZE_MAX);
        continue;
      }
      rlmx_bench::PumpUntil([&] { return listener.Accepted() == next + 1; });
      connection.push_back(next);
    }
    Require(bench.controller->RefreshCommandData(-1) == S_OK, "the first refresh");
    rlmx_bench::PumpPending();
  }

  // Closed before the controller goes, which leaves a worker stuck in a
  // write behind.
  ~Setup() {
    for (LONG i = 0; i < kOutputs; ++i) bench.controller->Output(i)->ClosePort();
  }

  void MakeTcpOutput(LONG index, uint16_t port) {
    ComPtr<IZLStream> stream = bench.controller->Output(index)->GetStream();
    Require(stream && stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")) == S_OK, "a TCP stream");
    ComPtr<IZLStreamTcp> tcp;
    Require(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()) == S_OK &&
                tcp->put_EnableRx(VARIANT_FALSE) == S_OK &&
                tcp->put_Port(port) == S_OK && tcp->put_ReconnectWait(50) == S_OK &&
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
double gSilentTickP99 = -1;
double gFeedBaselineP99 = -1;
double gTickBaselineP99 = -1;

Setup& SetupWith(LONG holdTime, LONG silentOutput = -1) {
  if (!gSetup || gSetup->holdTime != holdTime || gSetup->silentOutput != silentOutput) {
    gSetup.reset();
    gSetup = std::make_unique<Setup>(holdTime, silentOutput);
  }
  return *gSetup;
}

void BM_FeedChangeToRecords(benchmark::State& state) {
  // A hold time long enough that no tick runs meanwhile.
  Setup& setup = SetupWith(99);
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

// The feed change's baseline: the same rows in a plain SQLite file (the
// sports database's journal settings); one change is an update of the game
// and a select of the command's rows, handed to 32 reader threads that
// each take their copy, until every reader holds the new score.
class PlainReaders {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  explicit PlainReaders(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    Require(sqlite3_open(file.c_str(), &db_) == SQLITE_OK, "the plain SQLite file");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE BB_COMPETITIONS (COMPID TEXT PRIMARY KEY, LGID TEXT, VTMID TEXT, "
         "HTMID TEXT, VSCORE TEXT, HSCORE TEXT, GAMEDATETIME TEXT, INNING TEXT, TOP_BOTTOM TEXT)");
    Exec("BEGIN");
    for (int i = 0; i < kGames; ++i) {
      Exec("INSERT INTO BB_COMPETITIONS VALUES ('" + std::to_string(5001 + i) +
           "', '1', '101', '102', '" + std::to_string(i % 7) + "', '" + std::to_string(i % 5) +
           "', '2005-04-12 19:05', '" + std::to_string(1 + i % 9) + "', 'T')");
    }
    Exec("COMMIT");
    Require(sqlite3_prepare_v2(db_, "UPDATE BB_COMPETITIONS SET HSCORE = ? WHERE COMPID = '5001'",
                               -1, &update_, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db_,
                                   "SELECT * FROM BB_COMPETITIONS WHERE LGID = '1' ORDER BY COMPID",
                                   -1, &select_, nullptr) == SQLITE_OK,
            "the plain statements");
    for (LONG i = 0; i < kOutputs; ++i) readers_.emplace_back([this] { Read(); });
  }
  ~PlainReaders() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& reader : readers_) reader.join();
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }

  // One change; returns once every reader holds it.
  void Change(const std::string& home) {
    sqlite3_reset(update_);
    sqlite3_bind_text(update_, 1, home.c_str(), -1, SQLITE_TRANSIENT);
    Require(sqlite3_step(update_) == SQLITE_DONE, "the plain update");
    auto rows = std::make_shared<Rows>();
    sqlite3_reset(select_);
    while (sqlite3_step(select_) == SQLITE_ROW) {
      std::vector<std::string>& row = rows->emplace_back();
      for (int c = 0; c < sqlite3_column_count(select_); ++c) {
        const auto* text = sqlite3_column_text(select_, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    std::unique_lock guard(lock_);
    rows_ = std::move(rows);
    wanted_ = home;
    holding_ = 0;
    ++generation_;
    changed_.notify_all();
    Require(done_.wait_for(guard, std::chrono::seconds(30), [&] { return holding_ == kOutputs; }),
            "the plain readers");
  }

 private:
  void Exec(const std::string& sql) {
    Require(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
  }

  void Read() {
    uint64_t seen = 0;
    Rows mine;
    std::unique_lock guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      const std::shared_ptr<const Rows> rows = rows_;
      const std::string wanted = wanted_;
      guard.unlock();
      mine = *rows;
      bool holds = false;
      for (const auto& row : mine)
        if (row[0] == "5001") holds = row[5] == wanted;
      guard.lock();
      if (holds && ++holding_ == kOutputs) done_.notify_all();
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::condition_variable done_;
  std::shared_ptr<const Rows> rows_;
  std::string wanted_;
  uint64_t generation_ = 0;
  LONG holding_ = 0;
  bool stop_ = false;
  std::vector<std::thread> readers_;
};

void BM_FeedChangeBaseline(benchmark::State& state) {
  // Nothing of the system runs meanwhile.
  gSetup.reset();
  PlainReaders readers(std::filesystem::temp_directory_path() /
                       ("rlmx_full_size_baseline_" + std::to_string(::getpid()) + ".sqlite3"));
  std::vector<double> samples;
  int change = 0;
  for (auto _ : state) {
    const std::string home = std::to_string(10 + change++ % 80);
    const Clock::time_point start = Clock::now();
    readers.Change(home);
    const Clock::duration took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.push_back(Millis(took));
  }
  state.counters["p50_ms"] = Percentile(samples, 0.50);
  gFeedBaselineP99 = Percentile(samples, 0.99);
  state.counters["p99_ms"] = gFeedBaselineP99;
  state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_FeedChangeBaseline)->Iterations(kFeedSamples)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Ticks for kTickRun on the outputs of the setup but the silent one; the
// p99 goes to `p99`.
void RunTicks(benchmark::State& state, Setup& setup, double& p99) {
  const Clock::duration period = std::chrono::seconds(setup.holdTime);
  std::vector<double> samples;
  for (auto _ : state) {
    setup.listener.ClearArrivals();
    const Clock::time_point end = Clock::now() + kTickRun;
    while (Clock::now() < end) platform::CurrentThreadLoop()->pump(end);
    std::vector<size_t> connections;
    std::vector<Clock::time_point> started;
    for (LONG i = 0; i < kOutputs; ++i) {
      if (i == setup.silentOutput) continue;
      connections.push_back(setup.connection[static_cast<size_t>(i)]);
      started.push_back(setup.opened[static_cast<size_t>(i)]);
    }
    const std::vector<double> run = TickSamples(setup.listener, connections, started, period);
    samples.insert(samples.end(), run.begin(), run.end());
  }
  state.counters["p50_ms"] = Percentile(samples, 0.50);
  p99 = Percentile(samples, 0.99);
  state.counters["p99_ms"] = p99;
  state.counters["samples"] = static_cast<double>(samples.size());
}

void BM_TickToWire(benchmark::State& state) { RunTicks(state, SetupWith(1), gTickP99); }
BENCHMARK(BM_TickToWire)->Iterations(1)->Unit(benchmark::kMillisecond);

// A page as the outputs send it: the last whole one of the first output
// with a hold time of 1 s.
std::string OutputPage() {
  Setup& setup = SetupWith(1);
  std::string page;
  rlmx_bench::PumpUntil([&] {
    page = setup.listener.WholePage(setup.connection[0]);
    return !page.empty();
  });
  return page;
}

void BM_TickToWireBaseline(benchmark::State& state) {
  const std::string page = OutputPage();
  // Nothing of the system runs meanwhile.
  gSetup.reset();
  ListenerThread& listener = SharedListener();
  const Clock::duration period = std::chrono::seconds(1);
  std::vector<double> samples;
  for (auto _ : state) {
    std::vector<int> sockets;
    std::vector<size_t> connections;
    for (LONG i = 0; i < kOutputs; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(listener.Port());
      const size_t next = listener.Accepted();
      Require(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
              "a baseline connection");
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      rlmx_bench::PumpUntil([&] { return listener.Accepted() == next + 1; });
      sockets.push_back(fd);
      connections.push_back(next);
    }
    std::vector<Clock::time_point> started(kOutputs);
    const Clock::time_point end = Clock::now() + kTickRun;
    std::vector<std::thread> senders;
    for (LONG i = 0; i < kOutputs; ++i) {
      senders.emplace_back([&, i] {
        const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        Require(timer >= 0, "a baseline timer");
        const itimerspec every{{1, 0}, {1, 0}};
        started[static_cast<size_t>(i)] = Clock::now();
        Require(::timerfd_settime(timer, 0, &every, nullptr) == 0, "arming a baseline timer");
        const int fd = sockets[static_cast<size_t>(i)];
        while (Clock::now() < end) {
          uint64_t expirations = 0;
          if (::read(timer, &expirations, sizeof expirations) != sizeof expirations) break;
          for (size_t sent = 0; sent < page.size();) {
            const ssize_t n = ::send(fd, page.data() + sent, page.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
          }
        }
        ::close(timer);
      });
    }
    for (std::thread& sender : senders) sender.join();
    const std::vector<double> run = TickSamples(listener, connections, started, period);
    samples.insert(samples.end(), run.begin(), run.end());
    for (const int fd : sockets) ::close(fd);
  }
  state.counters["p50_ms"] = Percentile(samples, 0.50);
  gTickBaselineP99 = Percentile(samples, 0.99);
  state.counters["p99_ms"] = gTickBaselineP99;
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_TickToWireBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TickToWireOneDisplaySilent(benchmark::State& state) {
  RunTicks(state, SetupWith(1, kOutputs - 1), gSilentTickP99);
}
BENCHMARK(BM_TickToWireOneDisplaySilent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gSetup.reset();
  int status = 0;
  auto check = [&](const char* name, double value, double figure) {
    if (value < 0) return;
    std::printf("%s: %.3f (figure %.1f)\n", name, value, figure);
    if (value > figure) status = 1;
  };
  check("feed change to fresh records, p99 ms", gFeedP99, 5.0);
  check("tick to the wire, p99 ms", gTickP99, 2.0);
  check("tick to the wire, one display silent, p99 ms of the other 31", gSilentTickP99, 2.0);
  if (gFeedP99 >= 0 && gFeedBaselineP99 > 0)
    check("feed change p99 / plain SQLite update, select and 32 readers p99",
          gFeedP99 / gFeedBaselineP99, 3.0);
  if (gTickBaselineP99 > 0) {
    check("tick to the wire p99 / 32 plain timerfd threads p99", gTickP99 / gTickBaselineP99, 3.0);
    check("tick to the wire, one display silent, p99 / 32 plain timerfd threads p99",
          gSilentTickP99 / gTickBaselineP99, 3.0);
  }
  return status;
}
