// The stream monitor's text rules: start bytes, rendering, trimming, and the
// monitor page's views and splitter.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "MonitorText.h"
#include "platform/variant.h"

namespace {

TEST(MonitorTextTest, StartBytesAreReadAsTheRuntimeReadsNumbers) {
  struct Case {
    std::u16string text;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {u"13,, 22;x", {13, 22, 0}}, {u"256", {0}},     {u"-1", {255}},
      {u" 7 :9\t", {7, 9}},        {u"", {}},         {u"+5x", {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStartBytes(c.text), c.bytes);

  std::u16string long_;
  for (int i = 0; i < 300; ++i) long_ += u"1 ";
  // 511 characters hold 256 pieces "1".
  EXPECT_EQ(ParseStartBytes(long_).size(), 256u);
}

TEST(MonitorTextTest, BytesRenderAsTextOrHexWithStartBytesOnNewLines) {
  const std::vector<BYTE> start{13, 22};
  struct Case {
    std::vector<BYTE> bytes;
    std::vector<BYTE> start;
    bool hex;
    QString text;
  };
  const Case cases[] = {
      {{65, 13, 66}, start, false, QStringLiteral("A\r\n\rB")},
      {{0x16, 0x41}, start, true, QStringLiteral("\r\n 16 41")},
      {{0x20, 0x00, 0xFF}, start, false, QStringLiteral("...")},
      {{0x0D}, {}, true, QStringLiteral(" 0d")},
      {{0xE9}, {}, false, QString(QChar(0xE9))},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderMonitorBytes(c.bytes, c.start, c.hex), c.text);
}

TEST(MonitorTextTest, AViewKeepsTwoThirdsOfItsLimitWhenItWouldReachIt) {
  const QString old25(25, QLatin1Char('a'));
  const QString new10(10, QLatin1Char('b'));
  EXPECT_EQ(AppendWithinLimit(old25, new10, 30), (old25 + new10).right(20));
  const QString old19(19, QLatin1Char('a'));
  EXPECT_EQ(AppendWithinLimit(old19, new10, 30), old19 + new10);
  EXPECT_EQ(AppendWithinLimit(QString(), QString(40, QLatin1Char('c')), 30).size(), 20);
}

TEST(MonitorTextTest, ViewsShareTheHeightByTheRatioAndTheSplitterStopsShortOfTheEnds) {
  const QRect client(0, 0, 400, 240);
  const MonitorViews views = MonitorViewsLayout(client, 0.5);
  EXPECT_EQ(views.receive, QRect(QPoint(5, 35), QPoint(394, 132)));  // bottom edge 133
  EXPECT_EQ(views.send, QRect(QPoint(5, 137), QPoint(394, 234)));    // 137 to 235

  const SplitterMove down = DragSplitter(views, 20);
  EXPECT_FALSE(down.dragEnds);
  EXPECT_EQ(down.views.receive.y() + down.views.receive.height(), 153);
  EXPECT_EQ(down.views.send.y(), 157);

  const SplitterMove far = DragSplitter(views, 500);
  EXPECT_TRUE(far.dragEnds);
  EXPECT_EQ(far.views.receive.y() + far.views.receive.height(), 235 - 15);
  const SplitterMove up = DragSplitter(views, -500);
  EXPECT_TRUE(up.dragEnds);
  EXPECT_EQ(up.views.receive.y() + up.views.receive.height(), 35 + 15);

  EXPECT_DOUBLE_EQ(SplitterRatio(down.views, 240), (118.0 + 2) / 200);
}

platform::Variant ArrayOf(VARTYPE type, ULONG count, const void* data, ULONG size) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, count);
  if (array && data) {
    void* target = nullptr;
    SafeArrayAccessData(array, &target);
    std::memcpy(target, data, size);
    SafeArrayUnaccessData(array);
  }
  value.vt = static_cast<VARTYPE>(VT_ARRAY | type);
  value.parray = array;
  return value;
}

TEST(MonitorTextTest, EventValuesShowPlainDataAndNeverPointers) {
  const char bytes[] = {'A', 0, 'B'};
  EXPECT_EQ(EventValueText(ArrayOf(VT_UI1, 3, bytes, 3)), QStringLiteral("A B"));
  const char16_t wide[] = u"hi";
  EXPECT_EQ(EventValueText(ArrayOf(VT_UI2, 2, wide, 4)), QStringLiteral("hi"));
  std::u16string longText(300, u'w');
  EXPECT_EQ(EventValueText(ArrayOf(VT_UI2, 300, longText.data(), 600)).size(), 200);
  // Strings, variants and objects are pointers: nothing of them is shown.
  EXPECT_EQ(EventValueText(ArrayOf(VT_BSTR, 2, nullptr, 0)), QString());
  EXPECT_EQ(EventValueText(ArrayOf(VT_VARIANT, 2, nullptr, 0)), QString());
  EXPECT_EQ(EventValueText(platform::Variant(LONG{5})), QStringLiteral("5"));
  EXPECT_EQ(EventValueText(platform::Variant(std::u16string(250, u'x').c_str())).size(), 200);
  EXPECT_EQ(EventValueText(platform::Variant()), QString());
}

TEST(MonitorTextTest, TheEventLogDropsItsOlderHalfPast1024Rows) {
  std::vector<EventRow> rows;
  for (int i = 1; i <= 1024; ++i) EXPECT_FALSE(AddEventRow(rows, {QString::number(i), {}, {}}));
  EXPECT_TRUE(AddEventRow(rows, {QStringLiteral("1025"), {}, {}}));
  ASSERT_EQ(rows.size(), 513u);
  EXPECT_EQ(rows.front().number, QStringLiteral("513"));
  EXPECT_EQ(rows.back().number, QStringLiteral("1025"));
}

TEST(MonitorTextTest, ABufferChangeRedrawsItsRowsOnceWithinTheView) {
  struct Case {
    long long offset, length;
    int rows;
    std::optional<std::pair<int, int>> redrawn;
  };
  const Case cases[] = {
      {5, 10, 3, std::pair{0, 1}},
      {0, 10, 3, std::pair{0, 1}},  // a change ending on a row's start redraws that row
      {0, 0, 3, std::pair{0, 0}},
      {20, 100, 3, std::pair{2, 2}},
      {-5, 30, 3, std::pair{0, 2}},
      {-100, 10, 3, std::nullopt},
      {30, 5, 3, std::nullopt},
      {0, -11, 3, std::nullopt},
      {0, 10, 0, std::nullopt},
      // What 32-bit arithmetic would overflow, or loop on for ever.
      {2147483000, 2147483000, 3, std::nullopt},
      {0, 2147483647, 5, std::pair{0, 4}},
      {-2147483647 - 1, 2147483647, 5, std::pair{0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangedBufferRows(c.offset, c.length, c.rows), c.redrawn)
        << c.offset << " " << c.length << " " << c.rows;
  }
}

TEST(MonitorTextTest, CommandLinesGiveExactlyTwoPiecesAndAreNotTrimmed) {
  using Params = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(ParseCommandLines(QStringLiteral("Text=Hello\r\n\r\nBad\nA=B=C\r==x==\n y = z ")),
            (Params{{QStringLiteral("Text"), QStringLiteral("Hello")},
                    {QStringLiteral(" y "), QStringLiteral(" z ")}}));
  EXPECT_EQ(ParseCommandLines(QStringLiteral("Key==Value")),
            (Params{{QStringLiteral("Key"), QStringLiteral("Value")}}));
  EXPECT_TRUE(ParseCommandLines(QString()).empty());
}

}  // namespace
