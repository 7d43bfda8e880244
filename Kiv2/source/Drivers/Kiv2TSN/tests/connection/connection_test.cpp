// The TSN feed connection's decisions without a stream: the state byte,
// the rotation and its draw, the silence rule, and the daily clear rule
// the driver shares with the other drivers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "CDailyClearRule.h"
#include "CTSNConnectionRules.h"
#include "Kiv2TSN.h"
#include "fake_clock.h"
#include "platform/crt.h"
#include "test_support.h"

namespace {

using Rules = CTSNConnectionRules;

TEST(TSNConnectionRules, StateByteFollowsTheTable) {
  struct Case {
    unsigned char previous;
    bool connected;
    LONG login;
    unsigned char expected;
  };
  const Case cases[] = {
      {TSN_NONE, false, 0, TSN_CONNECTING},
      {TSN_NONE, true, 7, TSN_CONNECTED},
      {TSN_CONNECTING, true, 7, TSN_CONNECTED},
      {TSN_RECONNECTING, true, 7, TSN_CONNECTED},
      {TSN_CONNECTED, true, 3, TSN_RECONNECTING},
      {TSN_CONNECTED, false, 7, TSN_RECONNECTING},
      {TSN_RECONNECTING, false, 0, TSN_RECONNECTING},
      {TSN_CONNECTING, true, 3, TSN_CONNECTING},
      {TSN_CONNECTING, false, 0, TSN_CONNECTING},
      // The previous byte carries server bits; only its state bits count.
      {int(TSN_SVR2) | TSN_CONNECTED, false, 0, TSN_RECONNECTING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.previous) << " " << c.connected << " " << c.login);
    EXPECT_EQ(Rules::NextState(c.previous, c.connected, c.login), c.expected);
  }

  const Rules::Servers servers{u"a", u"b", u"c"};
  EXPECT_EQ(Rules::ServerBits(u"a", servers, 0), TSN_SVR1);
  EXPECT_EQ(Rules::ServerBits(u"b", servers, int(TSN_SVR1) | TSN_CONNECTED), TSN_SVR2);
  EXPECT_EQ(Rules::ServerBits(u"c", servers, 0), TSN_SVR3);
  EXPECT_EQ(Rules::ServerBits(u"x", servers, int(TSN_SVR3) | TSN_CONNECTED), TSN_SVR3);
  EXPECT_EQ(Rules::ServerBits(u"x", servers, 0), 0);
  // A stream not yet set to a server is on none, though Ip2 is empty too:
  // the page's lamp does not move to an empty "Server 2".
  EXPECT_EQ(Rules::ServerBits(u"", Rules::Servers{u"a", u"", u""}, 0), 0);
  EXPECT_EQ(Rules::ServerBits(u"", Rules::Servers{u"a", u"", u""}, TSN_SVR1), TSN_SVR1);
}

TEST(TSNConnectionRules, DrawIsSinglePrecisionAndTheSeedIsTheClock) {
  const std::pair<int, int> draws[] = {{0, 1},     {10922, 1}, {10923, 2}, {21844, 2},
                                       {21845, 3}, {32766, 3}, {32767, 4}};
  for (const auto& [r, k] : draws) EXPECT_EQ(Rules::Draw(r), k) << r;

  struct Seed {
    int hour, minute, second;
    int r;
    const char16_t* server;
  };
  const Seed seeds[] = {{12, 0, 0, 775, u"a"},
                        {12, 51, 48, 10924, u"b"},
                        {13, 47, 33, 21848, u"c"},
                        {17, 30, 31, 32767, u"a"}};
  const Rules::Servers servers{u"a", u"b", u"c"};
  for (const Seed& seed : seeds) {
    platform::test::ScopedFakeClock clock(2024, 5, 7, seed.hour, seed.minute, seed.second);
    const std::time_t now = platform::WallClockNow().tv_sec;
    platform::Srand(static_cast<unsigned int>(now));
    EXPECT_EQ(platform::Rand(), seed.r);
    const auto next = Rules::NextServer(servers, u"elsewhere", [&] { return Rules::DrawSeeded(now); });
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, seed.server);
  }
}

TEST(TSNConnectionRules, RotationSkipsEmptySettings) {
  const auto never = []() -> int {
    ADD_FAILURE() << "no draw expected";
    return 1;
  };
  const Rules::Servers all{u"a", u"b", u"c"};
  EXPECT_EQ(Rules::NextServer(all, u"a", never), u"b");
  EXPECT_EQ(Rules::NextServer(all, u"b", never), u"c");
  EXPECT_EQ(Rules::NextServer(all, u"c", never), u"a");
  EXPECT_EQ(Rules::NextServer(all, u"x", [] { return 3; }), u"c");
  EXPECT_EQ(Rules::NextServer(all, u"x", [] { return 2; }), u"b");
  EXPECT_EQ(Rules::NextServer(all, u"x", [] { return 4; }), u"a");
  // One server: it is tried again rather than the empty entries.
  const Rules::Servers one{u"a", u"", u""};
  EXPECT_EQ(Rules::NextServer(one, u"a", never), u"a");
  EXPECT_EQ(Rules::NextServer(one, u"", never), u"a");
  const Rules::Servers second{u"", u"b", u""};
  EXPECT_EQ(Rules::NextServer(second, u"b", never), u"b");
  EXPECT_FALSE(Rules::NextServer(Rules::Servers{}, u"", never));
  EXPECT_FALSE(Rules::NextServer(Rules::Servers{}, u"x", [] { return 2; }));
}

TEST(TSNConnectionRules, SilenceReconnectsOnlyOverTheLimitOrWhenClosed) {
  using S = Rules::Silence;
  for (LONG tick : {1, 300, 600}) EXPECT_EQ(Rules::CheckSilence(true, tick, 600, TSN_CONNECTED), S::Stay);
  EXPECT_EQ(Rules::CheckSilence(true, 601, 600, int(TSN_SVR1) | TSN_CONNECTED), S::ReconnectSilent);
  EXPECT_EQ(Rules::CheckSilence(true, 601, 600, TSN_RECONNECTING), S::ReconnectFailed);
  EXPECT_EQ(Rules::CheckSilence(false, 1, 600, TSN_CONNECTING), S::ReconnectFailed);
  EXPECT_EQ(Rules::CheckSilence(false, 1, 600, TSN_CONNECTED), S::ReconnectSilent);

  const Rules::Servers servers{u"a", u"", u""};
  EXPECT_TRUE(Rules::MayReconnect(u"u", u"pw", 4500, servers));
  EXPECT_FALSE(Rules::MayReconnect(u"", u"pw", 4500, servers));
  EXPECT_FALSE(Rules::MayReconnect(u"u", u"", 4500, servers));
  EXPECT_FALSE(Rules::MayReconnect(u"u", u"pw", 0, servers));
  EXPECT_FALSE(Rules::MayReconnect(u"u", u"pw", 4500, Rules::Servers{}));
  EXPECT_TRUE(Rules::MayReconnect(u"u", u"pw", 4500, Rules::Servers{u"", u"", u"c"}));
}

// What the operator is told of a feed that is not connected.
TEST(TSNConnectionRules, EachFailureIsSaidInWords) {
  const Rules::Servers one{u"a", u"", u""};
  EXPECT_EQ(Rules::MissingSetting(u"u", u"pw", 4500, one), u"");
  EXPECT_EQ(Rules::MissingSetting(u"u", u"pw", 4500, Rules::Servers{}), u"no server is set");
  EXPECT_EQ(Rules::MissingSetting(u"", u"", 0, Rules::Servers{}), u"no server is set");
  EXPECT_EQ(Rules::MissingSetting(u"u", u"pw", 0, one), u"no port is set");
  EXPECT_EQ(Rules::MissingSetting(u"", u"pw", 4500, one), u"no user name is set");
  EXPECT_EQ(Rules::MissingSetting(u"u", u"", 4500, one), u"no password is set");

  EXPECT_EQ(Rules::OpenFailureCause(HRESULT_FROM_WIN32(WSAECONNREFUSED)), u"the connection was refused");
  EXPECT_EQ(Rules::OpenFailureCause(HRESULT_FROM_WIN32(WSAETIMEDOUT)), u"the connection timed out");
  for (DWORD code : {WSAHOST_NOT_FOUND, WSANO_DATA, WSATRY_AGAIN})
    EXPECT_EQ(Rules::OpenFailureCause(HRESULT_FROM_WIN32(code)), u"the name was not found") << code;
  // Anything else in the system's words, with its code.
  const std::u16string other = Rules::OpenFailureCause(E_ACCESSDENIED);
  EXPECT_NE(other.find(u"(0x80070005)"), std::u16string::npos);
  EXPECT_GT(other.size(), std::u16string(u" (0x80070005)").size());

  EXPECT_EQ(Rules::DropCause(0), u"the server closed the connection");
  EXPECT_EQ(Rules::DropCause(LOGIN_USN), u"the server closed the connection");
  EXPECT_EQ(Rules::DropCause(LOGIN_USN | LOGIN_PSW), u"the login was refused");
  EXPECT_EQ(Rules::DropCause(LOGIN_MASK), u"the server closed the connection");
}

// Local times of New York in May 2024 (four hours behind UTC).
class DailyClear : public testing::Test {
 protected:
  void At(int day, int hour, int minute, int second) {
    clock_.SetUtc(2024, 5, day, hour + 4, minute, second);
  }
  platform::test::ScopedEnv zone_{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
  platform::test::ScopedFakeClock clock_{2024, 5, 7};
};

TEST_F(DailyClear, DueOnceAtTheFirstCheckFromTheTime) {
  CDailyClearRule rule;
  At(7, 1, 0, 0);
  rule.RememberAtConnect(3, 30);
  EXPECT_EQ(rule.ClearedDate(), "2024-05-06");
  At(7, 3, 29, 59);
  EXPECT_FALSE(rule.Due(3, 30));
  At(7, 3, 30, 0);
  EXPECT_TRUE(rule.Due(3, 30));
  EXPECT_FALSE(rule.Due(3, 30));
  At(7, 23, 59, 0);
  EXPECT_FALSE(rule.Due(3, 30));
  // A late first tick still clears the next day.
  At(8, 3, 33, 0);
  EXPECT_TRUE(rule.Due(3, 30));
  EXPECT_EQ(rule.ClearedDate(), "2024-05-08");
}

TEST_F(DailyClear, ConnectedAfterTheTimeWaitsForTheNextDay) {
  CDailyClearRule rule;
  At(7, 15, 0, 0);
  rule.RememberAtConnect(3, 30);
  EXPECT_EQ(rule.ClearedDate(), "2024-05-07");
  EXPECT_FALSE(rule.Due(3, 30));
  At(8, 3, 29, 0);
  EXPECT_FALSE(rule.Due(3, 30));
  At(8, 3, 30, 0);
  EXPECT_TRUE(rule.Due(3, 30));
  // Connected just after midnight before the time: the day before is taken
  // as cleared, across the month's start.
  At(1, 0, 5, 0);
  CDailyClearRule early;
  early.RememberAtConnect(3, 30);
  EXPECT_EQ(early.ClearedDate(), "2024-04-30");
}

}  // namespace
