// CZLSBanner: the strip across the top of a stream sheet showing the sheet's
// title and the current page's description on the window colour, inside a
// sunken one-pixel frame. The texts are also the properties "title" and
// "description", which tests read instead of pixels.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>

class CZLSBanner : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString title READ Title)
  Q_PROPERTY(QString description READ Description)

 public:
  explicit CZLSBanner(QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  void SetDescription(const QString& description);
  QString Title() const { return title_; }
  QString Description() const { return description_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QString description_;
  QFont titleFont_;
  QFont descriptionFont_;
};
