/*
 * Keeps the list of open outputs and writes the call log for the library's exported calls. A
 * caller looks an output up by port and gets a shared pointer, so it can go on using the output
 * after the table's mutex is released. Logged reads the flag under that mutex, lets it go, builds
 * the entry and hands it to WriteLog, which has a mutex of its own; the two are not held together.
 */
#include "CZanMDPApp.h"

#include <algorithm>
#include <ctime>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace {

constexpr int kLogFailed = 40;

// "MDP" + the local date as "%x" with "-" for "/" + ".LOG", in the
// current folder.
std::u16string LogPath() {
  // The name is worked out for each write, so the log moves to a new file when the day or the
  // current folder changes. A date of 03/05/24 gives MDP03-05-24.LOG; the slashes have to go
  // because they would be read as folders.
  std::tm now{};
  platform::LocalTime(platform::CrtTime(), now);
  std::string date = platform::FormatTime(std::string_view("%x"), now);
  std::replace(date.begin(), date.end(), '/', '-');
  char16_t folder[4096] = {};
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(folder)), folder);
  // The call returns 0 on failure and the needed size when the buffer is too small. Either way the
  // folder stays empty and the bare file name is used, which the system resolves against the
  // current folder itself.
  std::u16string path(folder, length < std::size(folder) ? length : 0);
  if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
  return path + platform::Utf8ToUtf16("MDP" + date + ".LOG");
}

}  // namespace

CZanMDPApp& CZanMDPApp::Instance() {
  static CZanMDPApp* app = new CZanMDPApp();
  return *app;
}

std::shared_ptr<CZanMdpOutput> CZanMDPApp::Find(int port) {
  // GetPortNumber takes the output's own lock, so the order is table first, output second. Code
  // that holds an output's lock must not call back into this table.
  std::lock_guard<std::mutex> lock(table_);
  for (const auto& output : outputs_)
    if (output->GetPortNumber() == port) return output;
  return nullptr;
}

std::shared_ptr<CZanMdpOutput> CZanMDPApp::First() {
  std::lock_guard<std::mutex> lock(table_);
  return outputs_.empty() ? nullptr : outputs_.front();
}

void CZanMDPApp::Append(std::shared_ptr<CZanMdpOutput> output) {
  std::lock_guard<std::mutex> lock(table_);
  outputs_.push_back(std::move(output));
}

void CZanMDPApp::Remove(const std::shared_ptr<CZanMdpOutput>& output) {
  std::lock_guard<std::mutex> lock(table_);
  // The caller should pass a pointer of its own and not a reference into the list: then the erase
  // does not drop the last reference, and the destructor, which waits for the worker, does not run
  // under the table's mutex.
  outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

int CZanMDPApp::OutputCount() {
  std::lock_guard<std::mutex> lock(table_);
  return static_cast<int>(outputs_.size());
}

bool CZanMDPApp::Logging() {
  std::lock_guard<std::mutex> lock(table_);
  return logging_;
}

bool CZanMDPApp::SetLogging(bool on) {
  std::lock_guard<std::mutex> lock(table_);
  if (logging_ == on) return false;
  logging_ = on;
  return true;
}

int CZanMDPApp::WriteLog(std::string_view utf8) {
  // The file is opened with no sharing, so a second thread's open would fail while the first is
  // writing; the mutex makes it wait instead.
  std::lock_guard<std::mutex> lock(log_);
  HANDLE file = CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kLogFailed;
  int result = kLogFailed;
  if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) {
    DWORD written = 0;
    if (WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) &&
        written == utf8.size())
      result = 0;
  }
  CloseHandle(file);
  return result;
}

int CZanMDPApp::Logged(int result, const std::string& name,
                       const std::vector<std::string>& parameters, const char* returnLineEnd) {
  if (!Logging()) return result;
  std::string entry = name + " called:" + MDP_LOG_LINE_END;
  for (const std::string& line : parameters) entry += line + MDP_LOG_LINE_END;
  entry += "  Return value:  " + std::to_string(result) + returnLineEnd + MDP_LOG_LINE_END;
  entry += MDP_LOG_LINE_END;
  const int written = WriteLog(entry);
  // A failed write replaces only a success: 0 becomes 40, while an error of the call itself is
  // passed on unchanged.
  return written != 0 && result == 0 ? kLogFailed : result;
}
