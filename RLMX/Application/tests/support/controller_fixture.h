// The controller's test fixture: a fresh data root and registry with the
// core, the sports database, the STATS driver, the stream library, the TCP
// transport, the RTD protocol and the stream kit registered; a controller
// on the test's thread with its window; a user interface that records the
// progress and wait calls and plays the operator in the property frame and
// the driver wizard; every message box answered by a script and recorded;
// loopback listeners for the outputs' TCP streams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "RlmxPlatformUi.h"
#include "kit_registry.h"
#include "output_fixture.h"
#include "platform/comptr.h"
#include "platform/winuser.h"

namespace rlmx_app_test {

using rlmx_test::kBound;
using rlmx_test::PumpPending;
using rlmx_test::PumpUntil;

std::string U8(std::u16string_view text);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

// Documents whose parse meets a fatal error early on, each with its name.
struct DamagedDocument {
  const char* name;
  std::string bytes;
};
const std::vector<DamagedDocument>& DamagedDocuments();
// The copies kept beside `file` of its damaged forms, in name order.
std::vector<std::filesystem::path> DamagedCopies(const std::filesystem::path& file);

// A part of a configuration file the program cannot use, made by one
// change to the files ControllerFixture::WriteThreeOutputConfiguration
// writes.
struct UnreadPart {
  const char* name;
  bool mainFile;  // the main file, else the STATS driver's file
  // The change: the first match of `pattern` (std::regex) becomes
  // `replacement`; `undo` is the pattern that takes it back.
  const char* pattern;
  const char* replacement;
  const char* undo;
  const char* undone;
  // Selects the unread element in that file.
  const char16_t* xpath;
  // The log line's words after "In the configuration file "<file>", ".
  std::string logged;
  // The output whose stream it is (the row says so), else -1.
  LONG output;
};
const std::vector<UnreadPart>& UnreadParts();
// `text` with the first match of `pattern` replaced; empty when nothing
// matched.
std::string ReplaceOnce(const std::string& text, const char* pattern, const char* replacement);
// The XML of each element `xpath` selects in `file`, in document order.
std::vector<std::string> ElementsXml(const std::filesystem::path& file, const char16_t* xpath);

// The program's data folder under a data root.
std::filesystem::path ProgramDataFolder(const std::filesystem::path& home);
// A new driver object of the module registered under `progId`.
platform::ComPtr<IKiv2Object> NewDriver(const char16_t* progId);

// The user interface of the tests: the platform's boxes (answered by the
// fixture's responder), the progress and wait calls recorded, and the frame
// and the wizard played by the test when it set them.
class TestUi : public RlmxPlatformUi {
 public:
  using Frame = std::function<HRESULT(const std::u16string& caption, IUnknown* object)>;
  using Wizard = std::function<HRESULT(IKiv2Wizard** wizard)>;

  // A notice is a box the script records (and need not answer).
  void Tell(const std::u16string& text, const std::u16string& caption, UINT type) override {
    calls.push_back("Tell");
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), type);
  }
  void BeginProgress() override { calls.push_back("BeginProgress"); }
  void StepProgress() override { calls.push_back("StepProgress"); }
  void EndProgress() override { calls.push_back("EndProgress"); }
  void BeginWait() override {
    calls.push_back("BeginWait");
    RlmxPlatformUi::BeginWait();
  }
  void EndWait() override {
    calls.push_back("EndWait");
    RlmxPlatformUi::EndWait();
  }
  HRESULT ShowPropertyFrame(HWND owner, UINT x, UINT y, const std::u16string& caption,
                            ULONG objectCount, IUnknown** objects, ULONG pageCount,
                            const CLSID* pages, LCID locale) override;
  HRESULT CreateDriverWizard(IKiv2Wizard** wizard) override;

  std::vector<std::string> calls;
  // Unset: the platform's own.
  Frame frame;
  Wizard wizard;
  int frames = 0;
};

// A wizard that answers the chosen driver, or S_FALSE without one.
platform::ComPtr<IKiv2Wizard> MakeWizard(platform::ComPtr<IKiv2Object> chosen);

// Answers every box by its text and records it.
class BoxScript {
 public:
  BoxScript();
  ~BoxScript();
  BoxScript(const BoxScript&) = delete;
  BoxScript& operator=(const BoxScript&) = delete;

  // The next box whose text contains `part` gets `answer`; entries are used
  // once, in order. A box without an entry gets the answer that changes
  // nothing.
  void Answer(const std::u16string& part, int answer);
  std::vector<platform::MessageBoxRequest> Boxes() const;
  size_t Count() const;
  void Clear();

 private:
  int Respond(const platform::MessageBoxRequest& request);

  mutable std::mutex lock_;
  std::vector<std::pair<std::u16string, int>> answers_;
  std::vector<platform::MessageBoxRequest> boxes_;
  platform::MessageBoxResponder previous_;
};

// A listening socket on 127.0.0.1 whose connections the test accepts.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t Port() const { return port_; }
  // A connection accepted within the bound, or -1. Kept and closed here.
  int Accept(std::chrono::milliseconds bound = kBound);
  // Whether the peer of `fd` closed within the bound (reads and drops what
  // arrives meanwhile).
  static bool WaitClosed(int fd, std::chrono::milliseconds bound = kBound);
  // What arrived on `fd` until `done` holds or the bound passes.
  static std::string ReceiveUntil(int fd, const std::function<bool(const std::string&)>& done,
                                  std::chrono::milliseconds bound = kBound);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

// Records what the controller tells its observer.
class RecordingObserver : public RlmxControllerObserver {
 public:
  void OutputText(UINT message, LONG index, const std::u16string& text) override {
    texts.push_back({message, index, text});
  }
  void NewGameNote(const GameNoteMessage& note) override { notes.push_back(note); }
  void Closed() override { ++closed; }
  void CommitControls() override {
    ++commits;
    if (onCommit) onCommit();
  }

  struct Text {
    UINT message;
    LONG index;
    std::u16string text;
  };
  std::vector<Text> texts;
  std::vector<GameNoteMessage> notes;
  int closed = 0;
  int commits = 0;
  // Runs when a save begins.
  std::function<void()> onCommit;
};

class ControllerFixture : public zls_kit::KitRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new controller (the previous one destroyed) with a fresh user
  // interface and window; `writers` for the outputs.
  void NewController(OutputWriterTable writers = DefaultOutputWriters());
  void DestroyController();
  HRESULT Start();

  std::filesystem::path DataFolder() const;
  std::filesystem::path MainFile() const { return DataFolder() / "RLMXConfig.xml"; }
  std::filesystem::path MainBackup() const { return DataFolder() / "RLMXConfigBackup.xml"; }
  std::filesystem::path StatsFile() const { return DataFolder() / "RLMXSTATSConfig.xml"; }
  std::filesystem::path StatsBackup() const { return DataFolder() / "RLMXSTATSConfigBackup.xml"; }
  std::filesystem::path LogFile() const { return DataFolder() / "ApplicationLog.txt"; }
  void MakeDataFolder() const;

  static platform::ComPtr<IKiv2Object> NewStatsDriver();
  // The test module's fake driver, its module registered first.
  static platform::ComPtr<IFakeDriver> NewFakeDriver();
  // Installs the driver as the manager's only child of a started controller
  // and connects it, as a load does.
  void InstallDriver(IKiv2Object* driver);
  // The controller started on a data root that has its data folder, with a
  // new STATS driver installed; the driver (none when a step failed).
  platform::ComPtr<IKiv2Object> StartWithNewStatsDriver();
  // Add Command with the frame copying `prepared` into the new command.
  void AddCommandCopying(IZLCACommand* prepared);
  // The games of a league, as the scores commands read them.
  static platform::ComPtr<IZLCACommand> ScoresCommand(const char16_t* name = u"Scores",
                                                     const char16_t* league = u"1");
  // The stream of output `index` made a TCP client of 127.0.0.1:port (no
  // receiving) with the given output settings.
  void MakeTcpOutput(LONG index, uint16_t port, LONG holdTime = 99,
                     const std::u16string& command = u"Scores");
  // The stream of output `index` on the kit's transport A with the given
  // output settings.
  void MakeKitOutput(LONG index, LONG holdTime = 99, const std::u16string& command = u"Scores");
  void SetSetting(LONG index, const char16_t* key, const VARIANT& value);
  // Stores a record-set document through the driver's own import, from
  // another thread as the feed does.
  HRESULT Import(IKiv2Object* driver, const std::string& document);
  // The games (COMPID) output `index` holds in its records.
  std::vector<std::u16string> Games(LONG index);
  std::string LogText() const { return ReadFile(LogFile()); }
  // Lines of the application log that contain `part`.
  size_t LogLines(const std::string& part) const;

  // A configuration on disk: a controller started on the data root gets a
  // new STATS driver, `configure` adds what the case needs, both files are
  // saved, and the controller goes. The driver is connected while
  // `configure` runs.
  void WriteStatsConfiguration(const std::function<void(IKiv2Object* driver)>& configure = {});
  // The STATS driver with the command "Scores" and outputs 2, 4 and 7 on the
  // kit's transport (kThreeOutputs), written to both files.
  void WriteThreeOutputConfiguration();
  static constexpr LONG kThreeOutputs[] = {2, 4, 7};
  static void CopyToBackups(const std::filesystem::path& from, const std::filesystem::path& to);

  // Two teams and games 5001 and 5002 of league 1 with the given scores.
  static std::string FixtureRows(int home5001 = 4, int home5002 = 2);
  static std::string ScoreChange(int game, int home);

  std::unique_ptr<TestUi> ui;
  std::unique_ptr<RlmxController> controller;
  std::unique_ptr<RlmxControllerWindow> window;
  RecordingObserver observer;
  BoxScript boxes;
  int closeHandlerCalls = 0;
  int imports = 0;
};

}  // namespace rlmx_app_test
