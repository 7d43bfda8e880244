#include "CTSNConnectionRules.h"

#include "Kiv2TSN.h"
#include "platform/crt.h"
#include "platform/errors.h"
#include "platform/format.h"

unsigned char CTSNConnectionRules::ServerBits(const std::u16string& server, const Servers& servers,
                                              unsigned char previousBits) {
  if (server.empty()) return previousBits & kServerMask;
  if (server == servers.ip1) return TSN_SVR1;
  if (server == servers.ip2) return TSN_SVR2;
  if (server == servers.ip3) return TSN_SVR3;
  return previousBits & kServerMask;
}

unsigned char CTSNConnectionRules::NextState(unsigned char previousState, bool connected,
                                             LONG login) {
  if (connected && login == LOGIN_MASK) return TSN_CONNECTED;
  const unsigned char previous = previousState & kStateMask;
  if (previous == TSN_CONNECTED || previous == TSN_RECONNECTING) return TSN_RECONNECTING;
  return TSN_CONNECTING;
}

int CTSNConnectionRules::Draw(int r) {
  // Each step in single precision, as the provider's rotation has always
  // drawn: the largest generator value lands on 4.
  const float c = 1.0f / 32767;
  const float scaled = static_cast<float>(r) * c;
  const float tripled = scaled * 3.0f;
  const float shifted = tripled + 1.0f;
  return static_cast<int>(shifted);
}

int CTSNConnectionRules::DrawSeeded(std::time_t seconds) {
  platform::Srand(static_cast<unsigned int>(seconds));
  return Draw(platform::Rand());
}

std::optional<std::u16string> CTSNConnectionRules::NextServer(const Servers& servers,
                                                              const std::u16string& current,
                                                              const std::function<int()>& draw) {
  const std::u16string* entries[] = {&servers.ip1, &servers.ip2, &servers.ip3};
  int choice = 0;
  if (current == servers.ip1) {
    choice = 1;
  } else if (current == servers.ip2) {
    choice = 2;
  } else if (current == servers.ip3) {
    choice = 0;
  } else {
    const int k = draw ? draw() : 1;
    choice = k == 2 ? 1 : k == 3 ? 2 : 0;
  }
  for (int step = 0; step < 3; ++step) {
    const std::u16string& entry = *entries[(choice + step) % 3];
    if (!entry.empty()) return entry;
  }
  return std::nullopt;
}

CTSNConnectionRules::Silence CTSNConnectionRules::CheckSilence(bool open, LONG silence, LONG limit,
                                                               unsigned char state) {
  if (open && silence <= limit) return Silence::Stay;
  return (state & kStateMask) == TSN_CONNECTED ? Silence::ReconnectSilent
                                               : Silence::ReconnectFailed;
}

bool CTSNConnectionRules::MayReconnect(const std::u16string& userName,
                                       const std::u16string& password, LONG port,
                                       const Servers& servers) {
  return MissingSetting(userName, password, port, servers).empty();
}

std::u16string CTSNConnectionRules::MissingSetting(const std::u16string& userName,
                                                   const std::u16string& password, LONG port,
                                                   const Servers& servers) {
  if (servers.ip1.empty() && servers.ip2.empty() && servers.ip3.empty())
    return u"no server is set";
  if (port == 0) return u"no port is set";
  if (userName.empty()) return u"no user name is set";
  if (password.empty()) return u"no password is set";
  return {};
}

std::u16string CTSNConnectionRules::OpenFailureCause(HRESULT code) {
  switch (code) {
    case HRESULT_FROM_WIN32(WSAECONNREFUSED):
      return u"the connection was refused";
    case HRESULT_FROM_WIN32(WSAETIMEDOUT):
      return u"the connection timed out";
    case HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND):
    case HRESULT_FROM_WIN32(WSANO_DATA):
    case HRESULT_FROM_WIN32(WSATRY_AGAIN):
      return u"the name was not found";
    default:
      break;
  }
  std::u16string text = platform::GetSystemMessageText(code);
  while (!text.empty() &&
         (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' || text.back() == u'.'))
    text.pop_back();
  const std::u16string hex = platform::FormatWide(u"0x%08X", static_cast<ULONG>(code));
  return text.empty() ? u"error " + hex : text + u" (" + hex + u")";
}

std::u16string CTSNConnectionRules::DropCause(LONG login) {
  if ((login & LOGIN_PSW) && !(login & LOGIN_SUC)) return u"the login was refused";
  return u"the server closed the connection";
}
