#include "CTSNFeedFailures.h"

#include <utility>

void CTSNFeedFailures::Failed(CZLLogFile& log, const std::u16string& line,
                              const std::u16string& cause) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.insert(line);
    cause_ = cause;
  }
  log.WriteLine(line.c_str(), 1);
}

void CTSNFeedFailures::Ended(CZLLogFile& log) {
  std::set<std::u16string> lines;
  {
    std::lock_guard<std::mutex> guard(lock_);
    lines.swap(lines_);
    cause_.clear();
  }
  for (const std::u16string& line : lines) log.EndRepeats(line);
}

std::u16string CTSNFeedFailures::Cause() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cause_;
}
