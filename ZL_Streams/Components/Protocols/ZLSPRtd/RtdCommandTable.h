// The RTD protocol's vocabulary: every command it understands with its id,
// name and description, the parameters of each command with their types and
// editors, and the named values a parameter may take. The method map is the
// source; the command-information records the protocol hands its commands
// (and answers Command, CommandName ... from) are built from it. Both are
// built once per process on first use, from any thread, and kept until the
// module unloads.
#pragma once

#include <string>
#include <vector>

#include "MethodMapEntry.h"
#include "ZLSCommandInfo.h"
#include "platform/types.h"

// The editors a parameter entry names: a plain value, or a choice among the
// parameter's named values. Hosts that describe the methods pass them on;
// the protocol does not interpret them.
inline constexpr char16_t kRtdPlainEditor[] = u"{21DADCA0-2703-480D-8B44-1BD6A929FC10}";
inline constexpr char16_t kRtdListEditor[] = u"{DECCF547-C57D-45D0-A523-B098E8A9324E}";

// The number of commands in the map.
inline constexpr ULONG kRtdCommandCount = 22;

// The method map: each command entry followed by its parameter entries in
// order, each parameter directly followed by its named values; it ends with
// the terminator (an empty name with id 0; SendBlankSign also has id 0).
// Walk it with FindMethodByDispId, FindMethodByName, GetFirstMethodParam and
// GetNextMethodParam.
const MethodMapEntry* RtdCommandMap() noexcept;

// The command-information records in map order (names cut to 30 units,
// descriptions to 128), and their count through `count`.
const ZLSCommandInfo* RtdCommandInfo(ULONG* count) noexcept;

// The parameter names a new command of `commandId` takes, in order; for an
// id the map lacks, "Response", "Params" and "Data".
std::vector<std::u16string> RtdCommandParamNames(LONG commandId);
