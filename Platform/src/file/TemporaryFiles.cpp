#include "file/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform::files {
namespace {

std::atomic<void (*)(const char*, bool)> gSyncHook{nullptr};

constexpr char kMarker[] = ".zl-tmp.";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

// The writer's process id in a temporary file's name, or 0 when the name is
// not one of ours: "<prefix>.zl-tmp.<digits>.<at least six characters>".
pid_t WriterOf(const std::string& name) {
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string::npos || marker == 0) return 0;
  size_t pos = marker + kMarkerLength;
  const size_t digits = pos;
  long long pid = 0;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pos - digits < 10)
    pid = pid * 10 + (name[pos++] - '0');
  if (pos == digits || pos >= name.size() || name[pos] != '.') return 0;
  if (name.size() - pos - 1 < 6) return 0;
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

bool Runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::string TemporaryFilePattern(const std::string& folder, const std::string& prefix) {
  return folder + "/" + prefix + kMarker + std::to_string(::getpid()) + ".XXXXXX";
}

void RemoveDeadWritersFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t writer = WriterOf(name);
    if (writer == 0 || writer == self || Runs(writer)) continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
  SyncDone(folder.c_str(), true);
}

void SetSyncHook(void (*hook)(const char* path, bool folder)) noexcept { gSyncHook.store(hook); }

void SyncDone(const char* path, bool folder) noexcept {
  if (const auto hook = gSyncHook.load()) hook(path, folder);
}

}  // namespace platform::files
