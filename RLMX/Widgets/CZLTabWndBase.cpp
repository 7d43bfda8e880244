/*
 * Lays out, scrolls, paints and selects the tabs of a strip, for derived classes that supply the
 * tab shapes. RecalcLayout is the hub: it turns firstVisible_, the style bits and the bar lengths
 * into item rectangles and flags, which the drawing, scrolling and overflow code read back.
 * Scrolling and selection change firstVisible_ or current_ and then request a layout. Because the
 * scroll buttons depend on tab positions and the positions on the buttons, a layout may ask for
 * another pass until both agree. The vertical and bottom style bits together mean the right-hand
 * edge.
 */
#include "CZLTabWndBase.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "platform/qt_dialogs.h"
#include "platform/window.h"

namespace {

bool IsScalable(const QFont& font) { return QFontDatabase::isScalable(QFontInfo(font).family()); }

}  // namespace

CZLTabWndBase::CZLTabWndBase()
    : leadingBar_(std::make_unique<CZLTabCommandBar>()),
      trailingBar_(std::make_unique<CZLTabCommandBar>()) {
  // The menu font stands for the non-client metrics' menu font.
  normalFont_.font = QApplication::font("QMenu");
  normalFont_.angle = 0;
  normalFont_.scalable = IsScalable(normalFont_.font);
  boldFont_ = normalFont_;
  boldFont_.font.setWeight(QFont::Bold);
}

// The bars are children of this window once it exists; they go before the
// widget base class deletes its children.
CZLTabWndBase::~CZLTabWndBase() = default;

bool CZLTabWndBase::CreateFromPlaceholder(QWidget* dialog, int controlId) {
  if (!dialog) return false;
  QWidget* placeholder = platform::FindControl<QWidget>(dialog, controlId);
  if (!placeholder) return false;

  QTabWidget::TabPosition position = QTabWidget::North;
  if (auto* tabs = qobject_cast<QTabWidget*>(placeholder)) {
    position = tabs->tabPosition();
  } else if (auto* bar = qobject_cast<QTabBar*>(placeholder)) {
    switch (bar->shape()) {
      case QTabBar::RoundedSouth:
      case QTabBar::TriangularSouth:
        position = QTabWidget::South;
        break;
      case QTabBar::RoundedWest:
      case QTabBar::TriangularWest:
        position = QTabWidget::West;
        break;
      case QTabBar::RoundedEast:
      case QTabBar::TriangularEast:
        position = QTabWidget::East;
        break;
      default:
        break;
    }
  }
  DWORD tabStyle = 0;
  switch (position) {
    case QTabWidget::South:
      tabStyle = TCS_BOTTOM;
      break;
    case QTabWidget::West:
      tabStyle = TCS_VERTICAL;
      break;
    case QTabWidget::East:
      tabStyle = TCS_VERTICAL | TCS_RIGHT;
      break;
    default:
      break;
  }
  // Position and visibility have to be read before the delete. The placeholder may sit inside a
  // nested widget, while the new window becomes a direct child of the dialog, so its origin is
  // mapped to dialog coordinates.
  const QRect geometry(placeholder->mapTo(dialog, QPoint(0, 0)), placeholder->size());
  // isHidden() reports an explicit hide; isVisible() would be false for every child while the
  // dialog itself has not been shown.
  const bool visible = !placeholder->isHidden();
  // The placeholder shares the id; it must be gone before this window takes it.
  delete placeholder;

  DWORD flags = style_ | ZLTS_PAGEFRAME;
  if (tabStyle & TCS_VERTICAL) flags |= ZLTS_VERTICAL;
  // TCS_RIGHT and TCS_BOTTOM are the same bit in Win32, so a right-hand strip passes this test
  // too: East ends up with both ZLTS_VERTICAL and ZLTS_BOTTOM, which the layout reads as the far
  // edge of a vertical strip.
  if (tabStyle & TCS_BOTTOM) flags |= ZLTS_BOTTOM;
  // The style has to be in place before creation, because OnCreate picks the bar and its buttons
  // from style_.
  SetStyleAndFonts(flags);
  const DWORD style = WS_CHILD | (visible ? WS_VISIBLE : 0) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (!CreateWithClass(GetWindowClassName(), dialog, QStringLiteral("tab"), style, geometry,
                       controlId, 0))
    return false;
  // At the bottom of the sibling order, the window leaves the dialog's controls that lie over its
  // page area uncovered.
  lower();
  return true;
}

// Style first: AdjustFont derives the angle from style_, so the reverse order would fit the fonts
// to the old orientation.
void CZLTabWndBase::SetStyleAndFonts(DWORD flags) {
  SetStyle(flags);
  normalFont_ = AdjustFont(normalFont_);
  boldFont_ = AdjustFont(boldFont_);
}

// The bars must exist before CreateCommandButtons fills one of them. They start with an empty
// rectangle, since the requested layout gives them their place through PositionCommandBars.
void CZLTabWndBase::OnCreate() {
  CZLTabItemContainer::OnCreate();
  normalFont_ = AdjustFont(normalFont_);
  boldFont_ = AdjustFont(boldFont_);
  leadingBar_->CreateWithClass(QStringLiteral("ZLCommandBar"), this, QStringLiteral("tabbarleft"),
                               WS_CHILD | WS_VISIBLE, QRect(), 0, 0);
  trailingBar_->CreateWithClass(QStringLiteral("ZLCommandBar"), this, QStringLiteral("tabbarright"),
                                WS_CHILD | WS_VISIBLE, QRect(), 0, 0);
  CreateCommandButtons();
  RequestLayout();
}

void CZLTabWndBase::CreateCommandButtons() {
  CZLTabCommandBar& bar = (style_ & ZLTS_BUTTONSLEFT) ? *leadingBar_ : *trailingBar_;
  if (style_ & ZLTS_FIRSTLAST) bar.AddButton(ZLTB_FIRST, 0, QStringLiteral("Scroll First"));
  if (style_ & ZLTS_PREVNEXT) {
    bar.AddButton(ZLTB_PREVIOUS, 0, QStringLiteral("Scroll Previous"));
    bar.AddButton(ZLTB_NEXT, 0, QStringLiteral("Scroll Next"));
  }
  if (style_ & ZLTS_FIRSTLAST) bar.AddButton(ZLTB_LAST, 0, QStringLiteral("Scroll Last"));
  if (style_ & ZLTS_CLOSEBUTTON) bar.AddButton(ZLTB_CLOSE, 0, QStringLiteral("Close"));
}

void CZLTabWndBase::PropagateColours() {
  for (CZLTabCommandBar* bar : {leadingBar_.get(), trailingBar_.get()}) {
    bar->SetColor(ZLTC_BACKGROUND, GetColor(ZLTC_BACKGROUND));
    bar->SetColor(ZLTC_ITEM, GetColor(ZLTC_BACKGROUND));
    for (int index : {ZLTC_ITEMTEXT, ZLTC_SELECTEDTEXT, ZLTC_PRESSEDTEXT, ZLTC_HOTTEXT})
      bar->SetColor(index, GetColor(index));
  }
}

// Works out the text angle for the current style: 0 for a horizontal strip, 900 on the left, -900
// on the right. A font is kept when its angle matches and, for vertical text, its family scales. A
// scalable font at 0 on a right-hand strip comes back at -900 with remade set; passed in again, it
// is kept and remade is cleared.
CZLTabWndBase::FontSpec CZLTabWndBase::AdjustFont(const FontSpec& font) const {
  const bool vertical = style_ & ZLTS_VERTICAL;
  const int angle = vertical ? ((style_ & ZLTS_BOTTOM) ? -900 : 900) : 0;
  if (font.angle == angle && (!vertical || font.scalable)) {
    FontSpec kept = font;
    kept.remade = false;
    return kept;
  }
  FontSpec made = font;
  if (vertical && !font.scalable) made.font.setFamily(QStringLiteral("Arial"));
  made.angle = angle;
  made.scalable = IsScalable(made.font);
  made.remade = true;
  return made;
}

int CZLTabWndBase::CalcTabThickness() const {
  // No image list is ever set, so the text alone decides.
  return QFontMetrics(normalFont_.font).height() + 2 * textInset_;
}

int CZLTabWndBase::GetTabLength(CZLTabItem&, int) { return fixedTabLength_; }

int CZLTabWndBase::ClientStart() const {
  const QRect client = contentsRect();
  return (style_ & ZLTS_VERTICAL) ? client.top() : client.left();
}

int CZLTabWndBase::ClientLength() const {
  const QRect client = contentsRect();
  return (style_ & ZLTS_VERTICAL) ? client.height() : client.width();
}

int CZLTabWndBase::BarTotal(const CZLTabCommandBar* bar) const {
  return bar && bar->IsCreated() ? bar->TotalLength() : 0;
}

// The room left for tabs between the two bars: a client length of 300 with bars of 0 and 32 leaves
// 268. It goes negative when the bars outgrow the client area.
int CZLTabWndBase::AvailableLength() const {
  return ClientLength() - BarTotal(leadingBar_.get()) - BarTotal(trailingBar_.get());
}

// The order of the steps matters. The bars are laid out first because the leading bar's length
// decides where the first tab starts, and the strip thickness must be known before the bars are
// positioned.
void CZLTabWndBase::RecalcLayout() {
  if (!IsCreated()) return;
  const bool vertical = style_ & ZLTS_VERTICAL;
  const bool bottom = style_ & ZLTS_BOTTOM;
  // 1.
  if (firstVisible_ < 0) firstVisible_ = 0;
  // 2.
  bool changed = false;
  for (CZLTabCommandBar* bar : {leadingBar_.get(), trailingBar_.get()}) {
    if (!bar->IsCreated()) continue;
    // The call stands before the || so that a change in the first bar cannot short-circuit the
    // update of the second.
    changed = UpdateScrollButtons(*bar) || changed;
    bar->SetStyle((bar->GetStyle() & ~(ZLTS_VERTICAL | ZLTS_BOTTOM)) |
                  (style_ & (ZLTS_VERTICAL | ZLTS_BOTTOM)));
    bar->RecalcLayout();
  }
  // 3.
  const QRect client = contentsRect();
  const int thickness = CalcTabThickness();
  stripThickness_ = stripMargin_ + thickness;
  OnTabThickness(thickness);
  int running = ClientStart() + indent_ + BarTotal(leadingBar_.get());
  int cross;
  if (vertical) {
    cross = bottom ? client.left() + client.width() - thickness - stripMargin_ - 1
                   : client.left() + stripMargin_;
  } else {
    cross = bottom ? client.top() + client.height() - thickness - stripMargin_ - 1
                   : client.top() + stripMargin_;
  }
  // 4.
  PositionCommandBars(stripThickness_);
  // 5.
  for (int i = 0; i < GetItemCount(); ++i) {
    CZLTabItem& item = *items_[static_cast<size_t>(i)];
    item.ClearShape();
    item.flags &= ~ZLTIF_VISIBLE;
    // Tabs scrolled off the start collapse to zero length at the strip's start and lose
    // ZLTIF_VISIBLE. Their width field is left as it was, and ClampFirstVisible, EnsureVisible and
    // ScrollPage read it to judge how many would fit again.
    if (i < firstVisible_) {
      if (vertical)
        BuildTabShape(item, cross, ClientStart(), thickness, 0);
      else
        BuildTabShape(item, ClientStart(), cross, 0, thickness);
      continue;
    }
    item.flags |= ZLTIF_VISIBLE;
    const int length = (style_ & ZLTS_FIXEDWIDTH) ? fixedTabLength_ : GetTabLength(item, i);
    if (i > firstVisible_) running += spacing_;
    if (vertical)
      BuildTabShape(item, cross, running, thickness, length);
    else
      BuildTabShape(item, running, cross, length, thickness);
    // width is the extent along the strip and height the one across it, on a vertical strip too;
    // that is why the fitting loops add up width without looking at the orientation.
    item.width = length;
    item.height = thickness;
    running += length;
  }
  // 6. The buttons were decided on the previous positions; when the new
  // ones disagree (the last tab just came into full view), one more pass
  // brings them up to date instead of leaving a Next button that does nothing.
  changed = ClampFirstVisible() || changed;
  for (CZLTabCommandBar* bar : {leadingBar_.get(), trailingBar_.get()}) {
    if (bar->IsCreated() && ScrollButtonsStale(*bar)) changed = true;
  }
  if (changed) RequestLayout();
}

// The read-only twin of UpdateScrollButtons: the rules for which buttons show must stay the same
// in both. If they differed, RecalcLayout could keep requesting passes that settle nothing.
bool CZLTabWndBase::ScrollButtonsStale(const CZLTabCommandBar& bar) const {
  if (!(style_ & ZLTS_AUTOBUTTONS)) return false;
  const bool back = firstVisible_ > 0;
  const bool more = IsMoreBeyondEnd();
  bool seen[ZLTB_CLOSE + 1] = {};
  for (int i = 0; i < bar.GetItemCount(); ++i) {
    const CZLTabItem& item = *bar.GetItem(i);
    const int kind = item.buttonKind;
    if (kind < ZLTB_FIRST || kind > ZLTB_LAST || seen[kind]) continue;
    seen[kind] = true;
    const bool show = (kind == ZLTB_FIRST || kind == ZLTB_PREVIOUS) ? back : more;
    if (show != static_cast<bool>(item.flags & ZLTIF_VISIBLE)) return true;
  }
  return false;
}

// Sets both bars against the strip's page side, the leading one at the start and the trailing one
// at the end. With a strip of 18 and buttons of 14, the bars of a top strip lie at y = 4; at the
// bottom of a client 100 high they start at 82.
void CZLTabWndBase::PositionCommandBars(int strip) {
  const QRect client = contentsRect();
  const int left = client.left();
  const int top = client.top();
  const int right = client.left() + client.width();
  const int bottom = client.top() + client.height();
  const bool vertical = style_ & ZLTS_VERTICAL;
  const bool far = style_ & ZLTS_BOTTOM;
  for (CZLTabCommandBar* bar : {leadingBar_.get(), trailingBar_.get()}) {
    if (!bar->IsCreated()) continue;
    const bool leading = bar == leadingBar_.get();
    const int size = bar->ButtonSize();
    const int total = bar->TotalLength();
    if (!vertical) {
      const int y = far ? bottom - strip : top + strip - size;
      bar->setGeometry(leading ? left : right - total, y, total, size);
    } else {
      const int x = far ? right - strip : left + strip - size;
      bar->setGeometry(x, leading ? top : bottom - total, size, total);
    }
  }
}

bool CZLTabWndBase::UpdateScrollButtons(CZLTabCommandBar& bar) {
  if (!(style_ & ZLTS_AUTOBUTTONS)) return false;
  const bool back = firstVisible_ > 0;
  const bool more = IsMoreBeyondEnd();
  bool changed = false;
  bool seen[ZLTB_CLOSE + 1] = {};
  for (int i = 0; i < bar.GetItemCount(); ++i) {
    CZLTabItem& item = *bar.GetItem(i);
    const int kind = item.buttonKind;
    if (kind < ZLTB_FIRST || kind > ZLTB_LAST || seen[kind]) continue;
    seen[kind] = true;
    const bool show = (kind == ZLTB_FIRST || kind == ZLTB_PREVIOUS) ? back : more;
    // Hidden buttons are disabled as well, and shown ones enabled, so the two flags move together.
    const UINT flags = show ? (item.flags | ZLTIF_VISIBLE) & ~ZLTIF_DISABLED
                            : (item.flags & ~ZLTIF_VISIBLE) | ZLTIF_DISABLED;
    if (flags != item.flags) {
      item.flags = flags;
      changed = true;
    }
  }
  return changed;
}

// Keeps the strip from being scrolled further than needed to show the last tab. It counts from the
// end how many tabs fit: five tabs of width 100 without spacing in 250 give fit = 2, so
// firstVisible_ may be at most 3. An empty list ends at 0.
bool CZLTabWndBase::ClampFirstVisible() {
  const int count = GetItemCount();
  const int available = AvailableLength();
  int fit = 0;
  int sum = 0;
  for (int i = count - 1; i >= 0; --i) {
    sum += items_[static_cast<size_t>(i)]->width + spacing_;
    if (sum > available) break;
    ++fit;
  }
  const int old = firstVisible_;
  if (firstVisible_ > count - fit) firstVisible_ = count - fit;
  if (firstVisible_ < 0) firstVisible_ = 0;
  return firstVisible_ != old;
}

// With firstVisible_ 1, widths of 100, no spacing and 250 available, tabs 1 and 2 fit and the
// result is 2. The final max turns -1 into 0 when the list is empty or tab 0 does not fit.
int CZLTabWndBase::LastFullyVisible() const {
  const int first = std::max(firstVisible_, 0);
  const int available = AvailableLength();
  int last = first - 1;
  int sum = 0;
  for (int i = first; i < GetItemCount(); ++i) {
    if (i > first) sum += spacing_;
    sum += items_[static_cast<size_t>(i)]->width;
    if (sum > available) break;
    last = i;
  }
  return std::max(last, 0);
}

bool CZLTabWndBase::EnsureVisible(int index) {
  // An index outside the list would walk items that do not exist.
  if (index < 0 || index >= GetItemCount()) return false;
  // Still -1 means that no layout has set the widths yet.
  if (firstVisible_ < 0) return false;
  if (index < firstVisible_) {
    ScrollTo(index);
    return true;
  }
  if (index <= LastFullyVisible()) return false;
  const int available = AvailableLength();
  // Walks back from the wanted tab to the earliest first tab that still leaves it in full view:
  // index 4 with widths of 100, no spacing and 250 available stops at sum 300 and gives 3. A tab
  // wider than the room becomes the first itself.
  int first = index;
  int sum = 0;
  for (int i = index; i >= 0; --i) {
    sum += items_[static_cast<size_t>(i)]->width + (i < index ? spacing_ : 0);
    if (sum > available) break;
    first = i;
  }
  if (first == firstVisible_) return false;
  firstVisible_ = first;
  RequestLayout();
  return true;
}

// Judges by the rectangles of the last layout. The limit takes off the trailing bar only, since
// the tabs' positions already include the leading one: with a client length of 300 and a trailing
// bar of 32, a tab from 200 to 300 passes the limit of 268.
bool CZLTabWndBase::IsMoreBeyondEnd() const {
  const bool vertical = style_ & ZLTS_VERTICAL;
  const int limit = ClientLength() - BarTotal(trailingBar_.get());
  const int start = ClientStart();
  for (const auto& item : items_) {
    if (!(item->flags & ZLTIF_VISIBLE) || item->rect.isNull()) continue;
    const int farEdge = vertical ? item->rect.top() + item->rect.height() - start
                                 : item->rect.left() + item->rect.width() - start;
    if (farEdge > limit) return true;
  }
  return false;
}

void CZLTabWndBase::ScrollBy(int delta) { ScrollTo(std::max(firstVisible_, 0) + delta); }

void CZLTabWndBase::ScrollTo(int index) {
  // Limited to the list; an empty strip stays at 0.
  firstVisible_ = std::max(0, std::min(index, GetItemCount() - 1));
  ClampFirstVisible();
  RequestLayout();
}

// Forward, the tab after the last fully visible one becomes the first. Back, it counts how many
// tabs before firstVisible_ fit the room: from 5, with widths of 100, no spacing and 250
// available, two fit and the strip goes to 3.
void CZLTabWndBase::ScrollPage(int direction) {
  if (direction > 0) {
    ScrollTo(LastFullyVisible() + 1);
    return;
  }
  const int available = AvailableLength();
  int back = 0;
  int sum = 0;
  for (int i = firstVisible_ - 1; i >= 0; --i) {
    sum += items_[static_cast<size_t>(i)]->width + spacing_;
    if (sum > available) break;
    ++back;
  }
  ScrollTo(firstVisible_ - back);
}

// The scroll command is in the low word of wParam. Horizontal and vertical messages are treated
// alike, because both mean a step along the strip.
LRESULT CZLTabWndBase::OnPlatformMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_HSCROLL && message != WM_VSCROLL) return 0;
  switch (static_cast<int>(wParam & 0xFFFF)) {
    case SB_LINEUP:
      ScrollBy(-1);
      break;
    case SB_LINEDOWN:
      ScrollBy(1);
      break;
    case SB_TOP:
      ScrollTo(0);
      break;
    case SB_BOTTOM:
      ScrollTo(GetItemCount() - 1);
      break;
    default:
      break;
  }
  return 0;
}

NMHDR CZLTabWndBase::Header(UINT code) {
  return NMHDR{platform::HwndFromWidget(this), static_cast<UINT_PTR>(platform::ControlId(this)),
               code};
}

// cancel is a local whose address goes out with the signal, so receivers must be connected
// directly; a queued one would write after it is gone. Without a receiver it stays false and the
// change goes ahead.
bool CZLTabWndBase::QuerySelChange(int) {
  bool cancel = false;
  Q_EMIT selectionChanging(Header(TCN_SELCHANGING), &cancel);
  return !cancel;
}

// The veto is asked first, before anything scrolls or changes. current_ is set before
// selectionChanged goes out, so a receiver that reads the selection finds the new tab. The result
// is true only when the selection moved.
bool CZLTabWndBase::OnItemClicked(int index, bool notify) {
  if (index < 0 || index >= GetItemCount()) return false;
  if (!QuerySelChange(index)) return false;
  EnsureVisible(index);
  bool changed = false;
  if (index != current_) {
    ShowItemWindows(current_, false);
    current_ = index;
    ShowItemWindows(index, true);
    RequestLayout();
    changed = true;
  }
  if (notify) Q_EMIT selectionChanged(Header(TCN_SELCHANGE));
  CZLTabItemContainer::OnItemClicked(index, notify);
  return changed;
}

// Pressed outranks hot, and hot counts only with ZLTS_HOTTRACK. A selected hot tab takes the
// pressed colour, so it has its own index beside an unselected hot one; TextColourIndex follows
// the same order to keep text and fill paired.
int CZLTabWndBase::FillColourIndex(UINT itemFlags, bool selected, DWORD style) {
  if (itemFlags & ZLTIF_PRESSED) return ZLTC_PRESSED;
  if ((style & ZLTS_HOTTRACK) && (itemFlags & ZLTIF_HOT)) return selected ? ZLTC_PRESSED : ZLTC_HOT;
  return selected ? ZLTC_SELECTED : ZLTC_ITEM;
}

int CZLTabWndBase::TextColourIndex(UINT itemFlags, bool selected, DWORD style) {
  if (itemFlags & ZLTIF_PRESSED) return ZLTC_PRESSEDTEXT;
  if ((style & ZLTS_HOTTRACK) && (itemFlags & ZLTIF_HOT))
    return selected ? ZLTC_PRESSEDTEXT : ZLTC_HOTTEXT;
  return selected ? ZLTC_SELECTEDTEXT : ZLTC_ITEMTEXT;
}

// Later tabs are painted first, so where neighbours overlap the one nearer the start lies on top.
void CZLTabWndBase::DrawItems(QPainter& painter, const QRect& rect) {
  // 1. and 2.: the selected tab last, on top of its neighbours.
  for (int i = GetItemCount() - 1; i >= 0; --i) {
    CZLTabItem& item = *items_[static_cast<size_t>(i)];
    if (i != current_ && (item.flags & ZLTIF_VISIBLE)) DrawTab(painter, item, i, false);
  }
  if (CZLTabItem* item = GetItem(current_); item && (item->flags & ZLTIF_VISIBLE))
    DrawTab(painter, *item, current_, !(style_ & ZLTS_PLAINSELECTION));
  // 3. Tabs running under a bar are hidden by the bar's column of background.
  const bool vertical = style_ & ZLTS_VERTICAL;
  for (CZLTabCommandBar* bar : {leadingBar_.get(), trailingBar_.get()}) {
    if (!bar->IsCreated()) continue;
    QRect area = bar->geometry();
    if (area.isEmpty()) continue;
    if (vertical) {
      area.setLeft(rect.left());
      area.setRight(rect.right());
    } else {
      area.setTop(rect.top());
      area.setBottom(rect.bottom());
    }
    // The column covers the whole of rect across the strip, page area included, so the selection
    // line and the page frame have to be painted after it.
    DrawBackground(painter, area);
  }
  // 4. and 5.
  DrawSelectionLine(painter);
  if (style_ & ZLTS_PAGEFRAME) {
    QRect page = rect;
    const int cut = stripThickness_ + pageGap_;
    const bool far = style_ & ZLTS_BOTTOM;
    if (vertical) {
      if (far)
        page.setRight(page.right() - cut);
      else
        page.setLeft(page.left() + cut);
    } else {
      if (far)
        page.setBottom(page.bottom() - cut);
      else
        page.setTop(page.top() + cut);
    }
    DrawPageFrame(painter, page);
  }
}

void CZLTabWndBase::DrawTab(QPainter& painter, CZLTabItem& item, int index, bool selected) {
  if (!item.HasShape()) return;
  FillTab(painter, item, index, selected);
  DrawTabOutline(painter, item, index, selected);
  DrawTabContent(painter, item, index, selected);
}

void CZLTabWndBase::FillTab(QPainter& painter, CZLTabItem& item, int, bool selected) {
  const QColor colour = platform::ToQColor(GetColor(FillColourIndex(item.flags, selected, style_)));
  painter.save();
  painter.setPen(QPen(colour, 1));
  painter.setBrush(colour);
  if (item.hasRegion)
    painter.drawPolygon(item.points);
  else
    painter.fillRect(item.rect, colour);
  painter.restore();
}

void CZLTabWndBase::DrawTabOutline(QPainter& painter, CZLTabItem& item, int, bool) {
  painter.save();
  painter.setPen(QPen(platform::ToQColor(GetColor(ZLTC_OUTLINE)), 1));
  painter.setBrush(Qt::NoBrush);
  // drawRect with a pen of 1 reaches one pixel past the width and height, hence the -1: a
  // rectangle 100 wide at 10 is outlined from 10 to 109.
  if (item.hasRegion)
    painter.drawPolygon(item.points);
  else
    painter.drawRect(item.rect.adjusted(0, 0, -1, -1));
  painter.restore();
}

void CZLTabWndBase::DrawTabContent(QPainter& painter, CZLTabItem& item, int, bool selected) {
  painter.save();
  const FontSpec& font = (selected && (style_ & ZLTS_BOLDSELECTION)) ? boldFont_ : normalFont_;
  const QFontMetrics metrics(font.font);
  if (item.textSize.isEmpty())
    item.textSize = QSize(metrics.horizontalAdvance(item.text), metrics.height());
  QPoint textOrigin;
  QPoint imageOrigin;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
  CalcTextPosition(item, textOrigin, imageOrigin, alignment);
  painter.setFont(font.font);
  painter.setPen(platform::ToQColor(GetColor(TextColourIndex(item.flags, selected, style_))));
  // The origin is moved first, so the text turns about textOrigin. FontSpec counts tenths of a
  // degree anticlockwise and rotate() takes clockwise degrees: 900 becomes -90 and the text reads
  // upwards.
  painter.translate(textOrigin);
  painter.rotate(-font.angle / 10.0);
  const int w = metrics.horizontalAdvance(item.text);
  const int h = metrics.height();
  // The offsets lie in the turned axes: a centred text 50 wide starts at -25, half of it before
  // the origin.
  const int x = (alignment & Qt::AlignHCenter) ? -w / 2 : 0;
  const int y = (alignment & Qt::AlignBottom) ? -h : (alignment & Qt::AlignVCenter) ? -h / 2 : 0;
  painter.drawText(QRect(x, y, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item.text);
  painter.restore();
}

void CZLTabWndBase::DrawPageFrame(QPainter& painter, const QRect& rect) {
  if (rect.isEmpty()) return;
  painter.save();
  painter.setPen(QPen(platform::ToQColor(GetColor(ZLTC_PAGEFRAME)), 1));
  const int l = rect.left();
  const int t = rect.top();
  const int r = rect.right();
  const int b = rect.bottom();
  const bool vertical = style_ & ZLTS_VERTICAL;
  const bool far = style_ & ZLTS_BOTTOM;
  // Open towards the tabs.
  if (!vertical) {
    painter.drawLine(l, t, l, b);
    painter.drawLine(r, t, r, b);
    if (far)
      painter.drawLine(l, t, r, t);
    else
      painter.drawLine(l, b, r, b);
  } else {
    painter.drawLine(l, t, r, t);
    painter.drawLine(l, b, r, b);
    if (far)
      painter.drawLine(l, t, l, b);
    else
      painter.drawLine(r, t, r, b);
  }
  painter.restore();
}
