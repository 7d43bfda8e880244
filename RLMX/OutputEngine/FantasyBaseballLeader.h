// One player of a fantasy-baseball leader list. Fields are named after the
// elements that fill them (each "." of an element name replaced by "_");
// the reader comes with the fantasy outputs.
#pragma once

#include <string>

#include "platform/types.h"

struct FantasyBaseballLeader {
  LONG LGID = 0;
  std::u16string LEAGUE_LGNAME;
  std::u16string COMPID;
  std::u16string PLR_PLAYERNUM;
  std::u16string PLR_PLAYERNAME;
  std::u16string PLRTEAM_TMSHORTNAME;
  std::u16string PLRTEAM_TMLONGNAME;
  std::u16string VTEAM_VNAME;
  std::u16string VTEAM_VLONGNAME;
  std::u16string HTEAM_HNAME;
  std::u16string HTEAM_HLONGNAME;
  std::u16string COMP_VSCORE;
  std::u16string COMP_HSCORE;
  std::u16string COMP_INNING;
  std::u16string COMP_TOP_BOTTOM;
  // Batting.
  LONG B_AB = 0;
  LONG B_RUNS = 0;
  LONG B_HITS = 0;
  LONG B_DOUBLES = 0;
  LONG B_TRIPLES = 0;
  LONG B_HR = 0;
  LONG B_RBI = 0;
  LONG B_SB = 0;
  LONG B_BB = 0;
  LONG B_K = 0;
  // Fielding.
  LONG F_ERRORS = 0;
  LONG F_ASSISTS = 0;
  LONG F_PO = 0;
  // Pitching.
  LONG P_W = 0;
  LONG P_L = 0;
  LONG P_S = 0;
  LONG P_IP = 0;
  LONG P_HA = 0;
  LONG P_ER = 0;
  LONG P_BB = 0;
  LONG P_K = 0;
  // Computed by the reader.
  LONG FANTASYPOINTS = 0;
};
