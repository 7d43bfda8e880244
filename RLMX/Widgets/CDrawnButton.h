// A flat push button that paints itself: a face, a one-pixel 3-D border
// while hovered or pressed, and its caption moved down-right while pressed.
#pragma once

#include <QPushButton>

#include "platform/winuser.h"

class CDrawnButton : public QPushButton {
  Q_OBJECT

 public:
  enum class Face { Normal, Hover };
  enum class Border { None, Raised, Sunken };
  enum class Caption { Normal, Hover, Embossed };
  struct Look {
    Face face = Face::Normal;
    QPoint offset;  // of the face and the caption
    Border border = Border::None;
    Caption caption = Caption::Normal;
  };
  // What paint draws for a state.
  static Look LookFor(bool hovered, bool pressed, bool disabled, bool drawBorder);

  explicit CDrawnButton(const QString& text = {}, QWidget* parent = nullptr);

  void SetDrawBorder(bool enable);
  // 0, 1 or 2; other values are ignored. A repaint follows either way.
  void SetAlign(int align);
  int Align() const { return align_; }
  bool IsHovered() const { return hovered_; }
  Look CurrentLook() const;

 protected:
  // The face only: nothing is filled around it.
  virtual void DrawBackground(QPainter& painter, const QRect& rect);
  void DrawBorder(QPainter& painter, const QRect& rect, bool sunken);

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The second click of a double click presses the button again.
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void SetHovered(bool hovered);

  bool hovered_ = false;
  bool flat_ = true;
  bool drawBorder_ = true;
  bool flatFocus_ = false;
  int align_ = 0;
  COLORREF hoverBk_;
  COLORREF hoverText_;
  COLORREF normalBk_;
  COLORREF normalText_;
};
