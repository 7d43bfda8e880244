// The naming rule that keeps the columns of a table and the fields of a row
// apart: a wanted name another item already bears gets a counter, taken from
// the name's trailing digits when it has some ("Col7" -> "Col8") and
// appended after "_" when it has none ("Score" -> "Score_1"). Names compare
// exactly (ordinal, case-sensitive).
#pragma once

#include <string_view>
#include <vector>

#include "platform/bstr.h"
#include "platform/types.h"

// `taken` holds the names of the other items of the list (the item being
// named and empty slots left out); `typeName` stands in for an empty wanted
// name as typeName + "_0". The result is a new string.
HRESULT MakeUniqueName(std::u16string_view wanted, std::u16string_view typeName,
                       const std::vector<platform::Bstr>& taken, BSTR* name);
