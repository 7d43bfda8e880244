#include "CZLSBanner.h"

#include <QPainter>

#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace {

constexpr int kFontPixelHeight = 19;
constexpr int kDescriptionWeight = 500;

QFont BannerFont(int weight) {
  QFont font = platform::MapFont(QStringLiteral("Times New Roman"), 0, weight);
  font.setPixelSize(kFontPixelHeight);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

CZLSBanner::CZLSBanner(QWidget* parent)
    : QFrame(parent),
      titleFont_(BannerFont(platform::FW_BOLD)),
      descriptionFont_(BannerFont(kDescriptionWeight)) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, platform::ToQColor(GetSysColor(COLOR_WINDOW)));
  setPalette(colours);
}

void CZLSBanner::SetTitle(const QString& title) {
  title_ = title;
  update();
}

void CZLSBanner::SetDescription(const QString& description) {
  description_ = description;
  update();
}

void CZLSBanner::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const int height = this->height();
  // Texts are placed by their top edge, as the banner's rule measures them.
  painter.setFont(titleFont_);
  painter.drawText(QPoint(5, height / 5 + QFontMetrics(titleFont_).ascent()), title_);
  painter.setFont(descriptionFont_);
  painter.drawText(QPoint(20, 3 * height / 5 + QFontMetrics(descriptionFont_).ascent()),
                   description_);
}
