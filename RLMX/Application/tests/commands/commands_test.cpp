// The operator's commands on the Driver page: the driver display, Add and
// Delete Command, Change Driver, Driver Configurations, Backup and Restore.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

#include "ApplicationConstants.h"
#include "FakeDriver.h"
#include "RlmxRestoreJournal.h"
#include "controller_fixture.h"
#include "platform/atomicfile.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

class OperatorCommands : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    driver = StartWithNewStatsDriver();
    ASSERT_TRUE(driver);
  }

  std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (const auto& row : controller->CommandRows()) names.push_back(U8(row.Name));
    return names;
  }

  // A frame that only names the new command.
  void NameInFrame(const char16_t* name) {
    std::u16string text(name);
    ui->frame = [text](const std::u16string&, IUnknown* object) {
      ComPtr<IZLCACommand> command;
      HRESULT hr = object->QueryInterface(IID_IZLCACommand, command.ReleaseAndGetVoidAddressOf());
      if (FAILED(hr)) return hr;
      return text.empty() ? S_OK : command->put_Name(Bstr(text).Get());
    };
  }

  ComPtr<IKiv2Object> driver;
};

TEST_F(OperatorCommands, ShowDriverInfoFillsTheDisplayAndANullDriverIsRefused) {
  AddCommandCopying(ScoresCommand().Get());
  EXPECT_EQ(controller->ShowDriverInfo(driver.Get()), S_OK);
  EXPECT_EQ(U8(controller->GetDriverName()), "STATS");
  EXPECT_FALSE(controller->DriverDescription().empty());
  EXPECT_TRUE(controller->DriverIcon());
  EXPECT_TRUE(controller->DriverConfigurationsEnabled());
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Scores"}));
  EXPECT_EQ(controller->ShowDriverInfo(nullptr), E_POINTER);
}

TEST_F(OperatorCommands, ADriverWhoseImageIsNoIconChangesOnlyTheTexts) {
  AddCommandCopying(ScoresCommand().Get());
  IPicture* icon = controller->DriverIcon();
  ASSERT_TRUE(icon);
  ComPtr<IFakeDriver> fake = NewFakeDriver();
  ASSERT_TRUE(fake);
  ComPtr<IFakeDriverControl> control;
  ASSERT_EQ(fake->QueryInterface(IID_IFakeDriverControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(control->SetBitmapImage(VARIANT_TRUE), S_OK);
  EXPECT_EQ(controller->ShowDriverInfo(fake.Get()), E_FAIL);
  EXPECT_EQ(U8(controller->GetDriverName()), "FakeDriver");
  EXPECT_EQ(U8(controller->DriverDescription()), "Fake driver for tests");
  EXPECT_EQ(controller->DriverIcon(), icon);
  EXPECT_TRUE(controller->DriverConfigurationsEnabled());
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Scores"}));
}

TEST_F(OperatorCommands, AddedNamesAreMadeUniqueAndEachIsAdvisedAndRefreshed) {
  AddCommandCopying(ScoresCommand(u"Scores", u"1").Get());
  AddCommandCopying(ScoresCommand(u"Scores", u"8").Get());
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Scores", "Scores_1"}));
  ASSERT_EQ(controller->Commands().size(), 2u);
  for (const auto& [cookie, entry] : controller->Commands()) {
    EXPECT_TRUE(entry.ResultDocument) << cookie;  // the refresh made it
    EXPECT_EQ(driver->UnadviseQuery(cookie), S_OK) << cookie;
  }
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(OperatorCommands, ADuplicateTextIsReportedAndNotKept) {
  ComPtr<IZLCACommand> prepared = ScoresCommand();
  AddCommandCopying(prepared.Get());
  AddCommandCopying(prepared.Get());
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Scores"}));
  EXPECT_EQ(controller->Commands().size(), 1u);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(U8(shown[0].text),
            "The command that has been created matches the command:\n\nScores\n\nCommand was not "
            "created since multiple commands of the same type are not needed.\n");
  EXPECT_EQ(U8(shown[0].caption), "Relaymark 4000");
  EXPECT_EQ(shown[0].type, MB_OK);
}

TEST_F(OperatorCommands, AFailedFrameAnEmptyNameOrARefusedAdviseAddNothing) {
  ui->frame = [](const std::u16string&, IUnknown*) { return E_FAIL; };
  controller->AddCommand();
  NameInFrame(u"");
  controller->AddCommand();
  ASSERT_EQ(driver->put_Enabled(VARIANT_FALSE), S_OK);
  NameInFrame(u"Scores");
  controller->AddCommand();
  ASSERT_EQ(driver->put_Enabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(ui->frames, 3);
  EXPECT_TRUE(controller->CommandRows().empty());
  EXPECT_TRUE(controller->Commands().empty());
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(OperatorCommands, DeleteTakesTheSelectedRowOnly) {
  AddCommandCopying(ScoresCommand(u"A", u"1").Get());
  AddCommandCopying(ScoresCommand(u"B", u"8").Get());
  AddCommandCopying(ScoresCommand(u"C", u"18").Get());
  controller->SelectCommand(5);
  EXPECT_FALSE(controller->DeleteCommandEnabled());
  controller->DeleteCommand();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"A", "B", "C"}));

  const LONG cookie = controller->CommandRows()[1].Cookie;
  controller->SelectCommand(1);
  EXPECT_TRUE(controller->DeleteCommandEnabled());
  controller->DeleteCommand();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(controller->DeleteCommandEnabled());
  EXPECT_EQ(controller->Commands().Find(cookie), nullptr);
  EXPECT_EQ(driver->UnadviseQuery(cookie), S_FALSE);
}

TEST_F(OperatorCommands, ChangeDriverThatEndsEarlyChangesNothing) {
  AddCommandCopying(ScoresCommand().Get());
  // Change Driver saves first; what it writes is the state before.
  std::u16string path, backup;
  controller->GetDriverConfigPaths(path, backup);
  ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), path), S_OK);
  const std::string mainBefore = ReadFile(MainFile());
  const std::string driverBefore = ReadFile(StatsFile());

  // No wizard registered (the core registers one: its ProgID goes, so no
  // real dialog is made here); a wizard cancelled; the same driver type
  // chosen.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"ZKiv2.DriverWizard"), ERROR_SUCCESS);
  controller->ChangeDriver();
  EXPECT_EQ(LogLines("The driver wizard (ZKiv2.DriverWizard) could not be created: "), 1u);
  ui->wizard = [](IKiv2Wizard** wizard) { return MakeWizard(nullptr).CopyTo(wizard); };
  controller->ChangeDriver();
  ComPtr<IKiv2Object> other = NewStatsDriver();
  ui->wizard = [other](IKiv2Wizard** wizard) { return MakeWizard(other).CopyTo(wizard); };
  controller->ChangeDriver();

  EXPECT_EQ(controller->Driver().Get(), driver.Get());
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Scores"}));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(closeHandlerCalls, 0);
  EXPECT_TRUE(controller->ConfirmClose);
  EXPECT_EQ(ReadFile(MainFile()), mainBefore);
  EXPECT_EQ(ReadFile(StatsFile()), driverBefore);
}

TEST_F(OperatorCommands, ChangeDriverToAnotherTypeSavesClosesAndNamesTheNewDriver) {
  AddCommandCopying(ScoresCommand().Get());
  ComPtr<IKiv2Object> fake = NewFakeDriver();
  ASSERT_TRUE(fake);
  ui->wizard = [fake](IKiv2Wizard** wizard) { return MakeWizard(fake).CopyTo(wizard); };
  controller->ChangeDriver();

  EXPECT_NE(ReadFile(StatsFile()).find("Scores"), std::string::npos);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);  // no close question
  EXPECT_EQ(U8(shown[0].text),
            "Changing drivers requires a restart of Relaymark 4000.  This application will now "
            "close.");
  EXPECT_EQ(shown[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(closeHandlerCalls, 1);
  EXPECT_EQ(controller->Driver().Get(), fake.Get());
  Kiv2ObjectState state = Kiv2StateConnected;
  ASSERT_EQ(fake->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);
  EXPECT_EQ(U8(controller->GetDriverName()), "FakeDriver");
  EXPECT_TRUE(controller->Commands().empty());
  EXPECT_NE(ReadFile(MainFile()).find("8B51C3B1-6E2F-4D17-A4C9-3F0D2E1B7A01"), std::string::npos)
      << ReadFile(MainFile());
}

TEST_F(OperatorCommands, DriverConfigurationsRefreshOnlyAfterTheFrameSucceeded) {
  AddCommandCopying(ScoresCommand().Get());
  ComPtr<IXMLDOMDocument2> document = controller->Commands().begin()->second.ResultDocument;
  ASSERT_TRUE(document);
  auto stale = [&] {
    Bstr xml;
    document->get_xml(xml.Out());
    return U8(xml.View()).find("Stale") != std::string::npos;
  };
  std::u16string caption;
  ui->frame = [&caption](const std::u16string& text, IUnknown*) {
    caption = text;
    return E_FAIL;
  };
  ASSERT_EQ(document->loadXML(Bstr(u"<Stale/>").Get(), nullptr), S_OK);
  EXPECT_EQ(controller->OpenDriverConfigurations(), E_FAIL);
  EXPECT_TRUE(stale());
  ui->frame = [](const std::u16string&, IUnknown*) { return S_OK; };
  EXPECT_EQ(controller->OpenDriverConfigurations(), S_OK);
  EXPECT_FALSE(stale());
  Bstr name;
  driver->get_Name(name.Out());
  EXPECT_EQ(caption, std::u16string(name.View()));
  // The wait cursor ends with each operation.
  EXPECT_EQ(std::count(ui->calls.begin(), ui->calls.end(), "BeginWait"),
            std::count(ui->calls.begin(), ui->calls.end(), "EndWait"));
}

TEST_F(OperatorCommands, BackupWritesThePrimariesThenCopiesThem) {
  AddCommandCopying(ScoresCommand().Get());
  controller->Backup();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(U8(boxes.Boxes()[0].text), "Configuration file backup successful.");
  EXPECT_EQ(boxes.Boxes()[0].type, MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(ReadFile(MainBackup()), ReadFile(MainFile()));
  EXPECT_EQ(ReadFile(StatsBackup()), ReadFile(StatsFile()));
  EXPECT_FALSE(ReadFile(StatsFile()).empty());

  fs::remove(MainBackup());
  fs::remove(StatsBackup());
  fs::create_directory(MainBackup());
  boxes.Clear();
  controller->Backup();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(U8(boxes.Boxes()[0].text),
            "Relaymark 4000 encountered an error trying to backup the configuration.");
  EXPECT_EQ(boxes.Boxes()[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_FALSE(fs::exists(StatsBackup()));
}

TEST_F(OperatorCommands, RestoreWithoutADriverShownInstallsTheBackupsDriverAndEnds) {
  AddCommandCopying(ScoresCommand().Get());
  controller->Backup();
  DestroyController();
  fs::remove(MainFile());
  fs::remove(StatsFile());
  NewController();
  ASSERT_EQ(Start(), S_OK);
  ASSERT_EQ(U8(controller->GetDriverName()), "(None)");
  boxes.Clear();

  boxes.Answer(u"Restore the configuration", IDYES);
  controller->Restore();
  ASSERT_TRUE(controller->Driver());
  Bstr type;
  controller->Driver()->get_Typename(type.Out());
  EXPECT_EQ(U8(type.View()), "STATS");
  EXPECT_EQ(ReadFile(MainFile()), ReadFile(MainBackup()));
  EXPECT_EQ(ReadFile(StatsFile()), ReadFile(StatsBackup()));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(U8(shown[1].text),
            "Restoration of the Relaymark 4000 configuration was successful. Please restart "
            "Relaymark 4000.");
  EXPECT_EQ(closeHandlerCalls, 1);
  // The close wrote nothing: the primaries are still the backups' copies.
  EXPECT_EQ(ReadFile(MainFile()), ReadFile(MainBackup()));
  EXPECT_EQ(ReadFile(StatsFile()), ReadFile(StatsBackup()));
}

TEST_F(OperatorCommands, RestoreAsksFirstNamingTheBackupsDateAndNoChangesNothing) {
  AddCommandCopying(ScoresCommand().Get());
  controller->Backup();
  // The backup's date, as the question shows it.
  const std::time_t written = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(fs::last_write_time(MainBackup())));
  std::tm local{};
  localtime_r(&written, &local);
  const std::string day = std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) +
                          "/" + std::to_string(local.tm_year + 1900);
  // The primaries differ from the backups from here on.
  const std::string primary = "<Streams/>";
  WriteFile(StatsFile(), primary);
  boxes.Clear();

  // No (and a box nobody answers, as without a window): nothing restored,
  // nothing closed.
  for (int answer : {IDNO, 0}) {
    if (answer != 0) boxes.Answer(u"Restore the configuration", answer);
    controller->Restore();
    EXPECT_EQ(ReadFile(StatsFile()), primary);
    EXPECT_EQ(closeHandlerCalls, 0);
  }
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  const std::string question = U8(shown[0].text);
  EXPECT_EQ(question.rfind("Restore the configuration from the backup of " + day + " at ", 0),
            0u)
      << question;
  EXPECT_NE(question.find("will close"), std::string::npos) << question;

  // Yes: restored, and the program closes.
  boxes.Answer(u"Restore the configuration", IDYES);
  controller->Restore();
  EXPECT_EQ(ReadFile(StatsFile()), ReadFile(StatsBackup()));
  EXPECT_EQ(closeHandlerCalls, 1);
}

// A backup of another driver: the question says whose it is, and the files
// restored are that driver's, beside the main file that names it.
TEST_F(OperatorCommands, RestoreOfAnotherDriversBackupNamesItAndRestoresItsFiles) {
  AddCommandCopying(ScoresCommand().Get());
  controller->Backup();
  InstallDriver(NewFakeDriver().Get());
  ASSERT_EQ(U8(controller->GetDriverName()), "FakeDriver");
  const std::string primary = "<Streams/>";
  WriteFile(StatsFile(), primary);
  boxes.Clear();

  boxes.Answer(u"Restore the configuration", IDYES);
  controller->Restore();
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(U8(shown[0].text)
                .find("The backup is of the STATS driver; the current driver is FakeDriver."),
            std::string::npos)
      << U8(shown[0].text);
  EXPECT_EQ(ReadFile(MainFile()), ReadFile(MainBackup()));
  EXPECT_EQ(ReadFile(StatsFile()), ReadFile(StatsBackup()));
  EXPECT_EQ(closeHandlerCalls, 1);
}

// A restore that fails says which file and which step, in the box and the
// log, and leaves every file as it was.
TEST_F(OperatorCommands, AFailedRestoreNamesItsCauseAndChangesNothing) {
  AddCommandCopying(ScoresCommand().Get());
  controller->Backup();
  const std::string main = ReadFile(MainFile());
  const std::string primary = "<Streams/>";
  WriteFile(StatsFile(), primary);
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* cause;
  };
  const std::string stats = ReadFile(StatsBackup());
  const Case cases[] = {
      {"driver backup missing", [&] { fs::remove(StatsBackup()); },
       "RLMXSTATSConfigBackup.xml\" could not be read"},
      // Found before either file is replaced.
      {"main file cannot be written",
       [&] {
         WriteFile(StatsBackup(), stats);
         fs::remove(MainFile());
         fs::create_directory(MainFile());
       },
       "RLMXConfig.xml\" could not be set aside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    boxes.Clear();
    boxes.Answer(u"Restore the configuration", IDYES);
    controller->Restore();
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 2u);
    const std::string text = U8(shown[1].text);
    EXPECT_EQ(text.rfind("Relaymark 4000 encountered an error trying to restore the "
                         "configuration.",
                         0),
              0u);
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    EXPECT_EQ(LogLines(c.cause), 1u) << LogText();
    EXPECT_EQ(ReadFile(StatsFile()), primary);
    if (!fs::is_directory(MainFile())) {
      EXPECT_EQ(ReadFile(MainFile()), main);
    }
    EXPECT_EQ(closeHandlerCalls, 0);
  }
  fs::remove_all(MainFile());
}

// At the step given, the main file's replacement beside it is taken by a
// folder (what it held waits in g_heldMain) and every atomic write fails
// from then on, as on a full disk: the replacement cannot be renamed over
// the main file, and putting the driver file back cannot be noted in the
// journal.
fs::path g_blockedMain, g_heldMain;
int g_blockMainAt = 0;

void BlockMainAtStep(int step) {
  if (step != g_blockMainAt) return;
  fs::rename(g_blockedMain, g_heldMain);
  fs::create_directory(g_blockedMain);
  platform::SetAtomicWriteFaultForTesting(0);
}

void UnblockMain() {
  platform::SetAtomicWriteFaultForTesting(-1);
  if (!fs::is_directory(g_blockedMain)) return;
  fs::remove(g_blockedMain);
  fs::rename(g_heldMain, g_blockedMain);
}

// Whatever way the case ends, the next one in this process writes again.
struct UnblockMainAtEnd {
  ~UnblockMainAtEnd() {
    RlmxRestoreJournal::SetStepHook(nullptr);
    UnblockMain();
  }
};

// A restore left for the next start to finish: the program closes without
// writing over the partly replaced files (nor does a start that cannot
// finish it either), and the start that can finishes it.
TEST_F(OperatorCommands, ARestoreLeftForTheNextStartIsNeverWrittenOverAndIsFinishedThen) {
  AddCommandCopying(ScoresCommand().Get());
  controller->Backup();
  // What this run would write from here on differs from the backups.
  AddCommandCopying(ScoresCommand(u"B", u"8").Get());
  const std::string primary = "<Streams/>";
  WriteFile(StatsFile(), primary);
  const std::string main = ReadFile(MainFile());
  const std::string backup = ReadFile(StatsBackup());
  g_blockedMain = MainFile().string() + RlmxRestoreJournal::kNewSuffix;
  g_heldMain = DataFolder().parent_path() / "held-main";
  // The copies beside (1, 2), the files set aside (3, 4), the journal (5),
  // the driver file replaced (6), the main file (7).
  g_blockMainAt = 7;
  const UnblockMainAtEnd unblock;
  RlmxRestoreJournal::SetStepHook(&BlockMainAtStep);
  // Whatever blocked the restore has passed by the time the close saves:
  // nothing would keep a save from writing the files.
  observer.onCommit = [] { UnblockMain(); };
  boxes.Clear();
  boxes.Answer(u"Restore the configuration", IDYES);
  controller->Restore();
  RlmxRestoreJournal::SetStepHook(nullptr);
  UnblockMain();

  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  const std::string text = U8(shown[1].text);
  EXPECT_EQ(text.rfind("Relaymark 4000 encountered an error trying to restore the configuration.",
                       0),
            0u);
  EXPECT_NE(text.find("closes now without saving its configuration; the restore is finished "
                      "when it starts again."),
            std::string::npos)
      << text;
  EXPECT_EQ(LogLines("could not be noted in the restore's journal"), 1u) << LogText();
  EXPECT_EQ(closeHandlerCalls, 1);
  EXPECT_TRUE(controller->Closing);
  EXPECT_EQ(ReadFile(StatsFile()), backup);
  EXPECT_EQ(ReadFile(MainFile()), main);

  // A start whose finish fails the same way writes nothing either.
  NewController();
  g_blockMainAt = 1;
  RlmxRestoreJournal::SetStepHook(&BlockMainAtStep);
  ASSERT_EQ(Start(), S_OK);
  RlmxRestoreJournal::SetStepHook(nullptr);
  EXPECT_EQ(LogLines("A restore of the configuration that a stop cut short could not be "
                     "finished"),
            1u)
      << LogText();
  AddCommandCopying(ScoresCommand(u"C", u"9").Get());
  observer.onCommit = [] { UnblockMain(); };
  boxes.Answer(u"Are you sure", IDYES);
  ASSERT_TRUE(controller->RequestClose());
  UnblockMain();
  EXPECT_EQ(ReadFile(StatsFile()), backup);
  EXPECT_EQ(ReadFile(MainFile()), main);

  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(LogLines("A restore of the configuration that a stop cut short was finished"), 1u)
      << LogText();
  EXPECT_EQ(ReadFile(MainFile()), ReadFile(MainBackup()));
  EXPECT_EQ(ReadFile(StatsFile()), backup);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Scores"}));
}

}  // namespace
}  // namespace rlmx_app_test
