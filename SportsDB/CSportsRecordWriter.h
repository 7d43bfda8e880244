// Writes a statement's rows as the record-set text the drivers, the pages
// and the output engine read: <Records><Record><NAME>value</NAME>...
// </Record>...</Records>, no declaration, no attributes, no white space
// between elements, every result column in every record.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

class CSportsRecordWriter {
 public:
  // Steps the statement to its end and appends the answer to `out`: a
  // SQLite result (SQLITE_DONE on success; `out` then holds the text).
  static int Write(sqlite3_stmt* statement, std::u16string& out);

  // The element name of a result column as SQLite names it: a possibly
  // quoted, possibly qualified identifier loses its quotes and the blanks
  // around its dots; anything else becomes a valid name ([A-Za-z0-9_.-],
  // starting with a letter or "_").
  static std::string ElementName(std::string_view columnName);

  // Appends a value with &, <, > escaped, CR as a character reference and
  // the other control characters but TAB and LF dropped.
  static void AppendEscaped(std::u16string& out, std::u16string_view text);
  // The same for UTF-8 text (as SQLite stores it), converted on the way;
  // malformed sequences become U+FFFD.
  static void AppendEscapedUtf8(std::u16string& out, std::string_view text);
};
