// The held custom game notes and what the Game Notes page shows of them:
// the counter, the current note's text and which buttons are enabled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CustomGameNote.h"

class CustomGameNoteList {
 public:
  // What the page's controls show.
  struct View {
    std::u16string counter = u"0 of 0";
    std::u16string text;
    bool previous = false;
    bool next = false;
    bool play = false;
    bool clear = false;
    bool clearAll = false;
    bool edit = false;
  };

  const std::vector<CustomGameNote>& Notes() const noexcept { return notes_; }
  int CurrentIndex() const noexcept { return current_; }
  bool HasCurrent() const noexcept { return current_ >= 0 && current_ < Count(); }
  const View& Shown() const noexcept { return view_; }

  // Makes `index` current and shows it (no note: the empty view).
  void ShowCustomNote(int index);
  // Holds a note that arrived with the data; repeated or empty notes are
  // dropped. True when it was added.
  bool AddGameNote(CustomGameNote note);
  // Stores the edited text in the current note, hands the note to `deliver`
  // and removes it. Nothing without a current note.
  void Play(const std::u16string& editedText,
            const std::function<void(const CustomGameNote&)>& deliver);
  void Clear();
  void ClearAll();
  void AddNew(const std::u16string& editedText);
  void Previous(const std::u16string& editedText);
  void Next(const std::u16string& editedText);

 private:
  int Count() const noexcept { return static_cast<int>(notes_.size()); }
  void StoreEdited(const std::u16string& editedText);
  void RemoveCurrent();
  void ShowButtons();

  std::vector<CustomGameNote> notes_;
  int current_ = 0;
  View view_;
};
