// The tab family: the item container's rules, the command bar's buttons and
// messages, and the page window made over a placeholder, scrolling and
// selecting as its owner sees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CZLPageWnd.h"
#include "CZLTabCommandBar.h"
#include "dialog_script.h"
#include "platform/messages.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/window.h"

namespace {

using FontSpec = CZLTabWndBase::FontSpec;

// The defaulted comparison lets a test check a whole vector of messages, order and count included,
// in one expectation.
struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Message&) const = default;
};

// A top-level window that records the platform messages it receives.
class RecordingDialog : public QDialog, public platform::PlatformMessageReceiver {
 public:
  // Messages are recorded and answered with 0, and nothing is passed on to a base class.
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    messages.push_back({message, wParam, lParam});
    return 0;
  }
  std::vector<Message> messages;
};

// A page window that records the scroll messages reaching it.
class RecordingPageWnd : public CZLPageWnd {
 public:
  // The message is recorded before the base class handles it, so the window still scrolls as usual
  // and the tests can see both the message and its effect.
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    scrolls.push_back({message, wParam, lParam});
    return CZLPageWnd::OnPlatformMessage(message, wParam, lParam);
  }
  std::vector<Message> scrolls;
};

class CountingBar : public CZLTabCommandBar {
 public:
  // Direct calls are recorded as well as mouse clicks, and before the base class judges the index,
  // so an entry shows only that the call was made.
  bool OnItemClicked(int index, bool notify) override {
    clicks.push_back(index);
    return CZLTabCommandBar::OnItemClicked(index, notify);
  }
  std::vector<int> clicks;
};

// Runs the GUI thread's loop until `done` holds or two seconds pass.
bool PumpUntil(const std::function<bool()>& done) {
  // The condition is checked before the clock, so one that becomes true during the last pump still
  // counts as success. A condition that already holds returns without pumping at all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::CurrentThreadLoop()->pump(deadline);
  }
  return true;
}

// Gives a queued message the chance to arrive before a test claims that none did.
void PumpBriefly() {
  platform::CurrentThreadLoop()->pump(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(50));
}

// Paints the window until its layout settles.
void Settle(CZLTabItemContainer& window) {
  // Grabbing a widget makes it paint, and the pending layout is worked out during painting. One
  // pass can leave another layout pending, hence the loop, and the limit of five turns a layout
  // that never settles into a failure instead of a hang.
  for (int round = 0; round < 5 && window.IsLayoutPending(); ++round) window.grab();
  EXPECT_FALSE(window.IsLayoutPending()) << "the layout did not settle";
}

// The event goes straight to the widget and is handled before this returns, without moving the
// real pointer. No button is reported as held, even when a test moves between a press and a
// release.
void Move(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

void Enter(QWidget* widget) {
  QEnterEvent enter(QPointF(1, 1), widget->mapTo(widget->window(), QPointF(1, 1)),
                    widget->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(widget, &enter);
}

void Leave(QWidget* widget) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget, &leave);
}

void Click(QWidget* widget, QPoint at) {
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// The rectangle is set by the layout, so the container must be settled first, and the index must
// exist because the item is used without a check.
QPoint CentreOf(const CZLTabItemContainer& container, int index) {
  return container.GetItem(index)->rect.center();
}

// A missing item counts as not visible, so callers may ask about any index.
bool Visible(const CZLTabItemContainer& bar, int index) {
  return bar.GetItem(index) && (bar.GetItem(index)->flags & ZLTIF_VISIBLE);
}

// A dialog of 400 x 200 with a tab control 1118 at (10, 10, width, 120),
// replaced by a page window whose notifications the harness records.
struct TabHarness {
  explicit TabHarness(QTabWidget::TabPosition position = QTabWidget::North, int width = 250) {
    dialog.resize(400, 200);
    placeholder = new QTabWidget(&dialog);
    // The identifier has to be set before CreateFromPlaceholder, which finds the control by it.
    // The geometry and tab position must also be in place by then, as the page window takes them
    // over.
    platform::SetControlId(placeholder, 1118);
    placeholder->setGeometry(10, 10, width, 120);
    placeholder->setTabPosition(position);
    dialog.show();
    created = tabs.CreateFromPlaceholder(&dialog, 1118);
    // Connected after creation, so only what the test itself causes is recorded. The request is
    // noted even when it is then refused through the cancel flag.
    QObject::connect(&tabs, &CZLTabWndBase::selectionChanging,
                     [this](const NMHDR& header, bool* cancel) {
                       changing.push_back(header);
                       if (refuse) *cancel = true;
                     });
    QObject::connect(&tabs, &CZLTabWndBase::selectionChanged,
                     [this](const NMHDR& header) { changed.push_back(header); });
  }
  // Fixed width makes each tab 100 pixels long whatever its text, so positions in the tests can be
  // worked out by hand: the tabs start at 3, 103, 203 and so on. The flags are added to the style,
  // which keeps the orientation taken from the placeholder.
  void AddFixedTabs(int count) {
    tabs.SetStyle(tabs.GetStyle() | ZLTS_AUTOBUTTONS | ZLTS_FIXEDWIDTH);
    for (int i = 1; i <= count; ++i) tabs.InsertItem(-1, QString::number(i), -1, 0);
    Settle(tabs);
  }
  // The trailing bar holds Previous (0) and Next (1).
  CZLTabCommandBar& Bar() { return *tabs.TrailingBar(); }
  // The click makes the page window scroll, which can show or hide buttons and move the others.
  // Settling here gives the next click a correct rectangle to aim at.
  void ClickButton(int index) {
    Click(&Bar(), CentreOf(Bar(), index));
    Settle(tabs);
  }
  // A null point means the centre of the tab. QPoint(0, 0) is also null, so that corner cannot be
  // asked for.
  void PressTab(int index, QPoint at = {}) {
    const QPoint point = at.isNull() ? CentreOf(tabs, index) : at;
    QTest::mousePress(&tabs, Qt::LeftButton, {}, point);
    QTest::mouseRelease(&tabs, Qt::LeftButton, {}, point);
    Settle(tabs);
  }

  RecordingDialog dialog;
  // The window becomes a child of the dialog but is a member, not a heap object. Members are
  // destroyed in reverse order, so it leaves the dialog before the dialog deletes its remaining
  // children; swapping the two would end in deleting a member.
  RecordingPageWnd tabs;  // after the dialog: it goes first
  // Meant for setting up only: a successful creation removes the control from the dialog.
  QTabWidget* placeholder = nullptr;
  bool created = false;
  bool refuse = false;
  std::vector<NMHDR> changing;
  std::vector<NMHDR> changed;
};

// ---- The container's rules ----------------------------------------------------------------

TEST(TabContainer, ItemListRules) {
  {
    CZLPageWnd window;
    // The first item inserted into an empty list becomes the current one by itself.
    EXPECT_EQ(window.InsertItem(-1, QStringLiteral("A"), -1, 0), 0);
    EXPECT_EQ(window.GetCurrentIndex(), 0);
  }
  {
    CZLPageWnd window;
    window.InsertItem(-1, QStringLiteral("A"), -1, 0);
    window.InsertItem(-1, QStringLiteral("B"), -1, 0);
    // A position past the end appends, and the return value is the index really used: 2, not 5.
    EXPECT_EQ(window.InsertItem(5, QStringLiteral("C"), -1, 0), 2);
    EXPECT_EQ(window.GetItem(2)->text, QStringLiteral("C"));
    EXPECT_EQ(window.InsertItem(0, QStringLiteral("Z"), -1, 0), 0);
    EXPECT_EQ(window.GetItem(0)->text, QStringLiteral("Z"));
    EXPECT_EQ(window.GetItem(0)->flags, ZLTIF_VISIBLE);
  }
  {
    CZLPageWnd window;
    for (const char* text : {"A", "B", "C"})
      window.InsertItem(-1, QString::fromLatin1(text), -1, 0);
    window.OnItemClicked(2, false);
    ASSERT_EQ(window.GetCurrentIndex(), 2);
    // Deleting the current last item moves the selection back from 2 to 1. Once the list is empty
    // the index is -1.
    window.DeleteItem(2);
    EXPECT_EQ(window.GetCurrentIndex(), 1);
    window.DeleteItem(0);
    window.DeleteItem(0);
    EXPECT_EQ(window.GetItemCount(), 0);
    EXPECT_EQ(window.GetCurrentIndex(), -1);
  }
  {
    CZLPageWnd window;
    for (const char* text : {"A", "B", "C", "D"})
      window.InsertItem(-1, QString::fromLatin1(text), -1, 0);
    window.OnItemClicked(2, false);
    // The current index stays a plain number and does not follow its item. With C selected at 2,
    // deleting A leaves B, C, D, and index 2 now means D.
    window.DeleteItem(0);
    EXPECT_EQ(window.GetCurrentIndex(), 2);  // now "D": kept as the owners only append
    EXPECT_EQ(window.GetItem(2)->text, QStringLiteral("D"));
  }
  {
    CZLPageWnd window;
    for (const char* text : {"A", "B", "C"})
      window.InsertItem(-1, QString::fromLatin1(text), -1, 0);
    // Indices outside the list are ignored, on both sides.
    window.DeleteItem(7);
    window.DeleteItem(-1);
    EXPECT_EQ(window.GetItemCount(), 3);
    window.DeleteAllItems();
    EXPECT_EQ(window.GetItemCount(), 0);
    EXPECT_EQ(window.GetCurrentIndex(), -1);
  }
}

TEST(TabContainer, ColoursOutsideTheTableAreIgnored) {
  CZLTabCommandBar bar;
  std::vector<COLORREF> before;
  for (int i = 0; i < ZLTC_COUNT; ++i) before.push_back(bar.GetColor(i));
  // The index comes back whether or not the colour was stored, so the return value does not tell
  // success from failure. Index 17 is the last one accepted.
  EXPECT_EQ(bar.SetColor(18, RGB(1, 2, 3)), 18);
  EXPECT_EQ(bar.SetColor(-1, RGB(1, 2, 3)), -1);
  for (int i = 0; i < ZLTC_COUNT; ++i) EXPECT_EQ(bar.GetColor(i), before[static_cast<size_t>(i)]);
  EXPECT_EQ(bar.SetColor(17, RGB(1, 2, 3)), 17);
  EXPECT_EQ(bar.GetColor(17), RGB(1, 2, 3));
}

TEST(TabContainer, HitTestSkipsHiddenAndDisabledItemsAndPrefersTheLater) {
  CZLTabCommandBar bar;
  for (int i = 0; i < 3; ++i) bar.AddButton(ZLTB_NONE, 0, QStringLiteral("b"));
  // The rectangles are set by hand, so the test needs neither a window nor a layout.
  bar.GetItem(0)->rect = QRect(0, 0, 10, 10);
  bar.GetItem(0)->flags |= ZLTIF_DISABLED;
  bar.GetItem(1)->rect = QRect(20, 0, 10, 10);
  bar.GetItem(1)->flags &= ~ZLTIF_VISIBLE;
  EXPECT_EQ(bar.HitTest(5, 5), -1);
  EXPECT_EQ(bar.HitTest(25, 5), -1);
  bar.GetItem(1)->flags |= ZLTIF_VISIBLE;
  // Items 1 and 2 now overlap: 1 covers x from 40 to 49 and 2 covers 45 to 54. At 47 both match
  // and the later one wins, while 42 belongs to item 1 alone.
  bar.GetItem(1)->rect = QRect(40, 0, 10, 10);
  bar.GetItem(2)->rect = QRect(45, 0, 10, 10);
  EXPECT_EQ(bar.HitTest(47, 5), 2);
  EXPECT_EQ(bar.HitTest(42, 5), 1);
  EXPECT_EQ(bar.HitTest(100, 5), -1);
}

TEST(TabContainer, BlendColoursTable) {
  const COLORREF a = RGB(255, 255, 255);
  const COLORREF b = RGB(247, 243, 233);
  const struct {
    int weight;
    COLORREF expected;
  } cases[] = {{100, RGB(251, 250, 246)}, {0, a}, {255, b}, {300, b}, {-5, a}};
  for (const auto& c : cases)
    EXPECT_EQ(CZLTabItemContainer::BlendColours(a, b, c.weight), c.expected) << c.weight;
}

TEST(TabContainer, BorderWidthsFollowTheFlagsAndTheClientEdge) {
  QWidget parent;
  for (DWORD exStyle : {DWORD{0}, WS_EX_CLIENTEDGE}) {
    CZLTabCommandBar bar;
    ASSERT_TRUE(bar.CreateWithClass(QStringLiteral("ZLCommandBar"), &parent, QStringLiteral("b"),
                                    WS_CHILD, QRect(0, 0, 50, 20), 0, exStyle));
    bar.SetStyle(ZLTS_BORDERLEFT | ZLTS_BORDERTOP);
    QMargins widths;
    bar.GetBorderWidths(widths);
    // The client edge widens the border from 1 to 2 pixels, but only on the sides whose style flag
    // is set, so right and bottom stay 0 and the contents rectangle shrinks from the top left
    // alone.
    const int w = exStyle ? 2 : 1;
    EXPECT_EQ(widths, QMargins(w, w, 0, 0));
    EXPECT_EQ(bar.contentsRect(), QRect(w, w, 50 - w, 20 - w));
    bar.grab();  // the border paints without complaint
  }
}

// ---- Mouse states --------------------------------------------------------------------

struct BarHarness {
  // The bar is 56 pixels long, exactly four buttons of 14. It is shown and settled here so that
  // the tests can aim at button centres straight away.
  BarHarness() {
    parent.resize(200, 40);
    bar.CreateWithClass(QStringLiteral("ZLCommandBar"), &parent, QStringLiteral("bar"),
                        WS_CHILD | WS_VISIBLE, QRect(0, 0, 56, 14), 0, 0);
    for (int i = 0; i < 4; ++i) bar.AddButton(ZLTB_NONE, 0, QStringLiteral("b"));
    parent.show();
    Settle(bar);
  }
  // Gives one bit per item, set when it is hot or pressed, so a single comparison also proves that
  // no other item is lit: item 2 alone gives 4.
  UINT HotFlags() const {
    UINT hot = 0;
    for (int i = 0; i < bar.GetItemCount(); ++i)
      if (bar.GetItem(i)->flags & (ZLTIF_HOT | ZLTIF_PRESSED)) hot |= 1u << i;
    return hot;
  }
  QWidget parent;
  // Declared after its parent so that it is destroyed first; the parent must not try to delete a
  // member.
  CountingBar bar;
};

TEST(TabMouse, PressAndReleaseOnOneButtonClicksIt) {
  BarHarness h;
  Click(&h.bar, CentreOf(h.bar, 1));
  EXPECT_EQ(h.bar.clicks, std::vector<int>{1});
  // The pointer is still over button 1 after the release, so its own hot state is left out of the
  // check. The pressed state must be gone.
  EXPECT_EQ(h.HotFlags() & ~(1u << 1), 0u);
  EXPECT_EQ(h.bar.GetItem(1)->flags & ZLTIF_PRESSED, 0u);
}

TEST(TabMouse, MovingOffThePressedButtonCancelsTheClick) {
  BarHarness h;
  QTest::mousePress(&h.bar, Qt::LeftButton, {}, CentreOf(h.bar, 1));
  EXPECT_TRUE(h.bar.GetItem(1)->flags & ZLTIF_PRESSED);
  Move(&h.bar, CentreOf(h.bar, 2));
  EXPECT_FALSE(h.bar.GetItem(1)->flags & ZLTIF_PRESSED);
  // Releasing over another button clicks neither: not the one pressed, which lost its state, nor
  // the one under the pointer, which was never pressed.
  QTest::mouseRelease(&h.bar, Qt::LeftButton, {}, CentreOf(h.bar, 2));
  EXPECT_TRUE(h.bar.clicks.empty());
}

TEST(TabMouse, HotFollowsThePointerAndLeaveClearsIt) {
  BarHarness h;
  Move(&h.bar, CentreOf(h.bar, 2));
  EXPECT_EQ(h.bar.GetHotIndex(), 2);
  EXPECT_EQ(h.HotFlags(), 1u << 2);
  EXPECT_TRUE(h.bar.GetItem(2)->flags & ZLTIF_HOT);
  Leave(&h.bar);
  EXPECT_EQ(h.bar.GetHotIndex(), -1);
  EXPECT_EQ(h.HotFlags(), 0u);
}

// Hit testing passes over disabled items, so neither a move nor a press finds this button.
TEST(TabMouse, ADisabledButtonIsNeverHotNorClicked) {
  BarHarness h;
  h.bar.GetItem(3)->flags |= ZLTIF_DISABLED;
  Move(&h.bar, CentreOf(h.bar, 3));
  EXPECT_EQ(h.bar.GetHotIndex(), -1);
  EXPECT_EQ(h.HotFlags(), 0u);
  Click(&h.bar, CentreOf(h.bar, 3));
  EXPECT_TRUE(h.bar.clicks.empty());
}

TEST(TabMouse, EnteringAChildClearsTheHotTab) {
  TabHarness h;
  h.AddFixedTabs(5);
  Move(&h.tabs, CentreOf(h.tabs, 0));
  EXPECT_EQ(h.tabs.GetHotIndex(), 0);
  // Qt sends a widget no Leave event when the pointer moves onto its child. The hot tab therefore
  // has to be cleared when the bar is entered, or it would stay lit under a pointer that has gone.
  Enter(&h.Bar());
  EXPECT_EQ(h.tabs.GetHotIndex(), -1);
  EXPECT_FALSE(h.tabs.GetItem(0)->flags & ZLTIF_HOT);
}

TEST(TabMouse, ATabWithACommandIdSendsItToTheTopLevelWindow) {
  TabHarness h;
  h.tabs.InsertItem(-1, QStringLiteral("Plain"), -1, 0);
  h.tabs.InsertItem(-1, QStringLiteral("Command"), -1, 77);
  Settle(h.tabs);
  // Tab 1 sends its command on each press, even when it is already selected, hence two messages.
  // Tab 0 has command 0, which sends nothing.
  h.PressTab(1);
  h.PressTab(1);
  h.PressTab(0);
  const std::vector<Message> expected = {{WM_COMMAND, 77, 0}, {WM_COMMAND, 77, 0}};
  EXPECT_EQ(h.dialog.messages, expected);
}

// ---- Command bar messages --------------------------------------------------------------

TEST(TabCommandBar, ButtonsSendOrPostScrollMessagesToTheParent) {
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    RecordingDialog parent;
    CZLTabCommandBar bar;
    ASSERT_TRUE(bar.CreateWithClass(QStringLiteral("ZLCommandBar"), &parent, QStringLiteral("bar"),
                                    WS_CHILD | WS_VISIBLE, QRect(0, 0, 70, 14), 0, 0));
    // Adding the kinds in order gives index 0 First, 1 Previous, 2 Next, 3 Last and 4 Close, which
    // the calls below rely on.
    for (int kind = ZLTB_FIRST; kind <= ZLTB_CLOSE; ++kind)
      bar.AddButton(kind, 0, QStringLiteral("b"));
    if (vertical) bar.SetStyle(bar.GetStyle() | ZLTS_VERTICAL);
    const UINT scroll = vertical ? WM_VSCROLL : WM_HSCROLL;
    auto& seen = parent.messages;

    bar.OnItemClicked(1, true);  // Previous: sent
    // A sent message has been handled by the time OnItemClicked returns, so it can be checked at
    // once without running the loop.
    ASSERT_EQ(seen, (std::vector<Message>{{scroll, SB_LINEUP, 0}}));
    bar.OnItemClicked(2, true);  // Next: sent
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (Message{scroll, SB_LINEDOWN, 0}));
    bar.OnItemClicked(0, true);  // First: posted
    bar.OnItemClicked(3, true);  // Last: posted
    // Still two: the posted messages wait in the queue until the loop runs, and then arrive in the
    // order of the clicks.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(PumpUntil([&] { return seen.size() == 4; }));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], (Message{scroll, static_cast<WPARAM>(SB_TOP), 0}));
    EXPECT_EQ(seen[3], (Message{scroll, static_cast<WPARAM>(SB_BOTTOM), 0}));
    bar.OnItemClicked(4, true);  // Close: nothing
    bar.OnItemClicked(9, true);
    // Without this a wrongly posted message would still be in the queue and the count would pass
    // unnoticed.
    PumpBriefly();
    EXPECT_EQ(seen.size(), 4u);
  }
}

TEST(TabCommandBar, LaysItsVisibleButtonsEdgeToEdge) {
  QWidget parent;
  CZLTabCommandBar bar;
  bar.CreateWithClass(QStringLiteral("ZLCommandBar"), &parent, QStringLiteral("bar"),
                      WS_CHILD | WS_VISIBLE, QRect(0, 0, 70, 14), 0, 0);
  for (int kind = ZLTB_FIRST; kind <= ZLTB_CLOSE; ++kind)
    bar.AddButton(kind, 0, QStringLiteral("b"));
  bar.RecalcLayout();
  EXPECT_EQ(bar.TotalLength(), 70);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bar.GetItem(i)->rect, QRect(14 * i, 0, 14, 14)) << i;
  // A hidden button takes no room. The total drops from 5 * 14 = 70 to 56, button 2 moves from 28
  // to 14, and the hidden one gets a null rectangle so that no stale area is left behind.
  bar.GetItem(0)->flags &= ~ZLTIF_VISIBLE;
  bar.RecalcLayout();
  EXPECT_EQ(bar.TotalLength(), 56);
  EXPECT_EQ(bar.GetItem(2)->rect.left(), 14);
  EXPECT_TRUE(bar.GetItem(0)->rect.isNull());
}

// The bar is never created as a window here, so these colours and the style come from the
// constructor alone.
TEST(TabCommandBar, ConstructionColoursAndStyle) {
  CZLTabCommandBar bar;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF text = GetSysColor(COLOR_BTNTEXT);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  EXPECT_EQ(bar.GetColor(0), face);
  EXPECT_EQ(bar.GetColor(1), face);
  for (int i : {2, 4, 6}) EXPECT_EQ(bar.GetColor(i), text) << i;
  EXPECT_EQ(bar.GetColor(12), highlight);
  EXPECT_EQ(bar.GetColor(3), CZLTabItemContainer::BlendColours(highlight, window, 205));
  EXPECT_EQ(bar.GetColor(7), CZLTabItemContainer::BlendColours(highlight, window, 205));
  EXPECT_EQ(bar.GetColor(5), CZLTabItemContainer::BlendColours(highlight, window, 150));
  EXPECT_EQ(bar.GetColor(14), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(bar.GetColor(15), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_TRUE(bar.GetStyle() & ZLTS_HOTTRACK);
}

// ---- Creation over a placeholder ------------------------------------------------------------

TEST(PageWindowCreation, TakesThePlaceholdersPlaceIdAndOrientation) {
  // The four styles differ in two bits only: 0x8 for a strip at the bottom or right, and 0x4 for
  // one that runs vertically. East sets both, which turns 0x431 into 0x43D.
  const struct {
    QTabWidget::TabPosition position;
    DWORD style;
  } cases[] = {{QTabWidget::North, 0x431},
               {QTabWidget::South, 0x439},
               {QTabWidget::West, 0x435},
               {QTabWidget::East, 0x43D}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    TabHarness h(c.position);
    ASSERT_TRUE(h.created);
    // The placeholder must be gone, or two controls would share one identifier.
    EXPECT_EQ(h.dialog.findChild<QTabWidget*>(), nullptr);
    EXPECT_EQ(h.tabs.parentWidget(), &h.dialog);
    EXPECT_EQ(h.tabs.geometry(), QRect(10, 10, 250, 120));
    // The window answers to the placeholder's identifier, so code that looks the control up by
    // number goes on finding it.
    EXPECT_EQ(h.tabs.objectName(), QStringLiteral("1118"));
    EXPECT_EQ(platform::FindControl<CZLPageWnd>(&h.dialog, 1118), &h.tabs);
    EXPECT_EQ(h.dialog.children().first(), &h.tabs);  // lowest in the z-order
    EXPECT_EQ(h.tabs.GetStyle(), c.style);
    EXPECT_EQ(h.tabs.GetWindowClassName(), QStringLiteral("ZLPageWindow"));
    EXPECT_EQ(h.tabs.windowTitle(), QStringLiteral("tab"));
    EXPECT_TRUE(h.tabs.isVisible());
    EXPECT_EQ(h.tabs.TrailingBar()->GetWindowClassName(), QStringLiteral("ZLCommandBar"));
    EXPECT_EQ(h.tabs.TrailingBar()->parentWidget(), &h.tabs);
  }
}

TEST(PageWindowCreation, FailsWithoutTheDialogOrTheControl) {
  QDialog dialog;
  auto* placeholder = new QTabWidget(&dialog);
  platform::SetControlId(placeholder, 1118);
  // One round asks for an identifier the dialog lacks, the other passes no dialog. Both must leave
  // the window uncreated, without a parent and with its constructor style, and must not touch the
  // real placeholder.
  for (QWidget* owner : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(nullptr)}) {
    CZLPageWnd tabs;
    EXPECT_FALSE(tabs.CreateFromPlaceholder(owner, owner ? 999 : 1118));
    EXPECT_FALSE(tabs.IsCreated());
    EXPECT_EQ(tabs.parentWidget(), nullptr);
    EXPECT_EQ(tabs.GetStyle(), ZLTS_BOLDSELECTION | ZLTS_SELECTONPRESS | ZLTS_PREVNEXT);
    EXPECT_EQ(platform::FindControl<QTabWidget>(&dialog, 1118), placeholder);
  }
}

TEST(PageWindowCreation, ColoursAndTheBarsShareOfThem) {
  TabHarness h;
  const CZLPageWnd& w = h.tabs;
  const COLORREF paper = RGB(247, 243, 233);
  const COLORREF ink = RGB(85, 85, 85);
  for (int i : {0, 1, 5}) EXPECT_EQ(w.GetColor(i), paper) << i;
  for (int i : {2, 8}) EXPECT_EQ(w.GetColor(i), ink) << i;
  EXPECT_EQ(w.GetColor(3), GetSysColor(COLOR_BTNFACE));
  for (int i : {4, 6}) EXPECT_EQ(w.GetColor(i), GetSysColor(COLOR_BTNTEXT)) << i;
  EXPECT_EQ(w.GetColor(7),
            CZLTabItemContainer::BlendColours(GetSysColor(COLOR_WINDOW), paper, 100));
  EXPECT_EQ(w.GetColor(9), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(w.GetColor(10), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(w.GetColor(11), GetSysColor(COLOR_BTNHIGHLIGHT));
  // Both bars use the page window's paper colour for 0 and 1 and share its text colours.
  for (const CZLTabCommandBar* bar : {w.LeadingBar(), w.TrailingBar()}) {
    EXPECT_EQ(bar->GetColor(0), paper);
    EXPECT_EQ(bar->GetColor(1), paper);
    for (int i : {2, 4, 6, 8}) EXPECT_EQ(bar->GetColor(i), w.GetColor(i)) << i;
  }
  h.tabs.SetColor(2, RGB(255, 0, 0));
  EXPECT_EQ(h.tabs.TrailingBar()->GetColor(2), ink);  // the bars take colours at construction only
}

// At 500 pixels the three captions fit, so automatic buttons hide both Previous and Next, and the
// bar shrinks to nothing.
TEST(PageWindowCreation, TheMainDialogsPagesFitWithoutScrollButtons) {
  TabHarness h(QTabWidget::North, 500);
  h.tabs.SetStyle(h.tabs.GetStyle() | ZLTS_AUTOBUTTONS);
  for (const char* page : {"Driver", "Game Notes", "Outputs"})
    h.tabs.InsertItem(-1, QString::fromLatin1(page), -1, 0);
  Settle(h.tabs);
  EXPECT_FALSE(Visible(h.Bar(), 0));
  EXPECT_FALSE(Visible(h.Bar(), 1));
  EXPECT_EQ(h.Bar().TotalLength(), 0);
  EXPECT_EQ(h.tabs.FirstVisible(), 0);
  EXPECT_FALSE(h.tabs.IsMoreBeyondEnd());
}

// ---- Layout, scrolling and selection ----------------------------------------------------

TEST(PageWindowScrolling, NextAndPreviousFollowTheOverflow) {
  // The strip is 250 pixels long and the tabs start at 3, so tab 2 covers 203 to 302 and runs past
  // the end. Tab 1 is the last that fits, and only Next is needed at first: its bar of 14 pixels
  // starts at 250 - 14 = 236.
  TabHarness h;
  h.AddFixedTabs(5);
  const int t = h.tabs.CalcTabThickness();
  ASSERT_GT(t, 0);
  EXPECT_EQ(h.tabs.FirstVisible(), 0);
  EXPECT_FALSE(Visible(h.Bar(), 0));
  EXPECT_TRUE(Visible(h.Bar(), 1));
  EXPECT_EQ(h.Bar().TotalLength(), 14);
  EXPECT_EQ(h.Bar().geometry().x(), 236);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(h.tabs.GetItem(i)->rect, QRect(3 + 100 * i, 3, 100, t)) << i;
  EXPECT_EQ(h.tabs.LastFullyVisible(), 1);
  EXPECT_TRUE(h.tabs.IsMoreBeyondEnd());

  // Scrolling goes one tab at a time. With something hidden at both ends both buttons show, so the
  // bar grows to 28 pixels.
  h.ClickButton(1);
  EXPECT_EQ(h.tabs.scrolls, (std::vector<Message>{{WM_HSCROLL, SB_LINEDOWN, 0}}));
  EXPECT_EQ(h.tabs.FirstVisible(), 1);
  EXPECT_TRUE(Visible(h.Bar(), 0));
  EXPECT_TRUE(Visible(h.Bar(), 1));
  EXPECT_EQ(h.Bar().TotalLength(), 28);

  h.ClickButton(1);
  h.ClickButton(1);
  EXPECT_EQ(h.tabs.FirstVisible(), 3);
  EXPECT_FALSE(Visible(h.Bar(), 1));
  EXPECT_TRUE(Visible(h.Bar(), 0));
  EXPECT_EQ(h.tabs.LastFullyVisible(), 4);
  // Tabs 3 and 4 already fit, so the strip refuses to go further even though tab 4 could still be
  // made the first one.
  h.tabs.ScrollBy(1);
  EXPECT_EQ(h.tabs.FirstVisible(), 3);

  // The count of five keeps the loop from running for ever if Previous never hides.
  for (int i = 0; i < 5 && Visible(h.Bar(), 0); ++i) h.ClickButton(0);
  EXPECT_FALSE(Visible(h.Bar(), 0));
  EXPECT_EQ(h.tabs.FirstVisible(), 0);

  // Posted, so nothing moves until the loop runs. Jumping to the end stops at 3, the first
  // position from which the last tab is fully shown, not at 4.
  ASSERT_TRUE(PostMessageW(platform::HwndFromWidget(&h.tabs), WM_HSCROLL, SB_BOTTOM, 0));
  EXPECT_TRUE(PumpUntil([&] { return h.tabs.FirstVisible() == 3; }));
  Settle(h.tabs);
  EXPECT_EQ(h.tabs.FirstVisible(), 3);
}

TEST(PageWindowScrolling, PressingACutOffTabScrollsItIntoView) {
  TabHarness h;
  h.AddFixedTabs(5);
  const HWND hwnd = platform::HwndFromWidget(&h.tabs);
  // The centre of tab 2 is near 252, beyond the window's edge. The point 210 lies inside the tab
  // and left of the bar, which starts at 236.
  h.PressTab(2, QPoint(210, 10));  // tab 2 runs under the trailing bar
  ASSERT_EQ(h.changing.size(), 1u);
  ASSERT_EQ(h.changed.size(), 1u);
  EXPECT_EQ(h.changing[0].code, TCN_SELCHANGING);
  EXPECT_EQ(h.changing[0].idFrom, 1118u);
  EXPECT_EQ(h.changing[0].hwndFrom, hwnd);
  EXPECT_EQ(h.changed[0].code, TCN_SELCHANGE);
  EXPECT_EQ(h.changed[0].idFrom, 1118u);
  EXPECT_EQ(h.tabs.GetCurrentIndex(), 2);
  // The strip moves no further than needed: with tab 1 first, tab 2 covers 103 to 202 and fits.
  EXPECT_EQ(h.tabs.FirstVisible(), 1);
  EXPECT_EQ(h.tabs.LastFullyVisible(), 2);

  // A refusal stops everything after the request: no change is announced, and neither the
  // selection nor the scroll position moves.
  h.refuse = true;
  h.PressTab(1);
  EXPECT_EQ(h.changing.size(), 2u);
  EXPECT_EQ(h.changed.size(), 1u);
  EXPECT_EQ(h.tabs.GetCurrentIndex(), 2);
  EXPECT_EQ(h.tabs.FirstVisible(), 1);

  h.refuse = false;
  const QRect before = h.tabs.GetItem(2)->rect;
  // Pressing the tab that is already current still raises both notifications, so an owner must
  // cope with a change to the same page. The layout stays as it was.
  h.PressTab(2);
  EXPECT_EQ(h.changing.size(), 3u);
  EXPECT_EQ(h.changed.size(), 2u);
  EXPECT_EQ(h.tabs.GetCurrentIndex(), 2);
  EXPECT_EQ(h.tabs.FirstVisible(), 1);
  EXPECT_EQ(h.tabs.GetItem(2)->rect, before);
}

TEST(PageWindowScrolling, IndicesOutsideTheListChangeNothing) {
  TabHarness h;
  h.AddFixedTabs(5);
  EXPECT_FALSE(h.tabs.EnsureVisible(7));
  EXPECT_FALSE(h.tabs.EnsureVisible(-1));
  EXPECT_EQ(h.tabs.FirstVisible(), 0);

  // With no items there is no last tab to scroll to. Stepping and jumping to the end must leave
  // the first index at 0 and not run below or past it.
  TabHarness empty;
  empty.tabs.SetStyle(empty.tabs.GetStyle() | ZLTS_AUTOBUTTONS);
  Settle(empty.tabs);
  EXPECT_FALSE(empty.tabs.EnsureVisible(7));
  empty.tabs.ScrollBy(1);
  SendMessageW(platform::HwndFromWidget(&empty.tabs), WM_HSCROLL, SB_BOTTOM, 0);
  Settle(empty.tabs);
  EXPECT_EQ(empty.tabs.FirstVisible(), 0);
}

TEST(PageWindowScrolling, AStripAtTheBottomSitsAboveTheLowerEdge) {
  TabHarness h(QTabWidget::South);
  h.AddFixedTabs(5);
  const int t = h.tabs.CalcTabThickness();
  // The tabs keep a gap of 4 pixels below them. With the window 120 high, their top is at 120 - t
  // - 4, and the bar starts where the whole strip does.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.tabs.GetItem(i)->rect.top(), 120 - t - 4) << i;
  EXPECT_EQ(h.Bar().geometry().y(), 120 - h.tabs.StripThickness());
}

TEST(PageWindowScrolling, AVerticalStripRunsDown) {
  TabHarness h(QTabWidget::West);
  h.AddFixedTabs(3);
  const int t = h.tabs.CalcTabThickness();
  // Length now runs along y and thickness along x, so the rectangles are those of the horizontal
  // strip with the axes swapped. Three tabs need 300 pixels and only 120 are there, so Next must
  // show.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(h.tabs.GetItem(i)->rect, QRect(3, 3 + 100 * i, t, 100)) << i;
  EXPECT_EQ(h.tabs.NormalFont().angle, 900);
  EXPECT_TRUE(Visible(h.Bar(), 1));
  // The button sits at the lower end, 120 - 14 = 106, with its right edge level with that of the
  // tabs.
  EXPECT_EQ(h.Bar().geometry(), QRect(3 + t - 14, 120 - 14, 14, 14));
}

// ---- Measuring, fonts and colours -----------------------------------------------------------

TEST(PageWindowMeasuring, TheSelectedTabIsMeasuredBold) {
  TabHarness h(QTabWidget::North, 500);
  const QStringList pages = {QStringLiteral("Driver"), QStringLiteral("Game Notes"),
                             QStringLiteral("Outputs")};
  for (const QString& page : pages) h.tabs.InsertItem(-1, page, -1, 0);
  Settle(h.tabs);
  // Each width is the text's advance plus 16 pixels, measured in bold for the selected tab alone.
  // Calling this again after the selection moves checks that the new tab is measured anew and that
  // the old one goes back to the normal font.
  const auto expectLengths = [&](int bold) {
    for (int i = 0; i < 3; ++i) {
      const QFont& font = (i == bold ? h.tabs.BoldFont() : h.tabs.NormalFont()).font;
      EXPECT_EQ(h.tabs.GetItem(i)->width, QFontMetrics(font).horizontalAdvance(pages[i]) + 16) << i;
    }
  };
  expectLengths(0);
  EXPECT_TRUE(h.tabs.BoldFont().font.bold());
  EXPECT_FALSE(h.tabs.NormalFont().font.bold());
  h.PressTab(2);
  ASSERT_EQ(h.tabs.GetCurrentIndex(), 2);
  expectLengths(2);
}

// A font is remade when its angle does not suit the strip: a horizontal strip wants 0, a vertical
// one 900, or -900 with the bottom flag. A font that cannot be scaled is replaced by Arial on a
// vertical strip even if its angle already fits; otherwise the family is kept.
TEST(PageWindowMeasuring, AdjustFontTable) {
  const QFont base(QStringLiteral("DejaVu Sans"), 9);
  const struct {
    DWORD style;
    int angle;
    bool scalable;
    bool remade;
    int wantedAngle;
    const char* family;  // null: the same family
  } cases[] = {
      {0, 0, true, false, 0, nullptr},
      {0, 900, true, true, 0, nullptr},
      {ZLTS_VERTICAL, 900, true, false, 900, nullptr},
      {ZLTS_VERTICAL, 0, true, true, 900, nullptr},
      {ZLTS_VERTICAL | ZLTS_BOTTOM, 0, true, true, -900, nullptr},
      {ZLTS_VERTICAL, 900, false, true, 900, "Arial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " " << c.angle << " " << c.scalable);
    CZLPageWnd window;
    // Sets the style without creating a window, which is enough for AdjustFont to choose by.
    window.SetStyleAndFonts(c.style);
    FontSpec request;
    request.font = base;
    request.angle = c.angle;
    request.scalable = c.scalable;
    const FontSpec adjusted = window.AdjustFont(request);
    EXPECT_EQ(adjusted.remade, c.remade);
    EXPECT_EQ(adjusted.angle, c.wantedAngle);
    EXPECT_EQ(adjusted.font.family(), c.family ? QString::fromLatin1(c.family) : base.family());
  }
}

// Pressed wins over selected. Hot counts only with the hot-track style; without it the tab gets
// the colours of its selected or plain state. A hot selected tab shares the pressed pair, 5 and 6,
// while a hot unselected one has its own, 7 and 8. In each row the text index is the fill index
// plus one.
TEST(PageWindowMeasuring, FillAndTextColourChoices) {
  const struct {
    UINT flags;
    bool selected;
    DWORD style;
    int fill;
    int text;
  } cases[] = {
      {ZLTIF_PRESSED, false, 0, 5, 6},
      {ZLTIF_PRESSED, true, 0, 5, 6},
      {0, true, 0, 3, 4},
      {0, false, 0, 1, 2},
      {ZLTIF_HOT, true, 0, 3, 4},
      {ZLTIF_HOT, false, 0, 1, 2},
      {ZLTIF_HOT, true, ZLTS_HOTTRACK, 5, 6},
      {ZLTIF_HOT, false, ZLTS_HOTTRACK, 7, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.selected << " " << c.style);
    EXPECT_EQ(CZLTabWndBase::FillColourIndex(c.flags, c.selected, c.style), c.fill);
    EXPECT_EQ(CZLTabWndBase::TextColourIndex(c.flags, c.selected, c.style), c.text);
  }
}

TEST(PageWindowPictures, OverflowAndVerticalForALookByEye) {
  // The variable only has to exist; its value is not looked at. The images are saved for a person
  // to judge, so nothing about their contents is asserted.
  if (std::getenv("ZL_KEEP_TEST_DIRS") == nullptr) GTEST_SKIP() << "pictures only on request";
  {
    TabHarness h;
    h.AddFixedTabs(5);
    h.PressTab(1);
    platform::test::SaveWidgetImage(&h.dialog, "tabs_overflow");
  }
  {
    // Here the tabs take their lengths from the captions instead of the fixed width, so the
    // picture also shows turned text of different lengths.
    TabHarness h(QTabWidget::West, 250);
    h.tabs.SetStyle(h.tabs.GetStyle() | ZLTS_AUTOBUTTONS);
    for (const char* page : {"Driver", "Game Notes", "Outputs"})
      h.tabs.InsertItem(-1, QString::fromLatin1(page), -1, 0);
    Settle(h.tabs);
    platform::test::SaveWidgetImage(&h.dialog, "tabs_vertical");
  }
}

}  // namespace
