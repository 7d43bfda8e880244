// The stream monitor's rules as pure functions: which bytes start a new
// line, how monitored bytes read as text or hexadecimal, how a view keeps
// its text within its limit, and where the two views of the monitor page and
// the splitter between them go.
#pragma once

#include <QRect>
#include <QString>

#include <span>
#include <utility>
#include <string_view>
#include <optional>
#include <vector>

#include "platform/oleauto.h"
#include "platform/types.h"

// The start bytes an edit's text names: at most the first 511 characters,
// split at blanks, ",", ";", ":" and tabs, each piece read as a decimal
// number the way wcstol reads it (no digits: 0) and cut to its low byte.
std::vector<BYTE> ParseStartBytes(std::u16string_view text);

// The text of `bytes` for a view: "\r\n" before every start byte, then the
// byte as " %2.2x" (hexadecimal) or as the character of that code, with 0,
// 32 and 255 shown as ".".
QString RenderMonitorBytes(std::span<const BYTE> bytes, std::span<const BYTE> startBytes, bool hex);

// A view's text after `added` arrives: appended while the two stay below
// `limit`, else the last ⌊⌊4 × limit / 3⌋ / 2⌋ characters of the two joined.
QString AppendWithinLimit(const QString& current, const QString& added, int limit);

// The views' limit: the edit control's own default.
inline constexpr int kMonitorViewLimit = 30000;

struct MonitorViews {
  QRect receive;
  QRect send;
};

// The receive view above the send view, sharing H − 40 pixels of the client
// rectangle by `ratio` with a 4-pixel gap.
MonitorViews MonitorViewsLayout(const QRect& client, double ratio);

struct SplitterMove {
  MonitorViews views;
  bool dragEnds = false;  // a clamp was reached
};

// A drag that moved the mouse `dy` pixels: the boundary moves as far,
// stopping 15 pixels from either end (which ends the drag).
SplitterMove DragSplitter(const MonitorViews& views, int dy);

// The ratio a layout keeps after the operator moved the boundary.
double SplitterRatio(const MonitorViews& views, int clientHeight);

// ---- The events page ---------------------------------------------------------------------
// A value as the events page shows it, at most 200 characters: an array of
// one-byte elements as ANSI text, any other array of plain data as wide
// characters, NULs as blanks, anything else through the variant conversion.
// An array whose elements hold pointers (strings, variants, objects,
// records, references) or whose element size is not its type's shows
// nothing.
QString EventValueText(const VARIANT& value);

struct EventRow {
  QString number;
  QString name;
  QString parameters;
};

// The log never holds more than 1,024 rows: past that the first 512 go.
// True when rows were dropped.
bool AddEventRow(std::vector<EventRow>& rows, EventRow row);

inline constexpr size_t kEventLogLimit = 1024;

// ---- The buffer pages ----------------------------------------------------------------
// The rows of ten characters that a buffer change of `length` characters at
// `offset` redraws: those of the offsets offset, offset + 10, ... below
// offset + length + 10 (so a change that ends on a row's start redraws that
// row too), in 64 bits and clamped to the `rows` of the view; nothing when
// the range lies outside it. First and last row, inclusive.
std::optional<std::pair<int, int>> ChangedBufferRows(long long offset, long long length, int rows);

inline constexpr int kBufferRowChars = 10;

// ---- The send-command page ------------------------------------------------------------
// The "name=value" lines of the send-command page: split at every CR and
// LF, each line at every "=", empty pieces dropped; a line of other than
// exactly two pieces is ignored. Nothing is trimmed.
std::vector<std::pair<QString, QString>> ParseCommandLines(const QString& text);
