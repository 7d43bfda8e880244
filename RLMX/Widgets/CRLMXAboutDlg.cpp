/*
 * Builds the About dialog in two stages. The constructor creates the controls and default values,
 * and the setters only store; the first show runs OnInitDialog, which reads the licence, composes
 * the texts and fills and colours the controls. Texts, licence and colours must therefore be set
 * before the dialog is shown, as RunRlmxAboutBox does, since later values do not reach the
 * controls. Composed texts are stored with CR LF and converted to plain line feeds for display.
 */
#include "CRLMXAboutDlg.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>

#include "CLinkStatic.h"
#include "CSystemInfoDlg.h"
#include "DrawTransparentBitmap.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/qt_dialogs.h"

namespace {

constexpr unsigned kLogoBitmap = 1054;

QString Displayed(const QString& text) {
  QString shown = text;
  return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The licence as the box shows it: the file breaks its paragraphs at a
// fixed column, which the box's own wrapping at another width would leave
// ragged, so a line that continues a paragraph (neither it nor the one
// before empty, and not indented) joins the one before.
QString LicenceShown(const QString& text) {
  const QStringList lines = Displayed(text).split(u'\n');
  QString shown;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    // The lines "1. Use", "only" and "  a) home" become "1. Use only" and, on a new line, "  a)
    // home". The empty-line test must stay ahead of front(), which needs at least one character.
    const bool continues = i > 0 && !lines[i - 1].isEmpty() && !line.isEmpty() &&
                           !line.front().isSpace();
    if (i > 0) shown += continues ? u' ' : u'\n';
    shown += line;
  }
  return shown;
}

QPlainTextEdit* MakeEdit(QWidget* parent, int id, const QRect& geometry) {
  auto* edit = new QPlainTextEdit(parent);
  platform::SetControlId(edit, id);
  edit->setReadOnly(true);
  edit->setGeometry(geometry);
  return edit;
}

template <class Label>
Label* MakeLabel(QWidget* parent, int id, const QRect& geometry) {
  auto* label = new Label(parent);
  platform::SetControlId(label, id);
  label->setGeometry(geometry);
  return label;
}

QString CurrentFolder() {
  WCHAR buffer[1024] = {};
  const DWORD length = GetCurrentDirectoryW(1024, buffer);
  // When the buffer is too small the call returns the size it needs instead of the length written,
  // so 1024 or more means there is no usable path.
  if (length == 0 || length >= 1024) return {};
  return QString::fromUtf16(buffer, static_cast<qsizetype>(length));
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here:
// emailTarget_ is built from email_ and must stay declared after it.
CRLMXAboutDlg::CRLMXAboutDlg(QWidget* parent)
    : QDialog(parent),
      // The maker's contact block: reserved example names and numbers.
      address_{QStringLiteral("Zanovar"), QStringLiteral("1 Example Road"),
               QStringLiteral("P.O. Box 100"), QStringLiteral("Exampleton, EX 00000")},
      webText_(QStringLiteral("www.example.com")),
      webTarget_(QStringLiteral("https://www.example.com/")),
      fax_(QStringLiteral("555-0199")),
      phone_(QStringLiteral("555-0100")),
      email_(QStringLiteral("support@example.com")),
      emailTarget_(QStringLiteral("mailto:") + email_),
      licenceSource_(CurrentFolder() + QStringLiteral("\\ZanLicense.txt")),
      background_(GetSysColor(COLOR_BTNFACE)),
      text_(GetSysColor(COLOR_BTNTEXT)) {
  setFixedSize(480, 420);
  // The logo takes (55, 20) to (168, 95).
  informationEdit_ = MakeEdit(this, kInformationId, QRect(185, 15, 280, 85));
  addressEdit_ = MakeEdit(this, kAddressId, QRect(15, 110, 220, 80));
  webLink_ = MakeLabel<CLinkStatic>(this, kWebId, QRect(250, 110, 215, 18));
  emailLink_ = MakeLabel<CLinkStatic>(this, kEmailId, QRect(250, 130, 215, 18));
  phoneLabel_ = MakeLabel<QLabel>(this, kPhoneId, QRect(250, 150, 215, 18));
  faxLabel_ = MakeLabel<QLabel>(this, kFaxId, QRect(250, 170, 215, 18));
  licenceEdit_ = MakeEdit(this, kLicenceId, QRect(15, 200, 450, 170));
  system_ = new QPushButton(QStringLiteral("System"), this);
  platform::SetControlId(system_, kSystemId);
  system_->setGeometry(295, 380, 80, 26);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  platform::SetControlId(ok, IDOK);
  ok->setGeometry(385, 380, 80, 26);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(system_, &QPushButton::clicked, this, &CRLMXAboutDlg::OnSystem);
}

void CRLMXAboutDlg::SetInformationLine(int index, const QString& line) {
  // Only 0 to 4 name a line; any other index is ignored.
  if (index >= 0 && index < static_cast<int>(information_.size()))
    information_[static_cast<size_t>(index)] = line;
}

void CRLMXAboutDlg::SetLicenceSource(const QString& source, bool isFile) {
  licenceSource_ = source;
  licenceIsFile_ = isFile;
}

void CRLMXAboutDlg::SetColours(COLORREF background, COLORREF text) {
  background_ = background;
  text_ = text;
}

std::u16string CRLMXAboutDlg::ReadLicenceText(const std::u16string& source, bool isFile) {
  if (!isFile) return source;
  platform::TextFile* file = _wfopen(source.c_str(), u"rt");
  if (!file) return {};
  std::u16string text;
  std::u16string line;
  bool cut = false;
  WCHAR buffer[1024];
  // One call yields at most 1023 characters, so a longer line arrives in pieces that gather in
  // `line` until its newline. A line of 2000 characters comes as 1023, then 977 with the newline.
  while (fgetws(buffer, 1024, file)) {
    line += buffer;
    if (!line.empty() && line.back() == u'\n') {
      line.pop_back();
      text += line;
      text += u"\r\n";
      line.clear();
    }
    // Room is kept for the last line's end and the closing one.
    if (text.size() + line.size() + 4 > kLicenceLimit) {
      cut = true;
      break;
    }
  }
  fclose(file);
  if (cut) {
    // The unfinished line is joined before the cut, so the text fills the room up to the limit. It
    // is cleared so that the block for a last line without a newline does not add it again.
    text += line;
    line.clear();
    // The limit of 1048576 leaves 1048572 characters here; a line end and the closing one add 2
    // each and reach the limit exactly.
    if (text.size() > kLicenceLimit - 4) text.resize(kLicenceLimit - 4);
    // Never end on half of a surrogate pair or of a line end.
    while (!text.empty() &&
           ((text.back() >= 0xD800 && text.back() <= 0xDBFF) || text.back() == u'\r'))
      text.pop_back();
    if (!text.empty() && !text.ends_with(u"\r\n")) text += u"\r\n";
    platform::PlatformLog(platform::LogLevel::Warning,
                          "The licence file is longer than 1 MiB of text; only its start is shown");
  }
  // Text is left here only when the file's last line has no newline; it gets a line end like the
  // others.
  if (!line.empty()) {
    text += line;
    text += u"\r\n";
  }
  text += u"\r\n";
  return text;
}

void CRLMXAboutDlg::showEvent(QShowEvent* event) {
  // A dialog gets a show event each time it is shown, but the licence is read and the controls
  // filled only at the first.
  if (!initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CRLMXAboutDlg::OnInitDialog() {
  // 1. The licence.
  licenceText_ =
      QString::fromStdU16String(ReadLicenceText(licenceSource_.toStdU16String(), licenceIsFile_));
  // LicenceText() keeps the file's own line breaks; only the edit shows the joined paragraphs.
  licenceEdit_->setPlainText(LicenceShown(licenceText_));
  // 2. The address.
  addressText_ = address_[0] + QStringLiteral("\r\n") + address_[1] + QStringLiteral("\r\n") +
                 address_[2] + QStringLiteral("\r\n") + address_[3];
  addressEdit_->setPlainText(Displayed(addressText_));
  // 3. The web link.
  webLink_->SetTarget(webTarget_);
  webLink_->setText(webPrefix_ ? QStringLiteral("Web Site: ") + webText_ : webText_);
  // 4. Phone and fax.
  phoneLabel_->setText(phonePrefix_ ? QStringLiteral("Phone: ") + phone_ : phone_);
  faxLabel_->setText(QStringLiteral("Fax: ") + fax_);
  // 5. The e-mail link.
  emailLink_->setText(email_);
  emailLink_->SetTarget(emailTarget_);
  // 6. The information lines.
  informationText_ = information_[0];
  for (size_t i = 1; i < information_.size(); ++i)
    informationText_ += QStringLiteral("\r\n") + information_[i];
  informationEdit_->setPlainText(Displayed(informationText_));
  // 7. The caption.
  setWindowTitle(QStringLiteral("About ") + title_);

  // The dialog, its labels and read-only edits in the chosen colours; the
  // links keep theirs.
  QPalette colours = palette();
  const QColor background = platform::ToQColor(background_);
  const QColor text = platform::ToQColor(text_);
  colours.setColor(QPalette::Window, background);
  colours.setColor(QPalette::WindowText, text);
  colours.setColor(QPalette::Base, background);
  colours.setColor(QPalette::Text, text);
  // The links inherit the new background from the dialog, and the palette change makes each
  // CLinkStatic choose its colour again to suit it. They are left out of the loop below because it
  // would overwrite that colour.
  setPalette(colours);
  setAutoFillBackground(true);
  for (QWidget* control : std::initializer_list<QWidget*>{addressEdit_, informationEdit_,
                                                          licenceEdit_, phoneLabel_, faxLabel_})
    control->setPalette(colours);
}

void CRLMXAboutDlg::OnSystem() {
  CSystemInfoDlg dialog(this);
  // The System Information dialog opens in the colours chosen for this one.
  dialog.SetColours(background_, text_);
  platform::RunModal(dialog);
}

void CRLMXAboutDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  const QImage logo = LoadProgramBitmap(kLogoBitmap);
  // Without a logo image the dialog still works; neither plate nor picture is drawn.
  if (logo.isNull()) return;
  // The logo's dark lettering sits on a light plate where the dialog is dark.
  if (platform::ToQColor(background_).lightness() < 128) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The plate reaches 6 pixels past the logo on each side: a 113 x 75 logo at (55, 20) gets a
    // plate of 125 x 87 from (49, 14). It is painted first so that the logo lies on top.
    painter.drawRoundedRect(QRect(QPoint(55, 20), logo.size()).adjusted(-6, -6, 6, 6), 6, 6);
  }
  DrawTransparentImage(painter, 55, 20, logo, RGB(255, 255, 255));
}

void RunRlmxAboutBox(QWidget* owner, const QString& version) {
  const QString title = QStringLiteral("Relaymark 4000 by Zanovar");
  CRLMXAboutDlg dialog(owner);
  dialog.SetTitle(title);
  // Empty lines still take their place in the text: the title and version stand below one blank
  // line, with two more after them.
  dialog.SetInformationLine(0, QString());
  dialog.SetInformationLine(1, title);
  dialog.SetInformationLine(2, QStringLiteral("Version ") + version);
  dialog.SetInformationLine(3, QString());
  dialog.SetInformationLine(4, QString());
  // Replaces the constructor's default, a file in the current folder.
  dialog.SetLicenceSource(
      QStringLiteral("\\Program Files\\Zanovar\\Relaymark 4000 Interface\\ZanLicense.txt"), true);
  // Black has a lightness of 0, below the 128 that paintEvent tests, so this box shows the logo on
  // its white plate.
  dialog.SetColours(RGB(0, 0, 0), RGB(255, 255, 255));
  platform::RunModal(dialog);
}
