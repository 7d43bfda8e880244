#include "RlmxRestoreJournal.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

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
    std::error_code error;
    fs::copy_file(sources[i], NewOf(entries[i].Target), fs::copy_options::overwrite_existing,
                  error);
    if (error) {
      removeBeside();
      failure = u"The backup " + Quoted(sources[i]) + u" could not be copied beside " +
                Quoted(entries[i].Target) + u": " + Cause(error.message());
      return E_FAIL;
    }
  }
  // What the files hold, so that a failure after the journal can put it back.
  for (Entry& entry : entries) {
    entry.Existed = Exists(entry.Target);
    if (!entry.Existed) continue;
    Step();
    std::error_code error;
    fs::copy_file(entry.Target, OldOf(entry.Target), fs::copy_options::overwrite_existing, error);
    if (error) {
      removeBeside();
      failure = u"The configuration file " + Quoted(entry.Target) + u" could not be set aside: " +
                Cause(error.message());
      return E_FAIL;
    }
  }
  std::string cause;
  if (!WriteJournal(Direction::Finish, entries, cause)) {
    removeBeside();
    failure =
        u"The restore's journal " + Quoted(journal_) + u" could not be written: " + Cause(cause);
    return E_FAIL;
  }

  std::string failed;
  if (!Finish(entries, failed, cause)) {
    std::u16string kept;
    leftChanges_ = !Undo(entries, kept);
    size_t i = 0;
    while (i + 1 < entries.size() && entries[i].Target != failed) ++i;
    failure = u"The backup " + Quoted(sources[i]) + u" could not be put in place of " +
              Quoted(failed) + u": " + Cause(cause) + kept;
    return E_FAIL;
  }
  Clean(entries);
  return S_OK;
}

bool RlmxRestoreJournal::WriteJournal(Direction direction, const std::vector<Entry>& entries,
                                      std::string& cause) {
  // Written whole under another name, then renamed: a journal is there
  // complete or not at all.
  const std::string written = journal_ + ".tmp";
  Step();
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << (direction == Direction::Finish ? kFinishWord : kUndoWord) << '\n';
    for (const Entry& entry : entries)
      out << (entry.Existed ? '1' : '0') << ' ' << entry.Target << '\n';
    out.flush();
    if (!out) {
      out.close();
      Remove(written);
      cause = "it could not be written";
      return false;
    }
  }
  Step();
  std::error_code error;
  fs::rename(written, journal_, error);
  if (error) {
    Remove(written);
    cause = error.message();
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
                                std::string& cause) {
  for (const Entry& entry : entries) {
    // Gone from beside its file: renamed over it already.
    if (!Exists(NewOf(entry.Target))) continue;
    Step();
    std::error_code error;
    fs::rename(NewOf(entry.Target), entry.Target, error);
    if (error) {
      failed = entry.Target;
      cause = error.message();
      return false;
    }
  }
  return true;
}

bool RlmxRestoreJournal::Undo(const std::vector<Entry>& entries, std::u16string& kept) {
  std::string cause;
  static_cast<void>(WriteJournal(Direction::Undo, entries, cause));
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
  if (whole) Clean(entries);
  return whole;
}

void RlmxRestoreJournal::Clean(const std::vector<Entry>& entries) {
  Step();
  Remove(journal_);
  for (const Entry& entry : entries) {
    if (!Exists(OldOf(entry.Target))) continue;
    Step();
    Remove(OldOf(entry.Target));
  }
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
  if (folder_.empty()) return {};
  Direction direction = Direction::Finish;
  std::vector<Entry> entries;
  if (ReadJournal(direction, entries)) {
    std::u16string names;
    for (const Entry& entry : entries)
      names += (names.empty() ? u"" : u" and ") + Quoted(entry.Target);
    std::string failed, cause;
    if (direction == Direction::Finish && Finish(entries, failed, cause)) {
      Clean(entries);
      return u"A restore of the configuration that a stop cut short was finished: " + names +
             u" hold their backups.";
    }
    std::u16string kept;
    const bool whole = Undo(entries, kept);
    std::u16string line = u"A restore of the configuration that a stop cut short was undone";
    if (!failed.empty())
      line += u" (" + Quoted(failed) + u" could not be replaced: " + Cause(cause) + u")";
    if (whole) return line + u": " + names + u" hold what they held before it.";
    return line + u" in part." + kept;
  }
  bool uncommitted = false;
  if (!RemoveStrays(uncommitted)) return {};
  return uncommitted ? u"A restore of the configuration that a stop cut short before it changed "
                       u"any file was undone; the copies it had begun are removed."
                     : u"A restore of the configuration had finished before a stop; what it had "
                       u"set aside is removed.";
}
