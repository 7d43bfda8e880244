// The rules of the configuration and the commands list that need no object:
// the configuration version check, the names a new command gets, and the
// texts of the version questions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace rlmx
