// CZLStreamImpl: the base every stream transport is built on.
//
//   class CZLStreamTcp : public CZLStreamImpl<CZLStreamTcp, IZLStreamTcp> {
//    public:
//     static const CLSID& XmlClsid() noexcept;      // answers `Type`
//     HRESULT _Open() override;  ...                 // the transport's hooks
//   };
//
// The base owns the stream's settings and their validation, the open and
// close sequences, and the stream's events on two channels at once: the
// connection point of _IZLStreamEvents, whose every sink has a queue and a
// delivery thread of its own (CZLAsyncEventSinks), and the IZLEventNotify
// registry, whose callback targets run on the raising thread.
//
// Locks, in the order they may be taken: the open/close lock (Open, Close
// and the final release; no thread of the stream takes it), the object lock
// (re-entrant; settings, hooks called by Open and Close), then the protocol,
// cipher, queue, store, script and sink-registry locks. Open and Close never
// wait for a thread while they hold any of these, and the stream's own
// threads never take the object lock.
//
// The stream's threads hold keep-alives on its memory (kKeepAlive): the last
// Release closes the stream and stops its sinks, and the memory goes when the
// last thread, even one that had to be abandoned, has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CKiv2ObjectImpl.h"
#include "CZLAllowedClasses.h"
#include "CZLAsyncEventSinks.h"
#include "CZLByteQueue.h"
#include "CZLCritSecLock.h"
#include "CZLEventNotifyImpl.h"
#include "CZLNamedPropertyStore.h"
#include "IZLXmlPersistImpl.h"
#include "StreamClassIds.h"
#include "StreamEventRecords.h"
#include "StreamEventTexts.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "XmlValueEncoding.h"
#include "Zls.h"
#include "platform/com.h"
#include "platform/connectionpoints.h"
#include "platform/dispatchimpl.h"
#include "platform/handles.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/wincrypt.h"
#include "platform/codepage.h"

template <class T, class Itf>
class CZLStreamImpl : public platform::ComObjectRoot<T>,
                      public platform::DispatchImpl<Itf>,
                      public CZLEventNotifyImpl,
                      public platform::ConnectionPointContainerImpl,
                      public CZLNamedPropertyStore,
                      public IZLSProtocolSite,
                      public IZLXmlPersistImpl<T>,
                      private platform::ConnectionObserver {
  static_assert(std::is_base_of_v<IZLStream, Itf>, "Itf must derive from IZLStream");
  using Root = platform::ComObjectRoot<T>;
  using Persist = IZLXmlPersistImpl<T>;

 public:
  static constexpr bool kKeepAlive = true;
  // How long Close waits for each of the stream's threads.
  static constexpr DWORD kThreadStopBound = 3000;
  static constexpr LONG kMaxBufferSize = 1000000;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Root::template Interface<Itf>(),
        Root::template Interface<IZLStream, Itf>(),
        Root::template Interface<IDispatch, Itf>(),
        Root::template Interface<IZLEventNotifyEx2>(),
        Root::template Interface<IZLEventNotifyEx, IZLEventNotifyEx2>(),
        Root::template Interface<IZLEventNotify, IZLEventNotifyEx2>(),
        Root::template Interface<IConnectionPointContainer>(),
        Root::template Interface<IZLSProtocolSite>(),
        Root::template Interface<IZLXmlPersist>(),
        Root::template Interface<IPersistStreamInit>(),
        Root::template Interface<IPersistStream>(),
        Root::template Interface<IPersist, IPersistStreamInit>(),
        {&IID_IMarshal, nullptr, &ForwardToMarshaler},
    };
    return map;
  }

  // ---- The persisted settings ---------------------------------------------------------
  // The stream's rows of the property map, each read and put through
  // IDispatch so that a load validates and raises change events as a
  // client's put does. A transport with settings of its own hides
  // GetXmlPropMap and XmlTagName, appending its rows to these:
  //   static auto map = MakeXmlPropMap(StreamXmlRows(), std::array{...});
  static std::array<XmlPropMapEntry, 13> StreamXmlRows() noexcept {
    return {
        XmlDispatchRow(u"Common/@Enable", DISPID_ZLS_ENABLE, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@Name", DISPID_ZLS_NAME, &IID_IZLStream, VT_BSTR),
        XmlDispatchRow(u"Common/@BufferSize", DISPID_ZLS_BUFFERSIZE, &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@Unicode", DISPID_ZLS_UNICODE, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@EnableRx", DISPID_ZLS_ENABLERX, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@EnableTx", DISPID_ZLS_ENABLETX, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@Monitor", DISPID_ZLS_MONITOR, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@Script", DISPID_ZLSCMN_SCRIPT, &IID_IZLStream, VT_BSTR),
        XmlDispatchRow(u"Common/@TxWait", DISPID_ZLS_TXWAIT, &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@RxWait", DISPID_ZLS_RXWAIT, &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@MaxAsyncEventQueue", DISPID_ZLS_MAXASYNCEVENTQUEUE,
                       &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@Encrypt", DISPID_ZLS_ENCRYPTED, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@SessionKey", DISPID_ZLS_SESSIONKEY, &IID_IZLStream, VT_BSTR),
    };
  }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    static auto map = MakeXmlPropMap(StreamXmlRows());
    return XmlPropMapOf(map, count);
  }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStream"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }

  HRESULT FinalConstruct() noexcept {
    if (!stopEvent_ || !dataAvailable_ || !writeStarted_ || !readStarted_) return E_OUTOFMEMORY;
    eventsPoint_.SetObserver(this);
    return CoCreateFreeThreadedMarshaler(this->GetControllingUnknown(),
                                         marshaler_.ReleaseAndGetAddressOf());
  }

  // The last Release: close the stream (every wait bounded), stop every
  // sink's delivery thread, let go of the sinks. A transport that has its
  // own FinalRelease calls this one.
  void FinalRelease() noexcept {
    {
      SetEvent(stopEvent_);
      CZLCritSecLock openClose(openCloseLock_);
      CloseSequence();
    }
    eventsPoint_.SetObserver(nullptr);
    eventSinks_.RemoveAll();
    DropConnections();
    std::vector<platform::ComPtr<IZLSProtocol>> protocols;
    {
      CZLCritSecLock lock(protocolLock_);
      protocols.swap(protocols_);
    }
    for (const auto& protocol : protocols) Detach(protocol.Get());
    DetachLeavingProtocols();
    picture_.Reset();
    marshaler_.Reset();
  }

  // ---- Settings -------------------------------------------------------------------
  HRESULT get_Enable(VARIANT_BOOL* pVal) override { return GetLocked(enable_, pVal); }
  HRESULT put_Enable(VARIANT_BOOL newVal) override {
    return PutBool(enable_, newVal, DISPID_ZLS_ENABLE);
  }
  HRESULT get_Name(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    return name_.CopyTo(pVal);
  }
  HRESULT put_Name(BSTR newVal) override {
    platform::Bstr copy;
    if (!CopyText(newVal, &copy)) return E_OUTOFMEMORY;
    CZLCritSecLock lock(objectLock_);
    name_ = std::move(copy);
    FirePropertyChange(DISPID_ZLS_NAME);
    return S_OK;
  }
  HRESULT get_BufferSize(LONG* pVal) override { return GetPlain(bufferSize_, pVal); }
  HRESULT put_BufferSize(LONG newVal) override {
    if (newVal < 0 || newVal > kMaxBufferSize) return E_INVALIDARG;
    bufferSize_.store(newVal);
    FirePropertyChange(DISPID_ZLS_BUFFERSIZE);
    return S_OK;
  }
  HRESULT get_Unicode(VARIANT_BOOL* pVal) override { return GetLocked(unicode_, pVal); }
  HRESULT put_Unicode(VARIANT_BOOL newVal) override {
    return PutBool(unicode_, newVal, DISPID_ZLS_UNICODE);
  }
  HRESULT get_BytesSent(LONG* pVal) override { return GetPlain(bytesSent_, pVal); }
  HRESULT get_BytesReceived(LONG* pVal) override { return GetPlain(bytesReceived_, pVal); }

  // The transport's texts; S_OK whatever the hook answered.
  HRESULT get_Description(BSTR* pVal) override {
    return HookText(pVal, [this](BSTR* text) { return _GetDescription(text); });
  }
  HRESULT get_TypeName(BSTR* pVal) override {
    return HookText(pVal, [this](BSTR* text) { return _GetTypeName(text); });
  }
  HRESULT get_Configuration(BSTR* pVal) override {
    return HookText(pVal, [this](BSTR* text) { return _GetConfiguration(text); });
  }
  HRESULT get_Picture(IPicture** pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    CZLCritSecLock lock(objectLock_);
    if (picture_) picture_->QueryInterface(IID_IPicture, reinterpret_cast<void**>(pVal));
    return S_OK;
  }

  HRESULT get_EnableRx(VARIANT_BOOL* pVal) override { return GetLocked(enableRx_, pVal); }
  HRESULT put_EnableRx(VARIANT_BOOL newVal) override {
    return PutBool(enableRx_, newVal, DISPID_ZLS_ENABLERX);
  }
  HRESULT get_EnableTx(VARIANT_BOOL* pVal) override { return GetLocked(enableTx_, pVal); }
  HRESULT put_EnableTx(VARIANT_BOOL newVal) override {
    return PutBool(enableTx_, newVal, DISPID_ZLS_ENABLETX);
  }
  HRESULT get_IsOpen(VARIANT_BOOL* pVal) override { return GetLocked(isOpen_, pVal); }
  HRESULT get_Monitor(VARIANT_BOOL* pVal) override { return GetLocked(monitor_, pVal); }
  HRESULT put_Monitor(VARIANT_BOOL newVal) override {
    return PutBool(monitor_, newVal, DISPID_ZLS_MONITOR);
  }
  HRESULT get_ProtocolCount(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    CZLCritSecLock protocols(protocolLock_);
    *pVal = static_cast<LONG>(protocols_.size());
    return S_OK;
  }

  // `Type` names the object's own class; a put is accepted and dropped, but
  // its change event is raised: the stream object relies on it.
  HRESULT get_Type(VARIANT* pVal) override {
    if (!pVal) return E_POINTER;
    return ClsidToProgIdVariant(T::XmlClsid(), pVal);
  }
  HRESULT put_Type(VARIANT) override {
    CZLCritSecLock lock(objectLock_);
    FirePropertyChange(DISPID_ZLS_TYPE);
    return S_OK;
  }

  // `Script` has a small lock of its own: a put on one thread must not free
  // the text a get on another is copying.
  HRESULT get_Script(BSTR* pVal) override {
    if (!pVal) return S_OK;
    CZLCritSecLock lock(scriptLock_);
    return script_.CopyTo(pVal);
  }
  HRESULT put_Script(BSTR newVal) override {
    platform::Bstr copy;
    if (!CopyText(newVal, &copy)) return E_OUTOFMEMORY;
    {
      CZLCritSecLock lock(scriptLock_);
      script_ = std::move(copy);
    }
    FirePropertyChange(DISPID_ZLSCMN_SCRIPT);
    return S_OK;
  }

  HRESULT get_NamedPropCount(LONG* pVal) override { return GetItemCount(pVal); }
  // The change event comes before the change; a negative count names no
  // position to cut at and changes nothing.
  HRESULT put_NamedPropCount(LONG newVal) override {
    if (newVal < 0) return E_INVALIDARG;
    FirePropertyChange(DISPID_ZLSCMN_NAMEDPROPCOUNT);
    return SetItemCount(newVal);
  }

  HRESULT get_TxWait(LONG* pVal) override { return GetPlain(txWait_, pVal); }
  HRESULT put_TxWait(LONG newVal) override {
    txWait_.store(newVal);
    FirePropertyChange(DISPID_ZLS_TXWAIT);
    return S_OK;
  }
  HRESULT get_RxWait(LONG* pVal) override { return GetPlain(rxWait_, pVal); }
  HRESULT put_RxWait(LONG newVal) override {
    rxWait_.store(newVal);
    FirePropertyChange(DISPID_ZLS_RXWAIT);
    return S_OK;
  }
  HRESULT get_MaxAsyncEventQueue(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    *pVal = eventSinks_.Limit();
    return S_OK;
  }
  HRESULT put_MaxAsyncEventQueue(LONG newVal) override {
    CZLCritSecLock lock(objectLock_);
    eventSinks_.SetLimit(newVal);
    FirePropertyChange(DISPID_ZLS_MAXASYNCEVENTQUEUE);
    return S_OK;
  }

  // The encryption settings raise no change event: hosts do not expect one.
  HRESULT get_Encrypted(VARIANT_BOOL* pVal) override {
    if (!pVal) return E_POINTER;
    CZLCritSecLock lock(cipherLock_);
    *pVal = encrypted_;
    return S_OK;
  }
  HRESULT put_Encrypted(VARIANT_BOOL newVal) override {
    CZLCritSecLock lock(cipherLock_);
    encrypted_ = newVal;
    return S_OK;
  }
  HRESULT get_SessionKey(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    CZLCritSecLock lock(cipherLock_);
    return sessionKey_.CopyTo(pVal);
  }
  HRESULT put_SessionKey(BSTR newVal) override {
    platform::Bstr copy;
    if (!CopyText(newVal, &copy)) return E_OUTOFMEMORY;
    CZLCritSecLock lock(cipherLock_);
    sessionKey_ = std::move(copy);
    return S_OK;
  }

  // ---- Methods --------------------------------------------------------------------
  // A negative time would sleep for ever.
  HRESULT Wait(LONG lMS) override {
    if (lMS < 0) return E_INVALIDARG;
    Sleep(static_cast<DWORD>(lMS));
    return S_OK;
  }

  HRESULT Open() override {
    CZLCritSecLock openClose(openCloseLock_);
    bool open;
    {
      CZLCritSecLock lock(objectLock_);
      open = isOpen_ != VARIANT_FALSE;
    }
    if (open) CloseSequence();

    HRESULT opened = S_OK;
    HRESULT started = S_OK;
    {
      CZLCritSecLock lock(objectLock_);
      ResetEvent(stopEvent_);
      if (enable_ == VARIANT_FALSE) return E_ACCESSDENIED;
      bytesSent_.store(0);
      bytesReceived_.store(0);
      _InitEncryption();
      opened = _Open();
      if (FAILED(opened)) {
        FireStatus(opened, u"Open");
        return opened;
      }
      rxQueue_.SetLimit(static_cast<ULONG>(bufferSize_.load()));
      rxQueue_.Clear();
      ResetEvent(dataAvailable_);
      OpenProtocols();
      // The threads being started never take the object lock, so waiting
      // for them to run is safe here.
      started = StartThreads();
      if (SUCCEEDED(started)) {
        isOpen_ = VARIANT_TRUE;
        FireOpen();
        FirePropertyChange(DISPID_ZLS_BYTESSENT);
        FirePropertyChange(DISPID_ZLS_BYTESRECEIVED);
        FirePropertyChange(DISPID_ZLS_ISOPEN);
        return opened;
      }
      FireStatus(started, u"StartThreads");
    }
    // The threads failed to start: undo the open, so that the next Open
    // never meets an open transport.
    SetEvent(stopEvent_);
    StopThreadsAndProtocols(ProtocolSnapshot());
    {
      CZLCritSecLock lock(objectLock_);
      rxQueue_.Clear();
      ResetEvent(dataAvailable_);
      _Close();
    }
    return started;
  }

  // The stop event comes first, before any lock: every blocking read and
  // every thread of the stream wakes on it.
  HRESULT Close() override {
    SetEvent(stopEvent_);
    CZLCritSecLock openClose(openCloseLock_);
    return CloseSequence();
  }

  HRESULT ClearRxQueue() override {
    CZLCritSecLock lock(objectLock_);
    rxQueue_.Clear();
    return S_OK;
  }

  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return AccessProperty(pvarKey, pvarProperty, true);
  }
  // The change event comes first, even when the store then refuses the key.
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    FirePropertyChange(DISPID_ZLSCMN_PUTNAMEDPROP);
    return AccessProperty(pvarKey, &varProperty, false);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) noexcept override { return S_OK; }

  // ---- Writing ----------------------------------------------------------------------
  // Under the object lock: a synchronous write holds it during _Write, so
  // that a Close cannot close the transport under a running write.
  HRESULT Write(VARIANT varData) override {
    CZLCritSecLock lock(objectLock_);
    if (isOpen_ == VARIANT_FALSE || closing_) return kInvalidHandle;
    if (enableTx_ == VARIANT_FALSE) return E_ACCESSDENIED;
    // The conversion turns a value into text in place, so it works on a
    // copy; an array is only read, and copying it would cost a second
    // allocation and copy of every packet.
    platform::Variant copy;
    VARIANT view = varData;
    if ((varData.vt & VT_ARRAY) == 0) {
      const HRESULT hr = VariantCopy(&copy, &varData);
      if (FAILED(hr)) return hr;
      view = copy;
    }
    for (;;) {
      BYTE* bytes = nullptr;
      ULONG count = 0;
      const int converted = VariantToBytes(&view, &bytes, &count, unicode_.load(), kWriteChunk);
      std::unique_ptr<BYTE, TaskMemFree> owned(bytes);
      if (converted == kVariantBytesFailed) {
        FireStatus(E_FAIL, u"AllocVariantBytePtr");
        return E_INVALIDARG;
      }
      if (count == 0) return S_OK;
      if (txWait_.load() == 0 && writeThread_) {
        std::unique_ptr<WriteBlock> block;
        try {
          block = std::make_unique<WriteBlock>(std::move(owned), count);
        } catch (...) {
          return E_OUTOFMEMORY;
        }
        if (!platform::PostThreadMessageOwned(writeThreadId_, kWriteMessage, 0,
                                              reinterpret_cast<LPARAM>(block.get()),
                                              &FreeWriteMessage)) {
          FireStatus(E_FAIL, u"Post Write");
          return E_FAIL;
        }
        block.release();  // the write thread's now
      } else if (FAILED(WriteData(owned.get(), count))) {
        FireStatus(E_FAIL, u"Write Data (sync)");
        return E_FAIL;
      }
      if (converted != kVariantBytesTruncated) return S_OK;
    }
  }
  HRESULT WriteChar(USHORT wCh) override {
    if (unicode_.load() != VARIANT_FALSE) return Write(platform::Variant(wCh));
    return Write(platform::Variant(static_cast<BYTE>(wCh & 0xFF)));
  }
  HRESULT WriteString(BSTR bstrData) override {
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = bstrData;
    return Write(text);
  }

  // One block to the transport: encrypted in place, written, counted and
  // shown to the monitor.
  HRESULT WriteData(BYTE* bytes, ULONG count) noexcept {
    HRESULT hr = _Encrypt(bytes, count);
    if (FAILED(hr)) return hr;
    const HRESULT written = _Write(bytes, count);
    if (written != S_OK) {
      FireStatus(written, u"WriteData");
      return E_FAIL;
    }
    bytesSent_.fetch_add(static_cast<LONG>(count));
    FirePropertyChange(DISPID_ZLS_BYTESSENT);
    std::u16string address;
    try {
      address = _GetMonitorAddress();
    } catch (...) {
    }
    FireMonitor(bytes, count, ZLS_SEND, address.c_str());
    return S_OK;
  }

  // ---- Receiving --------------------------------------------------------------------
  // Called by _ReadThreadFunc for every block; never takes the object lock.
  HRESULT HandleReceivedData(BYTE* bytes, LONG length, const OLECHAR* address) noexcept {
    if (length <= 0 || !bytes) return S_OK;
    const ULONG count = static_cast<ULONG>(length);
    const HRESULT decrypted = _Decrypt(bytes, count);
    if (FAILED(decrypted)) return decrypted;
    FireReceiveData(bytes, count);
    if (rxQueue_.PushBytes(bytes, count)) {
      overflowing_ = false;
    } else if (!overflowing_.exchange(true)) {
      // Whole blocks are dropped while the queue is full (memory stays
      // bounded); each run of drops is reported once.
      platform::PlatformLog(platform::LogLevel::Warning,
                            "stream receive queue full: received blocks dropped");
      FireStatus(E_OUTOFMEMORY, u"Receive queue overflow");
    }
    SetEvent(dataAvailable_);
    ProcessDataOnProtocols(bytes, count, address);
    bytesReceived_.fetch_add(length);
    FirePropertyChange(DISPID_ZLS_BYTESRECEIVED);
    FireMonitor(bytes, count, ZLS_RECEIVE, address);
    return S_OK;
  }

  // ---- Reading ----------------------------------------------------------------------
  // The reads check the stream under the object lock and then wait with no
  // lock held, always on the stop event too: a Close from another thread
  // ends them at once.
  HRESULT ReadChar(BYTE* pCh) override {
    if (!pCh) return E_POINTER;
    if (!IsOpenForIo()) return kInvalidHandle;
    return ReadCharWithin(pCh, rxWait_.load());
  }

  HRESULT Read(VARIANT* pvarData, VARIANT* pvarCount) override {
    if (!pvarData) return E_POINTER;
    VariantInit(pvarData);
    if (!IsOpenForIo()) return kInvalidHandle;
    if (!pvarCount) return E_POINTER;
    platform::Variant wanted;
    HRESULT hr = VariantChangeType(&wanted, pvarCount, 0, VT_I4);
    if (FAILED(hr)) return hr;
    VariantClear(pvarCount);
    pvarCount->vt = VT_I4;
    pvarCount->lVal = 0;
    if (wanted.lVal <= 0) return S_OK;
    const ULONG limit = static_cast<ULONG>(wanted.lVal);
    const Deadline deadline(rxWait_.load());
    std::vector<BYTE> taken;
    BYTE chunk[4096];
    while (taken.size() < limit) {
      const ULONG got = rxQueue_.PopBytes(
          chunk, std::min<ULONG>(sizeof chunk, limit - static_cast<ULONG>(taken.size())));
      if (got > 0) {
        try {
          taken.insert(taken.end(), chunk, chunk + got);
        } catch (...) {
          rxQueue_.PushFront(chunk, got);
          rxQueue_.PushFront(taken.data(), static_cast<ULONG>(taken.size()));
          return E_OUTOFMEMORY;
        }
        continue;
      }
      const DWORD woken = WaitForData(deadline);
      if (woken == WAIT_OBJECT_0 + 1) continue;
      if (woken == WAIT_TIMEOUT) break;
      // Nothing taken is lost: it goes back to the front of the queue.
      rxQueue_.PushFront(taken.data(), static_cast<ULONG>(taken.size()));
      if (woken == WAIT_OBJECT_0) {
        FireStatus(E_ABORT, u"Read close");
        return E_ABORT;
      }
      FireStatus(E_UNEXPECTED, u"Read Wait");
      return E_UNEXPECTED;
    }
    platform::Variant data;
    hr = ByteArray(taken.data(), static_cast<ULONG>(taken.size()), &data);
    if (FAILED(hr)) {
      rxQueue_.PushFront(taken.data(), static_cast<ULONG>(taken.size()));
      return hr;
    }
    pvarCount->lVal = static_cast<LONG>(taken.size());
    return data.Detach(pvarData);
  }

  // Sends `varTxData` (when given, after emptying the receive queue), then
  // takes bytes until `size` of them, a byte (ANSI) or character (Unicode)
  // of the end set, or one deadline from RxWait counted after the write.
  // Whatever was taken goes back to the front of the queue when the read
  // gives up, so no received byte is lost.
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) override {
    if (!pvarData) return E_POINTER;
    VariantInit(pvarData);
    if (!IsOpenForIo()) return kInvalidHandle;
    if (!pvarSize) return E_POINTER;
    platform::Variant wanted;
    HRESULT hr = VariantChangeType(&wanted, pvarSize, 0, VT_I4);
    if (FAILED(hr)) return hr;
    if (wanted.lVal < 0) return E_INVALIDARG;
    VariantClear(pvarSize);
    pvarSize->vt = VT_I4;
    pvarSize->lVal = 0;
    const BOOL unicode = unicode_.load() != VARIANT_FALSE;
    std::vector<BYTE> endSet;
    if (varEnd.vt != VT_ERROR && varEnd.vt != VT_EMPTY) {
      platform::Variant copy;
      if (FAILED(VariantCopy(&copy, &varEnd))) return E_OUTOFMEMORY;
      BYTE* bytes = nullptr;
      ULONG count = 0;
      const int converted = VariantToBytes(&copy, &bytes, &count, unicode, 0x10000);
      try {
        if (converted != kVariantBytesFailed && bytes) endSet.assign(bytes, bytes + count);
      } catch (...) {
        CoTaskMemFree(bytes);
        return E_OUTOFMEMORY;
      }
      CoTaskMemFree(bytes);
    }
    if (varTxData.vt != VT_EMPTY && varTxData.vt != VT_NULL && varTxData.vt != VT_ERROR) {
      rxQueue_.Clear();
      hr = Write(varTxData);
      if (FAILED(hr)) return hr;
    }
    const LONG rxWait = rxWait_.load();
    const ULONGLONG start = platform::MonotonicMilliseconds();
    const ULONG limit = static_cast<ULONG>(wanted.lVal);
    std::vector<BYTE> taken;
    const auto giveUp = [&](HRESULT result, const OLECHAR* context) {
      rxQueue_.PushFront(taken.data(), static_cast<ULONG>(taken.size()));
      FireStatus(result, context);
      return result;
    };
    while (taken.size() < limit) {
      if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return giveUp(E_ABORT, u"StreamIO close");
      const LONGLONG left =
          static_cast<LONGLONG>(rxWait) - static_cast<LONGLONG>(platform::MonotonicMilliseconds() - start);
      if (left < 1) return giveUp(E_PENDING, u"StreamIO timeout");
      BYTE byte = 0;
      switch (WaitForByte(&byte, static_cast<LONG>(left))) {
        case WAIT_OBJECT_0 + 1:
          break;
        case WAIT_TIMEOUT:
          return giveUp(E_PENDING, u"StreamIO timeout");
        case WAIT_OBJECT_0:
          return giveUp(E_ABORT, u"StreamIO close");
        default:
          return giveUp(E_UNEXPECTED, u"ReadChar wait");
      }
      try {
        taken.push_back(byte);
      } catch (...) {
        rxQueue_.PushFront(&byte, 1);
        rxQueue_.PushFront(taken.data(), static_cast<ULONG>(taken.size()));
        return E_OUTOFMEMORY;
      }
      if (EndsRead(taken, endSet, unicode)) break;
    }
    platform::Variant data;
    hr = ByteArray(taken.data(), static_cast<ULONG>(taken.size()), &data);
    if (FAILED(hr)) {
      rxQueue_.PushFront(taken.data(), static_cast<ULONG>(taken.size()));
      return hr;
    }
    pvarSize->lVal = static_cast<LONG>(taken.size());
    return data.Detach(pvarData);
  }

  HRESULT ReadPacket(VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) override {
    VARIANT nothing;
    nothing.vt = VT_ERROR;
    nothing.scode = DISP_E_PARAMNOTFOUND;
    return StreamIO(nothing, pvarData, pvarSize, varEnd);
  }

  // Up to and including a zero byte (ANSI) or zero character (Unicode), as
  // text; the zero is part of it. On a time-out the bytes stay queued.
  HRESULT ReadString(VARIANT* pvarData, LONG lMaxSize) override {
    if (!pvarData) return E_POINTER;
    VariantInit(pvarData);
    if (lMaxSize < 0) return E_INVALIDARG;
    VARIANT nothing;
    nothing.vt = VT_ERROR;
    nothing.scode = DISP_E_PARAMNOTFOUND;
    platform::Variant size(lMaxSize);
    const BYTE zeros[2] = {0, 0};
    platform::Variant end;
    if (FAILED(ByteArray(zeros, 2, &end))) return E_OUTOFMEMORY;
    platform::Variant bytes;
    const HRESULT hr = Self()->StreamIO(nothing, bytes.Out(), &size, end);
    if (hr != S_OK) return hr;
    if (bytes.vt != (VT_ARRAY | VT_UI1) || !bytes.parray) return E_UNEXPECTED;
    const ULONG count = std::min<ULONG>(bytes.parray->rgsabound[0].cElements, 0x800000);
    if (count == 0) return E_UNEXPECTED;
    const BYTE* raw = static_cast<const BYTE*>(bytes.parray->pvData);
    try {
      std::u16string text;
      if (unicode_.load() != VARIANT_FALSE) {
        text.resize(count / 2);
        for (ULONG i = 0; i < count / 2; ++i)
          text[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
      } else {
        text = platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(raw), count));
      }
      BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out) return E_UNEXPECTED;
      pvarData->vt = VT_BSTR;
      pvarData->bstrVal = out;
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  // ---- The protocol chain ---------------------------------------------------------------
  // A protocol that enters the list of an open stream gets the stream's site
  // and is opened before the call returns; on a closed or closing stream it
  // waits for the next Open. The open/close lock keeps the stream's state
  // still meanwhile (no thread of the stream takes it).
  HRESULT AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppProtocol) override {
    if (ppProtocol) *ppProtocol = nullptr;
    if (!bstrProtocol) return E_INVALIDARG;
    CZLCritSecLock openClose(openCloseLock_);
    platform::ComPtr<IZLSProtocol> protocol;
    {
      CZLCritSecLock lock(protocolLock_);
      LONG index = 0;
      platform::Variant key(static_cast<const OLECHAR*>(bstrProtocol));
      if (SUCCEEDED(FindProtocolIndex(key, &index))) protocol = protocols_[static_cast<size_t>(index)];
    }
    if (!protocol) {
      CLSID clsid{};
      HRESULT hr = CLSIDFromProgID(bstrProtocol, &clsid);
      if (FAILED(hr)) return hr;
      hr = CreateProtocol(clsid, &protocol);
      if (FAILED(hr)) return hr;
      CZLCritSecLock lock(protocolLock_);
      try {
        protocols_.push_back(protocol);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      AttachIfOpen(protocol.Get());
    }
    if (ppProtocol) *ppProtocol = protocol.Detach();
    return S_OK;
  }

  HRESULT GetProtocol(VARIANT varKey, IZLSProtocol** ppProtocol) override {
    if (!ppProtocol) return E_POINTER;
    *ppProtocol = nullptr;
    platform::ComPtr<IZLSProtocol> protocol;
    const HRESULT hr = TakeProtocol(varKey, &protocol);
    if (FAILED(hr)) return hr;
    *ppProtocol = protocol.Detach();
    return S_OK;
  }

  HRESULT RemoveProtocol(VARIANT varKey) override {
    platform::ComPtr<IZLSProtocol> removed;
    {
      CZLCritSecLock lock(protocolLock_);
      LONG index = 0;
      const HRESULT hr = FindProtocolIndex(varKey, &index);
      if (FAILED(hr)) return hr;
      removed = std::move(protocols_[static_cast<size_t>(index)]);
      protocols_.erase(protocols_.begin() + index);
    }
    Detach(removed.Get());
    return S_OK;
  }

  HRESULT RemoveAllProtocols() override {
    std::vector<platform::ComPtr<IZLSProtocol>> removed;
    {
      CZLCritSecLock lock(protocolLock_);
      removed.swap(protocols_);
    }
    for (const auto& protocol : removed) Detach(protocol.Get());
    return S_OK;
  }

  // Replaces the listed protocol of the same class in place, else appends.
  HRESULT AddExistingProtocol(IZLSProtocol* pProtocol) override {
    if (!pProtocol) return E_INVALIDARG;
    CLSID clsid{};
    HRESULT hr = ProtocolClass(pProtocol, &clsid);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLSProtocol> replaced;
    {
      CZLCritSecLock openClose(openCloseLock_);
      CZLCritSecLock lock(protocolLock_);
      const LONG index = IndexOfClass(clsid);
      if (index >= 0) {
        replaced = std::exchange(protocols_[static_cast<size_t>(index)], platform::ComPtr<IZLSProtocol>(pProtocol));
      } else {
        try {
          protocols_.emplace_back(pProtocol);
        } catch (...) {
          return E_OUTOFMEMORY;
        }
      }
      if (replaced.Get() != pProtocol) AttachIfOpen(pProtocol);
    }
    if (replaced && replaced.Get() != pProtocol) Detach(replaced.Get());
    return S_OK;
  }

  // The protocol is called with no lock of the stream held, so a sender
  // waiting for a response blocks nobody.
  HRESULT CreateCommand(VARIANT varKey, LONG lCmdID, IZLSProtocolCommand** ppCommand) override {
    if (!ppCommand) return E_POINTER;
    *ppCommand = nullptr;
    platform::ComPtr<IZLSProtocol> protocol;
    const HRESULT hr = TakeProtocol(varKey, &protocol);
    if (FAILED(hr)) return hr;
    return protocol->CreateCommand(lCmdID, ppCommand);
  }
  HRESULT SendCommand(VARIANT varKey, IZLSProtocolCommand* pCommand,
                      IZLSProtocolCommand** ppResponse) override {
    platform::ComPtr<IZLSProtocol> protocol;
    const HRESULT hr = TakeProtocol(varKey, &protocol);
    if (FAILED(hr)) return hr;
    return protocol->SendCommand(pCommand, ppResponse);
  }
  HRESULT ReceiveCommand(VARIANT varKey, IZLSProtocolCommand** ppCommand) override {
    platform::ComPtr<IZLSProtocol> protocol;
    const HRESULT hr = TakeProtocol(varKey, &protocol);
    if (FAILED(hr)) return hr;
    return protocol->ReceiveCommand(ppCommand);
  }

  // ---- IZLSProtocolSite: what the stream's protocols call ----------------------------
  // Takes no lock of the stream's list or object: a protocol calls it under
  // its own object lock, which the walks may be waiting for.
  HRESULT OnReceiveCommand(LONG lCmdID, IZLSProtocolCommand* pCommand) override {
    return FireProtocolCommand(lCmdID, pCommand);
  }
  HRESULT OnSendCommand(VARIANT varData) override { return Write(varData); }
  HRESULT _ExecuteNamed(BSTR, VARIANT) override { return E_NOTIMPL; }

  // ---- Persistence: XML and the binary record -----------------------------------------
  // The settings of the map, then the named items and the protocols under
  // "Common" (_SaveCommon), then the transport's own part.
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    CZLCritSecLock lock(objectLock_);
    HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr)) return hr;
    hr = _SaveCommon(flags, element.Get());
    if (FAILED(hr)) return hr;
    return SaveTransportXml(flags, element.Get());
  }

  // The old protocols are detached and closed before the loaded ones are
  // attached, and with no lock held (a protocol's Close waits for its
  // processing thread, which may be writing through this stream). The
  // open/close lock keeps the stream open or closed meanwhile, so the loaded
  // protocols are attached exactly when it is open.
  HRESULT Load(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    CZLCritSecLock openClose(openCloseLock_);
    RemoveAllProtocols();
    HRESULT hr;
    {
      CZLCritSecLock lock(objectLock_);
      hr = this->LoadProperties(flags, element.Get(), T::GetXmlPropMap(nullptr), nullptr);
      if (SUCCEEDED(hr)) hr = _LoadCommon(flags, element.Get());
      if (SUCCEEDED(hr)) hr = LoadTransportXml(flags, element.Get());
    }
    DetachLeavingProtocols();
    return hr;
  }

  // The named items, the protocol count and records, the transport's data,
  // then the format word and the values of the map (the template's state
  // block, which also clears the dirty flag).
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    HRESULT hr = SaveProtocolsToStream(stream);
    if (FAILED(hr)) return hr;
    hr = SaveTransportData(stream);
    if (FAILED(hr)) return hr;
    return Persist::Save(stream, clearDirty);
  }

  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    HRESULT hr;
    {
      CZLCritSecLock openClose(openCloseLock_);
      CZLCritSecLock lock(objectLock_);
      hr = LoadProtocolsFromStream(stream);
      if (SUCCEEDED(hr)) hr = LoadTransportData(stream);
      if (SUCCEEDED(hr)) hr = LoadValuesFromStream(stream);
    }
    DetachLeavingProtocols();
    return hr;
  }

  // Fields 1 to 3 of the binary record: the store's items, the number of
  // listed protocols and one object record for each, in list order.
  HRESULT SaveProtocolsToStream(IStream* stream) noexcept {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    CZLCritSecLock protocols(protocolLock_);
    HRESULT hr = SaveToStream(stream);
    if (FAILED(hr)) return hr;
    const ULONG count = static_cast<ULONG>(
        std::count_if(protocols_.begin(), protocols_.end(), [](const auto& p) { return p != nullptr; }));
    hr = WriteWord(stream, count);
    if (FAILED(hr)) return hr;
    for (const auto& protocol : protocols_) {
      if (!protocol) continue;
      hr = WriteObjectToStream(protocol.Get(), stream);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Fields 1 to 3 back. The store's failure leaves the protocols as they
  // were; after it the list is replaced. A count the remaining bytes cannot
  // hold is refused before anything is created; a record that gives no
  // protocol (a refused or missing class, another kind of object) is
  // stepped over.
  HRESULT LoadProtocolsFromStream(IStream* stream) noexcept {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    CZLCritSecLock protocols(protocolLock_);
    HRESULT hr = LoadFromStream(stream);
    if (FAILED(hr)) return hr;
    LeaveProtocolList();
    ULONG count = 0;
    hr = ReadWord(stream, &count);
    if (FAILED(hr)) return hr;
    if (count > GetStreamRemaining(stream) / kSmallestObjectRecord) return E_FAIL;
    for (ULONG i = 0; i < count; ++i) {
      platform::ComPtr<IUnknown> object;
      if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &ProtocolClasses())) ||
          !object)
        continue;
      platform::ComPtr<IZLSProtocol> protocol;
      if (FAILED(object->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf())))
        continue;
      try {
        protocols_.push_back(std::move(protocol));
      } catch (...) {
        return E_OUTOFMEMORY;
      }
    }
    AttachListedIfOpen();
    return S_OK;
  }

  // Fields 5 and 6 back. The format word is read but not judged: no other
  // version is defined. A value that cannot be read ends the reading with
  // its failure; one the put refuses is skipped and its failure answered at
  // the end. The values put so far stay either way.
  HRESULT LoadValuesFromStream(IStream* stream) noexcept {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    DWORD version = 0;
    HRESULT hr = ReadWord(stream, &version);
    if (FAILED(hr)) return hr;
    HRESULT refused = S_OK;
    platform::ComPtr<IDispatch> dispatch;
    const IID* dispatchIid = nullptr;
    for (const XmlPropMapEntry* row = T::GetXmlPropMap(nullptr); row && row->pageClsid; ++row) {
      if (!row->path) continue;
      // A stream's map holds properties only.
      if (row->memberSize != 0 || row->attributeGroup) return E_UNEXPECTED;
      if (!dispatch || dispatchIid != row->dispatchIid) {
        const IID& iid = row->dispatchIid ? *row->dispatchIid : IID_IDispatch;
        if (FAILED(this->GetControllingUnknown()->QueryInterface(
                iid, dispatch.ReleaseAndGetVoidAddressOf())) ||
            !dispatch)
          return E_FAIL;
        dispatchIid = row->dispatchIid;
      }
      platform::Variant value;
      CZLAllowedClasses fixed;
      hr = ReadPropertyFromStream(dispatch.Get(), row->dispid, stream, row->loadInPlace,
                                  row->valueType, value.Out(), XmlRowClasses(*row, fixed));
      if (FAILED(hr)) return hr;
      if (row->loadInPlace || hr == S_FALSE) continue;
      hr = PutThroughDispatch(dispatch.Get(), row->dispid, value);
      if (FAILED(hr) && SUCCEEDED(refused)) refused = hr;
    }
    return refused;
  }

  // ---- The transport's hooks, in their fixed order ---------------------------------
  // What a transport's hooks must keep to:
  // - _Open runs under the object lock; a negative result leaves the stream
  //   closed (the base raises the status "Open" with it), so _Open keeps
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
  virtual HRESULT StartThreads() {
    if (enableRx_.load() != VARIANT_FALSE) {
      const HRESULT hr = StartReadThread();
      if (FAILED(hr)) return hr;
    }
    if (enableTx_.load() != VARIANT_FALSE) return StartWriteThread();
    return S_OK;
  }
  // Loads the named items and the protocols from the element's "Common".
  // The list is emptied first (its protocols are detached and closed once
  // the caller has let go of the locks), also when "Common" is missing.
  // Each element child of "Protocols" names its class by "clsid" (protocol
  // classes only) and its 1-based position by "prot_index"; positions no
  // element names stay empty. On an open stream the loaded protocols are
  // attached and opened once the list is complete.
  virtual HRESULT _LoadCommon(ULONG flags, IUnknown* node) {
    if (!node) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    CZLCritSecLock protocols(protocolLock_);
    LeaveProtocolList();
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    const platform::ComPtr<IXMLDOMElement> common = ChildElement(element.Get(), u"Common");
    if (!common) return E_FAIL;
    HRESULT hr = LoadFromXml(common.Get());
    if (FAILED(hr)) return hr;
    const platform::ComPtr<IXMLDOMElement> list = ChildElement(common.Get(), u"Protocols");
    if (list) {
      platform::ComPtr<IXMLDOMNodeList> children;
      if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return E_FAIL;
      LONG length = 0;
      if (FAILED(children->get_length(&length))) return E_FAIL;
      for (LONG i = 0; i < length; ++i) {
        platform::ComPtr<IXMLDOMNode> child;
        platform::ComPtr<IXMLDOMElement> item;
        if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child ||
            FAILED(child->QueryInterface(IID_IXMLDOMElement, item.ReleaseAndGetVoidAddressOf())) ||
            !item)
          continue;
        const LONG position = ProtocolPosition(item.Get());
        if (position <= 0) continue;
        platform::ComPtr<IUnknown> object;
        if (FAILED(CreateObjectFromXml(item.Get(), object.ReleaseAndGetAddressOf(), nullptr,
                                       &ProtocolClasses())) ||
            !object || FAILED(LoadObjectFromXml(flags, item.Get(), object.Get())))
          continue;
        platform::ComPtr<IZLSProtocol> protocol;
        if (FAILED(object->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf())))
          continue;
        try {
          if (protocols_.size() < static_cast<size_t>(position)) protocols_.resize(static_cast<size_t>(position));
        } catch (...) {
          return E_OUTOFMEMORY;
        }
        // A second element of the same position wins; the first was never attached.
        protocols_[static_cast<size_t>(position - 1)] = std::move(protocol);
      }
    }
    AttachListedIfOpen();
    return S_OK;
  }

  // Saves the named items and the protocols into the element's "Common",
  // which the map's save has made: "Protocols" with one "Protocol" per
  // listed protocol, its class as "clsid" and its 1-based position as
  // "prot_index". A protocol that fails to save fails the save, so that no
  // configuration is stored without it.
  virtual HRESULT _SaveCommon(ULONG flags, IUnknown* node) {
    if (!node) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    CZLCritSecLock protocols(protocolLock_);
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    const platform::ComPtr<IXMLDOMElement> common = ChildElement(element.Get(), u"Common");
    if (!common) return E_FAIL;
    HRESULT hr = SaveToXml(common.Get());
    if (FAILED(hr)) return hr;
    if (std::none_of(protocols_.begin(), protocols_.end(), [](const auto& p) { return p != nullptr; }))
      return S_OK;
    platform::ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    platform::ComPtr<IXMLDOMElement> list;
    if (FAILED(document->createElement(platform::Bstr(u"Protocols").Get(),
                                       list.ReleaseAndGetAddressOf())) ||
        !list)
      return E_FAIL;
    for (size_t i = 0; i < protocols_.size(); ++i) {
      if (!protocols_[i]) continue;
      platform::ComPtr<IXMLDOMElement> item;
      if (FAILED(document->createElement(platform::Bstr(u"Protocol").Get(),
                                         item.ReleaseAndGetAddressOf())) ||
          !item)
        continue;
      hr = SaveObjectToXml(flags, item.Get(), protocols_[i].Get(), TRUE, nullptr);
      if (FAILED(hr)) return hr;
      hr = item->setAttribute(platform::Bstr(u"prot_index").Get(),
                              platform::Variant(static_cast<LONG>(i + 1)));
      if (FAILED(hr)) return hr;
      platform::ComPtr<IXMLDOMNode> appended;
      hr = list->appendChild(item.Get(), appended.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    }
    platform::ComPtr<IXMLDOMNode> appended;
    return common->appendChild(list.Get(), appended.ReleaseAndGetAddressOf());
  }

  // The transport's own part of both forms: its elements after "Common",
  // and its data between the protocol records and the format word. The
  // base has none.
  virtual HRESULT SaveTransportXml(ULONG, IXMLDOMElement*) { return S_OK; }
  virtual HRESULT LoadTransportXml(ULONG, IXMLDOMElement*) { return S_OK; }
  virtual HRESULT SaveTransportData(IStream*) { return S_OK; }
  virtual HRESULT LoadTransportData(IStream*) { return S_OK; }
  // Until the payload cipher exists, a stream that asks for encryption
  // refuses to move a single byte in clear text.
  virtual HRESULT _InitEncryption() { return RefuseClearText(u"Encryption Initialization Failure"); }
  virtual HRESULT _Decrypt(BYTE*, ULONG) { return RefuseClearText(u"Data Decryption"); }
  virtual HRESULT _Encrypt(BYTE*, ULONG) { return RefuseClearText(u"Data Encryption"); }

  // Bound at compile time (T may hide it): stops whatever feeds the read
  // thread, then the thread.
  void _StopReadThread() noexcept { StopThread(readThread_); }

  // ---- Event raisers ----------------------------------------------------------------
  // Each raises on the IZLEventNotify targets when `notify` is set and posts
  // to every advised sink; a failure of the first never stops the second.
  // They take the registry and queue locks only, never the object lock.
  HRESULT FireOpen(BOOL notify = TRUE) noexcept { return FireBare(DISPID_ZLSE_ONOPEN, notify); }
  HRESULT FireClose(BOOL notify = TRUE) noexcept { return FireBare(DISPID_ZLSE_ONCLOSE, notify); }

  HRESULT FirePropertyChange(DISPID dispid, BOOL notify = TRUE) noexcept {
    platform::Variant id(static_cast<LONG>(dispid));
    if (notify && HasSinks()) FireEvent(DISPID_ZLSE_ONPROPERTYCHANGE, &id, nullptr);
    return eventSinks_.Post(DISPID_ZLSE_ONPROPERTYCHANGE, &id, 1);
  }

  HRESULT FireStatus(HRESULT status, const OLECHAR* context, BOOL notify = TRUE) noexcept {
    platform::Variant text;
    try {
      text = platform::Variant(std::u16string_view(StreamStatusText(status, context ? context : u"")));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (notify && HasSinks()) {
      ZLEventInfo* info = nullptr;
      if (SUCCEEDED(CreateStreamEventInfo(DISPID_ZLSE_ONSTATUS, &info))) {
        reinterpret_cast<ZLSOnStatus*>(info)->lCode = status;
        FireEvent(DISPID_ZLSE_ONSTATUS, &text, info);
        ReleaseEventInfo(DISPID_ZLSE_ONSTATUS, info);
      }
    }
    return eventSinks_.Post(DISPID_ZLSE_ONSTATUS, &text, 1);
  }

  HRESULT FireReceiveData(const BYTE* bytes, ULONG count, BOOL notify = TRUE) noexcept {
    platform::Variant data;
    HRESULT hr = ByteArray(bytes, count, &data);
    if (FAILED(hr)) return hr;
    const VARIANT_BOOL unicode = unicode_.load();
    HRESULT notified = S_OK;
    if (notify && HasSinks()) {
      ZLEventInfo* info = nullptr;
      notified = CreateStreamEventInfo(DISPID_ZLSE_ONRECEIVEDATA, &info);
      if (SUCCEEDED(notified)) {
        auto* record = reinterpret_cast<ZLSOnReceiveData*>(info);
        record->lSize = static_cast<LONG>(count);
        record->vbUnicode = unicode;
        notified = FireEvent(DISPID_ZLSE_ONRECEIVEDATA, &data, info);
        ReleaseEventInfo(DISPID_ZLSE_ONRECEIVEDATA, info);
      }
    }
    // In declaration order: the data, its size, the Unicode setting.
    platform::Variant args[3] = {std::move(data), platform::Variant(static_cast<LONG>(count)),
                                 platform::Variant(unicode != VARIANT_FALSE)};
    eventSinks_.Post(DISPID_ZLSE_ONRECEIVEDATA, args, 3);
    return notified;
  }

  // Nothing at all while Monitor is off.
  HRESULT FireMonitor(const BYTE* bytes, ULONG count, ZlsDirection direction,
                      const OLECHAR* address, BOOL notify = TRUE) noexcept {
    if (monitor_.load() == VARIANT_FALSE) return S_OK;
    platform::Variant data;
    HRESULT hr = ByteArray(bytes, count, &data);
    if (FAILED(hr)) return hr;
    const VARIANT_BOOL unicode = unicode_.load();
    platform::Bstr addressText(address ? address : u"");
    platform::Bstr stamp;
    try {
      stamp = platform::Bstr(std::u16string_view(StreamMonitorTimeStamp()));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (addressText.IsNull() || stamp.IsNull()) return E_OUTOFMEMORY;
    if (notify && HasSinks()) {
      ZLEventInfo* info = nullptr;
      if (SUCCEEDED(CreateStreamEventInfo(DISPID_ZLSE_ONMONITOR, &info))) {
        auto* record = reinterpret_cast<ZLSOnMonitor*>(info);
        record->lSize = static_cast<LONG>(count);
        record->eDir = direction;
        record->vbUnicode = unicode;
        SysReAllocString(&record->bstrAddr, addressText.Get());
        SysReAllocString(&record->bstrTimeStamp, stamp.Get());
        FireEvent(DISPID_ZLSE_ONMONITOR, &data, info);
        ReleaseEventInfo(DISPID_ZLSE_ONMONITOR, info);
      }
    }
    platform::Variant args[6] = {std::move(data),
                                 platform::Variant(static_cast<LONG>(count)),
                                 platform::Variant(static_cast<LONG>(direction)),
                                 platform::Variant(unicode != VARIANT_FALSE),
                                 platform::Variant(addressText),
                                 platform::Variant(stamp)};
    return eventSinks_.Post(DISPID_ZLSE_ONMONITOR, args, 6);
  }

  // The sinks get the command itself, the notification targets a clone.
  HRESULT FireProtocolCommand(LONG commandId, IZLSProtocolCommand* command,
                              BOOL notify = TRUE) noexcept {
    if (notify && HasSinks()) {
      platform::ComPtr<IZLSProtocolCommand> clone;
      if (command) command->Clone(clone.ReleaseAndGetAddressOf());
      if (clone) {
        platform::ComPtr<IDispatch> cloneDispatch;
        clone->QueryInterface(IID_IDispatch, cloneDispatch.ReleaseAndGetVoidAddressOf());
        platform::Variant param(cloneDispatch.Get());
        FireEvent(DISPID_ZLSE_ONPROTOCOLCOMMAND, &param, nullptr);
      }
    }
    platform::ComPtr<IDispatch> dispatch;
    if (command) command->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf());
    platform::Variant args[2] = {platform::Variant(commandId), platform::Variant(dispatch.Get())};
    return eventSinks_.Post(DISPID_ZLSE_ONPROTOCOLCOMMAND, args, 2);
  }

  // ---- For transports and tests -------------------------------------------------------
  // Loads the icon `id` of the transport's own module as the stream's picture.
  HRESULT LoadPicture(UINT id) noexcept {
    CZLCritSecLock lock(objectLock_);
    platform::ComPtr<IPictureDisp> picture;
    HRESULT hr = LoadIconPicture(id, picture.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return E_FAIL;
    picture_ = std::move(picture);
    return S_OK;
  }

  // Stops one of the stream's threads: the stop event, a bounded wait, and
  // abandonment (logged by the platform, exit code 1) when it has not ended.
  // The handle is closed and cleared. A thread stopping itself (a final
  // release on it) is not waited for; it ends when it returns to its loop.
  void StopThread(HANDLE& thread) noexcept {
    if (!thread) return;
    if (GetThreadId(thread) != GetCurrentThreadId()) {
      const HANDLE stop = stopEvent_;
      platform::StopOrAbandonThread(thread, [stop] { SetEvent(stop); },
                                    threadStopBound_.load(), false);
    }
    CloseHandle(std::exchange(thread, nullptr));
  }

  // Starts a thread of the stream running `body` on the object, holding a
  // keep-alive on the object's memory until it ends. Null on failure.
  HANDLE StartStreamThread(const OLECHAR* name, DWORD (T::*body)(), DWORD* threadId) noexcept {
    std::shared_ptr<platform::KeepAlive<T>> alive;
    try {
      alive = std::make_shared<platform::KeepAlive<T>>(this->TakeKeepAlive());
    } catch (...) {
      return nullptr;
    }
    std::u16string threadName;
    try {
      threadName = name ? name : u"";
    } catch (...) {
      return nullptr;
    }
    return platform::StartThread(
        [alive, body, threadName] {
          platform::SetCurrentThreadName(threadName.c_str());
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          const DWORD code = (alive->get()->*body)();
          CoUninitialize();
          return code;
        },
        0, threadId);
  }

  HRESULT StartReadThread() noexcept {
    CZLCritSecLock lock(objectLock_);
    if (readThread_) return S_FALSE;
    ResetEvent(readStarted_);
    readThread_ = StartStreamThread(u"CZLStreamImpl Read", &CZLStreamImpl::ReadThreadEntry,
                                    &readThreadId_);
    if (!readThread_) {
      FireStatus(E_FAIL, u"Create read thread");
      return E_FAIL;
    }
    // The thread never takes the object lock: waiting here is safe.
    return WaitForSingleObject(readStarted_, 1000) == WAIT_OBJECT_0 ? S_OK : E_PENDING;
  }

  HRESULT StartWriteThread() noexcept {
    CZLCritSecLock lock(objectLock_);
    if (writeThread_) return S_FALSE;
    ResetEvent(writeStarted_);
    writeThread_ = StartStreamThread(u"CZLStreamImpl Write", &CZLStreamImpl::WriteThreadEntry,
                                     &writeThreadId_);
    if (!writeThread_) {
      FireStatus(E_FAIL, u"Create write thread");
      return E_FAIL;
    }
    if (WaitForSingleObject(writeStarted_, 10000) != WAIT_OBJECT_0) {
      FireStatus(E_FAIL, u"Start write thread");
      return E_FAIL;
    }
    return S_OK;
  }

  void SetThreadStopBound(DWORD milliseconds) noexcept { threadStopBound_.store(milliseconds); }
  void SetSinkStopBound(DWORD milliseconds) noexcept { eventSinks_.SetStopBound(milliseconds); }

  HANDLE StopEvent() const noexcept { return stopEvent_; }
  HANDLE DataAvailableEvent() const noexcept { return dataAvailable_; }
  CRITICAL_SECTION* ObjectLock() noexcept { return objectLock_.get(); }

 protected:
  CZLStreamImpl()
      : CZLEventNotifyImpl(&FreeStreamEventInfo),
        stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        dataAvailable_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        writeStarted_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        readStarted_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~CZLStreamImpl() {
    for (HANDLE* handle : {&writeThread_, &readThread_, &stopEvent_, &dataAvailable_,
                           &writeStarted_, &readStarted_}) {
      if (*handle) CloseHandle(std::exchange(*handle, nullptr));
    }
  }

  T* Self() noexcept { return static_cast<T*>(this); }

  // ---- State, in the order of the stream's table --------------------------------------
  CZLAsyncEventSinks eventSinks_;
  platform::ConnectionPoint eventsPoint_{*this, DIID__IZLStreamEvents};
  platform::AutoCriticalSection objectLock_;
  platform::AutoCriticalSection openCloseLock_;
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
  // The receive and send cipher contexts of the payload encryption.
  HCRYPTKEY rxKey_ = 0;
  HCRYPTKEY txKey_ = 0;
  platform::AutoCriticalSection cipherLock_;
  HANDLE writeThread_ = nullptr;
  HANDLE readThread_ = nullptr;
  DWORD writeThreadId_ = 0;
  DWORD readThreadId_ = 0;
  HANDLE stopEvent_ = nullptr;      // manual reset
  HANDLE dataAvailable_ = nullptr;  // auto reset
  HANDLE writeStarted_ = nullptr;
  HANDLE readStarted_ = nullptr;
  CZLByteQueue rxQueue_;
  std::atomic<DWORD> threadStopBound_{kThreadStopBound};
  // Set while received blocks are being dropped for a full queue.
  std::atomic<bool> overflowing_{false};

 private:
  // ---- Connection observer: each sink's queue follows its connection ----------------
  HRESULT OnAdvise(DWORD cookie, IUnknown* sink) noexcept override {
    CZLCritSecLock lock(objectLock_);
    return eventSinks_.Add(sink, cookie);
  }
  // The queue leaves the registry under the locks; its thread is stopped
  // after they are released, so no raiser waits for it.
  void OnUnadvise(DWORD cookie, IUnknown*) noexcept override {
    std::shared_ptr<CZLAsyncEventQueue> queue;
    {
      CZLCritSecLock lock(objectLock_);
      queue = eventSinks_.Take(cookie);
    }
    eventSinks_.Stop(queue);
  }

  // Lets go of every advised sink (the observer is gone, their threads are stopped).
  void DropConnections() noexcept {
    platform::ComPtr<IEnumConnections> connections;
    if (FAILED(eventsPoint_.EnumConnections(connections.ReleaseAndGetAddressOf())) || !connections)
      return;
    CONNECTDATA data{};
    ULONG fetched = 0;
    std::vector<DWORD> cookies;
    while (connections->Next(1, &data, &fetched) == S_OK && fetched == 1) {
      if (data.pUnk) data.pUnk->Release();
      try {
        cookies.push_back(data.dwCookie);
      } catch (...) {
      }
    }
    for (DWORD cookie : cookies) eventsPoint_.Unadvise(cookie);
  }

  static constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006);
  static constexpr UINT kWriteMessage = WM_USER + 100;
  static constexpr ULONG kWriteChunk = 0x100000;
  // The shortest object record: a class id and a byte count.
  static constexpr ULONGLONG kSmallestObjectRecord = 16;
  static constexpr LONG kMaxProtocolPosition = 65536;

  struct TaskMemFree {
    void operator()(BYTE* bytes) const noexcept { CoTaskMemFree(bytes); }
  };
  // One pending asynchronous write, carried by message kWriteMessage.
  struct WriteBlock {
    WriteBlock(std::unique_ptr<BYTE, TaskMemFree> b, ULONG c) noexcept : bytes(std::move(b)), count(c) {}
    std::unique_ptr<BYTE, TaskMemFree> bytes;
    ULONG count;
  };
  static void FreeWriteMessage(UINT message, WPARAM, LPARAM lParam) {
    if (message == kWriteMessage) std::unique_ptr<WriteBlock>(reinterpret_cast<WriteBlock*>(lParam));
  }

  DWORD ReadThreadEntry() {
    platform::EnsureMessageQueue();
    SetEvent(readStarted_);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    try {
      return _ReadThreadFunc();
    } catch (...) {
      return 1;
    }
  }

  DWORD WriteThreadEntry() {
    platform::EnsureMessageQueue();
    SetEvent(writeStarted_);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    try {
      WriteLoop();
    } catch (...) {
      return 1;
    }
    return 0;
  }

  void WriteLoop() {
    for (;;) {
      MSG msg{};
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &stopEvent_, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) break;
        if (woken == WAIT_OBJECT_0 + 1) continue;
        FireStatus(E_FAIL, u"Write Wait Failed");
        break;
      }
      std::unique_ptr<WriteBlock> block;
      if (msg.message == kWriteMessage) block.reset(reinterpret_cast<WriteBlock*>(msg.lParam));
      // A stop drops what is still queued rather than writing it. The event
      // is looked at only while the stream is closing: a wait per block
      // would cost a system call for every write.
      if (closing_.load(std::memory_order_relaxed) && WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0)
        break;
      if (block) {
        try {
          WriteData(block->bytes.get(), block->count);
        } catch (...) {
        }
      }
    }
    // What is still queued is dropped unsent.
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) FreeWriteMessage(msg.message, msg.wParam, msg.lParam);
  }

  // Every protocol in list order, under the protocol lock; results not examined.
  void ProcessDataOnProtocols(const BYTE* bytes, ULONG count, const OLECHAR* address) noexcept {
    CZLCritSecLock lock(protocolLock_);
    if (protocols_.empty()) return;
    platform::Variant data;
    if (FAILED(ByteArray(bytes, count, &data))) return;
    for (const auto& protocol : protocols_) {
      if (protocol) protocol->ProcessData(data, const_cast<LPWSTR>(address ? address : u""));
    }
  }

  // When a read gives up: none for a negative time, at once for 0.
  class Deadline {
   public:
    explicit Deadline(LONG milliseconds) noexcept
        : forever_(milliseconds < 0),
          end_(platform::MonotonicMilliseconds() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds)) {}
    // INFINITE, or what is left (0 when passed).
    DWORD Left() const noexcept {
      if (forever_) return INFINITE;
      const ULONGLONG now = platform::MonotonicMilliseconds();
      return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
    }

   private:
    bool forever_;
    ULONGLONG end_;
  };

  bool IsOpenForIo() noexcept {
    CZLCritSecLock lock(objectLock_);
    return isOpen_ != VARIANT_FALSE && !closing_;
  }

  // The stop event (WAIT_OBJECT_0), data (WAIT_OBJECT_0 + 1), the deadline
  // (WAIT_TIMEOUT) or WAIT_FAILED.
  DWORD WaitForData(const Deadline& deadline) noexcept {
    const HANDLE waits[] = {stopEvent_, dataAvailable_};
    const DWORD left = deadline.Left();
    if (left == 0) {
      // Nothing left to wait, but a stop still wins.
      return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    return WaitForMultipleObjects(2, waits, FALSE, left);
  }

  // One byte within `milliseconds` (negative: no limit): WAIT_OBJECT_0 + 1
  // with the byte, WAIT_TIMEOUT, WAIT_OBJECT_0 for a stop, or WAIT_FAILED.
  // The time is the read's own; RxWait is not touched.
  DWORD WaitForByte(BYTE* byte, LONG milliseconds) noexcept {
    const Deadline deadline(milliseconds);
    for (;;) {
      if (rxQueue_.PopByte(byte)) return WAIT_OBJECT_0 + 1;
      const DWORD woken = WaitForData(deadline);
      if (woken == WAIT_OBJECT_0 + 1) continue;
      if (woken == WAIT_TIMEOUT && rxQueue_.PopByte(byte)) return WAIT_OBJECT_0 + 1;
      return woken == WAIT_TIMEOUT || woken == WAIT_OBJECT_0 ? woken : WAIT_FAILED;
    }
  }

  // Whether the last byte taken ends a read: any byte of the set (ANSI), or
  // at an even count the last two bytes equal to a character of the set.
  static bool EndsRead(const std::vector<BYTE>& taken, const std::vector<BYTE>& endSet,
                       BOOL unicode) noexcept {
    if (endSet.empty() || taken.empty()) return false;
    if (!unicode) return std::find(endSet.begin(), endSet.end(), taken.back()) != endSet.end();
    if (taken.size() % 2 != 0) return false;
    const BYTE low = taken[taken.size() - 2];
    const BYTE high = taken.back();
    for (size_t i = 0; i + 1 < endSet.size(); i += 2)
      if (endSet[i] == low && endSet[i + 1] == high) return true;
    return false;
  }

  HRESULT ReadCharWithin(BYTE* byte, LONG milliseconds) noexcept {
    switch (WaitForByte(byte, milliseconds)) {
      case WAIT_OBJECT_0 + 1:
        return S_OK;
      case WAIT_TIMEOUT:
        return E_PENDING;
      case WAIT_OBJECT_0:
        FireStatus(E_ABORT, u"ReadChar close");
        return E_ABORT;
      default:
        FireStatus(E_UNEXPECTED, u"ReadChar wait");
        return E_UNEXPECTED;
    }
  }

  static HRESULT ForwardToMarshaler(void* object, REFIID iid, void** out) noexcept {
    const auto& marshaler = static_cast<T*>(object)->marshaler_;
    if (!marshaler) return E_NOINTERFACE;
    return marshaler->QueryInterface(iid, out);
  }

  // The close sequence, under the open/close lock.
  HRESULT CloseSequence() noexcept {
    std::vector<platform::ComPtr<IZLSProtocol>> protocols;
    {
      CZLCritSecLock lock(objectLock_);
      if (isOpen_ == VARIANT_FALSE) return S_OK;
      closing_ = true;
      protocols = ProtocolSnapshot();
    }
    SetEvent(stopEvent_);
    StopThreadsAndProtocols(std::move(protocols));
    CZLCritSecLock lock(objectLock_);
    rxQueue_.Clear();
    ResetEvent(dataAvailable_);
    const HRESULT closed = _Close();
    closing_ = false;
    if (FAILED(closed)) {
      FireStatus(closed, u"Close");
      return closed;
    }
    isOpen_ = VARIANT_FALSE;
    FireClose();
    return S_OK;
  }

  // With no lock held: the protocols lose their site and close, then the
  // read thread and the write thread stop.
  void StopThreadsAndProtocols(std::vector<platform::ComPtr<IZLSProtocol>> protocols) noexcept {
    for (const auto& protocol : protocols) Detach(protocol.Get());
    Self()->_StopReadThread();
    StopThread(writeThread_);
    readThreadId_ = 0;
    writeThreadId_ = 0;
  }

  std::vector<platform::ComPtr<IZLSProtocol>> ProtocolSnapshot() noexcept {
    CZLCritSecLock lock(protocolLock_);
    try {
      return protocols_;
    } catch (...) {
      return {};
    }
  }

  // In list order under the protocol lock: the site, then Open.
  HRESULT OpenProtocols() noexcept {
    CZLCritSecLock lock(protocolLock_);
    HRESULT result = S_OK;
    for (const auto& protocol : protocols_) {
      if (!protocol) continue;
      const HRESULT attached = protocol->SetProtocolSite(Site());
      const HRESULT opened = protocol->Open();
      if (FAILED(attached) || FAILED(opened)) result = E_FAIL;
    }
    return result;
  }

  IZLSProtocolSite* Site() noexcept { return static_cast<IZLSProtocolSite*>(this); }

  // Under the open/close and protocol locks.
  void AttachIfOpen(IZLSProtocol* protocol) noexcept {
    if (isOpen_.load() == VARIANT_FALSE || closing_) return;
    protocol->SetProtocolSite(Site());
    protocol->Open();
  }

  // Under the protocol lock: the list is emptied; its protocols wait in
  // leaving_ for DetachLeavingProtocols, which runs once the caller has let
  // go of every lock.
  void LeaveProtocolList() noexcept {
    for (auto& protocol : protocols_) {
      if (!protocol) continue;
      try {
        leaving_.push_back(std::move(protocol));
      } catch (...) {
        // Without room to wait, it is detached here, under the locks.
        Detach(protocol.Get());
      }
    }
    protocols_.clear();
  }

  void DetachLeavingProtocols() noexcept {
    std::vector<platform::ComPtr<IZLSProtocol>> leaving;
    {
      CZLCritSecLock lock(protocolLock_);
      leaving.swap(leaving_);
    }
    for (const auto& protocol : leaving) Detach(protocol.Get());
  }

  // Under the open/close and protocol locks, once a load has completed the list.
  void AttachListedIfOpen() noexcept {
    for (const auto& protocol : protocols_)
      if (protocol) AttachIfOpen(protocol.Get());
  }

  // A loaded "Protocol" element's 1-based position; 0 when it has none that
  // can be used. Positions are bounded so that a file cannot make the list
  // grow without limit.
  static LONG ProtocolPosition(IXMLDOMElement* item) noexcept {
    platform::Variant index;
    if (item->getAttribute(platform::Bstr(u"prot_index").Get(), index.Out()) != S_OK) return 0;
    if (FAILED(VariantChangeType(&index, &index, 0, VT_I4))) return 0;
    return index.lVal > 0 && index.lVal <= kMaxProtocolPosition ? index.lVal : 0;
  }

  // The first element child of `parent` whose name (without prefix) is `name`.
  static platform::ComPtr<IXMLDOMElement> ChildElement(IXMLDOMNode* parent, std::u16string_view name) noexcept {
    platform::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(parent->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return {};
    LONG length = 0;
    if (FAILED(children->get_length(&length))) return {};
    for (LONG i = 0; i < length; ++i) {
      platform::ComPtr<IXMLDOMNode> child;
      platform::ComPtr<IXMLDOMElement> element;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child ||
          FAILED(child->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
          !element)
        continue;
      platform::Bstr baseName;
      if (SUCCEEDED(child->get_baseName(baseName.Out())) && !baseName.IsNull() &&
          std::u16string_view(baseName.Get(), SysStringLen(baseName.Get())) == name)
        return element;
    }
    return {};
  }

  static HRESULT WriteWord(IStream* stream, ULONG word) noexcept {
    ULONG written = 0;
    const HRESULT hr = stream->Write(&word, sizeof word, &written);
    if (FAILED(hr)) return hr;
    return written == sizeof word ? S_OK : STG_E_MEDIUMFULL;
  }
  static HRESULT ReadWord(IStream* stream, ULONG* word) noexcept {
    ULONG read = 0;
    const HRESULT hr = stream->Read(word, sizeof *word, &read);
    if (FAILED(hr)) return hr;
    return read == sizeof *word ? S_OK : E_FAIL;
  }

  // A loaded value put as a client puts it; the put's own result.
  static HRESULT PutThroughDispatch(IDispatch* dispatch, DISPID dispid, VARIANT& value) noexcept {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    const bool byReference = value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ||
                             (value.vt & (VT_ARRAY | VT_BYREF)) != 0;
    return dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT,
                            byReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &params,
                            nullptr, nullptr, nullptr);
  }

  // A protocol leaving the list loses its site and closes, with no lock held
  // (its Close waits for its processing thread, which may be writing
  // through the stream).
  static void Detach(IZLSProtocol* protocol) noexcept {
    if (!protocol) return;
    protocol->SetProtocolSite(nullptr);
    protocol->Close();
  }

  // What a stream may create when a name, a file or a record names a
  // protocol class: the classes of the protocol category that answer
  // IZLSProtocol.
  static const CZLAllowedClasses& ProtocolClasses() noexcept {
    static constexpr CATID kCategories[] = {CATID_ZLSProtocol};
    static constexpr CZLAllowedClasses kProtocolClasses{{}, kCategories, &IID_IZLSProtocol, false};
    return kProtocolClasses;
  }

  static HRESULT CreateProtocol(REFCLSID clsid, platform::ComPtr<IZLSProtocol>* protocol) noexcept {
    platform::ComPtr<IUnknown> object;
    HRESULT hr = CZLAllowedClasses::Create(&ProtocolClasses(), clsid, object.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return object->QueryInterface(IID_IZLSProtocol, protocol->ReleaseAndGetVoidAddressOf());
  }

  // The class a protocol's ProtocolID names: a CLSID text or a ProgID.
  static HRESULT ProtocolClass(IZLSProtocol* protocol, CLSID* clsid) noexcept {
    platform::Bstr id;
    HRESULT hr = protocol->get_ProtocolID(id.Out());
    if (FAILED(hr)) return hr;
    if (id.IsNull()) return E_FAIL;
    if (SUCCEEDED(CLSIDFromString(id.Get(), clsid))) return S_OK;
    return CLSIDFromProgID(id.Get(), clsid);
  }

  // Under the protocol lock; -1 when no listed protocol is of the class.
  LONG IndexOfClass(REFCLSID clsid) noexcept {
    for (size_t i = 0; i < protocols_.size(); ++i) {
      CLSID listed{};
      if (protocols_[i] && SUCCEEDED(ProtocolClass(protocols_[i].Get(), &listed)) &&
          IsEqualGUID(listed, clsid))
        return static_cast<LONG>(i);
    }
    return -1;
  }

  // Under the protocol lock: a text names a class (CLSID text or ProgID),
  // anything else a position. An empty position is not found.
  HRESULT FindProtocolIndex(const VARIANT& key, LONG* index) noexcept {
    if (key.vt == VT_BSTR) {
      CLSID clsid{};
      const HRESULT hr = VariantToClsid(key, &clsid);
      if (FAILED(hr)) return hr;
      const LONG found = IndexOfClass(clsid);
      if (found < 0) return E_INVALIDARG;
      *index = found;
      return S_OK;
    }
    platform::Variant position;
    const HRESULT hr = VariantChangeType(&position, &key, 0, VT_I4);
    if (FAILED(hr)) return hr;
    if (position.lVal < 0 || static_cast<size_t>(position.lVal) >= protocols_.size() ||
        !protocols_[static_cast<size_t>(position.lVal)])
      return E_INVALIDARG;
    *index = position.lVal;
    return S_OK;
  }

  HRESULT TakeProtocol(const VARIANT& key, platform::ComPtr<IZLSProtocol>* protocol) noexcept {
    CZLCritSecLock lock(protocolLock_);
    LONG index = 0;
    const HRESULT hr = FindProtocolIndex(key, &index);
    if (FAILED(hr)) return hr;
    *protocol = protocols_[static_cast<size_t>(index)];
    return S_OK;
  }

  HRESULT RefuseClearText(const OLECHAR* context) noexcept {
    {
      CZLCritSecLock lock(cipherLock_);
      if (encrypted_ == VARIANT_FALSE) return S_FALSE;
    }
    FireStatus(E_FAIL, context);
    return E_FAIL;
  }

  HRESULT FireBare(DISPID dispid, BOOL notify) noexcept {
    if (notify && HasSinks()) {
      platform::Variant none;
      FireEvent(dispid, &none, nullptr);
    }
    return eventSinks_.Post(dispid, nullptr, 0);
  }

  // A VT_UI1 array holding its own copy of the bytes.
  static HRESULT ByteArray(const BYTE* bytes, ULONG count, platform::Variant* out) noexcept {
    if (count > 0 && !bytes) return E_POINTER;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
    if (!array) return E_OUTOFMEMORY;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      return E_OUTOFMEMORY;
    }
    if (count > 0) std::memcpy(data, bytes, count);
    SafeArrayUnaccessData(array);
    out->Clear();
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return S_OK;
  }

  template <class Hook>
  HRESULT HookText(BSTR* out, Hook hook) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    CZLCritSecLock lock(objectLock_);
    hook(out);
    return S_OK;
  }

  HRESULT GetLocked(const std::atomic<VARIANT_BOOL>& member, VARIANT_BOOL* out) noexcept {
    if (!out) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    *out = member.load();
    return S_OK;
  }
  static HRESULT GetPlain(const std::atomic<LONG>& member, LONG* out) noexcept {
    if (!out) return E_POINTER;
    *out = member.load();
    return S_OK;
  }
  // Only VARIANT_TRUE (-1) or VARIANT_FALSE (0).
  HRESULT PutBool(std::atomic<VARIANT_BOOL>& member, VARIANT_BOOL value, DISPID dispid) noexcept {
    if (value != VARIANT_TRUE && value != VARIANT_FALSE) return E_INVALIDARG;
    CZLCritSecLock lock(objectLock_);
    member.store(value);
    FirePropertyChange(dispid);
    return S_OK;
  }
  // A null text stays null; false when the copy could not be made.
  static bool CopyText(BSTR text, platform::Bstr* copy) noexcept {
    if (!text) return true;
    try {
      *copy = platform::Bstr(std::u16string_view(text, SysStringLen(text)));
    } catch (...) {
      return false;
    }
    return !copy->IsNull();
  }

  platform::ComPtr<IUnknown> marshaler_;
};
