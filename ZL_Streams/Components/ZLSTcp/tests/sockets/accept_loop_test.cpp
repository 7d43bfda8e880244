// The accept loop on a listener on 127.0.0.1, its peers taken on by a
// scripted hook: how a run of failures ends and what the next one reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CZLAcceptLoop.h"
#include "CZLSocket.h"
#include "CZLSocketAddress.h"
#include "WinsockStartup.h"
#include "platform/handles.h"
#include "platform/winsock.h"

namespace {

namespace ws = platform::ws;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The loop on its own thread over a listener with a port the kernel chose;
// each peer is answered with the next scripted result.
class ScriptedLoop {
 public:
  explicit ScriptedLoop(std::deque<HRESULT> results) : results_(std::move(results)) {
    EXPECT_EQ(listener_.Create(SOCK_STREAM, FALSE, TRUE), S_OK);
    CZLSocketAddress any;
    EXPECT_EQ(any.Set(u"127.0.0.1", 0), S_OK);
    EXPECT_EQ(listener_.Bind(&any), S_OK);
    EXPECT_EQ(listener_.Listen(), S_OK);
    sockaddr_in bound{};
    int length = sizeof bound;
    EXPECT_EQ(ws::getsockname(listener_.Handle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    port_ = ntohs(bound.sin_port);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    CZLAcceptLoop::Hooks hooks;
    hooks.stopping = [this] {
      std::lock_guard<std::mutex> guard(lock_);
      return stopping_;
    };
    hooks.held = [] { return size_t{0}; };
    hooks.limit = [] { return CZLAcceptLoop::kDefaultMaxConnections; };
    hooks.take = [this](CZLSocket*, const CZLSocketAddress&) {
      std::lock_guard<std::mutex> guard(lock_);
      const HRESULT result = results_.empty() ? S_OK : results_.front();
      if (!results_.empty()) results_.pop_front();
      ++taken_;
      changed_.notify_all();
      return result;
    };
    hooks.report = [this](HRESULT status, const std::u16string& context) {
      std::lock_guard<std::mutex> guard(lock_);
      reports_.emplace_back(status, context);
      changed_.notify_all();
    };
    thread_ = std::thread([this, hooks] { CZLAcceptLoop::Run(listener_, stop_, u"TCP", hooks); });
  }
  ~ScriptedLoop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    SetEvent(stop_);
    listener_.Close();
    thread_.join();
    CloseHandle(stop_);
  }

  // Connects one more peer and waits (bounded) until the loop handed it to
  // the hook; how long that took.
  Clock::duration Connect() {
    const auto start = Clock::now();
    size_t before = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      before = taken_;
    }
    auto peer = std::make_unique<CZLSocket>();
    EXPECT_EQ(peer->Create(SOCK_STREAM), S_OK);
    CZLSocketAddress to;
    EXPECT_EQ(to.Set(u"127.0.0.1", port_), S_OK);
    EXPECT_EQ(peer->Connect(&to), S_OK);
    peers_.push_back(std::move(peer));
    std::unique_lock<std::mutex> guard(lock_);
    EXPECT_TRUE(changed_.wait_for(guard, 10s, [&] { return taken_ > before; }));
    return Clock::now() - start;
  }
  // The reports so far, once there are at least `count` (or ten seconds
  // went by). A failed take is reported after the hook returns.
  std::vector<std::pair<HRESULT, std::u16string>> Reports(size_t count = 0) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, 10s, [&] { return reports_.size() >= count; });
    return reports_;
  }

 private:
  WinsockStartup winsock_;
  CZLSocket listener_;
  std::uint16_t port_ = 0;
  HANDLE stop_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<HRESULT> results_;
  size_t taken_ = 0;
  bool stopping_ = false;
  std::vector<std::pair<HRESULT, std::u16string>> reports_;
  std::vector<std::unique_ptr<CZLSocket>> peers_;
  std::thread thread_;
};

// A peer that could not be taken on starts a run of failures (reported
// once, a pause before the next try). The next peer taken on ends the run:
// the peers after it are accepted without a pause, and a later failure is
// a new run, reported again.
TEST(AcceptLoop, APeerTakenOnEndsTheFailureRun) {
  const HRESULT shortage = HRESULT_FROM_WIN32(WSAEMFILE);
  std::deque<HRESULT> results{shortage, S_OK};
  constexpr int kPrompt = 10;
  for (int i = 0; i < kPrompt; ++i) results.push_back(S_OK);
  results.push_back(shortage);
  results.push_back(shortage);
  ScriptedLoop loop(results);

  loop.Connect();
  const auto first = loop.Reports(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, shortage);
  EXPECT_EQ(first[0].second, u"TCP Accept connection");
  loop.Connect();  // after the first pause: ends the run

  // A pause is at least 100 ms: in a run every peer would wait about that
  // long; outside one, most are taken within a few milliseconds.
  int prompt = 0;
  for (int i = 0; i < kPrompt; ++i) prompt += loop.Connect() < 80ms ? 1 : 0;
  EXPECT_GE(prompt, kPrompt / 2);
  EXPECT_EQ(loop.Reports().size(), 1u);

  loop.Connect();
  loop.Connect();  // the same run: not reported again
  loop.Connect();  // taken once the loop is past the failures
  const auto reports = loop.Reports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].first, shortage);
  EXPECT_EQ(reports[1].second, u"TCP Accept connection");
}

}  // namespace
