// A label that is a web link: its text is also its target, drawn underlined
// in the parent's font in the link colour (another colour once visited, both
// as the user's browser settings give them), with a pointing-hand cursor; a
// click, Enter or Space opens the target through the shell.
#pragma once

#include <QLabel>

#include "platform/winuser.h"

class CHyperLink : public QLabel {
 public:
  explicit CHyperLink(const QString& target, QWidget* parent = nullptr);

  COLORREF LinkColour() const { return linkColour_; }
  COLORREF VisitedColour() const { return visitedColour_; }
  bool IsVisited() const { return visited_; }
  // The colour the text is drawn in now.
  COLORREF CurrentColour() const { return visited_ ? visitedColour_ : linkColour_; }

  // Opens the target with the shell's "open" verb and marks the link visited.
  void Navigate();

  // "r,g,b" with three decimal numbers from 0 to 255; false otherwise.
  static bool ParseColour(const QString& text, COLORREF* colour);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateLook();

  COLORREF linkColour_ = RGB(0, 0, 255);
  COLORREF visitedColour_ = RGB(128, 0, 128);
  bool visited_ = false;
};
