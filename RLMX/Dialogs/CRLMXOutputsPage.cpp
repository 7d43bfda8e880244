#include "CRLMXOutputsPage.h"

#include <QComboBox>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include "CRLMXGridListCtrl.h"
#include "CRLMXOutput.h"
#include "CShadedButton.h"
#include "EchoText.h"
#include "OutputConstants.h"
#include "OutputListText.h"
#include "OutputSetupModel.h"
#include "RlmxController.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "platform/resources.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr int kOutputCount = 32;
constexpr int kPortColumn = 1;
constexpr int kNameColumn = 2;
constexpr int kSettingsColumn = 3;
constexpr int kTypeColumn = 4;
constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr COLORREF kBlack = 0x00000000;

QString Q(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string Text(const Bstr& text) {
  return std::u16string(text.Get() ? text.Get() : u"", SysStringLen(text.Get()));
}

}  // namespace

CRLMXOutputsPage::CRLMXOutputsPage(QWidget* dialog, RlmxController& controller)
    : QObject(dialog),
      controller_(controller),
      list_(platform::FindControl<CRLMXGridListCtrl>(dialog, kOutputsListId)),
      combo_(platform::FindControl<QComboBox>(dialog, kPortComboId)),
      monitorButton_(platform::FindControl<CShadedButton>(dialog, kMonitorPortId)),
      pane_(platform::FindControl<QPlainTextEdit>(dialog, kMonitorPaneId)) {
  if (list_) {
    connect(list_, &CZLGridListCtrl::gridRightClicked, this,
            [this](int, int) { ShowContextMenu(QCursor::pos()); });
    connect(list_, &CZLGridListCtrl::gridDoubleClicked, this,
            [this](int row, int column) { OnDoubleClick(row, column); });
  }
  if (combo_) {
    connect(combo_, &QComboBox::currentIndexChanged, this, [this] { OnPortSelectionChanged(); });
  }
  if (monitorButton_) {
    connect(monitorButton_, &QAbstractButton::clicked, this, [this] { OnMonitorPort(); });
  }
  if (pane_) pane_->setReadOnly(true);
}

std::vector<QIcon> CRLMXOutputsPage::LoadPortStateImages() {
  std::vector<QIcon> images;
  for (unsigned id : {155u, 154u, 151u, 152u, 153u}) {
    QPixmap pixmap;
    if (const auto data = platform::FindResourceData(ThisModule(), "ICON", id))
      pixmap.loadFromData(data->data(), static_cast<uint>(data->size()));
    images.emplace_back(pixmap);
  }
  return images;
}

void CRLMXOutputsPage::BuildOutputList() {
  if (!list_) return;
  list_->SetOptions(GLO_ROWHEADER | GLO_FULLROWSELECT | GLO_NOROWLINES | GLO_NOCOLUMNLINES);
  list_->SetExtraRowHeight(3);
  list_->SetKind(GRID_KIND_OUTPUTS);
  list_->SetBkColor(kBlack);
  list_->SetHeaderBkColor(0x00323232);
  list_->SetHeaderTextColor(kWhite);
  if (list_->ImageList().empty()) list_->SetImageList(LoadPortStateImages());
  list_->DeleteAllItems();
  list_->DeleteAllColumns();
  list_->InsertColumn(0, QString(), LVCFMT_LEFT, 20);
  list_->InsertColumn(kPortColumn, QStringLiteral("Port"), LVCFMT_LEFT, 50);
  list_->InsertColumn(kNameColumn, QStringLiteral("Name"), LVCFMT_LEFT, 150);
  list_->InsertColumn(kSettingsColumn, QStringLiteral("Port Settings"), LVCFMT_LEFT, 250);
  list_->InsertColumn(kTypeColumn, QStringLiteral("Output Type"), LVCFMT_LEFT, 250);
  for (int i = 0; i < kOutputCount; ++i) {
    list_->InsertItem(i, QString());
    list_->SetItemText(i, kPortColumn, QString::number(i + 1));
    int image = PORT_STATE_NO_TYPE;
    if (CRLMXOutput* output = controller_.Output(i)) {
      if (output->IsPortOpen())
        image = PORT_STATE_OPEN;
      else if (StreamHasType(output->GetStream().Get()))
        image = PORT_STATE_CLOSED;
    }
    list_->SetCellImage(i, kPortColumn, image);
  }
  list_->RedrawItems(0, kOutputCount - 1);
}

void CRLMXOutputsPage::RefreshOutputList(bool rebuild) {
  if (!list_ || !combo_) return;
  if (rebuild) BuildOutputList();
  const int before = combo_->currentIndex();
  const int selection = rebuild ? -1 : before;
  FillPortCombo(selection);
  // A combo box selects its first line as it is filled: without a
  // selection to keep, it is left with none, so that Monitor Port and the
  // pane never speak for a port the operator did not choose.
  if (combo_->currentIndex() != before) OnPortSelectionChanged();
}

void CRLMXOutputsPage::FillPortCombo(int selection) {
  const QSignalBlocker blocker(combo_);
  combo_->clear();
  for (int i = 0; i < kOutputCount; ++i) {
    CRLMXOutput* output = controller_.Output(i);
    ComPtr<IZLStream> stream = output ? output->GetStream() : ComPtr<IZLStream>();
    if (!StreamHasType(stream.Get())) {
      ClearOutputRow(i);
      // A stream the file holds for it that could not be read is no "None":
      // it is still in the file, and the row says why it is not in use.
      if (const std::u16string unread = controller_.UnreadOutput(i); !unread.empty())
        list_->SetItemText(i, kSettingsColumn, Q(UnreadPortText(unread)));
    } else {
      Bstr name, typeName, configuration;
      if (SUCCEEDED(stream->get_Name(name.Out()))) list_->SetItemText(i, kNameColumn, Q(Text(name)));
      std::u16string settings;
      if (SUCCEEDED(stream->get_TypeName(typeName.Out())) &&
          SUCCEEDED(stream->get_Configuration(configuration.Out())) &&
          !Text(typeName).empty() && !Text(configuration).empty()) {
        settings = PortSettingsText(Text(typeName), Text(configuration));
        list_->SetItemText(i, kSettingsColumn, Q(settings));
      }
      std::u16string typeText;
      if (const auto type = output->Core().ReadSetting(u"OutputType")) {
        typeText = OutputTypeListName(*type);
        if (!typeText.empty()) list_->SetItemText(i, kTypeColumn, Q(typeText));
      }
      combo_->addItem(Q(PortComboLine(i, Text(name), settings, typeText)));
    }
    for (int column = 0; column <= kTypeColumn; ++column) {
      list_->SetCellBkColor(i, column, kBlack);
      list_->SetCellTextColor(i, column, kWhite);
    }
  }
  combo_->setCurrentIndex(selection >= 0 && selection < combo_->count() ? selection : -1);
}

void CRLMXOutputsPage::ClearOutputRow(int index) {
  if (!list_ || index < 0 || index >= kOutputCount) return;
  list_->SetItemText(index, kNameColumn, QString());
  list_->SetItemText(index, kTypeColumn, QString());
  list_->SetItemText(index, kSettingsColumn, Q(kNoPortText));
  SetRowImage(index, PORT_STATE_NO_TYPE);
  if (!combo_) return;
  const QSignalBlocker blocker(combo_);
  const int selection = combo_->currentIndex();
  const QString line = Q(NonePortComboLine(index));
  if (combo_->count() > index) {
    combo_->removeItem(index);
    combo_->insertItem(index, line);
    if (selection == index) combo_->setCurrentIndex(index);
  } else {
    combo_->addItem(line);
  }
}

void CRLMXOutputsPage::SetRowImage(int row, int image) {
  list_->SetCellImage(row, kPortColumn, image);
  list_->RedrawItems(row, row);
}

int CRLMXOutputsPage::SelectedOutput() const {
  if (!list_) return -1;
  const int row = list_->GetSelectedRow();
  return row >= 0 && row < kOutputCount && controller_.Output(row) ? row : -1;
}

void CRLMXOutputsPage::ShowContextMenu(const QPoint& at) {
  const int index = SelectedOutput();
  if (index < 0) return;
  const bool open = controller_.Output(index)->IsPortOpen() != 0;
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(list_);
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  const auto item = [this](const char* text, int id, bool enabled = true) {
    QAction* action = menu_->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::number(id));
    action->setData(id);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, id] { OnOutputCommand(id); });
  };
  item("&Clear", kClearCommand);
  menu_->addSeparator();
  item("&Edit Port", kEditPortCommand);
  menu_->addSeparator();
  item("&Open Port", kOpenPortCommand, !open);
  item("&Close Port", kClosePortCommand, open);
  menu_->addSeparator();
  item("Show Diagnostics for this Port", kShowDiagnosticsCommand);
  // Not a nested loop: the page goes on serving the outputs' messages.
  menu_->popup(at);
}

void CRLMXOutputsPage::OnOutputCommand(int id) {
  const int index = SelectedOutput();
  if (index < 0) return;
  CRLMXOutput* output = controller_.Output(index);
  switch (id) {
    case kClearCommand:
      output->ClearPort();
      ClearOutputRow(index);
      break;
    case kEditPortCommand:
      if (output->EditSettings() == IDOK) {
        RefreshOutputList(false);
        output->ResetPort();
        controller_.RefreshCommandData(index);
      }
      break;
    case kOpenPortCommand:
      if (output->OpenPort()) SetRowImage(index, PORT_STATE_OPEN);
      break;
    case kClosePortCommand:
      if (output->ClosePort()) SetRowImage(index, PORT_STATE_CLOSED);
      break;
    case kShowDiagnosticsCommand:
      if (combo_) {
        const QSignalBlocker blocker(combo_);
        combo_->setCurrentIndex(index);
      }
      if (monitorButton_) monitorButton_->setEnabled(true);
      break;
    default:
      break;
  }
}

void CRLMXOutputsPage::OnDoubleClick(int row, int /*column*/) {
  // Any cell of an output's row edits it; the list has no state icons to
  // hit, so asking for one would never open the dialog.
  if (!list_ || row < 0 || row >= kOutputCount) return;
  list_->SelectRow(row);
  OnOutputCommand(kEditPortCommand);
}

void CRLMXOutputsPage::OnPortSelectionChanged() {
  SetMonitorText({});
  if (!combo_ || !monitorButton_) return;
  const int index = combo_->currentIndex();
  if (index < 0 || index >= combo_->count() || index >= kOutputCount) {
    monitorButton_->setEnabled(false);
    return;
  }
  bool multidrop = false;
  if (CRLMXOutput* output = controller_.Output(index)) {
    const auto type = output->Core().ReadSetting(u"OutputType");
    multidrop = type && (*type == OUTPUT_SCORES_MDP_MLB || *type == OUTPUT_SCORES_MDP_TOLVANE ||
                         *type == OUTPUT_SCORES_MDP_ORVELS);
  }
  monitorButton_->setEnabled(!multidrop);
}

void CRLMXOutputsPage::OnMonitorPort() {
  if (!combo_) return;
  const int index = combo_->currentIndex();
  if (index < 0 || index >= kOutputCount) return;
  CRLMXOutput* output = controller_.Output(index);
  if (!output) return;
  // The monitor keeps itself alive while its window is open; nothing of it
  // is kept here, and a monitor that cannot be had is no error to show.
  try {
    ComPtr<IZLStream> stream = output->GetStream();
    if (!stream) return;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"ZLStreams.ZLSPSTools", &clsid))) return;
    ComPtr<IZLSPropertySheet> monitor;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSPropertySheet,
                                monitor.ReleaseAndGetVoidAddressOf())) ||
        !monitor)
      return;
    ComPtr<IUnknown> object;
    if (FAILED(stream->QueryInterface(IID_IUnknown, object.ReleaseAndGetVoidAddressOf()))) return;
    IUnknown* objects[] = {object.Get()};
    if (FAILED(monitor->SetObjects(objects, 1))) return;
    static_cast<void>(monitor->Open(nullptr, -1, -1, VARIANT_FALSE));
  } catch (...) {
    // A thrown COM error (or anything else) ends the handler silently.
  }
}

void CRLMXOutputsPage::OnOutputText(UINT message, LONG index, const std::u16string& text) {
  if (!combo_ || index != combo_->currentIndex()) return;
  // Set straight into the pane: the note edit and its selection are never
  // touched by an echo.
  SetMonitorText(FormatEchoText(message, text));
}

void CRLMXOutputsPage::SetMonitorText(std::u16string text) {
  monitorText_ = std::move(text);
  if (!pane_) return;
  QString shown = Q(monitorText_);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  pane_->setPlainText(shown);
}
