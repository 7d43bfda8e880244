/*
 * Collects facts about the machine, turns them into three blocks of text and shows these in
 * read-only boxes. The first show event runs OnInitDialog, which colours the boxes, calls
 * ReadFacts and hands the result to the static text functions; these depend on their arguments
 * alone. The composed texts stay in members with their CR LF ends, while the boxes get a tidied
 * copy from Displayed. The logo is not a widget: paintEvent draws it on the dialog itself.
 */
#include "CSystemInfoDlg.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

#include <system_error>

#include "DrawTransparentBitmap.h"
#include "platform/format.h"
#include "platform/oleauto.h"
#include "platform/qt_dialogs.h"
#include "platform/unicode.h"

namespace {

constexpr int kSummaryId = 1069;
constexpr int kDiskId = 1067;
constexpr int kMemoryId = 1068;
constexpr unsigned kLogoBitmap = 1054;
constexpr ULONGLONG kMegabyte = 1048576;
// The logo takes (17, 17) to (130, 92); its plate a few pixels more.
constexpr QRect kLogoPlate(11, 11, 125, 87);

// Blank means space, tab, CR or LF. For a text of nothing but blanks the first loop runs up to the
// end, so the result is empty.
std::u16string Trimmed(const std::u16string& text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The text as the box shows it: one tab before each figure (the templates
// give one or two, for the original font's tab stops), and no empty line
// after the last.
QString Displayed(const std::u16string& text) {
  // Line ends come first, because the pattern below knows a line start by the bare LF before it.
  QString shown = QString::fromStdU16String(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The look-behind wants a character other than LF or tab before the run. So "Total Disk Size: "
  // with two tabs keeps one, while the tab that indents a heading stays as it is.
  static const QRegularExpression tabs(QStringLiteral("(?<=[^\\n\\t])\\t+"));
  shown.replace(tabs, QStringLiteral("\t"));
  while (shown.endsWith(u'\n')) shown.chop(1);
  return shown;
}

// Puts the box's one tab stop just past its longest label, so that every
// figure starts in one column whatever the font.
void LineUpFigures(QPlainTextEdit* edit, const QString& shown) {
  const QFontMetrics metrics(edit->font());
  int widest = 0;
  for (const QString& line : shown.split(u'\n')) {
    const qsizetype tab = line.indexOf(u'\t');
    // A tab at position 0 is a heading's indent and -1 means no tab; neither line has a label to
    // measure.
    if (tab > 0) widest = std::max(widest, metrics.horizontalAdvance(line.left(tab)));
  }
  // Two average characters more than the widest label, so that the longest one does not touch its
  // figure.
  edit->setTabStopDistance(widest + 2 * metrics.averageCharWidth());
}

QPlainTextEdit* MakeEdit(QWidget* parent, int id, const QRect& geometry) {
  auto* edit = new QPlainTextEdit(parent);
  platform::SetControlId(edit, id);
  edit->setReadOnly(true);
  edit->setGeometry(geometry);
  // A wrapped line would carry on at the left edge and break the column of figures.
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  return edit;
}

}  // namespace

CSystemInfoDlg::CSystemInfoDlg(QWidget* parent)
    : QDialog(parent), background_(GetSysColor(COLOR_BTNFACE)), text_(GetSysColor(COLOR_BTNTEXT)) {
  setWindowTitle(QStringLiteral("System Information"));
  setFixedSize(560, 330);
  // The logo takes (17, 17) to (130, 92).
  summaryEdit_ = MakeEdit(this, kSummaryId, QRect(145, 15, 400, 140));
  diskEdit_ = MakeEdit(this, kDiskId, QRect(15, 165, 260, 115));
  memoryEdit_ = MakeEdit(this, kMemoryId, QRect(285, 165, 260, 115));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  platform::SetControlId(ok, IDOK);
  ok->setGeometry(465, 290, 80, 26);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Only stores the colours. The boxes take them over in OnInitDialog, which runs once, so this has
// to be called before the dialog is first shown.
void CSystemInfoDlg::SetColours(COLORREF background, COLORREF text) {
  background_ = background;
  text_ = text;
}

CSystemInfoDlg::Facts CSystemInfoDlg::ReadFacts() {
  Facts facts;
  WCHAR name[261] = {};
  // The size goes in as a count of characters, not bytes. If the call fails, the user stays empty
  // and the summary shows the bare "User: " label.
  DWORD size = 261;
  if (GetUserNameW(name, &size)) facts.user = name;
  facts.processor = platform::ProcessorName();
  facts.system = platform::OperatingSystemName();
  facts.release = platform::KernelName();
  facts.protocols = ProbeProtocols("/proc/net");
  ULARGE_INTEGER free{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  // A failed query counts as an empty disk.
  if (GetDiskFreeSpaceExW(nullptr, &free, &total, &totalFree)) {
    facts.diskFree = free.QuadPart;
    facts.diskTotal = total.QuadPart;
    facts.diskTotalFree = totalFree.QuadPart;
  }
  facts.memory.dwLength = sizeof(facts.memory);
  GlobalMemoryStatus(&facts.memory);
  return facts;
}

std::vector<std::u16string> CSystemInfoDlg::ProbeProtocols(const std::filesystem::path& netFolder) {
  std::vector<std::u16string> names;
  std::error_code error;
  const auto has = [&](const char* entry) {
    // The overload with an error code returns false where the other one would throw, so a folder
    // that cannot be read counts as one without protocols.
    return std::filesystem::exists(netFolder / entry, error);
  };
  // Either IP version is enough, and the name is added once even when both entries exist.
  if (has("tcp") || has("tcp6")) names.push_back(u"TCPIP");
  if (has("ipx")) names.push_back(u"NWSIPX32");
  if (has("decnet")) names.push_back(u"DECDNP");
  return names;
}

std::u16string CSystemInfoDlg::PercentText(ULONGLONG usedMb, ULONGLONG totalMb) {
  // In integers: a binary double of 199 / 200 lies just below 0.995 and
  // would print as 99.
  if (totalMb == 0) return u"00";
  // Adding half of the divisor rounds half up: 1 of 8 MB gives (200 + 8) / 16 = 13 for 12.5
  // percent, and 199 of 200 gives 40000 / 400 = 100.
  const ULONGLONG percent = (usedMb * 200 + totalMb) / (2 * totalMb);
  if (percent >= 100) return u"100";
  return platform::FormatWide(u"%02d", static_cast<int>(percent));
}

std::u16string CSystemInfoDlg::DiskText(const Facts& facts) {
  // Both values are cut to whole megabytes before the subtraction, so the used and free figures
  // shown add up to the total shown.
  const ULONGLONG total = facts.diskTotal / kMegabyte;
  const ULONGLONG free = facts.diskTotalFree / kMegabyte;
  // The values are unsigned: without the test a free figure above the total would wrap round to a
  // huge number. After a failed query all are 0 and the text reads 0 MB and 00%.
  const ULONGLONG used = total >= free ? total - free : 0;
  std::u16string text = u"\tDisk Space:\r\n\r\n";
  text += platform::FormatWide(u"Disk Space Available: \t%u MB", static_cast<UINT>(free));
  text += platform::FormatWide(u"\r\nTotal Disk Size: \t\t%u MB", static_cast<UINT>(total));
  text += platform::FormatWide(u"\r\nPercent Used: \t\t%s%c", PercentText(used, total), u'%');
  text += platform::FormatWide(u"\r\nDisk Space Used: \t\t%u MB", static_cast<UINT>(used));
  return text;
}

std::u16string CSystemInfoDlg::MemoryText(const Facts& facts) {
  const MEMORYSTATUS& m = facts.memory;
  const ULONGLONG total = m.dwTotalPhys / kMegabyte;
  const ULONGLONG available = m.dwAvailPhys / kMegabyte;
  // The same guard against unsigned wrap-round as in DiskText.
  const ULONGLONG used = total >= available ? total - available : 0;
  // Virtual memory is what programs can commit: the RAM and the swap space.
  std::u16string text = u"\tRAM Status:\r\n\r\n";
  text += platform::FormatWide(u"Total Physical RAM: \t%d MB\r\n", static_cast<int>(total));
  text += platform::FormatWide(u"Total Available RAM: \t%d MB\r\n", static_cast<int>(available));
  text += platform::FormatWide(u"Percent Used: \t\t%s%c\r\n", PercentText(used, total), u'%');
  text += platform::FormatWide(u"Total Virtual RAM: \t\t%d MB\r\n",
                               static_cast<int>(m.dwTotalPageFile / kMegabyte));
  text += platform::FormatWide(u"Available Virtual RAM: \t%d MB\r\n",
                               static_cast<int>(m.dwAvailPageFile / kMegabyte));
  return text;
}

std::u16string CSystemInfoDlg::ProtocolText(const std::vector<std::u16string>& names) {
  static const struct {
    const char16_t* name;
    const char16_t* line;
  } kKnown[] = {{u"NBF", u"NetBEUI\r\n"},
                {u"TCPIP", u"TCP/IP\r\n"},
                {u"DECDNP", u"DECNet\r\n"},
                {u"NWSIPX32", u"IPX/SPX\r\n"}};
  std::u16string text = u"\r\nProtocols Installed:\r\n";
  // The lines follow the order of the names passed in, not that of the table. Case does not
  // matter, and a name the table lacks adds nothing.
  for (const std::u16string& name : names) {
    const QString folded = QString::fromStdU16String(name);
    for (const auto& known : kKnown) {
      if (folded.compare(QString::fromUtf16(known.name), Qt::CaseInsensitive) == 0) {
        text += known.line;
        break;
      }
    }
  }
  return text;
}

std::u16string CSystemInfoDlg::SummaryText(const Facts& facts) {
  const std::u16string user = u"User: " + facts.user;
  const std::u16string cpu = Trimmed(facts.processor);
  // The processor brings a line end of its own on top of the template's, which leaves an empty
  // line before the system. Without a processor its place is that empty line, so the gap stays one
  // line high.
  const std::u16string processor = cpu.empty() ? std::u16string() : cpu + u"\r\n";
  return platform::FormatWide(u"%s\r\n%s\r\n%s\r\n%s\r\n%s", user, processor, facts.system,
                              facts.release, ProtocolText(facts.protocols));
}

void CSystemInfoDlg::showEvent(QShowEvent* event) {
  // A dialog hidden and shown again gets another show event; the flag keeps the facts and texts of
  // the first one. Filling comes before the base class call, so the boxes have their contents when
  // the dialog appears.
  if (!initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CSystemInfoDlg::OnInitDialog() {
  QPalette colours = palette();
  const QColor background = platform::ToQColor(background_);
  const QColor text = platform::ToQColor(text_);
  colours.setColor(QPalette::Window, background);
  colours.setColor(QPalette::WindowText, text);
  // Window and WindowText serve the dialog's own face, Base and Text the inside of the edit boxes.
  // One palette with both pairs makes the boxes blend into the dialog.
  colours.setColor(QPalette::Base, background);
  colours.setColor(QPalette::Text, text);
  for (QPlainTextEdit* edit : {summaryEdit_, diskEdit_, memoryEdit_}) edit->setPalette(colours);
  setPalette(colours);
  setAutoFillBackground(true);

  const Facts facts = ReadFacts();
  disk_ = DiskText(facts);
  memory_ = MemoryText(facts);
  summary_ = SummaryText(facts);
  const std::pair<QPlainTextEdit*, const std::u16string*> boxes[] = {
      {diskEdit_, &disk_}, {memoryEdit_, &memory_}, {summaryEdit_, &summary_}};
  for (const auto& [edit, text] : boxes) {
    const QString shown = Displayed(*text);
    // Measured on the tidied text, as the box shows it, so that the tab stop fits the single tab
    // left after each label.
    LineUpFigures(edit, shown);
    edit->setPlainText(shown);
  }
}

void CSystemInfoDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  // The logo is drawn in navy for a light face: on a dark one it lies on a
  // plate of its own white, or it could not be read.
  if (platform::ToQColor(background_).lightness() < 128) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(kLogoPlate, 4, 4);
  }
  DrawTransparentBitmap(painter, 17, 17, kLogoBitmap, RGB(255, 255, 255));
}
