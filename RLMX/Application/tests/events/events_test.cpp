// Driver events and refreshes on the STATS driver: changes imported through
// the driver's own import, special events queued through its event
// notification from another thread, and the outputs' records after each.
#include <thread>

#include "ApplicationConstants.h"
#include "CRLMXOutputCore.h"
#include "CZLEventNotifyImpl.h"
#include "DriverHelpers.h"
#include "controller_fixture.h"
#include "platform/bstr.h"
#include "platform/messages.h"
#include "platform/variant.h"

namespace rlmx_app_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Follows a stored change or a raised event to the records of the open outputs. An event is queued
// on one thread and takes effect when the window's WM_DRIVER_EVENT message is dispatched on the
// test's thread, so the tests raise first and pump afterwards. Handling it executes the named
// command, reloads its result document and hands the games to the open outputs. SetUp leaves
// outputs 0 and 1 open, output 2 closed and earlier messages handled. The tests then empty the
// records or plant a marker in a document, so that what ran, and what did not, can be seen.
class DriverEvents : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    driver = StartWithNewStatsDriver();
    ASSERT_TRUE(driver);
    ASSERT_EQ(Import(driver.Get(), FixtureRows()), S_OK);
    AddCommandCopying(ScoresCommand().Get());
    ASSERT_EQ(controller->Commands().size(), 1u);
    // With one command in the map, its first key is the cookie of the scores command.
    scores = controller->Commands().begin()->first;
    // All three outputs aim at the listener, but only 0 and 1 are opened below; 2 stays closed to
    // show that events and refreshes pass it by.
    for (LONG i : {0, 1, 2}) MakeTcpOutput(i, listener.Port());
    ASSERT_TRUE(controller->Output(0)->OpenPort());
    ASSERT_TRUE(controller->Output(1)->OpenPort());
    ASSERT_GE(listener.Accept(), 0);
    ASSERT_GE(listener.Accept(), 0);
    ASSERT_EQ(controller->RefreshCommandData(-1), S_OK);
    ASSERT_EQ(Games(0), (std::vector<std::u16string>{u"5001", u"5002"}));
    // Whatever the import and the refresh left queued is handled now.
    PumpPending();
  }

  std::u16string HomeScore(LONG index, const std::u16string& game) {
    CRLMXOutputCore& core = controller->Output(index)->Core();
    platform::CriticalSectionLock lock(core.Lock);
    for (const CommandRecordSet& set : core.CommandRecords)
      for (const GameRecord& record : set.Games)
        if (record.COMPID == game) return record.HSCORE;
    return u"<none>";
  }

  // Queues an event through the driver's own notification, from another
  // thread as the driver's worker does.
  void Raise(UINT code, const VARIANT& parameter) {
    ComPtr<IZLEventNotify> notify;
    ASSERT_EQ(driver->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf()),
              S_OK);
    HRESULT hr = E_FAIL;
    Variant copy(parameter);
    // The thread uses this frame's hr and copy by reference; joining it at once keeps both alive
    // and makes hr ready to read. The event is only queued by then, not handled.
    std::thread([&] { hr = notify->RaiseEvent(code, &copy, nullptr); }).join();
    ASSERT_EQ(hr, S_OK);
  }

  // Dispatches exactly one queued WM_DRIVER_EVENT; false when none came.
  bool DispatchOneDriverEvent() {
    MSG msg{};
    const bool got = PumpUntil([&] {
      // Equal filter bounds leave other messages in the queue, and one peek removes one message,
      // so a test can look at the state between two runs of the handler.
      return PeekMessageW(&msg, window->Hwnd(), WM_DRIVER_EVENT, WM_DRIVER_EVENT, PM_REMOVE) != 0;
    });
    if (got) DispatchMessageW(&msg);
    return got;
  }

  void ClearOutputs() {
    for (LONG i : {0, 1}) controller->Output(i)->ClearRecords();
  }

  // An unknown cookie or a command without a result document gives an empty string.
  std::string DocumentText() {
    const CommandMapEntry* entry = controller->Commands().Find(scores);
    if (!entry || !entry->ResultDocument) return {};
    Bstr xml;
    entry->ResultDocument->get_xml(xml.Out());
    return U8(xml.View());
  }

  Listener listener;
  ComPtr<IKiv2Object> driver;
  LONG scores = 0;
};

TEST_F(DriverEvents, AStoredChangeIsExecutedAndReachesTheOpenOutputsOnly) {
  // The score starts at 4 and no refresh is called here, so a 9 in the outputs must come through
  // the driver's own notice.
  ASSERT_EQ(Import(driver.Get(), ScoreChange(5001, 9)), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return HomeScore(0, u"5001") == u"9"; })) << U8(HomeScore(0, u"5001"));
  EXPECT_EQ(U8(HomeScore(1, u"5001")), "9");
  EXPECT_TRUE(Games(2).empty());
  EXPECT_NE(DocumentText().find("<HSCORE>9</HSCORE>"), std::string::npos) << DocumentText();
}

TEST_F(DriverEvents, AnEventNamingTheCookieOrAnUnknownCommandOrAnotherNotice) {
  ClearOutputs();
  // Built but never added to the controller, so no entry in its command map matches it.
  ComPtr<IZLCACommand> stranger = ScoresCommand(u"Stranger");
  Raise(ZL_EVENT_VALUE, Variant(static_cast<IDispatch*>(stranger.Get())));
  Raise(ZL_EVENT_TEXT, Variant(u"other"));
  PumpPending();
  EXPECT_TRUE(Games(0).empty());

  Raise(ZL_EVENT_VALUE, Variant(scores));
  ASSERT_TRUE(PumpUntil([&] { return Games(0).size() == 2 && Games(1).size() == 2; }));
  EXPECT_TRUE(Games(2).empty());
}

TEST_F(DriverEvents, AnEmptyParameterEndsTheDrainAndTheNextNotificationTakesTheRest) {
  ClearOutputs();
  // The empty event is queued ahead of the cookie. The first message stops at it and leaves the
  // cookie queued; the second message then fills the outputs.
  Raise(0x08000001, Variant());
  Raise(ZL_EVENT_VALUE, Variant(scores));
  ASSERT_TRUE(DispatchOneDriverEvent());
  EXPECT_TRUE(Games(0).empty());
  ASSERT_TRUE(DispatchOneDriverEvent());
  EXPECT_EQ(Games(0).size(), 2u);
}

TEST_F(DriverEvents, AFailingExecutionEndsTheDrainAndTheNextRunHandlesTheOther) {
  AddCommandCopying(ScoresCommand(u"Football", u"8").Get());
  ASSERT_EQ(controller->Commands().size(), 2u);
  // The scores command keeps the first key, so the next one belongs to the command just added.
  const LONG football = std::next(controller->Commands().begin())->first;
  // The driver's watch keeps its own copy of the text: only the execution
  // fails.
  ASSERT_EQ(controller->Commands().Find(scores)->Command->put_CommandText(Bstr(u"").Get()), S_OK);
  {
    Bstr mime;
    Variant answer;
    EXPECT_TRUE(FAILED(driver->ExecuteCommand(controller->Commands().Find(scores)->Command.Get(),
                                              mime.Out(), answer.Out())));
  }
  PumpPending();
  ClearOutputs();
  Raise(ZL_EVENT_VALUE, Variant(scores));
  Raise(ZL_EVENT_VALUE, Variant(football));
  // Taken before the failing run, to show at the end that neither run touched this command's
  // document.
  const std::string before = DocumentText();
  ASSERT_TRUE(DispatchOneDriverEvent());
  EXPECT_TRUE(Games(0).empty());
  // The operator learns which command the driver refused, and why.
  EXPECT_NE(LogText().find("The data driver refused the command \""), std::string::npos)
      << LogText();
  // The second run takes the other command: its document is reloaded.
  ComPtr<IXMLDOMDocument2> footballDocument = controller->Commands().Find(football)->ResultDocument;
  ASSERT_TRUE(footballDocument);
  // The marker disappears only if an execution loads a new result into this same document object,
  // which the test still holds.
  ASSERT_EQ(footballDocument->loadXML(Bstr(u"<Stale/>").Get(), nullptr), S_OK);
  ASSERT_TRUE(DispatchOneDriverEvent());
  Bstr xml;
  footballDocument->get_xml(xml.Out());
  EXPECT_EQ(U8(xml.View()).find("Stale"), std::string::npos) << U8(xml.View());
  EXPECT_EQ(DocumentText(), before);

  // A full refresh stops at the failing command.
  EXPECT_TRUE(FAILED(controller->RefreshCommandData(-1)));
}

TEST_F(DriverEvents, ARefreshNeverRemovesAGameButDeleteScheduleClearsTheRecordsFirst) {
  // Deletes 5002 from the store only. The score change that follows makes the command run again,
  // and its result no longer has 5002, yet the outputs keep the game because a refresh merges into
  // their records.
  ASSERT_EQ(Import(driver.Get(),
                   "<Records><Table name=\"BB_COMPETITIONS\" action=\"Delete\"/><Record>"
                   "<COMPID>5002</COMPID><LGID>1</LGID></Record></Records>"),
            S_OK);
  ASSERT_EQ(Import(driver.Get(), ScoreChange(5001, 11)), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return HomeScore(0, u"5001") == u"11"; }));
  EXPECT_EQ(Games(0), (std::vector<std::u16string>{u"5001", u"5002"}));

  Raise(ZL_EVENT_TEXT, Variant(u"deleteschedule"));
  // Waiting for exactly one game rules out both the old two and the moment when the records are
  // cleared but not yet refilled.
  ASSERT_TRUE(PumpUntil([&] { return Games(0).size() == 1 && Games(1).size() == 1; }));
  EXPECT_EQ(Games(0), (std::vector<std::u16string>{u"5001"}));
  EXPECT_EQ(Games(1), (std::vector<std::u16string>{u"5001"}));
}

TEST_F(DriverEvents, TheRefreshMessageAndTheRefreshOfOneOutput) {
  ClearOutputs();
  ASSERT_TRUE(PostMessageW(window->Hwnd(), WM_REFRESH_ALL_DATA, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return Games(0).size() == 2 && Games(1).size() == 2; }));

  ASSERT_EQ(Import(driver.Get(), ScoreChange(5001, 12)), S_OK);
  // Only output 1 is refreshed from the command: output 0 keeps its score.
  const std::u16string before = HomeScore(0, u"5001");
  // Nothing is pumped between the import and these checks, so the import's own queued notice
  // cannot bring the 12 to output 0.
  EXPECT_EQ(controller->RefreshCommandData(1), S_OK);
  EXPECT_EQ(U8(HomeScore(1, u"5001")), "12");
  EXPECT_EQ(HomeScore(0, u"5001"), before);
  // Output 2 is closed: nothing cleared or refreshed.
  EXPECT_EQ(controller->RefreshCommandData(2), S_OK);
  EXPECT_TRUE(Games(2).empty());
  // Valid arguments are an output's index, 0 to 31, or -1 for all outputs; 32 and -2 lie just
  // outside on either side.
  EXPECT_EQ(controller->RefreshCommandData(32), E_INVALIDARG);
  EXPECT_EQ(controller->RefreshCommandData(-2), E_INVALIDARG);
}

TEST_F(DriverEvents, ARefreshWhoseCommandFailsLeavesTheOutputsAsTheyWere) {
  // The driver's watch keeps its own copy of the text: only the execution
  // fails.
  ASSERT_EQ(controller->Commands().Find(scores)->Command->put_CommandText(Bstr(u"").Get()), S_OK);
  EXPECT_TRUE(FAILED(controller->RefreshCommandData(-1)));
  // The failed execution must not clear first: both games are still there, with the score of 4
  // they had before.
  EXPECT_EQ(Games(0), (std::vector<std::u16string>{u"5001", u"5002"}));
  EXPECT_EQ(Games(1), (std::vector<std::u16string>{u"5001", u"5002"}));
  EXPECT_EQ(U8(HomeScore(0, u"5001")), "4");
}

TEST_F(DriverEvents, RefreshStopsAtTheFailingCommand) {
  AddCommandCopying(ScoresCommand(u"Second", u"8").Get());
  AddCommandCopying(ScoresCommand(u"Third", u"18").Get());
  ASSERT_EQ(controller->Commands().size(), 3u);
  auto it = controller->Commands().begin();
  // Commands run in key order, so the failing one sits between one that works and one that must
  // not be reached.
  const LONG second = (++it)->first;
  const LONG third = (++it)->first;
  ASSERT_EQ(controller->Commands().Find(second)->Command->put_CommandText(Bstr(u"").Get()), S_OK);
  ComPtr<IXMLDOMDocument2> thirdDocument = controller->Commands().Find(third)->ResultDocument;
  ASSERT_TRUE(thirdDocument);
  ASSERT_EQ(thirdDocument->loadXML(Bstr(u"<Stale/>").Get(), nullptr), S_OK);
  EXPECT_EQ(controller->RefreshCommandData(-1), E_FAIL);
  Bstr xml;
  thirdDocument->get_xml(xml.Out());
  // The marker surviving proves that the third command was never executed after the second one
  // failed.
  EXPECT_NE(U8(xml.View()).find("Stale"), std::string::npos);
}

}  // namespace
}  // namespace rlmx_app_test
