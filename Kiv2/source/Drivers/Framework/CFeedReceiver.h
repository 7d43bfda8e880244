// CFeedReceiver: the receive path of a feed stream. It answers the feed's
// login prompts, then cuts the received text into <message> ... </message>
// pieces, translates each and stores the results. The driver object gives
// it the stream's line writer, its log, the login, the news switch, the
// translator and the client.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/oleauto.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class CFeedTranslator;
class CSportsDBClient;

class CFeedReceiver {
 public:
  // The login progress (a driver's type library may name the same bits).
  enum Login : LONG { LOGIN_USN = 1, LOGIN_PSW = 2, LOGIN_SUC = 4 };

  // The largest pending message kept while its end has not arrived: above
  // it the buffer is dropped (one log line), so a feed that never ends a
  // message cannot grow it without bound.
  static constexpr size_t kMaxPendingMessage = 16u * 1024u * 1024u;

  struct Peer {
    // Writes a text to the feed stream (WriteString).
    std::function<HRESULT(const std::u16string& text)> writeString;
    // Writes a level-1 line to the driver log.
    std::function<void(const std::u16string& line)> log;
    std::u16string userName;
    std::u16string password;  // never logged
    // When set, the user name and password are read at each prompt (so a
    // changed setting answers the next login) instead of the two above.
    std::function<void(std::u16string& userName, std::u16string& password)> credentials;
    // When set, writes the password line (a stream that must not show it
    // in its monitor); otherwise writeString.
    std::function<HRESULT(const std::u16string& text)> writeSecret;
    std::function<bool()> newsEnabled;
    CFeedTranslator* translator = nullptr;
    CSportsDBClient* client = nullptr;
    // When set, stores one translated document in place of the client's
    // PersistDocument (a driver that must look at what is stored first).
    std::function<HRESULT(IXMLDOMDocument* document)> store;
    // The driver's texts: the start of every log line and the banner's line.
    std::u16string logPrefix = u"CSTATSDriver(ReceiveData): ";
    std::u16string successLine = u"Login to STATS Server succeeded!";
    // Run after the banner was recognised.
    std::function<void()> afterBanner;
    // Run when the server asks for the user name again after the password
    // was answered, before any banner: the login was refused.
    std::function<void()> loginRefused;
    // The driver's silence counter, reset by every chunk; null: the
    // receiver's own.
    std::atomic<LONG>* idleCounter = nullptr;
  };

  explicit CFeedReceiver(Peer peer);
  ~CFeedReceiver();
  CFeedReceiver(const CFeedReceiver&) = delete;
  CFeedReceiver& operator=(const CFeedReceiver&) = delete;

  // One "data received" event's parameter: VT_ARRAY | VT_UI1 of feed bytes,
  // kept as bytes until a message is whole, which DecodeFeedText then reads.
  // S_FALSE for any other parameter.
  HRESULT ReceiveData(const VARIANT& data);

  LONG LoginState() const noexcept { return login_; }
  // A new connection starts its login again.
  void ResetLogin() noexcept { login_ = 0; }
  LONG IdleCount() const noexcept { return Idle(); }
  void SetIdleCount(LONG count) noexcept { Idle() = count; }
  // The wait before answering a prompt (two seconds; tests use 0).
  void SetPromptDelay(DWORD milliseconds) noexcept { promptDelay_ = milliseconds; }
  size_t PendingBytes() const noexcept { return buffer_.size(); }
  // Ends a prompt wait under way (and every later one) without an answer,
  // so a stopping worker is not held for the prompt delay; Rearm allows
  // them again for the next connection.
  void CancelPromptWaits() noexcept;
  void RearmPromptWaits() noexcept;
  // Whether the worker is inside a prompt's wait now.
  bool InPromptWait() const noexcept { return inPromptWait_; }

 private:
  HRESULT AnswerPrompt(const std::u16string& value, bool secret, const char16_t* promptLine,
                       const char16_t* failureLine);
  std::atomic<LONG>& Idle() const noexcept { return peer_.idleCounter ? *peer_.idleCounter : idle_; }
  void CutMessages();
  void Log(const std::u16string& line) const;

  Peer peer_;
  std::string buffer_;  // the feed's bytes as received
  // Read by the housekeeping's thread while the worker receives.
  std::atomic<LONG> login_{0};
  mutable std::atomic<LONG> idle_{0};
  std::atomic<DWORD> promptDelay_{2000};
  std::atomic<bool> inPromptWait_{false};
  bool dropLogged_ = false;
  HANDLE cancel_ = nullptr;  // manual reset
  // Where the search for the end tag resumes in buffer_, which starts with
  // "<message>" whenever this is above zero: a read appends at most a few
  // kilobytes to a pending message of up to 16 MiB, so only the new bytes
  // (and the tail an end tag could straddle) are searched again.
  size_t closeScan_ = 0;
};
