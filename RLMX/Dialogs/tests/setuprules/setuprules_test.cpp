// The setup dialog's rules without the dialog: what the type and the driver
// do to the controls, OK's checks, and the writes in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OutputSetupModel.h"
#include "OutputSetupRules.h"
#include "OutputSetupWrite.h"
#include "platform/unicode.h"

namespace {

using namespace setup_ids;

// Expectations and traces go through std::string, which a testing::Message can stream. A char16_t
// pointer converts implicitly on the way in, so it must not be null here.
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// The controls as the dialog opens them for a model: the check boxes and
// radios from the settings, then the opening and the type rules.
OutputSetupControls Opened(const OutputSetupModel& m, std::u16string_view driver,
                           int checkedCommands = 0) {
  OutputSetupControls c;
  c.type = m.outputType;
  c.games = m.gamesToShow;
  c.checkedCommands = checkedCommands;
  c[kSelectFrame].checked = m.selectFrame;
  c[kPxgi].checked = m.pxgiMode;
  c[kInGameOnly].checked = m.inGameOnly;
  c[kAllCaps].checked = m.allCaps;
  // Each radio group comes from one number, so at most one of its radios is checked; a number
  // outside those listed leaves the whole group unchecked.
  c[kOneCommandPerFrame].checked = m.grouping == 0;
  c[kAllCommands].checked = m.grouping == 1;
  c[kNotesDisabled].checked = m.gameNotes == 0;
  c[kNotesBasic].checked = m.gameNotes == 1;
  c[kNotesExpanded].checked = m.gameNotes == 2;
  // The rules run after the settings because they may overrule them: a model with game notes 2
  // still opens with "Disabled" checked when the driver is Pointstreak.
  OutputSetupRules::ApplyOpeningRules(c, m.outputType);
  OutputSetupRules::ApplyTypeRules(c, driver);
  OutputSetupRules::ApplyDriverNoteRule(c, driver, false);
  return c;
}

// The controls that depend on a type having been chosen. With type -1 every one of them is
// disabled, and type 8 enables the hold time alone; a control added to this list is held to both.
constexpr int kStepTwo[] = {kNotesDisabled, kNotesBasic, kNotesExpanded, kNotesGroup, kLinesLabel,
                            kCharsLabel, kLinesEdit, kCharsEdit, kLinesSpin, kCharsSpin,
                            kOneCommandPerFrame, kAllCommands, kGamesLabel, kGamesEdit,
                            kGamesSpin, kBrightness, kLeadersEdit, kHoldEdit, kCommandList,
                            kSignList, kPxgi, kSelectFrame, kUseSelectFrame, kUseStartSequence,
                            kAllCaps, kInGameOnly};

TEST(OutputSetupRules, NoPropertiesOpenWithNoTypeAndTheDefaults) {
  OutputSetupModel m;
  // Reading from no stream must still fill in the model, so the expectations below are the
  // defaults.
  m.Read(nullptr);
  EXPECT_EQ(m.outputType, -1);
  EXPECT_EQ(m.holdTime, 10);
  EXPECT_EQ(m.gamesToShow, 10);
  EXPECT_EQ(m.orrinSign, 1);
  EXPECT_EQ(m.matrixLines, 10);
  EXPECT_EQ(m.matrixChars, 40);
  EXPECT_EQ(m.topLeaders, 25);
  EXPECT_TRUE(m.selectFrame);
  EXPECT_TRUE(m.pxgiMode);
  const OutputSetupControls c = Opened(m, u"STATS");
  // Only the enabled state depends on the type: the check marks of the defaults show through on
  // the disabled boxes, as the two lines after the loop expect.
  for (int id : kStepTwo) EXPECT_FALSE(c.At(id).enabled) << id;
  EXPECT_TRUE(c.At(kSelectFrame).checked);
  EXPECT_TRUE(c.At(kPxgi).checked);
}

TEST(OutputSetupRules, ExpandedScoresShareTheSignsAmongTheCommands) {
  OutputSetupModel m;
  m.outputType = 5;
  m.grouping = 1;
  m.gamesToShow = 2;
  OutputSetupControls c = Opened(m, u"STATS", 3);
  EXPECT_EQ(c.gamesMaximum, 2);  // 8 / 3
  EXPECT_EQ(c.games, 2);
  EXPECT_TRUE(c.At(kSignList).enabled);
  EXPECT_TRUE(c.At(kSelectFrame).checked);
  EXPECT_FALSE(c.At(kSelectFrame).enabled);
  // With all commands in one frame each game needs a row per command: 2 games with 3 commands make
  // 6 rows. That is why the games maximum falls as commands are added.
  EXPECT_EQ(OutputSetupRules::SignRows(c.games, c.At(kAllCommands).checked, 3), 6);

  // A larger games value comes down to the maximum.
  m.gamesToShow = 20;
  EXPECT_EQ(Opened(m, u"STATS", 3).games, 2);

  // One command per frame: the base, 16 for the NFL driver in any case.
  m.grouping = 0;
  // The lower-case name still gets 16, so this comparison ignores case, unlike the type check and
  // the list of drivers that keep their notes.
  EXPECT_EQ(Opened(m, u"nfl", 3).gamesMaximum, 16);
  EXPECT_EQ(Opened(m, u"STATS", 3).gamesMaximum, 8);
  // With one command per frame the command count drops out: 5 games need 5 rows although 3
  // commands are checked.
  EXPECT_EQ(OutputSetupRules::SignRows(5, false, 3), 5);
}

TEST(OutputSetupRules, TypesEnableAndRelabelTheirControls) {
  OutputSetupModel m;
  m.outputType = 8;
  OutputSetupControls c = Opened(m, u"MLB");
  // The comparison covers both directions: the hold time has to be on and each other listed
  // control off.
  for (int id : kStepTwo) EXPECT_EQ(c.At(id).enabled, id == kHoldEdit) << id;

  for (int type : {4, 6, 7}) {
    SCOPED_TRACE(type);
    m.outputType = type;
    // Opened starts from fresh controls each time, so nothing set for the previous type carries
    // over into the next.
    c = Opened(m, u"STATS");
    EXPECT_EQ(U8(c.gamesLabel), "Records to Show Per Page:");
    EXPECT_FALSE(c.At(kOneCommandPerFrame).visible);
    EXPECT_FALSE(c.At(kAllCommands).visible);
    EXPECT_TRUE(c.At(kLeadersLabel).visible);
    EXPECT_TRUE(c.At(kLeadersEdit).visible);
    EXPECT_TRUE(c.At(kLeadersSpin).visible);
    EXPECT_FALSE(c.At(kPxgi).checked);
    EXPECT_FALSE(c.At(kInGameOnly).enabled);
    // Type 7 shares the label and the leaders controls with 4 and 6 but does not let the games
    // value be edited.
    EXPECT_EQ(c.At(kGamesEdit).enabled, type != 7);
  }

  m.outputType = 0;
  c = Opened(m, u"STATS");
  EXPECT_EQ(U8(c.gamesLabel), "Games to Show Per Command:");
  EXPECT_TRUE(c.At(kOneCommandPerFrame).visible);
  EXPECT_FALSE(c.At(kLeadersEdit).visible);
  EXPECT_FALSE(c.At(kBrightness).enabled);
  // Game notes "Disabled": lines and characters stay off.
  EXPECT_FALSE(c.At(kLinesEdit).enabled);

  // Multidrop: no notes, the brightness slider instead.
  m.outputType = 1;
  c = Opened(m, u"STATS");
  EXPECT_TRUE(c.At(kBrightness).enabled);
  EXPECT_FALSE(c.At(kNotesBasic).enabled);
  EXPECT_FALSE(c.At(kSelectFrame).checked);
}

TEST(OutputSetupRules, PxgiAndFrameSelectionExcludeEachOther) {
  OutputSetupModel m;
  m.outputType = 5;
  OutputSetupControls c = Opened(m, u"STATS");
  // Setting the mark stands for the user's click; the rule then has to be applied by hand, since
  // no dialog is there to do it.
  c[kPxgi].checked = true;
  OutputSetupRules::ApplyPxgiRule(c);
  EXPECT_FALSE(c.At(kSelectFrame).checked);
  EXPECT_FALSE(c.At(kSelectFrame).enabled);
  EXPECT_FALSE(c.At(kUseSelectFrame).enabled);
  c[kPxgi].checked = false;
  OutputSetupRules::ApplyPxgiRule(c);
  // For type 5 frame selection simply follows as the opposite of PXGI. Its box stays disabled in
  // both states, so it changes only through the other box.
  EXPECT_TRUE(c.At(kSelectFrame).checked);
  EXPECT_FALSE(c.At(kSelectFrame).enabled);
  EXPECT_TRUE(c.At(kUseSelectFrame).enabled);

  m.outputType = 0;
  c = Opened(m, u"STATS");
  c[kSelectFrame].checked = true;
  OutputSetupRules::ApplySelectFrameRule(c);
  EXPECT_FALSE(c.At(kPxgi).checked);
  EXPECT_FALSE(c.At(kPxgi).enabled);
  EXPECT_TRUE(c.At(kSignEdit).enabled);
  c[kSelectFrame].checked = false;
  OutputSetupRules::ApplySelectFrameRule(c);
  // Clearing frame selection only makes PXGI available again, and it switches off the sign number
  // and the start sequence, which go with frame selection.
  EXPECT_TRUE(c.At(kPxgi).enabled);
  EXPECT_FALSE(c.At(kSignEdit).enabled);
  EXPECT_FALSE(c.At(kUseStartSequence).enabled);
}

TEST(OutputSetupRules, DriversThatKeepTheirNotesForceNotesOff) {
  OutputSetupModel m;
  m.outputType = 0;
  m.gameNotes = 2;
  OutputSetupControls c = Opened(m, u"Pointstreak");
  EXPECT_TRUE(c.At(kNotesDisabled).checked);
  EXPECT_FALSE(c.At(kNotesExpanded).checked);
  // Even the radio that was forced on is disabled, so the user cannot move away from it.
  EXPECT_FALSE(c.At(kNotesDisabled).enabled);
  EXPECT_FALSE(c.At(kNotesGroup).enabled);
  EXPECT_FALSE(c.At(kLinesEdit).enabled);
  // The names are compared exactly.
  c = Opened(m, u"pointstreak");
  EXPECT_TRUE(c.At(kNotesExpanded).checked);
  EXPECT_TRUE(c.At(kLinesEdit).enabled);
}

TEST(OutputSetupWrite, OkChecksTheTypeThenHoldTimeThenGames) {
  struct Case {
    LONG type;
    const char16_t* driver;
    LONG hold;
    LONG games;
    const char16_t* warning;  // null: accepted
    int focus;
  };
  // Hold times 1 and 99 pass while 0 and 100 are refused; games 1 and 28 pass while 0 is refused.
  // The row with hold time 0 and games 29 expects the hold time warning, which fixes the order of
  // those two checks. Having no type (-1) is accepted, and "mlb" is refused where "MLB" passes, so
  // case counts here. A type warning names no control to focus.
  const Case cases[] = {
      {2, u"TSN", 10, 10, kTypeDriverWarning, 0},
      {2, u"NFL", 10, 10, nullptr, 0},
      {1, u"NFL", 10, 10, kTypeDriverWarning, 0},
      {9, u"STATS", 10, 10, nullptr, 0},
      {6, u"MLB", 10, 10, nullptr, 0},
      {8, u"MLB", 10, 10, nullptr, 0},
      {6, u"mlb", 10, 10, kTypeDriverWarning, 0},
      {8, u"STATS", 10, 10, kTypeDriverWarning, 0},
      {-1, u"STATS", 10, 10, nullptr, 0},
      {0, u"STATS", 0, 29, kHoldTimeWarning, kHoldEdit},
      {0, u"STATS", 5, 0, kGamesWarning, kGamesEdit},
      {0, u"STATS", 100, 10, kHoldTimeWarning, kHoldEdit},
      {0, u"STATS", 99, 28, nullptr, 0},
      {0, u"STATS", 1, 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << U8(c.driver) << " " << c.hold << " "
                                    << c.games);
    OutputSetupModel m;
    m.outputType = c.type;
    m.holdTime = c.hold;
    m.gamesToShow = c.games;
    const auto warning = OutputSetupWrite::Validate(m, c.driver);
    // Accepted rows must leave the loop body here, because the comparison below would build a
    // string from the null warning.
    if (!c.warning) {
      EXPECT_FALSE(warning);
      continue;
    }
    // The lines below dereference the warning, so a missing one ends the test instead of being
    // read.
    ASSERT_TRUE(warning);
    EXPECT_EQ(U8(warning->text), U8(c.warning));
    EXPECT_EQ(warning->focusId, c.focus);
  }
  // An empty edit: hold time and games count as 0, the others keep theirs.
  EXPECT_EQ(OutputSetupWrite::EditNumber(u"", 0), 0);
  // The second argument is what an empty edit yields, so the caller decides whether blank means 0
  // or the value already held.
  EXPECT_EQ(OutputSetupWrite::EditNumber(u"", 40), 40);
  EXPECT_EQ(OutputSetupWrite::EditNumber(u"07", 0), 7);
}

// Reduces the writes to their keys and keeps order and repeats, so one comparison catches a
// missing, doubled or misplaced write.
std::vector<std::string> Keys(const std::vector<SetupSettingWrite>& writes) {
  std::vector<std::string> keys;
  for (const SetupSettingWrite& w : writes) keys.push_back(U8(w.key));
  return keys;
}

TEST(OutputSetupWrite, WritesComeInTheirOrder) {
  OutputSetupModel m;
  m.outputType = 5;
  m.allCaps = true;
  m.commandNames = {u"Scores", u"Late Scores"};
  m.signNumbers = {u"3", u"4"};
  const std::vector<SetupSettingWrite> writes = OutputSetupWrite::Writes(m);
  EXPECT_EQ(Keys(writes),
            (std::vector<std::string>{"GamesToShow", "HoldTime", "Grouping", "SelectFrame",
                                      "PXGIMode", "InGameOnly", "OrrinSign", "OutputType",
                                      "GameNotes", "MatrixLines", "MatrixChars", "SeqSelFrame",
                                      "OutputCmd_0", "OutputCmd_1", "NumCommands", "Brightness",
                                      "TopLeaders", "AllCaps", "NumSigns", "ExpandedSign_0",
                                      "ExpandedSign_1"}));
  // The indexes follow from the key list above: 12 writes precede the commands, so the second
  // command is at 13 and their count at 14. Another number of commands would shift all that
  // follows.
  EXPECT_EQ(writes[13], (SetupSettingWrite{u"OutputCmd_1", SetupSettingWrite::Kind::Text, 0,
                                           u"Late Scores"}));
  EXPECT_EQ(writes[14].number, 2);
  // A set flag is written as -1, the value of VARIANT_TRUE, and not as 1.
  EXPECT_EQ(writes[17], (SetupSettingWrite{u"AllCaps", SetupSettingWrite::Kind::Int16, -1, {}}));
  EXPECT_EQ(writes[18].number, 2);

  // No type: -1 written; no signs outside type 5.
  m.outputType = -1;
  const std::vector<SetupSettingWrite> noType = OutputSetupWrite::Writes(m);
  EXPECT_EQ(noType[7], (SetupSettingWrite{u"OutputType", SetupSettingWrite::Kind::Int32, -1, {}}));
  // The model still holds two sign numbers, so it is the type that leaves them out and makes
  // AllCaps the last write.
  EXPECT_EQ(noType.back().key, u"AllCaps");
}

}  // namespace
