// The server half of the HTTP stream: a small HTTP/1.0 server on `Port`.
// One listen thread per open runs the stream base's accept loop (a limit on
// the peers served at once, failed accepts waited out and reported, never an
// end before Close); every peer taken on is served by a thread of its own,
// which is joined as soon as the next one ends. GET and HEAD serve files
// below `WebPath` (and the "Debug" page), POST and PUT bodies become the
// stream's received data.
//
// Everything here faces the network: a request path never reaches a file
// outside the web folder, a body larger than the ring is not read, the
// header section is bounded in size and in time (a peer that sends a byte
// now and then holds its thread for the head's first seconds only, and
// gives way at the connection limit to a new peer), a body must keep the
// same least rate, and every thread is stopped and waited for when the
// stream closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <utility>

#include "CZLStreamHttp.h"
#include "CZLAcceptLoop.h"
#include "CZLSocketAddress.h"
#include "SplitText.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace {

constexpr int kOpenTries = 3;
constexpr DWORD kOpenRetryWait = 300;
constexpr int kReadTries = 3;
constexpr size_t kFilePiece = 5000;
constexpr const char16_t* kBlanks = u" \t";

std::u16string TextOf(const platform::Bstr& text) {
  const BSTR raw = text.Get();
  return raw ? std::u16string(raw, SysStringLen(raw)) : std::u16string();
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

bool EqualsNoCase(std::u16string_view text, std::u16string_view lower) {
  return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

// "%a, %d %b %Y %H:%M:%S GMT" in UTC with English names, whatever the
// process locale.
std::string HttpDate(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  return platform::FormatTime(std::string_view("%a, %d %b %Y %H:%M:%S GMT"), utc);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The system's MIME table, read once: extension (lower case, no dot) to type.
const std::map<std::string, std::string>& SystemMimeTable() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> read;
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::u16string> pieces =
          SplitText(platform::Utf8ToUtf16(line), u" \t\r", false);
      for (size_t i = 1; i < pieces.size(); ++i)
        read.emplace(Lower(platform::Utf16ToUtf8(pieces[i])), platform::Utf16ToUtf8(pieces[0]));
    }
    return read;
  }();
  return table;
}

// The canonical path of an open descriptor.
std::optional<std::string> OpenedPath(int fd) {
  char target[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, PATH_MAX);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

}  // namespace

// ---- Names and heads --------------------------------------------------------------------------

std::u16string CZLStreamHttp::GetMimeType(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  const std::u16string extension(name.substr(dot));
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char16_t value[256] = {};
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(char16_t);
    const LONG read = RegQueryValueEx(key, u"Content Type", nullptr, &type,
                                      reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (read == ERROR_SUCCESS && type == REG_SZ) {
      std::u16string text(value, size / sizeof(char16_t));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      return text;
    }
  }
  const auto& table = SystemMimeTable();
  const auto found = table.find(Lower(platform::Utf16ToUtf8(extension.substr(1))));
  return found == table.end() ? std::u16string() : platform::Utf8ToUtf16(found->second);
}

namespace {

struct FileFacts {
  std::u16string name;
  long long size = 0;
  std::time_t lastWrite = 0;
};

// The head of every answer, in Windows-1252: for a file its type, size and
// last write; otherwise a generated body around the page text (or the
// status line's text).
std::string BuildResponseHeader(const std::string& status, const FileFacts* file,
                                const std::u16string* page) {
  const std::string date = HttpDate(platform::CrtTime());
  std::string type;
  std::string lastModified;
  std::string body;
  long long length = 0;
  if (file) {
    type = platform::WideToAnsi(CZLStreamHttp::GetMimeType(file->name));
    length = file->size;
    lastModified = HttpDate(file->lastWrite);
  } else {
    type = platform::WideToAnsi(CZLStreamHttp::GetMimeType(u".Html"));
    lastModified = date;
    body = "<html><h1><body>" + (page ? platform::WideToAnsi(*page) : "HTTP/1.0 " + status) +
           "</h1></body></html>\r\n";
    length = static_cast<long long>(body.size());
  }
  return "HTTP/1.0 " + status + "\r\nServer: Zanovar-HttpSvr/1.0\r\nDate: " + date +
         "\r\nContent-type: " + type + "\r\nContent-length: " + std::to_string(length) +
         "\r\nLast-Modified: " + lastModified + "\r\n\r\n" + body;
}

// The first "Content-Length:" line after the request line: its second
// piece's leading decimal number, else 0. Capped, so that no peer's number
// overflows; the caller checks it against its limit.
size_t GetContentLength(const std::vector<std::u16string>& lines) {
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!StartsWithNoCase(lines[i], u"content-length:")) continue;
    const std::vector<std::u16string> pieces = SplitText(lines[i], kBlanks, false);
    if (pieces.size() < 2) return 0;
    size_t value = 0;
    for (char16_t c : pieces[1]) {
      if (c < u'0' || c > u'9') break;
      value = std::min<size_t>(value * 10 + static_cast<size_t>(c - u'0'), SIZE_MAX / 20);
    }
    return value;
  }
  return 0;
}

}  // namespace

// ---- Threads --------------------------------------------------------------------------------

bool CZLStreamHttp::Stopping() const noexcept {
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

HRESULT CZLStreamHttp::StartListenThread() {
  DWORD id = 0;
  std::lock_guard<std::mutex> guard(threadsLock_);
  HANDLE thread = StartStreamThread<CZLStreamHttp>(u"CZLStreamHttp Listen", &CZLStreamHttp::ListenThread, &id);
  if (!thread) return E_FAIL;
  try {
    serverThreads_.push_back({thread, id});
  } catch (...) {
    // Not tracked, it could not be waited for: stop it at once.
    SetEvent(stopEvent_);
    listener_.Close();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

DWORD CZLStreamHttp::ListenThread() {
  CZLAcceptLoop::Hooks hooks;
  hooks.stopping = [this] { return Stopping(); };
  hooks.held = [this] {
    CZLCritSecLock lock(objectLock_);
    return serverConnections_.size();
  };
  hooks.limit = [this] { return maxConnections_.load(); };
  hooks.take = [this](CZLSocket* accepted, const CZLSocketAddress& peer) { return TakePeer(accepted, peer); };
  hooks.makeRoom = [this](ULONGLONG waited, DWORD wait, std::u16string* who) { return MakeRoom(waited, wait, who); };
  hooks.roomWait = kRoomWait;
  hooks.heldFrom = [this](const CZLSocketAddress& address) {
    CZLCritSecLock lock(objectLock_);
    return static_cast<size_t>(std::count_if(
        serverConnections_.begin(), serverConnections_.end(),
        [&](const auto& connection) { return connection->peer.sin_addr.s_addr == address.Raw().sin_addr.s_addr; }));
  };
  hooks.ready = [](CZLSocket& waiting) { return HeadHasCome(waiting); };
  hooks.report = [this](HRESULT hr, const std::u16string& context) { FireStatus(hr, context.c_str()); };
  CZLAcceptLoop::Run(listener_, stopEvent_, u"Http", hooks);
  return 0;
}

// The peer is listed before its thread starts, so the limit counts it at
// once; the thread is listed under the threads' lock, which the thread's
// own end takes too, so its record is there before it can end.
HRESULT CZLStreamHttp::TakePeer(CZLSocket* accepted, const CZLSocketAddress& peer) {
  std::shared_ptr<CConnection> connection;
  try {
    connection = std::make_shared<CConnection>();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = connection->socket.TakeFrom(accepted);
  if (FAILED(hr)) return hr;
  connection->peer = peer.Raw();
  connection->silentLookHookForTest = silentLookHook_;
  connection->headReceiveHookForTest = headReceiveHook_;
  platform::ws::SetNonBlocking(connection->socket.Handle(), true);
  {
    CZLCritSecLock lock(objectLock_);
    try {
      serverConnections_.push_back(connection);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    hr = E_ABORT;
    if (!Stopping()) {
      try {
        // Room first: once the thread runs, its record must be listed.
        serverThreads_.reserve(serverThreads_.size() + 1);
        pendingPeers_.push_back(connection);
        DWORD id = 0;
        HANDLE thread =
            StartStreamThread<CZLStreamHttp>(u"CZLStreamHttp Serve", &CZLStreamHttp::ServeThread, &id);
        if (thread) {
          serverThreads_.push_back({thread, id});
          ++serveThreads_;
          hr = S_OK;
        } else {
          pendingPeers_.pop_back();
          hr = E_FAIL;
        }
      } catch (...) {
        hr = E_OUTOFMEMORY;
      }
    }
  }
  if (FAILED(hr)) {
    {
      CZLCritSecLock lock(objectLock_);
      std::erase(serverConnections_, connection);
    }
    connection->socket.Close();
    return hr;
  }
  FirePropertyChange(DISPID_ZLSHTTP_CONNECTIONS);
  FirePropertyChange(DISPID_ZLSHTTP_CONNECTIONCOUNT);
  return S_OK;
}

// An idle connection gives way first (the one idle longest): kept alive
// after an answer, or new and silent since its thread first looked, and
// with nothing waiting unread on its socket; else
// the head furthest below the least rate: the fewest bytes a second since
// its first byte; else the oldest head still unfinished after the grace,
// whatever its rate, for a peer that has waited a moment (a legitimate head
// is whole within milliseconds, and one that keeps the least rate must not
// keep its slot from every new peer until its deadline). A new peer whose
// request may wait unread, a head in its grace at the least rate or faster,
// and a complete head are kept. The claim fails when the peer has just
// moved on (its head ended, say): then the choice is made again.
std::shared_ptr<CConnection> CZLStreamHttp::ClaimGiveWay(bool pastGrace, ULONGLONG* nextBelow) {
  using Phase = CConnection::Phase;
  const DWORD leastRate = leastRate_.load();
  const DWORD grace = grace_.load();
  CZLCritSecLock lock(objectLock_);
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    std::shared_ptr<CConnection> idle;
    Phase idlePhase = Phase::kIdle;
    std::shared_ptr<CConnection> slowest;
    std::shared_ptr<CConnection> oldest;
    ULONGLONG idleSince = ~0ULL;
    ULONGLONG oldestSince = ~0ULL;
    double slowestRate = static_cast<double>(leastRate);
    *nextBelow = ~0ULL;
    for (const auto& connection : serverConnections_) {
      const Phase phase = connection->CurrentPhase();
      const ULONGLONG since = connection->PhaseSince();
      const bool silent = phase == Phase::kNew && since != 0 && now - since >= kSilentNew;
      // A request that came while its thread waited for a core is no
      // silence: the peer is served once the thread runs.
      if ((phase == Phase::kIdle || silent) && since < idleSince && !connection->InputWaiting()) {
        idleSince = since;
        idle = connection;
        idlePhase = phase;
      } else if (phase == Phase::kHead) {
        if (now - since >= grace) {
          if (pastGrace && since < oldestSince) {
            oldestSince = since;
            oldest = connection;
          }
        } else {
          *nextBelow = std::min(*nextBelow, since + grace);
        }
        const ULONGLONG bytes = connection->HeadBytes();
        // When the head falls below the least rate if no byte comes.
        const ULONGLONG below = since + bytes * 1000 / leastRate + 1;
        if (below > now) {
          *nextBelow = std::min(*nextBelow, below);
          continue;
        }
        // Bytes that came while its thread waited for a core are the
        // peer's pace too: the head is judged once they are read.
        if (connection->InputWaiting()) continue;
        const double rate = static_cast<double>(bytes) * 1000.0 / static_cast<double>(now - since);
        if (rate < slowestRate) {
          slowestRate = rate;
          slowest = connection;
        }
      }
    }
    if (idle) {
      if (idle->LetGoIn(idlePhase)) return idle;
      continue;
    }
    const std::shared_ptr<CConnection>& head = slowest ? slowest : oldest;
    if (!head) return nullptr;
    if (head->LetGoIn(Phase::kHead)) return head;
  }
}

// Serve threads started and not joined yet: each holds its slot until it is
// joined, so threads stay within the limit however fast peers come (one
// that left the list may still be ending). The threads that ended are
// joined here, then: they are past their last lock, returning.
size_t CZLStreamHttp::SlotsHeld() {
  std::vector<ServerThread> ended;
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    ended.swap(endedThreads_);
  }
  JoinThreads(ended);
  std::lock_guard<std::mutex> guard(threadsLock_);
  return serveThreads_;
}

// Waits (bounded) until the connection let go has left the list and its
// thread has ended. With none to let go, a slot comes free as a request is
// answered, or a peer that sent nothing gives up, or a head falls below the
// least rate or outlasts its grace: checked at each removal, when the first
// head would fall below the least rate or end its grace, and every few
// milliseconds (peers that begin their heads or end their answers).
CZLAcceptLoop::Room CZLStreamHttp::MakeRoom(ULONGLONG waited, DWORD wait, std::u16string* who) {
  constexpr ULONGLONG kLook = 20;
  const auto limit = [&] { return static_cast<size_t>(std::max<LONG>(maxConnections_.load(), 0)); };
  const ULONGLONG start = GetTickCount64();
  const ULONGLONG until = start + wait;
  for (;;) {
    if (Stopping()) return CZLAcceptLoop::Room::kNone;
    if (SlotsHeld() < limit()) return CZLAcceptLoop::Room::kFree;
    ULONGLONG nextBelow = 0;
    const std::shared_ptr<CConnection> gone =
        ClaimGiveWay(waited + (GetTickCount64() - start) >= kSilentNew, &nextBelow);
    if (!gone) fullLooks_.fetch_add(1);
    if (gone) {
      gone->socket.Close();
      try {
        CZLSocketAddress address;
        address.Assign(gone->peer);
        *who = CZLAcceptLoop::AddressText(address);
      } catch (...) {
      }
      // A thread that has not ended within the bound keeps its slot: the
      // new peer waits on, and takes the slot once it is free.
      const ULONGLONG bound = GetTickCount64() + kLetGoBound;
      while (SlotsHeld() >= limit()) {
        const ULONGLONG now = GetTickCount64();
        if (Stopping() || now >= bound) return CZLAcceptLoop::Room::kNone;
        std::unique_lock<std::mutex> lock(removedLock_);
        removed_.wait_for(lock, std::chrono::milliseconds(std::min(kLook, bound - now)));
      }
      return CZLAcceptLoop::Room::kLetGo;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return CZLAcceptLoop::Room::kNone;
    const ULONGLONG look = std::min({kLook, until - now, nextBelow > now ? nextBelow - now : 1});
    std::unique_lock<std::mutex> lock(removedLock_);
    removed_.wait_for(lock, std::chrono::milliseconds(look));
  }
}

// Whether a waiting peer has sent its whole request head: its end lies
// within the first bytes waiting, which stay unread.
bool CZLStreamHttp::HeadHasCome(CZLSocket& waiting) {
  constexpr int kLook = 8192;
  char bytes[kLook];
  platform::ws::SetNonBlocking(waiting.Handle(), true);
  const int got = platform::ws::recv(waiting.Handle(), bytes, kLook, MSG_PEEK);
  if (got <= 0) return false;
  const std::string_view seen(bytes, static_cast<size_t>(got));
  return seen.find("\r\n\r\n") != std::string_view::npos || seen.find("\n\n") != std::string_view::npos;
}

DWORD CZLStreamHttp::ServeThread() {
  std::shared_ptr<CConnection> connection;
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    // Started with its peer just pushed, under this lock.
    if (!pendingPeers_.empty()) {
      connection = std::move(pendingPeers_.front());
      pendingPeers_.erase(pendingPeers_.begin());
    }
  }
  if (connection) {
    connection->threadId = GetCurrentThreadId();
    bool keep = false;
    {
      CZLCritSecLock lock(objectLock_);
      keep = keepClientConnected_ != VARIANT_FALSE;
    }
    // A close that began meanwhile may have missed this connection's socket.
    while (!Stopping() && HandleRequest(*connection) == S_OK && keep) {
    }
    RemoveConnection(connection);
  }
  JoinEndedThreads();
  return 0;
}

// The ending thread moves its own record to the ended list and joins those
// that ended before it (they are past this lock, returning): a server that
// runs for months keeps the handles of its live threads and one more.
void CZLStreamHttp::JoinEndedThreads() noexcept {
  std::vector<ServerThread> ended;
  {
    std::lock_guard<std::mutex> guard(threadsLock_);
    ended.swap(endedThreads_);
    const DWORD self = GetCurrentThreadId();
    for (auto it = serverThreads_.begin(); it != serverThreads_.end(); ++it) {
      if (it->id != self) continue;
      try {
        endedThreads_.push_back(*it);
        serverThreads_.erase(it);
      } catch (...) {
      }
      break;
    }
  }
  // A new peer waiting for this thread's slot joins it.
  {
    std::lock_guard<std::mutex> guard(removedLock_);
  }
  removed_.notify_all();
  JoinThreads(ended);
}

void CZLStreamHttp::JoinThreads(std::vector<ServerThread>& ended) noexcept {
  for (ServerThread& thread : ended) {
    WaitForSingleObject(thread.handle, threadStopBound_.load());
    CloseHandle(thread.handle);
    std::lock_guard<std::mutex> guard(threadsLock_);
    if (serveThreads_ > 0) --serveThreads_;
  }
  ended.clear();
}

size_t CZLStreamHttp::ServeThreadsForTest() {
  std::lock_guard<std::mutex> guard(threadsLock_);
  return serveThreads_;
}

size_t CZLStreamHttp::ServerThreadCountForTest() {
  std::lock_guard<std::mutex> guard(threadsLock_);
  return serverThreads_.size() + endedThreads_.size();
}

void CZLStreamHttp::RemoveConnection(const std::shared_ptr<CConnection>& connection) noexcept {
  {
    CZLCritSecLock lock(objectLock_);
    std::erase(serverConnections_, connection);
  }
  {
    std::lock_guard<std::mutex> guard(removedLock_);
  }
  removed_.notify_all();
  connection->socket.Close();
  FirePropertyChange(DISPID_ZLSHTTP_CONNECTIONS);
  FirePropertyChange(DISPID_ZLSHTTP_CONNECTIONCOUNT);
}

// Runs with no lock of the stream held. Closing the sockets ends every wait
// of the server threads; new threads may still start while the last accepts
// fail, so the list is taken until it stays empty.
void CZLStreamHttp::_StopReadThread() noexcept {
  SetEvent(stopEvent_);
  // A client request running now ends at once, not at its next look at the
  // stop event.
  if (client_) client_->Cancel();
  listener_.Close();
  for (;;) {
    {
      CZLCritSecLock lock(objectLock_);
      for (const auto& connection : serverConnections_) connection->socket.Close();
    }
    std::vector<ServerThread> threads;
    {
      std::lock_guard<std::mutex> guard(threadsLock_);
      threads.swap(serverThreads_);
      threads.insert(threads.end(), endedThreads_.begin(), endedThreads_.end());
      endedThreads_.clear();
      pendingPeers_.clear();
      if (threads.empty()) serveThreads_ = 0;
    }
    if (threads.empty()) break;
    for (ServerThread& thread : threads) StopThread(thread.handle);
  }
  Base::_StopReadThread();
}

// ---- Requests --------------------------------------------------------------------------------

HRESULT CZLStreamHttp::HandleRequest(CConnection& connection) {
  std::vector<std::u16string> lines;
  size_t headerBytes = 0;
  CConnection::Limits limits;
  limits.wait = std::max(static_cast<long>(rxWait_.load()) / 5, 1L);
  limits.emptyWaits = 5;
  limits.start = GetTickCount64();
  // The whole head within one deadline, however the peer spreads its bytes,
  // and at the head's least rate after its first seconds.
  limits.latest = limits.start + headDeadline_.load();
  limits.grace = grace_.load();
  limits.minRate = leastRate_.load();
  // Every byte of the head earns time, not only its current line's.
  limits.mark = connection.Received() - connection.Unread();
  if (!connection.AwaitHead(limits.start)) return E_ABORT;
  for (;;) {
    std::string line;
    const HRESULT hr = connection.ReadLine(limits, &line);
    if (hr == CConnection::kLineTooLong) {
      platform::PlatformLog(platform::LogLevel::Warning,
                            "HTTP server: a request line longer than the input ring; connection closed");
      return hr;
    }
    if (FAILED(hr)) return hr;
    headerBytes += line.size();
    if (headerBytes > kMaxHeaderBytes) {
      platform::PlatformLog(platform::LogLevel::Warning,
                            "HTTP server: request headers above the limit; connection closed");
      return E_FAIL;
    }
    if (line == "\r\n") break;
    try {
      lines.push_back(platform::AnsiToWide(line));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // Let go at the limit just before: its socket is closed.
  if (!connection.EndHead()) return E_ABORT;
  if (lines.empty()) return E_UNEXPECTED;
  const std::u16string& first = lines[0];
  if (StartsWithNoCase(first, u"get ")) {
    ServeGet(connection, first, false);
  } else if (StartsWithNoCase(first, u"post ") || StartsWithNoCase(first, u"put ")) {
    // A refused body ends the connection: what follows it is unread.
    if (ReceivePost(connection, lines) == E_ABORT) return E_ABORT;
  } else if (StartsWithNoCase(first, u"head ")) {
    ServeGet(connection, first, true);
  } else {
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZLStreamHttp::SendText(CConnection& connection, const std::string& text) {
  return connection.socket.SendAll(reinterpret_cast<const BYTE*>(text.data()),
                                   static_cast<int>(text.size()), txWait_.load(), stopEvent_);
}

HRESULT CZLStreamHttp::ServeGet(CConnection& connection, const std::u16string& requestLine, bool headOnly) {
  const std::vector<std::u16string> pieces = SplitText(requestLine, kBlanks, false);
  if (pieces.size() < 2) return E_INVALIDARG;
  std::u16string path = pieces[1];
  while (!path.empty() && (path.back() == u' ' || path.back() == u'\t' || path.back() == u'\r' ||
                           path.back() == u'\n'))
    path.pop_back();
  if (!path.empty() && path.front() == u'/') path.erase(0, 1);
  if (path.empty()) path = u"Default.htm";
  if (EqualsNoCase(path, u"debug")) return SendDebugPage(connection);
  if (path.find(u'?') != std::u16string::npos)
    return SendText(connection, BuildResponseHeader("501 Not Implemented", nullptr, nullptr));
  std::string root;
  const std::optional<std::string> file = ResolveWebFile(path, &root);
  if (!file) {
    SendText(connection, BuildResponseHeader("404 Not Found", nullptr, nullptr));
    return E_FAIL;
  }
  return SendFile(connection, *file, root, headOnly);
}

// Each piece of the path is one component below the web folder: a piece
// that is empty (an absolute form), "." or "..", or that holds "\" or NUL
// refuses the whole path; the joined path must lie inside the folder with
// symbolic links resolved.
std::optional<std::string> CZLStreamHttp::ResolveWebFile(std::u16string_view path, std::string* root) {
  std::u16string webPath;
  {
    CZLCritSecLock lock(objectLock_);
    webPath = TextOf(webPath_);
  }
  const std::optional<std::string> native = platform::NativePath(webPath.c_str());
  if (!native) return std::nullopt;
  char resolved[PATH_MAX + 1];
  if (!realpath(native->c_str(), resolved)) return std::nullopt;
  *root = resolved;
  std::string current = *root;
  for (const std::u16string& piece : SplitText(path, u"/", true)) {
    if (piece.empty() || piece == u"." || piece == u".." ||
        piece.find_first_of(std::u16string_view(u"\\\0", 2)) != std::u16string::npos)
      return std::nullopt;
    const std::optional<std::string> joined = platform::SafeJoin(current, piece);
    if (!joined) return std::nullopt;
    current = *joined;
  }
  if (!platform::IsPathInside(*root, current)) return std::nullopt;
  return current;
}

HRESULT CZLStreamHttp::SendFile(CConnection& connection, const std::string& path, const std::string& root,
                                bool headOnly) {
  int fd = -1;
  for (int attempt = 0; attempt < kOpenTries && fd < 0; ++attempt) {
    if (attempt > 0) {
      if (retrySleep_) retrySleep_(kOpenRetryWait);
      else Sleep(kOpenRetryWait);
    }
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat facts {};
    // A folder opens on this system; it is no file to serve. A link swapped
    // since the check must not lead out either.
    const std::optional<std::string> opened = OpenedPath(fd);
    if (!opened || !platform::IsPathInside(root, *opened)) {
      close(fd);
      fd = -1;
      break;
    }
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    SendText(connection, BuildResponseHeader("404 Not Found", nullptr, nullptr));
    return E_FAIL;
  }
  struct stat facts {};
  fstat(fd, &facts);
  FileFacts file;
  const size_t slash = path.rfind('/');
  file.name = platform::Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
  file.size = facts.st_size;
  file.lastWrite = facts.st_mtime;
  HRESULT hr = SendText(connection, BuildResponseHeader("200 OK", &file, nullptr));
  if (FAILED(hr) || headOnly) {
    close(fd);
    return hr;
  }
  const std::u16string peer = connection.PeerText();
  std::vector<BYTE> piece(kFilePiece);
  for (long long left = file.size; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<long long>(left, kFilePiece));
    ssize_t got = -1;
    for (int attempt = 0; attempt < kReadTries && got < 0; ++attempt) got = read(fd, piece.data(), want);
    if (got <= 0 || static_cast<size_t>(got) != want) {
      hr = E_FAIL;
      break;
    }
    if (!connection.socket.HasSocket()) {
      hr = E_HANDLE;
      break;
    }
    hr = connection.socket.SendAll(piece.data(), static_cast<int>(got), txWait_.load(), stopEvent_);
    if (FAILED(hr)) break;
    FireMonitor(piece.data(), static_cast<ULONG>(got), ZLS_SEND, peer.c_str());
    bytesSent_.fetch_add(static_cast<LONG>(got));
    FirePropertyChange(DISPID_ZLS_BYTESSENT);
    left -= got;
  }
  close(fd);
  return hr;
}

HRESULT CZLStreamHttp::SendDebugPage(CConnection& connection) {
  LONG index = -1;
  {
    CZLCritSecLock lock(objectLock_);
    for (size_t i = 0; i < serverConnections_.size(); ++i)
      if (serverConnections_[i].get() == &connection) index = static_cast<LONG>(i);
  }
  const std::u16string peer = connection.PeerText();
  const std::u16string page =
      u"<h2><center>Zanovar-HttpSvr Debug Message</center></h2><p><h2><a href=\"\">Home</a><h2><p>"
      u"<h2>Connection number: " +
      platform::Utf8ToUtf16(std::to_string(index)) + u" on IP " + peer + u", port " +
      platform::Utf8ToUtf16(std::to_string(ntohs(connection.peer.sin_port))) + u"<h2><p><h2>" +
      platform::Utf8ToUtf16(HttpDate(platform::CrtTime())) + u"<h2>";
  const HRESULT hr = SendText(connection, BuildResponseHeader("200 OK", nullptr, &page));
  if (FAILED(hr)) return hr;
  const std::string bytes = platform::WideToAnsi(page);
  FireMonitor(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()), ZLS_SEND,
              peer.c_str());
  // Bytes on the wire, not UTF-16 units of the page text.
  bytesSent_.fetch_add(static_cast<LONG>(bytes.size()));
  FirePropertyChange(DISPID_ZLS_BYTESSENT);
  return S_OK;
}

// E_ABORT when the body was refused (for its size, or as it did not come
// in time): the connection ends.
HRESULT CZLStreamHttp::ReceivePost(CConnection& connection, const std::vector<std::u16string>& lines) {
  const size_t length = GetContentLength(lines);
  if (length > bodyLimit_ || length > kMaxBody) {
    platform::PlatformLog(platform::LogLevel::Warning,
                          "HTTP server: a request body of " + std::to_string(length) +
                              " bytes is above the limit of " + std::to_string(bodyLimit_) +
                              "; answered unread, connection closed");
    SendText(connection, BuildResponseHeader("500 Server Error", nullptr, nullptr));
    return E_ABORT;
  }
  // The body is received data: RxWait bounds each pause in it (a wait with
  // no bound of its own gets the head's deadline), and after the grace it
  // must come at the least rate, as a head must.
  std::vector<BYTE> body;
  const LONG wait = rxWait_.load();
  CConnection::Limits limits;
  limits.wait = wait > 0 ? wait : static_cast<long>(headDeadline_.load());
  limits.emptyWaits = 1;
  limits.start = GetTickCount64();
  limits.grace = grace_.load();
  limits.minRate = leastRate_.load();
  limits.latest = limits.start + std::max<ULONGLONG>(static_cast<ULONGLONG>(limits.wait), limits.grace) +
                  static_cast<ULONGLONG>(length) * 1000 / limits.minRate;
  HRESULT hr = connection.ReadBody(length, limits, &body);
  if (FAILED(hr)) {
    // Reported once per body; what follows it on the connection is unread.
    if (!Stopping()) {
      const std::u16string peer = connection.PeerText();
      const char16_t* why = hr == CConnection::kDeadline ? u": body too slow" : u": body stopped";
      FireStatus(hr, (u"Http ReceivePost " + peer + why).c_str());
      platform::PlatformLog(platform::LogLevel::Warning,
                            "HTTP server: a request body of " + std::to_string(length) + " bytes from " +
                                platform::Utf16ToUtf8(peer) + " did not arrive; connection closed");
      SendText(connection, BuildResponseHeader("500 Server Error", nullptr, nullptr));
    }
    return E_ABORT;
  }
  if (length > 0) {
    const std::u16string peer = connection.PeerText();
    hr = HandleReceivedData(body.data(), static_cast<LONG>(length), peer.c_str());
  }
  return SendText(connection,
                  BuildResponseHeader(SUCCEEDED(hr) ? "200 OK" : "500 Server Error", nullptr, nullptr));
}
