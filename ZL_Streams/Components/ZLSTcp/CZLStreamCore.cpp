#include "CZLStreamCore.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "StreamClassIds.h"
#include "StreamEventRecords.h"
#include "StreamEventTexts.h"
#include "VariantBytes.h"
#include "XmlValueEncoding.h"
#include "CKiv2ObjectImpl.h"
#include "platform/codepage.h"
#include "platform/conversions.h"
#include "platform/holdtime.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/object.h"

namespace {

constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006);
constexpr UINT kWriteMessage = WM_USER + 100;
constexpr ULONG kWriteChunk = 0x100000;

struct TaskMemFree {
  void operator()(BYTE* bytes) const noexcept { CoTaskMemFree(bytes); }
};

// One pending asynchronous write, carried by message kWriteMessage.
struct WriteBlock {
  WriteBlock(std::unique_ptr<BYTE, TaskMemFree> b, ULONG c) noexcept : bytes(std::move(b)), count(c) {}
  std::unique_ptr<BYTE, TaskMemFree> bytes;
  ULONG count;
};

void FreeWriteMessage(UINT message, WPARAM, LPARAM lParam) {
  if (message == kWriteMessage) std::unique_ptr<WriteBlock>(reinterpret_cast<WriteBlock*>(lParam));
}

// Whether the last byte taken ends a read: any byte of the set (ANSI), or
// at an even count the last two bytes equal to a character of the set.
bool EndsRead(const std::vector<BYTE>& taken, const std::vector<BYTE>& endSet,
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

// A null text stays null; false when the copy could not be made.
bool CopyText(BSTR text, platform::Bstr* copy) noexcept {
  if (!text) return true;
  try {
    *copy = platform::Bstr(std::u16string_view(text, SysStringLen(text)));
  } catch (...) {
    return false;
  }
  return !copy->IsNull();
}
}  // namespace

// When a read gives up: none for a negative time, at once for 0.
class CZLStreamCore::Deadline {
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

CZLStreamCore::CZLStreamCore()
    : CZLEventNotifyImpl(&FreeStreamEventInfo),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      dataAvailable_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      writeStarted_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      readStarted_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  // Without a provider no key is derived, and an encrypting stream sends
  // nothing.
  for (HCRYPTPROV* prov : {&rxProv_, &txProv_}) {
    if (!CryptAcquireContextW(prov, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      *prov = 0;
  }
}

CZLStreamCore::~CZLStreamCore() {
  {
    CZLCritSecLock lock(cipherLock_);
    DestroyKeys();
    for (HCRYPTPROV* prov : {&rxProv_, &txProv_})
      if (*prov) CryptReleaseContext(std::exchange(*prov, 0), 0);
  }
  for (HANDLE* handle : {&writeThread_, &readThread_, &stopEvent_, &dataAvailable_, &writeStarted_,
                         &readStarted_}) {
    if (*handle) CloseHandle(std::exchange(*handle, nullptr));
  }
}

std::array<XmlPropMapEntry, 13> CZLStreamCore::StreamXmlRows() noexcept {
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
      XmlDispatchRow(u"Common/@MaxAsyncEventQueue", DISPID_ZLS_MAXASYNCEVENTQUEUE, &IID_IZLStream,
                     VT_I4),
      XmlDispatchRow(u"Common/@Encrypt", DISPID_ZLS_ENCRYPTED, &IID_IZLStream, VT_BOOL),
      XmlDispatchRow(u"Common/@SessionKey", DISPID_ZLS_SESSIONKEY, &IID_IZLStream, VT_BSTR),
  };
}

HRESULT CZLStreamCore::ConstructCore() noexcept {
  return stopEvent_ && dataAvailable_ && writeStarted_ && readStarted_ ? S_OK : E_OUTOFMEMORY;
}

void CZLStreamCore::CloseForRelease() noexcept {
  CountCloseAndSignalStop();
  _StopChildren();
  CZLCritSecLock openClose(openCloseLock_);
  CloseSequence();
}

void CZLStreamCore::ReleaseProtocols() noexcept {
  std::vector<platform::ComPtr<IZLSProtocol>> protocols;
  {
    CZLCritSecLock lock(protocolLock_);
    protocols.swap(protocols_);
  }
  for (const auto& protocol : protocols) Detach(protocol.Get());
  DetachLeavingProtocols();
  picture_.Reset();
}

HANDLE CZLStreamCore::StartThreadOn(const OLECHAR* name, std::function<DWORD()> body,
                                    DWORD* threadId) noexcept {
  std::shared_ptr<void> alive = TakeThreadKeepAlive();
  if (!alive) return nullptr;
  std::u16string threadName;
  try {
    threadName = name ? name : u"";
  } catch (...) {
    return nullptr;
  }
  return platform::StartThread(
      [alive, body = std::move(body), threadName] {
        platform::SetCurrentThreadName(threadName.c_str());
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const DWORD code = body();
        CoUninitialize();
        return code;
      },
      0, threadId);
}

HRESULT CZLStreamCore::get_Name(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  return name_.CopyTo(pVal);
}

HRESULT CZLStreamCore::put_Name(BSTR newVal) {
  platform::Bstr copy;
  if (!CopyText(newVal, &copy)) return E_OUTOFMEMORY;
  {
    CZLCritSecLock lock(objectLock_);
    name_ = std::move(copy);
  }
  FirePropertyChange(DISPID_ZLS_NAME);
  return S_OK;
}

HRESULT CZLStreamCore::put_BufferSize(LONG newVal) {
  if (newVal < 0 || newVal > kMaxBufferSize) return E_INVALIDARG;
  bufferSize_.store(newVal);
  FirePropertyChange(DISPID_ZLS_BUFFERSIZE);
  return S_OK;
}

// The transport's texts; S_OK whatever the hook answered.
HRESULT CZLStreamCore::get_Description(BSTR* pVal) {
  return HookText(pVal, [this](BSTR* text) { return _GetDescription(text); });
}

HRESULT CZLStreamCore::get_TypeName(BSTR* pVal) {
  return HookText(pVal, [this](BSTR* text) { return _GetTypeName(text); });
}

HRESULT CZLStreamCore::get_Configuration(BSTR* pVal) {
  return HookText(pVal, [this](BSTR* text) { return _GetConfiguration(text); });
}

HRESULT CZLStreamCore::get_Picture(IPicture** pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  CZLCritSecLock lock(objectLock_);
  if (picture_) picture_->QueryInterface(IID_IPicture, reinterpret_cast<void**>(pVal));
  return S_OK;
}

HRESULT CZLStreamCore::get_ProtocolCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock protocols(protocolLock_);
  *pVal = static_cast<LONG>(protocols_.size());
  return S_OK;
}

HRESULT CZLStreamCore::put_Type(VARIANT) {
  FirePropertyChange(DISPID_ZLS_TYPE);
  return S_OK;
}

// `Script` has a small lock of its own: a put on one thread must not free
// the text a get on another is copying.
HRESULT CZLStreamCore::get_Script(BSTR* pVal) {
  if (!pVal) return S_OK;
  CZLCritSecLock lock(scriptLock_);
  return script_.CopyTo(pVal);
}

HRESULT CZLStreamCore::put_Script(BSTR newVal) {
  platform::Bstr copy;
  if (!CopyText(newVal, &copy)) return E_OUTOFMEMORY;
  {
    CZLCritSecLock lock(scriptLock_);
    script_ = std::move(copy);
  }
  FirePropertyChange(DISPID_ZLSCMN_SCRIPT);
  return S_OK;
}

// The change event comes before the change; a negative count names no
// position to cut at and changes nothing.
HRESULT CZLStreamCore::put_NamedPropCount(LONG newVal) {
  if (newVal < 0) return E_INVALIDARG;
  FirePropertyChange(DISPID_ZLSCMN_NAMEDPROPCOUNT);
  return SetItemCount(newVal);
}

HRESULT CZLStreamCore::put_TxWait(LONG newVal) {
  txWait_.store(newVal);
  FirePropertyChange(DISPID_ZLS_TXWAIT);
  return S_OK;
}

HRESULT CZLStreamCore::put_RxWait(LONG newVal) {
  rxWait_.store(newVal);
  FirePropertyChange(DISPID_ZLS_RXWAIT);
  return S_OK;
}

HRESULT CZLStreamCore::get_MaxAsyncEventQueue(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = eventSinks_.Limit();
  return S_OK;
}

HRESULT CZLStreamCore::put_MaxAsyncEventQueue(LONG newVal) {
  {
    CZLCritSecLock lock(objectLock_);
    eventSinks_.SetLimit(newVal);
  }
  FirePropertyChange(DISPID_ZLS_MAXASYNCEVENTQUEUE);
  return S_OK;
}

// The encryption settings raise no change event: hosts do not expect one.
HRESULT CZLStreamCore::get_Encrypted(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(cipherLock_);
  *pVal = encrypted_;
  return S_OK;
}

// Keys belong to the Open they were made by: turning encryption on or off
// drops them, so a stream switched on while open sends nothing until it is
// opened again rather than clear text or a stale key stream.
HRESULT CZLStreamCore::put_Encrypted(VARIANT_BOOL newVal) {
  CZLCritSecLock lock(cipherLock_);
  if ((newVal != VARIANT_FALSE) != (encrypted_ != VARIANT_FALSE)) DestroyKeys();
  encrypted_ = newVal;
  return S_OK;
}

HRESULT CZLStreamCore::get_SessionKey(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(cipherLock_);
  return sessionKey_.CopyTo(pVal);
}

HRESULT CZLStreamCore::put_SessionKey(BSTR newVal) {
  platform::Bstr copy;
  if (!CopyText(newVal, &copy)) return E_OUTOFMEMORY;
  CZLCritSecLock lock(cipherLock_);
  sessionKey_ = std::move(copy);
  return S_OK;
}

// ---- Methods --------------------------------------------------------------------
// A negative time would sleep for ever.
HRESULT CZLStreamCore::Wait(LONG lMS) {
  if (lMS < 0) return E_INVALIDARG;
  Sleep(static_cast<DWORD>(lMS));
  return S_OK;
}

HRESULT CZLStreamCore::Open() { return OpenUnlessClosedSince(CloseCount()); }

// A Close that comes while this Open waits for the open/close lock, or
// before the owner's call, has already set the stop event: clearing it
// would undo that Close and connect for as long as the transport's connect
// lasts, with the closer waiting. The count tells that Close from an
// earlier one, so the Open gives up instead, before it touches anything.
HRESULT CZLStreamCore::OpenUnlessClosedSince(LONG closeCount) {
  CZLCritSecLock openClose(openCloseLock_);
  if (closeCount_.load() != closeCount) return E_ABORT;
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
    if (!ClearStopUnlessClosedSince(closeCount)) return E_ABORT;
    if (enable_ == VARIANT_FALSE) return E_ACCESSDENIED;
    bytesSent_.store(0);
    bytesReceived_.store(0);
    _InitEncryption();
  }
  // The transport opens, and the threads start, with no lock of the stream
  // held: a transport may connect (a Close ends that wait through the stop
  // event) and raise events, and a target may call back into the stream.
  // The open/close lock keeps every other Open and Close out meanwhile.
  opened = _Open();
  if (SUCCEEDED(opened)) {
    {
      CZLCritSecLock lock(objectLock_);
      rxQueue_.SetLimit(static_cast<ULONG>(bufferSize_.load()));
      rxQueue_.Clear();
      queueInUse_.store(false);
      ResetEvent(dataAvailable_);
    }
    OpenProtocols();
    started = StartThreads();
    if (SUCCEEDED(started)) {
      CZLCritSecLock lock(objectLock_);
      isOpen_ = VARIANT_TRUE;
    }
  }
  // The events go out with no lock held: a target may call back into the
  // stream from any thread.
  if (FAILED(opened)) {
    FireStatus(opened, u"Open");
    return opened;
  }
  if (SUCCEEDED(started)) {
    FireOpen();
    FirePropertyChange(DISPID_ZLS_BYTESSENT);
    FirePropertyChange(DISPID_ZLS_BYTESRECEIVED);
    FirePropertyChange(DISPID_ZLS_ISOPEN);
    return opened;
  }
  FireStatus(started, u"StartThreads");
  // The threads failed to start: undo the open, so that the next Open
  // never meets an open transport.
  SignalStop();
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
HRESULT CZLStreamCore::Close() {
  CountCloseAndSignalStop();
  _StopChildren();
  CZLCritSecLock openClose(openCloseLock_);
  return CloseSequence();
}

HRESULT CZLStreamCore::CloseFromOwnThread() noexcept {
  if (!TryEnterCriticalSection(openCloseLock_.get())) return S_FALSE;
  SignalStop();
  const HRESULT closed = CloseSequence();
  LeaveCriticalSection(openCloseLock_.get());
  return closed;
}

HRESULT CZLStreamCore::ClearRxQueue() {
  CZLCritSecLock lock(objectLock_);
  rxQueue_.Clear();
  return S_OK;
}

HRESULT CZLStreamCore::GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) {
  return AccessProperty(pvarKey, pvarProperty, true);
}

// The change event comes first, even when the store then refuses the key.
HRESULT CZLStreamCore::PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) {
  FirePropertyChange(DISPID_ZLSCMN_PUTNAMEDPROP);
  return AccessProperty(pvarKey, &varProperty, false);
}

// ---- Writing ----------------------------------------------------------------------
// Under the write lock, never the object lock: a write to a peer that does
// not read waits up to TxWait, and getters, puts and Close must not wait
// with it. Close sets the stop event first (a waiting send ends on it) and
// takes the write lock before it closes the transport, so no running write
// has the transport closed under it.
HRESULT CZLStreamCore::Write(VARIANT varData) {
  // Declared first, so it ends after the lock is released.
  DeferredNotify deferred;
  CZLCritSecLock lock(syncWriteLock_);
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
    const DWORD writeThreadId = writeThreadId_.load();
    if (txWait_.load() == 0 && writeThreadId != 0) {
      std::unique_ptr<WriteBlock> block;
      try {
        block = std::make_unique<WriteBlock>(std::move(owned), count);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      if (!platform::PostThreadMessageOwned(writeThreadId, kWriteMessage, 0,
                                            reinterpret_cast<LPARAM>(block.get()),
                                            &FreeWriteMessage)) {
        FireStatus(E_FAIL, u"Post Write");
        return E_FAIL;
      }
      block.release();  // the write thread's now
    } else if (const HRESULT failed = WriteData(owned.get(), count); FAILED(failed)) {
      // The transport's own cause goes back to the writer, which names it.
      FireStatus(failed, u"Write Data (sync)");
      return failed;
    }
    if (converted != kVariantBytesTruncated) return S_OK;
  }
}

HRESULT CZLStreamCore::WriteChar(USHORT wCh) {
  if (unicode_.load() != VARIANT_FALSE) return StreamInterface()->Write(platform::Variant(wCh));
  return StreamInterface()->Write(platform::Variant(static_cast<BYTE>(wCh & 0xFF)));
}

HRESULT CZLStreamCore::WriteString(BSTR bstrData) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = bstrData;
  return StreamInterface()->Write(text);
}

// One block to the transport: encrypted in place, written, counted and
// shown to the monitor.
HRESULT CZLStreamCore::WriteData(BYTE* bytes, ULONG count) noexcept {
  HRESULT hr = _Encrypt(bytes, count);
  if (FAILED(hr)) return hr;
  const HRESULT written = _Write(bytes, count);
  if (written != S_OK) {
    FireStatus(written, u"WriteData");
    return FAILED(written) ? written : E_FAIL;
  }
  bytesSent_.fetch_add(static_cast<LONG>(count));
  FirePropertyChange(DISPID_ZLS_BYTESSENT);
  // The address is asked for only when someone watches: a transport may
  // have to put it together for every write.
  if (monitor_.load() == VARIANT_FALSE) return S_OK;
  std::u16string address;
  try {
    address = _GetMonitorAddress();
  } catch (...) {
  }
  FireMonitor(bytes, count, ZLS_SEND, address.c_str());
  return S_OK;
}

// ---- Receiving --------------------------------------------------------------------
// A dropped block's log line and status event, when `report` says so.
void CZLStreamCore::ReportDrop(CZLDropReport& report, const std::string& what, const OLECHAR* status,
                               HRESULT hr) noexcept {
  ULONGLONG dropped = 0;
  if (!report.Dropped(platform::MonotonicMilliseconds(), &dropped)) return;
  try {
    platform::PlatformLog(platform::LogLevel::Warning,
                          dropped > 1 ? what + " (" + std::to_string(dropped) + " since the last report)" : what);
  } catch (...) {
  }
  FireStatus(hr, status);
}

void CZLStreamCore::DropDatagram(HRESULT hr, const OLECHAR* context) noexcept {
  try {
    ReportDrop(datagramDrops_, platform::Utf16ToUtf8(context ? context : u"") +
                                   ": datagrams larger than the receive buffer dropped", context, hr);
  } catch (...) {
  }
}

// Called by _ReadThreadFunc for every block; never takes the object lock.
HRESULT CZLStreamCore::HandleReceivedData(BYTE* bytes, LONG length, const OLECHAR* address) noexcept {
  if (length <= 0 || !bytes) return S_OK;
  const ULONG count = static_cast<ULONG>(length);
  const HRESULT decrypted = _Decrypt(bytes, count);
  if (FAILED(decrypted)) return decrypted;
  FireReceiveData(bytes, count);
  // Whole blocks are dropped while the queue is full (memory stays
  // bounded), and so they are while a protocol's queue is at its budget;
  // the drops are reported at most once a second, with no lock held. A
  // stream whose data goes to its sinks, and whose queue no blocking read
  // has used since the Open, loses nothing there: its queue keeps what it
  // has room for (a reader that comes later finds it), and its overflow is
  // no loss to report.
  if (!rxQueue_.PushBytes(bytes, count) &&
      (queueInUse_.load(std::memory_order_relaxed) || (!HasSinks() && eventSinks_.SinkCount() == 0)))
    ReportDrop(rxDrops_, "stream receive queue full: received blocks dropped", u"Receive queue overflow");
  SetEvent(dataAvailable_);
  if (!ProcessDataOnProtocols(bytes, count, address))
    ReportDrop(protocolDrops_, "stream protocol queue full: received blocks dropped", u"Protocol queue overflow");
  bytesReceived_.fetch_add(length);
  FirePropertyChange(DISPID_ZLS_BYTESRECEIVED);
  FireMonitor(bytes, count, ZLS_RECEIVE, address);
  return S_OK;
}

// ---- Reading ----------------------------------------------------------------------
// The reads check the stream under the object lock and then wait with no
// lock held, always on the stop event too: a Close from another thread
// ends them at once.
HRESULT CZLStreamCore::ReadChar(BYTE* pCh) {
  if (!pCh) return E_POINTER;
  if (!IsOpenForIo()) return kInvalidHandle;
  UseReceiveQueue();
  return ReadCharWithin(pCh, rxWait_.load());
}

HRESULT CZLStreamCore::Read(VARIANT* pvarData, VARIANT* pvarCount) {
  if (!pvarData) return E_POINTER;
  VariantInit(pvarData);
  if (!IsOpenForIo()) return kInvalidHandle;
  if (!pvarCount) return E_POINTER;
  UseReceiveQueue();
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
HRESULT CZLStreamCore::StreamIO(VARIANT varTxData, VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) {
  if (!pvarData) return E_POINTER;
  VariantInit(pvarData);
  if (!IsOpenForIo()) return kInvalidHandle;
  if (!pvarSize) return E_POINTER;
  UseReceiveQueue();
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
    hr = StreamInterface()->Write(varTxData);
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

HRESULT CZLStreamCore::ReadPacket(VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) {
  VARIANT nothing;
  nothing.vt = VT_ERROR;
  nothing.scode = DISP_E_PARAMNOTFOUND;
  return StreamInterface()->StreamIO(nothing, pvarData, pvarSize, varEnd);
}

// Up to and including a zero byte (ANSI) or zero character (Unicode), as
// text; the zero is part of it. On a time-out the bytes stay queued.
HRESULT CZLStreamCore::ReadString(VARIANT* pvarData, LONG lMaxSize) {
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
  const HRESULT hr = StreamInterface()->StreamIO(nothing, bytes.Out(), &size, end);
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

// The read thread when EnableRx, then the write thread when EnableTx; the
// first failure ends it.
HRESULT CZLStreamCore::StartThreads() {
  if (enableRx_.load() != VARIANT_FALSE) {
    const HRESULT hr = StartReadThread();
    if (FAILED(hr)) return hr;
  }
  if (enableTx_.load() != VARIANT_FALSE) return StartWriteThread();
  return S_OK;
}

// ---- For transports and tests -------------------------------------------------------
// Loads the icon `id` of the transport's own module as the stream's picture.
HRESULT CZLStreamCore::LoadPicture(UINT id) noexcept {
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
void CZLStreamCore::StopThread(HANDLE& thread) noexcept {
  if (!thread) return;
  if (GetThreadId(thread) != GetCurrentThreadId()) {
    const HANDLE stop = stopEvent_;
    platform::StopOrAbandonThread(thread, [stop] { SetEvent(stop); },
                                  threadStopBound_.load(), false);
  }
  CloseHandle(std::exchange(thread, nullptr));
}

// The thread's start is its own work: its running and queueing on a busy
// machine are not the caller's hold, where one is measured.
bool CZLStreamCore::WaitForThreadStart(HANDLE started, DWORD threadId) noexcept {
  const platform::OtherThreadsWait startOf{threadId};
  return WaitForSingleObject(started, kThreadStartBound) == WAIT_OBJECT_0;
}

// The thread is made under the object lock; its failure is raised, and its
// start waited for, once the lock is released.
HRESULT CZLStreamCore::StartReadThread() noexcept {
  bool made;
  {
    CZLCritSecLock lock(objectLock_);
    if (readThread_) return S_FALSE;
    ResetEvent(readStarted_);
    DWORD id = 0;
    readThread_ = StartThreadOn(u"CZLStreamImpl Read", [this] { return ReadThreadEntry(); }, &id);
    readThreadId_.store(id);
    made = readThread_ != nullptr;
  }
  if (!made) {
    FireStatus(E_FAIL, u"Create read thread");
    return E_FAIL;
  }
  return WaitForThreadStart(readStarted_, readThreadId_.load()) ? S_OK : E_PENDING;
}

HRESULT CZLStreamCore::StartWriteThread() noexcept {
  bool made;
  {
    CZLCritSecLock lock(objectLock_);
    if (writeThread_) return S_FALSE;
    ResetEvent(writeStarted_);
    DWORD id = 0;
    writeThread_ = StartThreadOn(u"CZLStreamImpl Write", [this] { return WriteThreadEntry(); }, &id);
    writeThreadId_.store(id);
    made = writeThread_ != nullptr;
  }
  if (!made) {
    FireStatus(E_FAIL, u"Create write thread");
    return E_FAIL;
  }
  if (!WaitForThreadStart(writeStarted_, writeThreadId_.load())) {
    FireStatus(E_FAIL, u"Start write thread");
    return E_FAIL;
  }
  return S_OK;
}

DWORD CZLStreamCore::ReadThreadEntry() {
  platform::EnsureMessageQueue();
  SetEvent(readStarted_);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  try {
    return _ReadThreadFunc();
  } catch (...) {
    return 1;
  }
}

DWORD CZLStreamCore::WriteThreadEntry() {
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

void CZLStreamCore::WriteLoop() {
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

// Every protocol in list order, under the protocol lock.
bool CZLStreamCore::ProcessDataOnProtocols(const BYTE* bytes, ULONG count, const OLECHAR* address) noexcept {
  CZLCritSecLock lock(protocolLock_);
  if (protocols_.empty()) return true;
  platform::Variant data;
  if (FAILED(ByteArray(bytes, count, &data))) return true;
  bool taken = true;
  for (const auto& protocol : protocols_) {
    if (protocol && protocol->ProcessData(data, const_cast<LPWSTR>(address ? address : u"")) == E_OUTOFMEMORY)
      taken = false;
  }
  return taken;
}

bool CZLStreamCore::IsOpenForIo() noexcept {
  return isOpen_ != VARIANT_FALSE && !closing_;
}

// The stop event (WAIT_OBJECT_0), data (WAIT_OBJECT_0 + 1), the deadline
// (WAIT_TIMEOUT) or WAIT_FAILED.
DWORD CZLStreamCore::WaitForData(const Deadline& deadline) noexcept {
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
DWORD CZLStreamCore::WaitForByte(BYTE* byte, LONG milliseconds) noexcept {
  const Deadline deadline(milliseconds);
  for (;;) {
    if (rxQueue_.PopByte(byte)) return WAIT_OBJECT_0 + 1;
    const DWORD woken = WaitForData(deadline);
    if (woken == WAIT_OBJECT_0 + 1) continue;
    if (woken == WAIT_TIMEOUT && rxQueue_.PopByte(byte)) return WAIT_OBJECT_0 + 1;
    return woken == WAIT_TIMEOUT || woken == WAIT_OBJECT_0 ? woken : WAIT_FAILED;
  }
}

HRESULT CZLStreamCore::ReadCharWithin(BYTE* byte, LONG milliseconds) noexcept {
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

// The close sequence, under the open/close lock.
HRESULT CZLStreamCore::CloseSequence() noexcept {
  std::vector<platform::ComPtr<IZLSProtocol>> protocols;
  {
    CZLCritSecLock lock(objectLock_);
    if (isOpen_ == VARIANT_FALSE) return S_OK;
    closing_ = true;
    protocols = ProtocolSnapshot();
  }
  SignalStop();
  StopThreadsAndProtocols(std::move(protocols));
  HRESULT closed;
  {
    // A write still running ends at once on the stop event; none starts
    // once closing_ is set.
    CZLCritSecLock writes(syncWriteLock_);
    CZLCritSecLock lock(objectLock_);
    rxQueue_.Clear();
    ResetEvent(dataAvailable_);
    closed = _Close();
    closing_ = false;
    if (SUCCEEDED(closed)) isOpen_ = VARIANT_FALSE;
  }
  if (FAILED(closed)) {
    FireStatus(closed, u"Close");
    return closed;
  }
  FireClose();
  return S_OK;
}

// With no lock held: the protocols lose their site and close, then the
// read thread and the write thread stop.
void CZLStreamCore::StopThreadsAndProtocols(std::vector<platform::ComPtr<IZLSProtocol>> protocols) noexcept {
  for (const auto& protocol : protocols) Detach(protocol.Get());
  _StopReadThread();
  StopThread(writeThread_);
  readThreadId_ = 0;
  writeThreadId_ = 0;
}

HRESULT CZLStreamCore::GetBool(const std::atomic<VARIANT_BOOL>& member, VARIANT_BOOL* out) noexcept {
  if (!out) return E_POINTER;
  *out = member.load();
  return S_OK;
}

HRESULT CZLStreamCore::GetPlain(const std::atomic<LONG>& member, LONG* out) noexcept {
  if (!out) return E_POINTER;
  *out = member.load();
  return S_OK;
}

// Only VARIANT_TRUE (-1) or VARIANT_FALSE (0).
HRESULT CZLStreamCore::PutBool(std::atomic<VARIANT_BOOL>& member, VARIANT_BOOL value, DISPID dispid) noexcept {
  if (value != VARIANT_TRUE && value != VARIANT_FALSE) return E_INVALIDARG;
  member.store(value);
  FirePropertyChange(dispid);
  return S_OK;
}

