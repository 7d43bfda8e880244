#include "CZLSBanner.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace {

constexpr int kFontPixelHeight = 19;
constexpr int kDescriptionWeight = 500;
// The texts' left edges: the description is indented under the title.
constexpr int kTitleLeft = 5;
constexpr int kDescriptionLeft = 20;
constexpr int kRightMargin = 5;

QFont BannerFont(int weight) {
  QFont font = platform::MapFont(QStringLiteral("Times New Roman"), 0, weight);
  font.setPixelSize(kFontPixelHeight);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QLabel* BannerText(QWidget* banner, int weight) {
  auto* label = new QLabel(banner);
  label->setFont(BannerFont(weight));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

CZLSBanner::CZLSBanner(QWidget* parent)
    : QFrame(parent),
      title_(BannerText(this, platform::FW_BOLD)),
      description_(BannerText(this, kDescriptionWeight)) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, platform::ToQColor(GetSysColor(COLOR_WINDOW)));
  setPalette(colours);
  description_->setWordWrap(true);
  PlaceTexts();
}

void CZLSBanner::SetTitle(const QString& title) {
  title_->setText(title);
  PlaceTexts();
}

void CZLSBanner::SetDescription(const QString& description) {
  description_->setText(description);
  PlaceTexts();
}

QString CZLSBanner::Title() const { return title_->text(); }

QString CZLSBanner::Description() const { return description_->text(); }

void CZLSBanner::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  PlaceTexts();
}

// The title's top edge at a fifth of the height and the description's at
// three fifths; a description that needs more lines than the space below
// that leaves moves the two texts up, the gaps around them shrinking alike,
// so that it still shows whole.
void CZLSBanner::PlaceTexts() {
  const QRect inside = contentsRect();
  const int height = this->height();
  const int titleWidth = std::max(width() - kTitleLeft - kRightMargin, 1);
  const int descriptionWidth = std::max(width() - kDescriptionLeft - kRightMargin, 1);
  const int titleHeight = QFontMetrics(title_->font()).height();
  const int descriptionHeight = description_->text().isEmpty()
                                    ? 0
                                    : QFontMetrics(description_->font())
                                          .boundingRect(QRect(0, 0, descriptionWidth, 100000),
                                                        Qt::TextWordWrap, description_->text())
                                          .height();
  int titleTop = height / 5;
  int descriptionTop = 3 * height / 5;
  if (descriptionTop + descriptionHeight > inside.bottom() + 1) {
    const int gap = std::max(0, (inside.height() - titleHeight - descriptionHeight) / 3);
    titleTop = inside.top() + gap;
    descriptionTop = titleTop + titleHeight + gap;
  }
  title_->setGeometry(kTitleLeft, titleTop, titleWidth, titleHeight);
  // Never past the frame: a description that cannot fit shows cut, and its
  // label says so to the layout checks.
  description_->setGeometry(
      kDescriptionLeft, descriptionTop, descriptionWidth,
      std::max(0, std::min(descriptionHeight, inside.bottom() + 1 - descriptionTop)));
}
