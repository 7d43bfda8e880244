/*
 * A combo box that drops trailing whitespace while painting, so the items themselves keep their
 * padding. The delegate does it for the rows of the list and paintEvent for the closed field, both
 * through the same helper. Before the list opens, showPopup sets how many rows it may show and how
 * wide it must be.
 */
#include "PortComboBox.h"

#include <QAbstractItemView>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int kRowsWorthBelow = 8;

QString WithoutTrailingBlanks(QString text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  text.truncate(end);
  return text;
}

class TrimmedLineDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = WithoutTrailingBlanks(option->text);
  }
};

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
  // The combo box is the delegate's parent and so deletes it.
  setItemDelegate(new TrimmedLineDelegate(this));
}

int PortComboBox::RowsToShow() const {
  const QScreen* shown = screen();
  if (!shown || count() == 0) return std::max(count(), 1);
  const QRect available = shown->availableGeometry();
  const QRect field(mapToGlobal(QPoint(0, 0)), size());
  const int frame = 2 * (view() ? view()->frameWidth() : 0) + 4;
  // The font's height keeps this above zero when the view gives no row height; both divisions
  // below rely on that.
  const int row = std::max(view() ? view()->sizeHintForRow(0) : 0, fontMetrics().height() + 2);
  const int below = available.bottom() - field.bottom() - frame;
  const int above = field.top() - available.top() - frame;
  // Below the field, as the template places it, while a useful part of the
  // list fits there; else on the side with more room.
  const int rowsBelow = below / row;
  // With 30 items and rows of 20 pixels, 170 pixels below hold 8 rows and are enough. With 150
  // below and 400 above, 7 is too few, so 20 rows are shown.
  if (rowsBelow >= std::min(count(), kRowsWorthBelow)) return std::clamp(rowsBelow, 1, count());
  return std::clamp(std::max(below, above) / row, 1, count());
}

void PortComboBox::showPopup() {
  // Set before the base class opens the list, since it sizes the popup from this limit.
  setMaxVisibleItems(RowsToShow());
  // A line longer than the field widens the list, within the screen.
  if (QAbstractItemView* list = view()) {
    const int lines = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                      style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const int screenWidth = screen() ? screen()->availableGeometry().width() : lines;
    list->setMinimumWidth(std::min(lines, screenWidth));
  }
  QComboBox::showPopup();
}

void PortComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = WithoutTrailingBlanks(option.currentText);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
