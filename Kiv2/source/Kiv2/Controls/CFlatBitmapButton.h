// A toolbar-style button: flat until the mouse is over it, raised when hot,
// sunken while held, a bitmap whose top-left pixel's colour is transparent,
// and a click notification only when the mouse is released over it.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/types.h"

class CFlatBitmapButton : public QWidget {
  Q_OBJECT

 public:
  // The page creates the button with its control id as object name.
  CFlatBitmapButton(int controlId, QWidget* parent);

  // A bitmap resource of `module`; a bitmap set earlier is dropped. False
  // when the resource cannot be decoded.
  bool SetBitmap(HMODULE module, unsigned bitmapId);
  void SetBitmap(const QImage& bitmap);
  void SetTooltipText(const QString& text);

  bool IsHot() const { return hot_; }
  bool IsPressed() const { return pressed_; }
  bool IsCaptured() const { return captured_; }
  int ControlId() const { return controlId_; }

 signals:
  // The mouse was released over the button after a press on it.
  void notifyClick(int controlId);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Press();
  // The bitmap with its top-left pixel's colour made transparent.
  static QImage Transparent(const QImage& bitmap);

  const int controlId_;
  bool hot_ = false;
  bool pressed_ = false;
  bool captured_ = false;
  QImage bitmap_;  // as drawn: the background colour already transparent
  // 8 x 8: white where row and column parity agree, else button face.
  QImage pattern_;
};
