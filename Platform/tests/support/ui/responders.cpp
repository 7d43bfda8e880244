#include "responders.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace platform::test {
namespace {

int UnexpectedMessageBox(const MessageBoxRequest& request) {
  ADD_FAILURE() << "unexpected message box \"" << Utf16ToUtf8(request.caption)
                << "\": " << Utf16ToUtf8(request.text);
  return DefaultMessageBoxAnswer(request.type);
}

}  // namespace

void InstallDefaultResponders() {
  SetMessageBoxResponder(&UnexpectedMessageBox);
}

void RemoveDefaultResponders() {
  SetMessageBoxResponder(nullptr);
}

ScopedMessageBoxAnswers::ScopedMessageBoxAnswers(
    std::initializer_list<std::pair<std::string, int>> answers)
    : answers_(answers), used_(answers.size(), false) {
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

int ScopedMessageBoxAnswers::Answer(const MessageBoxRequest& request) {
  const std::string caption = Utf16ToUtf8(request.caption);
  std::lock_guard lock(mutex_);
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

BeepCounter::~BeepCounter() { SetBeepHook(std::move(previous_)); }

int BeepCounter::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace platform::test
