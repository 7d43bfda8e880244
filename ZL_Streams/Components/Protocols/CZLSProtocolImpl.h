// CZLSProtocolImpl: the skeleton every stream protocol is built on. A
// protocol class derives from it over its own dual interface and adds its
// texts, its command table, InitCommand, SendCommand, its builders and its
// parser (OnProcessData); the base supplies the rest of IZLSProtocol.
//
//   class CZLSProtocolRtd : public CZLSProtocolImpl<CZLSProtocolRtd, IZLSProtocolRtd2> {
//    public:
//     static const CLSID& XmlClsid() noexcept;                      // its class
//     static const ZLSCommandInfo* CommandInfo(ULONG* count) noexcept;  // its table
//     ...
//   };
//
// Threads: the stream's read thread posts received bytes (ProcessData) to
// the protocol's processing thread, which hands them to OnProcessData in
// arrival order. Senders come from any thread. Locks, always taken in this
// order: the wait lock (one sender waiting for a response at a time), the
// object lock (properties, the site, the command table, the call into the
// site on delivery), the send lock (held only while bytes are handed to the
// site), the hand-over lock (the response slot and "a sender waits").
// Because no lock is held across a response wait, the processing thread can
// always send (a Code 3 answer, say) while a sender waits.
//
// The processing thread holds a keep-alive on the object's memory, so a
// thread that Close had to abandon finishes its chunk on live memory; it
// calls nothing on the object once it sees the stop.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "CZLNamedPropertyStore.h"
#include "CZLSProtocolCommand.h"
#include "VariantBytes.h"
#include "XmlPropMapEntry.h"
#include "ZLSCommandInfo.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/handles.h"
#include "platform/holdtime.h"
#include "platform/marshal.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/xmldom.h"

// The processing thread's message: lParam a ProtocolDataChunk, or null with
// a value in wParam for OnProcessMessage.
inline constexpr UINT WM_PROTOCOL_DATA = WM_USER + 300;

// One piece of received data on its way to the processing thread.
struct ProtocolDataChunk {
  ProtocolDataChunk() noexcept;
  ~ProtocolDataChunk();
  ProtocolDataChunk(const ProtocolDataChunk&) = delete;
  ProtocolDataChunk& operator=(const ProtocolDataChunk&) = delete;

  BYTE* bytes = nullptr;  // from CoTaskMemAlloc, owned
  ULONG length = 0;
  BSTR clientAddress = nullptr;  // owned; null when none was given
  // The protocol's count of bytes waiting to be parsed, which the chunk's
  // end takes its length off (shared: a chunk may outlive its protocol).
  std::shared_ptr<std::atomic<LONG>> pending;

  // The deleter that frees a chunk whose message nobody retrieved.
  static void FreePayload(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  // Chunks alive in the process (a seam for tests).
  static LONG AliveCount() noexcept;
};

namespace zlsprotocol {

// The largest chunk ProcessData posts.
inline constexpr ULONG kMaxChunkBytes = 65536;
// How long Open waits for the processing thread to report its start.
inline constexpr DWORD kStartTimeoutMs = 1000;
// How long Close waits for the processing thread before abandoning it.
inline constexpr DWORD kStopTimeoutMs = 5000;
// RxWait of a new protocol.
inline constexpr LONG kDefaultRxWait = 3000;

// The protocols' rule for a VARIANT that carries nothing: VT_EMPTY, VT_NULL,
// a VT_BSTR with a null string, a by-reference value with a null pointer. A
// present zero-length string is not empty.
bool IsEmptyValue(const VARIANT& value) noexcept;

// The persisted rows every protocol's property map opens with.
constexpr std::array<XmlPropMapEntry, 4> BaseXmlRows(const IID* dispatchIid) noexcept {
  return {
      XmlDispatchRow(u"Common/@EnablePacket", DISPID_ZLSP_ENABLEPACKET, dispatchIid, VT_BOOL),
      XmlDispatchRow(u"Common/@Unicode", DISPID_ZLSP_UNICODE, dispatchIid, VT_BOOL),
      XmlDispatchRow(u"Common/@RxWait", DISPID_ZLSP_RXWAIT, dispatchIid, VT_I4),
      XmlDispatchRow(u"Common/@Script", DISPID_ZLSCMN_SCRIPT, dispatchIid, VT_BSTR),
  };
}

// The command-information members over a table, under the caller's lock.
HRESULT CommandIdAt(std::span<const ZLSCommandInfo> table, LONG index, LONG* id) noexcept;
HRESULT CommandNameAt(std::span<const ZLSCommandInfo> table, LONG index, BSTR* name) noexcept;
HRESULT CommandDescAt(std::span<const ZLSCommandInfo> table, LONG index, BSTR* desc) noexcept;
HRESULT CommandCategoryAt(std::span<const ZLSCommandInfo> table, LONG index,
                          LONG* category) noexcept;
HRESULT FindCommandByName(std::span<const ZLSCommandInfo> table, BSTR name, LONG* index, LONG* id,
                          BSTR* desc, LONG* category) noexcept;
HRESULT FindCommandById(std::span<const ZLSCommandInfo> table, LONG id, LONG* index, BSTR* name,
                        BSTR* desc, LONG* category) noexcept;

// The "Common" child of a protocol's element, which the base rows write and
// the named items are kept in; null when there is none.
platform::ComPtr<IXMLDOMNode> CommonChild(IXMLDOMElement* element) noexcept;

// A protocol's id for its commands: the ProgID registered for the class, or
// its CLSID text when it has none.
HRESULT ProtocolIdOf(REFCLSID clsid, BSTR* id) noexcept;

// The event and thread of one run of a processing thread. A run that had
// to be abandoned keeps its own stop event set, whatever later runs do.
struct ProcessingRun {
  ProcessingRun() noexcept;
  ~ProcessingRun();
  ProcessingRun(const ProcessingRun&) = delete;
  ProcessingRun& operator=(const ProcessingRun&) = delete;
  bool Stopped() const noexcept;

  HANDLE stop = nullptr;     // manual reset
  HANDLE started = nullptr;  // auto reset
};

// The response hand-over between the processing thread and a waiting
// sender. The slot and "a sender waits" are guarded by one lock, so a
// marshalled response is consumed or released exactly once, by the sender
// that ends its wait.
class ResponseHandOver {
 public:
  ResponseHandOver() noexcept = default;
  ~ResponseHandOver();
  ResponseHandOver(const ResponseHandOver&) = delete;
  ResponseHandOver& operator=(const ResponseHandOver&) = delete;

  // The sender, before anything is sent: from now on a delivered command is
  // its response. Returns the event to wait on (null when it cannot be made).
  HANDLE BeginWait() noexcept;
  // The sender, after its wait: no longer waiting; answers the handed-over
  // response (when one was handed over and `take`), releases it otherwise,
  // and acknowledges the hand-over.
  platform::ComPtr<IZLSProtocolCommand> EndWait(bool take) noexcept;
  // The processing thread: hands `command` to a waiting sender. Returns the
  // acknowledgement event to wait on (owned by the hand-over; pass it to
  // EndHandOver), or null when no sender waits.
  HANDLE HandOver(IZLSProtocolCommand* command) noexcept;
  void EndHandOver() noexcept;
  // Ends a sender's wait with no response (a detach).
  void ReleaseWaiter() noexcept;
  bool SenderWaits() noexcept;

 private:
  platform::AutoCriticalSection lock_;
  HANDLE response_ = nullptr;      // exists while a sender waits
  HANDLE acknowledged_ = nullptr;  // exists while a hand-over is under way
  platform::ComPtr<IStream> slot_;
};

}  // namespace zlsprotocol

template <class T, class Itf>
class CZLSProtocolImpl : public platform::ComObjectRoot<T>,
                         public platform::DispatchImpl<Itf>,
                         public CZLNamedPropertyStore {
 public:
  // The processing thread holds the object's memory, not a COM reference.
  static constexpr bool kKeepAlive = true;

  // Hands blocks to the site in order: S_OK with `block` filled, S_FALSE
  // when none remains, a failure to end the send with it.
  using BlockSource = std::function<HRESULT(platform::Variant& block)>;

  CRITICAL_SECTION* ObjectLock() noexcept { return StoreLock(); }

  HRESULT FinalConstruct() noexcept {
    return CoCreateFreeThreadedMarshaler(this->GetControllingUnknown(),
                                         marshaler_.ReleaseAndGetAddressOf());
  }

  // IZLSProtocol: the members common to every protocol.
  HRESULT get_ProtocolID(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return zlsprotocol::ProtocolIdOf(T::XmlClsid(), pVal);
  }
  HRESULT get_EnablePacket(VARIANT_BOOL* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = enablePacket_.load();
    return S_OK;
  }
  HRESULT put_EnablePacket(VARIANT_BOOL newVal) override {
    if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
    enablePacket_.exchange(newVal);
    return S_OK;
  }
  HRESULT get_Unicode(VARIANT_BOOL* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = unicode_.load();
    return S_OK;
  }
  HRESULT put_Unicode(VARIANT_BOOL newVal) override {
    if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
    unicode_.exchange(newVal);
    return S_OK;
  }
  HRESULT get_RxWait(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = rxWait_.load();
    return S_OK;
  }
  HRESULT put_RxWait(LONG newVal) override {
    rxWait_.exchange(newVal);
    return S_OK;
  }
  HRESULT get_Script(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    *pVal = nullptr;
    if (!script_) return S_OK;
    *pVal = SysAllocStringLen(script_, SysStringLen(script_));
    return *pVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_Script(BSTR newVal) override {
    platform::CriticalSectionLock lock(ObjectLock());
    BSTR copy = nullptr;
    if (newVal) {
      copy = SysAllocStringLen(newVal, SysStringLen(newVal));
      if (!copy) return E_OUTOFMEMORY;
    }
    SysFreeString(script_);
    script_ = copy;
    return S_OK;
  }
  HRESULT get_NamedPropCount(LONG* pVal) override { return GetItemCount(pVal); }
  HRESULT put_NamedPropCount(LONG newVal) override { return SetItemCount(newVal); }
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return AccessProperty(pvarKey, pvarProperty, true);
  }
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    return AccessProperty(pvarKey, &varProperty, false);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) noexcept override { return S_OK; }
  HRESULT AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept override {
    platform::CriticalSectionLock lock(ObjectLock());
    return CZLNamedPropertyStore::AccessProperty(key, value, get);
  }

  HRESULT get_Command(LONG lIndex, LONG* pVal) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return zlsprotocol::CommandIdAt(Table(), lIndex, pVal);
  }
  HRESULT get_CommandName(LONG lIndex, BSTR* pVal) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return zlsprotocol::CommandNameAt(Table(), lIndex, pVal);
  }
  HRESULT get_CommandDesc(LONG lIndex, BSTR* pVal) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return zlsprotocol::CommandDescAt(Table(), lIndex, pVal);
  }
  HRESULT get_CommandCategory(LONG lIndex, LONG* pVal) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return zlsprotocol::CommandCategoryAt(Table(), lIndex, pVal);
  }
  HRESULT get_CommandCount(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    *pVal = static_cast<LONG>(Table().size());
    return S_OK;
  }
  HRESULT GetCmdInfoByName(BSTR bstrName, LONG* plIndex, LONG* plCmdId, BSTR* pbstrDesc,
                           LONG* plCategory) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return zlsprotocol::FindCommandByName(Table(), bstrName, plIndex, plCmdId, pbstrDesc,
                                          plCategory);
  }
  HRESULT GetCmdInfoById(LONG lCmdID, LONG* plIndex, BSTR* pbstrName, BSTR* pbstrDesc,
                         LONG* plCategory) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return zlsprotocol::FindCommandById(Table(), lCmdID, plIndex, pbstrName, pbstrDesc,
                                        plCategory);
  }

  // The command is made in this module, over the module's own table, so the
  // module stays loaded while the command lives.
  HRESULT CreateCommand(LONG lCmdID, IZLSProtocolCommand** pIProtocolCmd) override {
    if (!pIProtocolCmd) return E_POINTER;
    *pIProtocolCmd = nullptr;
    try {
      platform::ComObject<CZLSProtocolCommand>* created = nullptr;
      HRESULT hr = platform::ComObject<CZLSProtocolCommand>::CreateInstance(&created);
      if (FAILED(hr)) return hr;
      platform::ComPtr<IZLSProtocolCommand> command(static_cast<IZLSProtocolCommand*>(created));
      BSTR id = nullptr;
      hr = zlsprotocol::ProtocolIdOf(T::XmlClsid(), &id);
      if (FAILED(hr)) return hr;
      const std::span<const ZLSCommandInfo> table = Table();
      hr = created->SetCommandTable(id, table.empty() ? nullptr : table.data(),
                                    static_cast<ULONG>(table.size()));
      SysFreeString(id);
      if (FAILED(hr)) return hr;
      hr = this->InitCommand(lCmdID, command.Get());
      if (FAILED(hr)) return hr;
      *pIProtocolCmd = command.Detach();
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  HRESULT ProcessData(VARIANT varData, LPWSTR pszClientAddr) override {
    const BOOL unicode = unicode_.load() != VARIANT_FALSE;
    // The conversion may turn the value into text in place: work on a copy.
    platform::Variant data;
    HRESULT hr = VariantCopy(&data, &varData);
    if (FAILED(hr)) return hr;
    for (;;) {
      std::unique_ptr<ProtocolDataChunk> chunk(new (std::nothrow) ProtocolDataChunk);
      if (!chunk) return E_OUTOFMEMORY;
      const int converted = VariantToBytes(&data, &chunk->bytes, &chunk->length, unicode,
                                           zlsprotocol::kMaxChunkBytes);
      if (converted == kVariantBytesFailed) return E_INVALIDARG;
      if (pszClientAddr) {
        chunk->clientAddress = SysAllocString(pszClientAddr);
        if (!chunk->clientAddress) return E_OUTOFMEMORY;
      }
      // What waits for the processing thread is bounded: a peer that sends
      // faster than it is parsed loses whole chunks (E_OUTOFMEMORY, which
      // the stream reports once), never the process's memory. A chunk is
      // always taken while nothing waits, whatever its length.
      const LONG length = static_cast<LONG>(chunk->length);
      const LONG waiting = pendingBytes_->fetch_add(length);
      if (waiting > 0 && static_cast<LONGLONG>(waiting) + length > budget_.load()) {
        pendingBytes_->fetch_sub(length);
        return E_OUTOFMEMORY;
      }
      chunk->pending = pendingBytes_;
      const DWORD threadId = threadId_.load();
      if (threadId == 0 ||
          !platform::PostThreadMessageOwned(threadId, WM_PROTOCOL_DATA, 0,
                                            reinterpret_cast<LPARAM>(chunk.get()),
                                            &ProtocolDataChunk::FreePayload))
        return E_FAIL;
      chunk.release();  // the message owns it now
      if (converted != kVariantBytesTruncated) return S_OK;
    }
  }

  HRESULT ReceiveCommand(IZLSProtocolCommand** ppICmd) override {
    platform::Variant nothing;
    return SendToSite(nothing, ppICmd);
  }

  HRESULT SetProtocolSite(IZLSProtocolSite* pIProtocolSite) override {
    budget_.store(BudgetFor(pIProtocolSite));
    {
      platform::CriticalSectionLock lock(ObjectLock());
      if (!pIProtocolSite) handOver_.ReleaseWaiter();
      // Under the send lock too, so no hand-off to the old site is under
      // way once a detach returns.
      platform::CriticalSectionLock send(sendLock_);
      site_ = pIProtocolSite;
    }
    // Nor a delivery to it: one under way on another thread is waited for
    // (not one on this thread, which is inside it).
    if (t_siteCallDepth == 0) {
      std::unique_lock<std::mutex> calls(siteCallsLock_);
      siteCallsDone_.wait(calls, [this] { return siteCalls_ == 0; });
    }
    return S_OK;
  }

  HRESULT Open() override {
    platform::CriticalSectionLock lock(runLock_);
    if (thread_) {
      if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) return S_FALSE;
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    auto run = std::make_shared<zlsprotocol::ProcessingRun>();
    if (!run->stop || !run->started) return E_FAIL;
    auto keep = std::make_shared<platform::KeepAlive<T>>(this->TakeKeepAlive());
    DWORD id = 0;
    HANDLE thread = platform::StartThread(
        [keep, run]() -> DWORD { return keep->get()->ProcessingLoop(*run); }, 0, &id);
    if (!thread) return E_FAIL;
    thread_ = thread;
    SetRun(run);
    threadId_.store(id);
    threadIdForSelf_ = id;
    // The thread's start is its own work, not the caller's hold.
    const platform::OtherThreadsWait startOf{id};
    if (WaitForSingleObject(run->started, zlsprotocol::kStartTimeoutMs) != WAIT_OBJECT_0)
      return E_PENDING;
    return S_OK;
  }

  HRESULT Close() override {
    platform::CriticalSectionLock lock(runLock_);
    const std::shared_ptr<zlsprotocol::ProcessingRun> run = CurrentRun();
    if (run->Stopped()) return S_FALSE;
    threadId_.store(0);
    SetEvent(run->stop);
    HANDLE thread = std::exchange(thread_, nullptr);
    if (!thread) return S_OK;
    // The last release can come on the processing thread itself (from a
    // call into the site); it sees the stop as soon as it returns.
    if (threadIdForSelf_ != GetCurrentThreadId())
      platform::StopOrAbandonThread(thread, [] {}, stopTimeoutMs_, false);
    CloseHandle(thread);
    return S_OK;
  }

  // Stops processing and lets go of the marshaler; a protocol that
  // overrides it calls this one last.
  virtual void FinalRelease() noexcept {
    Close();
    // A thread that had to be abandoned must not reach a stream that is gone.
    platform::CriticalSectionLock lock(ObjectLock());
    handOver_.ReleaseWaiter();
    platform::CriticalSectionLock send(sendLock_);
    site_ = nullptr;
    marshaler_.Reset();
  }

 protected:
  CZLSProtocolImpl() noexcept = default;
  virtual ~CZLSProtocolImpl() {
    SysFreeString(script_);
    if (thread_) CloseHandle(thread_);
  }

  // One chunk of received data, on the processing thread.
  virtual void OnProcessIdle() {}
  virtual void OnProcessData(const BYTE* data, ULONG length, BSTR clientAddress) = 0;
  virtual void OnProcessMessage(DWORD /*value*/) {}

  // Hands bytes to the site under one hold of the send lock and, when
  // `response` is given and RxWait > 0, waits for the next delivered
  // command. No site: S_OK, nothing sent, `response` untouched. A block the
  // site refuses ends the send with its result.
  HRESULT SendToSite(const VARIANT& data, IZLSProtocolCommand** response = nullptr,
                     const VARIANT* extra = nullptr) noexcept {
    return SendVia(
        [&](IZLSProtocolSite* site) -> HRESULT {
          if (extra && !zlsprotocol::IsEmptyValue(*extra)) {
            const HRESULT hr = site->OnSendCommand(*extra);
            if (FAILED(hr)) return hr;
          }
          if (zlsprotocol::IsEmptyValue(data)) return S_OK;
          return site->OnSendCommand(data);
        },
        response);
  }
  HRESULT SendToSite(std::span<const VARIANT> blocks,
                     IZLSProtocolCommand** response = nullptr) noexcept {
    return SendVia(
        [&](IZLSProtocolSite* site) -> HRESULT {
          for (const VARIANT& block : blocks) {
            if (zlsprotocol::IsEmptyValue(block)) continue;
            const HRESULT hr = site->OnSendCommand(block);
            if (FAILED(hr)) return hr;
          }
          return S_OK;
        },
        response);
  }
  HRESULT SendToSite(const BlockSource& source, IZLSProtocolCommand** response = nullptr) noexcept {
    return SendVia(
        [&](IZLSProtocolSite* site) -> HRESULT {
          for (;;) {
            platform::Variant block;
            HRESULT hr = source(block);
            if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
            if (zlsprotocol::IsEmptyValue(block)) continue;
            hr = site->OnSendCommand(block);
            if (FAILED(hr)) return hr;
          }
        },
        response);
  }

  // The parser's hand-over of a received command: to a waiting sender
  // first (the site then gets a clone), then to the site.
  HRESULT DeliverCommand(LONG id, IZLSProtocolCommand* command) noexcept {
    if (!command) return E_POINTER;
    platform::ComPtr<IZLSProtocolCommand> forSite(command);
    if (handOver_.SenderWaits()) {
      platform::ComPtr<IZLSProtocolCommand> clone;
      if (SUCCEEDED(command->Clone(clone.ReleaseAndGetAddressOf())) && clone) forSite = clone;
      if (HANDLE acknowledged = handOver_.HandOver(command)) {
        const HANDLE waits[] = {acknowledged, CurrentRun()->stop};
        const LONG wait = rxWait_.load();
        const DWORD woke =
            WaitForMultipleObjects(2, waits, FALSE, wait > 0 ? static_cast<DWORD>(wait) : 0);
        handOver_.EndHandOver();
        if (woke == WAIT_OBJECT_0 + 1) return S_FALSE;
      } else {
        forSite = platform::ComPtr<IZLSProtocolCommand>(command);
      }
    }
    // The site is called with no lock of this protocol held: its targets
    // may call back into the protocol or the stream from any thread. A
    // detach waits for the call instead (SetProtocolSite).
    IZLSProtocolSite* site = nullptr;
    {
      platform::CriticalSectionLock lock(ObjectLock());
      if (!site_) return S_OK;
      site = site_;
      std::lock_guard<std::mutex> calls(siteCallsLock_);
      ++siteCalls_;
    }
    ++t_siteCallDepth;
    HRESULT hr;
    try {
      hr = site->OnReceiveCommand(id, forSite.Get());
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    --t_siteCallDepth;
    {
      std::lock_guard<std::mutex> calls(siteCallsLock_);
      --siteCalls_;
    }
    siteCallsDone_.notify_all();
    return hr;
  }

  // The saved forms with the named items, under the object lock: the
  // class's own map (`map`, a call of its persistence template), and the
  // named items in the element's "Common" child or ahead of the map in the
  // stream. A load replaces the named items.
  template <class Map>
  HRESULT SaveXmlWithNamedItems(IUnknown* node, Map&& map) noexcept {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    platform::CriticalSectionLock lock(ObjectLock());
    const HRESULT hr = map();
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMNode> common = zlsprotocol::CommonChild(element.Get());
    if (!common) return E_FAIL;
    return SaveToXml(common.Get());
  }
  template <class Map>
  HRESULT LoadXmlWithNamedItems(IUnknown* node, Map&& map) noexcept {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    platform::CriticalSectionLock lock(ObjectLock());
    const HRESULT hr = map();
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMNode> common = zlsprotocol::CommonChild(element.Get());
    if (!common) return E_FAIL;
    Clear();
    return LoadFromXml(common.Get());
  }
  template <class Map>
  HRESULT SaveStreamWithNamedItems(IStream* stream, Map&& map) noexcept {
    if (!stream) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    const HRESULT hr = SaveToStream(stream);
    if (FAILED(hr)) return hr;
    return map();
  }
  template <class Map>
  HRESULT LoadStreamWithNamedItems(IStream* stream, Map&& map) noexcept {
    if (!stream) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    const HRESULT hr = LoadFromStream(stream);
    if (FAILED(hr)) return hr;
    return map();
  }

  // Bytes handed to the processing thread and not yet parsed, at most (set
  // from the site's BufferSize when it is attached; tests set their own).
  LONG PendingBudget() const noexcept { return budget_.load(); }
  void SetPendingBudget(LONG bytes) noexcept { budget_.store(bytes); }

  // Wakes the processing thread with a value for OnProcessMessage.
  HRESULT PostProcessMessage(DWORD value) noexcept {
    const DWORD threadId = threadId_.load();
    if (threadId == 0 || !PostThreadMessage(threadId, WM_PROTOCOL_DATA, value, 0)) return E_FAIL;
    return S_OK;
  }

  // How long the processing thread waits for input before OnProcessIdle;
  // INFINITE (the start) for never. Read before every wait.
  void SetIdleTimeout(DWORD milliseconds) noexcept { idleTimeout_.store(milliseconds); }
  // How long Close waits for the processing thread.
  void SetStopTimeout(DWORD milliseconds) noexcept { stopTimeoutMs_ = milliseconds; }

  VARIANT_BOOL EnablePacketValue() const noexcept { return enablePacket_.load(); }
  VARIANT_BOOL UnicodeValue() const noexcept { return unicode_.load(); }

 private:
  // On a stream: three times its BufferSize (its receive queue holds one
  // more), and never less than one whole chunk. A site that is no stream
  // sets no bound.
  static LONG BudgetFor(IZLSProtocolSite* site) noexcept {
    platform::ComPtr<IZLStream> stream;
    if (!site || FAILED(site->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())) || !stream)
      return std::numeric_limits<LONG>::max();
    LONG bufferSize = 0;
    stream->get_BufferSize(&bufferSize);
    return std::max<LONG>(3 * std::max<LONG>(bufferSize, 0), static_cast<LONG>(zlsprotocol::kMaxChunkBytes));
  }

  std::span<const ZLSCommandInfo> Table() const noexcept {
    ULONG count = 0;
    const ZLSCommandInfo* table = T::CommandInfo(&count);
    if (!table) return {};
    return {table, count};
  }

  std::shared_ptr<zlsprotocol::ProcessingRun> CurrentRun() noexcept {
    platform::CriticalSectionLock lock(runStateLock_);
    return run_;
  }
  void SetRun(std::shared_ptr<zlsprotocol::ProcessingRun> run) noexcept {
    platform::CriticalSectionLock lock(runStateLock_);
    run_ = std::move(run);
  }

  template <class Send>
  HRESULT SendVia(const Send& send, IZLSProtocolCommand** response) noexcept {
    {
      platform::CriticalSectionLock lock(sendLock_);
      if (!site_) return S_OK;
    }
    const LONG wait = rxWait_.load();
    const bool waits = response && wait > 0;
    bool attached = true;
    if (!waits) return HandToSite(send, attached);

    platform::CriticalSectionLock waitHold(waitLock_);
    const std::shared_ptr<zlsprotocol::ProcessingRun> run = CurrentRun();
    // Waiting begins before the first byte leaves, so a fast reply is not missed.
    const HANDLE responded = handOver_.BeginWait();
    if (!responded) return E_OUTOFMEMORY;
    const HRESULT hr = HandToSite(send, attached);
    if (FAILED(hr) || !attached) {
      // Refused, or detached since the first look: nobody waits any more.
      handOver_.EndWait(false);
      return hr;
    }
    const HANDLE waits2[] = {responded, run->stop};
    const DWORD woke = WaitForMultipleObjects(2, waits2, FALSE, static_cast<DWORD>(wait));
    platform::ComPtr<IZLSProtocolCommand> answer = handOver_.EndWait(woke != WAIT_TIMEOUT);
    *response = answer.Detach();
    return S_OK;
  }

  template <class Send>
  HRESULT HandToSite(const Send& send, bool& attached) noexcept {
    platform::CriticalSectionLock lock(sendLock_);
    attached = site_ != nullptr;
    if (!attached) return S_OK;
    try {
      return send(site_);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  DWORD ProcessingLoop(zlsprotocol::ProcessingRun& run) noexcept {
    MSG msg{};
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(run.started);
    platform::SetCurrentThreadName(u"CZLSProtocolImpl Processing");
    DWORD exitCode = 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    try {
      RunLoop(run);
    } catch (...) {
      exitCode = 1;
    }
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_PROTOCOL_DATA)
        delete reinterpret_cast<ProtocolDataChunk*>(msg.lParam);
    }
    CoUninitialize();
    return exitCode;
  }

  void RunLoop(zlsprotocol::ProcessingRun& run) {
    for (;;) {
      MSG msg{};
      if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_PROTOCOL_DATA) continue;
        std::unique_ptr<ProtocolDataChunk> chunk(reinterpret_cast<ProtocolDataChunk*>(msg.lParam));
        if (run.Stopped()) return;
        if (!chunk) {
          OnProcessMessage(static_cast<DWORD>(msg.wParam));
          continue;
        }
        try {
          OnProcessData(chunk->bytes, chunk->length, chunk->clientAddress);
        } catch (...) {
          // The chunk is dropped; the next one is parsed as usual.
        }
        continue;
      }
      const DWORD woke = MsgWaitForMultipleObjects(1, &run.stop, FALSE, idleTimeout_.load(),
                                                   QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0 + 1) continue;
      if (woke == WAIT_TIMEOUT) {
        OnProcessIdle();
        continue;
      }
      return;
    }
  }

  std::atomic<VARIANT_BOOL> enablePacket_{VARIANT_FALSE};
  std::atomic<VARIANT_BOOL> unicode_{VARIANT_FALSE};
  std::atomic<LONG> rxWait_{zlsprotocol::kDefaultRxWait};
  std::atomic<DWORD> idleTimeout_{INFINITE};
  const std::shared_ptr<std::atomic<LONG>> pendingBytes_ = std::make_shared<std::atomic<LONG>>(0);
  std::atomic<LONG> budget_{std::numeric_limits<LONG>::max()};
  BSTR script_ = nullptr;                     // under the object lock
  IZLSProtocolSite* site_ = nullptr;          // not counted: the stream owns the protocol
  // Deliveries to the site under way, which a detach waits for.
  std::mutex siteCallsLock_;
  std::condition_variable siteCallsDone_;
  int siteCalls_ = 0;
  // Deliveries under way on this thread (a detach from inside one does not wait).
  // In the static TLS block: protocol modules are loaded at run time, and the
  // leak checker trips over their dynamic TLS blocks.
  static inline thread_local int t_siteCallDepth __attribute__((tls_model("initial-exec"))) = 0;
  platform::AutoCriticalSection waitLock_;    // one sender waiting for a response
  platform::AutoCriticalSection sendLock_;    // bytes handed to the site
  platform::AutoCriticalSection runLock_;     // Open and Close
  platform::AutoCriticalSection runStateLock_;
  std::shared_ptr<zlsprotocol::ProcessingRun> run_ = std::make_shared<zlsprotocol::ProcessingRun>();
  HANDLE thread_ = nullptr;                   // under runLock_
  std::atomic<DWORD> threadId_{0};            // 0: no thread takes data
  DWORD threadIdForSelf_ = 0;                 // under runLock_
  DWORD stopTimeoutMs_ = zlsprotocol::kStopTimeoutMs;
  zlsprotocol::ResponseHandOver handOver_;
  platform::ComPtr<IUnknown> marshaler_;
};
