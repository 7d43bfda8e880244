/*
 * Runs HTTP and FTP transfers over libcurl for one connection object. Open stores the address,
 * login and proxy choice, Connect makes the libcurl handles, and Perform sets the shared options,
 * lets its caller add more and runs the transfer; the file and request methods are built on
 * Perform. handleMutex_ guards the handles and the busy and pending flags: a close during a
 * transfer only marks them, and the thread that ran the transfer frees them afterwards. Perform
 * reports the HTTP status without judging it, so its callers decide whether an answer counts as
 * success. Failing local file steps are tried up to three times, with a pause that a cancel cuts
 * short.
 */
#include "CZLInetConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "FileUtilities.h"
#include "InetProxy.h"
#include "platform/codepage.h"
#include "platform/curlglobal.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/unicode.h"

namespace {

constexpr char kAgent[] = "CZLInetConnection";

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns null on failure and leaves the old list whole, so the list still owns
// it then. On success the head is usually the same pointer: release must come before reset, or
// reset would free the nodes just extended.
bool Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Reports all bytes as taken, since a smaller count would end the transfer with a write error.
// Without a write function libcurl would print the answer to standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool IsTokenChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u"!#$%&'*+-.^_`|~").find(c) != std::u16string_view::npos;
}

// An empty text is no token, which refuses an empty verb and a header line that begins with its
// colon.
bool IsToken(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

bool Is2xx(long status) { return status >= 200 && status <= 299; }

std::u16string Text(LPCOLESTR text) { return text ? std::u16string(text) : std::u16string(); }

// The header lines of the "Headers" text, each checked: "Name: value" with a
// token name, no NUL, no lone CR or LF, every character in Windows-1252.
bool ParseHeaders(std::u16string_view headers, std::vector<std::string>& lines, bool& contentType) {
  size_t begin = 0;
  // The end itself is a valid start, so a text ending in a line break just gives one more empty
  // line. For "A: 1\r\nB: 2" (10 characters) the first line ends at 4 and the next begins at 6;
  // that one ends at 10, begin becomes 12 and the loop stops.
  while (begin <= headers.size()) {
    size_t end = headers.find(u"\r\n", begin);
    if (end == std::u16string_view::npos) end = headers.size();
    const std::u16string_view line = headers.substr(begin, end - begin);
    begin = end + 2;
    if (line.empty()) continue;
    // The name must be a token right up to the colon, so "A : 1" is refused for its space.
    const size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos || !IsToken(line.substr(0, colon))) return false;
    // Splitting took out the CR LF pairs, so a CR or LF found here stands alone. It could end the
    // header line early in the request.
    for (char16_t c : line)
      if (c == 0 || c == u'\r' || c == u'\n') return false;
    bool unmappable = false;
    // A character without a Windows-1252 form refuses the whole text instead of going out as a
    // substitute.
    std::string ansi = platform::WideToAnsi(line, &unmappable);
    if (unmappable) return false;
    std::u16string name(line.substr(0, colon));
    // Header names compare without case; only the copy is lowered, and the line is sent as the
    // caller wrote it.
    for (auto& c : name)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (name == u"content-type") contentType = true;
    lines.push_back(std::move(ansi));
  }
  return true;
}

// Reads from a memory body or a local file for an upload.
struct UploadSource {
  // When set, it is used instead of the file. Neither the body nor the file handle is owned here;
  // both must last until the transfer returns.
  const std::vector<BYTE>* memory = nullptr;
  size_t offset = 0;
  HANDLE file = nullptr;
  std::function<void()> pause;
  // Lets HttpFile report a failed local read as E_FAIL, even when a cancel came at the same time.
  bool readFailed = false;
};

// Returns how many bytes were put into the buffer; 0 tells libcurl that the upload has ended.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<UploadSource*>(user);
  const size_t room = size * count;
  if (source->memory) {
    // Once the offset reaches the end this gives 0, which ends the upload.
    const size_t n = std::min(room, source->memory->size() - source->offset);
    if (n) std::memcpy(buffer, source->memory->data() + source->offset, n);
    source->offset += n;
    return n;
  }
  // A failed read is tried three times with two pauses between. One read takes at most 1 MiB (1 <<
  // 20 bytes), and a successful read of 0 bytes is the end of the file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD read = 0;
    if (ReadFile(source->file, buffer, static_cast<DWORD>(std::min<size_t>(room, 1u << 20)), &read,
                 nullptr))
      return read;
    if (attempt < 2) source->pause();
  }
  source->readFailed = true;
  // Aborting keeps a short body from passing as a complete one.
  return CURL_READFUNC_ABORT;
}

// What the progress callback of one transfer looks at.
struct CancelWatch {
  // Points at the connection's own flag, so what the callback stores there is seen by Perform when
  // the transfer has returned.
  std::atomic<bool>* flag;
  HANDLE event;
};

// A signalled event is copied into the flag, so the transfer stays cancelled even if the event is
// reset before the next look. The wait has a timeout of 0 and never blocks.
bool Cancelled(CancelWatch* watch) {
  if (watch->event && WaitForSingleObject(watch->event, 0) == WAIT_OBJECT_0) watch->flag->store(true);
  return watch->flag->load();
}

// Any non-zero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return Cancelled(static_cast<CancelWatch*>(user)) ? 1 : 0;
}

// How often a transfer looks at its cancel flag and event while nothing
// happens on its sockets. libcurl's own progress calls slow down to one a
// second then, so a Close waited that long for a silent server. Cancel and
// a close of the handles wake the wait at once; the slice bounds how late
// the cancel event alone is seen.
constexpr int kCancelSlice = 100;

// One transfer on `easy` through the connection's multi handle (which keeps
// the open connections between transfers): the cancel watch is looked at
// every kCancelSlice milliseconds at the latest, as well as by libcurl.
CURLcode RunTransfer(CURLM* multi, CURL* easy, CancelWatch* watch) {
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) return curl_easy_perform(easy);
  CURLcode result = CURLE_OK;
  int running = 1;
  for (;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // No transfer is left running, so the result waits in the message queue. This test comes
    // before the cancel test: a transfer that has just finished keeps its own result.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      break;
    }
    if (Cancelled(watch)) {
      // The same code as an abort through Progress, so Perform turns both into E_ABORT.
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns on socket activity, on curl_multi_wakeup, or when the slice is over.
    if (curl_multi_poll(multi, nullptr, 0, kCancelSlice, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // Reached from each way out of the loop: the handle must leave the multi handle before it can be
  // added again or freed. The open connections stay with the multi handle for the next transfer.
  curl_multi_remove_handle(multi, easy);
  return result;
}

// The folder part of a path: "/srv/a.xml" gives "/srv", "/a.xml" gives "/", and "a.xml" gives ".".
std::u16string FolderOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  if (slash == std::u16string_view::npos) return u".";
  if (slash == 0) return std::u16string(path.substr(0, 1));
  return std::u16string(path.substr(0, slash));
}

}  // namespace

CZLInetConnection::CZLInetConnection() = default;

// While a transfer runs, both calls only mark the handles, so the object must not be destroyed
// before Perform has returned.
CZLInetConnection::~CZLInetConnection() {
  CloseConnectionHandle();
  CloseInternetHandle();
}

std::u16string CZLInetConnection::GetSchemePrefix() const { return u"http://"; }

// A handle marked for closing counts as gone at once, although the running transfer still uses it.
BOOL CZLInetConnection::HasInternetHandle() const {
  std::lock_guard lock(handleMutex_);
  return internet_ && !closeInternetPending_;
}

BOOL CZLInetConnection::HasConnectionHandle() const {
  std::lock_guard lock(handleMutex_);
  return easy_ && !closeConnectionPending_;
}

// Closing twice is harmless: without a handle it returns TRUE and does nothing. While a transfer
// runs it cancels that transfer and returns without waiting for its end.
BOOL CZLInetConnection::CloseConnectionHandle() {
  std::lock_guard lock(handleMutex_);
  if (!easy_) return TRUE;
  if (busy_) {
    // The request's thread frees it when its transfer returns.
    closeConnectionPending_ = true;
    cancel_ = true;
    WakePauses();
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  } else {
    // The easy handle goes before the multi handle, the order libcurl asks for. No transfer is
    // running, so RunTransfer has already taken the easy handle out.
    curl_easy_cleanup(static_cast<CURL*>(easy_));
    easy_ = nullptr;
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    multi_ = nullptr;
  }
  return TRUE;
}

BOOL CZLInetConnection::CloseInternetHandle() {
  // Connection handles go first, because they need the global libcurl scope that internet_ holds.
  // The call takes handleMutex_ itself and so stands before the lock.
  CloseConnectionHandle();
  std::lock_guard lock(handleMutex_);
  // The scope has to outlast a running transfer; ReleaseIfClosed drops it later.
  if (busy_ && internet_) closeInternetPending_ = true;
  else internet_.reset();
  return TRUE;
}

// Carries out the closes that were put off during a transfer. Perform calls it after clearing
// busy_, and Connect before it stores new handles, which a leftover mark would make look closed.
// The connection handles again go before the scope.
void CZLInetConnection::ReleaseIfClosed() {
  std::lock_guard lock(handleMutex_);
  if (busy_) return;
  if (closeConnectionPending_) {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    easy_ = nullptr;
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    multi_ = nullptr;
    closeConnectionPending_ = false;
  }
  if (closeInternetPending_) {
    internet_.reset();
    closeInternetPending_ = false;
  }
}

// The wake ends the running transfer's wait on its sockets at once: a
// server that holds its answer half-sent would otherwise keep the caller
// until the next cancel slice. The multi handle is freed only while no
// transfer runs, under the same lock.
void CZLInetConnection::Cancel() {
  std::lock_guard lock(handleMutex_);
  cancel_ = true;
  WakePauses();
  if (busy_ && multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// A pause between two attempts gives way to a cancel and to the stop of the
// stream that owns the connection: a retry during a Disconnect or a close
// fails at once instead of holding it (and whoever waits for it) for its
// pauses. A cancel wakes the pause; the owner's stop event is looked at
// every few milliseconds.
void CZLInetConnection::Pause() const {
  // A sleep_ function replaces the whole wait, so neither the cancel flag nor the event is looked
  // at in that case.
  if (sleep_) {
    sleep_(300);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // The lock is held from the look at cancel_ until wait_for gives it up. A canceller sets the
  // flag first and then needs this lock to notify, so its wake cannot fall between the look and
  // the wait.
  std::unique_lock lock(pauseMutex_);
  for (;;) {
    if (cancel_.load()) return;
    if (cancelEvent_ && WaitForSingleObject(cancelEvent_, 0) == WAIT_OBJECT_0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    // The stop event does not notify the condition variable, hence the short slices. The last one
    // is cut to what remains: after 295 of the 300 milliseconds it waits 5.
    pauseWake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                  until - now, std::chrono::milliseconds(10)));
  }
}

// Called with handleMutex_ held, so the order is handleMutex_ before pauseMutex_. Code that holds
// pauseMutex_ must not ask for handleMutex_.
void CZLInetConnection::WakePauses() {
  std::lock_guard lock(pauseMutex_);
  pauseWake_.notify_all();
}

void CZLInetConnection::SetLastError(std::string text) {
  lastError_ = platform::Utf8ToUtf16(text);
}

// Not only for log lines: the HTTP methods also send their requests to this URL.
std::string CZLInetConnection::AddressForLog() const { return WireUrl(cracked_); }

// Contacts no server; the first transfer connects. Null arguments become empty strings. After a
// failure on an object without a running transfer internet_ is empty, so a later transfer gets
// E_HANDLE from Connect.
HRESULT CZLInetConnection::Open(LPCOLESTR url, LPCOLESTR user, LPCOLESTR password) {
  url_ = Text(url);
  user_ = Text(user);
  password_ = Text(password);
  CloseConnectionHandle();
  CloseInternetHandle();
  HRESULT hr = ReadProxySettings();
  if (FAILED(hr)) return hr;
  hr = CrackUrl(url_.c_str());
  if (FAILED(hr)) return hr;
  // Made and checked before it is stored, so internet_ never holds a scope whose set-up failed.
  auto scope = std::make_unique<platform::CurlGlobalScope>(CURL_GLOBAL_DEFAULT);
  if (scope->Result() != 0) return E_FAIL;
  std::lock_guard lock(handleMutex_);
  internet_ = std::move(scope);
  return S_OK;
}

HRESULT CZLInetConnection::ReadProxySettings() {
  platform::SystemProxySettings settings;
  const HRESULT hr = platform::ReadSystemProxySettings(settings);
  if (FAILED(hr)) return hr;
  proxyBypass_ = settings.bypass;
  // The prefix comes from a virtual method, so a derived class gets the proxy for its own scheme.
  // An empty result means a direct connection.
  proxyText_ = ChooseProxy(settings.accessType, settings.proxy, GetSchemePrefix());
  useProxy_ = !proxyText_.empty();
  if (useProxy_ && IsFtpObject()) {
    // An "ftp://" proxy names an FTP gateway, which libcurl cannot use.
    PlatformLog(platform::LogLevel::Info,
                "Internet connection: the proxy set for ftp is not used; FTP transfers connect "
                "directly");
    useProxy_ = false;
  }
  return S_OK;
}

HRESULT CZLInetConnection::CrackUrl(LPCOLESTR url) {
  if (!url) return E_INVALIDARG;
  // Parsed into a local first: a bad URL leaves cracked_ and service_ as they were.
  InetUrl cracked;
  const HRESULT hr = CrackInetUrl(url, cracked);
  if (FAILED(hr)) return hr;
  cracked_ = std::move(cracked);
  service_ = cracked_.service;
  return S_OK;
}

// Replaces the handles with new ones. For HTTP nothing is sent yet, so S_OK says nothing about the
// server; for FTP it means that the login worked.
HRESULT CZLInetConnection::Connect() {
  {
    std::lock_guard lock(handleMutex_);
    if (!internet_ || closeInternetPending_) return E_HANDLE;
  }
  CloseConnectionHandle();
  ReleaseIfClosed();
  // The handles are made outside the lock and stored together under it, so other threads see both
  // or neither.
  CURL* easy = curl_easy_init();
  if (!easy) return E_FAIL;
  // Without a multi handle a transfer runs as before, cancelled at libcurl's pace.
  CURLM* multi = curl_multi_init();
  {
    std::lock_guard lock(handleMutex_);
    easy_ = easy;
    multi_ = multi;
  }
  // Decided once for the host given to Open, and kept for the transfers until the next Connect.
  directForHost_ = !useProxy_ || BypassMatches(proxyBypass_, cracked_.host);
  if (service_ != INTERNET_SERVICE_FTP) return S_OK;
  // FTP logs in at once, so an unreachable server or a refused login fails
  // here; the control connection stays open for the operations that follow.
  InetUrl root = cracked_;
  // The login uses the root folder and asks for no body, so it does not depend on whether the real
  // path exists.
  root.wirePath = "/";
  // The last argument keeps Perform from calling Connect again. If another thread closes the
  // handle in between, Perform fails instead of starting over.
  const HRESULT hr = Perform(WireUrl(root), [](void* e) { curl_easy_setopt(e, CURLOPT_NOBODY, 1L); },
                             nullptr, true);
  if (FAILED(hr)) {
    CloseConnectionHandle();
    // A cancel stays recognisable as E_ABORT; other errors become E_FAIL.
    return hr == E_ABORT ? E_ABORT : E_FAIL;
  }
  return S_OK;
}

// Runs one transfer and returns S_OK when libcurl completed it, whatever the HTTP status: a 404 is
// S_OK here with 404 in responseCode. E_ABORT means cancelled. The configure function runs on this
// thread, just before the transfer starts.
HRESULT CZLInetConnection::Perform(const std::string& url,
                                   const std::function<void(void* easy)>& configure,
                                   long* responseCode, bool connecting) {
  // Connects on demand, so callers need no Connect of their own, also after a close.
  if (!connecting && (!HasInternetHandle() || !HasConnectionHandle())) {
    const HRESULT hr = Connect();
    if (FAILED(hr)) return hr;
  }
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(handleMutex_);
    // Looked at again under the lock, because another thread may have closed the handle since the
    // test above.
    if (!easy_ || closeConnectionPending_) return E_FAIL;
    easy = static_cast<CURL*>(easy_);
    multi = static_cast<CURLM*>(multi_);
    // From here a close only marks the handles, which keeps the two raw pointers valid until busy_
    // is cleared.
    busy_ = true;
    cancel_ = false;
  }
  // Lives on this stack, while the easy handle may outlive the call; the option is therefore taken
  // back after the transfer.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Reset keeps the handle's open connections, and clears the handle's
  // defaults: a cancel during a slow name look-up must not make the
  // removal below wait for the resolver.
  curl_easy_reset(easy);
  platform::CurlSetHandleDefaults(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which do not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  const bool ftp = service_ == INTERNET_SERVICE_FTP;
  // One scheme only: a URL of the other kind is refused by libcurl itself.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, ftp ? "ftp" : "http");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
  // Three limits work together: the time to connect, a stall of stallSeconds at less than 1 byte a
  // second, and the length of the whole request.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits_.requestSeconds);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
  CancelWatch watch{&cancel_, cancelEvent_};
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
  // Credentials only through their own options, never inside a URL.
  const std::string user = platform::WideToAnsi(user_);
  const std::string password = platform::WideToAnsi(password_);
  if (!user_.empty()) curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
  if (!password_.empty()) curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
  std::string proxy;
  if (ftp) {
    // "-" selects active mode with the default local address: the server connects back for the
    // data. NOCWD puts the full path into the command instead of changing folders first.
    curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  } else {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
    if (!user_.empty() || !password_.empty())
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    // Stays empty for FTP and for hosts on the bypass list.
    if (!directForHost_) proxy = platform::Utf16ToUtf8(proxyText_);
  }
  // An empty proxy keeps libcurl from reading the environment itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // Runs after the common options, so a caller can replace them, such as Discard with its own
  // write function.
  if (configure) configure(easy);

  const CURLcode code = RunTransfer(multi, easy, &watch);
  long response = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
  // Read while busy_ is still set, because the next Perform clears the flag.
  const bool cancelled = cancel_.load();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  {
    std::lock_guard lock(handleMutex_);
    busy_ = false;
  }
  // This may free the handles if a close came meanwhile, so easy and multi must not be used after
  // it.
  ReleaseIfClosed();
  if (responseCode) *responseCode = response;
  lastCurlCode_ = static_cast<int>(code);
  if (code == CURLE_OK) return S_OK;
  // The buffer holds the more exact text when libcurl filled it; otherwise the general text for
  // the code is used.
  std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  SetLastError(text + " (" + url + ")");
  // The code alone is not enough: ReadUpload's abort after a failed read ends with the same one,
  // and without a cancel that is a plain failure.
  if (code == CURLE_ABORTED_BY_CALLBACK && cancelled) return E_ABORT;
  return E_FAIL;
}

// Tries three times with two pauses, so a file held briefly by another process can still be
// opened. The caller closes the handle; after the last failure it gets INVALID_HANDLE_VALUE.
HANDLE CZLInetConnection::OpenWithRetry(LPCOLESTR path, DWORD access, DWORD share,
                                        DWORD disposition) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE file = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (attempt < 2) Pause();
  }
  return INVALID_HANDLE_VALUE;
}

// Clears the read-only attribute, so that an existing target can be replaced. A missing file or
// folder counts as success, since there is nothing to clear; other errors are tried again.
HRESULT CZLInetConnection::MakeWritable(LPCOLESTR path) {
  if (!path || !*path) return E_POINTER;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_OK;
    } else if (!(attributes & FILE_ATTRIBUTE_READONLY) ||
               SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
      return S_OK;
    }
    if (attempt < 2) Pause();
  }
  return E_FAIL;
}

namespace {

// The staging file of one download and its state.
struct Download {
  // Set by the configure function of DownloadToFile; WriteDownload needs it to ask for the status.
  CURL* easy = nullptr;
  bool http = true;
  std::u16string folder;
  std::u16string tempPath;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  // libcurl reports a refused write the same way whatever the cause, so these two flags tell
  // DownloadToFile which one it was.
  bool overLimit = false;
  bool localFailure = false;
  std::function<bool(const char*, size_t)> write;  // the bytes to the file
  std::function<bool()> create;                      // makes the staging file
};

// Takes one piece of the answer. Returning 0 for a piece that has bytes makes libcurl stop with a
// write error.
size_t WriteDownload(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const size_t n = size * count;
  if (download->http) {
    long status = 0;
    curl_easy_getinfo(download->easy, CURLINFO_RESPONSE_CODE, &status);
    // Reported as taken, so the transfer runs to its end and the caller still learns the status.
    if (!Is2xx(status)) return n;  // an error page, never kept
  }
  // Tested before writing, so the file never passes the limit. With a limit of 100 and 90 written,
  // 10 more bytes fit and 11 stop the download.
  if (download->written + n > download->limit) {
    download->overLimit = true;
    return 0;
  }
  // The staging file is made with the first bytes to keep, so a refused request leaves no file
  // behind.
  if (download->file == INVALID_HANDLE_VALUE && !download->create()) {
    download->localFailure = true;
    return 0;
  }
  if (!download->write(data, n)) {
    download->localFailure = true;
    return 0;
  }
  download->written += n;
  return n;
}

}  // namespace

// The data goes to a staging file in the target's own folder, and a rename puts it in place at the
// end. The old target stays whole until the download is complete, and source and target of the
// rename share a folder.
HRESULT CZLInetConnection::DownloadToFile(LPCOLESTR localPath, const std::string& url, bool http) {
  Download download;
  download.http = http;
  download.folder = FolderOf(localPath);
  download.limit = limits_.maxFileBytes;
  download.create = [&]() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      WCHAR name[MAX_PATH + 1] = {};
      // With 0 as its number the call picks a free name and creates the file, which CreateFileW
      // then opens. If the opening fails, that empty file must be deleted again.
      if (GetTempFileNameW(download.folder.c_str(), u"ZLS", 0, name) != 0) {
        download.tempPath = name;
        download.file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (download.file != INVALID_HANDLE_VALUE) return true;
        DeleteFileW(name);
        download.tempPath.clear();
      }
      if (attempt < 2) Pause();
    }
    return false;
  };
  download.write = [&](const char* data, size_t n) {
    while (n > 0) {
      // WriteFile counts in a DWORD, so a piece is at most 1 GiB.
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
      DWORD done = 0;
      bool ok = false;
      for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = (write_ ? write_(download.file, data, piece, &done)
                     : WriteFile(download.file, data, piece, &done, nullptr)) &&
             done == piece;
        if (!ok && attempt < 2) Pause();
      }
      if (!ok) return false;
      data += piece;
      n -= piece;
    }
    return true;
  };

  long status = 0;
  HRESULT hr = Perform(
      url,
      [&](void* e) {
        download.easy = static_cast<CURL*>(e);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteDownload);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &download);
        // Lets libcurl refuse a file whose announced size is too large; WriteDownload catches one
        // that announces no size. The option is signed, hence the cap at INT64_MAX.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(
                             limits_.maxFileBytes, static_cast<std::uint64_t>(INT64_MAX))));
        if (http) {
          curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
          // Follows at most five redirects, and only to http URLs.
          curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
          curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
          curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        } else {
          // Binary mode: line ends arrive unchanged.
          curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
        }
      },
      &status);
  if (SUCCEEDED(hr) && http && !Is2xx(status)) {
    SetLastError("HTTP status " + std::to_string(status) + " (" + url + ")");
    hr = E_FAIL;
  }
  // An empty answer brings no bytes and so made no staging file. Making one here lets an empty
  // download replace the target too.
  if (SUCCEEDED(hr) && download.file == INVALID_HANDLE_VALUE && !download.create()) hr = E_FAIL;
  if (download.file != INVALID_HANDLE_VALUE) CloseHandle(download.file);
  // libcurl's own refusal counts as over the limit as well. lastCurlCode_ is looked at only after
  // a failure.
  if (download.overLimit || (FAILED(hr) && lastCurlCode_ == CURLE_FILESIZE_EXCEEDED)) {
    PlatformLog(platform::LogLevel::Warning,
                "Internet connection: the download from " + url + " is over the limit of " +
                    std::to_string(limits_.maxFileBytes) + " bytes and was dropped");
    hr = E_FAIL;
  }
  // Comes after Perform has set its text, so the real cause replaces libcurl's general write
  // error.
  if (download.localFailure) {
    SetLastError("the local copy could not be written (" + url + ")");
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    const auto from = platform::NativePath(download.tempPath.c_str());
    const auto to = platform::NativePath(localPath);
    // The rename replaces an existing target in one step. The staging name is gone then, so the
    // clean-up below is skipped.
    if (from && to && std::rename(from->c_str(), to->c_str()) == 0) return S_OK;
    SetLastError("the local copy could not be replaced (" + url + ")");
    hr = E_FAIL;
  }
  // Each failure after the staging file was made ends here, so no partial file is left under its
  // temporary name unless the deletion fails too.
  if (!download.tempPath.empty())
    DeleteFileWithRetry(download.tempPath.c_str(), [this](DWORD) { Pause(); });
  return hr;
}

// Sends one HTTP request and appends the body of a 2xx answer to the response. The verb, headers
// and body pointer are checked before anything is sent. On failure the response is left untouched.
HRESULT CZLInetConnection::SendRequest(LPCOLESTR verb, const BYTE* body, DWORD length,
                                       std::vector<BYTE>* response,
                                       std::u16string_view headers) {
  const std::u16string verbText = Text(verb);
  if (!IsToken(verbText)) return E_INVALIDARG;
  std::vector<std::string> lines;
  bool contentType = false;
  if (!ParseHeaders(headers, lines, contentType)) return E_INVALIDARG;
  if (length && !body) return E_POINTER;
  if (IsFtpObject() || service_ != INTERNET_SERVICE_HTTP) return E_FAIL;

  Slist list;
  for (const std::string& line : lines)
    if (!Append(list, line)) return E_OUTOFMEMORY;
  // A name without a value removes the header that libcurl would add itself, so a larger body is
  // sent without waiting for a "100 Continue".
  if (!Append(list, "Expect:")) return E_OUTOFMEMORY;
  const std::string method = platform::Utf16ToUtf8(verbText);
  // Compared with case: "get" is not a plain GET and goes out as a custom verb, without following
  // redirects. A GET with a body takes that way too.
  const bool plainGet = method == "GET" && length == 0;
  const bool head = method == "HEAD";
  // libcurl would label the body as form data; without a type from the caller no Content-Type is
  // sent.
  if (!plainGet && !head && !contentType && !Append(list, "Content-Type:")) return E_OUTOFMEMORY;

  struct Answer {
    CURL* easy = nullptr;
    std::vector<BYTE> bytes;
    std::uint64_t limit = 0;
    bool overLimit = false;
  } answer;
  answer.limit = limits_.maxBodyBytes;
  auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* a = static_cast<Answer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(a->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!Is2xx(status)) return n;
    curl_off_t announced = -1;
    curl_easy_getinfo(a->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // An announced length over the limit stops the answer before anything is stored. The second
    // test catches answers that announce no length (-1) or send more.
    if ((announced > 0 && static_cast<std::uint64_t>(announced) > a->limit) ||
        a->bytes.size() + n > a->limit) {
      a->overLimit = true;
      return 0;
    }
    // Reserves once, on the first piece, and only after the limit test has passed the announced
    // length.
    if (a->bytes.empty() && announced > 0) a->bytes.reserve(static_cast<size_t>(announced));
    a->bytes.insert(a->bytes.end(), data, data + n);
    return n;
  };
  static const char kEmpty[] = "";
  long status = 0;
  const std::string url = AddressForLog();
  HRESULT hr = Perform(
      url,
      [&](void* e) {
        answer.easy = static_cast<CURL*>(e);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
        if (plainGet) {
          curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
          curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
          curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
          curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        } else if (head) {
          curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
          // The length is given explicitly, so a body may contain zero bytes.
          curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
          // libcurl keeps this pointer and copies nothing, so the body must last until Perform
          // returns. An empty body still needs a non-null pointer, or libcurl would ask a read
          // function for the data.
          curl_easy_setopt(e, CURLOPT_POSTFIELDS, body ? reinterpret_cast<const char*>(body) : kEmpty);
          // Replaces only the verb; the request is otherwise handled as a POST.
          curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
      },
      &status);
  // Tested before hr, because stopping the answer also made Perform fail and the log should name
  // the limit.
  if (answer.overLimit) {
    PlatformLog(platform::LogLevel::Warning,
                "Internet connection: the answer from " + url + " is over the limit of " +
                    std::to_string(limits_.maxBodyBytes) + " bytes and was dropped");
    return E_FAIL;
  }
  if (FAILED(hr)) return hr;
  if (!Is2xx(status)) {
    SetLastError("HTTP status " + std::to_string(status) + " (" + url + ")");
    return E_FAIL;
  }
  if (response) response->insert(response->end(), answer.bytes.begin(), answer.bytes.end());
  return S_OK;
}

HRESULT CZLInetConnection::GetFile(LPCOLESTR localPath) {
  if (!localPath || !*localPath) return E_POINTER;
  if (IsFtpObject() || service_ != INTERNET_SERVICE_HTTP) return E_FAIL;
  // The results of these two steps are not looked at: if the folder or the file cannot be used,
  // the download fails when it creates or renames its staging file.
  CreatePathDirectories(localPath);
  MakeWritable(localPath);
  return DownloadToFile(localPath, AddressForLog(), true);
}

// Sends a PUT with a body, or another verb without one. The size is used only for a PUT. The
// status goes back unjudged, since PutFile ignores it for its DELETE.
HRESULT CZLInetConnection::HttpFile(const char* verb, const std::vector<BYTE>* wholeBody,
                                    HANDLE file, std::uint64_t size, long* status) {
  Slist list;
  if (!Append(list, "Expect:")) return E_OUTOFMEMORY;
  UploadSource source;
  source.memory = wholeBody;
  source.file = file;
  source.pause = [this] { Pause(); };
  const bool upload = std::strcmp(verb, "PUT") == 0;
  const HRESULT hr = Perform(
      AddressForLog(),
      [&](void* e) {
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
        if (upload) {
          curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
          curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
          curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadUpload);
          curl_easy_setopt(e, CURLOPT_READDATA, &source);
        } else {
          curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb);
        }
      },
      status);
  // A failed local read goes before Perform's own result.
  if (source.readFailed) return E_FAIL;
  return hr;
}

// Uploads in two steps, a DELETE of the old file and then a PUT. With both user and password set,
// the file is read into memory beforehand; otherwise ReadUpload takes it from the open handle as
// the transfer asks for it.
HRESULT CZLInetConnection::PutFile(LPCOLESTR localPath) {
  if (!localPath || !*localPath) return E_POINTER;
  if (IsFtpObject() || service_ != INTERNET_SERVICE_HTTP) return E_FAIL;
  const bool whole = !user_.empty() && !password_.empty();
  // OPEN_ALWAYS creates a missing file as an empty one, so a missing name is not an error at this
  // point.
  HANDLE file = OpenWithRetry(localPath, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  // Closes the handle on each return below; it has to stay open through the PUT, which may read
  // from it.
  struct Closer {
    HANDLE file;
    ~Closer() { CloseHandle(file); }
  } closer{file};
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // INVALID_FILE_SIZE can also be the low half of a real size, so the error code decides.
  if (low == INVALID_FILE_SIZE && ::GetLastError() != ERROR_SUCCESS) return E_INVALIDARG;
  // With high 1 and low 5 the size is 4294967301 bytes.
  const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
  // An empty file without a full login sends neither request, so the server's copy stays. With a
  // login it goes on and puts an empty body.
  if (size == 0 && !whole) return S_OK;

  std::vector<BYTE> body;
  if (whole) {
    try {
      body.resize(static_cast<size_t>(size));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    size_t done = 0;
    while (done < body.size()) {
      DWORD read = 0;
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(body.size() - done, 1u << 30));
      // Reading 0 bytes before the buffer is full means that the file became shorter; the upload
      // then fails instead of sending a partly filled body.
      if (!ReadFile(file, body.data() + done, piece, &read, nullptr) || read == 0) return E_FAIL;
      done += read;
    }
  }
  // The DELETE's answer does not matter: a server that refuses to overwrite
  // on PUT relies on it, and a missing file answers 404.
  long status = 0;
  HRESULT hr = HttpFile("DELETE", nullptr, nullptr, 0, &status);
  // A cancel ends the upload here, before the PUT would clear the flag and start.
  if (hr == E_ABORT) return hr;
  // E_FAIL still lets the PUT try. Other codes, such as E_HANDLE from Connect, show that no
  // request could be made.
  if (hr != S_OK && hr != E_FAIL) return E_UNEXPECTED;
  hr = HttpFile("PUT", whole ? &body : nullptr, file, size, &status);
  if (FAILED(hr)) return hr == E_ABORT ? E_ABORT : E_FAIL;
  if (!Is2xx(status)) {
    SetLastError("HTTP status " + std::to_string(status) + " (" + AddressForLog() + ")");
    return E_FAIL;
  }
  return S_OK;
}

// Here the status decides, unlike the DELETE within PutFile: a missing file answered with 404 is a
// failure.
HRESULT CZLInetConnection::DeleteFile() {
  if (IsFtpObject() || service_ != INTERNET_SERVICE_HTTP) return E_FAIL;
  long status = 0;
  const HRESULT hr = HttpFile("DELETE", nullptr, nullptr, 0, &status);
  if (FAILED(hr)) return hr == E_ABORT ? E_ABORT : E_FAIL;
  if (!Is2xx(status)) {
    SetLastError("HTTP status " + std::to_string(status) + " (" + AddressForLog() + ")");
    return E_FAIL;
  }
  return S_OK;
}

// This class offers no folder removal or renaming for HTTP; both calls return at once without
// contacting the server.
HRESULT CZLInetConnection::RemoveDir() { return E_NOTIMPL; }

HRESULT CZLInetConnection::Rename(LPCOLESTR) { return E_NOTIMPL; }
