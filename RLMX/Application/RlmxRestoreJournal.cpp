#include "RlmxRestoreJournal.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "FailureCause.h"
#include "platform/atomicfile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace {

std::atomic<RlmxRestoreJournal::StepHook> g_stepHook{nullptr};

constexpr const char* kFinishWord = "finish";
constexpr const char* kUndoWord = "undo";

std::string NewOf(const std::string& target) { return target + RlmxRestoreJournal::kNewSuffix; }
std::string OldOf(const std::string& target) { return target + RlmxRestoreJournal::kOldSuffix; }

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void Remove(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
}

std::u16string Quoted(const std::string& path) {
  return u"\"" + platform::Utf8ToUtf16(path) + u"\"";
}

std::u16string Cause(const std::string& cause) {
  std::u16string text = platform::Utf8ToUtf16(cause);
  if (!text.empty() && text.back() != u'.') text += u'.';
  return text;
}

std::u16string Cause(const std::u16string& cause) {
  if (!cause.empty() && cause.back() != u'.') return cause + u'.';
  return cause;
}

// Copies through the platform's atomic writer: the copy is flushed to the
// disk, renamed into place and its folder flushed before this returns. The
// cause of a failure in words (empty on success).
std::u16string CopyFlushed(const std::string& from, const std::string& to) {
  if (CopyFileW(platform::Utf8ToUtf16(from).c_str(), platform::Utf8ToUtf16(to).c_str(), FALSE))
    return {};
  return rlmx::FailureCause(HRESULT_FROM_WIN32(GetLastError()));
}

std::optional<std::string> Native(const std::u16string& path) {
  return platform::NativePath(path.c_str());
}

}  // namespace

RlmxRestoreJournal::RlmxRestoreJournal(std::u16string_view folder) {
  if (auto native = Native(std::u16string(folder))) folder_ = std::move(*native);
  journal_ = folder_ + "/" + kJournalName;
}

void RlmxRestoreJournal::SetStepHook(StepHook hook) noexcept { g_stepHook = hook; }

void RlmxRestoreJournal::Step() {
  ++step_;
  if (const StepHook hook = g_stepHook.load()) hook(step_);
}

HRESULT RlmxRestoreJournal::Replace(const std::vector<Replacement>& replacements,
                                    std::u16string& failure) {
  failure.clear();
  leftChanges_ = false;
  finishesAtNextStart_ = false;
  step_ = 0;
  std::vector<std::string> sources;
  std::vector<Entry> entries;
  for (const Replacement& replacement : replacements) {
    auto source = Native(replacement.Source);
    auto target = Native(replacement.Target);
    if (!source || !target || folder_.empty()) {
      failure = u"The file \"" + (source ? replacement.Target : replacement.Source) +
                u"\" has no place on this system.";
      return E_INVALIDARG;
    }
    sources.push_back(std::move(*source));
    entries.push_back({std::move(*target), false});
  }
  const auto removeBeside = [&] {
    for (const Entry& entry : entries) {
      Remove(NewOf(entry.Target));
      Remove(OldOf(entry.Target));
    }
  };

  // The replacements beside the files: a kill from here until the journal
  // is written leaves the files as they were.
  for (size_t i = 0; i < entries.size(); ++i) {
    Step();
    if (const std::u16string cause = CopyFlushed(sources[i], NewOf(entries[i].Target));
        !cause.empty()) {
      removeBeside();
      failure = u"The backup " + Quoted(sources[i]) + u" could not be copied beside " +
                Quoted(entries[i].Target) + u": " + Cause(cause);
      return E_FAIL;
    }
  }
  // What the files hold, so that a failure after the journal can put it back.
  for (Entry& entry : entries) {
    entry.Existed = Exists(entry.Target);
    if (!entry.Existed) continue;
    Step();
    if (const std::u16string cause = CopyFlushed(entry.Target, OldOf(entry.Target));
        !cause.empty()) {
      removeBeside();
      failure = u"The configuration file " + Quoted(entry.Target) + u" could not be set aside: " +
                Cause(cause);
      return E_FAIL;
    }
  }
  std::u16string cause;
  if (!WriteJournal(Direction::Finish, entries, cause)) {
    removeBeside();
    failure =
        u"The restore's journal " + Quoted(journal_) + u" could not be written: " + Cause(cause);
    return E_FAIL;
  }

  std::string failed;
  if (!Finish(entries, failed, cause)) {
    size_t i = 0;
    while (i + 1 < entries.size() && entries[i].Target != failed) ++i;
    failure = u"The backup " + Quoted(sources[i]) + u" could not be put in place of " +
              Quoted(failed) + u": " + Cause(cause);
    std::u16string kept, journalCause;
    switch (Undo(entries, Direction::Finish, kept, journalCause)) {
      case Undone::Whole:
        break;
      case Undone::InPart:
        leftChanges_ = true;
        failure += kept;
        break;
      case Undone::NotBegun:
        leftChanges_ = true;
        finishesAtNextStart_ = true;
        failure += u" Putting the other files back could not be noted in the restore's journal " +
                   Quoted(journal_) + u": " + Cause(journalCause);
        break;
    }
    return E_FAIL;
  }
  Clean(entries);
  return S_OK;
}

bool RlmxRestoreJournal::WriteJournal(Direction direction, const std::vector<Entry>& entries,
                                      std::u16string& cause) {
  std::string text = std::string(direction == Direction::Finish ? kFinishWord : kUndoWord) + '\n';
  for (const Entry& entry : entries)
    text += std::string(1, entry.Existed ? '1' : '0') + ' ' + entry.Target + '\n';
  Step();
  // Whole or not at all, and on the disk with its folder's entry before it
  // counts: the copies it names were flushed the same way before it.
  const HRESULT hr = platform::WriteFileAtomically(journal_, text.data(), text.size());
  if (FAILED(hr)) {
    cause = rlmx::FailureCause(hr);
    return false;
  }
  return true;
}

bool RlmxRestoreJournal::ReadJournal(Direction& direction, std::vector<Entry>& entries) const {
  std::ifstream in(journal_, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  if (line == kFinishWord)
    direction = Direction::Finish;
  else if (line == kUndoWord)
    direction = Direction::Undo;
  else
    return false;
  entries.clear();
  while (std::getline(in, line)) {
    if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') return false;
    entries.push_back({line.substr(2), line[0] == '1'});
  }
  return !entries.empty();
}

bool RlmxRestoreJournal::Finish(const std::vector<Entry>& entries, std::string& failed,
                                std::u16string& cause) {
  for (const Entry& entry : entries) {
    // Gone from beside its file: renamed over it already.
    if (!Exists(NewOf(entry.Target))) continue;
    Step();
    std::error_code error;
    fs::rename(NewOf(entry.Target), entry.Target, error);
    if (error) {
      failed = entry.Target;
      cause = Cause(error.message());
      return false;
    }
  }
  // The renames on the disk before the journal may go.
  platform::SyncFolder(folder_);
  return true;
}

RlmxRestoreJournal::Undone RlmxRestoreJournal::Undo(const std::vector<Entry>& entries,
                                                    Direction journaled, std::u16string& kept,
                                                    std::u16string& cause) {
  // Under a journal that says "finish", a stop part way through would have
  // the next start finish the restore over the files put back so far: a
  // mix. Without the turn, the restore stays for the next start to finish.
  if (journaled == Direction::Finish && !WriteJournal(Direction::Undo, entries, cause)) {
    finishesAtNextStart_ = true;
    return Undone::NotBegun;
  }
  bool whole = true;
  for (const Entry& entry : entries) {
    if (Exists(NewOf(entry.Target))) {
      // Not replaced yet: the file still holds what it held.
      Step();
      Remove(NewOf(entry.Target));
      continue;
    }
    // Set aside before the journal was written and gone since only by
    // being put back: an undo a stop cut short has done this one.
    if (entry.Existed && !Exists(OldOf(entry.Target))) continue;
    Step();
    std::error_code error;
    if (entry.Existed)
      fs::rename(OldOf(entry.Target), entry.Target, error);
    else
      fs::remove(entry.Target, error);
    if (error) {
      whole = false;
      kept += u" The configuration file " + Quoted(entry.Target) + u" could not be put back: " +
              Cause(error.message()) +
              (entry.Existed ? u" What it held is kept in " + Quoted(OldOf(entry.Target)) + u"."
                             : std::u16string());
    }
  }
  // With a file not put back, the journal stays for the next start to try
  // again.
  if (!whole) return Undone::InPart;
  // What was put back on the disk before the journal may go.
  platform::SyncFolder(folder_);
  Clean(entries);
  return Undone::Whole;
}

void RlmxRestoreJournal::Clean(const std::vector<Entry>& entries) {
  Step();
  Remove(journal_);
  for (const Entry& entry : entries) {
    if (!Exists(OldOf(entry.Target))) continue;
    Step();
    Remove(OldOf(entry.Target));
  }
  // Gone from the disk before the program writes the files again: a
  // journal that came back after a power loss would redo its step over
  // what was written since.
  platform::SyncFolder(folder_);
}

bool RlmxRestoreJournal::RemoveStrays(bool& uncommitted) {
  uncommitted = false;
  bool any = false;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto endsWith = [&name](std::string_view suffix) {
      return name.size() > suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    const bool replacement = endsWith(kNewSuffix) || name == std::string(kJournalName) + ".tmp";
    if (!replacement && !endsWith(kOldSuffix) && name != kJournalName) continue;
    uncommitted = uncommitted || replacement;
    any = true;
    Remove(it->path().string());
  }
  return any;
}

std::u16string RlmxRestoreJournal::Resolve() {
  step_ = 0;
  finishesAtNextStart_ = false;
  if (folder_.empty()) return {};
  Direction direction = Direction::Finish;
  std::vector<Entry> entries;
  if (ReadJournal(direction, entries)) {
    std::u16string names;
    for (const Entry& entry : entries)
      names += (names.empty() ? u"" : u" and ") + Quoted(entry.Target);
    std::string failed;
    std::u16string cause;
    if (direction == Direction::Finish && Finish(entries, failed, cause)) {
      Clean(entries);
      return u"A restore of the configuration that a stop cut short was finished: " + names +
             u" hold their backups.";
    }
    const std::u16string replaced =
        failed.empty() ? std::u16string()
                       : u" (" + Quoted(failed) + u" could not be replaced: " + cause + u")";
    std::u16string kept, journalCause;
    switch (Undo(entries, direction, kept, journalCause)) {
      case Undone::Whole:
        return u"A restore of the configuration that a stop cut short was undone" + replaced +
               u": " + names + u" hold what they held before it.";
      case Undone::InPart:
        return u"A restore of the configuration that a stop cut short was undone" + replaced +
               u" in part." + kept;
      case Undone::NotBegun:
        break;
    }
    return u"A restore of the configuration that a stop cut short could not be finished" +
           replaced + u", and putting back what " + names +
           u" held could not be noted in its journal: " + Cause(journalCause) +
           u" The next start tries again; until then this run writes no configuration file.";
  }
  bool uncommitted = false;
  if (!RemoveStrays(uncommitted)) return {};
  return uncommitted ? u"A restore of the configuration that a stop cut short before it changed "
                       u"any file was undone; the copies it had begun are removed."
                     : u"A restore of the configuration had finished before a stop; what it had "
                       u"set aside is removed.";
}
