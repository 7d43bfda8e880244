#include "MainDialogLayout.h"

#include <algorithm>
#include <limits>

#include "platform/dialogrecord.h"

using namespace main_dialog;
using Kind = MainDialogControlKind;
using Page = MainDialogPage;

const std::vector<MainDialogControl>& MainDialogControls() {
  static const std::vector<MainDialogControl> controls = {
      {kLowerTabs, Kind::TabPlaceholder, "Diagnostics", QRect(7, 178, 516, 145), Page::Always},
      {kPortCombo, Kind::ComboBox, "", QRect(37, 195, 403, 274), Page::Diagnostics},
      {kPortStatic, Kind::Static, "Port:", QRect(19, 196, 17, 8), Page::Diagnostics},
      {kMonitorPane, Kind::MonitorEdit, "", QRect(14, 211, 501, 102), Page::Diagnostics},
      {kMonitorPort, Kind::Button, "&Monitor Port...", QRect(452, 195, 58, 14), Page::Diagnostics},
      {kUpperTabs, Kind::TabPlaceholder, "", QRect(6, 27, 516, 137), Page::Always},
      {kChangeDriver, Kind::Button, "&Change Driver...", QRect(15, 143, 61, 14), Page::Driver},
      {kDriverConfigurations, Kind::Button, "&Driver Configurations...", QRect(83, 143, 85, 14),
       Page::Driver},
      {kAddNew, Kind::Button, "Add New", QRect(458, 124, 50, 14), Page::GameNotes},
      {kDeleteCommand, Kind::Button, "Delete Command", QRect(438, 143, 71, 14), Page::Driver},
      {kPlay, Kind::Button, "Play", QRect(458, 61, 50, 14), Page::GameNotes},
      {kClear, Kind::Button, "Clear", QRect(458, 78, 50, 14), Page::GameNotes},
      {kClearAll, Kind::Button, "Clear All", QRect(458, 95, 50, 14), Page::GameNotes},
      {kDriverName, Kind::Static, "(None)", QRect(123, 55, 297, 8), Page::Driver},
      {kDriverNameLabel, Kind::Static, "Selected Data Driver:", QRect(15, 55, 70, 8), Page::Driver},
      {kOutputsList, Kind::OutputsList, "", QRect(174, 47, 73, 112), Page::Outputs},
      {kHeaderBitmap, Kind::Bitmap, "", QRect(281, 7, 242, 26), Page::Always},
      {kDriverIcon, Kind::Icon, "", QRect(90, 49, 20, 20), Page::Driver},
      {kDescription, Kind::DescriptionEdit, "", QRect(13, 76, 253, 62), Page::Driver},
      {kCommandsList, Kind::CommandsList, "", QRect(273, 77, 242, 62), Page::Driver},
      {kAddCommand, Kind::Button, "&Add Command...", QRect(362, 143, 71, 14), Page::Driver},
      {kAutoDisplay, Kind::Radio, "Auto-Display Game Notes", QRect(22, 57, 97, 10),
       Page::GameNotes},
      {kPreview, Kind::Radio, "Preview Game Note Before Displaying", QRect(22, 68, 136, 10),
       Page::GameNotes},
      {kNotesLabel, Kind::Static, "Custom Game Notes:", QRect(236, 50, 68, 8), Page::GameNotes},
      {kNoteEdit, Kind::NoteEdit, "", QRect(234, 60, 221, 77), Page::GameNotes},
      {kPrevious, Kind::Button, "Previous", QRect(234, 141, 50, 14), Page::GameNotes},
      {kNext, Kind::Button, "Next", QRect(405, 140, 50, 14), Page::GameNotes},
      {kCounter, Kind::CounterEdit, "", QRect(315, 143, 59, 12), Page::GameNotes},
  };
  return controls;
}

MainDialogRects MainDialogTemplateRects() {
  MainDialogRects rects;
  for (const MainDialogControl& c : MainDialogControls()) {
    const int left = platform::DialogUnitsToPixelsX(c.place.x());
    const int top = platform::DialogUnitsToPixelsY(c.place.y());
    const int right = platform::DialogUnitsToPixelsX(c.place.x() + c.place.width());
    const int bottom = platform::DialogUnitsToPixelsY(c.place.y() + c.place.height());
    rects[c.id] = QRect(left, top, right - left, bottom - top);
  }
  return rects;
}

namespace {

// The right edge of the controls on the tab window `tabs` once it is W - 30
// wide, a margin inside its frame. A wider dialog font widens
// the buttons at the right past the places the resize rules give them; they
// then keep to this edge (and the button beside them to its gap).
int InsideRight(const MainDialogRects& r, int tabs, int W, int marginUnits = 8) {
  const auto found = r.find(tabs);
  if (found == r.end()) return std::numeric_limits<int>::max();
  return found->second.x() + W - 30 - platform::DialogUnitsToPixelsX(marginUnits);
}

}  // namespace

std::vector<int> TallerWithTheWindow() {
  return {kUpperTabs, kOutputsList, kDescription, kCommandsList, kNoteEdit};
}

std::vector<int> LowerWithTheWindow() {
  return {kChangeDriver, kDriverConfigurations, kAddCommand, kDeleteCommand, kPrevious, kNext,
          kCounter, kLowerTabs, kPortCombo, kPortStatic, kMonitorPort, kMonitorPane};
}

MainDialogRects LayoutMainDialog(const QMargins& frame, const QSize& client,
                                 const MainDialogRects& templateRects) {
  MainDialogRects r = templateRects;
  // The window rectangle in client co-ordinates.
  const int left = -frame.left();
  const int W = client.width() + frame.left() + frame.right();
  const int H = client.height() + frame.top() + frame.bottom();
  const int R = client.width() + frame.right();
  const int B = client.height() + frame.bottom();
  auto at = [&r](int id) -> QRect& { return r[id]; };

  // A client area taller than the template's (maximised) gives the extra
  // height to the upper pages, where the outputs list shows more rows; the
  // Diagnostics pane keeps its own height below them. The template ends 7
  // units below the Diagnostics pane.
  if (r.count(kLowerTabs)) {
    const int templateHeight =
        at(kLowerTabs).y() + at(kLowerTabs).height() + platform::DialogUnitsToPixelsY(7);
    const int extra = client.height() - templateHeight;
    if (extra > 0) {
      for (int id : TallerWithTheWindow())
        if (r.count(id)) at(id).setHeight(at(id).height() + extra);
      for (int id : LowerWithTheWindow())
        if (r.count(id)) at(id).translate(0, extra);
    }
  }

  if (r.count(kHeaderBitmap)) at(kHeaderBitmap).moveTo(W - at(kHeaderBitmap).width() - 10, 2);
  if (r.count(kOutputsList)) {
    QRect& list = at(kOutputsList);
    list = QRect(left + 30, list.y(), W - 60, list.height());
  }
  if (r.count(kMonitorPort))
    at(kMonitorPort)
        .moveLeft(std::min(R - 120, InsideRight(r, kLowerTabs, W) - at(kMonitorPort).width()));
  if (r.count(kPortCombo)) {
    // The field ends short of Monitor Port when that moved left.
    QRect& combo = at(kPortCombo);
    int width = W - 190;
    if (r.count(kMonitorPort))
      width = std::min(width, at(kMonitorPort).x() - platform::DialogUnitsToPixelsX(5) - combo.x());
    combo.setSize(QSize(width, H));
  }
  if (r.count(kDescription)) {
    QRect& edit = at(kDescription);
    edit.setWidth(W / 2 - edit.x() - left - 20);
  }
  if (r.count(kCommandsList)) {
    QRect& list = at(kCommandsList);
    list = QRect(W / 2, list.y(), W / 2 - 25, list.height());
  }
  if (r.count(kDeleteCommand))
    at(kDeleteCommand)
        .moveLeft(std::min(R - 140, InsideRight(r, kUpperTabs, W) - at(kDeleteCommand).width()));
  if (r.count(kAddCommand)) {
    const int right = r.count(kDeleteCommand)
                          ? at(kDeleteCommand).x() - platform::DialogUnitsToPixelsX(5)
                          : R - 140;
    at(kAddCommand).moveLeft(std::min(R - 260, right - at(kAddCommand).width()));
  }
  if (r.count(kMonitorPane)) {
    QRect& pane = at(kMonitorPane);
    pane.setSize(QSize(R - pane.x() - 20, B - pane.y() - 20));
  }
  if (r.count(kNoteEdit)) {
    QRect& note = at(kNoteEdit);
    int buttons = 0;
    for (int id : {kPlay, kClear, kClearAll, kAddNew})
      if (r.count(id)) buttons = std::max(buttons, at(id).width());
    note.setWidth(
        std::min(R - note.x() - 105, InsideRight(r, kUpperTabs, W, 4) - buttons - 3 - note.x()));
    const int noteRight = note.x() + note.width();  // exclusive
    const int noteBottom = note.y() + note.height();
    if (r.count(kCounter)) {
      QRect& counter = at(kCounter);
      counter.moveLeft(note.x() + (note.width() - counter.width()) / 2);
    }
    if (r.count(kNext)) at(kNext).moveLeft(noteRight - at(kNext).width());
    for (int id : {kPlay, kClear, kClearAll})
      if (r.count(id)) at(id).moveLeft(noteRight + 3);
    if (r.count(kAddNew)) at(kAddNew).moveTo(noteRight + 3, noteBottom - at(kAddNew).height());
  }
  if (r.count(kUpperTabs)) at(kUpperTabs).setWidth(W - 30);
  if (r.count(kLowerTabs)) {
    QRect& tabs = at(kLowerTabs);
    tabs.setSize(QSize(W - 30, H - tabs.y() - 20));
    // The rules measure the window with its frame: under a title bar taller
    // than their margin the tab window would run past the client area.
    tabs.setHeight(std::min(tabs.height(), client.height() - kLowestEdge - tabs.y()));
    // The pane lies inside the tab window's frame, which stays in sight.
    if (r.count(kMonitorPane)) {
      QRect& pane = at(kMonitorPane);
      pane.setWidth(std::min(pane.width(), tabs.x() + tabs.width() - kPaneInset - pane.x()));
      pane.setHeight(std::min(pane.height(), tabs.y() + tabs.height() - kPaneInset - pane.y()));
    }
  }
  return r;
}

MainDialogKey FilterMainDialogKey(int key, Qt::KeyboardModifiers modifiers, int page,
                                  bool focusInNoteEdit) {
  static_cast<void>(modifiers);  // the letters are filtered with and without Alt alike
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      return MainDialogKey::Swallow;
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_D:
      return page == static_cast<int>(MainDialogPage::Driver) || focusInNoteEdit
                 ? MainDialogKey::Pass
                 : MainDialogKey::Swallow;
    default:
      return MainDialogKey::Pass;
  }
}
