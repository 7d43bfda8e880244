// The close sequence and what the outputs send the controller's window.
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "ApplicationConstants.h"
#include "CRLMXOutputCore.h"
#include "FakeDriver.h"
#include "OutputConstants.h"
#include "OutputText.h"
#include "controller_fixture.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/variant.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::Variant;

// Records, at every save of the fake driver, whether an output was open and
// how often the driver had been disconnected.
class SaveHook : public platform::ComObjectRoot<SaveHook>, public IFakeDriverSaveHook {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IFakeDriverSaveHook>()};
    return map;
  }
  HRESULT Saving() override {
    if (onSave) onSave();
    return S_OK;
  }
  std::function<void()> onSave;
};

class Close : public ControllerFixture {
 protected:
  void StartWithStatsAndOneOutput() {
    driver = StartWithNewStatsDriver();
    ASSERT_TRUE(driver);
    AddCommandCopying(ScoresCommand().Get());
    MakeKitOutput(0);
    ASSERT_TRUE(controller->Output(0)->OpenPort());
  }

  Listener listener;
  ComPtr<IKiv2Object> driver;
};

TEST_F(Close, AnsweringNoKeepsEverythingRunningAndYesStopsSavesAndDisconnects) {
  StartWithStatsAndOneOutput();
  boxes.Answer(u"Are you sure you want to close Relaymark 4000 Interface?", IDNO);
  EXPECT_FALSE(controller->RequestClose());
  EXPECT_TRUE(controller->Output(0)->IsPortOpen());
  EXPECT_FALSE(fs::exists(MainFile()));
  EXPECT_FALSE(fs::exists(StatsFile()));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].type, MB_YESNO | MB_ICONQUESTION);

  // When the save begins every output is closed and the driver still
  // connected; it is disconnected afterwards.
  bool outputsClosedAtSave = false;
  LONG stateAtSave = -1;
  observer.onCommit = [&] {
    outputsClosedAtSave = true;
    for (LONG i = 0; i < 32; ++i)
      if (controller->Output(i)->IsPortOpen()) outputsClosedAtSave = false;
    Kiv2ObjectState state = Kiv2StateNone;
    driver->get_State(&state);
    stateAtSave = state;
  };
  boxes.Answer(u"Are you sure", IDYES);
  ASSERT_TRUE(PostMessageW(window->Hwnd(), WM_CLOSE, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return closeHandlerCalls == 1; }));
  EXPECT_TRUE(outputsClosedAtSave);
  EXPECT_EQ(stateAtSave, Kiv2StateConnected);
  observer.onCommit = nullptr;
  EXPECT_FALSE(controller->Output(0)->IsPortOpen());
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(controller->Output(0)->GetStream()->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_NE(ReadFile(StatsFile()).find("Scores"), std::string::npos);
  Kiv2ObjectState state = Kiv2StateConnected;
  ASSERT_EQ(driver->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);
  EXPECT_EQ(observer.closed, 1);

  // A second request does nothing and asks nothing.
  const size_t asked = boxes.Count();
  EXPECT_FALSE(controller->RequestClose());
  EXPECT_EQ(boxes.Count(), asked);
}

TEST_F(Close, TheFakeDriverIsWrittenWithEveryOutputClosedAndDisconnectedAfterwards) {
  MakeDataFolder();
  ASSERT_EQ(Start(), S_OK);
  ComPtr<IFakeDriver> fake = NewFakeDriver();
  ASSERT_TRUE(fake);
  InstallDriver(fake.Get());
  for (LONG i : {0, 7, 31}) {
    MakeKitOutput(i);
    ASSERT_TRUE(controller->Output(i)->OpenPort());
  }

  ComPtr<IFakeDriverSaveHook> hook;
  ASSERT_EQ(platform::MakeComObject<SaveHook>(&hook), S_OK);
  int saves = 0;
  int savesWithAnOutputOpen = 0;
  LONG disconnectsAtSave = -1;
  static_cast<SaveHook*>(hook.Get())->onSave = [&] {
    ++saves;
    for (LONG i = 0; i < 32; ++i)
      if (controller->Output(i)->IsPortOpen()) ++savesWithAnOutputOpen;
    fake->get_DisconnectCount(&disconnectsAtSave);
  };
  ComPtr<IFakeDriverControl> control;
  ASSERT_EQ(fake->QueryInterface(IID_IFakeDriverControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(control->SetSaveHook(hook.Get()), S_OK);

  boxes.Answer(u"Are you sure", IDYES);
  EXPECT_TRUE(controller->RequestClose());
  static_cast<void>(control->SetSaveHook(nullptr));

  EXPECT_GE(saves, 1);
  EXPECT_EQ(savesWithAnOutputOpen, 0);
  EXPECT_EQ(disconnectsAtSave, 0);
  EXPECT_NE(ReadFile(MainFile()).find("FakeDriver"), std::string::npos) << ReadFile(MainFile());
  LONG disconnects = 0;
  ASSERT_EQ(fake->get_DisconnectCount(&disconnects), S_OK);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(observer.closed, 1);
  // A second request does nothing and asks nothing.
  const size_t asked = boxes.Count();
  EXPECT_FALSE(controller->RequestClose());
  EXPECT_EQ(boxes.Count(), asked);
}

TEST_F(Close, AWorkerExceptionIsShownAndLoggedOnTheHomeThread) {
  OutputWriterTable writers;
  for (LONG type = 0; type < OUTPUT_TYPE_COUNT; ++type)
    writers.Set(type, WriterColumn::Default,
                [](CRLMXOutputCore&) { throw std::runtime_error("writer failed"); });
  NewController(std::move(writers));
  MakeDataFolder();
  ASSERT_EQ(Start(), S_OK);
  MakeTcpOutput(0, listener.Port(), 1);
  ASSERT_TRUE(controller->Output(0)->OpenPort());
  ASSERT_TRUE(PumpUntil([&] { return boxes.Count() >= 1; }));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(U8(shown[0].caption), "CZLThread Exception");
  EXPECT_EQ(shown[0].type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(shown[0].thread, GetCurrentThreadId());
  controller->Output(0)->ClosePort();
  DestroyController();
  EXPECT_EQ(LogLines("CZLThread Exception"), 1u) << LogText();
}

TEST_F(Close, OutputMessagesAreLoggedUnchangedAndTheirTextsTakenOver) {
  MakeDataFolder();
  ASSERT_EQ(Start(), S_OK);
  ASSERT_TRUE(PostOutputText(window->Hwnd(), WM_OUTPUT_LOG, u"a%sb", 1));
  ASSERT_TRUE(PostOutputText(window->Hwnd(), WM_OUTPUT_SCORES_TEXT, u"echo", 4));
  PumpPending();
  ASSERT_EQ(observer.texts.size(), 1u);
  EXPECT_EQ(observer.texts[0].message, WM_OUTPUT_SCORES_TEXT);
  EXPECT_EQ(observer.texts[0].index, 4);
  EXPECT_EQ(U8(observer.texts[0].text), "echo");

  // Without an observer the texts are still taken over and freed.
  controller->SetObserver(nullptr);
  for (UINT message : {WM_OUTPUT_SCORES_TEXT, WM_OUTPUT_MDP_TEXT, WM_OUTPUT_GAME_NOTE_TEXT,
                       WM_OUTPUT_NFL_SCORES_TEXT, WM_OUTPUT_EXPANDED_NFL_TEXT})
    ASSERT_TRUE(PostOutputText(window->Hwnd(), message, u"gone", 0));
  PumpPending();
  EXPECT_EQ(observer.texts.size(), 1u);
  DestroyController();
  EXPECT_EQ(LogLines("a%sb"), 1u) << LogText();
}

TEST_F(Close, NewGameNotesStayWithTheParserOrGoToTheObserver) {
  MakeDataFolder();
  ASSERT_EQ(Start(), S_OK);
  GameNoteMessage note{u"5001", 1, u"Rain delay"};
  controller->AutoDisplayNotes = true;
  EXPECT_EQ(SendMessageW(window->Hwnd(), WM_NEW_GAME_NOTE, reinterpret_cast<WPARAM>(&note), 0), 1);
  EXPECT_TRUE(observer.notes.empty());
  controller->AutoDisplayNotes = false;
  EXPECT_EQ(SendMessageW(window->Hwnd(), WM_NEW_GAME_NOTE, reinterpret_cast<WPARAM>(&note), 0), 0);
  ASSERT_EQ(observer.notes.size(), 1u);
  EXPECT_EQ(U8(observer.notes[0].Note), "Rain delay");
  EXPECT_EQ(U8(observer.notes[0].COMPID), "5001");
}

TEST_F(Close, ASaveThatFailsIsLoggedWithItsFileAndItsCause) {
  StartWithStatsAndOneOutput();
  // A folder where the main file goes: the write fails.
  fs::create_directories(MainFile());
  boxes.Answer(u"Are you sure", IDYES);
  EXPECT_TRUE(controller->RequestClose());
  EXPECT_EQ(LogLines("The configuration could not be saved at close to \"" + MainFile().string() +
                     "\": "),
            1u)
      << LogText();
}

// A log that every run appends to shows where each run began and ended:
// the program's version and the data root, once at the start and once at
// the close.
TEST_F(Close, EachRunsStartAndCloseAreMarkedInTheLog) {
  StartWithStatsAndOneOutput();
  const std::string root = Home().string();
  const std::string version = U8(RlmxController::Version());
  ASSERT_FALSE(version.empty());
  const std::string marked = "Relaymark 4000 " + version + " starting; data root \"" + root + "\".";
  EXPECT_EQ(LogLines(marked), 1u) << LogText();
  boxes.Answer(u"Are you sure", IDYES);
  EXPECT_TRUE(controller->RequestClose());
  EXPECT_EQ(LogLines("Relaymark 4000 " + version + " closing; data root \"" + root + "\"."), 1u)
      << LogText();
}

// A report still repeating at the close (an output with no games) has its
// count written before the close line, which stays the run's last.
TEST_F(Close, TheCloseLineIsTheRunsLastThoughARepeatIsStillCounted) {
  StartWithStatsAndOneOutput();
  for (int i = 0; i < 3; ++i)
    controller->OnOutputLog(u"No games were found to write to output 2.", 1);
  boxes.Answer(u"Are you sure", IDYES);
  EXPECT_TRUE(controller->RequestClose());
  DestroyController();
  std::string log = LogText();
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  const std::string last = log.substr(log.rfind('\n') + 1);
  EXPECT_NE(last.find(" closing; data root "), std::string::npos) << log;
  EXPECT_EQ(LogLines("No games were found to write to output 2. (2 times since "), 1u) << log;
}

}  // namespace
}  // namespace rlmx_app_test
