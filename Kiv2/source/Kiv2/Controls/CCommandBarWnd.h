// A column (or row) of image-and-label entries from which the operator picks
// one with the mouse: the page list beside a page area. A selection change is
// first offered to the parent, which may veto it, then announced, with the
// header a tab control sends.
#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <vector>

#include "CCommandBarGeometry.h"
#include "platform/winuser.h"

class CCommandBarWnd : public QWidget {
  Q_OBJECT

 public:
  // Qt has no window classes; the name stays for those who ask for it.
  static constexpr char16_t kClassName[] = u"ATLCOMMANDBAR";
  static const char16_t* GetWindowClassName() { return kClassName; }

  explicit CCommandBarWnd(QWidget* parent = nullptr);
  ~CCommandBarWnd() override;

  // Replaces the dialog's child with object name `id`, taking its geometry in
  // the dialog's client co-ordinates and its id; false when there is none.
  bool CreateInPlace(QWidget* dialog, int id);
  // A sunken border unless `exStyle` is given or the style is flat.
  bool Create(QWidget* parent, const QRect& rect, unsigned style, unsigned exStyle, int id);

  // The owner's images; the bar never frees them.
  void SetImageList(const QList<QPixmap>& images);
  unsigned Style() const { return geometry_.style; }
  void SetStyle(unsigned style);
  int Offset() const { return geometry_.offset; }
  void SetOffset(int offset);

  // The new entry's index; the first entry becomes selected without
  // notifications.
  int AddEntry(const QString& label, int image);
  void SetEntryData(int index, void* data);
  void* GetEntryData(int index) const;
  bool RemoveEntry(int index);
  // Invocable by name, so that a host or test outside the module that made
  // the bar can read and drive it.
  Q_INVOKABLE int EntryCount() const { return static_cast<int>(entries_.size()); }
  Q_INVOKABLE int SelectedIndex() const { return selected_; }
  int HotIndex() const { return hot_; }
  Q_INVOKABLE QString EntryLabel(int index) const;

  int GetEntryExtent() const;
  QRect GetEntryRect(int index) const;
  int HitTest(int x, int y) const;
  // Offers the change to the parent first; a veto changes nothing.
  Q_INVOKABLE void SelectEntry(int index);

 signals:
  void selectionChanging(const NMHDR& header, bool* cancel);
  void selectionChanged(const NMHDR& header);

 protected:
  virtual void DrawEntryLarge(QPainter& painter, int index);
  virtual void DrawEntrySmall(QPainter& painter, int index);
  virtual void DrawEntryBackground(QPainter& painter, const QRect& rect, int index);
  virtual void DrawSelectedBackground(QPainter& painter, const QRect& rect);
  virtual void DrawHotFrame(QPainter& painter, const QRect& rect);

  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Entry {
    int image = -1;
    QString label;
    void* data = nullptr;
  };

  CCommandBarGeometry Geometry() const;
  NMHDR Header(UINT code);
  QBrush Checkerboard() const;
  void MeasureText();

  std::vector<Entry> entries_;
  int selected_ = -1;
  int hot_ = -1;
  QList<QPixmap> images_;
  CCommandBarGeometry geometry_;
  int id_ = 0;
  QColor selectedText_;
  QColor background_;
  QColor text_;
  QColor selectedBackground_;
};
