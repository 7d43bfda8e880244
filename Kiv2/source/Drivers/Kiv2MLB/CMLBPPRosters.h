// CMLBPPRosters: the MLB driver's "Rosters" page, the players of one team of
// one league. "Get Roster" has the driver download the selected team's
// roster; "Get All Rosters" downloads every team of the league on the page's
// own worker thread behind the "Downloading Rosters" window: the run works
// on a copy of the league's teams taken when it starts, and everything it
// shows (progress, failures, the refilled list) reaches the page as posted
// messages, handled on the user-interface thread. "Delete All Rosters"
// deletes the players of every team of the league. Apply writes each
// changed, removed or new player in the tracked form.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "CRosterListPage.h"
#include "Kiv2MLB.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/window.h"

class CMLBRosterProgressDlg;
class CZLThread;

constexpr int IDC_MLB_ROSTERS_GET = 1001;
constexpr int IDC_MLB_ROSTERS_GET_ALL = 1002;
constexpr int IDC_MLB_ROSTERS_DELETE_ALL = 1003;
constexpr int IDC_MLB_ROSTERS_ADD = 1009;
constexpr int IDC_MLB_ROSTERS_DELETE = 1010;
constexpr int IDC_MLB_ROSTERS_TEAM = 219;
constexpr int IDC_MLB_ROSTERS_LEAGUE = 222;
constexpr int IDC_MLB_ROSTERS_LIST = 232;

class CMLBPPRosters : public platform::ComObjectRoot<CMLBPPRosters>, public CRosterListPage {
 public:
  CMLBPPRosters();
  ~CMLBPPRosters() override;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  HRESULT OnGetRoster() override;
  HRESULT OnGetAllRosters() override;
  HRESULT OnDeleteAllRosters() override;

  // The progress window, once a run has made it.
  CMLBRosterProgressDlg* ProgressDialog() const;
  // For tests: how the run's calls that touch widgets were made, and how
  // many runs have ended.
  int WidgetCallsOffGuiThread() const { return offGuiCalls_.load(); }
  int RunsEnded() const { return runsEnded_; }

 private:
  class Job;
  struct Run;
  class Window;

  HRESULT Driver(platform::ComPtr<IMLBDriver>& driver) const;
  // The run's posts to the page.
  LRESULT OnRunMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CheckGuiThread();
  // Stops the worker (its run asked to cancel first); a worker that does
  // not stop in time is left to end by itself and replaced.
  void StopWorker();
  void ShowFailure(const QString& text);
  HRESULT AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                             const std::vector<QString>& values) override;
  HRESULT AppendNewPlayer(RecordSetDocument& document, const std::vector<QString>& values) override;

  std::unique_ptr<CZLThread> worker_;
  std::shared_ptr<Job> job_;
  platform::ComPtr<IZLEventNotify> notifier_;
  HANDLE downloadEvent_ = nullptr;  // owned by the worker's wait entry
  std::shared_ptr<Run> run_;        // the run going now, or the last one
  std::unique_ptr<Window> window_;
  std::unique_ptr<CMLBRosterProgressDlg> progress_;
  std::atomic<int> offGuiCalls_{0};
  int runsEnded_ = 0;
};
