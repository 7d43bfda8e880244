#include "platform/holdtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace platform {
namespace {

thread_local long long excusedNs = 0;
thread_local int openWaits = 0;

// "<running ns> <queued ns> <slices>" from a scheduler record.
bool ReadTimes(int fd, ThreadTimes& times) noexcept {
  char text[128];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  if (length <= 0) return false;
  text[length] = '\0';
  unsigned long long running = 0, queued = 0;
  if (std::sscanf(text, "%llu %llu", &running, &queued) != 2) return false;
  times.runningNs = static_cast<long long>(running);
  times.queuedNs = static_cast<long long>(queued);
  return true;
}

}  // namespace

ThreadTimes CurrentThreadTimes() noexcept {
  ThreadTimes times;
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return times;
  if (!ReadTimes(fd, times)) times = ThreadTimes{};
  ::close(fd);
  return times;
}

long long ExcusedWaitNs() noexcept { return excusedNs; }

// Each thread of the process with its queued time; the calling thread left
// out.
struct OtherThreadsWait::Snapshot {
  std::vector<std::pair<pid_t, long long>> queued;

  static Snapshot* Take() noexcept {
    Snapshot* snapshot = new (std::nothrow) Snapshot;
    if (!snapshot) return nullptr;
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* tasks = dir >= 0 ? ::fdopendir(dir) : nullptr;
    if (!tasks) {
      if (dir >= 0) ::close(dir);
      delete snapshot;
      return nullptr;
    }
    const pid_t self = ::gettid();
    try {
      while (const dirent* entry = ::readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self) continue;
        char path[48];
        std::snprintf(path, sizeof path, "%d/schedstat", static_cast<int>(tid));
        const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ThreadTimes times;
        if (ReadTimes(fd, times)) snapshot->queued.emplace_back(tid, times.queuedNs);
        ::close(fd);
      }
    } catch (...) {
      snapshot->queued.clear();
    }
    ::closedir(tasks);
    std::sort(snapshot->queued.begin(), snapshot->queued.end());
    return snapshot;
  }
};

OtherThreadsWait::OtherThreadsWait() noexcept
    : start_(openWaits++ == 0 ? Snapshot::Take() : nullptr) {}

OtherThreadsWait::~OtherThreadsWait() {
  --openWaits;
  if (!start_) return;
  // A thread that began meanwhile counts from nothing; one that ended
  // meanwhile is not seen, which only counts less.
  if (Snapshot* end = Snapshot::Take()) {
    long long longest = 0;
    for (const auto& [tid, queued] : end->queued) {
      const auto before = std::lower_bound(start_->queued.begin(), start_->queued.end(),
                                           std::pair<pid_t, long long>(tid, 0));
      const long long from =
          before != start_->queued.end() && before->first == tid ? before->second : 0;
      longest = std::max(longest, queued - from);
    }
    excusedNs += longest;
    delete end;
  }
  delete start_;
}

double Oversubscription() noexcept {
  double load = 0;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(&load, 1) != 1 || cores <= 0) return 1;
  return std::max(1.0, load / static_cast<double>(cores));
}

HoldTimer::HoldTimer() noexcept
    : start_(std::chrono::steady_clock::now()),
      times_(CurrentThreadTimes()),
      excusedNs_(excusedNs) {}

std::chrono::milliseconds HoldTimer::Wall() const noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_);
}

std::chrono::milliseconds HoldTimer::Held() const noexcept {
  const long long wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count();
  const ThreadTimes now = CurrentThreadTimes();
  const long long starvedNs =
      std::max(0LL, now.queuedNs - times_.queuedNs) + (excusedNs - excusedNs_);
  return std::chrono::milliseconds(std::max(0LL, wallNs - starvedNs) / 1000000);
}

std::chrono::milliseconds HoldTimer::Waited() const noexcept {
  const long long wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count();
  const ThreadTimes now = CurrentThreadTimes();
  const long long notWaitingNs = std::max(0LL, now.queuedNs - times_.queuedNs) +
                                 std::max(0LL, now.runningNs - times_.runningNs) +
                                 (excusedNs - excusedNs_);
  return std::chrono::milliseconds(std::max(0LL, wallNs - notWaitingNs) / 1000000);
}

}  // namespace platform
