#include "CSpinnerIPE.h"

#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

CSpinnerIPE::CSpinnerIPE(QWidget* parent, QLineEdit* partner, int minimum, int maximum)
    : QWidget(parent),
      partner_(partner),
      minimum_(std::min(minimum, maximum)),
      maximum_(std::max(minimum, maximum)),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
  for (QToolButton* arrow : {up_, down_}) {
    // The edit keeps the focus while the arrows are used, or it would end.
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setAutoRaise(true);
    arrow->setAutoRepeat(true);
  }
  // A click on the arrows looks for a widget that takes the focus on click;
  // it finds the spin, which passes it on to the edit that already has it.
  setFocusPolicy(Qt::ClickFocus);
  if (partner != nullptr) setFocusProxy(partner);
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  QObject::connect(up_, &QToolButton::clicked, this, [this] { StepUp(); });
  QObject::connect(down_, &QToolButton::clicked, this, [this] { StepDown(); });
}

void CSpinnerIPE::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

void CSpinnerIPE::Step(int delta) {
  if (!partner_) return;
  bool ok = false;
  const long long typed = partner_->text().trimmed().toLongLong(&ok);
  long long value = ok ? std::clamp<long long>(typed, minimum_, maximum_) : minimum_;
  value = std::clamp<long long>(value + delta, minimum_, maximum_);
  partner_->setText(QString::number(value));
}

void CSpinnerIPE::SetRange(int minimum, int maximum) {
  minimum_ = std::min(minimum, maximum);
  maximum_ = std::max(minimum, maximum);
}
