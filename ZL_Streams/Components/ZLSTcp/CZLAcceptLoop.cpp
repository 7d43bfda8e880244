#include "CZLAcceptLoop.h"

#include <arpa/inet.h>

#include <algorithm>

#include "CZLFailureRun.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace {

// The status and, once per run, the log line with the system's text.
void ReportFailure(const CZLAcceptLoop::Hooks& hooks, HRESULT hr, const std::u16string& context) {
  hooks.report(hr, context);
  try {
    std::string cause = platform::Utf16ToUtf8(platform::GetSystemMessageText(hr, 0x400));
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' ')) cause.pop_back();
    platform::PlatformLog(platform::LogLevel::Warning,
                          platform::Utf16ToUtf8(context) + " failed: " + cause + "; accepting goes on after a pause");
  } catch (...) {
  }
}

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
      // Over the limit: the peer learns at once, and holds nothing here.
      accepted.Close();
      std::u16string context;
      try {
        context = acceptText + u" refused " + AddressText(peer) + u": connection limit";
      } catch (...) {
      }
      hooks.report(CZLSocket::ErrorToHResult(WSAECONNREFUSED), context);
      continue;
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
