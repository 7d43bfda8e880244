#include "CRLMXProgressDlg.h"

#include <QLabel>
#include <QPalette>
#include <QProgressBar>

#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"

namespace {

QRect Dlu(int x, int y, int w, int h) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + w) - left,
               platform::DialogUnitsToPixelsY(y + h) - top);
}

}  // namespace

CRLMXProgressDlg::CRLMXProgressDlg()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  int width = 196;
  int height = 70;
  QString caption = QStringLiteral("Opening Relaymark 4000");
  if (const auto record = platform::LoadDialogRecord(ThisModule(), kDialogId)) {
    width = record->width;
    height = record->height;
    if (!record->caption.empty())
      caption = QString::fromUtf16(record->caption.data(),
                                   static_cast<qsizetype>(record->caption.size()));
  }
  setWindowTitle(caption);
  setFixedSize(platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));

  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::black);
  colours.setColor(QPalette::WindowText, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);

  auto* text = new QLabel(QStringLiteral("Loading Relaymark 4000 Software..."), this);
  text->setGeometry(Dlu(36, 15, 122, 8));
  text->setMinimumHeight(text->sizeHint().height());

  bar_ = new QProgressBar(this);
  platform::SetControlId(bar_, kProgressId);
  bar_->setGeometry(Dlu(18, 39, 158, 9));
  bar_->setTextVisible(false);
  bar_->setRange(0, 100);
  platform::CenterOver(this, nullptr);
}

void CRLMXProgressDlg::SetRange(int minimum, int maximum) { bar_->setRange(minimum, maximum); }

void CRLMXProgressDlg::StepIt() {
  // A step past the end wraps to the start, as a progress control's does.
  int next = bar_->value() < bar_->minimum() ? bar_->minimum() + step_ : bar_->value() + step_;
  if (next > bar_->maximum()) next = bar_->minimum() + (next - bar_->maximum());
  bar_->setValue(next);
  // Painted now: the start-up holds the loop, and serving it here would run
  // the outputs' and the driver's messages in the middle of the start-up.
  if (isVisible()) repaint();
}

int CRLMXProgressDlg::Position() const { return bar_->value() < 0 ? 0 : bar_->value(); }
