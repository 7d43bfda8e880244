// The serial stream's rules that need no device, one table each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComPortRules.h"
#include "platform/variant.h"

namespace {

// Besides the name, a case holds the variant type expected after the call, because ComPortName may
// rewrite the variant it is given.
struct PortCase {
  const char* label;
  platform::Variant port;
  std::u16string name;
  VARTYPE typeAfter;
};

// VT_I4 and VT_BSTR ports keep their type. Other convertible types become VT_I4 in the caller's
// variant, and the name is built from that number.
TEST(ComPortName, FollowsTheStoredValueAndConvertsOthersInPlace) {
  std::vector<PortCase> cases;
  cases.push_back({"I4 3", platform::Variant(static_cast<LONG>(3)), u"COM3", VT_I4});
  cases.push_back({"string COM12", platform::Variant(u"COM12"), u"COM12", VT_BSTR});
  // A text is taken as it stands: "7" gets no COM prefix, while the number 7 would give COM7.
  cases.push_back({"string 7", platform::Variant(u"7"), u"7", VT_BSTR});
  cases.push_back({"I2 5", platform::Variant(static_cast<SHORT>(5)), u"COM5", VT_I4});
  // An empty variant converts to 0, so it yields a name and not a failure.
  cases.push_back({"empty", platform::Variant(), u"COM0", VT_I4});
  // The conversion rounds to the nearest number, so 4.6 gives 5 where truncation would give 4.
  cases.push_back({"R8 4.6", platform::Variant(4.6), u"COM5", VT_I4});
  // A null object cannot be turned into a number: the name comes back empty and the variant keeps
  // its type.
  platform::Variant nullObject;
  nullObject.vt = VT_DISPATCH;
  nullObject.pdispVal = nullptr;
  cases.push_back({"null dispatch", std::move(nullObject), u"", VT_DISPATCH});
  // A non-const reference, so that the type check sees the conversion made in the stored variant.
  for (PortCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ComPortName(c.port), c.name);
    EXPECT_EQ(c.port.vt, c.typeAfter);
  }
  // The table compares only the type after the call. This checks that the converted variant also
  // carries the number.
  platform::Variant shortFive(static_cast<SHORT>(5));
  ComPortName(shortFive);
  EXPECT_EQ(shortFive.lVal, 5);
}

// Parity and stop bits are codes that get looked up, while data bits are printed as given. Stop
// bits 0, 1 and 2 read 1, 1.5 and 2. A code without a text leaves its place empty but keeps the
// commas, so parity 7 gives "9600,,8,1".
TEST(ComConfigurationText, NamesParityAndStopBitsAndLeavesUnknownOnesEmpty) {
  struct Case {
    LONG parity, dataBits, stopBits;
    std::u16string text;
  };
  const Case cases[] = {
      {0, 8, 0, u"COM1 - 9600,None,8,1"},
      {7, 8, 0, u"COM1 - 9600,,8,1"},
      {0, 8, 1, u"COM1 - 9600,None,8,1.5"},
      {3, 7, 2, u"COM1 - 9600,Mark,7,2"},
      {1, 8, 5, u"COM1 - 9600,Odd,8,"},
      {4, 5, 0, u"COM1 - 9600,Space,5,1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComConfigurationText(u"COM1", 9600, c.parity, c.dataBits, c.stopBits), c.text);
  }
}

// The order is the function's own and not that of the bits: CE_FRAME (0x8) comes before CE_OVERRUN
// (0x2). Flags without a name of their own add one closing "unknown" text, as CE_RXOVER does in
// the last row, and that text stands alone for CE_BREAK.
TEST(ComErrorText, JoinsTheKnownFlagsInOrder) {
  const std::pair<DWORD, std::u16string> cases[] = {
      {0, u"NULL Error"},
      {CE_FRAME | CE_OVERRUN, u"CE_FRAME and CE_OVERRUN"},
      {CE_RXPARITY, u"CE_RXPARITY"},
      {CE_BREAK, u"EV_ERR Unknown EvtMask"},
      {CE_FRAME | CE_RXPARITY | CE_RXOVER, u"CE_FRAME and CE_RXPARITY and EV_ERR Unknown EvtMask"},
  };
  for (const auto& [flags, text] : cases) EXPECT_EQ(ComErrorText(flags), text) << flags;
}

// The first argument says which events happened and the second gives the line levels. The mask
// picks the texts, and the level decides between 1 with On and 0 with Off.
TEST(ModemLineTexts, OneTextPerEventInTheFixedOrder) {
  using Texts = std::vector<std::u16string>;
  EXPECT_EQ(ModemLineTexts(EV_CTS, 0x10), Texts{u"EV_CTS1: Clear To Send On"});
  EXPECT_EQ(ModemLineTexts(EV_DSR | EV_BREAK, 0),
            (Texts{u"EV_DSR0: Data Set Ready Off", u"EV_BREAK: Break event"}));
  // The mask holds the four line events and the break, and the status has all four lines on. Ring
  // is listed before RLSD although its event bit is the higher one.
  EXPECT_EQ(ModemLineTexts(0x1F8 & ~EV_ERR, 0xF0),
            (Texts{u"EV_CTS1: Clear To Send On", u"EV_DSR1: Data Set Ready On",
                   u"EV_RING1: Ring On", u"EV_RLSD1: Receive Line Signal Detect On",
                   u"EV_BREAK: Break event"}));
  // CTS is on in the status but not in the mask, so it adds no text, and the two lines asked about
  // read as off.
  EXPECT_EQ(ModemLineTexts(EV_RING | EV_RLSD, MS_CTS_ON),
            (Texts{u"EV_RING0: Ring Off", u"EV_RLSD0: Receive Line Signal Detect Off"}));
  EXPECT_TRUE(ModemLineTexts(EV_RXCHAR, 0xF0).empty());
  // A break has no level to look up, so the modem status is needed only once a line event joins
  // the mask.
  EXPECT_FALSE(MaskNeedsModemStatus(EV_BREAK));
  EXPECT_TRUE(MaskNeedsModemStatus(EV_BREAK | EV_RING));
}

// Times in ms from the start of the read.
TEST(ComReadRule, CompletesAsADeviceReadWould) {
  // Left gives the milliseconds until the read completes: 0 means it is complete, and INFINITE
  // that no limit applies yet.
  struct Case {
    const char* label;
    COMMTIMEOUTS timeouts;
    DWORD wanted;
    DWORD got;
    ULONGLONG now;
    ULONGLONG lastByte;
    DWORD left;
  };
  // The total is multiplier times wanted plus constant, and the nearer limit wins. First row: the
  // total leaves 50 - 10 = 40, the interval 10 + 50 - 10 = 50, so 40. "interval running": 100 + 20
  // - 105 = 15. "interval before a byte": the interval starts with the first byte, so there is no
  // limit. "multiplier": 10 * 4 + 5 - 30 = 15, using the 4 wanted bytes and not the 1 received.
  const Case cases[] = {
      // 50/0/50, 10 wanted, 4 bytes at 10 ms then nothing: ends at the total.
      {"total before interval", {50, 0, 50, 0, 0}, 10, 4, 10, 10, 40},
      {"at the total", {50, 0, 50, 0, 0}, 10, 4, 50, 10, 0},
      {"nothing yet", {50, 0, 50, 0, 0}, 10, 0, 0, 0, 50},
      // 0/0/0: waits for every byte, without limit.
      {"no time-outs, 3 of 4", {0, 0, 0, 0, 0}, 4, 3, 1000, 900, INFINITE},
      {"no time-outs, all", {0, 0, 0, 0, 0}, 4, 4, 1000, 900, 0},
      // MAXDWORD/0/0: at once.
      {"at once", {MAXDWORD, 0, 0, 0, 0}, 10, 0, 0, 0, 0},
      // 20/0/0: 20 ms after the last byte.
      {"interval running", {20, 0, 0, 0, 0}, 10, 3, 105, 100, 15},
      {"interval passed", {20, 0, 0, 0, 0}, 10, 3, 120, 100, 0},
      {"interval before a byte", {20, 0, 0, 0, 0}, 10, 0, 500, 0, INFINITE},
      // The total counts the wanted bytes.
      {"multiplier", {0, 10, 5, 0, 0}, 4, 1, 30, 20, 15},
      // MAXDWORD/MAXDWORD/c: the first bytes, or c.
      {"first bytes", {MAXDWORD, MAXDWORD, 100, 0, 0}, 10, 1, 5, 5, 0},
      {"first bytes, none", {MAXDWORD, MAXDWORD, 100, 0, 0}, 10, 0, 40, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The last argument is the start of the read. With 0, the times in the table count directly
    // from it.
    const ComReadRule rule(c.timeouts, c.wanted, 0);
    EXPECT_EQ(rule.Left(c.got, c.now, c.lastByte), c.left);
  }
}

}  // namespace
