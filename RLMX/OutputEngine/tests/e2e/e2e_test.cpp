// The first thin end-to-end path: games stored in the STATS driver's sports
// database reach the sign side of a real transport as the expected Enhanced
// RTD blocks, through the real RTD protocol and driver, on the TCP client
// stream to a loopback listener and on the serial stream to a
// pseudo-terminal.
#include <gtest/gtest.h>

#include "sign_transports.h"
#include "thin_stats_path.h"

namespace {

using e2e = rlmx_e2e::ThinStatsPath;

TEST_F(e2e, thin_stats_tcp) {
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  rlmx_e2e::TcpSign sign;
  ASSERT_TRUE(sign.Listening());
  RunScoresPath(sign);
}

TEST_F(e2e, thin_stats_com) {
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  rlmx_e2e::SerialSign sign;
  RunScoresPath(sign);
}

}  // namespace
