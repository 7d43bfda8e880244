// Replaces configuration files with copies of their backups, all or none,
// even when the program is killed part way or the power fails. The copies
// are written beside the files and what the files held is set aside; then a
// journal in the folder commits the change; then each copy is renamed over
// its file, and the journal and the set-aside copies go. Every copy and the
// journal are on the disk before the journal is in place, and the renames
// before the journal goes. Start-up (Resolve) finishes a change its journal
// committed and removes what an uncommitted one left, so a start never finds
// some files restored and others not.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class RlmxRestoreJournal {
 public:
  struct Replacement {
    // The backup, and the configuration file it replaces.
    std::u16string Source;
    std::u16string Target;
  };

  // The folder every target lies in (the journal is kept there).
  explicit RlmxRestoreJournal(std::u16string_view folder);

  // S_OK when every target holds its source's bytes. Otherwise every target
  // holds what it held before, and `failure` names the file and the step
  // (and, should even putting a file back fail, where what it held is kept).
  HRESULT Replace(const std::vector<Replacement>& replacements, std::u16string& failure);
  // Whether the last Replace failed without putting every file back.
  bool LeftChanges() const noexcept { return leftChanges_; }
  // Whether the last Replace or Resolve left its committed journal for the
  // next start to finish: a file could not be replaced, and the journal
  // could not be turned to undo the others. Until that start the files are
  // partly replaced, and nothing may be written over them.
  bool FinishesAtNextStart() const noexcept { return finishesAtNextStart_; }

  // What a replacement cut short left in the folder: finished when its
  // journal had committed it, undone when not. The line that says so, for
  // the log; empty when nothing was left.
  std::u16string Resolve();

  // Called before each step that changes a file, numbered from 1 within a
  // Replace. Tests stop the process there as a kill would.
  using StepHook = void (*)(int step);
  static void SetStepHook(StepHook hook) noexcept;

  // What the names beside a file end with: its replacement being written,
  // and what it held while the replacement is under way.
  static constexpr const char* kNewSuffix = ".restoring";
  static constexpr const char* kOldSuffix = ".pre-restore";
  static constexpr const char* kJournalName = "RLMXRestore.journal";

 private:
  struct Entry {
    std::string Target;
    bool Existed = false;
  };
  enum class Direction { Finish, Undo };
  enum class Undone { Whole, InPart, NotBegun };

  void Step();
  bool WriteJournal(Direction direction, const std::vector<Entry>& entries,
                    std::u16string& cause);
  bool ReadJournal(Direction& direction, std::vector<Entry>& entries) const;
  // Renames every replacement still beside its file over it; false (and
  // the cause) at the first that fails.
  bool Finish(const std::vector<Entry>& entries, std::string& failed, std::u16string& cause);
  // Puts back what each file held. A journal that says "finish" is turned
  // round first, so that a kill meanwhile is undone, not finished, at the
  // next start; when it cannot be, nothing is put back (NotBegun, with the
  // cause). InPart when a file could not be put back (it is then named in
  // `kept`).
  Undone Undo(const std::vector<Entry>& entries, Direction journaled, std::u16string& kept,
              std::u16string& cause);
  // Removes the journal, then the set-aside copies.
  void Clean(const std::vector<Entry>& entries);
  // Removes what a replacement left without a journal; whether there was any.
  bool RemoveStrays(bool& uncommitted);

  std::string folder_;
  std::string journal_;
  int step_ = 0;
  bool leftChanges_ = false;
  bool finishesAtNextStart_ = false;
};
