// The output setup dialog's rules over its controls' state: which controls
// the output type and the data driver enable, check, show or hide, the games
// label and the games maximum. Qt-free: the dialog copies its controls'
// state in, runs a rule and copies the result back.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/types.h"

// Control ids of dialog 147.
namespace setup_ids {
constexpr int kEnabled = 1032;
constexpr int kName = 1021;
constexpr int kPort = 1022;
constexpr int kGamesEdit = 1023;
constexpr int kGamesSpin = 1024;
constexpr int kHoldEdit = 1025;
constexpr int kHoldSpin = 1026;
constexpr int kOneCommandPerFrame = 1027;
constexpr int kAllCommands = 1028;
constexpr int kLeadersEdit = 1029;
constexpr int kSignEdit = 1030;
constexpr int kSignSpin = 1031;
constexpr int kLeadersSpin = 1033;
constexpr int kSignLabel = 1044;
constexpr int kTypeList = 1047;
constexpr int kCommandList = 1077;
constexpr int kSelectFrame = 1078;
constexpr int kAllCaps = 1079;
constexpr int kLinesEdit = 1080;
constexpr int kLinesSpin = 1081;
constexpr int kCharsEdit = 1082;
constexpr int kCharsSpin = 1083;
constexpr int kLinesLabel = 1084;
constexpr int kCharsLabel = 1085;
constexpr int kSignList = 1086;
constexpr int kNotesGroup = 1087;
constexpr int kNotesDisabled = 1088;
constexpr int kNotesBasic = 1089;
constexpr int kNotesExpanded = 1090;
constexpr int kGamesLabel = 1091;
constexpr int kLeadersLabel = 1092;
constexpr int kPxgi = 1093;
constexpr int kBrightness = 1117;
constexpr int kInGameOnly = 1127;
constexpr int kUseSelectFrame = 1128;
constexpr int kUseStartSequence = 1129;
}  // namespace setup_ids

// One control's state as the rules see it.
struct SetupControlState {
  bool enabled = true;
  bool checked = false;
  bool visible = true;
};

struct OutputSetupControls {
  // Every control the rules touch, by id; a control not yet present starts
  // enabled, unchecked and visible.
  std::map<int, SetupControlState> controls;
  // The type list's selection, -1 for none.
  int type = -1;
  // Rows of the command list whose "Enabled" reads "true".
  int checkedCommands = 0;
  // The games edit's number and the games spin's upper bound.
  LONG games = 10;
  LONG gamesMaximum = 28;
  std::u16string gamesLabel = u"Games To Show Per Command:";

  SetupControlState& operator[](int id) { return controls[id]; }
  const SetupControlState& At(int id) const;
};

class OutputSetupRules {
 public:
  // The type rules: run at opening, when the type, a grouping radio or the
  // command list changes.
  static void ApplyTypeRules(OutputSetupControls& c, std::u16string_view driver);
  // Opening steps 4, 5 and 10, around the type rules the opening runs.
  static void ApplyOpeningRules(OutputSetupControls& c, LONG storedType);
  static void ApplyDriverNoteRule(OutputSetupControls& c, std::u16string_view driver,
                                  bool withGroup);
  // "Enable Sequence/Frame Selection" clicked (its new check state is in c).
  static void ApplySelectFrameRule(OutputSetupControls& c);
  // "PXGI Mode" clicked.
  static void ApplyPxgiRule(OutputSetupControls& c);
  // A game-notes radio clicked: the lines and characters controls follow.
  static void ApplyGameNotesChoice(OutputSetupControls& c, bool notesDisabled);
  // The sign list's row count for the games number and the grouping.
  static int SignRows(LONG games, bool allCommands, int checkedCommands);
  // "The driver's notes are its own": NFL and Pointstreak (exact names).
  static bool DriverForcesNotesOff(std::u16string_view driver);
};
