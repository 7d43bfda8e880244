/*
 * Turns the rows of a prepared SQLite statement into XML text in UTF-16. Write works out one
 * element name per result column before the first step, then steps the statement and passes each
 * non-empty value through AppendEscapedUtf8, which decodes and escapes in one pass. ElementName
 * first tries to read a column name as a dotted SQL identifier and otherwise sanitises it as it
 * stands. No state is kept between calls, and output is appended, so text already in the caller's
 * string stays in front.
 */
#include "CSportsRecordWriter.h"

#include <vector>

#include "SportsDbText.h"

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One part of a qualified identifier at `pos`: bare, "quoted", [bracketed]
// or `back-ticked`. False when the text there is none of these.
bool ReadIdentifierPart(std::string_view text, size_t& pos, std::string& part) {
  part.clear();
  if (pos >= text.size()) return false;
  const char open = text[pos];
  if (open == '"' || open == '`' || open == '[') {
    const char close = open == '[' ? ']' : open;
    for (size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] != close) {
        part += text[i];
        continue;
      }
      // A doubled closing quote stands for one quote character, so "a""b" yields a"b. Brackets
      // have no such escape and end at the first ].
      if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
        part += close;
        ++i;
        continue;
      }
      pos = i + 1;
      return true;
    }
    return false;
  }
  const auto c = static_cast<unsigned char>(open);
  // Bytes from 0x80 up count as letters, so a UTF-8 name passes whole. A digit or $ may follow but
  // not begin a bare name.
  if (!IsAsciiLetter(c) && c != '_' && c < 0x80) return false;
  size_t end = pos;
  while (end < text.size()) {
    const auto d = static_cast<unsigned char>(text[end]);
    if (!IsAsciiLetter(d) && !IsAsciiDigit(d) && d != '_' && d != '$' && d < 0x80) break;
    ++end;
  }
  part.assign(text.substr(pos, end - pos));
  pos = end;
  return true;
}

// Succeeds only when the whole text is parts joined by dots. A trailing dot fails, because another
// part must follow it.
bool ReadQualifiedIdentifier(std::string_view text, std::string& joined) {
  joined.clear();
  size_t pos = 0;
  std::string part;
  while (true) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (!ReadIdentifierPart(text, pos, part)) return false;
    joined += part;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) return true;
    if (text[pos] != '.') return false;
    joined += '.';
    ++pos;
  }
}

// Every character outside [A-Za-z0-9_.-] (a UTF-8 sequence counting as one)
// becomes "_"; a name that does not start with a letter or "_" gets one.
std::string Sanitise(std::string_view text) {
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '.' || c == '-') {
      name += static_cast<char>(c);
      continue;
    }
    name += '_';
    if (c >= 0xC0) {
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  if (name.empty() || (!IsAsciiLetter(static_cast<unsigned char>(name[0])) && name[0] != '_'))
    name.insert(name.begin(), '_');
  return name;
}

}  // namespace

// Quoted "My Table".[Col 1] is joined to My Table.Col 1 and becomes My_Table.Col_1. An expression
// such as count(*) stops being an identifier at the parenthesis, so the raw text is sanitised
// instead and gives count___.
std::string CSportsRecordWriter::ElementName(std::string_view columnName) {
  std::string joined;
  if (ReadQualifiedIdentifier(columnName, joined)) return Sanitise(joined);
  return Sanitise(columnName);
}

void CSportsRecordWriter::AppendEscaped(std::u16string& out, std::u16string_view text) {
  size_t clean = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char16_t* replacement = nullptr;
    switch (c) {
      case u'&': replacement = u"&amp;"; break;
      case u'<': replacement = u"&lt;"; break;
      case u'>': replacement = u"&gt;"; break;
      // An XML parser turns a literal CR into LF when it normalises line ends; the character
      // reference keeps it.
      case u'\r': replacement = u"&#13;"; break;
      case u'\t':
      case u'\n':
        continue;
      default:
        // Ordinary characters stay in the pending run; a control character ends the run and is
        // replaced by nothing.
        if (c >= 0x20) continue;
        replacement = u"";
        break;
    }
    out.append(text.substr(clean, i - clean));
    out.append(replacement);
    clean = i + 1;
  }
  out.append(text.substr(clean));
}

void CSportsRecordWriter::AppendEscapedUtf8(std::u16string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out.append(u"&amp;"); break;
        case '<': out.append(u"&lt;"); break;
        case '>': out.append(u"&gt;"); break;
        case '\r': out.append(u"&#13;"); break;
        default:
          if (c >= 0x20 || c == '\t' || c == '\n') out.push_back(static_cast<char16_t>(c));
          break;
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: its length from the lead byte, then checked.
    char32_t code = 0xFFFD;
    // Length 1 marks a bad lead byte: a stray continuation byte, C0 or C1 (overlong forms) or
    // anything above F4.
    size_t length = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    }
    bool valid = length > 1 && i + length <= size;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and codes past U+10FFFF. Two-byte sequences need no such
    // check, since a lead of C2 or more already gives at least 0x80.
    if (valid && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                  (length == 4 && (code < 0x10000 || code > 0x10FFFF))))
      valid = false;
    if (!valid) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte, not by the expected length, so valid text after a broken sequence
      // survives: E2 82 41 gives two U+FFFD and then A.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: 0x1F600 leaves 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
}

int CSportsRecordWriter::Write(sqlite3_stmt* statement, std::u16string& out) {
  const int columns = sqlite3_column_count(statement);
  std::vector<std::u16string> opening(static_cast<size_t>(columns));
  std::vector<std::u16string> closing(static_cast<size_t>(columns));
  std::vector<std::u16string> empty(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* raw = sqlite3_column_name(statement, i);
    const std::u16string name = sportsdb::ToUtf16(ElementName(raw ? raw : ""));
    opening[i] = u"<" + name + u">";
    closing[i] = u"</" + name + u">";
    empty[i] = u"<" + name + u"/>";
  }
  const size_t start = out.size();
  out.append(u"<Records>");
  bool any = false;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    any = true;
    out.append(u"<Record>");
    for (int i = 0; i < columns; ++i) {
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      // Must follow sqlite3_column_text, which may convert the value; the count is then that of
      // the UTF-8 text. NULL and the empty string both come out as an empty element.
      const int bytes = sqlite3_column_bytes(statement, i);
      if (!value || bytes == 0) {
        out.append(empty[i]);
        continue;
      }
      out.append(opening[i]);
      AppendEscapedUtf8(out, std::string_view(value, static_cast<size_t>(bytes)));
      out.append(closing[i]);
    }
    out.append(u"</Record>");
  }
  if (rc != SQLITE_DONE) {
    // Drops the partly written rows, so on failure the caller's string is as it was before the
    // call.
    out.resize(start);
    return rc;
  }
  if (any) {
    out.append(u"</Records>");
  } else {
    out.resize(start);
    out.append(u"<Records/>");
  }
  return rc;
}
