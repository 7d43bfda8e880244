/*
 * Controls the late name server from inside a test process. Preload gets the shim library into the
 * process by executing the program again, and the other methods look up its C functions by name at
 * run time, so the test links nothing of it. Where a function is not found, the setters do nothing
 * and the counters answer 0. The hold and the counters live in the library, so all SlowNameServer
 * objects of a process share them.
 */
#include "slow_name_server.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace platform::test {
namespace {

// Null when no loaded library offers the symbol, so callers test the result before calling it. The
// cast checks nothing: Function has to match the C signature.
template <class Function>
Function Control(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

using HoldFunction = void (*)(long);
using ReleaseFunction = void (*)();
using CountFunction = long (*)();

// Polls, because the shim offers counters and no signal. The condition is tested before the clock,
// so it is tried at least once even with a bound of zero.
template <class Condition>
bool Within(std::chrono::milliseconds bound, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

bool SlowNameServer::Loaded() { return Control<HoldFunction>("zl_slowname_hold") != nullptr; }

bool SlowNameServer::Preload(const char* shimPath) {
  if (Loaded()) return true;
  const char* preloaded = std::getenv("LD_PRELOAD");
  // Already re-run once and still without it: do not loop.
  if (preloaded && std::strstr(preloaded, shimPath)) return false;
  // Supplies the arguments where no argv is at hand. Each one ends in a NUL: "t\0-x\0" gives the
  // words "t" and "-x", and an empty argument stays an empty word.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (size_t begin = 0; begin < line.size();) {
    const size_t end = line.find('\0', begin);
    words.push_back(line.substr(begin, end - begin));
    // Without a closing NUL the rest was the last word; end + 1 would wrap to 0 and start over.
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  if (words.empty()) return false;
  std::vector<char*> argv;
  // These pointers lead into words, which must not change until execv has read them.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string preload = shimPath;
  // The shim goes first so that its getaddrinfo is found before that of any library already
  // listed.
  if (preloaded && *preloaded) preload += std::string(":") + preloaded;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
  setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
  // Returns only on failure, so the line after it reports that the shim could not be loaded.
  execv("/proc/self/exe", argv.data());
  return false;
}

SlowNameServer::SlowNameServer(std::chrono::milliseconds hold) {
  if (auto set = Control<HoldFunction>("zl_slowname_hold")) set(static_cast<long>(hold.count()));
}

SlowNameServer::~SlowNameServer() {
  // The hold ends before the release, so a look-up that begins after the release finds no hold to
  // wait for.
  if (auto set = Control<HoldFunction>("zl_slowname_hold")) set(0);
  Release();
}

void SlowNameServer::Release() {
  if (auto release = Control<ReleaseFunction>("zl_slowname_release")) release();
}

long SlowNameServer::Waiting() const {
  auto count = Control<CountFunction>("zl_slowname_waiting");
  return count ? count() : 0;
}

long SlowNameServer::Begun() const {
  auto count = Control<CountFunction>("zl_slowname_begun");
  return count ? count() : 0;
}

bool SlowNameServer::WaitUntilWaiting(long count, std::chrono::milliseconds bound) const {
  return Within(bound, [&] { return Waiting() >= count; });
}

bool SlowNameServer::WaitUntilNoneWaits(std::chrono::milliseconds bound) const {
  return Within(bound, [&] { return Waiting() == 0; });
}

// Begun never falls and counts from the start of the process, so a test adds to an earlier
// reading: after 3 look-ups, the next one is awaited with 4.
bool SlowNameServer::WaitUntilBegun(long count, std::chrono::milliseconds bound) const {
  return Within(bound, [&] { return Begun() >= count; });
}

bool SlowNameServer::Answer(std::chrono::milliseconds bound) {
  if (auto set = Control<HoldFunction>("zl_slowname_hold")) set(0);
  Release();
  return WaitUntilNoneWaits(bound);
}

int SlowNameServer::ThreadCount() {
  std::error_code ec;
  int count = 0;
  // Linux lists one entry per thread here, the caller's included. An error ends the count early,
  // and a folder that cannot be opened gives 0.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

}  // namespace platform::test
