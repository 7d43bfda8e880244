#include "CRLMXOutput.h"

#include <cstdint>

#include "CZLCritSecLock.h"
#include "ComPortNumber.h"
#include "FailureCause.h"
#include "StreamStatusRecorder.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/conversions.h"
#include "platform/oleauto.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/winuser.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::FormatWide;
using platform::Variant;

namespace {

// The RTD protocol's ProgID as the output has always asked for it; the
// lookup ignores case.
constexpr const char16_t* kRtdProtocolProgId = u"ZLSPRtd.ZLSprotocolRtd";
constexpr const char16_t* kComPortTypeName = u"COM Port";
constexpr LONG kOutputTxWaitMs = 8000;
constexpr LONG kMinimumHoldTime = 1;
constexpr LONG kMaximumHoldTime = 99;

bool IsRtdType(LONG type) {
  switch (type) {
    case OUTPUT_SCORES_ERTD:
    case OUTPUT_MESSAGES:
    case OUTPUT_FANTASY_FOOTBALL_ERTD:
    case OUTPUT_EXPANDED_SCORES_ERTD:
    case OUTPUT_FANTASY_BASEBALL_ERTD:
    case OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD:
    case OUTPUT_MLB_XML_TEXT_FILE:
      return true;
    default:
      return false;
  }
}

bool IsMultidropType(LONG type) {
  return type == OUTPUT_SCORES_MDP_MLB || type == OUTPUT_SCORES_MDP_TOLVANE ||
         type == OUTPUT_SCORES_MDP_ORVELS;
}

// The multidrop port of a serial stream: 0 unless the stream's transport is
// the serial port and its port names one by number.
LONG MultidropPort(IZLStream* stream) {
  Bstr typeName;
  if (FAILED(stream->get_TypeName(typeName.Out())) ||
      !platform::EqualsNoCase(typeName.View(), kComPortTypeName))
    return 0;
  ComPtr<IZLStreamCom> com;
  if (FAILED(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf())) || !com)
    return 0;
  Variant port;
  if (FAILED(com->get_Port(port.Out()))) return 0;
  return ComPortNumber(ComPortName(port));
}

// PORT_STATE_NO_TYPE for a stream without a transport type.
bool HasTransportType(IZLStream* stream) {
  if (!stream) return false;
  Variant type;
  return SUCCEEDED(stream->get_Type(type.Out())) && type.vt != VT_EMPTY;
}

// Opens the stream with a TCP client's connections made on their own
// threads: a display that is off or silent would otherwise hold the caller
// (the start-up, which opens every output in turn, or the user interface)
// for the whole connect bound per output. The open's answer is as before:
// S_FALSE while a connection is pending. AsyncConnect is the operator's
// setting and is put back once the open returned, so the saved files keep
// it as it was.
HRESULT OpenConnectingInBackground(IZLStream* stream) {
  ComPtr<IZLStreamTcp> tcp;
  VARIANT_BOOL async = VARIANT_TRUE;
  if (FAILED(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf())) || !tcp ||
      FAILED(tcp->get_AsyncConnect(&async)) || async != VARIANT_FALSE ||
      FAILED(tcp->put_AsyncConnect(VARIANT_TRUE)))
    return stream->Open();
  const HRESULT opened = stream->Open();
  static_cast<void>(tcp->put_AsyncConnect(VARIANT_FALSE));
  return opened;
}

// Why an open failed, in the stream's words: its type and settings as the
// outputs list shows them, then the statuses it raised meanwhile, or the
// system's text of the result when it raised none.
std::u16string OpenFailureCause(IZLStream* stream, HRESULT hr, const std::u16string& statuses) {
  Bstr typeName, configuration;
  static_cast<void>(stream->get_TypeName(typeName.Out()));
  static_cast<void>(stream->get_Configuration(configuration.Out()));
  std::u16string cause(typeName.View());
  std::u16string settings(configuration.View());
  while (!settings.empty() && settings.front() == u' ') settings.erase(0, 1);
  if (!settings.empty()) cause += (cause.empty() ? u"" : u" ") + settings;
  if (!cause.empty()) cause += u": ";
  if (!statuses.empty()) return cause + statuses;
  return cause + rlmx::FailureCause(hr);
}

// One library call; an empty entry answers as a failing call.
template <class F, class... Args>
int CallMdp(F* function, Args... args) {
  return function ? function(args...) : kZanMdpMissingFunction;
}

// Marks the output busy with its port for the scope, nested calls included.
class PortBusy {
 public:
  explicit PortBusy(bool& busy) : busy_(busy), was_(busy) { busy_ = true; }
  ~PortBusy() { busy_ = was_; }
  PortBusy(const PortBusy&) = delete;
  PortBusy& operator=(const PortBusy&) = delete;

 private:
  bool& busy_;
  const bool was_;
};

}  // namespace

// The reopen period's timer, on the thread that made the output (the one
// every operation of the output runs on).
class CRLMXOutput::ReopenTimer final : public platform::MessageWindow {
 public:
  explicit ReopenTimer(CRLMXOutput& output) : output_(output) {}
  ~ReopenTimer() override { Disarm(); }

  bool Arm(DWORD periodMs) {
    if (!Hwnd() && !Create()) return false;
    return SetTimer(Hwnd(), kTimerId, periodMs, nullptr) != 0;
  }
  void Disarm() {
    if (Hwnd()) KillTimer(Hwnd(), kTimerId);
  }
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_TIMER && wParam == kTimerId) output_.Reopen();
    return 0;
  }

 private:
  static constexpr UINT_PTR kTimerId = 1;
  CRLMXOutput& output_;
};

CRLMXOutput::CRLMXOutput(IRLMXOutputHost& host, OutputWriterTable writers, ZanMdpFunctions mdp)
    : host_(host),
      core_(std::make_shared<CRLMXOutputCore>(host, std::move(writers), mdp)),
      thread_(std::make_unique<CRLMXOutputThread>()) {
  // The handler holds the core only while it runs: a core whose output has
  // gone is never kept alive by its thread object.
  thread_->SetLoopEndHandler([weak = std::weak_ptr<CRLMXOutputCore>(core_)] {
    if (const std::shared_ptr<CRLMXOutputCore> core = weak.lock()) core->OnWorkerLoopEnded();
  });
}

CRLMXOutput::~CRLMXOutput() {
  reopenTimer_.reset();
  // Bounded: a worker stuck in a write is left behind with its own
  // reference to the core and finishes on it.
  thread_->StopWorker();
  thread_.reset();
}

void CRLMXOutput::SetExceptionReporter(CRLMXOutputThread::ExceptionReporter reporter) {
  thread_->SetExceptionReporter(std::move(reporter));
}

void CRLMXOutput::Initialize() {
  ComPtr<IZLStream> stream;
  const HRESULT hr = CoCreateInstance(CLSID_CZLStream, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IZLStream, stream.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr) || !stream) {
    const std::u16string text = FormatWide(u"Failed to initialize Output %d.", core_->Number());
    core_->Log(text);
    host_.ShowErrorBox(u"", text);
    return;
  }
  core_->SetStream(std::move(stream));
}

void CRLMXOutput::SetStream(IZLStream* stream) { core_->SetStream(ComPtr<IZLStream>(stream)); }

int CRLMXOutput::EditSettings() {
  const ComPtr<IZLStream> stream = core_->Stream();
  if (!stream) return IDCANCEL;
  std::u16string driverName = host_.GetDriverName();
  {
    CZLCritSecLock guard(core_->Lock.get());
    core_->DriverName = driverName;
  }
  // Outside the lock: the dialog runs a loop of its own, in which the
  // reopen timer waits: the dialog closes and opens the port itself.
  editing_ = true;
  const int result = host_.RunOutputSetupDialog(stream.Get(), driverName, core_->Commands());
  editing_ = false;
  return result;
}

bool CRLMXOutput::OpenPort() {
  const PortBusy busy(portBusy_);
  if (OpenPortSteps()) return true;
  // The list shows the failed open as "not open", never as a missing type
  // when the output has one.
  core_->PostPortState(HasTransportType(core_->Stream().Get()) ? PORT_STATE_CLOSED
                                                                : PORT_STATE_NO_TYPE);
  return false;
}

bool CRLMXOutput::OpenPortSteps() {
  const LONG number = core_->Number();
  const std::optional<LONG> holdTime = core_->ReadSetting(u"HoldTime");
  if (!holdTime || *holdTime < kMinimumHoldTime || *holdTime > kMaximumHoldTime) {
    // A setting only the operator can mend: trying again would not.
    CancelReopen();
    core_->Log(FormatWide(u"Failed to get the Hold Time property for output %d.", number));
    return false;
  }
  const ComPtr<IZLStream> stream = core_->Stream();
  stream->put_TxWait(kOutputTxWaitMs);

  // A worker of an earlier open whose port did not open: exactly one runs.
  if (core_->HasWorker()) StopWorker();

  // One timer for the output's life: later opens re-arm it.
  const LONG periodMs = *holdTime * 1000;
  if (timer_ && !CZLThread::ArmTimer(timer_, periodMs, 0, FALSE, TRUE)) {
    thread_->RemoveWaitByHandle(timer_);
    timer_ = nullptr;
  }
  if (!timer_) {
    timer_ = thread_->AddWaitTimer(core_, &CRLMXOutputCore::DispatchWrite, periodMs, 0, FALSE,
                                   true, nullptr, FALSE, nullptr, TRUE);
  }
  thread_->StartWorker();
  core_->SetHasWorker(true);

  if (const std::optional<LONG> type = core_->ReadSetting(u"OutputType")) {
    if (IsRtdType(*type) && !OpenStreamPort(stream.Get())) return false;
    if (IsMultidropType(*type) && !OpenMultidropPort(stream.Get(), *type)) return false;
  }

  EndOpenFailureRun();
  if (!HasTransportType(stream.Get()))
    core_->PostPortState(PORT_STATE_NO_TYPE);
  else
    core_->PostPortState(core_->PortOpen() ? PORT_STATE_OPEN : PORT_STATE_CLOSED);
  return true;
}

void CRLMXOutput::ReportOpenFailure(std::u16string text) {
  if (!reopening_ || text != openFailure_) core_->Log(text);
  openFailure_ = std::move(text);
  if (!reopenTimer_) reopenTimer_ = std::make_unique<ReopenTimer>(*this);
  if (!reopenTimer_->Arm(reopenPeriodMs_))
    core_->Log(FormatWide(u"Output %d will not be tried again: no timer.", core_->Number()));
}

void CRLMXOutput::EndOpenFailureRun() {
  if (openFailure_.empty()) return;
  CancelReopen();
  core_->Log(FormatWide(u"The port of output %d is open again.", core_->Number()));
}

void CRLMXOutput::CancelReopen() {
  openFailure_.clear();
  if (reopenTimer_) reopenTimer_->Disarm();
}

void CRLMXOutput::Reopen() {
  if (openFailure_.empty() || editing_ || reopening_ || portBusy_) return;
  reopening_ = true;
  ++reopenAttempts_;
  // A multidrop port whose set-up failed half way is open in the library:
  // closed first, as an operator's reset would.
  if (core_->PortOpen()) static_cast<void>(ClosePort());
  static_cast<void>(OpenPort());
  reopening_ = false;
}

bool CRLMXOutput::OpenStreamPort(IZLStream* stream) {
  const LONG number = core_->Number();
  // S_FALSE, a TCP stream whose connections are pending, is open.
  HRESULT opened = S_OK;
  std::u16string statuses;
  {
    const StreamStatusRecorder recorder(stream);
    opened = OpenConnectingInBackground(stream);
    statuses = recorder.Text();
  }
  if (FAILED(opened)) {
    ReportOpenFailure(FormatWide(u"Failed to open the stream for output %d.", number) + u" " +
                      OpenFailureCause(stream, opened, statuses));
    return false;
  }
  // A stream that opened only in part (a sender whose receiving port is
  // another program's) said why in its statuses, which name no output: the
  // operator hears which one it is.
  if (!statuses.empty())
    core_->Log(FormatWide(u"Output %d is open, but its stream reported:", number) + u" " +
               OpenFailureCause(stream, opened, statuses));
  core_->ReleaseRtdProtocol();
  ComPtr<IZLSProtocol> protocol;
  const Bstr progId(kRtdProtocolProgId);
  if (FAILED(stream->AddProtocol(progId.Get(), protocol.ReleaseAndGetAddressOf())) || !protocol) {
    ReportOpenFailure(FormatWide(u"Failed to add the RTD Protocol for output %d.", number));
    return false;
  }
  ComPtr<IZLSProtocolRtd> rtd;
  if (FAILED(protocol->QueryInterface(IID_IZLSProtocolRtd, rtd.ReleaseAndGetVoidAddressOf())) ||
      !rtd) {
    ReportOpenFailure(FormatWide(
        u"Failed to get the QueryInterface for the RTD Protocol for output %d.", number));
    return false;
  }
  // The protocol before the flag: writers test the flag before they send.
  core_->SetRtdProtocol(std::move(rtd));
  core_->SetPortOpen(1);
  return true;
}

bool CRLMXOutput::OpenMultidropPort(IZLStream* stream, LONG outputType) {
  const LONG port = MultidropPort(stream);
  if (port <= 0) return true;
  const LONG number = core_->Number();
  // Set before the library is called: a failed step still leaves the next
  // close to switch the drivers off.
  core_->SetPortOpen(1);

  const std::optional<LONG> brightness = core_->ReadSetting(u"Brightness");
  const int level = !brightness || *brightness == 9 ? 0 : *brightness + 1;
  const bool tolvane = outputType == OUTPUT_SCORES_MDP_TOLVANE;
  const char16_t* const prefix = tolvane ? u"Tolvane" : u"MLB";
  // start driver, count, columns, fix boundary of the two groups
  struct Group {
    int start, count, columns, fixBoundary;
  };
  const Group first = tolvane ? Group{6, 1, 16, 1} : Group{1, 16, 16, 0};
  const Group second = tolvane ? Group{222, 2, 64, 0} : Group{221, 16, 64, 0};
  const ZanMdpFunctions& mdp = core_->Mdp();

  if (CallMdp(mdp.OpenComm, port) != 0) {
    ReportOpenFailure(FormatWide(u"%s MDP Output: Failed to open COM port %d for output %d.",
                                 prefix, port, number));
    return false;
  }
  if (CallMdp(mdp.AddDrivers, port, first.start, first.count, first.columns, first.fixBoundary) !=
          0 ||
      CallMdp(mdp.AddDrivers, port, second.start, second.count, second.columns,
              second.fixBoundary) != 0) {
    ReportOpenFailure(
        FormatWide(u"%s MDP Output: Failed to add drivers on COM port %d for output %d.", prefix,
                   port, number));
    return false;
  }
  if (CallMdp(mdp.SetDimming, port, first.start, first.count, level) != 0 ||
      CallMdp(mdp.SetDimming, port, second.start, second.count, level) != 0) {
    // The Tolvane line has always ended without a full stop.
    ReportOpenFailure(tolvane
                          ? FormatWide(u"Tolvane MDP Output: Failed to set the dimming on COM port "
                                       u"%d for output %d",
                                       port, number)
                          : FormatWide(u"MLB MDP Output: Failed to set the dimming on COM port %d "
                                       u"for output %d.",
                                       port, number));
    return false;
  }
  return true;
}

bool CRLMXOutput::ClosePort() {
  const PortBusy busy(portBusy_);
  // The operator's close (or the program's) ends the tries; the timer's own
  // close before its open does not.
  if (!reopening_) CancelReopen();
  core_->ReleaseRtdProtocol();
  if (!core_->PortOpen()) {
    // A failed open still started the worker (a later open may succeed on
    // the same timer): a close stops it, or it would tick on, logging that
    // the port is not open, through the save at the program's close.
    StopWorker();
    return true;
  }
  const LONG number = core_->Number();
  const ComPtr<IZLStream> stream = core_->Stream();
  if (stream) {
    VARIANT_BOOL open = VARIANT_FALSE;
    if (FAILED(stream->get_IsOpen(&open))) {
      core_->Log(FormatWide(u"Failed to determine if port is open for output %d.", number));
      return false;
    }
    if (open) {
      if (FAILED(stream->Close())) {
        core_->Log(FormatWide(u"Error closing stream for output %d.", number));
        return false;
      }
    } else if (const LONG port = MultidropPort(stream.Get()); port > 0) {
      // The worker first: a multidrop writer may be inside a library call on
      // this port, which the close would free under it.
      StopWorker();
      const ZanMdpFunctions& mdp = core_->Mdp();
      CallMdp(mdp.SetAllDriversOff, port);
      CallMdp(mdp.CloseComm, port);
    }
    core_->SetPortOpen(0);
  }
  StopWorker();
  core_->PostPortState(HasTransportType(stream.Get()) ? PORT_STATE_CLOSED : PORT_STATE_NO_TYPE);
  core_->SetPortOpen(0);
  return true;
}

bool CRLMXOutput::ResetPort() {
  if (core_->PortOpen() && !ClosePort()) {
    core_->Log(FormatWide(u"Error resetting port for output %d.", core_->Number()));
    return false;
  }
  return OpenPort();
}

bool CRLMXOutput::ClearPort() {
  if (!ClosePort()) {
    core_->Log(FormatWide(u"Error clearing port for output %d.", core_->Number()));
    return false;
  }
  core_->SetStream(nullptr);
  core_->PostPortState(PORT_STATE_NO_TYPE);
  Initialize();
  return true;
}

void CRLMXOutput::AddCustomGameNote(std::u16string note) {
  CZLCritSecLock guard(core_->Lock.get());
  core_->CustomGameNotes.push_back(std::move(note));
}

void CRLMXOutput::StopWorker() {
  ResetWaitableTimer(timer_);
  thread_->StopWorker();
  core_->SetHasWorker(false);
}
