/*
 * Answers requests for message boxes, dialogs, shell actions and beeps in place of the real thing.
 * The default responders add a test failure and return at once, so no test hangs waiting for a
 * user. The two scoped classes install a function of their own, keep the one it replaced and put
 * that back when destroyed, so nested ones have to end in reverse order. Each guards its records
 * with a mutex.
 */
#include "responders.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace platform::test {
namespace {

// ADD_FAILURE does not stop the test, so the code under test still needs a usable answer.
int UnexpectedMessageBox(const MessageBoxRequest& request) {
  ADD_FAILURE() << "unexpected message box \"" << Utf16ToUtf8(request.caption)
                << "\": " << Utf16ToUtf8(request.text);
  return DefaultMessageBoxAnswer(request.type);
}

std::optional<std::u16string> UnexpectedFileDialog(const FileDialogRequest& request) {
  ADD_FAILURE() << "unexpected " << (request.save ? "save" : "open") << " dialog \""
                << Utf16ToUtf8(request.title) << "\"";
  return std::nullopt;
}

std::optional<std::u16string> UnexpectedFolderDialog(const FolderDialogRequest& request) {
  ADD_FAILURE() << "unexpected folder dialog \"" << Utf16ToUtf8(request.title) << "\"";
  return std::nullopt;
}

std::optional<ColorDialogAnswer> UnexpectedColorDialog(const ColorDialogRequest&) {
  ADD_FAILURE() << "unexpected colour dialog";
  return std::nullopt;
}

INT_PTR UnexpectedShellRequest(const ShellRequest& request) {
  ADD_FAILURE() << "unexpected shell request \"" << Utf16ToUtf8(request.verb) << "\" \""
                << Utf16ToUtf8(request.target) << "\"";
  // Follows the ShellExecute convention that values up to 32 mean failure; this one is 2.
  return static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND);
}

}  // namespace

void InstallDefaultResponders() {
  SetMessageBoxResponder(&UnexpectedMessageBox);
  SetFileDialogResponder(&UnexpectedFileDialog);
  SetFolderDialogResponder(&UnexpectedFolderDialog);
  SetColorDialogResponder(&UnexpectedColorDialog);
  SetShellResponder(&UnexpectedShellRequest);
}

// Clears the responders; it does not bring back any that were set before InstallDefaultResponders.
void RemoveDefaultResponders() {
  SetMessageBoxResponder(nullptr);
  SetFileDialogResponder(nullptr);
  SetFolderDialogResponder(nullptr);
  SetColorDialogResponder(nullptr);
  SetShellResponder(nullptr);
}

ScopedMessageBoxAnswers::ScopedMessageBoxAnswers(
    std::initializer_list<std::pair<std::string, int>> answers)
    : answers_(answers), used_(answers.size(), false) {
  // The function holds this, so the object must stay where it is until the destructor has replaced
  // it.
  previous_ = SetMessageBoxResponder([this](const MessageBoxRequest& request) {
    return Answer(request);
  });
}

ScopedMessageBoxAnswers::~ScopedMessageBoxAnswers() {
  SetMessageBoxResponder(std::move(previous_));
}

std::vector<MessageBoxRequest> ScopedMessageBoxAnswers::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Takes the first unused entry with the caption. Given two entries for "Save", the first such box
// gets the first answer, the second box the second, and a third fails the test. Entries with
// different captions may be used in any order.
int ScopedMessageBoxAnswers::Answer(const MessageBoxRequest& request) {
  const std::string caption = Utf16ToUtf8(request.caption);
  std::lock_guard lock(mutex_);
  // Recorded before the search, so Requests also lists boxes that had no entry.
  requests_.push_back(request);
  for (size_t i = 0; i < answers_.size(); ++i) {
    if (used_[i] || answers_[i].first != caption) continue;
    used_[i] = true;
    return answers_[i].second;
  }
  ADD_FAILURE() << "unexpected message box \"" << caption << "\": " << Utf16ToUtf8(request.text);
  return DefaultMessageBoxAnswer(request.type);
}

BeepCounter::BeepCounter() {
  previous_ = SetBeepHook([this](UINT) {
    std::lock_guard lock(mutex_);
    ++count_;
  });
}

// Puts the previous hook back before the members go, since the installed one uses mutex_ and
// count_.
BeepCounter::~BeepCounter() { SetBeepHook(std::move(previous_)); }

int BeepCounter::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace platform::test
