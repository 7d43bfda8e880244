// CTSNConnectionRules: the decisions of the TSN feed connection with no
// stream behind them: the ConnectionState byte, the server rotation and
// its random draw, and when the housekeeping reconnects. The driver reads
// its stream and settings, asks these, and applies the answers.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/types.h"

class CTSNConnectionRules {
 public:
  // The three feed servers as the settings hold them (a null text is empty).
  struct Servers {
    std::u16string ip1;
    std::u16string ip2;
    std::u16string ip3;
  };

  static constexpr unsigned char kStateMask = 0x0F;
  static constexpr unsigned char kServerMask = 0xF0;

  // The server bits of `server`: by exact equality with Ip1, Ip2, Ip3 in
  // this order; none equal: `previousBits`. An empty server (the stream
  // not yet set to one) is none of them, though a setting may be empty too.
  static unsigned char ServerBits(const std::u16string& server, const Servers& servers,
                                  unsigned char previousBits);
  // The state bits after an update from the previous state bits.
  static unsigned char NextState(unsigned char previousState, bool connected, LONG login);

  // The rotation's draw for a generator value r: the integer part of
  // r * (1 / 32767) * 3 + 1 in single precision (so 32767 gives 4).
  static int Draw(int r);
  // The draw with the generator seeded by `seconds`.
  static int DrawSeeded(std::time_t seconds);

  // The server after `current`: Ip2 after Ip1, Ip3 after Ip2, Ip1 after
  // Ip3, else by the draw (2: Ip2, 3: Ip3, otherwise Ip1). An empty choice
  // moves on to the next non-empty entry in the order Ip1, Ip2, Ip3, Ip1,
  // so a single configured server is tried again; none: no server.
  static std::optional<std::u16string> NextServer(const Servers& servers,
                                                  const std::u16string& current,
                                                  const std::function<int()>& draw);

  enum class Silence { Stay, ReconnectSilent, ReconnectFailed };
  // One housekeeping tick with the counter already raised: an open stream
  // stays while the silence is at most the limit; otherwise a reconnect,
  // "silent" when the state was TSN_CONNECTED.
  static Silence CheckSilence(bool open, LONG silence, LONG limit, unsigned char state);
  // Whether the housekeeping may reconnect at all: the operator left the
  // feed unconnected without a user name, password, port or server.
  static bool MayReconnect(const std::u16string& userName, const std::u16string& password,
                           LONG port, const Servers& servers);

  // The first setting without which the feed is not connected, as the
  // operator is told it ("no server is set"); empty when none is missing.
  static std::u16string MissingSetting(const std::u16string& userName,
                                       const std::u16string& password, LONG port,
                                       const Servers& servers);
  // Why an open failed, in words, from the failure its stream reported (or,
  // without one, the open's own result): a refused connect, a connect that
  // timed out, a name not found, otherwise the system's text and the code.
  static std::u16string OpenFailureCause(HRESULT code);
  // Why a connection that was made went down before the feed logged in
  // again, by the login's progress: after the password the login was
  // refused, otherwise the server closed the connection.
  static std::u16string DropCause(LONG login);
};
