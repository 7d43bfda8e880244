// Output types, port states and the window messages an output sends to the
// desktop program's windows. Constants only: the program's widgets include
// this header without linking the output engine.
#pragma once

#include "platform/messages.h"
#include "platform/types.h"

// The value of an output's OutputType setting, equal to the position in the
// setup dialog's list of types.
constexpr LONG OUTPUT_SCORES_ERTD = 0;
constexpr LONG OUTPUT_SCORES_MDP_MLB = 1;
constexpr LONG OUTPUT_SCORES_MDP_TOLVANE = 2;
constexpr LONG OUTPUT_MESSAGES = 3;
constexpr LONG OUTPUT_FANTASY_FOOTBALL_ERTD = 4;
constexpr LONG OUTPUT_EXPANDED_SCORES_ERTD = 5;
constexpr LONG OUTPUT_FANTASY_BASEBALL_ERTD = 6;
constexpr LONG OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD = 7;
constexpr LONG OUTPUT_MLB_XML_TEXT_FILE = 8;
constexpr LONG OUTPUT_SCORES_MDP_ORVELS = 9;
constexpr LONG OUTPUT_TYPE_COUNT = 10;

// The names the setup dialog lists, indexed by output type.
constexpr const char16_t* kOutputTypeNames[OUTPUT_TYPE_COUNT] = {
    u"Scores - Enhanced RTD",
    u"Scores - Multidrop Protocol - MLB",
    u"Scores - Multidrop Protocol - Tolvane Vantrels",
    u"Messages",
    u"Fantasy Football - Enhanced RTD",
    u"Expanded Scores - Enhanced RTD",
    u"Fantasy Baseball - Enhanced RTD",
    u"Fantasy Baseball (by Game) - Enhanced RTD",
    u"MLB XML - Text File",
    u"Scores - Multidrop Protocol - Orvels",
};

// The names an output's type is shown with outside the setup dialog (the
// outputs list and the port combo). The same as the dialog's, but entry 4
// has always read differently there, and operators know it so.
constexpr const char16_t* kOutputTypeListNames[OUTPUT_TYPE_COUNT] = {
    u"Scores - Enhanced RTD",
    u"Scores - Multidrop Protocol - MLB",
    u"Scores - Multidrop Protocol - Tolvane Vantrels",
    u"Messages",
    u"Fantasy Football -Enhanced RTD",
    u"Expanded Scores - Enhanced RTD",
    u"Fantasy Baseball - Enhanced RTD",
    u"Fantasy Baseball (by Game) - Enhanced RTD",
    u"MLB XML - Text File",
    u"Scores - Multidrop Protocol - Orvels",
};

// The second parameter of WM_OUTPUT_PORT_STATUS.
constexpr LONG PORT_STATE_NO_TYPE = 0;  // the stream has no transport type
constexpr LONG PORT_STATE_WRITING = 1;  // a write is in progress
constexpr LONG PORT_STATE_OPEN = 2;     // open; also posted after every write
constexpr LONG PORT_STATE_CLOSED = 3;   // a type, but the port is not open

// Messages from an output. All are posted except WM_NEW_GAME_NOTE, which is
// sent. Text messages carry a heap std::u16string in wParam that the
// receiver takes over with TakeOutputText (OutputText.h); a text message
// that is never delivered frees its text.
constexpr UINT WM_OUTPUT_SCORES_TEXT = WM_USER + 1;             // 1025
constexpr UINT WM_OUTPUT_MDP_TEXT = WM_USER + 2;                // 1026
constexpr UINT WM_OUTPUT_PORT_STATUS = WM_USER + 3;             // 1027: index, state
constexpr UINT WM_OUTPUT_GAME_NOTE_TEXT = WM_USER + 4;          // 1028
constexpr UINT WM_NEW_GAME_NOTE = WM_USER + 5;                  // 1029
constexpr UINT WM_OUTPUT_LOG = WM_USER + 6;                     // 1030: text, level
constexpr UINT WM_OUTPUT_NFL_SCORES_TEXT = WM_USER + 7;         // 1031
constexpr UINT WM_OUTPUT_FANTASY_KICKERS_TEXT = WM_USER + 8;    // 1032
constexpr UINT WM_OUTPUT_FANTASY_PASSERS_TEXT = WM_USER + 9;    // 1033
constexpr UINT WM_OUTPUT_FANTASY_RECEIVERS_TEXT = WM_USER + 10; // 1034
constexpr UINT WM_OUTPUT_FANTASY_RUSHERS_TEXT = WM_USER + 11;   // 1035
constexpr UINT WM_OUTPUT_EXPANDED_SCORES_TEXT = WM_USER + 12;   // 1036
constexpr UINT WM_OUTPUT_FANTASY_BASEBALL_TEXT = WM_USER + 13;  // 1037
constexpr UINT WM_OUTPUT_EXPANDED_NFL_TEXT = WM_USER + 14;      // 1038

static_assert(WM_OUTPUT_PORT_STATUS == 1027);
static_assert(WM_OUTPUT_EXPANDED_NFL_TEXT == 1038);
