// The command wizard's step machine and formulas, with a recording driver.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CommandWizard.h"
#include "platform/unicode.h"

namespace {

// Stands in for the driver: it records what the wizard asks for and returns the results a test has
// set, all S_OK at first. Tests change failures, checkResult or buildResult between steps to make
// one call fail.
class RecordingHooks : public CommandWizard::Hooks {
 public:
  HRESULT FillList(int step) override {
    fills.push_back(step);
    auto failing = failures.find(step);
    return failing == failures.end() ? S_OK : failing->second;
  }
  HRESULT CheckBuild() override { return checkResult; }
  HRESULT BuildCommand() override {
    // Counted even when buildResult is a failure, while a refusal by CheckBuild leaves the count
    // alone.
    ++builds;
    return buildResult;
  }
  void StepChanged(int step) override { steps.push_back(step); }

  std::vector<int> fills;
  std::vector<int> steps;
  std::map<int, HRESULT> failures;
  HRESULT checkResult = S_OK;
  HRESULT buildResult = S_OK;
  int builds = 0;
};

std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// The steps Next visits from the start for `type`.
std::vector<int> Walk(CommandWizard& wizard, LONG type) {
  // Type 1 carries the first step only, and the first Next of a new wizard leads to step 1. The
  // real type is set there, as a choice from that step's list would do.
  wizard.SetCommandType(1);
  EXPECT_EQ(wizard.NextStep(), S_OK);
  wizard.SetCommandType(type);
  std::vector<int> visited{wizard.Step()};
  // Only S_FALSE, given at the last step, ends the walk. A step that keeps failing would return
  // another code again and again, so the size check stops the loop; the longest expected path has
  // five steps.
  while (wizard.NextStep() != S_FALSE) {
    visited.push_back(wizard.Step());
    if (visited.size() > 10) break;
  }
  return visited;
}

TEST(CommandWizardSteps, NextVisitsTheStepsOfEachType) {
  // The low bits of a type name its steps: 8243 is 8192 + 32 + 16 + 2 + 1, so Next visits 1, 2, 16
  // and 32. Step 256 ends each path here, also for 1027 = 1024 + 2 + 1, which lacks that bit.
  const std::pair<LONG, std::vector<int>> cases[] = {
      {1027, {1, 2, 256}},        {1291, {1, 2, 8, 256}},  {4103, {1, 2, 4, 256}},
      {16451, {1, 2, 64, 256}},   {20611, {1, 2, 128, 256}}, {8243, {1, 2, 16, 32, 256}},
      {2307, {1, 2, 256}},
  };
  for (const auto& [type, steps] : cases) {
    RecordingHooks hooks;
    CommandWizard wizard(hooks);
    EXPECT_EQ(Walk(wizard, type), steps) << type;
    // The walk calls Next once more at 256 to get S_FALSE, and that call must not build again.
    EXPECT_EQ(hooks.builds, 1) << type;
    std::vector<int> filled(steps.begin(), steps.end() - 1);
    EXPECT_EQ(hooks.fills, filled) << type;
  }
}

TEST(CommandWizardSteps, BackWalksDownAndStopsAtTheFirstStep) {
  RecordingHooks hooks;
  CommandWizard wizard(hooks);
  Walk(wizard, 20611);
  ASSERT_EQ(wizard.Step(), 256);
  // Drops the fills of the way forward, so that the list below holds those of Back alone.
  hooks.fills.clear();
  std::vector<int> visited;
  HRESULT hr = S_OK;
  while ((hr = wizard.PrevStep()) == S_OK) visited.push_back(wizard.Step());
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(visited, (std::vector<int>{128, 2, 1}));
  EXPECT_EQ(hooks.fills, (std::vector<int>{128, 2, 1}));
  EXPECT_EQ(wizard.PrevStep(), S_FALSE);
  EXPECT_EQ(hooks.fills.size(), 3u);  // no fill at step 1
}

TEST(CommandWizardSteps, FailingFills) {
  RecordingHooks hooks;
  CommandWizard wizard(hooks);
  wizard.SetCommandType(1);
  ASSERT_EQ(wizard.NextStep(), S_OK);
  wizard.SetCommandType(4103);
  hooks.failures[2] = E_ACCESSDENIED;
  // Next moves and then fills, so a failed fill leaves the wizard on step 2 with the error
  // returned. The following Next goes on to 4 and does not try step 2 again.
  EXPECT_EQ(wizard.NextStep(), E_ACCESSDENIED);
  EXPECT_EQ(wizard.Step(), 2);  // Next moved before the fill
  hooks.failures.clear();
  ASSERT_EQ(wizard.NextStep(), S_OK);
  ASSERT_EQ(wizard.Step(), 4);
  hooks.failures[2] = E_FAIL;
  // Back fills the target step first and moves only on success, the reverse of Next.
  EXPECT_EQ(wizard.PrevStep(), E_FAIL);
  EXPECT_EQ(wizard.Step(), 4);  // Back stays
}

TEST(CommandWizardSteps, RefusedBuildStaysOnItsStep) {
  RecordingHooks hooks;
  CommandWizard wizard(hooks);
  Walk(wizard, 1027);
  RecordingHooks second;
  CommandWizard refusing(second);
  refusing.SetCommandType(1);
  refusing.NextStep();
  refusing.SetCommandType(8243);
  refusing.NextStep();
  refusing.NextStep();
  refusing.NextStep();
  ASSERT_EQ(refusing.Step(), 32);
  second.checkResult = E_INVALIDARG;
  // CheckBuild is asked first; its refusal is returned as it is, BuildCommand is not called and
  // the step stays.
  EXPECT_EQ(refusing.NextStep(), E_INVALIDARG);
  EXPECT_EQ(refusing.Step(), 32);
  EXPECT_EQ(second.builds, 0);
  // A builder's refusal (no team chosen) keeps the step too.
  second.checkResult = S_OK;
  second.buildResult = E_INVALIDARG;
  EXPECT_EQ(refusing.NextStep(), E_INVALIDARG);
  EXPECT_EQ(refusing.Step(), 32);
  EXPECT_EQ(second.builds, 1);
}

TEST(CommandWizardSteps, Buttons) {
  RecordingHooks hooks;
  CommandWizard wizard(hooks);
  wizard.SetCommandType(1);
  wizard.NextStep();
  // The first step: nothing to go back to.
  EXPECT_FALSE(wizard.WizardButtons().backEnabled);
  EXPECT_EQ(U8(wizard.GuideText(wizard.Step())),
            "Please enter a name for the command. Then select a command type.");
  wizard.SetCommandType(1027);
  wizard.NextStep();
  ASSERT_EQ(wizard.Step(), 2);
  auto buttons = wizard.WizardButtons();
  EXPECT_EQ(U8(buttons.nextCaption), "Finish");
  EXPECT_TRUE(buttons.nextEnabled);
  EXPECT_TRUE(buttons.backEnabled);
  EXPECT_FALSE(buttons.formulaButtons);
  // The step whose Next reads "Finish" says so.
  EXPECT_EQ(U8(wizard.GuideText(wizard.Step())),
            "Please select one league for the command.\r\n"
            "Click on the 'Finish' button to create the new command.");
  wizard.NextStep();
  buttons = wizard.WizardButtons();
  EXPECT_FALSE(buttons.nextEnabled);
  EXPECT_EQ(U8(buttons.nextCaption), "Finish");
  EXPECT_TRUE(buttons.backEnabled);
  EXPECT_EQ(U8(wizard.GuideText(wizard.Step())),
            "Please follow this guide to create a stored command.");

  CommandWizard stats(hooks);
  stats.SetCommandType(1);
  stats.NextStep();
  stats.SetCommandType(8243);
  // Steps 2, 16 and 32 are still ahead, so the caption is Next. It turns to Finish at 32, which is
  // also where the formula buttons appear.
  EXPECT_EQ(U8(stats.WizardButtons().nextCaption), "Next");
  stats.NextStep();
  stats.NextStep();
  EXPECT_FALSE(stats.WizardButtons().formulaButtons);
  stats.NextStep();
  ASSERT_EQ(stats.Step(), 32);
  EXPECT_TRUE(stats.WizardButtons().formulaButtons);
  EXPECT_EQ(U8(stats.WizardButtons().nextCaption), "Finish");
}

TEST(CommandWizardSteps, CollectSelectionCountsPerStep) {
  RecordingHooks hooks;
  CommandWizard wizard(hooks);
  using Row = CommandWizard::Row;
  wizard.SetCommandType(1);
  wizard.NextStep();
  EXPECT_EQ(wizard.CollectSelection({{u"1291", u"Score by Competition"}}), S_OK);
  EXPECT_EQ(wizard.CommandType(), 1291);
  EXPECT_EQ(wizard.CollectSelection({}), E_FAIL);

  wizard.SetStep(4);
  EXPECT_EQ(wizard.CollectSelection({Row{u"10", u"A"}}), S_OK);
  EXPECT_EQ(wizard.team, u"10");
  // The second Ctrl-click: two rows, no team.
  EXPECT_EQ(wizard.CollectSelection({Row{u"10", u"A"}, Row{u"11", u"B"}}), E_FAIL);
  EXPECT_TRUE(wizard.team.empty());

  wizard.SetStep(8);
  EXPECT_FALSE(wizard.competitions.has_value());
  EXPECT_EQ(wizard.CollectSelection({Row{u"5", u"x"}}), S_OK);
  EXPECT_EQ(wizard.CollectSelection({Row{u"6", u"y"}, Row{u"7", u"z"}}), S_OK);
  // Each call replaces the earlier selection, so 5 is gone.
  EXPECT_EQ(*wizard.competitions, (std::vector<std::u16string>{u"6", u"7"}));

  for (int step : {32, 256}) {
    wizard.SetStep(step);
    EXPECT_EQ(wizard.CollectSelection({Row{u"1", u"2"}}), E_FAIL) << step;
  }
}

// ---- The score drivers' layout: 16 division, 32 formulas, built at 64 ----

TEST(ScoreLayoutSteps, TypesWalkTheirStepsAndBackTakesTheHighestBelow) {
  // The bits are read as in the other layout, but 64 ends the path: 2323 = 2048 + 256 + 16 + 2 + 1
  // gives 1, 2, 16 and then 64. 4167 holds bit 64 itself and still visits it once.
  const std::pair<LONG, std::vector<int>> cases[] = {
      {1027, {1, 2, 64}}, {1291, {1, 2, 8, 64}}, {2323, {1, 2, 16, 64}},
      {4167, {1, 2, 4, 64}}, {2307, {1, 2, 64}}, {8195, {1, 2, 64}},
  };
  for (const auto& [type, steps] : cases) {
    RecordingHooks hooks;
    CommandWizard wizard(hooks, CommandWizard::kScoreLayout);
    wizard.SetCommandType(1);
    ASSERT_EQ(wizard.NextStep(), S_OK);
    wizard.SetCommandType(type);
    std::vector<int> visited{wizard.Step()};
    std::vector<std::string> captions{U8(wizard.WizardButtons().nextCaption)};
    while (wizard.NextStep() != S_FALSE && visited.size() < 10) {
      visited.push_back(wizard.Step());
      captions.push_back(U8(wizard.WizardButtons().nextCaption));
    }
    EXPECT_EQ(visited, steps) << type;
    EXPECT_EQ(hooks.builds, 1) << type;
    // "Finish" from the type's last list step on.
    for (size_t i = 0; i < captions.size(); ++i)
      EXPECT_EQ(captions[i], i + 2 >= captions.size() ? "Finish" : "Next") << type << " " << i;
    EXPECT_FALSE(wizard.WizardButtons().nextEnabled);
    EXPECT_FALSE(wizard.WizardButtons().formulaButtons);
    ASSERT_EQ(wizard.PrevStep(), S_OK);
    // Back from 64 takes the highest step below it that the type holds, which is 16 for 2323.
    EXPECT_EQ(wizard.Step(), steps[steps.size() - 2]) << type;
  }
}

TEST(ScoreLayoutSteps, NextWithoutATypeEndsAtTheLastStepAndAFailedBuildStaysThere) {
  RecordingHooks hooks;
  hooks.buildResult = E_POINTER;
  CommandWizard wizard(hooks, CommandWizard::kScoreLayout);
  wizard.SetCommandType(1);
  ASSERT_EQ(wizard.NextStep(), S_OK);
  // Type 1 has no bit above step 1, so Next goes straight to 64 and builds there. Here a failed
  // build leaves the wizard on the last step, whereas the default layout keeps it on the step
  // before.
  EXPECT_EQ(wizard.NextStep(), E_POINTER);
  EXPECT_EQ(wizard.Step(), 64);
  EXPECT_FALSE(wizard.WizardButtons().nextEnabled);
  ASSERT_EQ(wizard.PrevStep(), S_OK);
  EXPECT_EQ(wizard.Step(), 1);
}

TEST(ScoreLayoutSteps, StepListSelection) {
  RecordingHooks hooks;
  CommandWizard wizard(hooks, CommandWizard::kScoreLayout);
  using Row = CommandWizard::Row;
  wizard.SetCommandType(1);
  wizard.NextStep();
  EXPECT_EQ(wizard.CollectSelection({Row{u"2323", u"Score by Division"}}), S_OK);
  EXPECT_EQ(wizard.CommandType(), 2323);
  wizard.SetStep(2);
  EXPECT_EQ(wizard.CollectSelection({Row{u"103", u"AL"}, Row{u"104", u"NL"}}), E_FAIL);
  EXPECT_TRUE(wizard.league.empty());
  EXPECT_EQ(wizard.CollectSelection({Row{u"104", u"NL"}}), S_OK);
  EXPECT_EQ(wizard.league, u"104");
  wizard.SetStep(16);
  EXPECT_EQ(wizard.CollectSelection({Row{u"1", u"East"}, Row{u"2", u"West"}}), E_FAIL);
  EXPECT_TRUE(wizard.division.empty());
  EXPECT_EQ(wizard.CollectSelection({Row{u"2", u"West"}}), S_OK);
  EXPECT_EQ(wizard.division, u"2");
  wizard.SetStep(8);
  // The order of the rows is kept, not sorted: b stays ahead of a.
  EXPECT_EQ(wizard.CollectSelection({Row{u"b", u""}, Row{u"a", u""}}), S_OK);
  EXPECT_EQ(*wizard.competitions, (std::vector<std::u16string>{u"b", u"a"}));
  wizard.SetStep(64);
  EXPECT_EQ(wizard.CollectSelection({Row{u"1", u"2"}}), E_FAIL);
  // Finish has been clicked at the last step: nothing is left to click.
  EXPECT_EQ(U8(wizard.GuideText(64)), "Please follow this guide to create a stored command.");
}

// ---- Formulas ----

class Formulas : public testing::Test {
 protected:
  // hooks_ is declared before wizard_ and so is built first, which the constructor needs in order
  // to hand it over. ResetFields sets the only three names the formulas may use.
  Formulas() : wizard_(hooks_) { wizard_.ResetFields({u"POINTS", u"REBOUNDS", u"ASSISTS"}); }
  RecordingHooks hooks_;
  CommandWizard wizard_;
};

TEST_F(Formulas, OnlyFieldsOperatorsAndBlanks) {
  const std::pair<const char16_t*, std::vector<std::u16string>> cases[] = {
      {u"POINTS+REBOUNDS", {}},
      {u"POINTS+2", {u"2"}},
      {u"POINTS / ( REBOUNDS - ASSISTS )", {}},
      {u"POINTS'--", {u"'--"}},
      {u"POINTS;DROP", {u";", u"DROP"}},
      {u"FOO*POINTS", {u"FOO"}},
      {u"POINTS--REBOUNDS", {u"--"}},
      {u"POINTS/*x*/", {u"/*", u"x", u"*/"}},
  };
  for (const auto& [expression, parts] : cases) {
    EXPECT_EQ(wizard_.InvalidFormulaParts(expression), parts) << U8(expression);
  }
  EXPECT_EQ(U8(CommandWizard::InvalidFormulaMessage({u";", u"DROP"})),
            "Fields: ';, DROP' Are Invalid Field Names!\nPlease Correct Them!");
}

TEST_F(Formulas, MarksFollowTheFormulas) {
  wizard_.SetStep(16);
  ASSERT_EQ(wizard_.CollectSelection({{u"BBSTATS", u"POINTS"}}), S_OK);
  wizard_.CollectFormulas({{u"F", u"POINTS+REBOUNDS"}});
  // A mark adds 1 for a chosen field and 2 for a field used in a formula. POINTS is both and gives
  // 3; REBOUNDS appears only in the formula and gives 2.
  EXPECT_EQ(*wizard_.Fields().Find(u"POINTS"), 3);
  EXPECT_EQ(*wizard_.Fields().Find(u"REBOUNDS"), 2);
  wizard_.CollectFormulas({{u"F", u"POINTS*ASSISTS"}});
  // Each call rebuilds the formula marks from the rows given: POINTS loses its 2 and keeps the 1,
  // and REBOUNDS falls to 0.
  wizard_.CollectFormulas({{u"F", u"ASSISTS"}});
  EXPECT_EQ(*wizard_.Fields().Find(u"POINTS"), 1);  // still chosen
  EXPECT_EQ(*wizard_.Fields().Find(u"REBOUNDS"), 0);
  EXPECT_EQ(*wizard_.Fields().Find(u"ASSISTS"), 2);
  ASSERT_NE(wizard_.Formulas().Find(u"F"), nullptr);
  // The formula's row removed: the map rebuilt from the rows left.
  wizard_.CollectFormulas({});
  EXPECT_EQ(wizard_.Formulas().Find(u"F"), nullptr);
  EXPECT_EQ(*wizard_.Fields().Find(u"ASSISTS"), 0);
  EXPECT_EQ(*wizard_.Fields().Find(u"POINTS"), 1);
}

TEST_F(Formulas, HelpTextNamesTheFields) {
  const std::string text = U8(wizard_.GuideText(32));
  EXPECT_NE(text.find("The field names are following:\r\n"), std::string::npos);
  EXPECT_NE(text.find("POINTS"), std::string::npos);
  EXPECT_NE(text.find("ASSISTS"), std::string::npos);
  EXPECT_EQ(U8(wizard_.GuideText(0)), "Please follow this guide to create a stored command.");
}

}  // namespace
