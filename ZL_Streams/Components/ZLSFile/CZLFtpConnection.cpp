/*
 * Turns file operations on an FTP server into libcurl requests, which go through Perform or
 * DownloadToFile. An operation first needs an FTP service and both handles, and connects if one is
 * missing. Delete, folder removal and rename share one path that sends raw commands without a
 * transfer; an upload makes the remote folders and feeds the local file to curl through a read
 * callback, all in one request. An abort stays E_ABORT so that callers can tell it from a failure.
 */
#include "CZLFtpConnection.h"

#include <curl/curl.h>

#include <memory>

#include "FileUtilities.h"
#include "SplitText.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Adds a line to the list, which may still be null; on failure the list keeps its old lines and
// its owner. curl returns the same head when it grows a list, so release must come before reset:
// reset alone would free the list just extended.
bool Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

struct FileSource {
  HANDLE file = nullptr;
  std::function<void()> pause;
  bool readFailed = false;
};

// Hands curl the next piece of the file, at most 1 MiB (1u << 20) a call; a read of 0 bytes ends
// the upload. A failed read is tried three times with two pauses between, then the transfer is
// aborted and readFailed tells PutFile that the local file was the cause.
size_t ReadFileSource(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<FileSource*>(user);
  const size_t room = size * count;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD read = 0;
    if (ReadFile(source->file, buffer, static_cast<DWORD>(std::min<size_t>(room, 1u << 20)), &read,
                 nullptr))
      return read;
    if (attempt < 2) source->pause();
  }
  source->readFailed = true;
  return CURL_READFUNC_ABORT;
}

// The curl results that come from a reply refusing the transfer itself.
bool IsRefusal(int code) {
  return code == CURLE_UPLOAD_FAILED || code == CURLE_REMOTE_ACCESS_DENIED ||
         code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_DISK_FULL;
}

}  // namespace

CZLFtpConnection::~CZLFtpConnection() {
  // The connection goes before the session, the order CZLStreamFile::CloseSide uses too.
  CloseConnectionHandle();
  CloseInternetHandle();
}

std::u16string CZLFtpConnection::GetSchemePrefix() const { return u"ftp://"; }

std::string CZLFtpConnection::RemotePath(const std::u16string& path) {
  std::u16string_view relative = path;
  while (!relative.empty() && relative.front() == u'/') relative.remove_prefix(1);
  return platform::WideToAnsi(relative);
}

HRESULT CZLFtpConnection::ConnectWhenNeeded() {
  // Both handles must be there. A caller that closes only the connection, as CZLStreamFile does
  // before its second attempt, therefore makes the next operation connect again.
  if (HasInternetHandle() && HasConnectionHandle()) return S_OK;
  return Connect();
}

HRESULT CZLFtpConnection::Commands(const std::vector<std::string>& commands) {
  if (Service() != INTERNET_SERVICE_FTP) return E_FAIL;
  HRESULT hr = ConnectWhenNeeded();
  if (FAILED(hr)) return hr;
  // curl keeps only the pointer to the list, so the list has to live until Perform returns.
  Slist list;
  for (const std::string& command : commands)
    if (!Append(list, command)) return E_OUTOFMEMORY;
  // A copy: pointing the request at the login folder leaves the object's own URL as it is.
  InetUrl root = Cracked();
  root.wirePath = "/";
  hr = Perform(WireUrl(root), [&](void* e) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // Sent in order, and a refused command ends the request, so Rename's RNTO does not follow a
    // refused RNFR.
    curl_easy_setopt(e, CURLOPT_QUOTE, list.get());
  });
  return hr == E_ABORT ? E_ABORT : (FAILED(hr) ? E_FAIL : S_OK);
}

HRESULT CZLFtpConnection::GetFile(LPCOLESTR localPath) {
  if (!localPath || !*localPath) return E_POINTER;
  if (Service() != INTERNET_SERVICE_FTP) return E_FAIL;
  HRESULT hr = ConnectWhenNeeded();
  if (FAILED(hr)) return hr;
  CreatePathDirectories(localPath);
  MakeWritable(localPath);
  hr = DownloadToFile(localPath, AddressForLog(), false);
  return hr == E_ABORT ? E_ABORT : (FAILED(hr) ? E_FAIL : S_OK);
}

HRESULT CZLFtpConnection::PutFile(LPCOLESTR localPath) {
  if (!localPath || !*localPath) return E_POINTER;
  if (Service() != INTERNET_SERVICE_FTP) return E_FAIL;
  HRESULT hr = ConnectWhenNeeded();
  if (FAILED(hr)) return hr;
  // Sharing for reading only keeps writers out, so the size taken below stays true during the
  // upload.
  HANDLE file = OpenWithRetry(localPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  struct Closer {
    HANDLE file;
    ~Closer() { CloseHandle(file); }
  } closer{file};
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // 0xFFFFFFFF is also a valid low half of a large size; only the last error tells the two apart.
  // With high 1 and low 0 the size is 4294967296.
  if (low == INVALID_FILE_SIZE && ::GetLastError() != ERROR_SUCCESS) return E_FAIL;
  const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;

  // The folder chain a, a/b for a/b/c.xml; "*" lets the upload go on when a
  // folder exists already (or cannot be made: the store then says why).
  Slist folders;
  const std::vector<std::u16string> pieces = SplitText(UrlPath(), u"\\/", false);
  std::u16string running;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    running += pieces[i];
    if (!Append(folders, "*MKD " + platform::WideToAnsi(running))) return E_OUTOFMEMORY;
    running += u"/";
  }
  FileSource source;
  source.file = file;
  source.pause = [this] { Pause(); };
  long reply = 0;
  hr = Perform(
      AddressForLog(),
      [&](void* e) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadFileSource);
        curl_easy_setopt(e, CURLOPT_READDATA, &source);
        // A file directly in the login folder has one piece, hence no folders to make and no list
        // to set.
        if (folders) curl_easy_setopt(e, CURLOPT_QUOTE, folders.get());
      },
      &reply);
  if (SUCCEEDED(hr)) return S_OK;
  if (hr == E_ABORT) return E_ABORT;
  // Reply 550 (0x226) becomes 0x80070226. The code is passed on only when the server refused the
  // transfer; after a failed local read the reply says nothing about the cause.
  if (!source.readFailed && IsRefusal(LastCurlCode()) && reply >= 400 && reply <= 0xFFFF)
    return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(reply) & 0xFFFFu));
  return E_FAIL;
}

HRESULT CZLFtpConnection::DeleteFile() {
  return Commands({"DELE " + RemotePath(UrlPath())});
}

HRESULT CZLFtpConnection::RemoveDir() {
  return Commands({"RMD " + RemotePath(UrlPath())});
}

HRESULT CZLFtpConnection::Rename(LPCOLESTR newUrl) {
  if (!newUrl || !*newUrl) return E_POINTER;
  InetUrl target;
  // Checked before Commands, so a bad target sends nothing and does not even connect.
  if (FAILED(CrackInetUrl(newUrl, target)) || RemotePath(target.path).empty())
    return E_INVALIDARG;
  // Only the path of the new URL counts: both commands go over this object's connection, whatever
  // host the new URL names. A path of /out/b.xml gives RNTO out/b.xml.
  return Commands({"RNFR " + RemotePath(UrlPath()), "RNTO " + RemotePath(target.path)});
}
