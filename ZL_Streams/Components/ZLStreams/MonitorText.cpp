#include "MonitorText.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <QRegularExpression>
#include <QStringList>

#include "platform/codepage.h"
#include "platform/conversions.h"
#include "platform/crt.h"

namespace {

constexpr size_t kStartBytesTextLimit = 511;

bool IsSeparator(char16_t c) {
  return c == u' ' || c == u',' || c == u';' || c == u':' || c == u'\t';
}

QRect FromEdges(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

int Bottom(const QRect& rect) { return rect.y() + rect.height(); }

}  // namespace

std::vector<BYTE> ParseStartBytes(std::u16string_view text) {
  text = text.substr(0, std::min(text.size(), kStartBytesTextLimit));
  std::vector<BYTE> bytes;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > at) {
      const std::u16string piece(text.substr(at, end - at));
      const LONG value = wcstol(piece.c_str(), nullptr, 10);
      bytes.push_back(static_cast<BYTE>(value & 0xFF));
    }
    at = end;
  }
  return bytes;
}

QString RenderMonitorBytes(std::span<const BYTE> bytes, std::span<const BYTE> startBytes,
                           bool hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()) * (hex ? 3 : 1));
  for (const BYTE byte : bytes) {
    if (std::find(startBytes.begin(), startBytes.end(), byte) != startBytes.end())
      text += QStringLiteral("\r\n");
    if (hex) {
      text += QLatin1Char(' ');
      text += QLatin1Char(kDigits[byte >> 4]);
      text += QLatin1Char(kDigits[byte & 0x0F]);
    } else if (byte == 0 || byte == 32 || byte == 255) {
      text += QLatin1Char('.');
    } else {
      text += QChar(static_cast<char16_t>(byte));
    }
  }
  return text;
}

QString AppendWithinLimit(const QString& current, const QString& added, int limit) {
  if (current.size() + added.size() < limit) return current + added;
  const qsizetype keep = (4 * static_cast<qsizetype>(limit) / 3) / 2;
  const QString joined = current + added;
  return joined.size() <= keep ? joined : joined.right(keep);
}

MonitorViews MonitorViewsLayout(const QRect& client, double ratio) {
  const int right = client.x() + client.width();
  const int bottom = Bottom(client);
  const double shared = client.height() - 40;
  const int receiveBottom = static_cast<int>(std::floor(shared * ratio + 35 - 2));
  const int sendTop = static_cast<int>(std::floor((bottom - 5) - shared * (1 - ratio) + 2));
  return {FromEdges(5, 35, right - 5, receiveBottom), FromEdges(5, sendTop, right - 5, bottom - 5)};
}

SplitterMove DragSplitter(const MonitorViews& views, int dy) {
  const int top = views.receive.y();
  const int sendBottom = Bottom(views.send);
  int boundary = Bottom(views.receive) + dy;
  SplitterMove move;
  if (boundary > sendBottom - 15) {
    boundary = sendBottom - 15;
    move.dragEnds = true;
  }
  if (boundary < top + 15) {
    boundary = top + 15;
    move.dragEnds = true;
  }
  const int left = views.receive.x();
  const int right = views.receive.x() + views.receive.width();
  move.views.receive = FromEdges(left, top, right, boundary);
  move.views.send = FromEdges(left, boundary + 4, right, sendBottom);
  return move;
}

double SplitterRatio(const MonitorViews& views, int clientHeight) {
  const int shared = clientHeight - 40;
  if (shared <= 0) return 0.5;
  return static_cast<double>(views.receive.height() + 2) / shared;
}

namespace {

constexpr int kEventValueLimit = 200;

// The natural size of an array element of plain data, 0 for elements that
// hold pointers.
ULONG PlainElementSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_DECIMAL:
      return 16;
    default:
      return 0;
  }
}

QString ArrayText(const VARIANT& value) {
  if (value.vt & VT_BYREF) return QString();
  SAFEARRAY* array = value.parray;
  if (!array) return QString();
  const VARTYPE type = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
  const ULONG size = PlainElementSize(type);
  if (size == 0 || SafeArrayGetElemsize(array) != size) return QString();
  ULONGLONG elements = array->cDims ? 1 : 0;
  for (USHORT d = 0; d < array->cDims; ++d) elements *= array->rgsabound[d].cElements;
  const ULONGLONG bytes = elements * size;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data)) || !data) return QString();
  QString text;
  if (size == 1) {
    const int count = static_cast<int>(std::min<ULONGLONG>(bytes, kEventValueLimit));
    std::u16string wide(static_cast<size_t>(count), u'\0');
    if (count > 0)
      MultiByteToWideChar(CP_ACP, 0, static_cast<LPCSTR>(data), count, wide.data(), count);
    text = QString::fromUtf16(wide.data(), count);
  } else {
    const ULONGLONG even = bytes & ~ULONGLONG{1};
    const int count = even >= 2 * kEventValueLimit ? kEventValueLimit : static_cast<int>(even / 2);
    text = QString::fromUtf16(static_cast<const char16_t*>(data), count);
  }
  SafeArrayUnaccessData(array);
  text.replace(QChar(u'\0'), QLatin1Char(' '));
  return text;
}

}  // namespace

QString EventValueText(const VARIANT& value) {
  if (value.vt & VT_ARRAY) return ArrayText(value);
  VARIANT text;
  VariantInit(&text);
  QString result;
  if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal)
    result = QString::fromUtf16(text.bstrVal, SysStringLen(text.bstrVal)).left(kEventValueLimit);
  VariantClear(&text);
  return result;
}

std::optional<std::pair<int, int>> ChangedBufferRows(long long offset, long long length, int rows) {
  if (rows <= 0 || length + kBufferRowChars <= 0) return std::nullopt;
  const long long steps = (length + kBufferRowChars - 1) / kBufferRowChars;
  const long long first = std::max<long long>(offset / kBufferRowChars, 0);
  const long long last =
      std::min<long long>((offset + steps * kBufferRowChars) / kBufferRowChars, rows - 1);
  if (first > last) return std::nullopt;
  return std::pair{static_cast<int>(first), static_cast<int>(last)};
}

bool AddEventRow(std::vector<EventRow>& rows, EventRow row) {
  rows.push_back(std::move(row));
  if (rows.size() <= kEventLogLimit) return false;
  rows.erase(rows.begin(), rows.begin() + kEventLogLimit / 2);
  return true;
}

std::vector<std::pair<QString, QString>> ParseCommandLines(const QString& text) {
  std::vector<std::pair<QString, QString>> params;
  static const QRegularExpression kLineBreaks(QStringLiteral("[\\r\\n]"));
  for (const QString& line : text.split(kLineBreaks, Qt::SkipEmptyParts)) {
    const QStringList pieces = line.split(QLatin1Char('='), Qt::SkipEmptyParts);
    if (pieces.size() == 2) params.emplace_back(pieces[0], pieces[1]);
  }
  return params;
}
