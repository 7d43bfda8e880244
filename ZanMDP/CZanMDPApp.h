// The library's one application object: the outputs by port number, the
// call log's flag and its file.
//
// The table and the flag are guarded by one mutex, held only while they
// are read or changed; outputs are shared, so an export works on its output
// after letting the mutex go and a close never frees an output under a
// writer. Opens and closes are serialised by a second mutex, so no port ever
// gets two outputs; the writing exports never wait on it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CZanMdpOutput.h"
#include "ZLWinSock.h"

class CZanMDPApp {
 public:
  // Made on first use and never destroyed: outputs a host left open end
  // with the process, and no thread work runs during its exit.
  static CZanMDPApp& Instance();

  CZanMDPApp() = default;
  CZanMDPApp(const CZanMDPApp&) = delete;
  CZanMDPApp& operator=(const CZanMDPApp&) = delete;

  // The first output of the port, or none.
  std::shared_ptr<CZanMdpOutput> Find(int port);
  std::shared_ptr<CZanMdpOutput> First();
  void Append(std::shared_ptr<CZanMdpOutput> output);
  void Remove(const std::shared_ptr<CZanMdpOutput>& output);
  int OutputCount();

  // Held by the opens and closes (and what calls them) for their whole run.
  std::recursive_mutex& OpenCloseLock() noexcept { return openClose_; }

  bool Logging();
  // Sets the flag; false when it already had that value.
  bool SetLogging(bool on);
  // Appends the text to the call log of today in the current folder:
  // 0, or 40 when the file could not be opened or written.
  int WriteLog(std::string_view utf8);
  // The call-log entry of a logged call, written while logging is on; a
  // result of 0 becomes 40 when the write fails.
  int Logged(int result, const std::string& name, const std::vector<std::string>& parameters,
             const char* returnLineEnd = "");

 private:
  std::mutex table_;
  std::vector<std::shared_ptr<CZanMdpOutput>> outputs_;  // under table_
  bool logging_ = false;                                 // under table_
  std::recursive_mutex openClose_;
  std::mutex log_;
  // Sockets are started for the life of the process.
  ZLWinSock::CZLWinSockT<2, 2> winSock_;
};

// The line end of every call-log line.
constexpr const char* MDP_LOG_LINE_END = "\r\n";
