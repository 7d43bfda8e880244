#include "CZLSUpDownEdit.h"

#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace {

// Longer than the arrows' auto-repeat interval: a step after such a pause
// starts a new press.
constexpr qint64 kRunGapMs = 400;

}  // namespace

int AccelerationStep(long long heldMs, std::span<const ZLSUpDownAccel> table) noexcept {
  int step = 1;
  for (const ZLSUpDownAccel& row : table)
    if (heldMs >= static_cast<long long>(row.seconds) * 1000) step = row.step;
  return step;
}

CZLSUpDownEdit::CZLSUpDownEdit(QWidget* parent) : QSpinBox(parent) {
  // The spin box's own range holds every typed value; the arrows keep to
  // the arrow range.
  setRange(0, INT_MAX);
  setGroupSeparatorShown(false);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void CZLSUpDownEdit::SetArrowRange(int minimum, int maximum) {
  arrowMin_ = minimum;
  arrowMax_ = maximum;
}

void CZLSUpDownEdit::SetAccelerations(std::vector<ZLSUpDownAccel> table) {
  table_ = std::move(table);
}

QValidator::State CZLSUpDownEdit::validate(QString& input, int&) const {
  if (input.isEmpty()) return QValidator::Intermediate;
  for (QChar c : input)
    if (!c.isDigit()) return QValidator::Invalid;
  bool ok = false;
  input.toInt(&ok);
  return ok ? QValidator::Acceptable : QValidator::Invalid;
}

QAbstractSpinBox::StepEnabled CZLSUpDownEdit::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (value() < arrowMax_) enabled |= StepUpEnabled;
  if (value() > arrowMin_) enabled |= StepDownEnabled;
  return enabled;
}

void CZLSUpDownEdit::stepBy(int steps) {
  if (!lastStep_.isValid() || lastStep_.elapsed() > kRunGapMs) held_.start();
  lastStep_.start();
  const long long step = AccelerationStep(held_.elapsed(), table_);
  long long next = static_cast<long long>(value()) + static_cast<long long>(steps) * step;
  // A typed value outside the range comes back into it by the first step.
  next = std::clamp<long long>(next, arrowMin_, arrowMax_);
  setValue(static_cast<int>(next));
  selectAll();
}
