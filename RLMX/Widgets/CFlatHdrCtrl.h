// The grid's header: flat sections it paints itself, a darker face while a
// section is pressed, and column clicks reported to its grid on release.
#pragma once

#include <QHeaderView>

#include <set>

#include "platform/winuser.h"

class CZLGridListCtrl;

class CFlatHdrCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CFlatHdrCtrl(CZLGridListCtrl* grid);

  void SetTextColor(COLORREF color);
  void SetBkColor(COLORREF color);
  COLORREF TextColor() const { return textColor_; }
  COLORREF BkColor() const { return bkColor_; }
  bool IsPressed(int section) const { return pressed_.count(section) != 0; }
  // The width the section needs for its caption.
  int CaptionWidth(int section) const { return sectionSizeFromContents(section).width(); }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  CZLGridListCtrl* grid_;
  COLORREF textColor_;
  COLORREF bkColor_;
  COLORREF pressedTextColor_;
  COLORREF pressedBkColor_;
  std::set<int> pressed_;
};
