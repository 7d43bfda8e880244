// CZLStreamCom: the serial-port transport on the stream base. The stream
// opens the port its `Port` names ("COMn", or a device name), gives it the
// line settings and time-outs, writes with the stream's TxWait limit, runs a
// read loop that hands received bytes to the stream and reports line errors
// and modem-line changes, answers the modem lines, and offers ComIO, one
// write followed by one read under the object lock.
//
// The device is always opened overlapped: every wait of this transport then
// includes the stream's stop event, so Close never waits out a time-out of
// the line. Writes use the write record only, the read loop the read and
// line-event records, so a write and the loop's pending operations can be
// outstanding on the one handle at once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "XmlPropMapEntry.h"
#include "ZLSCom.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"
#include "platform/serial.h"

inline constexpr const char16_t* kStreamComProgId = u"ZLSCom.ZLStreamCom";

class CZLStreamCom : public CZLStreamImpl<CZLStreamCom, IZLStreamCom>,
                     public CZLTransportPages<CZLStreamCom> {
  using Base = CZLStreamImpl<CZLStreamCom, IZLStreamCom>;

 public:
  // The icon of the class's `Picture`.
  static constexpr UINT kIconId = 202;
  // How long the read loop rests after a read that came back at once empty.
  static constexpr DWORD kEmptyReadPause = 50;
  // The largest piece ComIO writes at a time.
  static constexpr ULONG kComIoPiece = 65536;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamCom; }
  static const platform::ClassRegistration& Registration() noexcept;
  // The stream's common rows, the serial page, then the serial settings.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamCom"; }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamCom ----
  HRESULT get_Port(VARIANT* pVal) override;
  HRESULT put_Port(VARIANT newVal) override;
  HRESULT get_Baud(LONG* pVal) override;
  HRESULT put_Baud(LONG newVal) override;
  HRESULT get_Parity(LONG* pVal) override;
  HRESULT put_Parity(LONG newVal) override;
  HRESULT get_DataBits(LONG* pVal) override;
  HRESULT put_DataBits(LONG newVal) override;
  HRESULT get_StopBits(LONG* pVal) override;
  HRESULT put_StopBits(LONG newVal) override;
  HRESULT get_ReadIntervalTimeout(LONG* pVal) override;
  HRESULT put_ReadIntervalTimeout(LONG newVal) override;
  HRESULT get_ReadTotalTimeoutMultiplier(LONG* pVal) override;
  HRESULT put_ReadTotalTimeoutMultiplier(LONG newVal) override;
  HRESULT get_ReadTotalTimeoutConstant(LONG* pVal) override;
  HRESULT put_ReadTotalTimeoutConstant(LONG newVal) override;
  HRESULT get_WriteTotalTimeoutMultiplier(LONG* pVal) override;
  HRESULT put_WriteTotalTimeoutMultiplier(LONG newVal) override;
  HRESULT get_WriteTotalTimeoutConstant(LONG* pVal) override;
  HRESULT put_WriteTotalTimeoutConstant(LONG newVal) override;
  HRESULT get_Shared(VARIANT* pVal) override;
  HRESULT put_Shared(VARIANT newVal) override;
  HRESULT get_Cts(VARIANT_BOOL* pVal) override;
  HRESULT get_Dsr(VARIANT_BOOL* pVal) override;
  HRESULT get_Ring(VARIANT_BOOL* pVal) override;
  HRESULT get_Rlsd(VARIANT_BOOL* pVal) override;
  HRESULT put_Dtr(VARIANT_BOOL newVal) override;
  HRESULT put_Rts(VARIANT_BOOL newVal) override;
  HRESULT ComIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;

  // How many reads the read loop has started since the object was made.
  ULONG ReadsStarted() const noexcept { return readsStarted_.load(); }
  using Base::SetThreadStopBound;

 protected:
  CZLStreamCom();
  ~CZLStreamCom();

 private:
  // A variant setting read and written under the object lock; a write
  // announces the change of `dispid`.
  HRESULT GetVariant(const platform::Variant& setting, VARIANT* pVal);
  HRESULT PutVariant(platform::Variant& setting, const VARIANT& newVal, DISPID dispid);
  // Whatever the base answers, for the interfaces this map does not name.
  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;

  HRESULT PutLong(LONG& member, LONG value, DISPID dispid) noexcept;
  HRESULT GetLong(const LONG& member, LONG* out) noexcept;
  HRESULT PutByte(BYTE& member, LONG value, DISPID dispid) noexcept;
  HRESULT GetByte(const BYTE& member, LONG* out) noexcept;
  HRESULT ModemLine(DWORD bit, VARIANT_BOOL* out) noexcept;
  HRESULT Escape(DWORD raise, DWORD drop, VARIANT_BOOL on, DISPID dispid) noexcept;

  // Cancels the write pending on the write record and waits for it to end.
  void CancelPendingWrite() noexcept;

  // The read loop and its steps; a result of S_OK ends the loop quietly.
  HRESULT ReadLoop(BYTE* buffer, DWORD size);
  HRESULT ArmRead(BYTE* buffer, DWORD size);
  HRESULT ArmLineWait();
  HRESULT HandleLineEvent(bool overlapped);
  HRESULT DeliverReceived(BYTE* buffer, DWORD count);
  bool Stopping() const noexcept;

  // ComIO's two ways to read: from the device, or from the receive queue
  // while the read thread holds the device's read side.
  HRESULT ReadFromDevice(DWORD wanted, std::vector<BYTE>* taken);
  HRESULT ReadFromQueue(DWORD wanted, const COMMTIMEOUTS& timeouts, std::vector<BYTE>* taken);

  HANDLE port_ = nullptr;
  // The name of the device opened, from _Open to _Close: the read loop and
  // the monitor use it without the object lock.
  std::u16string openedName_;
  platform::Variant portSetting_;
  platform::Variant shared_;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  OVERLAPPED writeRecord_{};
  OVERLAPPED readRecord_{};
  OVERLAPPED lineRecord_{};
  DWORD lineEvents_ = 0;
  bool queueReads_ = false;
  // The write record serves one write at a time (the write thread, a
  // synchronous Write and ComIO may all write).
  std::mutex writeLock_;
  std::atomic<ULONG> readsStarted_{0};
};
