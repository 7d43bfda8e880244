// Small text helpers of the sports database: names compared without ASCII
// case, identifiers checked and quoted for SQL, UTF-16 and UTF-8 at the
// SQLite edge.
#pragma once

#include <string>
#include <string_view>

namespace sportsdb {

std::string LowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

// A table or column name the schema may declare: [A-Za-z_][A-Za-z0-9_]*.
bool IsPlainIdentifier(std::string_view name) noexcept;
// A database name: [A-Za-z0-9_-]{1,64}.
bool IsDatabaseName(std::u16string_view name) noexcept;

// "name" with inner double quotes doubled.
std::string QuoteIdentifier(std::string_view name);
// 'text' with inner single quotes doubled.
std::string QuoteLiteral(std::string_view text);

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace sportsdb
