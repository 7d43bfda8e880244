// CZLStreamCore: everything of the stream base that does not depend on the
// transport's type. It owns the stream's settings and their validation, the
// open and close sequences, the read and write threads, the receive queue,
// the protocol chain and the persistence of both, and the stream's events on
// two channels at once: the connection point of _IZLStreamEvents, whose
// every sink has a queue and a delivery thread of its own
// (CZLAsyncEventSinks), and the IZLEventNotify registry, whose callback
// targets run on the raising thread.
//
// CZLStreamImpl<T, Itf> puts the COM glue on top (interface map, IDispatch,
// the connection point, the keep-alives of T) and forwards every member of
// the stream interface here; the core reaches back through the few pure
// virtual members of its "glue" section, and reaches the transport through
// its hooks (_Open, _Close, _Write, _ReadThreadFunc, _GetMonitorAddress, the
// load and save hooks).
//
// Open and Close never wait for a name look-up, in any transport:
// - An Open that connects in the background (a TCP output with
//   AsyncConnect) returns at once and looks its names up on the threads that
//   connect; an Open that must have an address before it returns (a
//   synchronous connect, a listener or sender bound to a named local
//   address, a datagram stream's outputs) looks it up with the stoppable
//   look-up (platform::ws::ResolveHostIPv4Until on the stream's stop event),
//   never under the object lock, so that a Close cuts it short.
// - A Close never waits for a look-up or a transfer under way: a libcurl
//   transfer's removal leaves its resolver thread to end on its own
//   (platform::CurlSetHandleDefaults on every easy handle).
// - One stop per Close: Close signals the stop event first, before any lock,
//   and then waits once, each of the stream's threads within one bound.
// - A Close wins over an Open that has not begun: Open never clears a stop
//   that a Close begun after the Open was called (or, through
//   IZLStreamOpenGuard, after the owner read the close count with its own
//   stop check) has set; such an Open answers E_ABORT and connects nothing.
//
// Locks, in the order they may be taken: the open/close lock (Open, Close
// and the final release; no thread of the stream takes it), the write lock
// (a synchronous write; Close takes it only to close the transport), the
// object lock
// (re-entrant; settings, hooks called by Open and Close), then the protocol,
// cipher, queue, store, script and sink-registry locks. Open and Close never
// wait for a thread while they hold any of these, and the stream's own
// threads never take the object lock.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CZLAllowedClasses.h"
#include "CZLAsyncEventSinks.h"
#include "CZLByteQueue.h"
#include "CZLCritSecLock.h"
#include "CZLDropReport.h"
#include "CZLEventNotifyImpl.h"
#include "CZLNamedPropertyStore.h"
#include "XmlPropMapEntry.h"
#include "Zls.h"
#include "platform/com.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/wincrypt.h"

struct IXMLDOMElement;

class CZLStreamCore : public CZLEventNotifyImpl,
                      public CZLNamedPropertyStore,
                      public IZLSProtocolSite {
 public:
  static constexpr bool kKeepAlive = true;
  // How long Close waits for each of the stream's threads.
  static constexpr DWORD kThreadStopBound = 3000;
  // How long Open waits for a thread it made to run. A thread that was made
  // runs; on a busy host it can take over a second to be scheduled, and an
  // Open failed for that would leave a working feed or display closed.
  static constexpr DWORD kThreadStartBound = 10000;
  // Waits (kThreadStartBound at the most) for `started`, which the thread
  // `threadId` signals as it starts: true when it did.
  static bool WaitForThreadStart(HANDLE started, DWORD threadId) noexcept;
  static constexpr LONG kMaxBufferSize = 1000000;

  // The stream's rows of the property map, each read and put through
  // IDispatch so that a load validates and raises change events as a
  // client's put does. A transport with settings of its own hides
  // GetXmlPropMap and XmlTagName, appending its rows to these:
  //   static auto map = MakeXmlPropMap(StreamXmlRows(), std::array{...});
  static std::array<XmlPropMapEntry, 13> StreamXmlRows() noexcept;

  // ---- Settings (the stream interface's members, forwarded by the glue) ------------
  HRESULT get_Enable(VARIANT_BOOL* pVal) { return GetBool(enable_, pVal); }
  HRESULT put_Enable(VARIANT_BOOL newVal) { return PutBool(enable_, newVal, DISPID_ZLS_ENABLE); }
  HRESULT get_Name(BSTR* pVal);
  HRESULT put_Name(BSTR newVal);
  HRESULT get_BufferSize(LONG* pVal) { return GetPlain(bufferSize_, pVal); }
  HRESULT put_BufferSize(LONG newVal);
  HRESULT get_Unicode(VARIANT_BOOL* pVal) { return GetBool(unicode_, pVal); }
  HRESULT put_Unicode(VARIANT_BOOL newVal) { return PutBool(unicode_, newVal, DISPID_ZLS_UNICODE); }
  HRESULT get_BytesSent(LONG* pVal) { return GetPlain(bytesSent_, pVal); }
  HRESULT get_BytesReceived(LONG* pVal) { return GetPlain(bytesReceived_, pVal); }
  // The transport's texts; S_OK whatever the hook answered.
  HRESULT get_Description(BSTR* pVal);
  HRESULT get_TypeName(BSTR* pVal);
  HRESULT get_Configuration(BSTR* pVal);
  HRESULT get_Picture(IPicture** pVal);
  HRESULT get_EnableRx(VARIANT_BOOL* pVal) { return GetBool(enableRx_, pVal); }
  HRESULT put_EnableRx(VARIANT_BOOL newVal) { return PutBool(enableRx_, newVal, DISPID_ZLS_ENABLERX); }
  HRESULT get_EnableTx(VARIANT_BOOL* pVal) { return GetBool(enableTx_, pVal); }
  HRESULT put_EnableTx(VARIANT_BOOL newVal) { return PutBool(enableTx_, newVal, DISPID_ZLS_ENABLETX); }
  HRESULT get_IsOpen(VARIANT_BOOL* pVal) { return GetBool(isOpen_, pVal); }
  HRESULT get_Monitor(VARIANT_BOOL* pVal) { return GetBool(monitor_, pVal); }
  HRESULT put_Monitor(VARIANT_BOOL newVal) { return PutBool(monitor_, newVal, DISPID_ZLS_MONITOR); }
  HRESULT get_ProtocolCount(LONG* pVal);
  // A put of `Type` is accepted and dropped, but its change event is
  // raised: the stream object relies on it.
  HRESULT put_Type(VARIANT);
  // `Script` has a small lock of its own: a put on one thread must not free
  // the text a get on another is copying.
  HRESULT get_Script(BSTR* pVal);
  HRESULT put_Script(BSTR newVal);
  HRESULT get_NamedPropCount(LONG* pVal) { return GetItemCount(pVal); }
  // The change event comes before the change; a negative count names no
  // position to cut at and changes nothing.
  HRESULT put_NamedPropCount(LONG newVal);
  HRESULT get_TxWait(LONG* pVal) { return GetPlain(txWait_, pVal); }
  HRESULT put_TxWait(LONG newVal);
  HRESULT get_RxWait(LONG* pVal) { return GetPlain(rxWait_, pVal); }
  HRESULT put_RxWait(LONG newVal);
  HRESULT get_MaxAsyncEventQueue(LONG* pVal);
  HRESULT put_MaxAsyncEventQueue(LONG newVal);
  // The encryption settings raise no change event: hosts do not expect one.
  HRESULT get_Encrypted(VARIANT_BOOL* pVal);
  HRESULT put_Encrypted(VARIANT_BOOL newVal);
  HRESULT get_SessionKey(BSTR* pVal);
  HRESULT put_SessionKey(BSTR newVal);

  // ---- Methods ----------------------------------------------------------------------
  HRESULT Wait(LONG lMS);
  // Open, unless a Close begins before this Open has cleared the stop event:
  // the later call wins, and an Open overtaken so answers E_ABORT.
  HRESULT Open();
  HRESULT Close();
  // How many Closes (a final release's included) have begun; it wraps.
  LONG CloseCount() const noexcept { return closeCount_.load(); }
  // Open, unless a Close has begun since `closeCount` was read: E_ABORT
  // then, nothing opened, the stream left as that Close leaves it (its stop
  // event set). An owner reads CloseCount before its own stop check, with no
  // Close of its own between that and this call, and its Disconnect, which
  // marks the stop before it closes the stream, can then never be undone by
  // an Open its other thread was about to make.
  HRESULT OpenUnlessClosedSince(LONG closeCount);
  HRESULT ClearRxQueue();
  // Close on one of the stream's own threads: gives way (S_FALSE) when
  // another thread is opening or closing the stream, since that one may be
  // waiting for this thread to end.
  HRESULT CloseFromOwnThread() noexcept;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty);
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty);

  // ---- Writing ----------------------------------------------------------------------
  HRESULT Write(VARIANT varData);
  HRESULT WriteChar(USHORT wCh);
  HRESULT WriteString(BSTR bstrData);
  // One block to the transport: encrypted in place, written, counted and
  // shown to the monitor.
  HRESULT WriteData(BYTE* bytes, ULONG count) noexcept;

  // ---- Receiving --------------------------------------------------------------------
  // Called by _ReadThreadFunc for every block; never takes the object lock.
  // A block the receive queue has no room for is reported as an overflow
  // when a blocking read has used the queue since the Open, or when no
  // event sink took the data: a stream whose data only ever goes to its
  // sinks raises no alarm for a queue nobody reads.
  HRESULT HandleReceivedData(BYTE* bytes, LONG length, const OLECHAR* address) noexcept;
  // A read of the receive queue (a transport's own, too) marks it in use
  // until the next Open.
  void UseReceiveQueue() noexcept { queueInUse_.store(true, std::memory_order_relaxed); }

  // ---- Reading ----------------------------------------------------------------------
  HRESULT ReadChar(BYTE* pCh);
  HRESULT Read(VARIANT* pvarData, VARIANT* pvarCount);
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd);
  HRESULT ReadPacket(VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd);
  HRESULT ReadString(VARIANT* pvarData, LONG lMaxSize);

  // ---- The protocol chain -----------------------------------------------------------
  HRESULT AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppProtocol);
  HRESULT GetProtocol(VARIANT varKey, IZLSProtocol** ppProtocol);
  HRESULT RemoveProtocol(VARIANT varKey);
  HRESULT RemoveAllProtocols();
  HRESULT AddExistingProtocol(IZLSProtocol* pProtocol);
  HRESULT CreateCommand(VARIANT varKey, LONG lCmdID, IZLSProtocolCommand** ppCommand);
  HRESULT SendCommand(VARIANT varKey, IZLSProtocolCommand* pCommand, IZLSProtocolCommand** ppResponse);
  HRESULT ReceiveCommand(VARIANT varKey, IZLSProtocolCommand** ppCommand);

  // ---- IZLSProtocolSite: what the stream's protocols call ----------------------------
  HRESULT OnReceiveCommand(LONG lCmdID, IZLSProtocolCommand* pCommand) override;
  HRESULT OnSendCommand(VARIANT varData) override;
  HRESULT _ExecuteNamed(BSTR, VARIANT) override { return E_NOTIMPL; }

  // ---- Persistence: the parts of both forms the glue does not hold -----------------
  // The XML form after the map's own save: "Common", then the transport's part.
  HRESULT SaveAfterMap(ULONG flags, IXMLDOMElement* element);
  // The XML form: the map (through `loadMap`), "Common", the transport's part.
  template <class LoadMap>
  HRESULT LoadXml(ULONG flags, IXMLDOMElement* element, LoadMap loadMap);
  // The binary form before the glue's state block: protocols and transport data.
  HRESULT SaveBeforeValues(IStream* stream);
  HRESULT LoadBinary(IStream* stream);
  // Fields 1 to 3 of the binary record: the store's items, the number of
  // listed protocols and one object record for each, in list order.
  HRESULT SaveProtocolsToStream(IStream* stream) noexcept;
  HRESULT LoadProtocolsFromStream(IStream* stream) noexcept;
  // Fields 5 and 6 back.
  HRESULT LoadValuesFromStream(IStream* stream) noexcept;

  // ---- The transport's hooks, in their fixed order ---------------------------------
  // What a transport's hooks must keep to:
  // - _Open runs under the open/close lock (not the object lock: it may
  //   wait on the network, and takes the object lock only for its own
  //   state); a negative result leaves the stream closed (the base raises the status "Open" with it), so _Open keeps
  //   nothing it opened when it fails.
  // - _Close runs after both threads have stopped and the receive queue is
  //   empty; a negative result keeps the stream open (status "Close").
  // - The results of _GetDescription, _GetConfiguration and _GetTypeName are
  //   ignored: the properties answer S_OK with whatever text they gave.
  // - _Write answers 0 for success; any other value, S_FALSE included, is a
  //   failure (status "WriteData", E_FAIL). It never takes the object lock.
  // - _ReadThreadFunc returns as soon as the stop event is set, includes the
  //   stop event in every wait, and never takes the object lock: Close holds
  //   it while it waits for the thread.
  // - _GetMonitorAddress never takes the object lock either.
  virtual HRESULT _Open() = 0;
  virtual HRESULT _Close() = 0;
  virtual HRESULT _GetDescription(BSTR* text) = 0;
  virtual HRESULT _GetConfiguration(BSTR* text) = 0;
  virtual HRESULT _GetTypeName(BSTR* text) = 0;
  // 0 when the bytes were handed to the transport; any other value is an error.
  virtual HRESULT _Write(BYTE* bytes, ULONG count) = 0;
  // The read thread's body; returns its exit code once the stop event is set.
  virtual DWORD _ReadThreadFunc() = 0;
  // Where sent bytes go, for OnMonitor.
  virtual std::u16string _GetMonitorAddress() = 0;
  // The read thread when EnableRx, then the write thread when EnableTx; the
  // first failure ends it.
  virtual HRESULT StartThreads();
  // Stops whatever feeds the read thread, then the thread.
  virtual void _StopReadThread() noexcept { StopThread(readThread_); }
  // Called by Close after the stop event is set and before the open/close
  // lock is taken: a transport whose Open waits in streams of its own (an
  // output's connect) sets their stop events too, so that the Open under
  // way ends and Close is not held for the whole of its wait.
  virtual void _StopChildren() noexcept {}
  virtual HRESULT _LoadCommon(ULONG flags, IUnknown* node);
  virtual HRESULT _SaveCommon(ULONG flags, IUnknown* node);
  // The transport's own part of both forms: its elements after "Common",
  // and its data between the protocol records and the format word. The
  // base has none.
  virtual HRESULT SaveTransportXml(ULONG, IXMLDOMElement*) { return S_OK; }
  virtual HRESULT LoadTransportXml(ULONG, IXMLDOMElement*) { return S_OK; }
  virtual HRESULT SaveTransportData(IStream*) { return S_OK; }
  // Whether a binary record may end just before `row`: true for a setting a
  // transport appended to its map after records were first saved.
  virtual bool RecordMayEndBefore(const XmlPropMapEntry&) { return false; }
  virtual HRESULT LoadTransportData(IStream*) { return S_OK; }
  // The payload cipher, shared with peers byte for byte: RC4 with a 56-bit
  // key from an unsalted MD5 of the SessionKey text (UTF-16LE, no
  // terminator), one key stream per direction, both restarted by every
  // Open, no integrity check. It is obfuscation, not protection.
  //
  // _InitEncryption (called by Open) derives both keys; S_FALSE while
  // Encrypted is FALSE. _Encrypt and _Decrypt transform a block in place
  // with the send or receive key; S_FALSE, the bytes untouched, while
  // Encrypted is FALSE. A stream asked to encrypt that has no key (none
  // could be made, or Encrypted was turned on after Open) raises a status
  // and answers E_FAIL: its write sends nothing and its receive drops the
  // block. The key text never reaches a status or a log line.
  virtual HRESULT _InitEncryption();
  virtual HRESULT _Decrypt(BYTE* bytes, ULONG count);
  virtual HRESULT _Encrypt(BYTE* bytes, ULONG count);

  // ---- Event raisers ----------------------------------------------------------------
  // Each raises on the IZLEventNotify targets when `notify` is set and posts
  // to every advised sink; a failure of the first never stops the second.
  // They take the registry and queue locks only, never the object lock.
  HRESULT FireOpen(BOOL notify = TRUE) noexcept { return FireBare(DISPID_ZLSE_ONOPEN, notify); }
  HRESULT FireClose(BOOL notify = TRUE) noexcept { return FireBare(DISPID_ZLSE_ONCLOSE, notify); }
  HRESULT FirePropertyChange(DISPID dispid, BOOL notify = TRUE) noexcept;
  HRESULT FireStatus(HRESULT status, const OLECHAR* context, BOOL notify = TRUE) noexcept;
  HRESULT FireReceiveData(const BYTE* bytes, ULONG count, BOOL notify = TRUE) noexcept;
  // Nothing at all while Monitor is off.
  HRESULT FireMonitor(const BYTE* bytes, ULONG count, ZlsDirection direction, const OLECHAR* address,
                      BOOL notify = TRUE) noexcept;
  // The sinks get the command itself, the notification targets a clone.
  HRESULT FireProtocolCommand(LONG commandId, IZLSProtocolCommand* command, BOOL notify = TRUE) noexcept;

  // While one lives on a thread, the notification targets' calls raised on
  // that thread wait, and go out (in order, the stream kept alive) once the
  // outermost one ends: a synchronous write holds its write lock across the
  // transport, and a parent's across its connection streams' writes, so a
  // target that hands work to another thread is never called under it.
  // Made before the lock is taken and ended after it is released.
  class DeferredNotify {
   public:
    DeferredNotify() noexcept;
    ~DeferredNotify();
    DeferredNotify(const DeferredNotify&) = delete;
    DeferredNotify& operator=(const DeferredNotify&) = delete;
  };

  // ---- For transports and tests -------------------------------------------------------
  // Loads the icon `id` of the transport's own module as the stream's picture.
  HRESULT LoadPicture(UINT id) noexcept;
  // Stops one of the stream's threads: the stop event, a bounded wait, and
  // abandonment (logged by the platform, exit code 1) when it has not ended.
  // The handle is closed and cleared. A thread stopping itself (a final
  // release on it) is not waited for; it ends when it returns to its loop.
  void StopThread(HANDLE& thread) noexcept;
  // Starts a thread of the stream running `body` on the object, holding a
  // keep-alive on the object's memory until it ends. Null on failure.
  template <class Derived>
  HANDLE StartStreamThread(const OLECHAR* name, DWORD (Derived::*body)(), DWORD* threadId) noexcept {
    Derived* self = static_cast<Derived*>(this);
    return StartThreadOn(name, [self, body] { return (self->*body)(); }, threadId);
  }
  HRESULT StartReadThread() noexcept;
  HRESULT StartWriteThread() noexcept;

  // A datagram a receive loop dropped on its own (CZLSocket::IsDatagramFault):
  // counted, and reported as the status `context` with `hr` and a log line
  // at most once a second while such datagrams keep coming. The loop goes
  // on at once: one bad datagram costs that datagram, never a pause.
  void DropDatagram(HRESULT hr, const OLECHAR* context) noexcept;

  void SetThreadStopBound(DWORD milliseconds) noexcept { threadStopBound_.store(milliseconds); }
  void SetSinkStopBound(DWORD milliseconds) noexcept { eventSinks_.SetStopBound(milliseconds); }

  HANDLE StopEvent() const noexcept { return stopEvent_; }
  // Sets the stop event (nothing else): every wait of the stream ends, an
  // Open's included. Its own Close does this first; a parent stream's does
  // it for a stream of its own that is connecting.
  void SignalStopOnly() noexcept { SignalStop(); }
  // Whether the stop event is set, without a system call: asked for every
  // event a connection stream forwards, several per page written.
  bool StopSignalled() const noexcept { return stopSignalled_.load(std::memory_order_acquire); }
  HANDLE DataAvailableEvent() const noexcept { return dataAvailable_; }
  CRITICAL_SECTION* ObjectLock() noexcept { return objectLock_.get(); }

 protected:
  CZLStreamCore();
  ~CZLStreamCore() override;

  // ---- The glue's part: what only the COM object above knows -----------------------
  // The stream interface of the whole object: calls through it reach the
  // transport's replacements of the stream's members.
  virtual IZLStream* StreamInterface() noexcept = 0;
  // Keeps `notify` (which raises on the targets) for the end of the
  // outermost DeferredNotify of this thread; false when none lives, and the
  // caller raises at once.
  bool DeferNotify(std::function<void()> notify) noexcept;
  // The object's identity, for IDispatch puts of loaded values.
  virtual IUnknown* Identity() noexcept = 0;
  // The property map of the object's class.
  virtual const XmlPropMapEntry* PropMap() noexcept = 0;
  // A keep-alive on the object's memory, held by each thread of the stream.
  virtual std::shared_ptr<void> TakeThreadKeepAlive() noexcept = 0;

  // Creates what the core needs beside its members; E_OUTOFMEMORY without it.
  HRESULT ConstructCore() noexcept;
  // The last Release's part of the core: close the stream (every wait
  // bounded), stop every sink's delivery thread. The glue then lets go of
  // the sinks' connections and calls ReleaseProtocols.
  void CloseForRelease() noexcept;
  void ReleaseProtocols() noexcept;

  HRESULT FireBare(DISPID dispid, BOOL notify) noexcept;
  // A VT_UI1 array holding its own copy of the bytes.
  static HRESULT ByteArray(const BYTE* bytes, ULONG count, platform::Variant* out) noexcept;
  // A protocol leaving the list loses its site and closes, with no lock held.
  static void Detach(IZLSProtocol* protocol) noexcept;
  HRESULT ApplyCipher(bool send, BYTE* bytes, ULONG count) noexcept;
  // Under cipherLock_.
  void DestroyKeys() noexcept;
  bool IsOpenForIo() noexcept;
  HRESULT GetBool(const std::atomic<VARIANT_BOOL>& member, VARIANT_BOOL* out) noexcept;
  static HRESULT GetPlain(const std::atomic<LONG>& member, LONG* out) noexcept;
  // Only VARIANT_TRUE (-1) or VARIANT_FALSE (0).
  HRESULT PutBool(std::atomic<VARIANT_BOOL>& member, VARIANT_BOOL value, DISPID dispid) noexcept;

  // ---- State, in the order of the stream's table --------------------------------------
  CZLAsyncEventSinks eventSinks_;
  platform::AutoCriticalSection objectLock_;
  platform::AutoCriticalSection openCloseLock_;
  // Held by a synchronous write through _Write; Close takes it before _Close.
  platform::AutoCriticalSection syncWriteLock_;
  std::atomic<VARIANT_BOOL> enable_{VARIANT_TRUE};
  std::atomic<VARIANT_BOOL> unicode_{VARIANT_FALSE};
  std::atomic<VARIANT_BOOL> enableRx_{VARIANT_TRUE};
  std::atomic<VARIANT_BOOL> enableTx_{VARIANT_TRUE};
  std::atomic<VARIANT_BOOL> isOpen_{VARIANT_FALSE};
  // Set while Close runs without the object lock; reads and writes then
  // answer as on a closed stream.
  std::atomic<bool> closing_{false};
  std::atomic<VARIANT_BOOL> monitor_{VARIANT_FALSE};
  platform::Bstr name_;
  platform::Bstr script_;
  platform::AutoCriticalSection scriptLock_;
  platform::ComPtr<IPictureDisp> picture_;
  std::vector<platform::ComPtr<IZLSProtocol>> protocols_;
  // Protocols a load took off the list, until they are detached.
  std::vector<platform::ComPtr<IZLSProtocol>> leaving_;
  platform::AutoCriticalSection protocolLock_;
  std::atomic<LONG> bufferSize_{10000};
  std::atomic<LONG> bytesSent_{0};
  std::atomic<LONG> bytesReceived_{0};
  std::atomic<LONG> txWait_{2000};
  std::atomic<LONG> rxWait_{3000};
  VARIANT_BOOL encrypted_ = VARIANT_FALSE;
  platform::Bstr sessionKey_;
  // The receive and send cipher contexts of the payload encryption and
  // their providers, guarded by cipherLock_.
  HCRYPTPROV rxProv_ = 0;
  HCRYPTPROV txProv_ = 0;
  HCRYPTKEY rxKey_ = 0;
  HCRYPTKEY txKey_ = 0;
  platform::AutoCriticalSection cipherLock_;
  HANDLE writeThread_ = nullptr;
  HANDLE readThread_ = nullptr;
  std::atomic<DWORD> writeThreadId_{0};
  std::atomic<DWORD> readThreadId_{0};
  HANDLE stopEvent_ = nullptr;      // manual reset; set and reset only by SignalStop and ClearStop
  std::atomic<bool> stopSignalled_{false};
  // Counted and signalled in one step by Close, compared and cleared in one
  // step by Open, under closeGate_: an Open either sees the Close's count
  // and gives up, or clears the stop before that Close sets it.
  std::atomic<LONG> closeCount_{0};
  std::mutex closeGate_;
  HANDLE dataAvailable_ = nullptr;  // auto reset
  HANDLE writeStarted_ = nullptr;
  HANDLE readStarted_ = nullptr;
  CZLByteQueue rxQueue_;
  // Whether a blocking read has been used since the Open.
  std::atomic<bool> queueInUse_{false};
  std::atomic<DWORD> threadStopBound_{kThreadStopBound};
  // When blocks dropped for a full receive queue, and for a protocol with
  // no room, are reported.
  CZLDropReport rxDrops_;
  CZLDropReport protocolDrops_;
  CZLDropReport datagramDrops_;

 private:
  class Deadline;

  void SignalStop() noexcept {
    stopSignalled_.store(true, std::memory_order_release);
    SetEvent(stopEvent_);
  }
  void ClearStop() noexcept {
    ResetEvent(stopEvent_);
    stopSignalled_.store(false, std::memory_order_release);
  }
  // Close's first step.
  void CountCloseAndSignalStop() noexcept {
    std::lock_guard<std::mutex> gate(closeGate_);
    closeCount_.fetch_add(1);
    SignalStop();
  }
  // Open's: false, the stop left set, when a Close has begun since
  // `closeCount` was read.
  bool ClearStopUnlessClosedSince(LONG closeCount) noexcept {
    std::lock_guard<std::mutex> gate(closeGate_);
    if (closeCount_.load() != closeCount) return false;
    ClearStop();
    return true;
  }

  HANDLE StartThreadOn(const OLECHAR* name, std::function<DWORD()> body, DWORD* threadId) noexcept;
  DWORD ReadThreadEntry();
  DWORD WriteThreadEntry();
  void WriteLoop();
  // Every protocol in list order, under the protocol lock; false when one
  // of them had no room for the block.
  bool ProcessDataOnProtocols(const BYTE* bytes, ULONG count, const OLECHAR* address) noexcept;
  void ReportDrop(CZLDropReport& report, const std::string& what, const OLECHAR* status,
                  HRESULT hr = E_OUTOFMEMORY) noexcept;
  DWORD WaitForData(const Deadline& deadline) noexcept;
  DWORD WaitForByte(BYTE* byte, LONG milliseconds) noexcept;
  HRESULT ReadCharWithin(BYTE* byte, LONG milliseconds) noexcept;
  HRESULT CloseSequence() noexcept;
  void StopThreadsAndProtocols(std::vector<platform::ComPtr<IZLSProtocol>> protocols) noexcept;
  std::vector<platform::ComPtr<IZLSProtocol>> ProtocolSnapshot() noexcept;
  HRESULT OpenProtocols() noexcept;
  IZLSProtocolSite* Site() noexcept { return static_cast<IZLSProtocolSite*>(this); }
  void AttachIfOpen(IZLSProtocol* protocol) noexcept;
  void LeaveProtocolList() noexcept;
  void DetachLeavingProtocols() noexcept;
  void AttachListedIfOpen() noexcept;
  LONG IndexOfClass(REFCLSID clsid) noexcept;
  HRESULT FindProtocolIndex(const VARIANT& key, LONG* index) noexcept;
  HRESULT TakeProtocol(const VARIANT& key, platform::ComPtr<IZLSProtocol>* protocol) noexcept;
  template <class Hook>
  HRESULT HookText(BSTR* out, Hook hook) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    CZLCritSecLock lock(objectLock_);
    hook(out);
    return S_OK;
  }
};

// The open/close lock keeps the stream open or closed meanwhile, so the
// loaded protocols are attached exactly when it is open. The old protocols
// are detached and closed before the loaded ones are attached, and with no
// lock held (a protocol's Close waits for its processing thread, which may
// be writing through this stream).
template <class LoadMap>
HRESULT CZLStreamCore::LoadXml(ULONG flags, IXMLDOMElement* element, LoadMap loadMap) {
  CZLCritSecLock openClose(openCloseLock_);
  RemoveAllProtocols();
  HRESULT hr;
  {
    CZLCritSecLock lock(objectLock_);
    hr = loadMap();
    if (SUCCEEDED(hr)) hr = _LoadCommon(flags, element);
    if (SUCCEEDED(hr)) hr = LoadTransportXml(flags, element);
  }
  DetachLeavingProtocols();
  return hr;
}
