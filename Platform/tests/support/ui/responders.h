// Answers for the boxes and dialogs that code under test raises through the
// platform's responders, so that no test shows a real one. The UI test
// environment installs responders that fail the test on any request it did
// not expect; a test scripts the answers it expects with the scoped helpers
// below and checks what was asked.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/commdlg.h"
#include "platform/winuser.h"

namespace platform::test {

// Installs the failing default responders (the UI test environment does this
// before the first test) and removes them again.
void InstallDefaultResponders();
void RemoveDefaultResponders();

// Answers message boxes by caption while it lives: each entry answers one box
// with that caption, in order; a box with no entry left fails the test and
// gets the answer that changes nothing. Restores the previous responder.
class ScopedMessageBoxAnswers {
 public:
  ScopedMessageBoxAnswers(std::initializer_list<std::pair<std::string, int>> answers);
  ~ScopedMessageBoxAnswers();
  ScopedMessageBoxAnswers(const ScopedMessageBoxAnswers&) = delete;
  ScopedMessageBoxAnswers& operator=(const ScopedMessageBoxAnswers&) = delete;

  // Every box asked so far, in order.
  std::vector<MessageBoxRequest> Requests() const;

 private:
  int Answer(const MessageBoxRequest& request);

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> answers_;
  std::vector<bool> used_;
  std::vector<MessageBoxRequest> requests_;
  MessageBoxResponder previous_;
};

// Installs a responder while it lives and puts the previous one back.
template <class Responder, Responder (*Set)(Responder)>
class ScopedResponder {
 public:
  explicit ScopedResponder(Responder responder) : previous_(Set(std::move(responder))) {}
  ~ScopedResponder() { Set(std::move(previous_)); }
  ScopedResponder(const ScopedResponder&) = delete;
  ScopedResponder& operator=(const ScopedResponder&) = delete;

 private:
  Responder previous_;
};
// An empty function lets the real dialog run (for the one test of each that
// drives it through RunWithDialog).
using ScopedFileDialogResponder = ScopedResponder<FileDialogResponder, &SetFileDialogResponder>;
using ScopedFolderDialogResponder =
    ScopedResponder<FolderDialogResponder, &SetFolderDialogResponder>;
using ScopedColorDialogResponder = ScopedResponder<ColorDialogResponder, &SetColorDialogResponder>;
using ScopedShellResponder = ScopedResponder<ShellResponder, &SetShellResponder>;
using ScopedMessageBoxResponder = ScopedResponder<MessageBoxResponder, &SetMessageBoxResponder>;

// Counts MessageBeep calls while it lives.
class BeepCounter {
 public:
  BeepCounter();
  ~BeepCounter();
  BeepCounter(const BeepCounter&) = delete;
  BeepCounter& operator=(const BeepCounter&) = delete;

  int Count() const;

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  BeepHook previous_;
};

}  // namespace platform::test
