// The small container at the inner edge of a tab window's strip whose items
// are the scroll and close buttons; a click becomes a scroll message to the
// tab window.
#pragma once

#include "CZLTabItemContainer.h"

class CZLTabCommandBar : public CZLTabItemContainer {
  Q_OBJECT

 public:
  CZLTabCommandBar();

  // Appends a button of `kind` (ZLTB_*); the name is not drawn.
  void AddButton(int kind, UINT commandId, const QString& name);
  int ButtonSize() const { return buttonSize_; }
  // The length of the visible buttons along the bar, from the last layout.
  int TotalLength() const { return total_; }

  void RecalcLayout() override;
  bool OnItemClicked(int index, bool notify) override;
  void DrawItems(QPainter& painter, const QRect& rect) override;

  struct ButtonColours {
    int fill;
    int frame;  // -1: the fill's colour
    int glyph;
  };
  // The colour indices a button is drawn with.
  static ButtonColours ButtonColoursFor(UINT itemFlags, DWORD style);

 protected:
  virtual void DrawButton(QPainter& painter, const CZLTabItem& item);
  virtual void DrawNoGlyph(QPainter& painter, const CZLTabItem& item, COLORREF colour);
  virtual void DrawArrowGlyph(QPainter& painter, const CZLTabItem& item, COLORREF colour);
  virtual void DrawCloseGlyph(QPainter& painter, const CZLTabItem& item, COLORREF colour);

 private:
  int buttonSize_ = 14;
  int total_ = 0;
};
