/*
 * Counts the time since connecting and answers clock commands. Connect fixes the start reading and
 * starts a thread; its ticks store the elapsed milliseconds and fire a value event when there are
 * sinks. ExecuteCommand formats that stored counter or converts the current system time to a time
 * zone. The counter runs on a replaceable clock source, while the time of day is read straight
 * from the system. Disconnect ends the timer period and stops the thread.
 */
#include "CSysClockDriver.h"

#include "CTimeZoneList.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/systemtime.h"
#include "platform/threads.h"
#include "platform/timezone.h"
#include "platform/wstring.h"

namespace {

class SystemClockSource final : public CSysClockDriver::ClockSource {
 public:
  LONGLONG PerformanceCounter() noexcept override {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
  }
  LONGLONG PerformanceFrequency() noexcept override {
    LARGE_INTEGER frequency{};
    // Zero stands for a counter that cannot be used; Connect turns it into E_FAIL.
    if (!QueryPerformanceFrequency(&frequency)) return 0;
    return frequency.QuadPart;
  }
  ULONGLONG Milliseconds() noexcept override { return platform::MonotonicMilliseconds(); }
};

SystemClockSource& SystemSource() {
  static SystemClockSource source;
  return source;
}

// The local time `entry` gives for `utc`, or the machine's when it has none
// or its conversion fails.
SYSTEMTIME LocalTimeIn(const CTimeZoneEntry* entry, const SYSTEMTIME& utc) {
  SYSTEMTIME local{};
  if (entry && SystemTimeToTzSpecificLocalTime(&entry->Information(), &utc, &local)) return local;
  if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return local;
  // Neither conversion worked: the UTC time goes back unconverted, so the caller still has a
  // filled time.
  return utc;
}

}  // namespace

XmlPropMapEntry* CSysClockDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ObjectXmlRows(), std::array{
                           XmlDispatchRow(u"@Enabled", 0x1000, &IID_IKiv2Object, VT_BOOL),
                           XmlDispatchRow(u"@Persist", 0x1003, &IID_IKiv2Object, VT_BOOL),
                           XmlPageRow(&CLSID_CPPTimeDriver),
                       });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CSysClockDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CSysClockDriver>;
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, IKiv2ClockDriver>()});
  return map;
}

CSysClockDriver::CSysClockDriver() : source_(&SystemSource()) {
  startMs_ = SystemSource().Milliseconds();
  thread_.SetName(u"SysClock");
}

CSysClockDriver::~CSysClockDriver() { StopTicking(); }

// Null goes back to the system source. Only the bare pointer is kept, so a source must outlive its
// use here. The count restarts at zero because a start reading from one source means nothing
// against another.
void CSysClockDriver::SetClockSource(ClockSource* source) noexcept {
  if (!source) source = &SystemSource();
  source_ = source;
  startMs_ = source->Milliseconds();
  counterMs_ = 0;
}

HRESULT CSysClockDriver::GetDriverInfo(BSTR* info) {
  if (!info) return E_POINTER;
  // Callers that do not clear it get no garbage back.
  *info = nullptr;
  return S_OK;
}

// The driver is its own link target; the caller releases the reference it gets.
HRESULT CSysClockDriver::ResolveLink(IKiv2Object** object) {
  if (!object) return E_POINTER;
  *object = static_cast<IKiv2Object*>(static_cast<IKiv2ClockDriver*>(this));
  (*object)->AddRef();
  return S_OK;
}

HRESULT CSysClockDriver::GetChildTypes(CAUUID* types) {
  if (!types) return E_POINTER;
  // The count stays 0 until the array is filled, so a failed allocation leaves a consistent empty
  // result. The caller frees the array with CoTaskMemFree.
  types->cElems = 0;
  types->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  if (!types->pElems) return E_OUTOFMEMORY;
  const char16_t* progIds[] = {u"ZKiv2.Table", u"ZKiv2.StoredProc"};
  for (int i = 0; i < 2; ++i) {
    // A class not registered leaves an all-zero entry.
    if (FAILED(CLSIDFromProgID(progIds[i], &types->pElems[i]))) types->pElems[i] = GUID{};
  }
  types->cElems = 2;
  return S_OK;
}

// The answer is the same page for every command; the command is not looked at and may be null.
HRESULT CSysClockDriver::GetCommandPages(IZLCACommand*, CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_CPPTimeQuery;
  pages->cElems = 1;
  return S_OK;
}

HRESULT CSysClockDriver::Connect(LONG* error) {
  ClockSource* source = source_.load();
  // Whole division: a frequency of 10,000,000 gives 10,000 ticks per millisecond, while one below
  // 1,000 gives 0 and is refused before anything has been started.
  const LONGLONG ticksPerMs = source->PerformanceFrequency() / 1000;
  if (ticksPerMs == 0) return E_FAIL;
  // A value other than zero also tells Disconnect that a timer period has been begun.
  ticksPerMs_ = ticksPerMs;
  TIMECAPS caps{};
  UINT period = 1;
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMin) period = caps.wPeriodMin;
  // Kept because timeEndPeriod must be given the same value as timeBeginPeriod.
  period_ = period;
  timeBeginPeriod(period);
  startMs_ = source->Milliseconds();
  counterMs_ = 0;
  // A second Connect finds the thread running: its wait goes back to the
  // full period.
  thread_.SetWaitTimeout(kResolutionMs);
  // The handler is set before the start, so the first tick already finds it.
  thread_.SetTimeoutHandler(this, &CSysClockDriver::OnTick);
  if (HANDLE handle = thread_.Start(kResolutionMs))
    SetThreadPriority(handle, THREAD_PRIORITY_TIME_CRITICAL);
  return ConnectChildren(error);
}

bool CSysClockDriver::OnTick() {
  ClockSource* source = source_.load();
  const ULONGLONG begin = source->Milliseconds();
  const ULONGLONG start = startMs_.load();
  // The values are unsigned, so a reading before the start would wrap to a huge count; it is taken
  // as 0. The start can lie ahead when the source is changed during a tick.
  counterMs_ = begin >= start ? begin - start : 0;
  // Without sinks only the event is left out; the counter still moves on for COUNTER commands.
  if (HasSinks()) FireValueEvent(0);
  const ULONGLONG end = source->Milliseconds();
  const ULONGLONG taken = end >= begin ? end - begin : 0;
  // The time spent in the handlers is taken off the next wait to keep the ticks evenly spaced:
  // with a period of 10 ms, 3 ms of work would leave a wait of 7. Work that fills the period or
  // more is followed by a full wait, so missed ticks are not made up.
  thread_.SetWaitTimeout(taken < kResolutionMs ? static_cast<DWORD>(kResolutionMs - taken)
                                               : kResolutionMs);
  return true;
}

void CSysClockDriver::StopTicking() {
  // Never killed: a tick thread that does not end in time is abandoned.
  if (thread_.Stop() == S_FALSE)
    platform::PlatformLog(platform::LogLevel::Warning, "SysClock: the tick thread did not stop in time; abandoned");
}

HRESULT CSysClockDriver::Disconnect() {
  DisconnectChildren();
  // Only a period a Connect began is ended.
  if (ticksPerMs_.load() != 0) timeEndPeriod(period_.load());
  StopTicking();
  // Back to zero, so a second Disconnect does not end the same timer period again.
  ticksPerMs_ = 0;
  return S_OK;
}

// The text COUNTER, in any letter case, gives the elapsed time as a string. Any other text, or
// none, gives the current local time as VT_DATE.
HRESULT CSysClockDriver::ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) {
  if (!mimeType || !result) return E_POINTER;
  // The clock answers no MIME type; callers that did not clear the output
  // get no garbage back.
  *mimeType = nullptr;
  if (!command) return E_INVALIDARG;
  platform::Bstr text;
  command->get_CommandText(text.Out());
  if (text.Get() && _wcsicmp(text.Get(), u"COUNTER") == 0) {
    // This is the value of the last tick, not a fresh reading, so it moves in steps of the tick
    // period.
    const ULONGLONG ms = counterMs_.load();
    char16_t buffer[48] = {};
    // For example, 3,723,004 ms gives 01:02:03.004. The hours do not wrap at 24: 360,000,000 ms
    // gives 100:00:00.000.
    swprintf(buffer, u"%02llu:%02u:%02u.%03u", static_cast<unsigned long long>(ms / 3'600'000),
             static_cast<unsigned>(ms / 60'000 % 60), static_cast<unsigned>(ms / 1000 % 60),
             static_cast<unsigned>(ms % 1000));
    BSTR value = SysAllocString(buffer);
    if (!value) return E_OUTOFMEMORY;
    // VariantInit does not free what the caller left in the output, so an uninitialised variant is
    // accepted here.
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = value;
    return S_OK;
  }
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  platform::Variant zone;
  // The result is not tested: when no string arrives, entry stays null and LocalTimeIn uses the
  // machine's zone.
  command->get_ParamValue(0, platform::Bstr(u"@TimeZone").Get(), zone.Out());
  const CTimeZoneEntry* entry = nullptr;
  if (zone.vt == VT_BSTR && zone.bstrVal)
    entry = CTimeZoneList::Global().FindByStandardName(zone.bstrVal);
  SYSTEMTIME local = LocalTimeIn(entry, utc);
  DOUBLE date = 0;
  if (!SystemTimeToVariantTime(&local, &date)) return E_FAIL;
  VariantInit(result);
  result->vt = VT_DATE;
  result->date = date;
  return S_OK;
}
