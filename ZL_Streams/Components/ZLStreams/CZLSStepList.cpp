/*
 * Keeps titles and label widgets in two parallel vectors: entry i belongs to label i, whose
 * control id is i + 1. AddEntry only records a title; Layout must run before it shows. Clicks and
 * keys come back from the labels through Select.
 */
#include "CZLSStepList.h"

#include "CZLSStepLabel.h"
#include "SheetLayout.h"
#include "platform/qt_dialogs.h"

CZLSStepList::CZLSStepList(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette colours = palette();
  // No system colour index stands for the active caption: the palette's
  // Highlight role does.
  colours.setColor(QPalette::Window, colours.color(QPalette::Highlight));
  setPalette(colours);
}

void CZLSStepList::AddEntry(const QString& title) { entries_.push_back(title); }

void CZLSStepList::RemoveEntries() {
  entries_.clear();
  // A QPointer is null once its widget is gone, and deleting null does nothing.
  for (auto& label : labels_) delete label.data();
  labels_.clear();
  selected_ = -1;
}

void CZLSStepList::Layout() {
  while (labels_.size() > entries_.size()) {
    delete labels_.back().data();
    labels_.pop_back();
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int index = static_cast<int>(i);
    // A null slot means the label was destroyed elsewhere; it is refilled in place to keep the
    // indexes aligned.
    if (i == labels_.size() || !labels_[i]) {
      auto* label = new CZLSStepLabel(entries_[i], this);
      platform::SetControlId(label, index + 1);
      // Control id 3 selects index 2.
      connect(label, &CZLSStepLabel::selectRequested, this, [this](int id) { Select(id - 1); });
      if (i == labels_.size())
        labels_.emplace_back(label);
      else
        labels_[i] = label;
    }
    labels_[i]->setText(entries_[i]);
    labels_[i]->setGeometry(StepLabelRect(index, width()));
    labels_[i]->show();
  }
  Select(0);
}

// Choosing the current entry again still emits stepSelected.
void CZLSStepList::Select(int index) {
  if (index < 0 || index >= EntryCount()) return;
  selected_ = index;
  for (size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i]) labels_[i]->SetSelected(static_cast<int>(i) == index);
  }
  emit stepSelected(index);
}
