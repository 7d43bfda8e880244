/*
 * Drives a serial device as a stream: it opens the port with the stored settings, writes with a
 * time limit, receives on a read thread and offers ComIO for one request with its reply. Setters
 * of stored settings change dcb_, timeouts_ and two variants under objectLock_, and _Open hands
 * them to the device. _Open also fixes who reads: with EnableRx the read thread passes on the data
 * and ComIO takes its reply from rxQueue_, else ComIO reads the device itself. Waits for writes,
 * reads and line events also watch stopEvent_, so setting it ends them.
 */
#include "CZLStreamCom.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "ComPortRules.h"
#include "IZLXmlPersistImpl.h"
#include "TransportPropMap.h"
#include "VariantBytes.h"
#include "platform/conversions.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

// Received characters are left out of the mask: data arrives through the pending read, and this
// wait reports line changes and errors.
constexpr DWORD kLineEventMask = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;

// The device control block a new stream starts with.
DCB DefaultDcb() noexcept {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBR_9600;
  // fBinary, fParity, DTR_CONTROL_ENABLE, fTXContinueOnXoff, RTS_CONTROL_ENABLE.
  platform::SetDcbFlagWord(dcb, 0x1093);
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0;
  dcb.XoffChar = 0x13;
  return dcb;
}

// A setting that the serial page edits.
constexpr XmlPropMapEntry PageEditedRow(const OLECHAR* path, DISPID dispid, VARTYPE type) noexcept {
  XmlPropMapEntry row = XmlDispatchRow(path, dispid, &IID_IZLStream, type);
  row.pageClsid = &CLSID_CZLSPPCom;
  return row;
}

// Under the Win32 rules a read ends 50 ms after it started, whatever its length (0 per byte plus
// 50), or after a 50 ms gap between bytes. The zeros for writing mean no driver limit, which
// leaves the limit to txWait_ in _Write.
constexpr COMMTIMEOUTS kDefaultTimeouts = {50, 0, 50, 0, 0};

// E_ABORT for a device that went away, E_UNEXPECTED for anything else.
HRESULT DeviceFailure() noexcept {
  return GetLastError() == ERROR_INVALID_HANDLE ? E_ABORT : E_UNEXPECTED;
}

HRESULT NewText(const char16_t* text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- The class ----------------------------------------------------------------------------

std::span<const platform::InterfaceEntry> CZLStreamCom::InterfaceMap() noexcept {
  static constexpr platform::InterfaceEntry map[] = {
      Interface<IZLStreamCom>(),
      PagesEntry(),
      {nullptr, nullptr, &BaseInterfaces},
  };
  return map;
}

HRESULT CZLStreamCom::BaseInterfaces(void* object, REFIID iid, void** out) noexcept {
  return platform::QueryBaseInterfaceMap<Base>(object, iid, out);
}

XmlPropMapEntry* CZLStreamCom::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeTransportPropMap<CZLStreamCom>(
      std::array{&CLSID_CZLSPPCom},
      std::array{
          PageEditedRow(u"Com/Port", DISPID_ZLSCOM_PORT, VT_VARIANT),
          PageEditedRow(u"Com/@Baud", DISPID_ZLSCOM_BAUD, VT_I4),
          PageEditedRow(u"Com/@Parity", DISPID_ZLSCOM_PARITY, VT_I4),
          PageEditedRow(u"Com/@DataBits", DISPID_ZLSCOM_DATABITS, VT_I4),
          PageEditedRow(u"Com/@StopBits", DISPID_ZLSCOM_STOPBITS, VT_I4),
          XmlDispatchRow(u"Com/@ReadIntervalTimeout", DISPID_ZLSCOM_RIT, &IID_IZLStream, VT_I4),
          XmlDispatchRow(u"Com/@ReadTotalTimeoutMultiplier", DISPID_ZLSCOM_RTTM, &IID_IZLStream,
                         VT_I4),
          XmlDispatchRow(u"Com/@ReadTotalTimeoutConstant", DISPID_ZLSCOM_RTTC, &IID_IZLStream,
                         VT_I4),
          XmlDispatchRow(u"Com/@WriteTotalTimeoutMultiplier", DISPID_ZLSCOM_WTTM, &IID_IZLStream,
                         VT_I4),
          XmlDispatchRow(u"Com/@WriteTotalTimeoutConstant", DISPID_ZLSCOM_WTTC, &IID_IZLStream,
                         VT_I4),
          XmlDispatchRow(u"Com/Shared", DISPID_ZLSCOM_SHARED, &IID_IZLStream, VT_VARIANT),
      });
  return XmlPropMapOf(map, count);
}

CZLStreamCom::CZLStreamCom() {
  // Overlapped calls that are waited on need manual-reset events. A failed creation leaves a null
  // handle, which FinalConstruct reports, as a constructor has no result to return.
  for (OVERLAPPED* record : {&writeRecord_, &readRecord_, &lineRecord_})
    record->hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CZLStreamCom::~CZLStreamCom() {
  for (OVERLAPPED* record : {&writeRecord_, &readRecord_, &lineRecord_}) {
    if (record->hEvent) CloseHandle(std::exchange(record->hEvent, nullptr));
  }
}

HRESULT CZLStreamCom::FinalConstruct() noexcept {
  for (OVERLAPPED* record : {&writeRecord_, &readRecord_, &lineRecord_}) {
    if (!record->hEvent) return E_OUTOFMEMORY;
  }
  // The base aggregates the free-threaded marshaler; its failure fails the creation.
  const HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  port_ = nullptr;
  portSetting_ = platform::Variant(static_cast<LONG>(1));
  shared_ = platform::Variant(static_cast<SHORT>(0));
  dcb_ = DefaultDcb();
  timeouts_ = kDefaultTimeouts;
  // A missing icon leaves the picture empty; the stream works without it.
  LoadPicture(kIconId);
  return S_OK;
}

void CZLStreamCom::FinalRelease() noexcept {
  Base::FinalRelease();
  CZLCritSecLock lock(objectLock_);
  // Closed by the base's close sequence; an open that failed half-way never
  // keeps a handle either.
  if (port_) CloseHandle(std::exchange(port_, nullptr));
}

// ---- Settings ---------------------------------------------------------------------------

HRESULT CZLStreamCom::GetVariant(const platform::Variant& setting, VARIANT* pVal) {
  if (!pVal) return E_POINTER;
  // VariantCopy clears its target first, so the caller's uninitialised memory must be made an
  // empty variant before it.
  VariantInit(pVal);
  CZLCritSecLock lock(objectLock_);
  return VariantCopy(pVal, &setting);
}

// Copies before taking the lock, so a failed copy leaves the old setting and the lock is held just
// for the move. The event fires after the locked block, so handlers do not run inside it.
HRESULT CZLStreamCom::PutVariant(platform::Variant& setting, const VARIANT& newVal,
                                 DISPID dispid) {
  platform::Variant copy;
  const HRESULT hr = VariantCopy(&copy, &newVal);
  if (FAILED(hr)) return hr;
  {
    CZLCritSecLock lock(objectLock_);
    setting = std::move(copy);
  }
  FirePropertyChange(dispid);
  return S_OK;
}

HRESULT CZLStreamCom::get_Port(VARIANT* pVal) { return GetVariant(portSetting_, pVal); }

// A port that is already open keeps its device; the new value counts from the next _Open, as with
// the baud rate, parity and the other stored settings.
HRESULT CZLStreamCom::put_Port(VARIANT newVal) {
  return PutVariant(portSetting_, newVal, DISPID_ZLSCOM_PORT);
}

HRESULT CZLStreamCom::get_Shared(VARIANT* pVal) { return GetVariant(shared_, pVal); }

HRESULT CZLStreamCom::put_Shared(VARIANT newVal) {
  return PutVariant(shared_, newVal, DISPID_ZLSCOM_SHARED);
}

HRESULT CZLStreamCom::GetLong(const LONG& member, LONG* out) noexcept {
  if (!out) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *out = member;
  return S_OK;
}

// Settings are stored as given: a value the device cannot take fails the
// next open, which reports it.
HRESULT CZLStreamCom::PutLong(LONG& member, LONG value, DISPID dispid) noexcept {
  {
    CZLCritSecLock lock(objectLock_);
    member = value;
  }
  FirePropertyChange(dispid);
  return S_OK;
}

HRESULT CZLStreamCom::GetByte(const BYTE& member, LONG* out) noexcept {
  if (!out) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *out = member;
  return S_OK;
}

HRESULT CZLStreamCom::PutByte(BYTE& member, LONG value, DISPID dispid) noexcept {
  {
    CZLCritSecLock lock(objectLock_);
    // Only the low 8 bits are kept: 264 (0x108) is stored as 8.
    member = static_cast<BYTE>(value & 0xFF);
  }
  FirePropertyChange(dispid);
  return S_OK;
}

HRESULT CZLStreamCom::get_Baud(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  *pVal = static_cast<LONG>(dcb_.BaudRate);
  return S_OK;
}
HRESULT CZLStreamCom::put_Baud(LONG newVal) {
  {
    CZLCritSecLock lock(objectLock_);
    dcb_.BaudRate = static_cast<DWORD>(newVal);
  }
  FirePropertyChange(DISPID_ZLSCOM_BAUD);
  return S_OK;
}
HRESULT CZLStreamCom::get_Parity(LONG* pVal) { return GetByte(dcb_.Parity, pVal); }
HRESULT CZLStreamCom::put_Parity(LONG newVal) {
  return PutByte(dcb_.Parity, newVal, DISPID_ZLSCOM_PARITY);
}
HRESULT CZLStreamCom::get_DataBits(LONG* pVal) { return GetByte(dcb_.ByteSize, pVal); }
HRESULT CZLStreamCom::put_DataBits(LONG newVal) {
  return PutByte(dcb_.ByteSize, newVal, DISPID_ZLSCOM_DATABITS);
}
HRESULT CZLStreamCom::get_StopBits(LONG* pVal) { return GetByte(dcb_.StopBits, pVal); }
HRESULT CZLStreamCom::put_StopBits(LONG newVal) {
  return PutByte(dcb_.StopBits, newVal, DISPID_ZLSCOM_STOPBITS);
}

// The timeouts are unsigned 32-bit fields seen through a LONG of the same size, so the bits pass
// unchanged: -1 is stored as 0xFFFFFFFF, the MAXDWORD that has a special meaning in a read
// interval.
#define ZLSCOM_TIMEOUT_SETTING(Name, dispid)                                        \
  HRESULT CZLStreamCom::get_##Name(LONG* pVal) {                                    \
    return GetLong(reinterpret_cast<const LONG&>(timeouts_.Name), pVal);            \
  }                                                                                 \
  HRESULT CZLStreamCom::put_##Name(LONG newVal) {                                   \
    return PutLong(reinterpret_cast<LONG&>(timeouts_.Name), newVal, dispid);        \
  }
ZLSCOM_TIMEOUT_SETTING(ReadIntervalTimeout, DISPID_ZLSCOM_RIT)
ZLSCOM_TIMEOUT_SETTING(ReadTotalTimeoutMultiplier, DISPID_ZLSCOM_RTTM)
ZLSCOM_TIMEOUT_SETTING(ReadTotalTimeoutConstant, DISPID_ZLSCOM_RTTC)
ZLSCOM_TIMEOUT_SETTING(WriteTotalTimeoutMultiplier, DISPID_ZLSCOM_WTTM)
ZLSCOM_TIMEOUT_SETTING(WriteTotalTimeoutConstant, DISPID_ZLSCOM_WTTC)
#undef ZLSCOM_TIMEOUT_SETTING

// ---- Modem lines ------------------------------------------------------------------------

HRESULT CZLStreamCom::ModemLine(DWORD bit, VARIANT_BOOL* out) noexcept {
  if (!out) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  if (!port_) return E_HANDLE;
  DWORD status = 0;
  if (!GetCommModemStatus(port_, &status)) return E_FAIL;
  *out = (status & bit) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// These four ask the device at each call and keep nothing, so they fail with E_HANDLE while the
// port is closed.
HRESULT CZLStreamCom::get_Cts(VARIANT_BOOL* pVal) { return ModemLine(MS_CTS_ON, pVal); }
HRESULT CZLStreamCom::get_Dsr(VARIANT_BOOL* pVal) { return ModemLine(MS_DSR_ON, pVal); }
HRESULT CZLStreamCom::get_Ring(VARIANT_BOOL* pVal) { return ModemLine(MS_RING_ON, pVal); }
HRESULT CZLStreamCom::get_Rlsd(VARIANT_BOOL* pVal) { return ModemLine(MS_RLSD_ON, pVal); }

// Changes the line at once and keeps no record of it, so a later open starts from the DTR and RTS
// modes in dcb_. A closed port or a refused change returns before the event is raised.
HRESULT CZLStreamCom::Escape(DWORD raise, DWORD drop, VARIANT_BOOL on, DISPID dispid) noexcept {
  {
    CZLCritSecLock lock(objectLock_);
    if (!port_) return E_HANDLE;
    if (!EscapeCommFunction(port_, on ? raise : drop)) return E_FAIL;
  }
  FirePropertyChange(dispid);
  return S_OK;
}

HRESULT CZLStreamCom::put_Dtr(VARIANT_BOOL newVal) {
  return Escape(SETDTR, CLRDTR, newVal, DISPID_ZLSCOM_DTR);
}
HRESULT CZLStreamCom::put_Rts(VARIANT_BOOL newVal) {
  return Escape(SETRTS, CLRRTS, newVal, DISPID_ZLSCOM_RTS);
}

// ---- Hooks --------------------------------------------------------------------------------

// Under the object lock, which guards the port's settings and handle: the
// open neither waits on a peer nor raises an event.
HRESULT CZLStreamCom::_Open() {
  CZLCritSecLock lock(objectLock_);
  std::u16string name = ComPortName(portSetting_);
  // Win32 finds COM10 and above only under the device prefix; it works for COM1 to COM9 as well,
  // so no case is made of the number.
  const std::u16string path = u"\\\\.\\" + name;
  // Always overlapped, whatever EnableRx says: every wait then also watches
  // the stop event.
  HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE || !port) {
    // The system's reason (a device that is gone, or busy in another
    // program) is what the operator needs to hear.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  SetCommTimeouts(port, &timeouts_);
  // Room for three read buffers in each direction: a buffer size of 4096 gives 12288. A negative
  // size counts as 0.
  const DWORD queue = 3 * static_cast<DWORD>(std::max<LONG>(bufferSize_.load(), 0));
  HRESULT hr = S_OK;
  if (!SetupComm(port, queue, queue)) {
    hr = E_OUTOFMEMORY;
  } else if (!SetCommState(port, &dcb_)) {
    hr = E_INVALIDARG;
  }
  if (FAILED(hr)) {
    // The port is exclusive: a handle kept here would lock it until the
    // process ends.
    CloseHandle(port);
    return hr;
  }
  // Set only after the device took the queue sizes and settings, so a failed open leaves port_ as
  // it was.
  port_ = port;
  // The name is kept apart from portSetting_, which may change while the port is open; monitor
  // entries and received data carry the name really in use.
  openedName_ = std::move(name);
  // With EnableRx the read thread keeps a read pending on the device, and
  // ComIO takes its reply from the receive queue instead.
  queueReads_ = enableRx_.load() != VARIANT_FALSE;
  return S_OK;
}

// With port_ cleared, a second close has no handle to close, and _Write, ComIO and the modem line
// calls answer E_HANDLE from then on.
HRESULT CZLStreamCom::_Close() {
  if (port_) CloseHandle(std::exchange(port_, nullptr));
  openedName_.clear();
  return S_OK;
}

HRESULT CZLStreamCom::_GetDescription(BSTR* text) { return NewText(u"Serial COM port stream.", text); }

HRESULT CZLStreamCom::_GetTypeName(BSTR* text) { return NewText(u"COM Port", text); }

// Describes the stored settings, not the open port, so the text can differ from the device until
// the next open.
HRESULT CZLStreamCom::_GetConfiguration(BSTR* text) {
  if (!text) return E_POINTER;
  LONG baud = 0, parity = 0, dataBits = 0, stopBits = 0;
  get_Baud(&baud);
  get_Parity(&parity);
  get_DataBits(&dataBits);
  get_StopBits(&stopBits);
  std::u16string configuration;
  try {
    std::u16string name;
    {
      CZLCritSecLock lock(objectLock_);
      name = ComPortName(portSetting_);
    }
    configuration = ComConfigurationText(name, baud, parity, dataBits, stopBits);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  *text = SysAllocStringLen(configuration.data(), static_cast<UINT>(configuration.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

std::u16string CZLStreamCom::_GetMonitorAddress() { return openedName_; }

// ---- Writing -------------------------------------------------------------------------------

void CZLStreamCom::CancelPendingWrite() noexcept {
  DWORD written = 0;
  // ERROR_NOT_FOUND means the write finished before the cancel. In both cases the blocking result
  // call waits until the system has let go of writeRecord_, which the next write uses again.
  if (CancelIoEx(port_, &writeRecord_) || GetLastError() == ERROR_NOT_FOUND)
    GetOverlappedResult(port_, &writeRecord_, &written, TRUE);
}

// Sends all bytes or reports why not: E_HANDLE when closed, E_ABORT on a stop or a lost handle,
// E_PENDING on a time-out. On failure some of the bytes may already have gone out, and their count
// is not returned.
HRESULT CZLStreamCom::_Write(BYTE* bytes, ULONG count) {
  const HANDLE port = port_;
  if (!port) return E_HANDLE;
  const LONG txWait = txWait_.load();
  // Zero or less means no limit. The limit holds for each wait, not for the whole call: if a write
  // of 10 bytes completes with 6, the remaining 4 get the full time again.
  const DWORD limit = txWait <= 0 ? INFINITE : static_cast<DWORD>(txWait);
  // An overlapped record can serve a single operation at a time and there is one writeRecord_, so
  // writers take turns.
  std::lock_guard<std::mutex> serial(writeLock_);
  ULONG done = 0;
  while (done < count) {
    DWORD written = 0;
    if (WriteFile(port, bytes + done, count - done, &written, &writeRecord_)) {
      done += written;
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE) return E_ABORT;
    if (error != ERROR_IO_PENDING) return HRESULT_FROM_WIN32(error);
    // The stop event stands first because the lowest signalled index wins: a stop counts even if
    // the write has also finished.
    const HANDLE waits[] = {stopEvent_, writeRecord_.hEvent};
    switch (WaitForMultipleObjects(2, waits, FALSE, limit)) {
      case WAIT_OBJECT_0:
        // The record must be free for the next write, and bytes the caller
        // was told were not sent must not go out after newer ones.
        CancelPendingWrite();
        return E_ABORT;
      case WAIT_OBJECT_0 + 1:
        if (!GetOverlappedResult(port, &writeRecord_, &written, TRUE))
        {
          const DWORD failed = GetLastError();
          return failed == ERROR_INVALID_HANDLE ? E_ABORT : failed != 0 ? HRESULT_FROM_WIN32(failed) : E_UNEXPECTED;
        }
        done += written;
        break;
      case WAIT_TIMEOUT:
        CancelPendingWrite();
        return E_PENDING;
      default:
        CancelPendingWrite();
        return E_UNEXPECTED;
    }
  }
  return S_OK;
}

// ---- The read loop ---------------------------------------------------------------------------

bool CZLStreamCom::Stopping() const noexcept {
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

// An exception in the loop becomes E_UNEXPECTED, so the cleanup below still runs. A stop gives
// S_OK and raises no status; other endings do.
DWORD CZLStreamCom::_ReadThreadFunc() {
  HRESULT hr = S_OK;
  // Outlives the loop: a read may still be pending on it when the loop ends.
  std::vector<BYTE> buffer;
  try {
    buffer.resize(static_cast<size_t>(std::max<LONG>(bufferSize_.load(), 1)));
    hr = ReadLoop(buffer.data(), static_cast<DWORD>(buffer.size()));
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (hr != S_OK) FireStatus(hr, u"Read thread exiting");
  // Nothing the device still holds may land in the buffer once it is gone.
  DWORD unused = 0;
  for (OVERLAPPED* record : {&readRecord_, &lineRecord_}) {
    // A cancel that finds nothing pending fails, and then there is no result to wait for.
    if (CancelIoEx(port_, record)) GetOverlappedResult(port_, record, &unused, TRUE);
  }
  PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR);
  return 0;
}

// Keeps two operations outstanding, one read and one line wait, and starts each again after its
// completion has been handled. Any result but S_OK from those steps ends the loop.
HRESULT CZLStreamCom::ReadLoop(BYTE* buffer, DWORD size) {
  // The line may already be gone (the peer hung up before this thread ran):
  // that ends the loop as a hang-up seen later would.
  if (!SetCommMask(port_, kLineEventMask)) return DeviceFailure();
  HRESULT hr = ArmLineWait();
  if (hr != S_OK) return hr;
  hr = ArmRead(buffer, size);
  if (hr != S_OK) return hr;
  for (;;) {
    // As in _Write, the stop event comes first, so that steady traffic cannot keep a stop waiting.
    const HANDLE waits[] = {stopEvent_, readRecord_.hEvent, lineRecord_.hEvent};
    switch (WaitForMultipleObjects(3, waits, FALSE, INFINITE)) {
      case WAIT_OBJECT_0:
        return S_OK;
      case WAIT_OBJECT_0 + 1: {
        DWORD read = 0;
        if (!GetOverlappedResult(port_, &readRecord_, &read, FALSE)) return DeviceFailure();
        hr = DeliverReceived(buffer, read);
        // The next read uses the same buffer, so it may start only when the received bytes have
        // been handed on.
        if (hr == S_OK) hr = ArmRead(buffer, size);
        break;
      }
      case WAIT_OBJECT_0 + 2:
        hr = HandleLineEvent(true);
        if (hr == S_OK) hr = ArmLineWait();
        break;
      default:
        return E_UNEXPECTED;
    }
    if (hr != S_OK) return hr;
  }
}

// A stop found here ends the loop as quietly as one seen in its wait.
HRESULT CZLStreamCom::ArmRead(BYTE* buffer, DWORD size) {
  // Returns S_OK once a read is pending. Reads that complete at once are delivered here instead of
  // through ReadLoop's wait, and the next one is started. On a stop, S_OK comes back with nothing
  // pending, and ReadLoop's wait then finds the stop event.
  while (!Stopping()) {
    DWORD read = 0;
    readsStarted_.fetch_add(1);
    if (ReadFile(port_, buffer, size, &read, &readRecord_)) {
      const HRESULT hr = DeliverReceived(buffer, read);
      if (hr != S_OK) return hr;
      // A read that came back at once and empty (time-outs MAXDWORD/0/0)
      // would otherwise be started again at once, for ever.
      if (read == 0 && WaitForSingleObject(stopEvent_, kEmptyReadPause) == WAIT_OBJECT_0)
        return S_OK;
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return S_OK;
    return error == ERROR_INVALID_HANDLE ? E_ABORT : E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZLStreamCom::ArmLineWait() {
  while (!Stopping()) {
    // The system fills lineEvents_ when the wait completes, possibly long after this method has
    // returned, so it is a member and not a local.
    lineEvents_ = 0;
    if (WaitCommEvent(port_, &lineEvents_, &lineRecord_)) {
      const HRESULT hr = HandleLineEvent(false);
      if (hr != S_OK) return hr;
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return S_OK;
    return error == ERROR_INVALID_HANDLE ? E_ABORT : E_UNEXPECTED;
  }
  return S_OK;
}

// A success code other than S_OK is turned into S_OK, since ReadLoop and ArmRead end on anything
// else. A failure is reported here and ends the read loop.
HRESULT CZLStreamCom::DeliverReceived(BYTE* buffer, DWORD count) {
  const HRESULT hr = HandleReceivedData(buffer, static_cast<LONG>(count), openedName_.c_str());
  if (FAILED(hr)) {
    FireStatus(hr, u"COM HandleReadData");
    return hr;
  }
  return S_OK;
}

// Takes its events from lineEvents_. Pass true for a wait that was pending, whose result must be
// collected first, and false for one that WaitCommEvent answered at once.
HRESULT CZLStreamCom::HandleLineEvent(bool overlapped) {
  if (overlapped) {
    DWORD unused = 0;
    if (!GetOverlappedResult(port_, &lineRecord_, &unused, FALSE)) return DeviceFailure();
  }
  const DWORD mask = lineEvents_;
  if (mask & EV_ERR) {
    DWORD errors = 0;
    COMSTAT status{};
    // ClearCommError tells the cause and also clears the device's error flag so that transfers can
    // go on. The line error is reported, but S_OK keeps the read loop running.
    if (!ClearCommError(port_, &errors, &status)) return DeviceFailure();
    FireStatus(E_FAIL, ComErrorText(errors).c_str());
    return S_OK;
  }
  DWORD modemStatus = 0;
  if (MaskNeedsModemStatus(mask) && !GetCommModemStatus(port_, &modemStatus)) {
    // No line state is known, so no text can tell it.
    FireStatus(HRESULT_FROM_WIN32(GetLastError()), u"COM GetCommModemStatus");
    return S_OK;
  }
  // To the advised sinks only: the monitor pages are those sinks.
  for (const std::u16string& text : ModemLineTexts(mask, modemStatus)) {
    platform::Variant argument{std::u16string_view(text)};
    eventSinks_.Post(DISPID_ZLSE_ONSTATUS, &argument, 1);
  }
  return S_OK;
}

// ---- ComIO -----------------------------------------------------------------------------------

HRESULT CZLStreamCom::ComIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize) {
  // Discards old input, sends varTxData, then gathers up to pvarRxSize bytes until the time-outs
  // end the wait. Holds objectLock_ from here to the end, so property calls from other threads
  // wait meanwhile.
  if (!pvarRxData) return E_POINTER;
  VariantInit(pvarRxData);
  CZLCritSecLock lock(objectLock_);
  if (!port_) return E_HANDLE;
  if (!pvarRxSize) return E_INVALIDARG;
  platform::Variant size;
  // Anything convertible to a 32-bit integer will do, so the text "16" asks for 16 bytes.
  if (FAILED(VariantChangeType(&size, pvarRxSize, 0, VT_I4)) || size.lVal < 1) return E_INVALIDARG;
  const DWORD wanted = static_cast<DWORD>(size.lVal);
  const bool fromQueue = queueReads_;

  // Bytes from before the request must not be taken for its reply. The abort flags are left out,
  // so the read thread's pending read survives.
  if (!PurgeComm(port_, PURGE_TXCLEAR | PURGE_RXCLEAR)) return E_UNEXPECTED;
  if (fromQueue) {
    UseReceiveQueue();
    rxQueue_.Clear();
    // Without the reset, the event could still be signalled for the bytes just cleared.
    ResetEvent(dataAvailable_);
  }

  platform::Variant data;
  HRESULT hr = VariantCopy(&data, &varTxData);
  if (FAILED(hr)) return hr;
  const BOOL unicode = unicode_.load() != VARIANT_FALSE;
  // VariantToBytes is called again on the same variant while it reports truncation, which sends a
  // long stream piece by piece.
  for (;;) {
    BYTE* bytes = nullptr;
    ULONG count = 0;
    const int converted = VariantToBytes(&data, &bytes, &count, unicode, kComIoPiece);
    std::unique_ptr<BYTE, void (*)(BYTE*)> owned(bytes, [](BYTE* b) { CoTaskMemFree(b); });
    if (converted == kVariantBytesFailed) return E_INVALIDARG;
    // Values other than a stream come whole, however long: written in pieces.
    for (ULONG offset = 0; offset < count; offset += kComIoPiece) {
      const ULONG piece = std::min(kComIoPiece, count - offset);
      hr = _Write(owned.get() + offset, piece);
      if (hr != S_OK) return hr;
      FireMonitor(owned.get() + offset, piece, ZLS_SEND, openedName_.c_str());
    }
    if (converted != kVariantBytesTruncated) break;
  }

  std::vector<BYTE> taken;
  COMMTIMEOUTS timeouts = timeouts_;
  hr = fromQueue ? ReadFromQueue(wanted, timeouts, &taken) : ReadFromDevice(wanted, &taken);
  if (hr == E_ABORT) return E_ABORT;
  if (FAILED(hr)) return E_FAIL;
  // The queue's bytes were shown to the monitor as they arrived.
  if (!fromQueue && !taken.empty())
    FireMonitor(taken.data(), static_cast<ULONG>(taken.size()), ZLS_RECEIVE, openedName_.c_str());

  // An empty reply still gives an array, with zero elements, and counts as success.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(taken.size()));
  if (!array) return E_OUTOFMEMORY;
  if (!taken.empty()) {
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(array, &raw))) {
      SafeArrayDestroy(array);
      return E_OUTOFMEMORY;
    }
    std::memcpy(raw, taken.data(), taken.size());
    SafeArrayUnaccessData(array);
  }
  // A short reply is told through the size: with 10 wanted in a VT_I2 and 4 received, the caller
  // finds 4 in a VT_I2. A full reply leaves the size as it was.
  if (taken.size() < wanted) {
    // The count goes back in the caller's own type.
    const VARTYPE type = pvarRxSize->vt;
    platform::Variant got(static_cast<LONG>(taken.size()));
    if (FAILED(VariantChangeType(pvarRxSize, &got, 0, type))) VariantCopy(pvarRxSize, &got);
  }
  // Set last, so the failures above leave the caller an empty variant; from here the caller owns
  // the array.
  pvarRxData->vt = VT_ARRAY | VT_UI1;
  pvarRxData->parray = array;
  return S_OK;
}

// The read record is free while no read thread runs.
HRESULT CZLStreamCom::ReadFromDevice(DWORD wanted, std::vector<BYTE>* taken) {
  // The driver applies the time-outs set at open, so the read may end with fewer bytes than
  // wanted, even none, and that is no failure.
  try {
    taken->resize(wanted);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  DWORD read = 0;
  if (!ReadFile(port_, taken->data(), wanted, &read, &readRecord_)) {
    if (GetLastError() != ERROR_IO_PENDING) return E_FAIL;
    const HANDLE waits[] = {stopEvent_, readRecord_.hEvent};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) {
      DWORD unused = 0;
      // Cancel, wait for the end, and clear only then: until the result is in, the device may
      // still write into the vector.
      CancelIoEx(port_, &readRecord_);
      GetOverlappedResult(port_, &readRecord_, &unused, TRUE);
      taken->clear();
      return woken == WAIT_OBJECT_0 ? E_ABORT : E_FAIL;
    }
    if (!GetOverlappedResult(port_, &readRecord_, &read, TRUE)) return E_FAIL;
  }
  taken->resize(read);
  return S_OK;
}

HRESULT CZLStreamCom::ReadFromQueue(DWORD wanted, const COMMTIMEOUTS& timeouts,
                                    std::vector<BYTE>* taken) {
  // Applies the time-outs in software, because the read thread has already taken the bytes from
  // the device. Each pass pops what is there; when the queue gives nothing, the rule decides
  // between waiting and returning what has come so far.
  const ULONGLONG start = platform::MonotonicMilliseconds();
  const ComReadRule rule(timeouts, wanted, start);
  ULONGLONG lastByte = start;
  BYTE chunk[4096];
  for (;;) {
    // With 5000 bytes wanted, a pass takes 4096 at most and a later one the remaining 904. Once
    // all are in, the room is 0, nothing is popped and the rule is asked.
    const ULONG room = static_cast<ULONG>(std::min<size_t>(sizeof chunk, wanted - taken->size()));
    const ULONG got = room ? rxQueue_.PopBytes(chunk, room) : 0;
    if (got > 0) {
      try {
        taken->insert(taken->end(), chunk, chunk + got);
      } catch (...) {
        rxQueue_.PushFront(chunk, got);
        return E_OUTOFMEMORY;
      }
      lastByte = platform::MonotonicMilliseconds();
      continue;
    }
    const DWORD left = rule.Left(static_cast<DWORD>(taken->size()),
                                 platform::MonotonicMilliseconds(), lastByte);
    if (left == 0) return S_OK;
    const HANDLE waits[] = {stopEvent_, dataAvailable_};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, left);
    if (woken == WAIT_OBJECT_0) {
      // Nothing taken is lost to the stream's own reads.
      rxQueue_.PushFront(taken->data(), static_cast<ULONG>(taken->size()));
      taken->clear();
      return E_ABORT;
    }
    // A time-out does not return here: the next pass pops bytes that came at the last moment, then
    // the rule decides.
    if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT) return E_FAIL;
  }
}
