// The status and monitor texts of the stream events.
#include <gtest/gtest.h>

#include "StreamEventTexts.h"
#include "fake_clock.h"
#include "test_support.h"
#include "platform/errors.h"
#include "platform/unicode.h"

namespace {

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

TEST(StreamEventTexts, StatusTextIsContextCodeAndMessage) {
  const std::u16string message = platform::GetSystemMessageText(E_FAIL, 0x400);
  // The system message ends in two line-end characters that the status text leaves off; the check
  // keeps the subtraction below from wrapping.
  ASSERT_GE(message.size(), 2u);
  EXPECT_EQ(StreamStatusText(E_FAIL, u"Close"),
            u"Close : 0x80004005 : " + message.substr(0, message.size() - 2));
  // A code without a text ends after the prefix.
  EXPECT_EQ(Utf8(StreamStatusText(static_cast<HRESULT>(0x800A1234), u"Open")),
            "Open : 0x800a1234 : ");
  // The code is padded with blanks to eight places, so 1 gets seven of them.
  EXPECT_EQ(Utf8(StreamStatusText(1, u"WriteData")).rfind("WriteData : 0x       1 : ", 0), 0u);
}

TEST(StreamEventTexts, MonitorStampIsMonthDayTimeAndMilliseconds) {
  // Both zone and clock are fixed, so local time is known; day 5 and 45 ms show the zero padding.
  platform::test::ScopedEnv zone("TZ", "UTC0");
  platform::test::ScopedFakeClock clock(2005, 1, 5, 9, 3, 7, 45);
  EXPECT_EQ(Utf8(StreamMonitorTimeStamp()), "Jan 05 09:03:07.045");
}

}  // namespace
