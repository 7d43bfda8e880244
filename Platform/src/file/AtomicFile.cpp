#include "platform/atomicfile.h"

#include "file/TemporaryFiles.h"
#include "files/FileCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

std::atomic<long long> gFailAfterBytes{-1};
std::atomic<void (*)()> gBeforeRename{nullptr};

constexpr DWORD kErrorDiskFull = 112;

HRESULT FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(kErrorDiskFull);
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

// Closes and removes the temporary file unless it was committed.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : name_(pattern.begin(), pattern.end()) {
    name_.push_back('\0');
    fd_ = mkostemp(name_.data(), O_CLOEXEC);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (valid_ && !committed_) unlink(name_.data());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const char* Name() const { return name_.data(); }
  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }
  void MarkCreated() { valid_ = true; }
  void Commit() { committed_ = true; }

 private:
  std::vector<char> name_;
  int fd_ = -1;
  bool valid_ = false;
  bool committed_ = false;
};

int WriteAll(int fd, const char* data, std::size_t size) {
  const long long failAfter = gFailAfterBytes.load();
  std::size_t written = 0;
  while (written < size) {
    std::size_t chunk = size - written;
    if (failAfter >= 0) {
      if (static_cast<long long>(written) >= failAfter) return EIO;
      chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(failAfter) - written);
    }
    const ssize_t n = write(fd, data + written, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  if (failAfter >= 0 && static_cast<long long>(size) > failAfter) return EIO;
  return 0;
}

}  // namespace

HRESULT WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                            unsigned mode) noexcept {
  try {
    if (path.empty() || path.back() == '/') return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Writers that died before their rename left their files: the first
    // write in the folder after them clears them away.
    files::RemoveDeadWritersFiles(folder);
    TemporaryFile temporary(files::TemporaryFilePattern(folder, "." + base));
    if (!temporary.Valid()) return FromErrno(errno);
    temporary.MarkCreated();
    if (fchmod(temporary.Fd(), mode & 07777) != 0) return FromErrno(errno);
    // Inside the data root a deployment may open private files to its group.
    if ((mode & 07777) == 0600) {
      if (const auto group = files::DeploymentGroupFor(path)) {
        if (fchown(temporary.Fd(), static_cast<uid_t>(-1), *group) != 0 ||
            fchmod(temporary.Fd(), 0640) != 0)
          return FromErrno(errno);
      }
    }
    if (int error = WriteAll(temporary.Fd(), static_cast<const char*>(data), size); error != 0)
      return FromErrno(error);
    if (fsync(temporary.Fd()) != 0) return FromErrno(errno);
    files::SyncDone(path.c_str(), false);
    if (temporary.Close() != 0) return FromErrno(errno);
    if (const auto hook = gBeforeRename.load()) hook();
    if (rename(temporary.Name(), path.c_str()) != 0) return FromErrno(errno);
    temporary.Commit();
    files::SyncFolder(folder);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

void SyncFolder(const std::string& folder) noexcept { files::SyncFolder(folder); }

void SetAtomicWriteFaultForTesting(long long failAfterBytes) noexcept {
  gFailAfterBytes.store(failAfterBytes);
}

void SetAtomicWriteBeforeRenameForTesting(void (*hook)()) noexcept { gBeforeRename.store(hook); }

void SetSyncHookForTesting(void (*hook)(const char* path, bool folder)) noexcept {
  files::SetSyncHook(hook);
}

}  // namespace platform
