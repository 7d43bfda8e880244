// A recording MLB driver for the settings page: eight level streams that
// remember their path, interval and open state and count their opens and
// closes, one of which can be told to refuse Open; every setting the page
// reads or writes, with the calls in order. The stubs answer E_NOTIMPL for
// whatever the page never calls.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Kiv2MLB.h"
#include "driver_stub.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace mlb_pages_test {

// The methods leave their out-parameters untouched, so a caller that ignores the E_NOTIMPL result
// reads whatever it had put there. QueryInterface, AddRef and Release are not given here; a
// derived class must bring them in, as RecordingStream does by also deriving from ComObjectRoot. A
// new method on IZLStreamFile or its bases needs a line here, or the derived test classes stay
// abstract.
class StreamStub : public IZLStreamFile {
 public:
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override { return E_NOTIMPL; }
  // IZLStream
  HRESULT get_Enable(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_Enable(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_BufferSize(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_BufferSize(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_Unicode(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_Unicode(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_BytesSent(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT get_BytesReceived(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT get_TypeName(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT get_Configuration(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT get_Picture(IPicture** pVal) override { return E_NOTIMPL; }
  HRESULT get_EnableRx(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_EnableRx(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_EnableTx(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_EnableTx(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_IsOpen(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT get_Monitor(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_Monitor(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_ProtocolCount(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT get_Type(VARIANT* pVal) override { return E_NOTIMPL; }
  HRESULT put_Type(VARIANT newVal) override { return E_NOTIMPL; }
  HRESULT get_Script(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_Script(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_NamedPropCount(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_NamedPropCount(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_TxWait(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_TxWait(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_RxWait(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_RxWait(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_MaxAsyncEventQueue(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_MaxAsyncEventQueue(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_Encrypted(VARIANT_BOOL* pVal) override { return E_NOTIMPL; }
  HRESULT put_Encrypted(VARIANT_BOOL newVal) override { return E_NOTIMPL; }
  HRESULT get_SessionKey(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_SessionKey(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT Wait(LONG lMS) override { return E_NOTIMPL; }
  HRESULT Open() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT WriteChar(USHORT wCh) override { return E_NOTIMPL; }
  HRESULT WriteString(BSTR bstrData) override { return E_NOTIMPL; }
  HRESULT Write(VARIANT varData) override { return E_NOTIMPL; }
  HRESULT ReadChar(BYTE* pCh) override { return E_NOTIMPL; }
  HRESULT Read(VARIANT* pvarData, VARIANT* pvarCount) override { return E_NOTIMPL; }
  HRESULT ReadPacket(VARIANT* pvarRxData, VARIANT* pvarRxSize, VARIANT varEnd) override { return E_NOTIMPL; }
  HRESULT ReadString(VARIANT* pvarRxData, LONG lMaxSize) override { return E_NOTIMPL; }
  HRESULT ClearRxQueue() override { return E_NOTIMPL; }
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize, VARIANT varEnd) override { return E_NOTIMPL; }
  HRESULT AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppIZLSProtocol) override { return E_NOTIMPL; }
  HRESULT GetProtocol(VARIANT varProtocol, IZLSProtocol** ppIZLSProtocol) override { return E_NOTIMPL; }
  HRESULT RemoveProtocol(VARIANT varProtocol) override { return E_NOTIMPL; }
  HRESULT RemoveAllProtocols() override { return E_NOTIMPL; }
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override { return E_NOTIMPL; }
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override { return E_NOTIMPL; }
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) override { return E_NOTIMPL; }
  HRESULT CreateCommand(VARIANT varProtocol, LONG lCmdID, IZLSProtocolCommand** ppIProtocolCmd) override { return E_NOTIMPL; }
  HRESULT SendCommand(VARIANT varProtocol, IZLSProtocolCommand* pIProtocolCmd, IZLSProtocolCommand** ppICmdResp) override { return E_NOTIMPL; }
  HRESULT ReceiveCommand(VARIANT varProtocol, IZLSProtocolCommand** ppICmd) override { return E_NOTIMPL; }
  HRESULT AddExistingProtocol(IZLSProtocol* pIZLSProtocol) override { return E_NOTIMPL; }
  // IZLStreamFile
  HRESULT get_ReadPath(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_ReadPath(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_WritePath(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_WritePath(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_ReadUser(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_ReadUser(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_WriteUser(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_WriteUser(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_ReadPassword(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_ReadPassword(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_WritePassword(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_WritePassword(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_ReadInterval(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_ReadInterval(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_ReadLocalPath(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT get_WriteLocalPath(BSTR* pVal) override { return E_NOTIMPL; }
 protected:
  // Protected, so outside code cannot delete a stream through a StreamStub pointer; its life ends
  // through reference counting.
  ~StreamStub() = default;
};

// Holds just the IMLBDriver part; the methods of the wider driver interface come from the
// Kiv2DriverStub template, which is given IMLBDriver as its base. A test driver derives from this
// and overrides what its page calls, so an unexpected call shows up as E_NOTIMPL.
class DriverStub : public driverframework_test::Kiv2DriverStub<IMLBDriver> {
 public:
  // IMLBDriver
  HRESULT get_URL(LONG index, BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_URL(LONG index, BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_AutoGenURL(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_AutoGenURL(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_ReadInt(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_ReadInt(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_UpdateSchedule(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_UpdateSchedule(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_UpdateTime(SYSTEMTIME* pVal) override { return E_NOTIMPL; }
  HRESULT put_UpdateTime(SYSTEMTIME newVal) override { return E_NOTIMPL; }
  HRESULT get_LogInput(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_LogInput(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_StreamPtr(LONG index, IZLStreamFile** pVal) override { return E_NOTIMPL; }
  HRESULT get_URLEnabled(LONG index, LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_URLEnabled(LONG index, LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_URLClass(LONG index, BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_URLClass(LONG index, BSTR newVal) override { return E_NOTIMPL; }
  HRESULT DownloadRoster(BSTR bstrMLBID, BSTR bstrTmID) override { return E_NOTIMPL; }
  HRESULT GetTodaysData() override { return E_NOTIMPL; }
  HRESULT get_TBDText(BSTR* pVal) override { return E_NOTIMPL; }
  HRESULT put_TBDText(BSTR newVal) override { return E_NOTIMPL; }
  HRESULT get_DownloadMLBFantasyStats(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_DownloadMLBFantasyStats(LONG newVal) override { return E_NOTIMPL; }
  HRESULT get_FantasyReadInt(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_FantasyReadInt(LONG newVal) override { return E_NOTIMPL; }
  HRESULT StartFantasyStatsDownload() override { return E_NOTIMPL; }
  HRESULT StopFantasyStatsDownload() override { return E_NOTIMPL; }
  HRESULT get_ConfigPropPageHandle(LONG* pVal) override { return E_NOTIMPL; }
  HRESULT put_ConfigPropPageHandle(LONG newVal) override { return E_NOTIMPL; }
 protected:
  ~DriverStub() = default;
};

#pragma GCC diagnostic pop

// The state is public on purpose: a test sets path, failOpen or openError before it drives the
// page, and reads open, opens and closes afterwards. Stream methods not overridden here still
// answer E_NOTIMPL.
class RecordingStream : public platform::ComObjectRoot<RecordingStream>, public StreamStub {
 public:
  // The second entry reaches IZLStream by way of IZLStreamFile, the one interface the class
  // inherits. The table is static, so the returned span stays valid after the call.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamFile>(),
                                                       Interface<IZLStream, IZLStreamFile>()};
    return map;
  }
  // Detach gives the string to the caller, who has to free it; without it the temporary Bstr would
  // free the text before the caller read it.
  HRESULT get_ReadPath(BSTR* value) override {
    *value = platform::Bstr(path).Detach();
    return S_OK;
  }
  HRESULT put_ReadPath(BSTR value) override {
    // A null BSTR means an empty string in COM, and building a std::u16string from a null pointer
    // is undefined, so null is turned into empty text first.
    path = value ? std::u16string(value) : std::u16string();
    return S_OK;
  }
  HRESULT get_ReadInterval(LONG* value) override {
    *value = interval;
    return S_OK;
  }
  HRESULT put_ReadInterval(LONG value) override {
    interval = value;
    return S_OK;
  }
  // VARIANT_TRUE is -1, not 1, so the flag is translated rather than cast.
  HRESULT get_IsOpen(VARIANT_BOOL* value) override {
    *value = open ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Open() override {
    // Counted before the refusal check, so a refused attempt counts too: with failOpen set, one
    // call leaves opens at 1 and open still false.
    ++opens;
    // Returns before open is touched, so a stream that was already open still reads as open after
    // a refused Open.
    if (failOpen) return openError;
    open = true;
    return S_OK;
  }
  HRESULT Close() override {
    // Closing succeeds and counts even when the stream is not open, so closes can be higher than
    // the number of successful opens.
    ++closes;
    open = false;
    return S_OK;
  }

  std::u16string path;
  LONG interval = 0;
  bool open = false;
  bool failOpen = false;
  // The value has its top bit set, which makes it a failure code and too large for a signed 32-bit
  // literal, hence the cast. A test may put another failure here before the page opens the stream.
  HRESULT openError = HRESULT(0x800704C9);  // the connection was refused
  int opens = 0;
  int closes = 0;
};

// Per-level state sits in three arrays that share one index from 0 to 7; the other settings are
// single members. The setters of those settings add their name to calls and then store the value.
// put_URLEnabled and put_ConfigPropPageHandle store without adding a name, so a test has to check
// those two through enabled and pageHandle.
class RecordingDriver : public platform::ComObjectRoot<RecordingDriver>, public DriverStub {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IMLBDriver>(),
                                                       Interface<IKiv2Driver, IMLBDriver>()};
    return map;
  }
  // Sizes the arrays and bounds the index checks. If it grows, the added entries of enabled start
  // at 0, because the initialiser below lists eight values.
  static constexpr int kLevels = 8;

  RecordingDriver() {
    for (int i = 0; i < kLevels; ++i) {
      platform::ComObject<RecordingStream>* made = nullptr;
      platform::ComObject<RecordingStream>::CreateInstance(&made);
      // The pointer keeps the concrete stream type instead of an interface, which lets Stream
      // return the object whose counters and flags a test reads.
      streams[static_cast<size_t>(i)] = platform::ComPtr<platform::ComObject<RecordingStream>>(made);
      // One character is made from the index, so level 3 gets the digit 3. This holds for indexes
      // 0 to 9; beyond that the sum is no longer a digit. The cast is needed because adding an int
      // to a char16_t yields an int.
      urls[static_cast<size_t>(i)] = u"http://127.0.0.1/level" + std::u16string(1, char16_t(u'0' + i)) + u"/";
    }
  }

  // Has no range check and no null check: i must be 0 to 7 and the slot must still hold its
  // stream, so do not call it for a level whose stream the test has reset.
  RecordingStream& Stream(int i) { return *streams[static_cast<size_t>(i)].Get(); }

  HRESULT get_URL(LONG i, BSTR* value) override {
    // Checked before the cast to size_t, which would turn -1 into a huge index. On failure the
    // caller's pointer is left as it was.
    if (i < 0 || i >= kLevels) return E_FAIL;
    *value = platform::Bstr(urls[static_cast<size_t>(i)]).Detach();
    return S_OK;
  }
  HRESULT get_URLEnabled(LONG i, LONG* value) override {
    if (i < 0 || i >= kLevels) return E_FAIL;
    *value = enabled[static_cast<size_t>(i)];
    return S_OK;
  }
  HRESULT put_URLEnabled(LONG i, LONG value) override {
    if (i < 0 || i >= kLevels) return E_FAIL;
    enabled[static_cast<size_t>(i)] = value;
    return S_OK;
  }
  HRESULT get_StreamPtr(LONG i, IZLStreamFile** value) override {
    // An index out of range answers E_INVALIDARG here, while the URL and enabled methods answer
    // E_FAIL. A level in range with no stream answers S_OK with null, so a caller has to test the
    // pointer as well as the result.
    if (i < 0 || i >= kLevels) return E_INVALIDARG;
    // A level whose stream was taken away answers none.
    *value = static_cast<IZLStreamFile*>(streams[static_cast<size_t>(i)].Get());
    // An interface handed out through a pointer carries its own reference under COM rules, and the
    // caller releases it. Without this AddRef that release would take away the reference held by
    // streams.
    if (*value) (*value)->AddRef();
    return S_OK;
  }
  HRESULT get_ReadInt(LONG* value) override {
    // Affects reading alone: put_ReadInt still records its call and stores the value while this
    // flag is set.
    if (readIntFails) return E_FAIL;
    *value = readInt;
    return S_OK;
  }
  HRESULT put_ReadInt(LONG value) override {
    // Repeated writes are not merged, so storing the same setting twice leaves two entries.
    calls.push_back("ReadInt");
    readInt = value;
    return S_OK;
  }
  HRESULT get_UpdateSchedule(LONG* value) override {
    *value = updateSchedule;
    return S_OK;
  }
  HRESULT put_UpdateSchedule(LONG value) override {
    calls.push_back("UpdateSchedule");
    updateSchedule = value;
    return S_OK;
  }
  HRESULT get_UpdateTime(SYSTEMTIME* value) override {
    *value = updateTime;
    return S_OK;
  }
  HRESULT put_UpdateTime(SYSTEMTIME value) override {
    calls.push_back("UpdateTime");
    updateTime = value;
    return S_OK;
  }
  HRESULT get_TBDText(BSTR* value) override {
    *value = platform::Bstr(tbdText).Detach();
    return S_OK;
  }
  HRESULT put_TBDText(BSTR value) override {
    calls.push_back("TBDText");
    // Null is stored as empty text, as in the stream's put_ReadPath.
    tbdText = value ? std::u16string(value) : std::u16string();
    return S_OK;
  }
  HRESULT get_DownloadMLBFantasyStats(LONG* value) override {
    *value = downloadFantasy;
    return S_OK;
  }
  HRESULT put_DownloadMLBFantasyStats(LONG value) override {
    calls.push_back("DownloadMLBFantasyStats");
    downloadFantasy = value;
    return S_OK;
  }
  HRESULT get_FantasyReadInt(LONG* value) override {
    *value = fantasyReadInt;
    return S_OK;
  }
  HRESULT put_FantasyReadInt(LONG value) override {
    calls.push_back("FantasyReadInt");
    fantasyReadInt = value;
    return S_OK;
  }
  HRESULT StartFantasyStatsDownload() override {
    // Start and Stop leave downloadFantasy alone; their only trace is the entry in calls.
    calls.push_back("Start");
    return S_OK;
  }
  HRESULT StopFantasyStatsDownload() override {
    calls.push_back("Stop");
    // The call is recorded first, so a test sees the stop even though the page gets a failure back
    // each time.
    return E_FAIL;  // no timer was running
  }
  HRESULT GetTodaysData() override {
    calls.push_back("GetTodaysData");
    // Fails on every call after recording it, so the page meets the failing case whenever it asks
    // for today's data.
    return E_FAIL;
  }
  HRESULT get_ConfigPropPageHandle(LONG* value) override {
    *value = pageHandle;
    return S_OK;
  }
  HRESULT put_ConfigPropPageHandle(LONG value) override {
    // Not entered in calls, so setting the handle does not disturb a test that compares the order
    // of setting writes.
    pageHandle = value;
    return S_OK;
  }

  std::array<platform::ComPtr<platform::ComObject<RecordingStream>>, kLevels> streams;
  std::array<std::u16string, kLevels> urls;
  // Levels 0 and 1 start enabled and the other six disabled, so a page meets both states without
  // any preparation.
  std::array<LONG, kLevels> enabled{1, 1, 0, 0, 0, 0, 0, 0};
  LONG readInt = 10;
  bool readIntFails = false;
  LONG updateSchedule = 0;
  // SYSTEMTIME puts the day of the week between month and day, so this reads as Tuesday (2), 12
  // April 2005, 06:30. Keep that order when changing the date.
  SYSTEMTIME updateTime{2005, 4, 2, 12, 6, 30, 0, 0};
  std::u16string tbdText = u"TBD";
  LONG downloadFantasy = 0;
  LONG fantasyReadInt = 15;
  LONG pageHandle = 0;
  std::vector<std::string> calls;
};

}  // namespace mlb_pages_test
