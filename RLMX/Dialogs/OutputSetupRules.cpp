#include "OutputSetupRules.h"

#include "platform/wstring.h"

using namespace setup_ids;

namespace {

// The controls the type rules disable without a type and enable with one.
constexpr int kTypeControls[] = {
    kNotesDisabled, kNotesBasic,  kNotesExpanded, kNotesGroup,      kLinesLabel,
    kCharsLabel,    kLinesEdit,   kCharsEdit,     kLinesSpin,       kCharsSpin,
    kOneCommandPerFrame, kAllCommands, kGamesLabel, kGamesEdit,     kGamesSpin,
    kBrightness,    kLeadersEdit, kHoldEdit,      kCommandList,     kSignList,
    kPxgi,          kSelectFrame, kUseSelectFrame, kUseStartSequence, kAllCaps,
    kInGameOnly};
constexpr int kLinesAndChars[] = {kLinesLabel, kCharsLabel, kLinesEdit,
                                  kCharsEdit,  kLinesSpin,  kCharsSpin};
constexpr int kSignNumber[] = {kSignLabel, kSignEdit, kSignSpin};

void Enable(OutputSetupControls& c, std::initializer_list<int> ids, bool enabled) {
  for (int id : ids) c[id].enabled = enabled;
}
template <size_t N>
void Enable(OutputSetupControls& c, const int (&ids)[N], bool enabled) {
  for (int id : ids) c[id].enabled = enabled;
}
void DisableAndUncheck(OutputSetupControls& c, int id) {
  c[id].enabled = false;
  c[id].checked = false;
}

}  // namespace

const SetupControlState& OutputSetupControls::At(int id) const {
  static const SetupControlState kDefault;
  const auto found = controls.find(id);
  return found == controls.end() ? kDefault : found->second;
}

bool OutputSetupRules::DriverForcesNotesOff(std::u16string_view driver) {
  return driver == u"NFL" || driver == u"Pointstreak";
}

void OutputSetupRules::ApplyTypeRules(OutputSetupControls& c, std::u16string_view driver) {
  Enable(c, {kPxgi, kSelectFrame}, true);
  if (c.type < 0) {
    Enable(c, kTypeControls, false);
    return;
  }
  Enable(c, kTypeControls, true);
  bool notes = true, grouping = true, inGame = true, leaders = false, signs = false;
  LONG maximum = 28;
  const auto ertdOff = [&c] {
    DisableAndUncheck(c, kPxgi);
    DisableAndUncheck(c, kSelectFrame);
    Enable(c, {kUseSelectFrame, kUseStartSequence}, false);
  };
  switch (c.type) {
    case 1:
    case 2:
    case 9:
      notes = false;
      ertdOff();
      break;
    case 3:
      grouping = false;
      inGame = false;
      break;
    case 4:
      grouping = false;
      inGame = false;
      leaders = true;
      ertdOff();
      break;
    case 5: {
      c[kSelectFrame].checked = true;
      c[kSelectFrame].enabled = false;
      Enable(c, {kUseSelectFrame, kUseStartSequence}, true);
      signs = true;
      const LONG base = platform::EqualsNoCase(driver, u"NFL") ? 16 : 8;
      maximum = (!c.At(kOneCommandPerFrame).checked && c.checkedCommands > 0)
                    ? base / c.checkedCommands
                    : base;
      break;
    }
    case 6:
    case 7:
      notes = false;
      inGame = false;
      leaders = true;
      if (c.type == 7) grouping = false;
      ertdOff();
      break;
    case 8:
      Enable(c, kTypeControls, false);
      c[kHoldEdit].enabled = true;
      return;
    default:
      break;
  }

  c.gamesMaximum = maximum;
  if (c.games > maximum) c.games = maximum;

  Enable(c, {kNotesDisabled, kNotesBasic, kNotesExpanded, kNotesGroup}, notes);
  c[kInGameOnly].enabled = inGame;
  if (!inGame) c[kInGameOnly].checked = false;
  Enable(c, kLinesAndChars,
         notes && (c.At(kNotesBasic).checked || c.At(kNotesExpanded).checked));
  c[kBrightness].enabled = !notes;
  c[kSignList].enabled = signs;
  Enable(c, {kOneCommandPerFrame, kAllCommands}, grouping);

  Enable(c, {kGamesLabel, kGamesEdit, kGamesSpin}, c.type != 7 && (grouping || leaders));

  c.gamesLabel = leaders ? u"Records to Show Per Page:" : u"Games to Show Per Command:";
  for (int id : {kOneCommandPerFrame, kAllCommands}) c[id].visible = !leaders;
  for (int id : {kLeadersLabel, kLeadersEdit, kLeadersSpin}) c[id].visible = leaders;

  ApplyDriverNoteRule(c, driver, true);
}

void OutputSetupRules::ApplyDriverNoteRule(OutputSetupControls& c, std::u16string_view driver,
                                           bool withGroup) {
  if (!DriverForcesNotesOff(driver)) return;
  c[kNotesDisabled].checked = true;
  c[kNotesBasic].checked = false;
  c[kNotesExpanded].checked = false;
  Enable(c, {kNotesDisabled, kNotesBasic, kNotesExpanded}, false);
  if (withGroup) c[kNotesGroup].enabled = false;
  Enable(c, kLinesAndChars, false);
}

void OutputSetupRules::ApplyOpeningRules(OutputSetupControls& c, LONG storedType) {
  if (!c.At(kSelectFrame).checked) {
    Enable(c, kSignNumber, false);
    Enable(c, {kUseSelectFrame, kUseStartSequence}, false);
  }
  if (storedType == 5) {
    c[kSelectFrame].checked = true;
    c[kSelectFrame].enabled = false;
    Enable(c, kSignNumber, false);
  } else {
    c[kSignList].enabled = false;
  }
}

void OutputSetupRules::ApplySelectFrameRule(OutputSetupControls& c) {
  const bool on = c.At(kSelectFrame).checked;
  Enable(c, kSignNumber, on);
  Enable(c, {kUseSelectFrame, kUseStartSequence}, on);
  if (on) {
    DisableAndUncheck(c, kPxgi);
  } else {
    c[kPxgi].enabled = true;
  }
}

void OutputSetupRules::ApplyPxgiRule(OutputSetupControls& c) {
  if (c.At(kPxgi).checked) {
    DisableAndUncheck(c, kSelectFrame);
    Enable(c, {kUseSelectFrame, kUseStartSequence}, false);
    return;
  }
  c[kSelectFrame].enabled = true;
  if (c.type == 5) {
    c[kSelectFrame].checked = true;
    c[kSelectFrame].enabled = false;
  }
  Enable(c, {kUseSelectFrame, kUseStartSequence}, c.At(kSelectFrame).checked);
}

void OutputSetupRules::ApplyGameNotesChoice(OutputSetupControls& c, bool notesDisabled) {
  Enable(c, kLinesAndChars, !notesDisabled);
}

int OutputSetupRules::SignRows(LONG games, bool allCommands, int checkedCommands) {
  const LONG rows = allCommands ? games * checkedCommands : games;
  return rows < 0 ? 0 : static_cast<int>(rows);
}
