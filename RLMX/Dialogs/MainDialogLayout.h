// The main dialog's controls as its template places them, the rules that
// move them when the window is resized, and the keys the dialog keeps from
// its controls. Pure functions, so the rules are tested without a window.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <Qt>

#include <map>
#include <vector>

// The page a control belongs to: the three pages of the upper tab window,
// the lower (Diagnostics) page, or none (always shown).
enum class MainDialogPage { Driver = 0, GameNotes = 1, Outputs = 2, Diagnostics, Always };

enum class MainDialogControlKind {
  TabPlaceholder,
  ComboBox,
  Static,
  MonitorEdit,
  DescriptionEdit,
  NoteEdit,
  CounterEdit,
  Button,
  OutputsList,
  CommandsList,
  Bitmap,
  Icon,
  Radio,
};

struct MainDialogControl {
  int id;
  MainDialogControlKind kind;
  const char* text;
  QRect place;  // dialog units
  MainDialogPage page;
};

namespace main_dialog {
constexpr int kLowerTabs = 1119;
constexpr int kUpperTabs = 1118;
constexpr int kPortCombo = 1037;
constexpr int kPortStatic = 1036;
constexpr int kMonitorPane = 1052;
constexpr int kMonitorPort = 1046;
constexpr int kChangeDriver = 1035;
constexpr int kDriverConfigurations = 1043;
constexpr int kAddNew = 1124;
constexpr int kDeleteCommand = 1051;
constexpr int kPlay = 1121;
constexpr int kClear = 1122;
constexpr int kClearAll = 1123;
constexpr int kDriverName = 1039;
constexpr int kDriverNameLabel = 1042;
constexpr int kOutputsList = 1014;
constexpr int kHeaderBitmap = 1048;
constexpr int kDriverIcon = 1038;
constexpr int kDescription = 1041;
constexpr int kCommandsList = 1049;
constexpr int kAddCommand = 1050;
constexpr int kAutoDisplay = 1101;
constexpr int kPreview = 1102;
constexpr int kNotesLabel = 1120;
constexpr int kNoteEdit = 1092;
constexpr int kPrevious = 1125;
constexpr int kNext = 1126;
constexpr int kCounter = 1100;
}  // namespace main_dialog

// The controls in template order.
const std::vector<MainDialogControl>& MainDialogControls();

using MainDialogRects = std::map<int, QRect>;

// The controls' template places in pixels, converted as the platform
// converts dialog units (each edge on its own).
MainDialogRects MainDialogTemplateRects();

// The controls that grow, and those that move down, by the height a window
// taller than the template has beyond it.
std::vector<int> TallerWithTheWindow();
std::vector<int> LowerWithTheWindow();

// The controls' places for a client area of `client` pixels inside a frame
// whose margins are `frame` (the window rectangle less the client area):
// the outer width and height W and H and the window rectangle's right and
// bottom edges R and B in client co-ordinates follow from them. Controls the
// rules leave alone keep their `templateRects` places; the port combo's
// height is its drop-down height.
MainDialogRects LayoutMainDialog(const QMargins& frame, const QSize& client,
                                 const MainDialogRects& templateRects);

enum class MainDialogKey { Pass, Swallow };

// Enter and Escape never reach the controls (they would end the dialog);
// the mnemonics of the Driver page's buttons reach them only while that
// page is shown, or as letters typed into the note edit.
MainDialogKey FilterMainDialogKey(int key, Qt::KeyboardModifiers modifiers, int page,
                                  bool focusInNoteEdit);

// The lower tab window ends at least this many pixels above the client
// area's bottom, and the Diagnostics pane this far inside the tab window's
// right and bottom edges, whatever the frame.
inline constexpr int kLowestEdge = 8;
inline constexpr int kPaneInset = 6;

// The smallest outer size of the dialog's window, in pixels.
inline constexpr QSize kMainDialogMinimumFrame(710, 410);
