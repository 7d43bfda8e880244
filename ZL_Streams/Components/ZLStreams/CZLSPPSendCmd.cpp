/*
 * Lets the user choose a protocol and one of its commands, edit the parameters as text and send
 * the result. SetObjects has to come first: it takes the stream, and without it CheckActivate
 * refuses. The two combo boxes are sorted by name, so each item carries its index in the stream or
 * protocol as item data, and the handlers go by that, not by the row. No protocol pointer is kept
 * between calls; SelectedProtocol asks the stream again each time. CommandSelected writes the
 * lines that Send later parses, and remembered_ carries sent values from one to the other.
 */
#include "CZLSPPSendCmd.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <functional>

#include "MonitorText.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPPSendCmd.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPPSendCmd",
    .friendlyName = u"CZLSPPSendCmd Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 146, .titleId = 147, .docStringId = 149, .helpFileId = 148};

// CreatePageWidget gives these ids to the controls, and the handlers find the controls by them.
constexpr int kSendId = 201;
constexpr int kProtocolsId = 237;
constexpr int kProtocolDescId = 238;
constexpr int kCommandsId = 239;
constexpr int kCommandDescId = 240;
constexpr int kLinesId = 241;

// Uses the stored length, so embedded nulls survive; a null BSTR gives an empty string.
QString Text(BSTR text) {
  return text ? QString::fromUtf16(text, SysStringLen(text)) : QString();
}

// The returned object owns the new BSTR, so a temporary made in a call's argument list lasts until
// that call returns.
Bstr ToBstr(const QString& text) {
  Bstr result;
  result.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size())));
  return result;
}

// A list that is filled again each time it opens.
class RefillingBox final : public QComboBox {
 public:
  explicit RefillingBox(QWidget* parent) : QComboBox(parent) {}
  // Empty until LoadPage sets it, hence the test in showPopup.
  std::function<void()> refill;

  void showPopup() override {
    // Runs before the base class opens the list, so the popup already shows the new items.
    if (refill) refill();
    QComboBox::showPopup();
  }
};

// The page's controls at the template's places (dialog 146), narrowed to
// the width and height the sheet gives the page: in our font the template
// is wider than the monitor's page area. The labels keep their texts whole
// and end where the fields start.
class SendPage final : public QWidget {
 public:
  using QWidget::QWidget;

  // LayOut reads these pointers without testing them, so CreatePageWidget must set all of them
  // before the first layout or resize.
  QLabel* protocolLabel = nullptr;
  QComboBox* protocols = nullptr;
  QPlainTextEdit* protocolDescription = nullptr;
  QLabel* commandLabel = nullptr;
  QComboBox* commands = nullptr;
  QPlainTextEdit* commandDescription = nullptr;
  QLabel* linesLabel = nullptr;
  QPlainTextEdit* lines = nullptr;
  QPushButton* send = nullptr;

  void LayOut() {
    constexpr int kTemplateWidth = 290;
    constexpr int kTemplateHeight = 180;
    constexpr int kMargin = 4;
    // The factors are capped at 1.0: a small page shrinks the layout, a large one does not stretch
    // it. If 290 units made 580 pixels and the page were 464 wide, sx would be 0.8 and x(55) would
    // give 88 instead of 110.
    const double sx = std::min(1.0, width() / double(platform::DialogUnitsToPixelsX(kTemplateWidth)));
    const double sy = std::min(1.0, height() / double(platform::DialogUnitsToPixelsY(kTemplateHeight)));
    const auto x = [sx](int units) { return int(platform::DialogUnitsToPixelsX(units) * sx); };
    const auto y = [sy](int units) { return int(platform::DialogUnitsToPixelsY(units) * sy); };
    int labels = 0;
    // The ampersand marks the shortcut key and is not drawn, so it is left out of the measurement.
    // text() returns a copy; the label keeps its own.
    for (QLabel* label : {protocolLabel, commandLabel, linesLabel})
      labels = std::max(labels, label->fontMetrics().horizontalAdvance(label->text().remove(u'&')));
    // Fields start at the template's place, or further right if the longest label needs it. A
    // label 70 pixels wide asks for 4 + 70 + 8 = 82; the labels then get 82 - 8 = 74 pixels from x
    // = 4 and end 4 pixels before the field.
    const int left = std::max(x(55), kMargin + labels + 2 * kMargin);
    const int right = std::min(x(254), width() - kMargin);
    const int linesRight = std::min(x(282), width() - kMargin);
    // The height of a combo box comes from its font and is not scaled, so the text still fits when
    // the rest shrinks.
    const int field = protocols->sizeHint().height();
    // The label is at most one field high, so beside the tall parameter box it stays level with
    // the top.
    const auto row = [&](QLabel* label, QWidget* control, int top, int height, int end) {
      control->setGeometry(left, top, end - left, height);
      label->setGeometry(kMargin, top, left - 2 * kMargin, std::min(height, field));
    };
    row(protocolLabel, protocols, y(7), field, right);
    // The box keeps at least 2 pixels below the combo box, which does not shrink with the page.
    // With y(7) = 8, y(23) = 27 and a field of 24, the box starts at 34, not 27.
    protocolDescription->setGeometry(left, std::max(y(23), y(7) + field + 2), right - left,
                                     platform::DialogUnitsToPixelsY(21) * sy);
    row(commandLabel, commands, y(49), field, right);
    commandDescription->setGeometry(left, std::max(y(65), y(49) + field + 2), right - left,
                                    platform::DialogUnitsToPixelsY(21) * sy);
    // Never smaller than its size hint, so that the caption fits.
    const QSize button = send->sizeHint().expandedTo(
        QSize(x(97), platform::DialogUnitsToPixelsY(10)));
    // Pulled up when the page is too low for the template's place, so the button stays inside the
    // margin.
    const int buttonTop = std::min(y(159), height() - kMargin - button.height());
    // The parameter box takes the height left above the button, but no less than one field.
    row(linesLabel, lines, y(94), std::max(field, buttonTop - 4 - y(94)), linesRight);
    send->setGeometry(std::min(x(96), width() - kMargin - button.width()), buttonTop,
                      button.width(), button.height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    LayOut();
  }
};

// The item data of the current item, -1 without one.
LONG CurrentData(QComboBox* box) {
  // A null box counts as one without a choice.
  return box && box->currentIndex() >= 0 ? box->currentData().toInt() : -1;
}

}  // namespace

CZLSPPSendCmd::CZLSPPSendCmd() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPSendCmd::Registration() noexcept { return kRegistration; }

// Puts back the Monitor value that SetObjects saved; there is nothing to undo if no stream was
// ever taken.
void CZLSPPSendCmd::FinalRelease() noexcept {
  if (stream_) stream_->put_Monitor(monitorFound_);
}

HRESULT CZLSPPSendCmd::SetObjects(ULONG count, IUnknown** objects) {
  // Exactly one object is accepted, and it must be a stream; on refusal the stream held so far
  // stays as it was.
  if (!objects || count != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStream> stream;
  if (FAILED(objects[0]->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_INVALIDARG;
  // A stream that is being replaced gets its own value back first, while monitorFound_ still
  // belongs to it.
  if (stream_ && stream_.Get() != stream.Get()) stream_->put_Monitor(monitorFound_);
  VARIANT_BOOL found = VARIANT_FALSE;
  // Has to be read before Monitor is turned on below, or the page would save its own setting as
  // the one it found.
  stream->get_Monitor(&found);
  monitorFound_ = found;
  stream->put_Monitor(VARIANT_TRUE);
  stream_ = stream;
  return CZLSPropertyPageImpl::SetObjects(count, objects);
}

HRESULT CZLSPPSendCmd::CheckActivate(BOOL) { return stream_ ? S_OK : E_POINTER; }

QWidget* CZLSPPSendCmd::CreatePageWidget(QWidget* parent) {
  auto* page = new SendPage(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  // The buddy gets the focus when the label's shortcut key is pressed, so the control is created
  // before its label.
  const auto label = [page](const char* text, QWidget* buddy) {
    auto* control = new QLabel(QString::fromLatin1(text), page);
    control->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    control->setBuddy(buddy);
    return control;
  };
  const auto description = [page](int id) {
    // Long descriptions wrap and scroll inside their box.
    auto* box = new QPlainTextEdit(page);
    platform::SetControlId(box, id);
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return box;
  };
  auto* protocols = new RefillingBox(page);
  platform::SetControlId(protocols, kProtocolsId);
  page->protocolLabel = label("&Protocol:", protocols);
  page->protocols = protocols;
  page->protocolDescription = description(kProtocolDescId);
  auto* commands = new RefillingBox(page);
  platform::SetControlId(commands, kCommandsId);
  page->commandLabel = label("&Command:", commands);
  page->commands = commands;
  page->commandDescription = description(kCommandDescId);
  auto* lines = new QPlainTextEdit(page);
  platform::SetControlId(lines, kLinesId);
  page->linesLabel = label("&Parameters:", lines);
  page->lines = lines;
  auto* send = new QPushButton(QStringLiteral("&Send Command"), page);
  platform::SetControlId(send, kSendId);
  page->send = send;
  // The first layout, possible only now that all the controls exist.
  page->LayOut();
  return page;
}

void CZLSPPSendCmd::LoadPage(QWidget& page) {
  // The controls are looked up as QComboBox and cast down. This holds because CreatePageWidget
  // makes both of them RefillingBox; a change of type there needs one here.
  auto* protocols = static_cast<RefillingBox*>(platform::FindControl<QComboBox>(&page, kProtocolsId));
  auto* commands = static_cast<RefillingBox*>(platform::FindControl<QComboBox>(&page, kCommandsId));
  auto* send = platform::FindControl<QPushButton>(&page, kSendId);
  if (!protocols || !commands || !send) return;
  protocols->refill = [this, &page] { FillProtocols(page); };
  commands->refill = [this, &page] { FillCommands(page); };
  // The order matters: FillCommands asks for the selected protocol, so the protocol box needs its
  // items and its choice first. Likewise the descriptions are read after both choices stand.
  FillProtocols(page);
  if (protocols->count() > 0) protocols->setCurrentIndex(0);
  FillCommands(page);
  if (commands->count() > 0) commands->setCurrentIndex(0);
  ProtocolSelected(page);
  CommandSelected(page);
  // activated comes only from a choice by the user, so setting the index in code does not lead
  // here. The commands are filled again because they belong to the newly chosen protocol.
  QObject::connect(protocols, &QComboBox::activated, &page, [this, &page] {
    FillCommands(page);
    ProtocolSelected(page);
  });
  QObject::connect(commands, &QComboBox::activated, &page, [this, &page] { CommandSelected(page); });
  QObject::connect(send, &QPushButton::clicked, &page, [this, &page] { Send(page); });
}

HRESULT CZLSPPSendCmd::ApplyPage(QWidget&) { return S_OK; }

// Null stands for no stream, no choice or a failed lookup, and the methods that call this then do
// nothing.
ComPtr<IZLSProtocol> CZLSPPSendCmd::SelectedProtocol(QWidget& page) const {
  ComPtr<IZLSProtocol> protocol;
  const LONG index = CurrentData(platform::FindControl<QComboBox>(&page, kProtocolsId));
  if (!stream_ || index < 0 ||
      FAILED(stream_->GetProtocol(Variant(index), protocol.ReleaseAndGetAddressOf())))
    protocol.Reset();
  return protocol;
}

void CZLSPPSendCmd::FillProtocols(QWidget& page) {
  auto* box = platform::FindControl<QComboBox>(&page, kProtocolsId);
  if (!stream_ || !box) return;
  // Clearing and filling move the current item; blocked signals keep that from looking like a new
  // choice.
  const QSignalBlocker blocker(box);
  // The row is remembered, not the name.
  const int position = box->currentIndex();
  box->clear();
  LONG count = 0;
  // If this fails, count stays 0 and the box ends up empty.
  stream_->get_ProtocolCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLSProtocol> protocol;
    if (FAILED(stream_->GetProtocol(Variant(i), protocol.ReleaseAndGetAddressOf())) || !protocol)
      continue;
    Bstr name;
    protocol->get_TypeName(name.Out());
    // The stream's index goes along as item data, because the sort below moves the rows. With Zeta
    // at 0 and Alpha at 1 in the stream, row 0 shows Alpha and carries 1. Skipped protocols leave
    // the other indexes right for the same reason.
    box->addItem(Text(name.Get()), QVariant::fromValue(static_cast<int>(i)));
  }
  box->model()->sort(0);
  // Goes back to the same row if the new list is long enough.
  if (position >= 0 && position < box->count()) box->setCurrentIndex(position);
}

void CZLSPPSendCmd::FillCommands(QWidget& page) {
  auto* box = platform::FindControl<QComboBox>(&page, kCommandsId);
  if (!box) return;
  const ComPtr<IZLSProtocol> protocol = SelectedProtocol(page);
  // Without a protocol the box keeps its old items.
  if (!protocol) return;
  const QSignalBlocker blocker(box);
  const int position = box->currentIndex();
  box->clear();
  LONG count = 0;
  protocol->get_CommandCount(&count);
  for (LONG i = 0; i < count; ++i) {
    Bstr name;
    if (FAILED(protocol->get_CommandName(i, name.Out()))) continue;
    // As with the protocols, the item carries the index in the protocol, not the row.
    box->addItem(Text(name.Get()), QVariant::fromValue(static_cast<int>(i)));
  }
  box->model()->sort(0);
  if (position >= 0 && position < box->count()) box->setCurrentIndex(position);
}

void CZLSPPSendCmd::ProtocolSelected(QWidget& page) {
  const ComPtr<IZLSProtocol> protocol = SelectedProtocol(page);
  auto* description = platform::FindControl<QPlainTextEdit>(&page, kProtocolDescId);
  if (!protocol || !description) return;
  Bstr text;
  protocol->get_Description(text.Out());
  // A protocol that gives no description clears the box.
  description->setPlainText(Text(text.Get()));
}

// Shows the command's description, then creates a command object just to read its parameter names.
// That object is not sent; Send makes its own.
void CZLSPPSendCmd::CommandSelected(QWidget& page) {
  const ComPtr<IZLSProtocol> protocol = SelectedProtocol(page);
  const LONG index = CurrentData(platform::FindControl<QComboBox>(&page, kCommandsId));
  if (!protocol || index < 0) return;
  Bstr description;
  protocol->get_CommandDesc(index, description.Out());
  if (auto* box = platform::FindControl<QPlainTextEdit>(&page, kCommandDescId))
    box->setPlainText(Text(description.Get()));
  LONG id = 0;
  ComPtr<IZLSProtocolCommand> command;
  // get_Command turns the index into the id that CreateCommand takes.
  if (FAILED(protocol->get_Command(index, &id)) ||
      FAILED(protocol->CreateCommand(id, command.ReleaseAndGetAddressOf())) || !command)
    return;
  QStringList lines;
  LONG count = 0;
  command->get_ParamCount(&count);
  for (LONG i = 0; i < count; ++i) {
    Bstr name;
    if (FAILED(command->get_ParamName(i, name.Out()))) continue;
    const QString key = Text(name.Get());
    const auto found = remembered_.find(key);
    // A parameter "Size" last sent as 10 gives "Size=10"; one without a remembered value gives
    // "Size=".
    lines << key + QLatin1Char('=') + (found == remembered_.end() ? QString() : found->second);
  }
  // Replaces whatever was typed. Values that were not sent are lost here, because remembered_ is
  // written in Send alone.
  if (auto* edit = platform::FindControl<QPlainTextEdit>(&page, kLinesId))
    edit->setPlainText(lines.join(QStringLiteral("\r\n")));
}

void CZLSPPSendCmd::Send(QWidget& page) {
  const ComPtr<IZLSProtocol> protocol = SelectedProtocol(page);
  const LONG index = CurrentData(platform::FindControl<QComboBox>(&page, kCommandsId));
  auto* edit = platform::FindControl<QPlainTextEdit>(&page, kLinesId);
  // Without a protocol, a command or the text box the click does nothing.
  if (!protocol || index < 0 || !edit) return;
  LONG id = 0;
  ComPtr<IZLSProtocolCommand> command;
  if (FAILED(protocol->get_Command(index, &id)) ||
      FAILED(protocol->CreateCommand(id, command.ReleaseAndGetAddressOf())) || !command)
    return;
  // Goes by the text as it stands, so a line the user deleted sets no parameter and a name the
  // user changed is passed on as typed.
  for (const auto& [name, value] : ParseCommandLines(edit->toPlainText())) {
    command->put_Params(Variant(ToBstr(name).Get()), Variant(ToBstr(value).Get()));
    // Kept by parameter name alone, so another command or protocol with a parameter of that name
    // starts with this value.
    remembered_[name] = value;
  }
  // What the protocol made of it shows on the other tabs.
  protocol->SendCommand(command.Get(), nullptr);
}
