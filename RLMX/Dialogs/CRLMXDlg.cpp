#include "CRLMXDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

#include <utility>

#include "ApplicationConstants.h"
#include "CRLMXAboutDlg.h"
#include "CRLMXGameNotesPage.h"
#include "CRLMXGridListCtrl.h"
#include "CRLMXOutputsPage.h"
#include "CShadedButton.h"
#include "CZLPageWnd.h"
#include "OutputConstants.h"
#include "PortComboBox.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "platform/dialogrecord.h"
#include "platform/dialogunits.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_picture.h"
#include "platform/resources.h"

using namespace main_dialog;
using Kind = MainDialogControlKind;

namespace {

constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kDarkGrey = 0x323232;
// The pages find their controls by these ids.
static_assert(CRLMXGameNotesPage::kNoteEditId == kNoteEdit);
static_assert(CRLMXOutputsPage::kOutputsListId == kOutputsList);
static_assert(CRLMXOutputsPage::kMonitorPaneId == kMonitorPane);

QString Q(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString StringResource(unsigned id) {
  const auto text = platform::FindStringResource(ThisModule(), id);
  return text ? Q(*text) : QString();
}

QPixmap ResourceImage(const char* type, unsigned id) {
  QPixmap pixmap;
  if (const auto data = platform::FindResourceData(ThisModule(), type, id))
    pixmap.loadFromData(data->data(), static_cast<uint>(data->size()));
  return pixmap;
}

// Courier New at a pixel height, or the system's fixed font where that
// family is missing.
QFont CourierNew(int pixels) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(pixels);
  if (!QFontInfo(font).fixedPitch()) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
  }
  return font;
}

void SetColours(QWidget* widget, QPalette::ColorRole background, COLORREF back,
                QPalette::ColorRole foreground, COLORREF fore) {
  QPalette colours = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, background, platform::ToQColor(back));
    colours.setColor(group, foreground, platform::ToQColor(fore));
  }
  widget->setPalette(colours);
}

}  // namespace

CRLMXDlg::CRLMXDlg(RlmxController& controller)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      controller_(controller),
      templateRects_(MainDialogTemplateRects()) {
  int width = 530;
  int height = 330;
  QString caption = QStringLiteral("Set By Dialog");
  if (const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId)) {
    width = record->width;
    height = record->height;
    caption = Q(record->caption);
    setFont(platform::MapFont(Q(record->fontFace), record->fontPoints));
  }
  setWindowTitle(caption);
  resize(platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
  setSizeGripEnabled(false);
  BuildControls();
  outputsPage_ = new CRLMXOutputsPage(this, controller_);
  notesPage_ = new CRLMXGameNotesPage(this, controller_);
  qApp->installEventFilter(this);
}

CRLMXDlg::~CRLMXDlg() {
  qApp->removeEventFilter(this);
  controller_.SetObserver(nullptr);
}

HWND CRLMXDlg::Handle() { return platform::HwndFromWidget(this); }

void CRLMXDlg::BuildControls() {
  for (const MainDialogControl& c : MainDialogControls()) {
    const QString text = QString::fromUtf8(c.text);
    QWidget* control = nullptr;
    switch (c.kind) {
      case Kind::TabPlaceholder: {
        auto* tabs = new QTabWidget(this);
        tabs->setTabPosition(QTabWidget::North);
        control = tabs;
        break;
      }
      case Kind::ComboBox:
        control = new PortComboBox(this);
        break;
      case Kind::Static:
        control = new QLabel(text, this);
        break;
      case Kind::MonitorEdit: {
        auto* pane = new QPlainTextEdit(this);
        pane->setReadOnly(true);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        control = pane;
        break;
      }
      case Kind::DescriptionEdit: {
        auto* edit = new QPlainTextEdit(this);
        edit->setReadOnly(true);
        control = edit;
        break;
      }
      case Kind::NoteEdit: {
        auto* edit = new QPlainTextEdit(this);
        edit->setEnabled(false);
        control = edit;
        break;
      }
      case Kind::CounterEdit: {
        auto* edit = new QLineEdit(QStringLiteral("0 of 0"), this);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignCenter);
        control = edit;
        break;
      }
      case Kind::Button: {
        auto* button = new CShadedButton(text, this);
        button->setAutoDefault(false);
        button->setDefault(false);
        const bool disabled = c.id == kDriverConfigurations ||
                              (c.id >= kPlay && c.id <= kClearAll) || c.id == kPrevious ||
                              c.id == kNext;
        button->setEnabled(!disabled);
        control = button;
        break;
      }
      case Kind::OutputsList:
        control = new CRLMXGridListCtrl(this);
        break;
      case Kind::CommandsList: {
        auto* list = new CRLMXGridListCtrl(this);
        list->SetKind(GRID_KIND_NONE);
        list->SetShowSelectionAlways(true);
        commandsList_ = list;
        control = list;
        break;
      }
      case Kind::Bitmap: {
        auto* label = new QLabel(this);
        label->setPixmap(ResourceImage("BITMAP", 145));
        control = label;
        break;
      }
      case Kind::Icon:
        control = new QLabel(this);
        break;
      case Kind::Radio:
        control = new QRadioButton(text, this);
        break;
    }
    platform::SetControlId(control, c.id);
    control->setGeometry(templateRects_.at(c.id));
    controls_[c.id] = control;
  }

  // The window menu sits in the free corner left of the header.
  menuButton_ = new QToolButton(this);
  menuButton_->setObjectName(QStringLiteral("windowMenu"));
  menuButton_->setAutoRaise(true);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  menuButton_->setGeometry(4, 4, 32, 32);
  menuButton_->setIconSize(QSize(24, 24));
  menuButton_->setToolTip(QStringLiteral("Window menu"));

  auto click = [this](int id, auto handler) {
    if (auto* button = qobject_cast<QAbstractButton*>(controls_.at(id)))
      connect(button, &QAbstractButton::clicked, this, handler);
  };
  click(kChangeDriver, [this] { controller_.ChangeDriver(); });
  click(kDriverConfigurations, [this] { static_cast<void>(controller_.OpenDriverConfigurations()); });
  click(kAddCommand, [this] { controller_.AddCommand(); });
  click(kDeleteCommand, [this] { controller_.DeleteCommand(); });
  connect(commandsList_, &CZLGridListCtrl::gridClicked, this,
          [this](int row, int) { controller_.SelectCommand(row); });
  if (auto* combo = qobject_cast<QComboBox*>(controls_.at(kPortCombo)))
    connect(combo, &QComboBox::currentIndexChanged, this, [this] {
      if (auto* combo = qobject_cast<QComboBox*>(controls_.at(kPortCombo)))
        controls_.at(kMonitorPort)->setEnabled(combo->currentIndex() >= 0);
    });
}

HRESULT CRLMXDlg::Initialise() {
  // Step 2: white for the editable fields, in this program only.
  ApplyPalettes();
  // Step 3.
  BuildWindowMenu();
  // Steps 8 to 13.
  SetUpFonts();
  const QPixmap icon = ResourceImage("ICON", 128);
  setWindowIcon(QIcon(icon));
  menuButton_->setIcon(QIcon(icon));
  setWindowTitle(QStringLiteral("Relaymark 4000 by Zanovar -- Ver. ") + Q(RlmxController::Version()));
  SetUpTabs();
  ApplyLayout();
  SetUpLists();
  // Step 15.
  page_ = 0;
  ShowPageControls();

  controller_.SetObserver(this);
  auto* list = qobject_cast<CRLMXGridListCtrl*>(controls_.at(kOutputsList));
  const HRESULT hr = controller_.Start(Handle(), platform::HwndFromWidget(list));
  // Step 23.
  ShadeButtons();
  starting_ = false;
  if (controller_.AbortStartup) EndProgram();
  return hr;
}

void CRLMXDlg::ApplyPalettes() {
  // The dialog: white on black, with white editable fields.
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Window, Qt::black);
    colours.setColor(group, QPalette::WindowText, Qt::white);
    colours.setColor(group, QPalette::Base, Qt::white);
    colours.setColor(group, QPalette::Text, Qt::black);
  }
  colours.setColor(QPalette::Disabled, QPalette::Text, Qt::darkGray);
  setPalette(colours);
  setAutoFillBackground(true);

  for (const MainDialogControl& c : MainDialogControls()) {
    QWidget* control = controls_.at(c.id);
    switch (c.kind) {
      case Kind::Static:
      case Kind::Radio:
        SetColours(control, QPalette::Window, kDarkGrey, QPalette::WindowText, kWhite);
        SetColours(control, QPalette::Button, kDarkGrey, QPalette::ButtonText, kWhite);
        control->setAutoFillBackground(true);
        break;
      case Kind::CounterEdit:
        SetColours(control, QPalette::Base, kDarkGrey, QPalette::Text, kWhite);
        break;
      case Kind::DescriptionEdit:
      case Kind::MonitorEdit:
        SetColours(control, QPalette::Base, kBlack, QPalette::Text, kWhite);
        break;
      default:
        break;
    }
  }
}

void CRLMXDlg::BuildWindowMenu() {
  if (windowMenu_) return;
  windowMenu_ = new QMenu(this);
  windowMenu_->setObjectName(QStringLiteral("windowMenuItems"));
  auto add = [this](unsigned stringId, UINT command) {
    const QString text = StringResource(stringId);
    if (text.isEmpty()) return;
    QAction* action = windowMenu_->addAction(text);
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { OnSysCommand(command); });
  };
  if (!StringResource(101).isEmpty()) windowMenu_->addSeparator();
  add(101, kAboutCommand);
  add(124, kBackupCommand);
  add(125, kRestoreCommand);
  menuButton_->setMenu(windowMenu_);
}

void CRLMXDlg::SetUpFonts() {
  controls_.at(kPortCombo)->setFont(CourierNew(14));
  controls_.at(kMonitorPane)->setFont(CourierNew(16));
}

void CRLMXDlg::SetUpTabs() {
  struct Setup {
    int id;
    CZLPageWnd** window;
    std::vector<const char*> pages;
  };
  const Setup setups[] = {{kUpperTabs, &upperTabs_, {"Driver", "Game Notes", "Outputs"}},
                          {kLowerTabs, &lowerTabs_, {"Diagnostics"}}};
  for (const Setup& setup : setups) {
    auto* tabs = new CZLPageWnd();
    if (!tabs->CreateFromPlaceholder(this, setup.id)) {
      delete tabs;
      continue;
    }
    controls_[setup.id] = tabs;
    tabs->SetStyle(tabs->GetStyle() | ZLTS_AUTOBUTTONS);
    for (const char* page : setup.pages) tabs->InsertItem(-1, QString::fromUtf8(page), -1, 0);
    tabs->SetColor(ZLTC_BACKGROUND, kBlack);
    tabs->SetColor(ZLTC_ITEM, kDarkGrey);
    tabs->SetColor(ZLTC_ITEMTEXT, kWhite);
    tabs->SetColor(ZLTC_SELECTED, kDarkGrey);
    tabs->SetColor(ZLTC_SELECTEDTEXT, kWhite);
    tabs->SetColor(ZLTC_OUTLINE, 0x646464);
    tabs->SetColor(ZLTC_SHADOW, 0x969696);
    tabs->SetColor(ZLTC_HIGHLIGHT, 0xC8C8C8);
    *setup.window = tabs;
  }
  if (upperTabs_)
    connect(upperTabs_, &CZLTabWndBase::selectionChanged, this,
            [this](const NMHDR&) { OnPageChanged(); });
}

void CRLMXDlg::SetUpLists() {
  commandsList_->SetBkColor(kBlack);
  commandsList_->SetTextColor(kWhite);
  commandsList_->SetHeaderBkColor(kDarkGrey);
  commandsList_->SetHeaderTextColor(kWhite);
  commandsList_->DeleteAllColumns();
  commandsList_->InsertColumn(0, QStringLiteral("Command Name"), LVCFMT_LEFT,
                              commandsList_->width() - 5);
  auto* outputs = qobject_cast<CRLMXGridListCtrl*>(controls_.at(kOutputsList));
  outputs->SetKind(GRID_KIND_OUTPUTS);
  outputs->SetBkColor(kBlack);
  outputs->SetTextColor(kWhite);
  outputs->SetImageList(CRLMXOutputsPage::LoadPortStateImages());
}

void CRLMXDlg::ShadeButtons() {
  if (auto* change = qobject_cast<CShadedButton*>(controls_.at(kChangeDriver)))
    change->SetDrawBorder(true);
  for (int id : {kChangeDriver, kDriverConfigurations, kMonitorPort, kAddCommand, kDeleteCommand,
                 kPrevious, kNext, kPlay, kClear, kClearAll, kAddNew}) {
    if (auto* button = qobject_cast<CShadedButton*>(controls_.at(id))) {
      button->SetShade(CShadedButton::kShadeMetal, 8, 10, 0, 0);
      button->SetAlign(1);
    }
  }
}

QMargins CRLMXDlg::FrameMargins() const {
  if (!isVisible()) return QMargins();
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                  frame.right() - client.right(), frame.bottom() - client.bottom());
}

void CRLMXDlg::UpdateMinimumSize() {
  const QMargins frame = FrameMargins();
  setMinimumSize(kMainDialogMinimumFrame.width() - frame.left() - frame.right(),
                 kMainDialogMinimumFrame.height() - frame.top() - frame.bottom());
}

void CRLMXDlg::ApplyLayout() {
  const MainDialogRects rects = LayoutMainDialog(FrameMargins(), size(), templateRects_);
  for (const auto& [id, rect] : rects) {
    QWidget* control = controls_.count(id) ? controls_.at(id) : nullptr;
    if (!control) continue;
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
      platform::PlaceDropDown(combo, rect);
      continue;
    }
    control->setGeometry(rect);
  }
  // The port field is as high as its font asks, which can be more than the
  // template leaves above the Diagnostics pane: the pane starts below it.
  QWidget* combo = controls_.count(kPortCombo) ? controls_.at(kPortCombo) : nullptr;
  QWidget* pane = controls_.count(kMonitorPane) ? controls_.at(kMonitorPane) : nullptr;
  if (combo && pane && pane->geometry().top() <= combo->geometry().bottom() + 1) {
    QRect below = pane->geometry();
    below.setTop(combo->geometry().bottom() + 2);
    pane->setGeometry(below);
  }
  for (CRLMXGridListCtrl* list :
       {commandsList_, qobject_cast<CRLMXGridListCtrl*>(controls_.at(kOutputsList))}) {
    if (list && list->GetColumnCount() > 0)
      list->SetColumnWidth(list->GetColumnCount() - 1, LVSCW_AUTOSIZE_USEHEADER);
  }
  laidOut_ = true;
  update();
}

void CRLMXDlg::ShowPageControls() {
  for (const MainDialogControl& c : MainDialogControls()) {
    QWidget* control = controls_.at(c.id);
    if (!control) continue;
    const int page = static_cast<int>(c.page);
    if (page <= static_cast<int>(MainDialogPage::Outputs))
      control->setVisible(page == page_);
    else
      control->setVisible(true);
  }
  if (auto* combo = qobject_cast<QComboBox*>(controls_.at(kPortCombo)))
    controls_.at(kMonitorPort)->setEnabled(combo->currentIndex() >= 0);
  controls_.at(kDeleteCommand)->setEnabled(commandsList_->GetSelectedRow() >= 0);
}

void CRLMXDlg::OnPageChanged() {
  page_ = upperTabs_ ? upperTabs_->GetCurrentIndex() : 0;
  ShowPageControls();
  setFocus();
}

void CRLMXDlg::OnSysCommand(UINT id) {
  if ((id & 0xFFF0) == kAboutCommand) {
    RunRlmxAboutBox(this, Q(RlmxController::Version()));
  } else if (id == kBackupCommand) {
    controller_.Backup();
  } else if (id == kRestoreCommand) {
    controller_.Restore();
  }
}

LRESULT CRLMXDlg::OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RLMX_SIGNAL_CLOSE) {
    OnSignal();
    return 0;
  }
  return RouteControllerMessage(controller_, message, wParam, lParam, [this] { EndProgram(); });
}

void CRLMXDlg::OnSignal() {
  // Nobody can answer a question a signal asked, or finish a window it
  // found open.
  controller_.ConfirmClose = false;
  // Taken before the open windows end: the code after each one's loop (its
  // Cancel path) has still to run, on a driver the close would have let go,
  // as has the start-up.
  const bool nested =
      starting_ || platform::ModalWindowOpen() || QThread::currentThread()->loopLevel() > 1;
  if (!modalLoopsEnded_) modalLoopsEnded_.emplace();
  if (!nested && !closePending_) {
    OnCloseRequest();
    return;
  }
  if (!std::exchange(closePending_, true)) Q_EMIT closePending();
}

void CRLMXDlg::RunPendingClose() {
  if (std::exchange(closePending_, false)) OnCloseRequest();
}

void CRLMXDlg::OnCloseRequest() {
  if (ended_) return;
  if (controller_.RequestClose()) EndProgram();
}

void CRLMXDlg::EndProgram() {
  if (ended_) return;
  ended_ = true;
  QDialog::done(0);
  Q_EMIT ended();
}

// ---- Observer ----

void CRLMXDlg::DriverDisplayChanged() {
  if (auto* name = qobject_cast<QLabel*>(controls_.at(kDriverName)))
    name->setText(Q(controller_.GetDriverName()));
  if (auto* description = qobject_cast<QPlainTextEdit*>(controls_.at(kDescription)))
    description->setPlainText(Q(controller_.DriverDescription()));
  if (auto* icon = qobject_cast<QLabel*>(controls_.at(kDriverIcon))) {
    const QPixmap picture = platform::QPixmapFromPicture(controller_.DriverIcon(), icon->size());
    if (picture.isNull())
      icon->clear();
    else
      icon->setPixmap(picture);
  }
  controls_.at(kDriverConfigurations)->setEnabled(controller_.DriverConfigurationsEnabled());
}

void CRLMXDlg::CommandsChanged() {
  const auto& rows = controller_.CommandRows();
  commandsList_->DeleteAllItems();
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    commandsList_->InsertItem(row, Q(rows[i].Name));
    commandsList_->SetCellTextColor(row, 0, kWhite);
    commandsList_->SetCellBkColor(row, 0, kBlack);
    commandsList_->SetRowData(row, rows[i].Cookie);
  }
  const int selected = controller_.SelectedCommand();
  if (selected >= 0 && selected < static_cast<int>(rows.size())) commandsList_->SelectRow(selected);
  controls_.at(kDeleteCommand)->setEnabled(controller_.DeleteCommandEnabled());
}

void CRLMXDlg::OutputsChanged() {
  if (outputsPage_) outputsPage_->RefreshOutputList(true);
  if (laidOut_) ApplyLayout();
}

void CRLMXDlg::ShowLoadedState() {
  if (notesPage_) notesPage_->ShowLoadedState();
}

void CRLMXDlg::OutputText(UINT message, LONG index, const std::u16string& text) {
  if (outputsPage_) outputsPage_->OnOutputText(message, index, text);
}

void CRLMXDlg::NewGameNote(const GameNoteMessage& note) {
  if (notesPage_) notesPage_->OnNewGameNote(note);
}

// ---- Events ----

bool CRLMXDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QDialog::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  QWidget* note = controls_.at(kNoteEdit);
  QWidget* focus = QApplication::focusWidget();
  const bool inNote = focus && (focus == note || note->isAncestorOf(focus));
  if (FilterMainDialogKey(key->key(), key->modifiers(), page_, inNote) == MainDialogKey::Pass)
    return QDialog::eventFilter(watched, event);
  // A swallowed key overrides any shortcut, so it arrives as a key press,
  // which is dropped.
  event->accept();
  return true;
}

void CRLMXDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  OnCloseRequest();
}

void CRLMXDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (laidOut_) ApplyLayout();
}

void CRLMXDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdateMinimumSize();
  if (laidOut_) ApplyLayout();
}

void CRLMXDlg::contextMenuEvent(QContextMenuEvent* event) {
  QWidget* under = childAt(event->pos());
  if (windowMenu_ && (!under || qobject_cast<CZLPageWnd*>(under) ||
                      under == controls_.at(kHeaderBitmap))) {
    windowMenu_->popup(event->globalPos());
    event->accept();
    return;
  }
  QDialog::contextMenuEvent(event);
}
