// One player of a fantasy-football leader list. Fields are named after the
// elements that fill them; the reader comes with the fantasy outputs.
#pragma once

#include <string>

#include "platform/types.h"

struct FantasyFootballLeader {
  std::u16string PLRID;
  std::u16string FIRST_NAME;
  std::u16string LAST_NAME;
  LONG TMID = 0;
  std::u16string LONGNAME;
  std::u16string SHORTNAME;
  // Passing.
  std::u16string PASS_ATT;
  std::u16string PASS_COMP;
  std::u16string PASS_YDS;
  std::u16string PASS_TD;
  std::u16string PASS_LONG;
  std::u16string PASS_INT;
  std::u16string PASS_RATING;
  // Kicking: points, extra points made and tried, field goals made and tried.
  std::u16string POINTS;
  std::u16string PA_CONV;
  std::u16string PA_ATT;
  std::u16string FG_CONV;
  std::u16string FG_ATT;
  // Rushing.
  std::u16string RUSH_ATT;
  std::u16string RUSH_YDS;
  std::u16string RUSH_LONG;
  std::u16string RUSH_TD;
  // Receiving.
  std::u16string REC;
  std::u16string REC_YDS;
  std::u16string REC_LONG;
  std::u16string REC_TD;
};
