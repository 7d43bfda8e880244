// The desktop program's core without a window: the driver manager with its
// one data driver, the main and the driver stream collections, the 32
// outputs, the command map and the application log; the start-up and close
// sequences, the configuration files with their backups, the driver display,
// the commands list, and the refresh of the outputs on every driver event.
//
// One object on one thread, its home thread: every member runs there, and
// other threads reach it only through its window (RlmxControllerWindow).
// What the operator sees or answers goes through RlmxUserInterface; the
// display state is kept here and read by the observer when it is told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CRLMXOutput.h"
#include "CZLLogFile.h"
#include "CommandMap.h"
#include "GameNoteMessage.h"
#include "IRLMXOutputHost.h"
#include "Kiv2.h"
#include "OutputWriterTable.h"
#include "RlmxConfigPaths.h"
#include "RlmxControllerObserver.h"
#include "RlmxUserInterface.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/types.h"

class RlmxController final : public IRLMXOutputHost {
 public:
  // One row of the commands list: the command's name and its cookie.
  struct CommandRow {
    std::u16string Name;
    LONG Cookie = 0;
  };
  // An exception that ended an output's worker, on its way to the home
  // thread.
  struct WorkerException {
    std::u16string Caption;
    std::u16string Text;
  };

  explicit RlmxController(RlmxUserInterface& ui, RlmxConfigPaths paths = RlmxConfigPaths(),
                          OutputWriterTable writers = DefaultOutputWriters());
  ~RlmxController();
  RlmxController(const RlmxController&) = delete;
  RlmxController& operator=(const RlmxController&) = delete;

  void SetObserver(RlmxControllerObserver* observer) noexcept { observer_ = observer; }

  // ---- Start-up and close ----
  // The program's start-up: log, driver manager, outputs, collections,
  // configuration, the driver's events and the first refresh. S_FALSE when
  // the driver manager cannot be created.
  HRESULT Start(HWND mainWindow, HWND outputsListWindow);
  // Whether the program is to end; runs the close sequence when it is.
  bool RequestClose();
  // The line a start without a data driver logs, for the terminal too.
  std::u16string NoDriverNotice() const;
  // Why the last Start failed, in words (empty when it did not).
  const std::u16string& StartFailure() const noexcept { return startFailure_; }

  // ---- Configuration files ----
  HRESULT GetDriverConfigPaths(std::u16string& path, std::u16string& backup) const;
  HRESULT SaveConfiguration(const std::u16string& mainPath, const std::u16string& driverPath);
  HRESULT LoadConfiguration(const std::u16string& mainPath);
  HRESULT ApplyDriverConfiguration(const std::u16string& path, IKiv2Object* driver);
  void CheckConfigVersion();
  // The system menu's Backup and Restore.
  void Backup();
  void Restore();
  // Restores the main backup and the backup of the driver it names (whose
  // files `path` and `backup` name on return), both or neither; on failure
  // RestoreFailure says which file and which step (and, when the driver file
  // could not be put back, where what it held is kept).
  HRESULT RestoreConfiguration(std::u16string& path, std::u16string& backup);
  const std::u16string& RestoreFailure() const noexcept { return restoreFailure_; }

  // ---- Driver and commands ----
  HRESULT ShowDriverInfo(IKiv2Object* driver);
  // Executes every command and refreshes output `index` (0 to 31) or every
  // open output (-1).
  HRESULT RefreshCommandData(LONG index);
  void OnDriverEvent();
  void ChangeDriver();
  HRESULT OpenDriverConfigurations();
  void AddCommand();
  bool CheckDuplicateCommand(LONG cookie);
  void SelectCommand(int row);
  void DeleteCommand();

  // ---- What the window hands over ----
  void OnOutputText(UINT message, LONG index, const std::u16string& text);
  void OnOutputLog(const std::u16string& text, LONG level);
  LRESULT OnNewGameNote(const GameNoteMessage* note);
  void OnWorkerException(const WorkerException& report);
  // The registered message the outputs' worker exceptions come under.
  UINT WorkerExceptionMessage() const noexcept { return workerExceptionMessage_; }

  // ---- IRLMXOutputHost ----
  std::u16string GetDriverName() override { return driverName_; }
  int RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                           CommandMap* commands) override;
  void ShowErrorBox(const std::u16string& caption, const std::u16string& text) override;

  // ---- State ----
  const RlmxConfigPaths& Paths() const noexcept { return paths_; }
  IKiv2DriverManager* DriverManager() const noexcept { return manager_.Get(); }
  // The manager's first child, null without one.
  platform::ComPtr<IKiv2Object> Driver() const;
  IZLStreams* MainStreams() const noexcept { return mainStreams_.Get(); }
  IZLStreams* DriverStreams() const noexcept { return driverStreams_.Get(); }
  CommandMap& Commands() noexcept { return commands_; }
  // Null before Start created the outputs.
  CRLMXOutput* Output(LONG index) const noexcept;
  // Why the stream the driver file holds for output `index` could not be
  // read (it is kept in the file as it is); empty when nothing of it was
  // left unread.
  std::u16string UnreadOutput(LONG index) const;
  size_t OutputCount() const noexcept { return outputs_.size(); }
  CZLLogFile& ApplicationLog() noexcept { return log_; }

  bool SaveDriverConfig = true;
  bool SaveMainConfig = true;
  bool Closing = false;
  bool AbortStartup = false;
  bool ConfirmClose = true;
  // Auto-Display Game Notes (on) or Preview Game Note Before Displaying.
  bool AutoDisplayNotes = true;

  const std::u16string& DriverDescription() const noexcept { return description_; }
  IPicture* DriverIcon() const noexcept { return icon_.Get(); }
  bool DriverConfigurationsEnabled() const noexcept { return driverConfigEnabled_; }
  const std::vector<CommandRow>& CommandRows() const noexcept { return rows_; }
  int SelectedCommand() const noexcept { return selectedRow_; }
  bool DeleteCommandEnabled() const noexcept { return deleteEnabled_; }

  // The program version the configuration is written with.
  static std::u16string Version();

 private:
  void OpenApplicationLog();
  void Log(const std::u16string& text);
  // "Relaymark 4000 <version> <what>; data root "<folder>"."
  std::u16string RunLine(std::u16string_view what) const;
  HRESULT CreateDriverManager();
  // A new, empty stream collection; null on failure.
  static HRESULT CreateStreamCollection(platform::ComPtr<IZLStreams>& streams);
  void CreateOutputs(HWND mainWindow, HWND outputsListWindow);
  void CreateDataFolder();
  HRESULT RegisterDriverEvents();
  // Writes one configuration file, remembering it when the write fails.
  HRESULT SaveFile(IZLStreams* streams, const std::u16string& path);
  // Loads the main file, else its backup, saying what failed.
  void LoadMainOrBackup();
  // "The configuration file "<path>" could not be loaded: <cause>; a copy of
  // it is kept as "<copy>"." for a file there that failed to load with `hr`.
  std::u16string LoadFailure(const std::u16string& path, HRESULT hr) const;
  // What went wrong at the start-up, in the log and before the operator.
  void Report(const std::u16string& text);
  std::u16string BackupDriverType() const;
  // Executes the entry's command and loads the answer into its document.
  HRESULT ExecuteEntry(IKiv2Object* driver, LONG cookie);
  void RefreshOutputs(LONG cookie, LONG index);
  // The entry an EVENT_QUERY_CHANGED names: by the command object, or by the
  // cookie when the parameter is an integer. 0 when none.
  bool FindEventEntry(const VARIANT& parameter, LONG& cookie);
  void FillCommandRows();
  // Binds and opens the driver collection's streams.
  void ApplyOutputStreams();
  // Puts what the run holds into the main and the driver collections as
  // the files are written; S_FALSE (the driver collection left as it is)
  // without a driver.
  HRESULT FillConfiguration(IZLStreams* main, IZLStreams* driver);
  // The two files' content as this run would write them now, without what
  // was kept unread; empty where it cannot be had.
  void CurrentConfiguration(std::u16string& main, std::u16string& driver);
  // After a file of `path` loaded into `streams`: names in the log each part
  // it could not read (kept to be written back as it was), and holds the
  // file unless the operator changes it. In the main file (`main`) a name
  // the program does not know is such a part too.
  void NoteUnreadParts(IZLStreams* streams, const std::u16string& path, bool main);
  void Notify(void (RlmxControllerObserver::*member)());

  RlmxUserInterface& ui_;
  RlmxControllerObserver* observer_ = nullptr;
  RlmxConfigPaths paths_;
  OutputWriterTable writers_;
  UINT workerExceptionMessage_ = 0;

  HWND mainWindow_ = nullptr;
  HWND outputsListWindow_ = nullptr;

  CZLLogFile log_;
  platform::ComPtr<IKiv2DriverManager> manager_;
  platform::ComPtr<IZLStreams> mainStreams_;
  platform::ComPtr<IZLStreams> driverStreams_;
  std::vector<std::unique_ptr<CRLMXOutput>> outputs_;
  CommandMap commands_;

  std::u16string driverName_ = u"(None)";
  std::u16string description_;
  platform::ComPtr<IPicture> icon_;
  bool driverConfigEnabled_ = false;
  std::vector<CommandRow> rows_;
  int selectedRow_ = -1;
  bool deleteEnabled_ = false;
  std::u16string startFailure_;
  // The main file was there but neither it nor its backup could be read:
  // without a driver nothing is written over it.
  bool mainFileUnread_ = false;
  // A file that loaded with parts this run could not read, and a driver file
  // that neither it nor its backup could load, is written over only once the
  // operator changed what it holds: until then a close leaves it as it is.
  // Set while loading; at the end of the start-up the content this run
  // would write then is kept, and the file is written only when the content
  // differs.
  bool holdMainFile_ = false;
  bool holdDriverFile_ = false;
  std::optional<std::u16string> heldMainContent_;
  std::optional<std::u16string> heldDriverContent_;
  // Per output, why its stream in the driver file could not be read.
  std::vector<std::u16string> unreadOutputs_;
  // The file the last SaveConfiguration failed to write (empty when the
  // failure came before a file).
  std::u16string saveFailedFile_;
  std::u16string restoreFailure_;
  // The last restore failed without putting the driver file back.
  bool restoreChangedFiles_ = false;
  // The last restore failed part way and left its journal for the next
  // start to finish.
  bool restoreFinishesAtNextStart_ = false;
};
