/*
 * Ties the game-note controls of a dialog to a held list of notes and to the controller. The
 * button handlers change the list, passing on the edit's text where the list takes it, and then
 * call Show, which copies the list's view back into the controls. Arriving notes follow the same
 * path. The two radios bypass the list and write the controller's display mode directly. Control
 * pointers are tested before use, so the dialog may lack some of them.
 */
#include "CRLMXGameNotesPage.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "CRLMXOutput.h"
#include "CShadedButton.h"
#include "RlmxController.h"
#include "platform/qt_dialogs.h"

namespace {

// OnPlay asks the controller for outputs 0 to 31 and skips null ones and those whose port is not
// open.
constexpr LONG kOutputCount = 32;

QString Q(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CRLMXGameNotesPage::CRLMXGameNotesPage(QWidget* dialog, RlmxController& controller)
    : QObject(dialog),
      controller_(controller),
      edit_(platform::FindControl<QPlainTextEdit>(dialog, kNoteEditId)),
      counter_(platform::FindControl<QLineEdit>(dialog, kCounterId)),
      autoDisplay_(platform::FindControl<QRadioButton>(dialog, kAutoDisplayId)),
      preview_(platform::FindControl<QRadioButton>(dialog, kPreviewId)),
      play_(platform::FindControl<CShadedButton>(dialog, kPlayId)),
      clear_(platform::FindControl<CShadedButton>(dialog, kClearId)),
      clearAll_(platform::FindControl<CShadedButton>(dialog, kClearAllId)),
      previous_(platform::FindControl<CShadedButton>(dialog, kPreviousId)),
      next_(platform::FindControl<CShadedButton>(dialog, kNextId)) {
  if (counter_) counter_->setReadOnly(true);
  const auto bind = [this](QAbstractButton* button, void (CRLMXGameNotesPage::*handler)()) {
    if (button) connect(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
  };
  bind(play_, &CRLMXGameNotesPage::OnPlay);
  bind(clear_, &CRLMXGameNotesPage::OnClear);
  bind(clearAll_, &CRLMXGameNotesPage::OnClearAll);
  bind(platform::FindControl<CShadedButton>(dialog, kAddNewId), &CRLMXGameNotesPage::OnAddNew);
  bind(previous_, &CRLMXGameNotesPage::OnPrevious);
  bind(next_, &CRLMXGameNotesPage::OnNext);
  // The clicked signal comes from the operator, not from setChecked, so ShowLoadedState can set
  // the radios without writing the mode back to the controller.
  if (autoDisplay_) {
    connect(autoDisplay_, &QAbstractButton::clicked, this,
            [this] { controller_.AutoDisplayNotes = true; });
  }
  if (preview_) {
    connect(preview_, &QAbstractButton::clicked, this,
            [this] { controller_.AutoDisplayNotes = false; });
  }
  Show();
}

void CRLMXGameNotesPage::ShowLoadedState() {
  const auto show = [this] {
    if (autoDisplay_) autoDisplay_->setChecked(controller_.AutoDisplayNotes);
    if (preview_) preview_->setChecked(!controller_.AutoDisplayNotes);
  };
  show();
  // A load tells its observer before it has read the mode from the driver's
  // file: the radios look again once the load has run to its end.
  QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void CRLMXGameNotesPage::OnNewGameNote(const GameNoteMessage& note) {
  // The sender's record stays the sender's: the page holds its own copy.
  if (notes_.AddGameNote(CustomGameNote::FromMessage(note))) Show();
}

// The size counts UTF-16 units, as std::u16string does, so surrogate pairs survive the copy. A
// missing edit gives empty text.
std::u16string CRLMXGameNotesPage::EditedText() const {
  if (!edit_) return {};
  const QString text = edit_->toPlainText();
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

void CRLMXGameNotesPage::OnPlay() {
  notes_.Play(EditedText(), [this](const CustomGameNote& note) {
    for (LONG i = 0; i < kOutputCount; ++i) {
      CRLMXOutput* output = controller_.Output(i);
      if (output && output->IsPortOpen() != 0) output->AddCustomGameNote(note.text);
    }
  });
  Show();
}

void CRLMXGameNotesPage::OnClear() {
  notes_.Clear();
  Show();
}

void CRLMXGameNotesPage::OnClearAll() {
  notes_.ClearAll();
  Show();
}

void CRLMXGameNotesPage::OnAddNew() {
  notes_.AddNew(EditedText());
  Show();
}

void CRLMXGameNotesPage::OnPrevious() {
  // The edit's text must be handed over before Show runs, because Show replaces it with the note
  // the list then presents.
  notes_.Previous(EditedText());
  Show();
}

void CRLMXGameNotesPage::OnNext() {
  notes_.Next(EditedText());
  Show();
}

void CRLMXGameNotesPage::Show() {
  const CustomGameNoteList::View& view = notes_.Shown();
  if (counter_) counter_->setText(Q(view.counter));
  if (edit_) {
    // setPlainText moves the cursor to the start and drops the undo history, so the edit is
    // rewritten only when its text differs from the view.
    if (edit_->toPlainText() != Q(view.text)) edit_->setPlainText(Q(view.text));
    edit_->setEnabled(view.edit);
  }
  const auto enable = [](QWidget* control, bool enabled) {
    if (control) control->setEnabled(enabled);
  };
  enable(previous_, view.previous);
  enable(next_, view.next);
  enable(play_, view.play);
  enable(clear_, view.clear);
  enable(clearAll_, view.clearAll);
}
