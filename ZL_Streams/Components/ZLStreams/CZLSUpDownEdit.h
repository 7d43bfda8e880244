// CZLSUpDownEdit: a number edit with arrows, for the protocol and file
// pages. The edit takes any digits the operator types, also outside the
// arrows' range (a typed value is stored as typed); the arrows step only
// within the range, faster the longer an arrow is held.
#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>

#include <span>
#include <vector>

// One row of an acceleration table: from this many seconds held on, the
// arrows step by this much.
struct ZLSUpDownAccel {
  int seconds;
  int step;
};

// The step after heldMs milliseconds on an arrow: the step of the last row
// whose time has passed; 1 before the first.
int AccelerationStep(long long heldMs, std::span<const ZLSUpDownAccel> table) noexcept;

class CZLSUpDownEdit : public QSpinBox {
 public:
  explicit CZLSUpDownEdit(QWidget* parent = nullptr);

  // The range the arrows keep to (typed values are not limited by it).
  void SetArrowRange(int minimum, int maximum);
  void SetAccelerations(std::vector<ZLSUpDownAccel> table);
  int ArrowMinimum() const noexcept { return arrowMin_; }
  int ArrowMaximum() const noexcept { return arrowMax_; }
  // The edit part, which pages give the edit's own control id.
  QLineEdit* Edit() const { return lineEdit(); }

  void stepBy(int steps) override;

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  StepEnabled stepEnabled() const override;

 private:
  int arrowMin_ = 0;
  int arrowMax_ = 99;
  std::vector<ZLSUpDownAccel> table_;
  QElapsedTimer held_;      // since the arrow of the current run was pressed
  QElapsedTimer lastStep_;  // a pause longer than a repeat ends the run
};
