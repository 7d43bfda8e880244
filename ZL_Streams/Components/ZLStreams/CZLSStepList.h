// CZLSStepList: the column of page titles down the left of a stream sheet,
// one CZLSStepLabel per entry on the active-caption colour (the palette's
// Highlight role). Selecting an entry marks it, repaints the labels and
// emits stepSelected, which the sheet answers by showing that page.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class CZLSStepLabel;

class CZLSStepList : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int selected READ Selected)

 public:
  explicit CZLSStepList(QWidget* parent = nullptr);

  void AddEntry(const QString& title);
  void RemoveEntries();
  int EntryCount() const { return static_cast<int>(entries_.size()); }
  // Places a label per entry (control id index + 1; existing labels keep
  // their widget), removes labels without an entry, then selects entry 0.
  void Layout();
  // Outside the entries: nothing.
  void Select(int index);
  int Selected() const { return selected_; }

 signals:
  void stepSelected(int index);

 private:
  std::vector<QString> entries_;
  std::vector<QPointer<CZLSStepLabel>> labels_;
  int selected_ = -1;
};
