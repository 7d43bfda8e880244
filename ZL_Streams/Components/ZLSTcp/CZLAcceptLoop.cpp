#include "CZLAcceptLoop.h"

#include <arpa/inet.h>

#include <algorithm>

#include "CZLFailureRun.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/unicode.h"

namespace {

// Once per run, the log line with the system's text, then the status: one
// who sees the status finds the line in the log.
void ReportFailure(const CZLAcceptLoop::Hooks& hooks, HRESULT hr, const std::u16string& context) {
  try {
    std::string cause = platform::Utf16ToUtf8(platform::GetSystemMessageText(hr, 0x400));
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' ')) cause.pop_back();
    platform::PlatformLog(platform::LogLevel::Warning,
                          platform::Utf16ToUtf8(context) + " failed: " + cause + "; accepting goes on after a pause");
  } catch (...) {
  }
  hooks.report(hr, context);
}

// A run of peers met at the connection limit: its first one is reported as
// a status, its count in one log line when a peer is taken with room again a
// while after the last one (a limit that is left and met again within that
// while, as peers come and go, is one run).
class LimitRun {
 public:
  static constexpr ULONGLONG kQuiet = 1000;

  LimitRun(const CZLAcceptLoop::Hooks& hooks, const std::u16string& acceptText)
      : hooks_(hooks), acceptText_(acceptText) {}
  ~LimitRun() { End(); }

  void Met(bool letGo, const std::u16string& context) {
    (letGo ? letGo_ : refused_)++;
    last_ = platform::MonotonicMilliseconds();
    if (letGo_ + refused_ == 1) hooks_.report(CZLSocket::ErrorToHResult(WSAECONNREFUSED), context);
  }
  // A peer taken with room to spare.
  void Room() noexcept {
    if (letGo_ + refused_ > 0 && platform::MonotonicMilliseconds() - last_ >= kQuiet) End();
  }
  void End() noexcept {
    if (letGo_ + refused_ == 0) return;
    try {
      platform::PlatformLog(platform::LogLevel::Warning,
                            platform::Utf16ToUtf8(acceptText_) + " at the connection limit: " +
                                std::to_string(refused_) + " peers refused, " + std::to_string(letGo_) +
                                " idle or slow peers let go");
    } catch (...) {
    }
    letGo_ = refused_ = 0;
  }

 private:
  const CZLAcceptLoop::Hooks& hooks_;
  const std::u16string& acceptText_;
  unsigned long long letGo_ = 0;
  unsigned long long refused_ = 0;
  ULONGLONG last_ = 0;
};

}  // namespace

std::u16string CZLAcceptLoop::AddressText(const CZLSocketAddress& address) {
  return platform::FormatWide(u"%s:%u", address.GetIpText().c_str(),
                              static_cast<unsigned>(ntohs(address.Port())));
}

void CZLAcceptLoop::Run(CZLSocket& listener, HANDLE stop, std::u16string_view name, const Hooks& hooks) {
  CZLFailureRun run;
  std::u16string acceptText;
  std::u16string takeText;
  try {
    acceptText = std::u16string(name) + u" Accept";
    takeText = acceptText + u" connection";
  } catch (...) {
  }
  LimitRun limitRun(hooks, acceptText);
  while (!hooks.stopping()) {
    if (!run.WaitPause(stop)) break;
    CZLSocket accepted;
    CZLSocketAddress peer;
    const HRESULT hr = listener.Accept(&accepted, &peer);
    if (hooks.stopping() || (FAILED(hr) && (!listener.HasSocket() || hr == E_ABORT))) break;
    if (FAILED(hr)) {
      if (run.Failed()) ReportFailure(hooks, hr, acceptText);
      continue;
    }
    if (hooks.held() >= static_cast<size_t>(std::max<LONG>(hooks.limit(), 0))) {
      std::u16string who;
      const CZLAcceptLoop::Room room =
          hooks.makeRoom && hooks.limit() > 0 ? hooks.makeRoom(&who) : CZLAcceptLoop::Room::kNone;
      if (hooks.stopping()) break;
      const bool letGo = room == CZLAcceptLoop::Room::kLetGo;
      std::u16string context;
      try {
        context = letGo ? acceptText + u" let go " + who + u" for " + AddressText(peer) + u": connection limit"
                        : acceptText + u" refused " + AddressText(peer) + u": connection limit";
      } catch (...) {
      }
      // A slot that came free while the peer waited is no limit met.
      if (room == CZLAcceptLoop::Room::kFree) limitRun.Room();
      else limitRun.Met(letGo, context);
      if (room == CZLAcceptLoop::Room::kNone) {
        // Over the limit: the peer learns at once, and holds nothing here.
        accepted.Close();
        continue;
      }
    } else {
      limitRun.Room();
    }
    const HRESULT made = hooks.take(&accepted, peer);
    if (made == E_ABORT) break;
    if (FAILED(made)) {
      if (run.Failed()) ReportFailure(hooks, made, takeText);
      continue;
    }
    run.Succeeded();
  }
}
