// The system internet client: one session (the Internet handle) and one
// libcurl easy handle bound to the host of one URL (the connection handle),
// which keeps its connections between requests. This class is the HTTP
// connection; CZLFtpConnection derives the FTP transfer object from it.
//
// One caller at a time; another thread may only Cancel() or close the
// handles, which then cancels the running request and frees the easy handle
// when that request returns, never under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "InetUrl.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/internet.h"
#include "platform/types.h"

namespace platform {
class CurlGlobalScope;
}

class CZLInetConnection {
 public:
  // Bounds of every request; members so that tests may lower them.
  struct Limits {
    long connectMs = 10'000;
    long stallSeconds = 30;  // below 1 byte/s this long fails the transfer
    long requestSeconds = 300;
    std::uint64_t maxBodyBytes = 32ull << 20;   // SendRequest's answer in memory
    std::uint64_t maxFileBytes = 256ull << 20;  // GetFile's download
  };

  CZLInetConnection();
  virtual ~CZLInetConnection();
  CZLInetConnection(const CZLInetConnection&) = delete;
  CZLInetConnection& operator=(const CZLInetConnection&) = delete;

  virtual HRESULT GetFile(LPCOLESTR localPath);
  virtual HRESULT PutFile(LPCOLESTR localPath);
  virtual HRESULT DeleteFile();
  virtual HRESULT RemoveDir();
  virtual HRESULT Rename(LPCOLESTR newUrl);
  virtual std::u16string GetSchemePrefix() const;

  HRESULT Open(LPCOLESTR url, LPCOLESTR user, LPCOLESTR password);
  HRESULT Connect();
  HRESULT CrackUrl(LPCOLESTR url);
  HRESULT ReadProxySettings();
  HRESULT MakeWritable(LPCOLESTR path);
  // One HTTP/1.0 request; a 2xx answer's body is appended to `response`
  // (which may be null), anything else leaves it as it was. `headers` holds
  // "Name: value" lines separated by CR LF (with its length, as a BSTR may
  // hold a NUL).
  HRESULT SendRequest(LPCOLESTR verb, const BYTE* body, DWORD length, std::vector<BYTE>* response,
                      std::u16string_view headers);

  // Ends a running request at once with E_ABORT; any thread.
  void Cancel();
  // An event (manual reset, not owned) that, while signalled, ends every
  // request with E_ABORT as Cancel does: a stop signalled before a request
  // starts is not lost as a Cancel between two requests would be. The event
  // alone is seen within a cancel slice (0.1 s); signal it and call Cancel
  // for an end at once. Set it before the first request; null for none.
  void SetCancelEvent(HANDLE event) { cancelEvent_ = event; }

  BOOL HasInternetHandle() const;
  BOOL HasConnectionHandle() const;
  BOOL CloseConnectionHandle();
  BOOL CloseInternetHandle();

  const std::u16string& Url() const { return url_; }
  const std::u16string& HostName() const { return cracked_.host; }
  WORD Port() const { return cracked_.port; }
  void SetPort(WORD port) { cracked_.port = port; }
  bool UrlNamesPort() const { return cracked_.portNamed; }
  const std::u16string& UrlPath() const { return cracked_.path; }
  DWORD Service() const { return service_; }
  bool UseProxy() const { return useProxy_; }
  const std::u16string& ProxyText() const { return proxyText_; }
  const std::u16string& ProxyBypass() const { return proxyBypass_; }
  // The last failure: libcurl's text, the status line or the FTP reply, with
  // the address in its wire form. Never holds user-info or a password.
  const std::u16string& LastError() const { return lastError_; }

  Limits& RequestLimits() { return limits_; }
  // Local file seams: the pause between retries (default Sleep) and the
  // write of downloaded bytes (default WriteFile).
  void SetSleepForTest(std::function<void(DWORD)> sleep) { sleep_ = std::move(sleep); }
  void SetWriteForTest(std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD)> write) {
    write_ = std::move(write);
  }

 protected:
  // Runs one transfer on the easy handle (connecting first when a handle is
  // missing): S_OK, E_ABORT when cancelled, else E_FAIL with LastError().
  // `configure` sets the transfer's own options after the common ones.
  HRESULT Perform(const std::string& url, const std::function<void(void* easy)>& configure,
                  long* responseCode = nullptr, bool connecting = false);
  // Downloads `url` into a temporary file beside `localPath` and renames it
  // over the local file only when the whole body arrived.
  HRESULT DownloadToFile(LPCOLESTR localPath, const std::string& url, bool http);
  // Runs `open` up to three times with the retry pause between failures.
  HANDLE OpenWithRetry(LPCOLESTR path, DWORD access, DWORD share, DWORD disposition);
  void Pause() const;
  void WakePauses();
  void SetLastError(std::string text);
  std::string AddressForLog() const;
  // libcurl's code of the last transfer (CURLE_OK after a success).
  int LastCurlCode() const { return lastCurlCode_; }
  bool IsFtpObject() const { return GetSchemePrefix() == u"ftp://"; }
  const InetUrl& Cracked() const { return cracked_; }
  const std::u16string& UserName() const { return user_; }
  const std::u16string& Password() const { return password_; }

 private:
  HRESULT HttpFile(const char* verb, const std::vector<BYTE>* wholeBody, HANDLE file,
                   std::uint64_t size, long* status);
  void ReleaseIfClosed();

  // Fields of the connection.
  std::unique_ptr<platform::CurlGlobalScope> internet_;
  void* easy_ = nullptr;
  void* multi_ = nullptr;  // made and freed with easy_
  bool useProxy_ = false;
  std::u16string proxyBypass_, proxyText_;
  DWORD service_ = INTERNET_SERVICE_FTP;
  std::u16string url_, user_, password_;
  InetUrl cracked_;
  bool directForHost_ = true;

  Limits limits_;
  std::u16string lastError_;
  int lastCurlCode_ = 0;
  std::function<void(DWORD)> sleep_;
  std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD)> write_;

  // Guards only the handles against a close from another thread.
  mutable std::mutex handleMutex_;
  bool busy_ = false;
  bool closeConnectionPending_ = false;
  bool closeInternetPending_ = false;
  std::atomic<bool> cancel_{false};
  HANDLE cancelEvent_ = nullptr;
  // What a pause between attempts waits on: a cancel wakes it.
  mutable std::mutex pauseMutex_;
  mutable std::condition_variable pauseWake_;
};
