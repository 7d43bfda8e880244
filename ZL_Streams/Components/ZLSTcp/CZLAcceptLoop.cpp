#include "CZLAcceptLoop.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "CZLFailureRun.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/unicode.h"

namespace {

// Once per run, the log line with the system's text, then the status: one
// who sees the status finds the line in the log.
void ReportFailure(const CZLAcceptLoop::Hooks& hooks, HRESULT hr, const std::u16string& context) {
  try {
    std::string cause = platform::Utf16ToUtf8(platform::GetSystemMessageText(hr, 0x400));
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' ')) cause.pop_back();
    platform::PlatformLog(platform::LogLevel::Warning,
                          platform::Utf16ToUtf8(context) + " failed: " + cause + "; accepting goes on after a pause");
  } catch (...) {
  }
  hooks.report(hr, context);
}

// A run of peers met at the connection limit: its first peer let go and its
// first refused are reported as a status each, its count in one log line when a peer is taken with room again a
// while after the last one (a limit that is left and met again within that
// while, as peers come and go, is one run). Peers refused for their
// address's share are counted apart, with a status and a line of their own.
// The listen thread and the waiting list's thread both report.
class LimitRun {
 public:
  static constexpr ULONGLONG kQuiet = 1000;

  LimitRun(const CZLAcceptLoop::Hooks& hooks, const std::u16string& acceptText)
      : hooks_(hooks), acceptText_(acceptText) {}
  ~LimitRun() { End(); }

  // The first peer let go and the first refused of a run are reported.
  void Met(bool letGo, const std::u16string& context) {
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      first = (letGo ? letGo_ : refused_)++ == 0;
      last_ = platform::MonotonicMilliseconds();
    }
    if (first) hooks_.report(CZLSocket::ErrorToHResult(WSAECONNREFUSED), context);
  }
  // A peer refused as its address holds its share of the slots.
  void Capped(const std::u16string& context, const std::u16string& address, size_t cap) {
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      first = capped_++ == 0;
      last_ = platform::MonotonicMilliseconds();
      try {
        cappedAddress_ = address;
      } catch (...) {
      }
      cap_ = cap;
    }
    if (first) hooks_.report(CZLSocket::ErrorToHResult(WSAECONNREFUSED), context);
  }
  // A peer taken with room to spare.
  void Room() noexcept {
    bool end = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      end = letGo_ + refused_ + capped_ > 0 && platform::MonotonicMilliseconds() - last_ >= kQuiet;
    }
    if (end) End();
  }
  void End() noexcept {
    unsigned long long letGo = 0, refused = 0, capped = 0;
    size_t cap = 0;
    std::u16string address;
    {
      std::lock_guard<std::mutex> guard(lock_);
      std::swap(letGo, letGo_);
      std::swap(refused, refused_);
      std::swap(capped, capped_);
      cap = cap_;
      address.swap(cappedAddress_);
    }
    try {
      if (letGo + refused > 0)
        platform::PlatformLog(platform::LogLevel::Warning,
                              platform::Utf16ToUtf8(acceptText_) + " at the connection limit: " +
                                  std::to_string(refused) + " peers refused, " + std::to_string(letGo) +
                                  " idle or slow peers let go");
      if (capped > 0)
        platform::PlatformLog(platform::LogLevel::Warning,
                              platform::Utf16ToUtf8(acceptText_) + " at the address limit: " + std::to_string(capped) +
                                  " peers refused whose address held " + std::to_string(cap) +
                                  " slots while others waited (the last from " + platform::Utf16ToUtf8(address) +
                                  ")");
    } catch (...) {
    }
  }

 private:
  const CZLAcceptLoop::Hooks& hooks_;
  const std::u16string& acceptText_;
  std::mutex lock_;
  unsigned long long letGo_ = 0;
  unsigned long long refused_ = 0;
  unsigned long long capped_ = 0;
  size_t cap_ = 0;
  std::u16string cappedAddress_;
  ULONGLONG last_ = 0;
};

// The peers accepted by a transport that makes room, served on a thread of
// their own: the listen thread only adds to the list (giving up a peer still
// sending its request when the list is full). Each turn
// lets go those past their wait, refuses those whose address holds its share
// while others' wait, and makes room (a short wait at the most) for the
// first of the rest: a peer whose request has fully come, then the one
// waiting longest. A turn that found no room begins again, so a peer that
// arrives meanwhile is weighed within a few milliseconds.
class WaitingRoom {
 public:
  // The longest wait for room of one turn.
  static constexpr DWORD kTurn = 20;
  // A client sends its request as soon as it has connected: one that has
  // not sent it whole this long after its accept may give up its place on a
  // full list to a newer peer.
  static constexpr ULONGLONG kPrompt = 200;

  WaitingRoom(const CZLAcceptLoop::Hooks& hooks, HANDLE stop, LimitRun& limitRun, const std::u16string& acceptText,
              const std::u16string& takeText)
      : hooks_(hooks), stop_(stop), limitRun_(limitRun), acceptText_(acceptText), takeText_(takeText) {}
  ~WaitingRoom() { Stop(); }
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // Lists the accepted peer (its socket taken over), once the list has room
  // for it: a full list gives up the peer waiting longest that has not sent
  // its whole request kPrompt after its accept, else the new peer waits for
  // a place. False when the loop stops first, or the thread cannot start.
  bool Add(CZLSocket* accepted, const CZLSocketAddress& peer) {
    std::shared_ptr<Waiter> waiter;
    std::shared_ptr<Waiter> dropped;
    try {
      waiter = std::make_shared<Waiter>();
    } catch (...) {
      return false;
    }
    waiter->peer = peer;
    waiter->since = platform::MonotonicMilliseconds();
    if (FAILED(waiter->socket.TakeFrom(accepted))) return false;
    // The server's hooks are asked with the list's lock released.
    const size_t most = CZLAcceptLoop::MostWaiting(hooks_.limit());
    for (;;) {
      std::vector<std::shared_ptr<Waiter>> prompt;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (waiting_.size() < most) break;
        const ULONGLONG now = platform::MonotonicMilliseconds();
        // The list runs oldest first.
        for (const auto& old : waiting_) {
          if (now - old->since < kPrompt) break;
          if (old->ready.load()) continue;
          try {
            prompt.push_back(old);
          } catch (...) {
            break;
          }
        }
      }
      for (const auto& old : prompt)
        if (hooks_.ready) old->ready.store(hooks_.ready(old->socket));
      std::unique_lock<std::mutex> guard(lock_);
      for (const auto& old : prompt) {
        const auto it = std::find(waiting_.begin(), waiting_.end(), old);
        if (it == waiting_.end() || old->ready.load()) continue;
        dropped = old;
        waiting_.erase(it);
        break;
      }
      if (dropped) break;
      guard.unlock();
      if (hooks_.stopping()) return false;
      guard.lock();
      left_.wait_for(guard, std::chrono::milliseconds(kTurn));
    }
    bool listed = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      try {
        if (!thread_.joinable())
          thread_ = std::thread([this] {
            // As every thread of a stream: it raises the stream's events.
            platform::SetCurrentThreadName(std::string_view("Accept Waiting"));
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            Serve();
            CoUninitialize();
          });
        waiting_.push_back(waiter);
        listed = true;
      } catch (...) {
      }
    }
    if (listed) added_.notify_all();
    if (dropped) Refused(*dropped, false, 0);
    return listed;
  }

  // Ends the thread; the peers still waiting are closed.
  void Stop() noexcept {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    added_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.clear();
  }

 private:
  // A peer on the list. The list's thread weighs the peers with the lock
  // released, each kept alive meanwhile; the listen thread may give one up
  // (its socket closes once the list's thread lets go of it too).
  struct Waiter {
    CZLSocket socket;
    CZLSocketAddress peer;
    ULONGLONG since = 0;
    std::atomic<bool> ready{false};
    bool overCap = false;
  };

  // Takes `waiter` off the list; false when it was no longer there.
  bool Leave(const std::shared_ptr<Waiter>& waiter) {
    bool left = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const auto it = std::find(waiting_.begin(), waiting_.end(), waiter);
      if (it != waiting_.end()) {
        waiting_.erase(it);
        left = true;
      }
    }
    left_.notify_all();
    return left;
  }

  // Over the limit: the peer learns at once, and holds nothing here.
  void Refused(Waiter& waiter, bool capped, size_t cap) {
    waiter.socket.Close();
    std::u16string address;
    std::u16string context;
    try {
      address = CZLAcceptLoop::AddressText(waiter.peer);
      context = acceptText_ + u" refused " + address + (capped ? u": address limit" : u": connection limit");
    } catch (...) {
    }
    if (capped) limitRun_.Capped(context, address, cap);
    else limitRun_.Met(false, context);
  }
  void Refuse(const std::shared_ptr<Waiter>& waiter, bool capped, size_t cap) {
    if (Leave(waiter)) Refused(*waiter, capped, cap);
  }

  void Serve() {
    CZLFailureRun run;
    std::vector<std::shared_ptr<Waiter>> waiting;
    std::vector<std::pair<in_addr_t, size_t>> held;
    for (;;) {
      waiting.clear();
      {
        std::unique_lock<std::mutex> guard(lock_);
        added_.wait(guard, [&] { return done_ || !waiting_.empty(); });
        if (done_) return;
        waiting.assign(waiting_.begin(), waiting_.end());
      }
      if (hooks_.stopping()) return;
      if (!run.WaitPause(stop_)) return;
      const LONG limit = hooks_.limit();
      const size_t cap = CZLAcceptLoop::AddressCap(limit);
      const ULONGLONG now = platform::MonotonicMilliseconds();
      held.clear();
      bool anyUnder = false;
      for (auto& waiter : waiting) {
        if (limit <= 0 || now - waiter->since >= hooks_.roomWait) {
          Refuse(waiter, false, cap);
          waiter.reset();
          continue;
        }
        if (hooks_.ready && !waiter->ready.load()) waiter->ready.store(hooks_.ready(waiter->socket));
        waiter->overCap = false;
        if (hooks_.heldFrom) {
          const in_addr_t host = waiter->peer.Raw().sin_addr.s_addr;
          auto known = std::find_if(held.begin(), held.end(), [&](const auto& entry) { return entry.first == host; });
          if (known == held.end()) known = held.emplace(held.end(), host, hooks_.heldFrom(waiter->peer));
          waiter->overCap = known->second >= cap;
        }
        anyUnder = anyUnder || !waiter->overCap;
      }
      std::shared_ptr<Waiter> next;
      const auto before = [](const Waiter& a, const Waiter& b) {
        if (a.overCap != b.overCap) return !a.overCap;
        if (a.ready.load() != b.ready.load()) return a.ready.load();
        return a.since < b.since;
      };
      for (auto& waiter : waiting) {
        if (!waiter) continue;
        if (anyUnder && waiter->overCap) {
          Refuse(waiter, true, cap);
          continue;
        }
        if (!next || before(*waiter, *next)) next = waiter;
      }
      waiting.clear();
      if (!next) continue;
      const ULONGLONG waited = now - next->since;
      const DWORD turn = static_cast<DWORD>(std::min<ULONGLONG>(kTurn, hooks_.roomWait - waited));
      std::u16string who;
      const CZLAcceptLoop::Room room = hooks_.makeRoom(waited, turn, &who);
      if (hooks_.stopping()) return;
      if (room == CZLAcceptLoop::Room::kNone || !Leave(next)) continue;
      if (room == CZLAcceptLoop::Room::kLetGo) {
        std::u16string context;
        try {
          context = acceptText_ + u" let go " + who + u" for " + CZLAcceptLoop::AddressText(next->peer) +
                    u": connection limit";
        } catch (...) {
        }
        limitRun_.Met(true, context);
      } else {
        // A slot that came free while the peer waited is no limit met.
        limitRun_.Room();
      }
      const HRESULT made = hooks_.take(&next->socket, next->peer);
      if (made == E_ABORT) return;
      if (FAILED(made)) {
        if (run.Failed()) ReportFailure(hooks_, made, takeText_);
        continue;
      }
      run.Succeeded();
    }
  }

  const CZLAcceptLoop::Hooks& hooks_;
  HANDLE stop_;
  LimitRun& limitRun_;
  const std::u16string& acceptText_;
  const std::u16string& takeText_;
  std::mutex lock_;
  std::condition_variable added_;
  std::condition_variable left_;
  std::list<std::shared_ptr<Waiter>> waiting_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

std::u16string CZLAcceptLoop::AddressText(const CZLSocketAddress& address) {
  return platform::FormatWide(u"%s:%u", address.GetIpText().c_str(),
                              static_cast<unsigned>(ntohs(address.Port())));
}

void CZLAcceptLoop::Run(CZLSocket& listener, HANDLE stop, std::u16string_view name, const Hooks& hooks) {
  CZLFailureRun run;
  std::u16string acceptText;
  std::u16string takeText;
  try {
    acceptText = std::u16string(name) + u" Accept";
    takeText = acceptText + u" connection";
  } catch (...) {
  }
  LimitRun limitRun(hooks, acceptText);
  std::unique_ptr<WaitingRoom> room;
  if (hooks.makeRoom) {
    try {
      room = std::make_unique<WaitingRoom>(hooks, stop, limitRun, acceptText, takeText);
    } catch (...) {
    }
  }
  while (!hooks.stopping()) {
    if (!run.WaitPause(stop)) break;
    CZLSocket accepted;
    CZLSocketAddress peer;
    const HRESULT hr = listener.Accept(&accepted, &peer);
    if (hooks.stopping() || (FAILED(hr) && (!listener.HasSocket() || hr == E_ABORT))) break;
    if (FAILED(hr)) {
      if (run.Failed()) ReportFailure(hooks, hr, acceptText);
      continue;
    }
    if (room) {
      // Every peer waits its turn on the list: a slot is given by one
      // thread only, and a free one goes to a peer that waited first.
      if (room->Add(&accepted, peer)) {
        run.Succeeded();
        continue;
      }
      if (hooks.stopping()) break;
      accepted.Close();
      continue;
    }
    if (hooks.held() >= static_cast<size_t>(std::max<LONG>(hooks.limit(), 0))) {
      std::u16string context;
      try {
        context = acceptText + u" refused " + AddressText(peer) + u": connection limit";
      } catch (...) {
      }
      limitRun.Met(false, context);
      // Over the limit: the peer learns at once, and holds nothing here.
      accepted.Close();
      continue;
    }
    limitRun.Room();
    const HRESULT made = hooks.take(&accepted, peer);
    if (made == E_ABORT) break;
    if (FAILED(made)) {
      if (run.Failed()) ReportFailure(hooks, made, takeText);
      continue;
    }
    run.Succeeded();
  }
}
