// The rules of the configuration and the commands list that need no object:
// the configuration version check, the names a new command gets, and the
// texts of the version questions, and the texts that tell the operator what
// went wrong or what to do next.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FailureCause.h"
#include "platform/systemtime.h"
#include "platform/types.h"

namespace rlmx {

// Whether a stored configuration version is current (at least 2.0.13.0).
// Up to four parts separated by ".", each read as _wtoi reads (missing
// parts 0). A missing version is never current.
bool IsCurrentConfigVersion(std::optional<std::u16string_view> version);

// The name a new command is stored under: `name` with every "," made a
// blank, or, while that equals a row (exactly), `name` as typed followed by
// "_" and a counter from 1. Empty for an empty name (nothing is added).
std::u16string UniqueCommandName(const std::vector<std::u16string>& rows,
                                 std::u16string_view name);

// The first version question.
extern const char16_t kOutdatedCommandsText[];
// The second version question for the given command names: each followed
// by ", ", the last comma removed.
std::u16string ListedCommandsText(const std::vector<std::u16string>& names);
// The duplicate-command box naming the command that matched.
std::u16string DuplicateCommandText(std::u16string_view existingName);

// Restore's question, naming when the backup was written (local time, as
// the operator's clock reads it): "12/15/2026 at 2:24 PM"; and the backup's
// driver when it is known and is not the current one.
std::u16string RestoreQuestionText(const SYSTEMTIME& backupWritten,
                                   std::u16string_view backupDriver = {},
                                   std::u16string_view currentDriver = {});

// A path as the operator's system writes it (the configuration's paths are
// kept in the form the platform takes); as given when it has no such form.
std::u16string ShownPath(std::u16string_view path);
// The one line a start without a data driver writes to the log and the
// terminal, naming the folder the configuration files live in.
std::u16string NoDriverText(std::u16string_view configurationFolder);

}  // namespace rlmx
