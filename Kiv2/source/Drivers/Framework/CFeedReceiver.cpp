/*
 * Turns chunks of feed bytes into login answers or stored documents. ReceiveData checks each chunk
 * against the prompts and the banner first; other bytes gather in buffer_, from which CutMessages
 * takes whole messages, decodes and translates them and passes the documents to the peer's store
 * or the client. The login state and silence counter are atomic, but buffer_, closeScan_ and
 * dropLogged_ have no lock, so chunks must come in one at a time.
 */
#include "CFeedReceiver.h"

#include <algorithm>
#include <vector>

#include "CFeedTranslator.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/oleauto.h"

using platform::ComPtr;

CFeedReceiver::CFeedReceiver(Peer peer)
    : peer_(std::move(peer)), cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CFeedReceiver::~CFeedReceiver() {
  if (cancel_) CloseHandle(cancel_);
}

void CFeedReceiver::CancelPromptWaits() noexcept {
  if (cancel_) SetEvent(cancel_);
}

void CFeedReceiver::RearmPromptWaits() noexcept {
  if (cancel_) ResetEvent(cancel_);
}

void CFeedReceiver::Log(const std::u16string& line) const {
  if (peer_.log) peer_.log(peer_.logPrefix + line);
}

HRESULT CFeedReceiver::AnswerPrompt(const std::u16string& value, bool secret,
                                    const char16_t* promptLine, const char16_t* failureLine) {
  // With a delay the cancel event cuts the wait short; without one it is only polled. Either way a
  // cancelled receiver sends no answer.
  if (const DWORD delay = promptDelay_; delay > 0 && cancel_) {
    inPromptWait_ = true;
    const DWORD waited = platform::WaitForSingleObjectDispatching(cancel_, delay);
    inPromptWait_ = false;
    if (waited == WAIT_OBJECT_0) return E_ABORT;
  } else if (cancel_ && WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) {
    return E_ABORT;
  }
  Log(promptLine);
  const auto& write = secret && peer_.writeSecret ? peer_.writeSecret : peer_.writeString;
  const HRESULT hr = write ? write(value + u"\r\n") : E_FAIL;
  if (FAILED(hr)) {
    Log(failureLine);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CFeedReceiver::ReceiveData(const VARIANT& data) {
  if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return S_FALSE;
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(data.parray, 1, &lower);
  SafeArrayGetUBound(data.parray, 1, &upper);
  // The bounds are inclusive, so 0 and 9 mean 10 bytes. An empty chunk returns here and does not
  // reset the silence counter.
  if (upper < lower) return S_OK;
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(data.parray, &bytes))) return E_FAIL;
  const std::string text(static_cast<const char*>(bytes), static_cast<size_t>(upper - lower + 1));
  SafeArrayUnaccessData(data.parray);
  Idle() = 0;

  std::u16string userName = peer_.userName;
  std::u16string password = peer_.password;
  // A prompt counts only when it is the entire chunk, trailing space included; the credentials are
  // fetched for no other chunk.
  if (peer_.credentials && (text == "Username: " || text == "Password: "))
    peer_.credentials(userName, password);
  if (text == "Username: ") {
    // Asked again after the password, with no banner between: the server
    // did not take the login.
    if ((login_ & LOGIN_PSW) && !(login_ & LOGIN_SUC) && peer_.loginRefused) peer_.loginRefused();
    const HRESULT hr = AnswerPrompt(userName, false, u"getting username prompt!",
                                    u"sending username failed!");
    if (FAILED(hr)) return hr;
    // Assigned rather than or-ed, so a new login drops the old password and success bits: a full
    // login goes 1, 3, 7. A failed answer leaves the state as it was.
    login_ = LOGIN_USN;
    return S_OK;
  }
  if (text == "Password: ") {
    const HRESULT hr = AnswerPrompt(password, true, u"getting password prompt!",
                                    u"sending password failed!");
    if (FAILED(hr)) return hr;
    login_ |= LOGIN_PSW;
    return S_OK;
  }
  if (text.rfind("The Sports Network", 0) == 0) {
    Log(peer_.successLine);
    login_ |= LOGIN_SUC;
    if (peer_.afterBanner) peer_.afterBanner();
    return S_OK;
  }
  buffer_ += text;
  CutMessages();
  return S_OK;
}

namespace {

// How many of the text's last bytes could begin the tag: those are kept, so
// that a tag cut by the read boundary is found when the rest arrives.
size_t PartialTagAtEnd(const std::string& text, const std::string& tag) {
  // Tries the longest candidate first: text ending in "<mes" keeps 4 bytes for "<message>". A
  // whole tag need not be tried, because the caller has already searched for it.
  for (size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length) {
    if (text.compare(text.size() - length, length, tag, 0, length) == 0) return length;
  }
  return 0;
}

}  // namespace

// Loops until no whole message is left. On return buffer_ is empty, holds a possible beginning of
// a start tag, or begins with an open message whose searched length is in closeScan_.
void CFeedReceiver::CutMessages() {
  static const std::string kOpen = "<message>";
  static const std::string kClose = "</message>";
  size_t position = 0;
  while (true) {
    size_t start = 0;
    size_t from = 0;
    if (closeScan_ > 0) {
      // The buffer starts with the open message; resume where the last
      // search stopped, less what a straddling end tag could have begun.
      from = std::max(kOpen.size(), closeScan_ - std::min(closeScan_, kClose.size() - 1));
      // The end tag has 10 bytes, so a mark of 100 resumes the search at 91, and never inside the
      // 9-byte start tag. The mark is cleared because it holds for the first message only.
      closeScan_ = 0;
    } else {
      start = buffer_.find(kOpen, position);
      if (start == std::string::npos) {
        // Messages already cut are erased here or at the next open message, not one by one; until
        // then position steps over them.
        buffer_.erase(0, buffer_.size() - PartialTagAtEnd(buffer_, kOpen));
        return;
      }
      from = start + kOpen.size();
    }
    const size_t end = buffer_.find(kClose, from);
    if (end == std::string::npos) {
      // Moves the open message to the front, which the resumed search depends on when it leaves
      // start at 0.
      buffer_.erase(0, start);
      if (buffer_.size() > kMaxPendingMessage) {
        buffer_.clear();
        if (!dropLogged_) {
          Log(u"unterminated message over 16 MiB dropped");
          dropLogged_ = true;
        }
        return;
      }
      closeScan_ = buffer_.size();
      return;
    }
    const size_t stop = end + kClose.size();
    const std::string message = buffer_.substr(start, stop - start);
    // Advanced before the filters below, so that a skipped or failed message is not cut again.
    position = stop;
    const bool news = message.find("<category>News</category>") != std::string::npos;
    // News is dropped unless the peer supplies the switch and it returns true.
    if (news && !(peer_.newsEnabled && peer_.newsEnabled())) continue;
    if (!peer_.translator) continue;
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    // The framework's one rule for feed bytes: the provider's messages carry
    // no byte-order mark or UTF-8 declaration and read as Windows-1252.
    const std::u16string wide = DecodeFeedText(message);
    if (FAILED(peer_.translator->TranslateMessage(wide.c_str(), documents))) {
      Log(u"a message could not be translated");
      continue;
    }
    for (const auto& document : documents) {
      // A client is required even when the peer's own store does the work.
      if (!peer_.client) continue;
      const HRESULT hr = peer_.store ? peer_.store(document.Get())
                                     : peer_.client->PersistDocument(document.Get());
      // A failed store is only logged, and the remaining documents are still tried.
      if (FAILED(hr)) Log(u"storing a translated message failed: " + HexCode(hr));
    }
  }
}
