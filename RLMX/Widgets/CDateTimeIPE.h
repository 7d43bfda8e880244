// The in-place date picker with its calendar; the calendar closing ends the
// edit, the focus moving into the calendar does not.
#pragma once

#include <QDateTimeEdit>
#include <QPointer>

class CZLGridListCtrl;

class CDateTimeIPE : public QDateTimeEdit {
  Q_OBJECT

 public:
  CDateTimeIPE(CZLGridListCtrl* grid, int row, int column, const QDateTime& value,
               const QString& windowsFormat);

  // The picker's format notation (d, dd, ddd, dddd, M.., yy, yyyy, h, H, m,
  // s, t, tt, 'quoted') in Qt's.
  static QString TranslateFormat(const QString& windowsFormat);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void End();

  QPointer<CZLGridListCtrl> grid_;
  int row_;
  int column_;
  bool cancelled_ = false;
  bool ended_ = false;
};
