// The tab window of the main dialog: rectangular tabs, the selected one in
// bold and merged into the page, its own colour scheme.
#pragma once

#include "CZLTabWndBase.h"

class CZLPageWnd : public CZLTabWndBase {
  Q_OBJECT

 public:
  CZLPageWnd();

  QString GetWindowClassName() const override { return QStringLiteral("ZLPageWindow"); }
  void DrawBackground(QPainter& painter, const QRect& rect) override;

 protected:
  int GetTabLength(CZLTabItem& item, int index) override;
  void BuildTabShape(CZLTabItem& item, int x, int y, int cx, int cy) override;
  void DrawTabOutline(QPainter& painter, CZLTabItem& item, int index, bool selected) override;
  void DrawSelectionLine(QPainter& painter) override;
  void CalcTextPosition(const CZLTabItem& item, QPoint& textOrigin, QPoint& imageOrigin,
                        Qt::Alignment& alignment) override;
};
