// A label that looks and acts like a web link: underlined text in the link
// colour (purple once opened), its target as tooltip, and a left click that
// opens the target with the desktop's opener or beeps when nothing can.
#pragma once

#include <QLabel>

#include "platform/winuser.h"

class CLinkStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CLinkStatic(QWidget* parent = nullptr);

  // Also the tooltip.
  void SetTarget(const QString& target);
  QString Target() const { return target_; }
  bool IsVisited() const { return visited_; }
  COLORREF LinkColour() const { return linkColour_; }
  COLORREF VisitedColour() const { return visitedColour_; }

  // What a left click does. An empty target is replaced by the text first.
  void Open();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateLook();

  QString target_;
  COLORREF linkColour_ = RGB(0, 0, 255);
  COLORREF visitedColour_ = RGB(128, 0, 128);
  bool visited_ = false;
};
