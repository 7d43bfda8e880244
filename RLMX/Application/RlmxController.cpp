// The controller's life: construction, start-up, close, destruction, and
// what the outputs and the window hand it.
#include "RlmxController.h"

#include "ApplicationConstants.h"
#include "CZLEventNotifyImpl.h"
#include "RlmxConfigRules.h"
#include "RlmxRestoreJournal.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dataroot.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/files.h"
#include "platform/winres.h"
#include "platform/window.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

RlmxController::RlmxController(RlmxUserInterface& ui, RlmxConfigPaths paths,
                               OutputWriterTable writers)
    : ui_(ui), paths_(std::move(paths)), writers_(std::move(writers)) {
  workerExceptionMessage_ = RegisterWindowMessageW(u"RlmxOutputWorkerException");
}

RlmxController::~RlmxController() {
  log_.Close();
  // The outputs stop their workers before the collections that hold their
  // streams and the driver manager go.
  outputs_.clear();
  driverStreams_.Reset();
  mainStreams_.Reset();
  manager_.Reset();
  commands_.Clear();
}

std::u16string RlmxController::Version() {
  OLECHAR text[64] = {};
  const int length = LoadStringW(nullptr, IDS_RLMX_VERSION, text, 64);
  return std::u16string(text, static_cast<size_t>(length > 0 ? length : 0));
}

CRLMXOutput* RlmxController::Output(LONG index) const noexcept {
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return nullptr;
  return outputs_[static_cast<size_t>(index)].get();
}

std::u16string RlmxController::UnreadOutput(LONG index) const {
  if (index < 0 || static_cast<size_t>(index) >= unreadOutputs_.size()) return {};
  return unreadOutputs_[static_cast<size_t>(index)];
}

ComPtr<IKiv2Object> RlmxController::Driver() const {
  ComPtr<IKiv2Object> driver;
  if (!manager_) return driver;
  ComPtr<IZLBindContext> child;
  if (FAILED(manager_->get_FirstChild(child.ReleaseAndGetAddressOf())) || !child) return driver;
  child->QueryInterface(IID_IKiv2Object, driver.ReleaseAndGetVoidAddressOf());
  return driver;
}

void RlmxController::Notify(void (RlmxControllerObserver::*member)()) {
  if (observer_) (observer_->*member)();
}

void RlmxController::Log(const std::u16string& text) { log_.WriteLine(text.c_str(), 1); }

// Marks where a run begins and ends in a log that several runs append to.
std::u16string RlmxController::RunLine(std::u16string_view what) const {
  return u"Relaymark 4000 " + Version() + u" " + std::u16string(what) + u"; data root \"" +
         platform::Utf8ToUtf16(platform::DataRoot()) + u"\".";
}

// ---- Start-up ------------------------------------------------------------------------------

void RlmxController::OpenApplicationLog() {
  // The size limit (check mode 8) keeps an output without a port from
  // filling the disk line by line, and a report repeated at every tick is
  // counted, not written each time. The data folder is made first, so that a
  // first start has its log too.
  if (paths_.ApplicationLog().empty()) return;
  static_cast<void>(log_.Open(paths_.ApplicationLog().c_str(),
                              CZLLogFile::kFullPath | CZLLogFile::kDebuggerOutput |
                                  CZLLogFile::kAppend | CZLLogFile::kCollapseRepeats,
                              255, 1, CZLLogFile::kSizeLimit, 4096));
}

HRESULT RlmxController::CreateDriverManager() {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZKiv2.DriverManager", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2DriverManager,
                          manager_.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr) && !manager_) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    manager_.Reset();
    startFailure_ = u"The driver manager (ZKiv2.DriverManager) could not be created: " +
                    rlmx::FailureCause(hr) + u".";
    Log(startFailure_);
  }
  return hr;
}

void RlmxController::CreateOutputs(HWND mainWindow, HWND outputsListWindow) {
  outputs_.clear();
  outputs_.reserve(RLMX_OUTPUT_COUNT);
  for (LONG i = 0; i < RLMX_OUTPUT_COUNT; ++i) {
    auto output = std::make_unique<CRLMXOutput>(*this, writers_);
    // Numbered first: a stream that cannot be made is named by its number.
    output->SetIndex(i);
    output->Initialize();
    output->SetMainWindow(outputsListWindow);
    output->SetApplicationWindow(mainWindow);
    output->SetCommandMap(&commands_);
    // Called on the worker thread: the report travels to the home thread,
    // where the log and the boxes live.
    output->SetExceptionReporter([window = mainWindow, message = workerExceptionMessage_](
                                     const std::u16string& caption, const std::u16string& text) {
      auto report = std::make_unique<WorkerException>(WorkerException{caption, text});
      static_cast<void>(platform::PostMessageOwned(window, message, 0, report));
    });
    outputs_.push_back(std::move(output));
  }
}

void RlmxController::CreateDataFolder() {
  // Level by level: on a fresh machine not even "Zanovar" exists, and a
  // missing folder would lose every configuration at close.
  if (paths_.DataFolder().empty()) return;
  static_cast<void>(CreateDirectoryW(paths_.CompanyFolder().c_str(), nullptr));
  static_cast<void>(CreateDirectoryW(paths_.DataFolder().c_str(), nullptr));
}

HRESULT RlmxController::RegisterDriverEvents() {
  ComPtr<IKiv2Object> driver = Driver();
  if (!driver) return S_OK;
  ComPtr<IZLEventNotify> notify;
  if (FAILED(driver->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf())) ||
      !notify)
    return S_OK;
  return notify->SetNotifyWindow(mainWindow_, WM_DRIVER_EVENT, 0);
}

HRESULT RlmxController::Start(HWND mainWindow, HWND outputsListWindow) {
  mainWindow_ = mainWindow;
  outputsListWindow_ = outputsListWindow;
  ConfirmClose = true;
  SaveDriverConfig = true;
  SaveMainConfig = true;
  Closing = false;

  startFailure_.clear();
  mainFileUnread_ = false;
  holdMainFile_ = false;
  holdDriverFile_ = false;
  heldMainContent_.reset();
  heldDriverContent_.reset();
  unreadOutputs_.assign(RLMX_OUTPUT_COUNT, std::u16string());

  ui_.BeginProgress();
  CreateDataFolder();
  OpenApplicationLog();
  Log(RunLine(u"starting"));
  // Before anything reads the files: a restore a stop cut short leaves them
  // as one side, never a mix.
  if (!paths_.DataFolder().empty()) {
    RlmxRestoreJournal journal(paths_.DataFolder());
    if (const std::u16string resolved = journal.Resolve(); !resolved.empty()) Log(resolved);
    // Files partly replaced under a journal the next start finishes: what
    // this run wrote over them would be mixed with the backups put in place
    // then.
    if (journal.FinishesAtNextStart()) {
      SaveMainConfig = false;
      SaveDriverConfig = false;
    }
  }
  commands_.Clear();
  // The dialog's own steps (fonts, caption, tab windows, lists) each
  // advance the bar here too, so that it reaches its end.
  ui_.StepProgress();
  ui_.StepProgress();
  ui_.StepProgress();

  if (FAILED(CreateDriverManager())) {
    ui_.EndProgress();
    return S_FALSE;
  }
  ui_.StepProgress();

  CreateOutputs(mainWindow, outputsListWindow);
  ui_.StepProgress();

  for (ComPtr<IZLStreams>* streams : {&mainStreams_, &driverStreams_})
    static_cast<void>(CreateStreamCollection(*streams));
  ui_.StepProgress();

  if (!paths_.MainFile().empty() &&
      GetFileAttributesW(paths_.MainFile().c_str()) != INVALID_FILE_ATTRIBUTES)
    LoadMainOrBackup();
  // What a held file holds now; a close writes it only when that changed.
  if (holdMainFile_ || holdDriverFile_) {
    std::u16string main, driver;
    CurrentConfiguration(main, driver);
    if (holdMainFile_ && !main.empty()) heldMainContent_ = main;
    if (holdDriverFile_ && !driver.empty()) heldDriverContent_ = driver;
  }
  if (!Driver()) Log(NoDriverNotice());
  // AbortStartup stays for the host, which ends after the remaining steps.
  ui_.StepProgress();

  Notify(&RlmxControllerObserver::OutputsChanged);
  ui_.StepProgress();

  const HRESULT hr = RegisterDriverEvents();
  if (FAILED(hr)) {
    startFailure_ = u"The data driver refused to send its events to the program's window: " +
                    rlmx::FailureCause(hr) + u".";
    Log(startFailure_);
    ui_.EndProgress();
    return hr;
  }
  ui_.StepProgress();
  static_cast<void>(RefreshCommandData(-1));
  ui_.StepProgress();

  ui_.EndProgress();
  return S_OK;
}

std::u16string RlmxController::NoDriverNotice() const {
  return rlmx::NoDriverText(rlmx::ShownPath(paths_.DataFolder()));
}

// ---- Close ---------------------------------------------------------------------------------

bool RlmxController::RequestClose() {
  if (Closing) return false;
  if (ConfirmClose &&
      ui_.Ask(u"Are you sure you want to close Relaymark 4000 Interface?", kRlmxCaption,
              MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  Closing = true;
  ui_.BeginWait();
  // Every output's worker stops before a file is written.
  for (auto& output : outputs_) output->ClosePort();
  std::u16string path, backup;
  GetDriverConfigPaths(path, backup);
  const HRESULT hr = SaveConfiguration(paths_.MainFile(), path);
  if (FAILED(hr)) {
    Log(u"The configuration could not be saved at close" +
        (saveFailedFile_.empty() ? std::u16string()
                                 : u" to \"" + rlmx::ShownPath(saveFailedFile_) + u"\"") +
        u": " + rlmx::FailureCause(hr) + u".");
  }
  if (manager_) static_cast<void>(manager_->Disconnect());
  // The run's last line is its close: the repeats still being counted are
  // said before it, not after.
  log_.WriteRepeatCounts();
  Log(RunLine(u"closing"));
  Notify(&RlmxControllerObserver::Closed);
  ui_.EndWait();
  return true;
}

// ---- What the window hands over ----------------------------------------------------------

void RlmxController::OnOutputText(UINT message, LONG index, const std::u16string& text) {
  if (observer_) observer_->OutputText(message, index, text);
}

void RlmxController::OnOutputLog(const std::u16string& text, LONG level) {
  // Written as it stands: an output's text is never a format.
  log_.WriteLine(text.c_str(), static_cast<int>(level));
}

LRESULT RlmxController::OnNewGameNote(const GameNoteMessage* note) {
  if (!note) return 0;
  // 1 leaves the note with the parser, which shows it by itself.
  if (AutoDisplayNotes) return 1;
  if (observer_) observer_->NewGameNote(GameNoteMessage(*note));
  return 0;
}

void RlmxController::OnWorkerException(const WorkerException& report) {
  log_.WriteLine((report.Caption + u": " + report.Text).c_str(), 1);
  ui_.Ask(report.Text, report.Caption, MB_OK | MB_ICONERROR);
}

// ---- IRLMXOutputHost ----------------------------------------------------------------------

int RlmxController::RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                                         CommandMap* commands) {
  return ui_.RunOutputSetupDialog(stream, driverName, commands);
}

void RlmxController::ShowErrorBox(const std::u16string& caption, const std::u16string& text) {
  ui_.Ask(text, caption.empty() ? std::u16string(kRlmxCaption) : caption, MB_OK | MB_ICONERROR);
}
