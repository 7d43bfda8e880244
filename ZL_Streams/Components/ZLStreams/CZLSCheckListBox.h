// CZLSCheckListBox: the Protocols page's list, one 18-pixel item per
// protocol with a tick box before its name. A press inside an item's tick
// box toggles it and reports (index, new tick); every press also selects; a
// double click goes to the page instead of the list.
#pragma once

#include <QListView>
#include <QRect>

class QStandardItemModel;

// Where the tick box of an item lies (both corners inside).
QRect TickBoxRect(const QRect& item);

class CZLSCheckListBox : public QListView {
  Q_OBJECT

 public:
  static constexpr int kItemHeight = 18;

  explicit CZLSCheckListBox(QWidget* parent = nullptr);

  void Clear();
  // Appends an item; its index.
  int AddItem(const QString& text, bool ticked);
  int Count() const;
  QString Text(int index) const;
  bool IsTicked(int index) const;
  // Sets a tick without reporting it.
  void SetTicked(int index, bool ticked);

 signals:
  void toggled(int index, bool ticked);
  void itemDoubleClicked(int index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QStandardItemModel* model_;
};
