#include "MonitorText.h"

#include <algorithm>
#include <cmath>
#include <string>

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
