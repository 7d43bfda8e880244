#include "CZLSCheckListBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace {

// The tick, as Qt::Checked or Qt::Unchecked; the list draws it itself.
constexpr int kTickRole = Qt::CheckStateRole;

// Draws an item as the list shows it: the tick box, then the text.
class CheckItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(),
                 CZLSCheckListBox::kItemHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    const QRect item = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const auto colour = [](int index) { return platform::ToQColor(GetSysColor(index)); };
    if (selected) {
      painter->fillRect(item, colour(COLOR_HIGHLIGHT));
    } else {
      painter->fillRect(item, colour(COLOR_BTNFACE));
      painter->setPen(colour(COLOR_BTNHIGHLIGHT));
      painter->drawLine(item.bottomLeft(), item.bottomRight());
    }
    const QRect box = TickBoxRect(item);
    painter->fillRect(box, colour(COLOR_WINDOW));
    painter->setPen(colour(COLOR_BTNSHADOW));
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    if (index.data(kTickRole).toInt() == Qt::Checked) {
      // Seven strokes of 1 x 3 pixels.
      QPoint stroke(box.right() - 3, box.top() + 2);
      const QPoint steps[] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {0, -2}, {-1, -1}};
      for (const QPoint& step : steps) {
        stroke += step;
        painter->fillRect(QRect(stroke, QSize(1, 3)), colour(COLOR_BTNTEXT));
      }
    }
    painter->setPen(selected ? colour(COLOR_HIGHLIGHTTEXT) : colour(COLOR_BTNTEXT));
    const QRect text(QPoint(box.right() + 5, item.top()), QPoint(item.right() - 2, item.bottom()));
    const QString elided =
        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    painter->restore();
  }
};

}  // namespace

QRect TickBoxRect(const QRect& item) {
  const int middle = item.top() + item.height() / 2;
  return QRect(QPoint(item.left() + 2, middle - 6), QPoint(item.left() + 13, middle + 5));
}

CZLSCheckListBox::CZLSCheckListBox(QWidget* parent)
    : QListView(parent), model_(new QStandardItemModel(this)) {
  setModel(model_);
  setItemDelegate(new CheckItemDelegate(this));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, platform::ToQColor(GetSysColor(COLOR_BTNFACE)));
  setPalette(colours);
}

void CZLSCheckListBox::Clear() { model_->clear(); }

int CZLSCheckListBox::AddItem(const QString& text, bool ticked) {
  auto* item = new QStandardItem(text);
  item->setData(ticked ? Qt::Checked : Qt::Unchecked, kTickRole);
  item->setEditable(false);
  model_->appendRow(item);
  return model_->rowCount() - 1;
}

int CZLSCheckListBox::Count() const { return model_->rowCount(); }

QString CZLSCheckListBox::Text(int index) const {
  const QStandardItem* item = model_->item(index);
  return item ? item->text() : QString();
}

bool CZLSCheckListBox::IsTicked(int index) const {
  const QStandardItem* item = model_->item(index);
  return item && item->data(kTickRole).toInt() == Qt::Checked;
}

void CZLSCheckListBox::SetTicked(int index, bool ticked) {
  if (QStandardItem* item = model_->item(index))
    item->setData(ticked ? Qt::Checked : Qt::Unchecked, kTickRole);
}

void CZLSCheckListBox::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const QModelIndex index = indexAt(at);
  if (index.isValid() && event->button() == Qt::LeftButton &&
      TickBoxRect(visualRect(index)).contains(at)) {
    const bool ticked = !IsTicked(index.row());
    SetTicked(index.row(), ticked);
    viewport()->update();
    emit toggled(index.row(), ticked);
  }
  QListView::mousePressEvent(event);
}

void CZLSCheckListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  emit itemDoubleClicked(index.isValid() ? index.row() : -1);
}
