// CZLSBanner: the strip across the top of a stream sheet showing the sheet's
// title and the current page's description on the window colour, inside a
// sunken one-pixel frame. The texts are labels of their own, so that a
// description too long for one line wraps onto the next and the layout
// checks see each text in its box; they are also the properties "title"
// and "description", which tests read instead of pixels.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;

class CZLSBanner : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString title READ Title)
  Q_PROPERTY(QString description READ Description)

 public:
  explicit CZLSBanner(QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  void SetDescription(const QString& description);
  QString Title() const;
  QString Description() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceTexts();

  QLabel* title_;
  QLabel* description_;
};
