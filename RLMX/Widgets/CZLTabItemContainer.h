// The window base of the tab family: a child widget that owns an ordered
// list of items, paints them, draws an optional thin border, follows the
// mouse over the items (hot and pressed) and reports clicks.
//
// The object exists before its window: it is constructed hidden and without
// parent, and CreateWithClass makes it a child of its parent. Qt paints
// every widget through its backing store in one copy, so the container keeps
// no off-screen buffer of its own.
#pragma once

#include <QMargins>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "CZLTabItem.h"
#include "platform/winuser.h"

class QPainter;

// Style flags, one word per window.
constexpr DWORD ZLTS_BOLDSELECTION = 0x00001;
constexpr DWORD ZLTS_FIXEDWIDTH = 0x00002;
constexpr DWORD ZLTS_VERTICAL = 0x00004;
constexpr DWORD ZLTS_BOTTOM = 0x00008;
constexpr DWORD ZLTS_SELECTONPRESS = 0x00010;
constexpr DWORD ZLTS_PREVNEXT = 0x00020;
constexpr DWORD ZLTS_FIRSTLAST = 0x00040;
constexpr DWORD ZLTS_AUTOBUTTONS = 0x00080;
constexpr DWORD ZLTS_CLOSEBUTTON = 0x00100;
constexpr DWORD ZLTS_PLAINSELECTION = 0x00200;
constexpr DWORD ZLTS_PAGEFRAME = 0x00400;
constexpr DWORD ZLTS_BUTTONSLEFT = 0x00800;
constexpr DWORD ZLTS_BORDERLEFT = 0x01000;
constexpr DWORD ZLTS_BORDERRIGHT = 0x02000;
constexpr DWORD ZLTS_BORDERTOP = 0x04000;
constexpr DWORD ZLTS_BORDERBOTTOM = 0x08000;
constexpr DWORD ZLTS_HOTTRACK = 0x10000;

// Colour table indices.
constexpr int ZLTC_BACKGROUND = 0;
constexpr int ZLTC_ITEM = 1;
constexpr int ZLTC_ITEMTEXT = 2;
constexpr int ZLTC_SELECTED = 3;
constexpr int ZLTC_SELECTEDTEXT = 4;
constexpr int ZLTC_PRESSED = 5;
constexpr int ZLTC_PRESSEDTEXT = 6;
constexpr int ZLTC_HOT = 7;
constexpr int ZLTC_HOTTEXT = 8;
constexpr int ZLTC_OUTLINE = 9;
constexpr int ZLTC_SHADOW = 10;
constexpr int ZLTC_HIGHLIGHT = 11;
constexpr int ZLTC_BUTTONFRAME = 12;
constexpr int ZLTC_PAGEFRAME = 13;
constexpr int ZLTC_BORDER = 14;
constexpr int ZLTC_EDGE = 15;
constexpr int ZLTC_EDGELIGHT = 16;
constexpr int ZLTC_COUNT = 18;

class CZLTabItemContainer : public QWidget {
  Q_OBJECT

 public:
  CZLTabItemContainer();
  ~CZLTabItemContainer() override;

  // Makes the object a child of `parent` at `rect` (the parent's client
  // co-ordinates) with `id` as its control id, then runs the creation step.
  // Qt has no window classes: the class name is only kept. False without a
  // parent or when the window already exists.
  bool CreateWithClass(const QString& className, QWidget* parent, const QString& windowName,
                       DWORD style, const QRect& rect, int id, DWORD exStyle);
  // True once the creation step has run.
  bool IsCreated() const { return created_; }
  virtual QString GetWindowClassName() const { return className_; }
  DWORD WindowStyle() const { return windowStyle_; }
  DWORD WindowExStyle() const { return exStyle_; }

  // ---- Items ----------------------------------------------------------------------
  virtual void DeleteAllItems();
  // Before `index` when it is a valid index, else appended. The new index,
  // -1 when the item cannot be made.
  virtual int InsertItem(int index, const QString& text, int image, UINT commandId);
  virtual void DeleteItem(int index);
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  CZLTabItem* GetItem(int index) const;
  int GetCurrentIndex() const { return current_; }
  int GetHotIndex() const { return hot_; }
  int GetSpacing() const { return spacing_; }

  // ---- Layout, colours, style --------------------------------------------------------
  virtual void RecalcLayout() {}
  // Sets the pending flag and schedules a paint, which lays out first.
  void RequestLayout();
  bool IsLayoutPending() const { return layoutPending_; }
  // Ignored outside 0..17; nothing is repainted. Answers the index.
  int SetColor(int index, COLORREF colour);
  COLORREF GetColor(int index) const;
  void SetStyle(DWORD flags);
  DWORD GetStyle() const { return style_; }

  // ---- Mouse and clicks ---------------------------------------------------------------
  // Last to first: the first visible, enabled item containing the point.
  int HitTest(int x, int y) const;
  // Whether any item's flags changed.
  bool ModifyAllItemFlags(UINT remove, UINT add);
  void ShowItemWindows(int index, bool show);
  // Whether the appearance changed.
  virtual bool OnItemClicked(int index, bool notify);

  // Per channel a * (1 - weight / 255) + b * (weight / 255), truncated;
  // weight limited to 0..255.
  static COLORREF BlendColours(COLORREF a, COLORREF b, int weight);

  // ---- Drawing ----------------------------------------------------------------------------
  virtual void DrawBackground(QPainter& painter, const QRect& rect);
  virtual void DrawItems(QPainter& painter, const QRect& rect);
  // Adds the width of each flagged side.
  virtual void GetBorderWidths(QMargins& widths) const;
  virtual void DrawBorder(QPainter& painter, const QRect& rect);

 protected:
  // The creation step: the first layout.
  virtual void OnCreate();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The window class has no double-click style: the second press is a press.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void childEvent(QChildEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Clears the hot index and the pressed and hot flags; whether anything
  // changed.
  bool ClearHotAndPressed();

  std::vector<std::unique_ptr<CZLTabItem>> items_;
  int current_ = -1;
  int hot_ = -1;
  int spacing_ = 0;
  DWORD style_ = 0;
  std::array<COLORREF, ZLTC_COUNT> colours_{};

 private:
  void ApplyBorderMargins();

  bool created_ = false;
  bool layoutPending_ = false;
  QString className_;
  DWORD windowStyle_ = 0;
  DWORD exStyle_ = 0;
};
