// The accept loop on a listener on 127.0.0.1, its peers taken on by a
// scripted hook: how a run of failures ends and what the next one reports;
// how peers wait at the limit of a transport that makes room.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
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
#include "platform/unicode.h"
#include "platform/winsock.h"

namespace {

namespace ws = platform::ws;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Listens on 127.0.0.1 at a port the kernel chooses; answers the port.
std::uint16_t ListenOnLoopback(CZLSocket& listener) {
  EXPECT_EQ(listener.Create(SOCK_STREAM, FALSE, TRUE), S_OK);
  CZLSocketAddress any;
  EXPECT_EQ(any.Set(u"127.0.0.1", 0), S_OK);
  EXPECT_EQ(listener.Bind(&any), S_OK);
  EXPECT_EQ(listener.Listen(), S_OK);
  sockaddr_in bound{};
  int length = sizeof bound;
  EXPECT_EQ(ws::getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  return ntohs(bound.sin_port);
}

// The loop on its own thread over a listener with a port the kernel chose;
// each peer is answered with the next scripted result.
class ScriptedLoop {
 public:
  explicit ScriptedLoop(std::deque<HRESULT> results) : results_(std::move(results)) {
    port_ = ListenOnLoopback(listener_);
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

namespace {

// The loop of a transport that makes room at its limit, with scripted
// hooks: rooms come only as the test grants them, the peers held per
// address are the test's table, and a waiting peer is ready once a byte of
// it waits unread. Peers taken and statuses are recorded by their ports.
class RoomLoop {
 public:
  explicit RoomLoop(DWORD roomWait) {
    port_ = ListenOnLoopback(listener_);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    CZLAcceptLoop::Hooks hooks;
    hooks.stopping = [this] {
      std::lock_guard<std::mutex> guard(lock_);
      return stopping_;
    };
    hooks.held = [] { return size_t{0}; };
    hooks.limit = [] { return CZLAcceptLoop::kDefaultMaxConnections; };
    hooks.roomWait = roomWait;
    hooks.makeRoom = [this](ULONGLONG, DWORD wait, std::u16string*) {
      std::unique_lock<std::mutex> guard(lock_);
      if (!changed_.wait_for(guard, std::chrono::milliseconds(wait), [&] { return rooms_ > 0 || stopping_; }) ||
          stopping_)
        return CZLAcceptLoop::Room::kNone;
      --rooms_;
      return CZLAcceptLoop::Room::kFree;
    };
    hooks.heldFrom = [this](const CZLSocketAddress& address) {
      std::lock_guard<std::mutex> guard(lock_);
      const auto found = heldFrom_.find(address.GetIpText());
      return found == heldFrom_.end() ? size_t{0} : found->second;
    };
    hooks.ready = [this](CZLSocket& waiting) {
      char byte = 0;
      ws::SetNonBlocking(waiting.Handle(), true);
      const bool ready = ws::recv(waiting.Handle(), &byte, 1, MSG_PEEK) == 1;
      sockaddr_in peer{};
      int length = sizeof peer;
      ws::getpeername(waiting.Handle(), reinterpret_cast<sockaddr*>(&peer), &length);
      std::lock_guard<std::mutex> guard(lock_);
      seen_[ntohs(peer.sin_port)] = ready;
      changed_.notify_all();
      return ready;
    };
    hooks.take = [this](CZLSocket*, const CZLSocketAddress& peer) {
      std::lock_guard<std::mutex> guard(lock_);
      taken_.push_back(ntohs(peer.Port()));
      changed_.notify_all();
      return S_OK;
    };
    hooks.report = [this](HRESULT, const std::u16string& context) {
      std::lock_guard<std::mutex> guard(lock_);
      reports_.push_back(context);
      changed_.notify_all();
    };
    thread_ = std::thread([this, hooks] { CZLAcceptLoop::Run(listener_, stop_, u"TCP", hooks); });
  }
  ~RoomLoop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    SetEvent(stop_);
    listener_.Close();
    thread_.join();
    CloseHandle(stop_);
    for (int fd : peers_) close(fd);
  }

  // A peer from the loopback address `from`; its local port.
  std::uint16_t Connect(const char* from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    peers_.push_back(fd);
    sockaddr_in name{};
    socklen_t length = sizeof name;
    getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length);
    return ntohs(name.sin_port);
  }
  int Fd(size_t index) const { return peers_[index]; }
  // Waits (bounded) until the waiting list has weighed every one of
  // `ports`, `readyOne` found ready.
  bool Waiting(const std::vector<std::uint16_t>& ports, std::uint16_t readyOne = 0) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, 10s, [&] {
      for (std::uint16_t port : ports)
        if (!seen_.count(port)) return false;
      return readyOne == 0 || seen_[readyOne];
    });
  }
  void Grant(int rooms) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      rooms_ += rooms;
    }
    changed_.notify_all();
  }
  std::vector<std::uint16_t> Taken(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, 10s, [&] { return taken_.size() >= count; });
    return taken_;
  }
  std::vector<std::u16string> Reports(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, 10s, [&] { return reports_.size() >= count; });
    return reports_;
  }
  void SetHeldFrom(const std::u16string& host, size_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    heldFrom_[host] = count;
  }

 private:
  WinsockStartup winsock_;
  CZLSocket listener_;
  std::uint16_t port_ = 0;
  HANDLE stop_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  int rooms_ = 0;
  bool stopping_ = false;
  std::map<std::uint16_t, bool> seen_;
  std::map<std::u16string, size_t> heldFrom_;
  std::vector<std::uint16_t> taken_;
  std::vector<std::u16string> reports_;
  std::vector<int> peers_;
  std::thread thread_;
};

// While no room comes (the room hook held), the listen thread goes on
// accepting: every peer joins the list at once. A peer that has sent its
// request is given the first slot; the others follow in the order they came.
TEST(AcceptLoop, PeersAtTheLimitWaitTogetherAndAWholeRequestGoesFirst) {
  RoomLoop loop(60000);
  const std::uint16_t first = loop.Connect("127.0.0.1");
  const std::uint16_t second = loop.Connect("127.0.0.1");
  const std::uint16_t third = loop.Connect("127.0.0.1");
  ASSERT_TRUE(loop.Waiting({first, second, third}));
  ASSERT_EQ(send(loop.Fd(2), "!", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(loop.Waiting({third}, third));
  EXPECT_TRUE(loop.Taken(0).empty());
  loop.Grant(1);
  EXPECT_EQ(loop.Taken(1), (std::vector<std::uint16_t>{third}));
  loop.Grant(2);
  EXPECT_EQ(loop.Taken(3), (std::vector<std::uint16_t>{third, first, second}));
}

// While peers of another address wait, a peer whose address holds its
// share of the slots (a quarter of the limit) is refused, with its own
// status; alone on the list, such a peer waits and is given a slot like any.
TEST(AcceptLoop, AnAddressHoldingItsShareIsRefusedWhileOthersWait) {
  RoomLoop loop(60000);
  loop.SetHeldFrom(u"127.0.0.2", CZLAcceptLoop::AddressCap(CZLAcceptLoop::kDefaultMaxConnections));
  const std::uint16_t crowded = loop.Connect("127.0.0.2");
  ASSERT_TRUE(loop.Waiting({crowded}));
  const std::uint16_t other = loop.Connect("127.0.0.1");
  const auto reports = loop.Reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], u"TCP Accept refused 127.0.0.2:" + platform::Utf8ToUtf16(std::to_string(crowded)) +
                            u": address limit");
  // Closed: the peer learns at once.
  pollfd refused{loop.Fd(0), POLLIN, 0};
  ASSERT_EQ(poll(&refused, 1, 10000), 1);
  char byte = 0;
  EXPECT_LE(recv(loop.Fd(0), &byte, 1, 0), 0);
  loop.Grant(1);
  EXPECT_EQ(loop.Taken(1), (std::vector<std::uint16_t>{other}));

  const std::uint16_t alone = loop.Connect("127.0.0.2");
  ASSERT_TRUE(loop.Waiting({alone}));
  loop.Grant(1);
  EXPECT_EQ(loop.Taken(2), (std::vector<std::uint16_t>{other, alone}));
  EXPECT_EQ(loop.Reports(0).size(), 1u);
}

}  // namespace
