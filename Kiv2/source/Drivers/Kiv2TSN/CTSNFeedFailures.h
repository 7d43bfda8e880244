// CTSNFeedFailures: the run of feed failures the TSN driver is in, from the
// first failure after a login to the next login. Each failure's line goes to
// the driver log every time it happens; the log's repeat rule writes a line
// that comes again only as a count, and the end of the run writes the counts
// of its lines at once. The last failure's cause is what the settings page
// shows while the run lasts.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "CZLLogFile.h"

class CTSNFeedFailures {
 public:
  // One more failure: `line` for the log, `cause` for the page.
  void Failed(CZLLogFile& log, const std::u16string& line, const std::u16string& cause);
  // The run is over (a login, or a new Connect): the counts of its lines are
  // written and the page's cause is cleared.
  void Ended(CZLLogFile& log);
  // The cause of the run's last failure; empty outside a run.
  std::u16string Cause() const;

 private:
  mutable std::mutex lock_;
  std::set<std::u16string> lines_;
  std::u16string cause_;
};
