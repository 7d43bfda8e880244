/*
 * Builds the preview pane, a label and a drop-down list as child widgets, filling the list from a
 * semicolon-separated string. The label and list start hidden and disabled and are switched on
 * when at least one action was found. Layout then places the children from the column's size, once
 * at the end of construction and again on each resize.
 */
#include "CPreviewColumn.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>

#include <algorithm>

#include "CImageFileDialog.h"
#include "CPreviewPane.h"
#include "PreviewGeometry.h"

namespace {
constexpr int kLargestDropDown = 150;
}  // namespace

CPreviewColumn::CPreviewColumn(CImageFileDialog* owner, const std::u16string& actions, QWidget* parent)
    : QWidget(parent), owner_(owner) {
  const QFont font = parent ? parent->font() : QWidget::font();
  pane_ = new CPreviewPane(owner, this);
  pane_->setFont(font);

  label_ = new QLabel(QStringLiteral("Action:"), this);
  label_->setObjectName(QStringLiteral("1003"));
  label_->setFont(font);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const QFontMetrics metrics(font);
  // Layout takes the label's width from the widget itself, so it has to be set from the text
  // before the first Layout call.
  label_->resize(metrics.horizontalAdvance(label_->text()) + 4, metrics.height());
  label_->setEnabled(false);
  label_->hide();

  list_ = new QComboBox(this);
  list_->setObjectName(QStringLiteral("1002"));
  list_->setFont(font);
  // The height limit becomes a row count: with a 16 pixel font, 150 / 16 gives 9 rows. The inner
  // max prevents a division by zero and the outer one keeps at least one row.
  list_->setMaxVisibleItems(std::max(1, kLargestDropDown / std::max(1, metrics.height())));
  list_->setEnabled(false);
  list_->hide();

  std::size_t start = 0;
  // Empty parts are skipped: "Open;;Copy" adds two entries, with start going 0, 5, 6 and then 11,
  // which is past the size of 10 and ends the loop.
  while (start <= actions.size()) {
    std::size_t end = actions.find(u';', start);
    if (end == std::u16string::npos) end = actions.size();
    if (end > start) list_->addItem(QString::fromStdU16String(actions.substr(start, end - start)));
    start = end + 1;
  }
  if (list_->count() > 0) {
    hasActions_ = true;
    list_->setCurrentIndex(0);
    list_->setEnabled(true);
    list_->show();
    label_->setEnabled(true);
    label_->show();
  }
  Layout();
}

// The index counts the entries actually added, so empty parts of the actions string do not shift
// it.
int CPreviewColumn::SelectedAction() const { return hasActions_ ? list_->currentIndex() : -1; }

QSize CPreviewColumn::sizeHint() const { return QSize(200, 200); }

QSize CPreviewColumn::minimumSizeHint() const { return QSize(60, 60); }

void CPreviewColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void CPreviewColumn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on every show event, not just the first.
  if (owner_) owner_->InitDone();
}

void CPreviewColumn::Layout() {
  const PreviewColumnLayout layout = ComputePreviewColumnLayout(
      width(), height(), list_->sizeHint().height(), label_->width(), hasActions_);
  pane_->setGeometry(layout.pane.x, layout.pane.y, layout.pane.width, layout.pane.height);
  if (hasActions_) {
    label_->setGeometry(layout.label.x, layout.label.y, layout.label.width, layout.label.height);
    list_->setGeometry(layout.list.x, layout.list.y, layout.list.width, layout.list.height);
  }
  pane_->update();
}
