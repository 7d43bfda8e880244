// CZLStreamHttp: the HTTP transport on the stream base. Its client half
// sends every block written to the stream as the body of one request to
// `Url` and hands the response back as received data; StreamIO makes one
// request and returns the response to its caller. Its server half (a small
// HTTP/1.0 server on `Port`, CZLStreamHttpServer.cpp) listens on a thread
// of its own and serves each peer on another.
//
// One request runs at a time on the client connection (the request lock);
// the object lock guards the settings only, so Close and the settings never
// wait for a server. A request ends with E_ABORT within about a second of
// the stream's stop event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "CConnection.h"
#include "CZLAcceptLoop.h"
#include "CZLInetConnection.h"
#include "CZLSocket.h"
#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "WinsockStartup.h"
#include "XmlPropMapEntry.h"
#include "ZLSHttp.h"
#include "platform/bstr.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"

inline constexpr const char16_t* kStreamHttpProgId = u"ZLSHttp.ZLStreamHttp";

class CZLStreamHttp : public CZLStreamImpl<CZLStreamHttp, IZLStreamHttp>,
                      public CZLTransportPages<CZLStreamHttp> {
  using Base = CZLStreamImpl<CZLStreamHttp, IZLStreamHttp>;

 public:
  // The icon of the class's `Picture`.
  static constexpr UINT kIconId = 201;
  // The largest request body and terminator set StreamIO takes.
  static constexpr ULONG kStreamIoLimit = 65536;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamHttp; }
  static const platform::ClassRegistration& Registration() noexcept;
  // The stream's common rows, the HTTP page, then the HTTP settings.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamHttp"; }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamHttp ----
  HRESULT get_Port(LONG* pVal) override;
  HRESULT put_Port(LONG newVal) override;
  HRESULT get_Verb(BSTR* pVal) override;
  HRESULT put_Verb(BSTR newVal) override;
  HRESULT get_Url(BSTR* pVal) override;
  HRESULT put_Url(BSTR newVal) override;
  HRESULT get_User(BSTR* pVal) override;
  HRESULT put_User(BSTR newVal) override;
  HRESULT get_Password(BSTR* pVal) override;
  HRESULT put_Password(BSTR newVal) override;
  HRESULT get_ProxyUser(BSTR* pVal) override;
  HRESULT put_ProxyUser(BSTR newVal) override;
  HRESULT get_ProxyPassword(BSTR* pVal) override;
  HRESULT put_ProxyPassword(BSTR newVal) override;
  HRESULT get_LocalIP(BSTR* pVal) override;
  HRESULT put_LocalIP(BSTR newVal) override;
  HRESULT get_KeepClientConnected(VARIANT_BOOL* pVal) override;
  HRESULT put_KeepClientConnected(VARIANT_BOOL newVal) override;
  HRESULT get_WebPath(BSTR* pVal) override;
  HRESULT put_WebPath(BSTR newVal) override;
  HRESULT get_Connections(LONG lIndex, BSTR* pVal) override;
  HRESULT get_ConnectionCount(LONG* pVal) override;

  // One request with the body, its response to the caller.
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize,
                   VARIANT varEnd) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;

  // Closes the listener and every connection of the server half, then waits
  // for every server thread (the stream's bound each), then the read thread.
  void _StopReadThread() noexcept override;

  // Starts the listen thread: E_FAIL when it cannot start.
  HRESULT StartListenThread();
  // The most peers served at once (a thread each, until it is joined). At
  // the limit a new peer is taken on in place of one let go: an idle
  // connection first (kept alive, or new and silent), else the peer whose
  // request head is furthest below the least rate, else the oldest head
  // still unfinished after the grace (a head that is complete, or that may
  // wait unread, is never let go); with none such it waits for a slot
  // (kRoomWait at the most, beside the other new peers, not behind them),
  // then is closed, with one status. While peers of several addresses
  // wait, one whose address holds its share of the slots is refused
  // (CZLAcceptLoop::AddressCap).
  LONG MaxConnections() const noexcept { return maxConnections_.load(); }
  void SetMaxConnections(LONG limit) noexcept { maxConnections_.store(limit < 0 ? 0 : limit); }
  // The longest wait for the thread of a connection let go at the limit.
  static constexpr DWORD kLetGoBound = 1000;
  // How long a new peer that sent nothing when its thread first looked is
  // kept at the limit: a client sends its request as soon as it has
  // connected, and one that has not by then is idle. A head past its grace
  // that keeps the least rate is let go only for a peer that has waited
  // this long: a slow link's head gives way to none that a peer gone idle
  // or below the least rate could give.
  static constexpr ULONGLONG kSilentNew = 200;
  // The longest wait of a new peer at the limit for a slot, from its
  // accept: past the grace a slot held by a peer that sent nothing is free
  // again, and one held by a slow or unfinished head can be let go.
  static constexpr DWORD kRoomWait = 5000;
  // The time a peer has for a whole request head, at the most; after its
  // first kHeadGrace milliseconds a head must come at kLeastRate bytes a
  // second or faster (each byte earns it that much more time), so a peer
  // that sends a byte now and then holds its slot only for a moment. The
  // bound leaves room for a slow link: a head of a few kilobytes at little
  // above the least rate takes more than ten seconds.
  static constexpr DWORD kHeadDeadline = 30000;
  static constexpr DWORD kHeadGrace = 2000;
  // The least rate of a request's head and of its body alike: a slow link
  // posts a few kilobytes as it sends a head.
  static constexpr DWORD kLeastRate = 256;
  // A body's bytes may pause for RxWait at the most (the head's deadline
  // when RxWait sets no bound), and after the grace must come at the least
  // rate.
  // The MIME type of a file name's extension: the registry's "Content Type"
  // under HKEY_CLASSES_ROOT, else the system's table; empty when neither
  // knows it or the name has no ".".
  static std::u16string GetMimeType(std::u16string_view name);

  // The largest POST or PUT body the server reads; above it the request is
  // answered "500 Server Error" unread and the connection closed.
  static constexpr size_t kMaxBody = CConnectionBuffer::kRingSize;
  // The most header bytes one request may send.
  static constexpr size_t kMaxHeaderBytes = 65536;

  // ---- For tests ----
  using Base::SetThreadStopBound;
  CZLInetConnection& ClientForTest() noexcept { return *client_; }
  void SetBodyLimitForTest(size_t limit) noexcept { bodyLimit_ = limit; }
  // Replaces the wait between tries of a file's open.
  void SetRetrySleepForTest(std::function<void(DWORD)> sleep) { retrySleep_ = std::move(sleep); }
  void SetHeadDeadlineForTest(DWORD milliseconds) noexcept { headDeadline_.store(milliseconds); }
  // Replaces the grace and the least rate of heads and bodies.
  void SetPaceForTest(DWORD grace, DWORD bytesPerSecond) noexcept {
    grace_.store(grace);
    leastRate_.store(bytesPerSecond == 0 ? 1 : bytesPerSecond);
  }
  // Server threads started and not yet joined (listen thread included).
  size_t ServerThreadCountForTest();
  // Serve threads started and not yet joined: the slots held.
  size_t ServeThreadsForTest();
  // Runs on a new peer's thread when its first look finds nothing waiting.
  void SetSilentLookHookForTest(std::function<void()> hook) { silentLookHook_ = std::move(hook); }
  // Runs on a peer's thread after each receive that added to its head.
  void SetHeadReceiveHookForTest(std::function<void()> hook) { headReceiveHook_ = std::move(hook); }
  // Looks at the limit that found no connection to let go.
  size_t FullLooksForTest() const noexcept { return fullLooks_.load(); }

 protected:
  CZLStreamHttp() = default;
  ~CZLStreamHttp() = default;

 private:
  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;
  HRESULT GetText(const platform::Bstr& setting, BSTR* pVal) noexcept;
  HRESULT PutText(platform::Bstr& setting, BSTR newVal, DISPID dispid) noexcept;
  bool ClientUp() const;
  // The status "StreamIO" with `hr`, then `hr`.
  HRESULT StreamIoFailure(HRESULT hr);

  // ---- The server half (CZLStreamHttpServer.cpp) ----
  struct ServerThread {
    HANDLE handle = nullptr;
    DWORD id = 0;
  };
  DWORD ListenThread();
  // Lists an accepted peer and starts the thread that serves it.
  HRESULT TakePeer(CZLSocket* accepted, const CZLSocketAddress& peer);
  // At the connection limit: lets go of a connection that may give way
  // (see MaxConnections) and waits (bounded) until its thread has ended,
  // so threads stay within the limit; else waits `wait` for a slot. The
  // new peer has waited `waited` already.
  CZLAcceptLoop::Room MakeRoom(ULONGLONG waited, DWORD wait, std::u16string* who);
  // The slots held, once the threads that ended are joined.
  size_t SlotsHeld();
  // Whether a peer waiting for a slot has sent its whole request head.
  static bool HeadHasCome(CZLSocket& waiting);
  // Claims the connection that gives way first, or none; a head past its
  // grace at the least rate only when `pastGrace` allows. `nextBelow` is
  // when the first head falls below the least rate if no byte comes.
  std::shared_ptr<CConnection> ClaimGiveWay(bool pastGrace, ULONGLONG* nextBelow);
  DWORD ServeThread();
  void JoinEndedThreads() noexcept;
  // Joins `ended` (bounded each) and frees their slots.
  void JoinThreads(std::vector<ServerThread>& ended) noexcept;
  HRESULT HandleRequest(CConnection& connection);
  HRESULT ServeGet(CConnection& connection, const std::u16string& requestLine, bool headOnly);
  HRESULT ReceivePost(CConnection& connection, const std::vector<std::u16string>& lines);
  HRESULT SendFile(CConnection& connection, const std::string& path, const std::string& root,
                   bool headOnly);
  HRESULT SendDebugPage(CConnection& connection);
  HRESULT SendText(CConnection& connection, const std::string& text);
  // The native file below the web folder that `path` names, or nothing
  // when the path is refused; `root` is the canonical web folder.
  std::optional<std::string> ResolveWebFile(std::u16string_view path, std::string* root);
  void RemoveConnection(const std::shared_ptr<CConnection>& connection) noexcept;
  bool Stopping() const noexcept;

  platform::Bstr verb_, url_, user_, password_, proxyUser_, proxyPassword_, localIp_, webPath_;
  WORD port_ = 80;
  VARIANT_BOOL keepClientConnected_ = VARIANT_FALSE;

  WinsockStartup winsock_;
  // Made at construction, shared so a request that outlives a release
  // keeps it.
  std::shared_ptr<CZLInetConnection> client_;
  // Serves one request at a time on the client connection.
  std::mutex requestLock_;
  // What the hooks that take no object lock read: the host of the client
  // connection (for the monitor while its connection handle is open) and a
  // copy of `Verb` (for writes).
  std::u16string monitorHost_;
  std::u16string writeVerb_ = u"POST";
  mutable std::mutex hookLock_;
  CZLSocket listener_;
  // Under the object lock.
  std::vector<std::shared_ptr<CConnection>> serverConnections_;
  // Under threadsLock_: every server thread started and still running, the
  // one that ended last (not joined yet), the peers whose threads are
  // starting, and the serve threads not joined yet (the slots held).
  std::vector<ServerThread> serverThreads_;
  std::vector<ServerThread> endedThreads_;
  std::vector<std::shared_ptr<CConnection>> pendingPeers_;
  size_t serveThreads_ = 0;
  std::mutex threadsLock_;
  // Signalled as a connection leaves the list.
  std::mutex removedLock_;
  std::condition_variable removed_;
  std::atomic<LONG> maxConnections_{CZLAcceptLoop::kDefaultMaxConnections};
  std::atomic<DWORD> headDeadline_{kHeadDeadline};
  std::atomic<DWORD> grace_{kHeadGrace};
  std::atomic<DWORD> leastRate_{kLeastRate};
  size_t bodyLimit_ = kMaxBody;
  std::function<void(DWORD)> retrySleep_;
  std::function<void()> silentLookHook_;
  std::function<void()> headReceiveHook_;
  std::atomic<size_t> fullLooks_{0};
};
