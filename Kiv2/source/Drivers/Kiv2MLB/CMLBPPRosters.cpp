/*
 * Lists rosters and downloads them, either for the selected team in the calling thread or for all
 * listed teams on a worker. For the latter, the page copies the teams into a Run, hands it to the
 * Job and raises the event that wakes the worker. The Job posts begin, step and end messages to a
 * message window, whose handler drives the progress dialog and refills the list. The run number in
 * each message keeps a replaced run from showing anything.
 */
#include "CMLBPPRosters.h"

#include <QStringList>

#include <mutex>
#include <utility>

#include "CMLBRosterProgressDlg.h"
#include "CZLEventNotifyImpl.h"
#include "CZLThread.h"
#include "MLBGridRules.h"
#include "MLBPageRules.h"
#include "PageHelpers.h"
#include "RecordSetDocument.h"
#include "TrackedChange.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/sync.h"
#include "platform/variant.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{108, 120, 122, 121};
const QString kCaption = QStringLiteral("MLB Rosters");

// The run's posts to the page's window: wParam is the run's number.
constexpr UINT WM_ROSTER_RUN_BEGIN = WM_APP + 1;  // lParam the number of teams
constexpr UINT WM_ROSTER_RUN_STEP = WM_APP + 2;
constexpr UINT WM_ROSTER_RUN_END = WM_APP + 3;  // lParam a RunResult the page takes

// Holds the TMIDs of the teams that failed. It is allocated on the worker and changes owner with
// the end message.
struct RunResult {
  QStringList failures;
};

// The page's own event source; the download event is its target.
class Notifier : public platform::ComObjectRoot<Notifier>, public CZLEventNotifyImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLEventNotifyEx2>(), Interface<IZLEventNotifyEx>(), Interface<IZLEventNotify>()};
    return map;
  }
};

}  // namespace

// One "Get All Rosters": what the job needs, copied when it starts, so the
// job never reads the page.
struct CMLBPPRosters::Run {
  WPARAM number = 0;
  std::vector<std::pair<QString, QString>> teams;  // (TMID, MLBID) in combo order
  ComPtr<IMLBDriver> driver;
  HWND window = nullptr;
  // Set from the page while the worker reads it between teams, hence atomic. The other fields are
  // filled before the run is handed over and not changed afterwards.
  std::atomic<bool> cancel{false};
};

// The download job, called on the worker when the download event is set.
class CMLBPPRosters::Job {
 public:
  void UseEvent(HANDLE event) { event_ = event; }
  // Leaves the run for the next Execute, replacing one that was not yet picked up. It has to come
  // before the event is raised, or the worker may wake, find nothing and return.
  void Prepare(std::shared_ptr<Run> run) {
    std::lock_guard<std::mutex> guard(lock_);
    next_ = std::move(run);
  }

  bool Execute() {
    // Reset before next_ is taken: a reset after the take could wipe out the signal for a run
    // prepared in between.
    if (event_) ResetEvent(event_);
    std::shared_ptr<Run> run;
    {
      // The lock covers only the move, so Prepare does not wait for downloads. The move also
      // empties next_, so one run is not executed twice.
      std::lock_guard<std::mutex> guard(lock_);
      run = std::move(next_);
    }
    if (!run) return true;
    if (!run->driver) return false;
    PostMessageW(run->window, WM_ROSTER_RUN_BEGIN, run->number,
                 static_cast<LPARAM>(run->teams.size()));
    auto result = std::make_unique<RunResult>();
    for (const auto& [team, club] : run->teams) {
      // Checked between teams, so a download under way finishes first. A cancelled run still posts
      // its end message below.
      if (run->cancel.load()) break;
      const Bstr clubId(club.toStdU16String());
      const Bstr teamId(team.toStdU16String());
      // A failed team is noted and the loop goes on. The step is posted either way, so an
      // uncancelled run posts as many steps as it announced teams.
      if (FAILED(run->driver->DownloadRoster(clubId.Get(), teamId.Get())))
        result->failures.push_back(team);
      PostMessageW(run->window, WM_ROSTER_RUN_STEP, run->number, 0);
    }
    // A page that is gone takes nothing: the result is freed here.
    platform::PostMessageOwned(run->window, WM_ROSTER_RUN_END, run->number, result);
    return true;
  }

 private:
  // Guards next_, which the page writes and the worker takes. event_ is set before the worker is
  // started.
  std::mutex lock_;
  std::shared_ptr<Run> next_;
  HANDLE event_ = nullptr;
};

// The window the runs post to; its id is never reused, so a run that
// outlives the page posts nowhere.
class CMLBPPRosters::Window : public platform::MessageWindow {
 public:
  explicit Window(CMLBPPRosters& page) : page_(page) {}
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    return page_.OnRunMessage(message, wParam, lParam);
  }

 private:
  CMLBPPRosters& page_;
};

ListPageLayout CMLBPPRosters::Layout() {
  return RostersLayout(mlb_page_kind::kRosters, IDC_MLB_ROSTERS_LIST, IDC_MLB_ROSTERS_ADD,
                       IDC_MLB_ROSTERS_DELETE, kCaption);
}

CMLBPPRosters::CMLBPPRosters()
    : CRosterListPage(ThisModule(), kResources, Layout(),
                      RosterPageIds{.league = IDC_MLB_ROSTERS_LEAGUE,
                                    .team = IDC_MLB_ROSTERS_TEAM,
                                    .list = IDC_MLB_ROSTERS_LIST,
                                    .add = IDC_MLB_ROSTERS_ADD,
                                    .remove = IDC_MLB_ROSTERS_DELETE,
                                    .get = IDC_MLB_ROSTERS_GET,
                                    .getAll = IDC_MLB_ROSTERS_GET_ALL,
                                    .getNeedsTeam = true,
                                    .deleteAll = IDC_MLB_ROSTERS_DELETE_ALL,
                                    .everyLeagueHasAddresses = true,
                                    .clubField = u"MLBID"}) {
  Grid().SetEditorTable(MLBPageEditors());
}

CMLBPPRosters::~CMLBPPRosters() {
  progress_.reset();
  // The window goes before the worker is stopped: what a run still posts
  // reaches nothing.
  window_.reset();
  StopWorker();
}

CMLBRosterProgressDlg* CMLBPPRosters::ProgressDialog() const { return progress_.get(); }

// S_OK means that the driver is not null. E_POINTER covers an empty object list, a null first
// object and one that does not offer the interface.
HRESULT CMLBPPRosters::Driver(ComPtr<IMLBDriver>& driver) const {
  driver.Reset();
  const auto& objects = Objects();
  if (objects.empty() || !objects.front() ||
      FAILED(objects.front()->QueryInterface(IID_IMLBDriver, driver.ReleaseAndGetVoidAddressOf())) ||
      !driver)
    return E_POINTER;
  return S_OK;
}

void CMLBPPRosters::ShowFailure(const QString& text) {
  CheckGuiThread();
  MessageBoxW(PageWindow(), text.toStdU16String().c_str(), u"Download Failed",
              MB_OK | MB_ICONERROR);
}

// Only counts calls made off the GUI thread; the caller goes on regardless.
void CMLBPPRosters::CheckGuiThread() {
  if (!platform::IsGuiThread()) ++offGuiCalls_;
}

// The caller waits here until the download is done. The club id comes from TeamClubArray at the
// combo's position and goes first, the TMID second. A failed download is shown to the user and
// still answers S_OK.
HRESULT CMLBPPRosters::OnGetRoster() {
  ComPtr<IMLBDriver> driver;
  if (FAILED(Driver(driver))) return E_POINTER;
  if (TeamIndex < 0 || TeamIndex >= static_cast<int>(TeamClubArray.size())) return S_OK;
  const QString team = SelectedTeam();
  const Bstr club(TeamClubArray[static_cast<size_t>(TeamIndex)].toStdU16String());
  const Bstr teamId(team.toStdU16String());
  const HRESULT hr = driver->DownloadRoster(club.Get(), teamId.Get());
  if (FAILED(hr)) {
    ShowFailure(QStringLiteral("League Roster download failed. Failed to download the team roster "
                               "page for TeamID %1.")
                    .arg(team));
    return S_OK;
  }
  FillList();
  return S_OK;
}

// Cancels the current run and ends its thread. After a normal stop the worker, job and event are
// kept and started again by the next OnGetAllRosters; after S_FALSE they are dropped and built
// anew there.
void CMLBPPRosters::StopWorker() {
  if (!worker_ || !worker_->ThreadHandle()) return;
  // The run leaves its loop after the team it is fetching.
  if (run_) run_->cancel = true;
  if (worker_->Stop() == S_FALSE) {
    // Abandoned (and logged): it keeps its wait list and its run and ends
    // by itself; the next run gets a worker of its own.
    worker_.reset();
    job_.reset();
    downloadEvent_ = nullptr;
  }
}

// Returns without waiting for the downloads; their outcome arrives through OnRunMessage. The old
// run is stopped first, then the worker, notifier, window and dialog are made ready, and only then
// is the new run handed over and the event raised.
HRESULT CMLBPPRosters::OnGetAllRosters() {
  StopWorker();
  ComPtr<IMLBDriver> driver;
  if (FAILED(Driver(driver))) return E_POINTER;
  if (TeamIndex < 0) return S_OK;
  if (!worker_) {
    worker_ = std::make_unique<CZLThread>();
    worker_->SetName(u"MLB roster download");
    job_ = std::make_shared<Job>();
    downloadEvent_ = worker_->AddWaitEvent(job_, &Job::Execute, nullptr, nullptr, TRUE, FALSE);
    if (!downloadEvent_) {
      worker_.reset();
      job_.reset();
      return E_OUTOFMEMORY;
    }
    // Has to be known before Start, since Execute resets this event on the worker.
    job_->UseEvent(downloadEvent_);
  }
  if (!notifier_) {
    const HRESULT hr = platform::MakeComObject<Notifier>(&notifier_);
    if (FAILED(hr)) return hr;
  }
  // The notifier outlives a worker that was dropped, so its earlier target is removed before the
  // current event is set.
  notifier_->ClearNotify();
  HRESULT hr = notifier_->SetNotifyEvent(downloadEvent_);
  if (FAILED(hr)) return hr;
  if (!worker_->Start(INFINITE)) return E_FAIL;
  // Needed before the Run is built, which copies the window's handle.
  if (!window_) {
    window_ = std::make_unique<Window>(*this);
    if (!window_->Create()) {
      window_.reset();
      return E_FAIL;
    }
  }
  if (!progress_)
    progress_ = std::make_unique<CMLBRosterProgressDlg>([this] {
      // Looks at run_ when called, not when the dialog is created, so a dialog kept from an
      // earlier run cancels the current one.
      if (run_) run_->cancel = true;
    });

  auto run = std::make_shared<Run>();
  // Messages of run 1 that are still queued fail the number test once run 2 is current.
  run->number = run_ ? run_->number + 1 : 1;
  // Stops at the shorter array, so k is valid in both.
  for (size_t k = 0; k < TeamIdArray.size() && k < TeamClubArray.size(); ++k)
    run->teams.emplace_back(TeamIdArray[k], TeamClubArray[k]);
  run->driver = driver;
  run->window = window_->Hwnd();
  // The page keeps its own share, because it needs the number and the cancel flag after the job
  // has taken the run.
  run_ = run;
  job_->Prepare(std::move(run));
  notifier_->ClearEvents();
  return notifier_->RaiseEvent(0, nullptr, nullptr);
}

LRESULT CMLBPPRosters::OnRunMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<RunResult> result;
  // Taken over before the number test, so the result of a replaced run is freed on the early
  // return.
  if (message == WM_ROSTER_RUN_END) result.reset(reinterpret_cast<RunResult*>(lParam));
  // A run that was replaced shows nothing more.
  if (!run_ || wParam != run_->number || !progress_) return 0;
  CheckGuiThread();
  switch (message) {
    case WM_ROSTER_RUN_BEGIN:
      progress_->Begin(static_cast<int>(lParam));
      break;
    case WM_ROSTER_RUN_STEP:
      progress_->Step();
      break;
    case WM_ROSTER_RUN_END:
      progress_->End();
      ++runsEnded_;
      // One box for the whole run, shown after the progress has ended: failed teams 5 and 9 read
      // "5, 9".
      if (result && !result->failures.isEmpty())
        ShowFailure(QStringLiteral("An error occurred while attempting to download rosters. Failed "
                                   "to download the roster for TeamID %1.")
                        .arg(result->failures.join(QStringLiteral(", "))));
      // Also done after failures or a cancel, since other teams may have been fetched by then.
      FillList();
      break;
    default:
      break;
  }
  return 0;
}

// Deletes for the chosen league. With no driver or no league, a Yes ends with S_OK and nothing
// done, while a failure to build the text or the command is returned.
HRESULT CMLBPPRosters::OnDeleteAllRosters() {
  if (MessageBoxW(PageWindow(), u"Are you sure you want to delete all rosters?", u"Delete Rosters?",
                  MB_YESNO | MB_ICONQUESTION) != IDYES)
    return S_OK;
  ComPtr<IMLBDriver> driver;
  if (FAILED(Driver(driver)) || LeagueIndex < 0) return S_OK;
  QString text;
  HRESULT hr = mlb_rosters::DeleteRostersText(SelectedLeague(), text);
  if (FAILED(hr)) return hr;
  CLSID clsid{};
  ComPtr<IZLCACommand> command;
  // The command class is looked up by its ProgID at run time; if it is not registered, the method
  // ends here, before anything is deleted.
  if (FAILED(CLSIDFromProgID(u"ZKiv2.Command", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                              command.ReleaseAndGetVoidAddressOf())) ||
      !command)
    return E_POINTER;
  hr = command->put_CommandText(Bstr(text.toStdU16String()).Get());
  if (FAILED(hr)) return hr;
  Bstr mime;
  // A plain VARIANT has no destructor, so it is initialised before the call and cleared after it,
  // which frees what the driver put there.
  VARIANT answer;
  VariantInit(&answer);
  // A failed delete is not reported: the list shows what is left.
  driver->ExecuteCommand(command.Get(), mime.Out(), &answer);
  VariantClear(&answer);
  FillList();
  return S_OK;
}

// Uses the same form as AppendNewPlayer, so stored and new players are tracked by one field
// layout; the action is passed on unchanged.
HRESULT CMLBPPRosters::AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                                          const std::vector<QString>& values) {
  return AppendTrackedPlayer(document, mlb_rosters::RostersForm(), action, values);
}

HRESULT CMLBPPRosters::AppendNewPlayer(RecordSetDocument& document,
                                       const std::vector<QString>& values) {
  return AppendTrackedNewPlayer(document, mlb_rosters::RostersForm(), values);
}
