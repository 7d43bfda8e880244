// A colour swatch with a small drop arrow: a click opens the colour picker
// (CColorPickerPopup) below it, and the colour picked there becomes the
// button's. The page that holds it creates it with its control id.
#pragma once

#include <QRect>
#include <QWidget>

#include "platform/winuser.h"

class CColorButton : public QWidget {
  Q_OBJECT
  // Readable by name from outside the module that made the button.
  Q_PROPERTY(uint color READ Color WRITE SetColor)

 public:
  CColorButton(int controlId, QWidget* parent);

  COLORREF Color() const { return color_; }
  void SetColor(COLORREF color);
  bool IsPressed() const { return pressed_; }
  // Where the button was drawn last; a press elsewhere opens nothing.
  const QRect& DrawnRect() const { return drawn_; }

 signals:
  // After each picking: whether a colour was chosen (the picker was not
  // cancelled). An owner may ignore it.
  void picked(bool chosen);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void Press(const QPoint& at);

  COLORREF color_ = 0;
  QRect drawn_;
  bool pressed_ = false;
};
