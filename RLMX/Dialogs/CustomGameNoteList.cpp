#include "CustomGameNoteList.h"

#include "platform/format.h"
#include "platform/wstring.h"

namespace {

constexpr std::u16string_view kConfirmed = u"** CONFIRMED **";

std::u16string TrimSpaces(std::u16string_view text) {
  const size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const size_t last = text.find_last_not_of(u' ');
  return std::u16string(text.substr(first, last - first + 1));
}

}  // namespace

void CustomGameNoteList::ShowCustomNote(int index) {
  current_ = index;
  if (!HasCurrent()) {
    view_ = View{};
    return;
  }
  view_.text = notes_[current_].text;
  ShowButtons();
}

void CustomGameNoteList::ShowButtons() {
  view_.counter = platform::FormatWide(u"%d of %d", current_ + 1, Count());
  view_.previous = current_ != 0;
  view_.next = current_ != Count() - 1;
  view_.play = view_.clear = view_.clearAll = view_.edit = true;
}

bool CustomGameNoteList::AddGameNote(CustomGameNote note) {
  if (const size_t at = note.text.find(kConfirmed); at != std::u16string::npos)
    note.text.erase(at, kConfirmed.size());
  note.text = TrimSpaces(note.text);
  if (note.text.empty()) return false;
  for (const CustomGameNote& held : notes_) {
    if (platform::EqualsNoCase(held.key, note.key) && held.number == note.number &&
        platform::EqualsNoCase(held.text, note.text))
      return false;
  }
  const bool hadCurrent = HasCurrent();
  notes_.push_back(std::move(note));
  if (!hadCurrent) {
    ShowCustomNote(0);
  } else {
    // The shown note stays; only the counter and the buttons follow.
    ShowButtons();
  }
  return true;
}

void CustomGameNoteList::StoreEdited(const std::u16string& editedText) {
  if (HasCurrent()) notes_[current_].text = editedText;
}

void CustomGameNoteList::RemoveCurrent() {
  notes_.erase(notes_.begin() + current_);
  if (current_ > Count() - 1) current_ = Count() - 1;
  ShowCustomNote(current_);
}

void CustomGameNoteList::Play(const std::u16string& editedText,
                              const std::function<void(const CustomGameNote&)>& deliver) {
  if (!HasCurrent()) return;
  StoreEdited(editedText);
  // The outputs get their own copy; the list's note goes right after.
  const CustomGameNote played = notes_[current_];
  if (deliver) deliver(played);
  RemoveCurrent();
}

void CustomGameNoteList::Clear() {
  if (!HasCurrent()) return;
  RemoveCurrent();
}

void CustomGameNoteList::ClearAll() {
  notes_.clear();
  current_ = -1;
  view_ = View{};
}

void CustomGameNoteList::AddNew(const std::u16string& editedText) {
  StoreEdited(editedText);
  notes_.push_back(CustomGameNote{u"-1", -1, {}});
  ShowCustomNote(Count() - 1);
}

void CustomGameNoteList::Previous(const std::u16string& editedText) {
  if (!HasCurrent() || current_ == 0) return;
  StoreEdited(editedText);
  ShowCustomNote(current_ - 1);
}

void CustomGameNoteList::Next(const std::u16string& editedText) {
  if (!HasCurrent() || current_ == Count() - 1) return;
  StoreEdited(editedText);
  ShowCustomNote(current_ + 1);
}
