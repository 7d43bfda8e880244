// The colour picker's drop-down: the process's 64 colours (the last 16 the
// operator's own), "More Colors..." for the colour dialog, a swatch with the
// current colour's red, green and blue values, and an eyedropper that takes
// the colour of a screen pixel. A frameless popup window that has the mouse
// and the keyboard while it is open; Pick runs it in its own event loop.
#pragma once

#include <QCursor>
#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

#include "CColorPickerGeometry.h"
#include "platform/winuser.h"

class QEventLoop;

class CColorPickerPopup : public QWidget {
  Q_OBJECT

 public:
  // The colour under a screen point, or nothing where the screen cannot be
  // read.
  using PixelSource = std::function<std::optional<COLORREF>(const QPoint& screenPoint)>;

  // Opens the popup beside `buttonScreenRect`, owned by `owner`'s window,
  // and answers the colour the operator chose, or `initial` when the picking
  // was cancelled (a quit of the application included: the quit still ends
  // the loops outside). `chosen` receives which it was.
  static COLORREF Pick(QWidget* owner, const QRect& buttonScreenRect, COLORREF initial,
                       bool* chosen = nullptr);

  // Tests read the screen through their own source; an empty function
  // restores the platform's screen. Answers the source it replaced.
  static PixelSource SetPixelSourceForTest(PixelSource source);

  static const CColorPickerGeometry& Geometry();

  // Makes `color` current and selects the first cell holding it.
  void SetCurrentColor(COLORREF color);
  int SelectedIndex() const { return selected_; }
  bool IsMoreColorsHot() const { return hot_; }
  bool IsEyedropperActive() const { return eyedropper_; }
  // False where no pixel can be read: the eyedropper is greyed and inert.
  bool CanReadScreen() const { return canReadScreen_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  explicit CColorPickerPopup(QWidget* owner);

  void End(bool chosen);
  // The colour dialog over the popup; the custom cells go in and, when
  // confirmed, come back. Nothing when cancelled.
  std::optional<COLORREF> EditColor(COLORREF color);
  void StartEyedropper();
  void StopEyedropper();
  void TakePixel(const QPoint& screenPoint);
  static std::optional<COLORREF> ReadPixel(const QPoint& screenPoint);
  static QCursor CreateEyedropperCursor();

  void PaintGrid(QPainter& painter);
  void PaintMoreColors(QPainter& painter);
  void PaintSwatch(QPainter& painter);
  void PaintEyedropper(QPainter& painter);

  int selected_ = -1;
  bool hot_ = false;
  bool pressed_ = false;
  bool rightPressed_ = false;
  bool eyedropper_ = false;
  bool editing_ = false;
  bool ended_ = false;
  bool chosen_ = false;
  bool canReadScreen_ = false;
  QEventLoop* loop_ = nullptr;
  QFont font_;
  QCursor eyedropperCursor_;
};
