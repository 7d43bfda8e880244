// The program's start-up on the real core, stream library and STATS driver:
// folders, log, driver manager, outputs, configuration with its fallbacks,
// the driver's events and the first refresh.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "FakeDriver.h"
#include "ZLSTestKit.h"
#include "kit_probe.h"
#include "platform/unicode.h"
#include "RlmxRestoreJournal.h"
#include "controller_fixture.h"
#include "XmlFiles.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::vector<std::string> ProgressCalls(const std::vector<std::string>& calls) {
  std::vector<std::string> progress;
  for (const std::string& call : calls)
    if (call.find("Progress") != std::string::npos) progress.push_back(call);
  return progress;
}

std::string Replace(std::string text, const std::string& pattern, const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with);
}

// A main collection whose "Kiv2Object" is an object of the given ProgID,
// saved to `path`.
void WriteMainNaming(const char16_t* progId, const fs::path& path) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStreams", &clsid), S_OK);
  ComPtr<IZLStreams> streams;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStreams,
                             streams.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                             object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Variant key(u"Kiv2Object");
  ASSERT_EQ(streams->PutNamedProperty(&key, Variant(object.Get())), S_OK);
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), platform::Utf8ToUtf16(path.string()).c_str(),
                                u"Streams", TRUE, FALSE),
            S_OK);
}

LONG StateOf(IKiv2Object* driver) {
  Kiv2ObjectState state = Kiv2StateNone;
  driver->get_State(&state);
  return state;
}

class Startup : public ControllerFixture {
 protected:
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }
};

TEST_F(Startup, WithoutTheCoreNoManagerNoOutputsNoBoxAndOneLogLine) {
  MakeDataFolder();
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE, true), S_OK);
  EXPECT_EQ(Start(), S_FALSE);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(controller->OutputCount(), 0u);
  EXPECT_EQ(controller->DriverManager(), nullptr);
  const std::vector<std::string> expected = {"BeginProgress", "StepProgress", "StepProgress",
                                             "StepProgress", "EndProgress"};
  EXPECT_EQ(ProgressCalls(ui->calls), expected);
  DestroyController();
  EXPECT_EQ(LogLines("ZKiv2.DriverManager"), 1u) << LogText();
  // Closing without a manager writes nothing.
}

TEST_F(Startup, FreshDataRootGetsBothFoldersAndTheLogFromTheFirstStart) {
  ASSERT_FALSE(fs::exists(Home() / "ProgramData" / "Zanovar"));
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(fs::is_directory(DataFolder()));
  EXPECT_FALSE(fs::exists(MainFile()));
  EXPECT_EQ(U8(controller->GetDriverName()), "(None)");
  EXPECT_EQ(controller->OutputCount(), 32u);
  // The folder comes before the log, so the first start has its log, and
  // says what the operator is to do next.
  EXPECT_TRUE(fs::exists(LogFile()));
  EXPECT_EQ(LogLines("No data driver is chosen yet; the outputs stay idle until one is. The "
                     "configuration folder is \"" + DataFolder().string() + "\""),
            1u)
      << LogText();
  const std::vector<std::string> complete = [] {
    std::vector<std::string> calls = {"BeginProgress"};
    calls.insert(calls.end(), 10, "StepProgress");
    calls.push_back("EndProgress");
    return calls;
  }();
  EXPECT_EQ(ProgressCalls(ui->calls), complete);

  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(fs::exists(LogFile()));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Startup, OnlyTheCompanyFolderPresentGetsTheProgramFolder) {
  fs::create_directories(Home() / "ProgramData" / "Zanovar");
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(fs::is_directory(DataFolder()));
}

TEST_F(Startup, MainFileNotXmlFallsBackToTheBackupsDriverAndItsFile) {
  WriteStatsConfiguration([this](IKiv2Object*) { AddCommandCopying(ScoresCommand().Get()); });
  CopyToBackups(MainFile(), MainBackup());
  WriteFile(MainFile(), "not XML at all");

  ASSERT_EQ(Start(), S_OK);
  ComPtr<IKiv2Object> driver = controller->Driver();
  ASSERT_TRUE(driver);
  EXPECT_EQ(U8(controller->GetDriverName()), "STATS");
  EXPECT_EQ(StateOf(driver.Get()), Kiv2StateConnected);
  ASSERT_EQ(controller->CommandRows().size(), 1u);
  EXPECT_EQ(U8(controller->CommandRows()[0].Name), "Scores");
}

TEST_F(Startup, MainFileNamingAnObjectThatIsNoDriverFallsBackToTheBackup) {
  WriteStatsConfiguration();
  CopyToBackups(MainFile(), MainBackup());
  for (const char16_t* progId : {u"ZLStreams.ZLSBuffer", u"ZLSTestKit.FakeProtocol"}) {
    WriteMainNaming(progId, MainFile());
    const LONG protocolsBefore = Created(kit::kProtocol);
    NewController();
    ASSERT_EQ(Start(), S_OK) << U8(progId);
    // The collection refuses the class before anything is created.
    EXPECT_EQ(Created(kit::kProtocol), protocolsBefore) << U8(progId);
    EXPECT_EQ(U8(controller->GetDriverName()), "STATS") << U8(progId);
    EXPECT_TRUE(controller->Driver()) << U8(progId);
  }
}

TEST_F(Startup, AMainFileThatNeitherItNorItsBackupLoadsIsLoggedAndKeptAtClose) {
  WriteStatsConfiguration();
  // Names an object the collection refuses, and there is no backup.
  WriteMainNaming(u"ZLStreams.ZLSBuffer", MainFile());
  const std::string kept = ReadFile(MainFile());
  const size_t noticesBefore = LogLines("No data driver is chosen yet");
  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(controller->Driver());
  const std::vector<fs::path> copies = DamagedCopies(MainFile());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(copies[0]), kept);
  const std::string unconfigured = "Relaymark 4000 starts unconfigured, and \"" +
                                   MainFile().string() +
                                   "\" is kept as it is until a data driver is chosen.";
  EXPECT_EQ(LogLines("The configuration file \"" + MainFile().string() +
                     "\" could not be loaded: No such interface supported (0x80004002); a copy "
                     "of it is kept as \"" +
                     copies[0].string() + "\". There is no backup \"" + MainBackup().string() +
                     "\"; " + unconfigured),
            1u)
      << LogText();
  EXPECT_EQ(LogLines("No data driver is chosen yet"), noticesBefore + 1);

  // With a backup that does not load either, both are named; the copy kept
  // at the last start stands.
  WriteFile(MainBackup(), "not XML");
  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(controller->Driver());
  EXPECT_EQ(DamagedCopies(MainFile()), copies);
  EXPECT_EQ(LogLines(". The backup \"" + MainBackup().string() +
                     "\" could not be loaded either: it is not a well-formed XML document"),
            1u)
      << LogText();
  EXPECT_EQ(LogLines(unconfigured), 2u) << LogText();
  // Nothing of it was read: the close writes nothing over it and reports
  // no failure.
  boxes.Answer(u"Are you sure", IDYES);
  EXPECT_TRUE(controller->RequestClose());
  EXPECT_EQ(ReadFile(MainFile()), kept);
  EXPECT_EQ(LogLines("could not be saved"), 0u) << LogText();
}

// A damaged main or driver file: the start says which file, why, and that
// it starts from the backup, in the log and in a box; the program runs on
// the backup; the damaged bytes are kept in a copy beside the file before
// anything could be written over it.
TEST_F(Startup, ADamagedFileIsNamedWithItsCauseKeptInACopyAndTheStartUsesItsBackup) {
  WriteStatsConfiguration([this](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeKitOutput(4);
  });
  CopyToBackups(MainFile(), MainBackup());
  CopyToBackups(StatsFile(), StatsBackup());
  const std::string main = ReadFile(MainFile());
  const std::string stats = ReadFile(StatsFile());
  for (const fs::path& file : {MainFile(), StatsFile()}) {
    const fs::path backup = file == MainFile() ? MainBackup() : StatsBackup();
    for (const DamagedDocument& document : DamagedDocuments()) {
      SCOPED_TRACE(file.filename().string() + ": " + document.name);
      WriteFile(MainFile(), main);
      WriteFile(StatsFile(), stats);
      WriteFile(file, document.bytes);
      for (const fs::path& copy : DamagedCopies(file)) fs::remove(copy);
      boxes.Clear();
      const std::string log = LogText();

      NewController();
      ASSERT_EQ(Start(), S_OK);
      EXPECT_EQ(U8(controller->GetDriverName()), "STATS");
      EXPECT_EQ(controller->CommandRows().size(), 1u);
      EXPECT_TRUE(controller->Output(4)->IsPortOpen());

      const std::vector<fs::path> copies = DamagedCopies(file);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(ReadFile(copies[0]), document.bytes);
      EXPECT_EQ(ReadFile(file), document.bytes);
      const std::string said = "The configuration file \"" + file.string() +
                               "\" could not be loaded: it is not a well-formed XML document";
      const std::string line = LogText().substr(log.size());
      EXPECT_EQ(Count(line, said), 1u) << line;
      EXPECT_EQ(
          Count(line, "; a copy of it is kept as \"" + copies[0].string() +
                          "\". Relaymark 4000 starts from its backup \"" + backup.string() + "\"."),
          1u)
          << line;
      const auto shown = boxes.Boxes();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(U8(shown[0].text).rfind(said, 0), 0u) << U8(shown[0].text);
      EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    }
  }
}

// A file and its backup both damaged: the start says so and runs without
// what they held.
TEST_F(Startup, AFileAndItsBackupBothDamagedStartUnconfiguredAndSaySo) {
  WriteStatsConfiguration([this](IKiv2Object*) { AddCommandCopying(ScoresCommand().Get()); });
  const std::string damaged = DamagedDocuments()[0].bytes;
  const std::string main = ReadFile(MainFile());
  for (const bool driverFiles : {true, false}) {
    SCOPED_TRACE(driverFiles ? "the driver's files" : "the main files");
    WriteFile(driverFiles ? StatsFile() : MainFile(), damaged);
    WriteFile(driverFiles ? StatsBackup() : MainBackup(), damaged);
    boxes.Clear();
    NewController();
    ASSERT_EQ(Start(), S_OK);
    EXPECT_TRUE(controller->CommandRows().empty());
    EXPECT_EQ(static_cast<bool>(controller->Driver()), driverFiles);
    const std::string then = driverFiles ? "Relaymark 4000 starts with the STATS driver but "
                                           "without its commands and outputs"
                                         : "Relaymark 4000 starts unconfigured";
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    const std::string text = U8(shown[0].text);
    EXPECT_NE(text.find("could not be loaded either: it is not a well-formed XML document"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(then), std::string::npos) << text;
    EXPECT_EQ(LogLines(text), 1u) << LogText();
    WriteFile(MainFile(), main);
  }
}

// A part of a file the program cannot use (an output of an unknown class
// or of a missing transport, a mistyped name, a value that does not
// convert) is named once in the log and in its output's row, and kept: a
// close with nothing changed leaves the file as it is, run after run, and a
// close after the operator changed the configuration writes the part back
// as it was read, so that the file, once the part is mended, has all the
// operator had.
TEST_F(Startup, APartThatCannotBeUsedIsNamedAndKeptInTheFileAcrossCloses) {
  WriteThreeOutputConfiguration();
  const std::string main = ReadFile(MainFile());
  const std::string stats = ReadFile(StatsFile());
  const size_t streams = ElementsXml(StatsFile(), u"/Streams/ZLStream").size();
  ASSERT_EQ(streams, 3u);
  for (const UnreadPart& part : UnreadParts()) {
    SCOPED_TRACE(part.name);
    const fs::path file = part.mainFile ? MainFile() : StatsFile();
    WriteFile(MainFile(), main);
    WriteFile(StatsFile(), stats);
    const std::string damaged =
        ReplaceOnce(part.mainFile ? main : stats, part.pattern, part.replacement);
    ASSERT_FALSE(damaged.empty());
    WriteFile(file, damaged);
    const std::vector<std::string> unread = ElementsXml(file, part.xpath);
    ASSERT_EQ(unread.size(), 1u);
    const std::string line = "In the configuration file \"" + file.string() + "\", " + part.logged;

    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      const std::string log = LogText();
      NewController();
      ASSERT_EQ(Start(), S_OK);
      const std::string said = LogText().substr(log.size());
      EXPECT_EQ(Count(said, line), 1u) << said;
      for (LONG index : kThreeOutputs) {
        EXPECT_EQ(controller->Output(index)->IsPortOpen() != 0,
                  !part.mainFile && index != part.output)
            << index;
        const std::string row = U8(controller->UnreadOutput(index));
        EXPECT_EQ(!row.empty(), index == part.output) << index;
        if (!row.empty()) {
          EXPECT_EQ(Count(said, "kept as it is: " + row + "."), 1u) << row;
        }
      }
      boxes.Answer(u"Are you sure", IDYES);
      ASSERT_TRUE(controller->RequestClose());
      EXPECT_EQ(ReadFile(file), damaged);
      EXPECT_EQ(LogText().find("could not be saved", log.size()), std::string::npos) << LogText();
    }

    // The operator changes what the file holds: a driver chosen, a command
    // added.
    NewController();
    ASSERT_EQ(Start(), S_OK);
    if (part.mainFile) {
      ComPtr<IKiv2Object> chosen = NewStatsDriver();
      ui->wizard = [chosen](IKiv2Wizard** wizard) { return MakeWizard(chosen).CopyTo(wizard); };
      // It ends the program with the close.
      controller->ChangeDriver();
      ASSERT_TRUE(controller->Driver());
      ASSERT_TRUE(controller->Closing);
    } else {
      AddCommandCopying(ScoresCommand(u"Second", u"8").Get());
      ASSERT_EQ(controller->CommandRows().size(), 2u);
      boxes.Answer(u"Are you sure", IDYES);
      ASSERT_TRUE(controller->RequestClose());
    }
    const std::string written = ReadFile(file);
    EXPECT_NE(written, damaged);
    EXPECT_EQ(ElementsXml(file, part.xpath), unread);
    EXPECT_EQ(ElementsXml(StatsFile(), u"/Streams/ZLStream").size(), streams);

    const std::string mended = ReplaceOnce(written, part.undo, part.undone);
    if (mended.empty()) {
      ADD_FAILURE() << "the part is not in the file to mend";
      continue;
    }
    WriteFile(file, mended);
    NewController();
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(U8(controller->GetDriverName()), "STATS");
    EXPECT_EQ(controller->CommandRows().size(), part.mainFile ? 1u : 2u);
    for (LONG index : kThreeOutputs) {
      EXPECT_TRUE(controller->Output(index)->IsPortOpen()) << index;
      EXPECT_EQ(controller->UnreadOutput(index), u"") << index;
    }
  }
}

// A driver file that neither it nor its backup can load is not written
// over at close: the next start finds it as it was and says so again. Once
// the operator changes the configuration the file is written anew.
TEST_F(Startup, ADriverFileAndItsBackupThatDoNotLoadStayUntilTheOperatorChangesTheConfiguration) {
  WriteThreeOutputConfiguration();
  const std::string damaged = DamagedDocuments()[0].bytes;
  WriteFile(StatsFile(), damaged);
  WriteFile(StatsBackup(), damaged);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    boxes.Clear();
    NewController();
    ASSERT_EQ(Start(), S_OK);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(U8(shown[0].text).find("starts with the STATS driver but without its commands and "
                                     "outputs"),
              std::string::npos)
        << U8(shown[0].text);
    boxes.Answer(u"Are you sure", IDYES);
    ASSERT_TRUE(controller->RequestClose());
    EXPECT_EQ(ReadFile(StatsFile()), damaged);
    EXPECT_EQ(ReadFile(StatsBackup()), damaged);
  }

  NewController();
  ASSERT_EQ(Start(), S_OK);
  AddCommandCopying(ScoresCommand().Get());
  boxes.Answer(u"Are you sure", IDYES);
  ASSERT_TRUE(controller->RequestClose());
  EXPECT_NE(ReadFile(StatsFile()), damaged);
  boxes.Clear();
  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(controller->CommandRows().size(), 1u);
}

// A damaged main file with no backup: nothing of it was read, so the close
// writes nothing over it.
TEST_F(Startup, ADamagedMainFileWithoutABackupIsNotWrittenOverAtClose) {
  WriteThreeOutputConfiguration();
  const std::string damaged = DamagedDocuments()[0].bytes;
  WriteFile(MainFile(), damaged);
  ASSERT_FALSE(fs::exists(MainBackup()));
  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_FALSE(controller->Driver());
  boxes.Answer(u"Are you sure", IDYES);
  ASSERT_TRUE(controller->RequestClose());
  EXPECT_EQ(ReadFile(MainFile()), damaged);
  EXPECT_EQ(LogLines("could not be saved"), 0u) << LogText();
}

// A main file that is a folder: the start names it with the reason no copy
// could be kept, and goes on; nothing is written over it.
TEST_F(Startup, AMainFileThatIsAFolderIsNamedAndTheStartGoesOn) {
  MakeDataFolder();
  fs::create_directory(MainFile());
  HRESULT started = E_FAIL;
  EXPECT_NO_THROW(started = Start());
  EXPECT_EQ(started, S_OK);
  EXPECT_FALSE(controller->Driver());
  EXPECT_EQ(LogLines("The configuration file \"" + MainFile().string() +
                     "\" could not be loaded: "),
            1u)
      << LogText();
  EXPECT_EQ(LogLines("; no copy of it could be kept: it is a folder, not a file."), 1u)
      << LogText();
  boxes.Answer(u"Are you sure", IDYES);
  ASSERT_TRUE(controller->RequestClose());
  EXPECT_TRUE(fs::is_directory(MainFile()));
}

TEST_F(Startup, DamagedDriverFileFallsBackToItsBackupAndBothDamagedShowOnlyTheDriver) {
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeKitOutput(4);
  });
  CopyToBackups(StatsFile(), StatsBackup());
  WriteFile(StatsFile(), "<Streams");

  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(controller->CommandRows().size(), 1u);
  EXPECT_TRUE(controller->Output(4)->IsPortOpen());

  WriteFile(StatsBackup(), "");
  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(U8(controller->GetDriverName()), "STATS");
  EXPECT_TRUE(controller->DriverConfigurationsEnabled());
  EXPECT_TRUE(controller->CommandRows().empty());
  EXPECT_TRUE(controller->Commands().empty());
  for (LONG i = 0; i < 32; ++i) EXPECT_FALSE(controller->Output(i)->IsPortOpen()) << i;
}

// What a restore that stopped part way left is resolved by the next start
// before it reads the files, and the log says how: before its journal the
// files stay as they were, after it the restore is finished.
struct CutShort {};
int g_stopAtStep = 0;
void StopAtStep(int step) {
  if (step == g_stopAtStep) throw CutShort{};
}

TEST_F(Startup, ARestoreCutShortIsFinishedOrUndoneBeforeTheFilesAreRead) {
  WriteStatsConfiguration([this](IKiv2Object*) { AddCommandCopying(ScoresCommand().Get()); });
  CopyToBackups(MainFile(), MainBackup());
  CopyToBackups(StatsFile(), StatsBackup());
  WriteStatsConfiguration([this](IKiv2Object*) {
    AddCommandCopying(ScoresCommand(u"A").Get());
    AddCommandCopying(ScoresCommand(u"B", u"8").Get());
  });
  const std::string main = ReadFile(MainFile());
  const std::string stats = ReadFile(StatsFile());
  struct Case {
    int stopAt;
    size_t commands;
    const char* line;
  };
  // Steps: the two copies beside the files (1, 2), the two set aside (3,
  // 4), the journal (5), the driver file replaced (6), the main file (7).
  const Case cases[] = {
      {3, 2u, "that a stop cut short before it changed any file was undone"},
      {7, 1u, "that a stop cut short was finished"},
  };
  RlmxRestoreJournal::SetStepHook(&StopAtStep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    WriteFile(MainFile(), main);
    WriteFile(StatsFile(), stats);
    g_stopAtStep = c.stopAt;
    std::u16string failure;
    EXPECT_THROW(RlmxRestoreJournal(platform::Utf8ToUtf16(DataFolder().string()))
                     .Replace({{platform::Utf8ToUtf16(StatsBackup().string()),
                                platform::Utf8ToUtf16(StatsFile().string())},
                               {platform::Utf8ToUtf16(MainBackup().string()),
                                platform::Utf8ToUtf16(MainFile().string())}},
                              failure),
                 CutShort);
    g_stopAtStep = 0;
    NewController();
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(controller->CommandRows().size(), c.commands);
    EXPECT_EQ(LogLines(std::string("A restore of the configuration ") + c.line), 1u) << LogText();
    for (const auto& entry : fs::directory_iterator(DataFolder())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("restor"), std::string::npos) << name;
      EXPECT_EQ(name.find(RlmxRestoreJournal::kJournalName), std::string::npos) << name;
    }
  }
  RlmxRestoreJournal::SetStepHook(nullptr);
}

TEST_F(Startup, StreamsWhoseIndexIsNoFreeOutputAreSkippedWithOneLogLineEach) {
  MakeDataFolder();
  WriteStatsConfiguration();
  // The driver file made by hand: six streams with the given indexes.
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStreams", &clsid), S_OK);
  ComPtr<IZLStreams> streams;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStreams,
                             streams.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Variant key(u"Version");
  ASSERT_EQ(streams->PutNamedProperty(&key, Variant(u"2.1.24.0")), S_OK);
  key = Variant(u"CommandCount");
  ASSERT_EQ(streams->PutNamedProperty(&key, Variant(LONG{0})), S_OK);
  const std::vector<Variant> indexes = {Variant(LONG{40}), Variant(LONG{-1}), Variant(u"x"),
                                        Variant(), Variant(LONG{3}), Variant(LONG{3})};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
  for (size_t i = 0; i < indexes.size(); ++i) {
    ComPtr<IZLStream> stream;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStream,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(stream->put_Type(Variant(u"ZLSTestKit.FakeTransportA")), S_OK);
    ASSERT_EQ(stream->put_Name(Bstr(u"stream " + platform::Utf8ToUtf16(std::to_string(i))).Get()),
              S_OK);
    for (const auto& [name, value] : {std::pair{u"OutputType", LONG{0}}, {u"HoldTime", LONG{99}}}) {
      Variant setting(name);
      ASSERT_EQ(stream->PutNamedProperty(&setting, Variant(value)), S_OK);
    }
    if (indexes[i].vt != VT_EMPTY) {
      Variant setting(u"PortIndex");
      ASSERT_EQ(stream->PutNamedProperty(&setting, indexes[i]), S_OK);
    }
    ASSERT_EQ(streams->Add(stream.Get()), S_OK);
  }
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), platform::Utf8ToUtf16(StatsFile().string()).c_str(),
                                u"Streams", TRUE, FALSE),
            S_OK);

  ASSERT_EQ(Start(), S_OK);
  for (LONG i = 0; i < 32; ++i) {
    ComPtr<IZLStream> stream = controller->Output(i)->GetStream();
    Bstr name;
    stream->get_Name(name.Out());
    if (i == 3) {
      EXPECT_EQ(U8(name.View()), "stream 4");
      EXPECT_TRUE(controller->Output(i)->IsPortOpen());
    } else {
      EXPECT_NE(U8(name.View()).rfind("stream", 0), 0u) << i;
      EXPECT_FALSE(controller->Output(i)->IsPortOpen()) << i;
    }
  }
  DestroyController();
  EXPECT_EQ(LogLines("names no free output"), 5u) << LogText();
}

TEST_F(Startup, AFailedApplyTakesBackItsCommandsBeforeTheBackupIsApplied) {
  WriteStatsConfiguration([this](IKiv2Object*) {
    AddCommandCopying(ScoresCommand(u"Scores", u"1").Get());
    AddCommandCopying(ScoresCommand(u"Scores NFL", u"8").Get());
  });
  CopyToBackups(MainFile(), MainBackup());
  CopyToBackups(StatsFile(), StatsBackup());
  WriteStatsConfiguration([this](IKiv2Object*) {
    AddCommandCopying(ScoresCommand(u"A", u"1").Get());
    AddCommandCopying(ScoresCommand(u"B", u"8").Get());
    AddCommandCopying(ScoresCommand(u"C", u"18").Get());
  });
  // Five announced, three stored.
  const std::string text = ReadFile(StatsFile());
  const std::string damaged = Replace(text, R"((name="CommandCount" vt="3">)3<)", "$015<");
  ASSERT_NE(damaged, text);
  WriteFile(StatsFile(), damaged);

  ASSERT_EQ(Start(), S_OK);
  ComPtr<IKiv2Object> driver = controller->Driver();
  ASSERT_TRUE(driver);
  std::vector<LONG> cookies;
  for (const auto& [cookie, entry] : controller->Commands()) cookies.push_back(cookie);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(controller->CommandRows().size(), 2u);
  // A fresh driver counts its cookies from 1: the failed apply had 1 to 3.
  EXPECT_EQ(cookies, (std::vector<LONG>{4, 5}));
  for (LONG cookie : {1, 2, 3}) EXPECT_EQ(driver->UnadviseQuery(cookie), S_FALSE) << cookie;
  for (LONG cookie : {4, 5}) EXPECT_EQ(driver->UnadviseQuery(cookie), S_OK) << cookie;
}

TEST_F(Startup, ADriverRefusingTheEventWindowEndsTheStartBeforeTheRefresh) {
  MakeDataFolder();
  ASSERT_EQ(Start(), S_OK);
  ComPtr<IFakeDriver> fake = NewFakeDriver();
  ASSERT_TRUE(fake);
  InstallDriver(fake.Get());
  controller->SaveDriverConfig = false;
  ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), u""), S_OK);
  NewController();

  ComPtr<IFakeDriverControl> control;
  ASSERT_EQ(fake->QueryInterface(IID_IFakeDriverControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(control->SetRefuseNotify(VARIANT_TRUE), S_OK);
  const HRESULT started = Start();
  ASSERT_EQ(control->SetRefuseNotify(VARIANT_FALSE), S_OK);
  EXPECT_EQ(started, E_ACCESSDENIED);
  EXPECT_EQ(U8(controller->StartFailure()),
            "The data driver refused to send its events to the program's window: Access is "
            "denied (0x80070005).");
  EXPECT_EQ(U8(controller->GetDriverName()), "FakeDriver");
  std::vector<std::string> expected = {"BeginProgress"};
  expected.insert(expected.end(), 8, "StepProgress");
  expected.push_back("EndProgress");
  EXPECT_EQ(ProgressCalls(ui->calls), expected);
}

TEST_F(Startup, AnOldVersionCancelledAbortsTheStartButTheRefreshStillRuns) {
  WriteStatsConfiguration([this](IKiv2Object*) { AddCommandCopying(ScoresCommand().Get()); });
  const std::string text = ReadFile(StatsFile());
  const std::string old = Replace(text, R"(2\.1\.24\.0)", "1.9");
  ASSERT_NE(old, text);
  WriteFile(StatsFile(), old);

  boxes.Answer(u"no longer up to date", IDCANCEL);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_TRUE(controller->AbortStartup);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(controller->Commands().size(), 1u);
  // The refresh loaded the command's answer into its document.
  const CommandMapEntry& entry = controller->Commands().begin()->second;
  ASSERT_TRUE(entry.ResultDocument);
  ComPtr<IXMLDOMElement> root;
  EXPECT_EQ(entry.ResultDocument->get_documentElement(root.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace rlmx_app_test
