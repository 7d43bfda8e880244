// The behaviour of a tab window: a strip of tabs along one edge of a page
// area, the selected tab merged into the page, a command bar at each end of
// the strip whose scroll buttons appear while the tabs overflow, and the
// selection notifications of a tab control.
//
// A dialog places a QTabWidget or QTabBar as a placeholder; the tab window
// takes its place, id and orientation (its tab position). The notifications
// are signals carrying the standard header; the parent connects them
// directly. The command bars reach the window through platform messages.
#pragma once

#include <QFont>

#include <memory>

#include "CZLTabCommandBar.h"
#include "CZLTabItemContainer.h"
#include "platform/qt_loop.h"

class CZLTabWndBase : public CZLTabItemContainer, public platform::PlatformMessageReceiver {
  Q_OBJECT

 public:
  // A font with its escapement in tenths of a degree and whether it scales
  // to any angle.
  struct FontSpec {
    QFont font;
    int angle = 0;
    bool scalable = true;
    bool remade = false;  // set by AdjustFont when it made a new font
  };

  CZLTabWndBase();
  ~CZLTabWndBase() override;

  // Replaces the placeholder child `controlId` of `dialog` with this window.
  // False, with nothing changed, without a dialog or such a child.
  bool CreateFromPlaceholder(QWidget* dialog, int controlId);
  void SetStyleAndFonts(DWORD flags);

  QString GetWindowClassName() const override = 0;

  // ---- Overrides of the container ---------------------------------------------------
  void RecalcLayout() override;
  bool OnItemClicked(int index, bool notify) override;
  void DrawItems(QPainter& painter, const QRect& rect) override;

  // ---- Scrolling -------------------------------------------------------------------------
  bool EnsureVisible(int index);
  int LastFullyVisible() const;
  bool IsMoreBeyondEnd() const;
  bool ClampFirstVisible();
  virtual void ScrollBy(int delta);
  virtual void ScrollPage(int direction);
  virtual void ScrollTo(int index);
  int FirstVisible() const { return firstVisible_; }

  // ---- Parts -----------------------------------------------------------------------------
  CZLTabCommandBar* LeadingBar() const { return leadingBar_.get(); }
  CZLTabCommandBar* TrailingBar() const { return trailingBar_.get(); }
  const FontSpec& NormalFont() const { return normalFont_; }
  const FontSpec& BoldFont() const { return boldFont_; }
  int StripThickness() const { return stripThickness_; }

  virtual int CalcTabThickness() const;
  // Keeps `font` when it is right for the orientation, else a new one.
  virtual FontSpec AdjustFont(const FontSpec& font) const;

  // The colour indices a tab is filled and written with.
  static int FillColourIndex(UINT itemFlags, bool selected, DWORD style);
  static int TextColourIndex(UINT itemFlags, bool selected, DWORD style);

  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 Q_SIGNALS:
  // TCN_SELCHANGING: a receiver that sets *cancel keeps the old tab.
  void selectionChanging(const NMHDR& header, bool* cancel);
  // TCN_SELCHANGE, also when the selected tab was pressed again.
  void selectionChanged(const NMHDR& header);

 protected:
  void OnCreate() override;

  virtual void DrawTab(QPainter& painter, CZLTabItem& item, int index, bool selected);
  virtual void FillTab(QPainter& painter, CZLTabItem& item, int index, bool selected);
  virtual void DrawTabContent(QPainter& painter, CZLTabItem& item, int index, bool selected);
  virtual void DrawTabOutline(QPainter& painter, CZLTabItem& item, int index, bool selected);
  virtual void DrawSelectionLine(QPainter&) {}
  virtual void DrawPageFrame(QPainter& painter, const QRect& rect);
  virtual void OnTabThickness(int) {}
  virtual int GetTabLength(CZLTabItem& item, int index);
  virtual void BuildTabShape(CZLTabItem& item, int x, int y, int cx, int cy) = 0;
  virtual void PositionCommandBars(int stripThickness);
  virtual void CreateCommandButtons();
  virtual void PropagateColours();
  virtual bool UpdateScrollButtons(CZLTabCommandBar& bar);
  // Whether UpdateScrollButtons would change `bar` now.
  bool ScrollButtonsStale(const CZLTabCommandBar& bar) const;
  virtual void CalcTextPosition(const CZLTabItem&, QPoint&, QPoint&, Qt::Alignment&) {}
  virtual bool QuerySelChange(int index);

  NMHDR Header(UINT code);
  // Along the strip: the client area's start and length.
  int ClientStart() const;
  int ClientLength() const;
  int AvailableLength() const;
  int BarTotal(const CZLTabCommandBar* bar) const;

  std::unique_ptr<CZLTabCommandBar> leadingBar_;
  std::unique_ptr<CZLTabCommandBar> trailingBar_;
  FontSpec normalFont_;
  FontSpec boldFont_;
  int indent_ = 0;
  int stripMargin_ = 2;
  int pageGap_ = 0;
  int textInset_ = 0;
  int tabAllowance_ = 16;
  int imageInset_ = 4;
  int imageLead_ = 8;
  int fixedTabLength_ = 100;
  int stripThickness_ = 0;
  int firstVisible_ = -1;
};
