// CZLSMonitorView: one of the monitor page's two views of the bytes a stream
// sends or receives. Read-only navy text on white in a bold fixed font; a
// text view wraps anywhere, a hexadecimal view at the blanks. Typed keys are
// not inserted but reported (the page writes those of the send view to the
// stream); text arrives through Append, which keeps the view within its
// limit.
#pragma once

#include <QPlainTextEdit>

class QLabel;

class CZLSMonitorView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CZLSMonitorView(QWidget* parent = nullptr);

  void SetHex(bool hex);
  // Appends, or keeps two thirds of the limit of the old and new text
  // joined; the caret goes to the end.
  void Append(const QString& text);
  // A caption in a strip at the top of the view's frame, above its text, in
  // the page's font: the two views look alike and hold opposite directions.
  void SetCaption(const QString& caption);
  QLabel* Caption() const { return caption_; }

 signals:
  void typed(int code);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceCaption();

  QLabel* caption_ = nullptr;
};
