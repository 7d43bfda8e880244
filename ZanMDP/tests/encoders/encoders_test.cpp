// The encoders on an output whose port is never opened: what they leave in
// the drivers' pending and sent bytes, and which events they signal.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CZanMdpOutput.h"
#include "MdpCharacterTables.h"
#include "MdpFonts.h"
#include "MdpTennis.h"
#include "mdp_frame_reader.h"
#include "platform/sync.h"

namespace {

using zanmdp::test::Hex;

// The zero timeout makes this a poll rather than a wait. A successful check also consumes the
// signal of the events used here, so a second check is false until something signals again. A test
// that expects an event from one particular call has to clear earlier signals first.
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Every test gets a fresh output, so drivers declared in one test do not reach the next. Position
// 0 of a driver is its header byte and positions 1 to GetColumns() are its columns, so ranges
// below start at 0 when the header matters and at 1 when it does not.
class Encoders : public ::testing::Test {
 protected:
  // Gives a copy as of this call, so later writes do not show in it and a new call is needed after
  // each change. The driver must be declared, because FindNode gives -1 for an unknown number and
  // that would be passed on as the index.
  CZanMdpNode Node(int driver) const {
    return output_.GetNodeSnapshot(output_.FindNode(driver));
  }
  // Pending (or Sent) bytes of positions from..to as "06 5B ...".
  std::string Pending(int driver, int from, int to) const { return Bytes(driver, from, to, false); }
  std::string Sent(int driver, int from, int to) const { return Bytes(driver, from, to, true); }
  // Both ends of the range are included. One snapshot serves the whole range, so the bytes belong
  // together even if the node is written to meanwhile.
  std::string Bytes(int driver, int from, int to, bool sent) const {
    const CZanMdpNode node = Node(driver);
    std::string bytes;
    for (int p = from; p <= to; ++p)
      bytes += static_cast<char>(sent ? node.GetSent(p) : node.GetPending(p));
    return Hex(bytes);
  }
  // Every pending column of a driver, for "nothing else written".
  std::string Columns(int driver) const { return Pending(driver, 1, Node(driver).GetColumns()); }
  // The results are dropped on purpose: polling is what takes away signals left by the setup
  // calls.
  void ClearEvents() {
    Signalled(output_.GetRefreshEvent());
    Signalled(output_.GetRefreshAllEvent());
  }

  CZanMdpOutput output_;
};

std::string Blank(int columns) { return Hex(std::string(static_cast<size_t>(columns), '\0')); }

// Columns from..to of a blank driver of `columns` columns replaced by `bytes`.
std::string BlankWith(int columns, int from, const std::string& bytes) {
  // Columns count from 1 and string offsets from 0, hence from - 1: two bytes at column 31 of 32
  // fill offsets 30 and 31. The bytes must end within the columns, since replace would otherwise
  // lengthen the string. Bytes that contain a zero need a std::string with an explicit length,
  // because a plain literal ends at its first zero.
  std::string all(static_cast<size_t>(columns), '\0');
  all.replace(static_cast<size_t>(from - 1), bytes.size(), bytes);
  return Hex(all);
}

// ---- Drivers ------------------------------------------------------------------------------

TEST_F(Encoders, DeclaredDriversStartBlankWithTheDefaultHeaderAndColours) {
  ASSERT_EQ(output_.AddDrivers(5, 2, 32, 0), MDP_OK);
  ASSERT_EQ(output_.GetNodeCount(), 2);
  for (int driver : {5, 6}) {
    const CZanMdpNode node = Node(driver);
    EXPECT_EQ(node.GetColumns(), 32);
    EXPECT_EQ(node.GetFixBoundary(), 0);
    // Sent and pending start with the same header and the same blank columns, so a new driver has
    // nothing to send, which the IsChanged check below confirms.
    EXPECT_EQ(Sent(driver, 0, 0), "22");
    EXPECT_EQ(Pending(driver, 0, 0), "22");
    EXPECT_EQ(Columns(driver), Blank(32));
    EXPECT_EQ(Sent(driver, 1, 32), Blank(32));
    for (int p = 0; p <= 32; ++p) EXPECT_EQ(node.GetColor(p), 0xE0) << p;
    EXPECT_EQ(node.IsChanged(), 0);
  }
  // The range 6 to 7 overlaps the declared 6. It is refused as a whole: 7 was free, yet it must
  // not have been declared on the way.
  EXPECT_EQ(output_.AddDrivers(6, 2, 16, 0), MDP_DRIVER_TAKEN);
  EXPECT_EQ(output_.FindNode(7), -1);
  EXPECT_EQ(output_.GetNodeCount(), 2);
  // The boundary flag is a flag whatever the value passed.
  ASSERT_EQ(output_.AddDrivers(8, 1, 16, 5), MDP_OK);
  EXPECT_EQ(Node(8).GetFixBoundary(), 1);
}

TEST_F(Encoders, DriverNumbersOutsideTheFrameRangeAreRefused) {
  // The cases are zero, a range ending at 240, one ending at 249, an empty range, a negative
  // start, and a count so large that first + count would overflow an int. The range check has to
  // cope with the last one without computing that sum in an int.
  struct Case { int first, count; } cases[] = {{0, 1}, {239, 2}, {230, 20}, {1, 0}, {-5, 10},
                                               {1, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(output_.AddDrivers(c.first, c.count, 16, 0), MDP_BAD_VALUE) << c.first << "," << c.count;
  }
  // No refused range may leave its valid part behind: {239, 2} starts with a legal number, yet
  // nothing was declared. The next call shows that 239 alone is accepted, so it is the upper
  // limit.
  EXPECT_EQ(output_.GetNodeCount(), 0);
  EXPECT_EQ(output_.AddDrivers(239, 1, 16, 0), MDP_OK);
}

TEST_F(Encoders, DriverRangesFollowDeclarationOrder) {
  for (int driver : {9, 3, 7}) ASSERT_EQ(output_.AddDrivers(driver, 1, 16, 0), MDP_OK);
  for (int driver : {9, 3, 7}) {
    // Lit columns and a changed header make both effects of SetDriverOff visible. On blank drivers
    // with the default header the test would pass even if nothing happened.
    ASSERT_EQ(output_.SetColumn(driver, 1, 16, 1), MDP_OK);
    ASSERT_EQ(output_.SetDimming(driver, 1, 5), MDP_OK);
  }
  const std::string lit = Hex(std::string(16, '\xFF'));
  ClearEvents();
  // 3 and the node declared after it (7), not 3 and 4.
  EXPECT_EQ(output_.SetDriverOff(3, 2), MDP_OK);
  EXPECT_TRUE(Signalled(output_.GetRefreshEvent()));
  // Switching a driver off blanks its columns and also puts the header back from 3E to the default
  // 22. Driver 9 was declared before 3, so it keeps both.
  EXPECT_EQ(Pending(3, 0, 16), "22 " + Blank(16));
  EXPECT_EQ(Pending(7, 0, 16), "22 " + Blank(16));
  EXPECT_EQ(Pending(9, 0, 16), "3E " + lit);

  // A count past the end stops there; an undeclared first driver is 30.
  EXPECT_EQ(output_.SetDriverOff(9, 10), MDP_OK);
  EXPECT_EQ(Pending(9, 0, 16), "22 " + Blank(16));
  EXPECT_EQ(output_.SetDriverOff(4, 1), MDP_NO_DRIVER);
}

// In contrast to SetDriverOff, the calls for all drivers change only columns 1 and up. The dimmed
// header 3E and the held header 02 therefore have to survive both off and on.
TEST_F(Encoders, AllDriversOffClearsColumnsAndKeepsHeaders) {
  ASSERT_EQ(output_.AddDrivers(1, 2, 16, 0), MDP_OK);
  ASSERT_EQ(output_.SetDimming(1, 1, 5), MDP_OK);
  ASSERT_EQ(output_.SetHold(2, 1, 1), MDP_OK);
  // Twenty digits overfill the 16 columns of driver 1, so the last four land on driver 2 and both
  // drivers have something to clear.
  ASSERT_EQ(output_.SetDigitString(1, 1, "88888888888888888888"), MDP_OK);
  ClearEvents();
  EXPECT_EQ(output_.SetAllDriversOff(), MDP_OK);
  EXPECT_TRUE(Signalled(output_.GetRefreshEvent()));
  EXPECT_EQ(Pending(1, 0, 16), "3E " + Blank(16));
  EXPECT_EQ(Pending(2, 0, 16), "02 " + Blank(16));
  EXPECT_EQ(output_.SetAllDriversOn(), MDP_OK);
  EXPECT_EQ(Pending(2, 0, 16), "02 " + Hex(std::string(16, '\xFF')));
}

// ---- Digits and segments ------------------------------------------------------------------

TEST_F(Encoders, DigitsShowTheSevenSegmentTable) {
  // Bit 0 to bit 6 are the segments of a digit; bit 7 is not used by any entry. Some patterns
  // occur twice, such as 3F for 0 and O or 6D for 5 and S, which matters when a pattern is decoded
  // back to a character.
  const std::map<char, int> lit = {
      {'0', 0x3F}, {'1', 0x06}, {'2', 0x5B}, {'3', 0x4F}, {'4', 0x66}, {'5', 0x6D}, {'6', 0x7D},
      {'7', 0x07}, {'8', 0x7F}, {'9', 0x67}, {'A', 0x77}, {'B', 0x7C}, {'C', 0x39}, {'D', 0x5E},
      {'E', 0x79}, {'F', 0x71}, {'H', 0x76}, {'I', 0x06}, {'J', 0x0E}, {'L', 0x38}, {'N', 0x37},
      {'O', 0x3F}, {'P', 0x73}, {'R', 0x50}, {'S', 0x6D}, {'T', 0x78}, {'U', 0x3E}, {'Y', 0x6E}};
  ASSERT_EQ(output_.AddDrivers(1, 1, 16, 0), MDP_OK);
  // Codes 32 to 95 cover the space, the punctuation, the digits and the capitals. A code missing
  // from the map must give a blank column, and since the same column is reused, a leftover of the
  // previous character would show up.
  for (int c = 32; c <= 95; ++c) {
    ASSERT_EQ(output_.SetDigit(1, 3, static_cast<char>(c), 0), MDP_OK);
    const auto entry = lit.find(static_cast<char>(c));
    EXPECT_EQ(Node(1).GetPending(3), entry == lit.end() ? 0 : entry->second) << c;
  }
  // Small letters show as their capitals: a gives 77 like A, and z is blank because Z has no
  // pattern. The other codes lie outside the letters, among them \xC0, which is negative where
  // char is signed and must not be used as a table index unchecked.
  struct Case {
    char character;
    int expected;
  } cases[] = {{'a', 0x77}, {'s', 0x6D}, {'z', 0x00}, {'`', 0}, {'{', 0},  {'|', 0}, {'}', 0},
               {'~', 0},    {'\x7F', 0}, {'\xC0', 0}, {'\x05', 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(output_.SetDigit(1, 3, c.character, 0), MDP_OK);
    EXPECT_EQ(Node(1).GetPending(3), c.expected) << static_cast<int>(c.character);
  }
}

TEST_F(Encoders, ALampSetBeforeADigitInTheSameColumnSurvives) {
  ASSERT_EQ(output_.AddDrivers(1, 1, 16, 0), MDP_OK);
  // Segment 7 is bit 80, which the digit patterns never touch. A character without a pattern then
  // leaves 80 alone, and the 8 adds 7F to make FF.
  ASSERT_EQ(output_.SetSegment(1, 4, 7, 1), MDP_OK);
  ASSERT_EQ(output_.SetDigit(1, 4, '\x1F', 1), MDP_OK);
  EXPECT_EQ(Pending(1, 4, 4), "80");
  ASSERT_EQ(output_.SetDigit(1, 4, '8', 1), MDP_OK);
  EXPECT_EQ(Pending(1, 4, 4), "FF");
  // Nothing was sent: the lamp lives in the pending byte only.
  EXPECT_EQ(Sent(1, 4, 4), "00");
  // Two segments of one column before a send: both stay.
  ASSERT_EQ(output_.SetSegment(1, 5, 0, 1), MDP_OK);
  ASSERT_EQ(output_.SetSegment(1, 5, 3, 1), MDP_OK);
  // Segments 0 and 3 make 01 + 08 = 09, and clearing segment 0 leaves 08. This works only if each
  // change starts from the pending byte; starting from the sent byte, still 00, would lose the
  // earlier change.
  ASSERT_EQ(output_.SetSegment(1, 5, 0, 0), MDP_OK);
  EXPECT_EQ(Pending(1, 5, 5), "08");
  EXPECT_EQ(output_.SetSegment(1, 17, 0, 1), MDP_BAD_COLUMN);
  EXPECT_EQ(output_.SetSegment(2, 1, 0, 1), MDP_NO_DRIVER);
}

// Four digits start at column 31 of 32, so 1 and 2 fit on driver 5. With boundary 0 the digits 3
// and 4 continue at column 1 of driver 6, and with boundary 1 they are dropped, still with MDP_OK.
TEST_F(Encoders, DigitStringsFlowIntoTheNextDeclaredDriver) {
  struct Case {
    int boundary;
    std::string driver5, driver6;
  } cases[] = {
      {0, BlankWith(32, 31, "\x06\x5B"), BlankWith(32, 1, "\x4F\x66")},
      {1, BlankWith(32, 31, "\x06\x5B"), Blank(32)},
  };
  for (const Case& c : cases) {
    CZanMdpOutput output;
    ASSERT_EQ(output.AddDrivers(5, 2, 32, c.boundary), MDP_OK);
    // Declaring drivers may already have signalled the event, so it is emptied before the call
    // under test.
    Signalled(output.GetRefreshEvent());
    EXPECT_EQ(output.SetDigitString(5, 31, "1234"), MDP_OK);
    EXPECT_TRUE(Signalled(output.GetRefreshEvent()));
    // The check before this one consumed the signal, so the event must now be quiet even though
    // two drivers were written.
    EXPECT_FALSE(Signalled(output.GetRefreshEvent())) << "one signal per string";
    std::string five, six;
    for (int p = 1; p <= 32; ++p) {
      five += static_cast<char>(output.GetNodeSnapshot(0).GetPending(p));
      six += static_cast<char>(output.GetNodeSnapshot(1).GetPending(p));
    }
    EXPECT_EQ(Hex(five), c.driver5) << c.boundary;
    EXPECT_EQ(Hex(six), c.driver6) << c.boundary;
  }
}

TEST_F(Encoders, DigitStringsEndsAndRefusals) {
  ASSERT_EQ(output_.AddDrivers(9, 1, 16, 0), MDP_OK);
  ASSERT_EQ(output_.AddDrivers(3, 1, 16, 0), MDP_OK);
  // Declaration order, not driver number + 1.
  EXPECT_EQ(output_.SetDigitString(9, 16, "12"), MDP_OK);
  EXPECT_EQ(Pending(9, 16, 16), "06");
  EXPECT_EQ(Pending(3, 1, 1), "5B");
  // Longer than every driver left: cut at the last one.
  EXPECT_EQ(output_.SetDigitString(3, 15, "888"), MDP_OK);
  EXPECT_EQ(Pending(3, 15, 16), "7F 7F");
  EXPECT_EQ(output_.SetDigitString(3, 17, "1"), MDP_BAD_COLUMN);
  EXPECT_EQ(output_.SetDigitString(8, 1, "1"), MDP_NO_DRIVER);
}

// ---- Alphanumerics ------------------------------------------------------------------------

TEST_F(Encoders, AlphanumericsUseFiveColumnCells) {
  ASSERT_EQ(output_.AddDrivers(1, 1, 16, 0), MDP_OK);
  // Cells start at columns 1, 6, 11 and so on, so column 2 is refused. Column 16 is a valid cell
  // start, but the cell would run to column 20 of a 16-column driver: the call answers MDP_OK and
  // draws nothing. Column 21 is a cell start too, but it lies past the driver and is refused.
  EXPECT_EQ(output_.SetAlpha(1, 2, 'A', 1), MDP_BAD_COLUMN);
  EXPECT_EQ(output_.SetAlpha(1, 16, 'A', 1), MDP_OK);
  EXPECT_EQ(Columns(1), Blank(16));
  EXPECT_EQ(output_.SetAlpha(1, 11, 'A', 1), MDP_OK);
  EXPECT_EQ(Pending(1, 11, 15), "7C 0A 09 0A 7C");
  EXPECT_EQ(output_.SetAlpha(1, 21, 'A', 1), MDP_BAD_COLUMN);

  ASSERT_EQ(output_.AddDrivers(2, 2, 80, 0), MDP_OK);
  // The A takes columns 71 to 75. Columns 76 to 80 stay blank, and B and C continue in the first
  // two cells of driver 3. Code that fills the last cell of an 80-column driver would fail here.
  EXPECT_EQ(output_.SetAlphaString(2, 71, "ABC"), MDP_OK);
  EXPECT_EQ(Pending(2, 71, 80), "7C 0A 09 0A 7C 00 00 00 00 00");
  const std::string b(reinterpret_cast<const char*>(MdpAlphaGlyph('B')), 5);
  const std::string c(reinterpret_cast<const char*>(MdpAlphaGlyph('C')), 5);
  EXPECT_EQ(Columns(3), BlankWith(80, 1, b + c));
  EXPECT_EQ(output_.SetAlphaString(2, 72, "A"), MDP_BAD_COLUMN);
}

// ---- Matrix text --------------------------------------------------------------------------

TEST_F(Encoders, MatrixTextIsMeasuredPlacedAndCut) {
  // Each case writes one text to driver 1 of two 16-column drivers and compares all 32 columns, so
  // a stray column anywhere counts as a failure. For "right", the 1 takes 3 columns, the gap 1 and
  // the 0 takes 4, so the 8 columns end at 16 and start at 9. For "centre", AB is 9 columns wide
  // and starts at 8 - 4 = 4, which puts column 8 in its middle.
  struct Case {
    const char* name;
    int font;
    const char* text;
    char justification;
    int column;
    // With the flag set, a glyph that does not fit is left out whole: "fixed" draws nothing at
    // column 15, while "split" puts two columns of the same 0 on each driver. Both answer MDP_OK.
    int boundary;
    std::string first, second;  // the two drivers' columns afterwards
    int result = MDP_OK;
  } cases[] = {
      {"right", 0, "10", 'R', 16, 0, BlankWith(16, 9, std::string("\x42\x7F\x40\0\x3E\x41\x41\x3E", 8)),
       Blank(16)},
      {"space", 0, "A A", 'L', 1, 0,
       BlankWith(16, 1, std::string("\x7E\x09\x09\x7E\0\0\x7E\x09\x09\x7E\0", 11)), Blank(16)},
      {"centre", 0, "AB", 'C', 8, 0,
       BlankWith(16, 4, std::string("\x7E\x09\x09\x7E\0", 5) +
                            std::string(reinterpret_cast<const char*>(MdpMatrixGlyph(0, 'B')), 4)),
       Blank(16)},
      {"split", 0, "0", 'L', 15, 0, BlankWith(16, 15, "\x3E\x41"), BlankWith(16, 1, "\x41\x3E")},
      {"fixed", 0, "0", 'L', 15, 1, Blank(16), Blank(16)},
      {"justification", 0, "0", 'X', 1, 0, Blank(16), Blank(16), MDP_BAD_VALUE},
      {"bold high", 3, "0", 'L', 1, 0, BlankWith(16, 1, "\x7E\xFF\x81\x81\xFF\x7E"), Blank(16)},
  };
  for (const Case& c : cases) {
    // A new output for each case keeps the columns of one text from showing up in the next.
    CZanMdpOutput output;
    ASSERT_EQ(output.AddDrivers(1, 2, 16, c.boundary), MDP_OK);
    // Column 13 of "centre" must stay untouched, not merely blank.
    if (std::string(c.name) == "centre") {
      // The text ends at column 12. The mark 55 would be overwritten if the gap after the last
      // glyph were written as well, which a blank column could not reveal.
      ASSERT_EQ(output.SetColumnSegments(1, 13, 0x55), MDP_OK);
    }
    EXPECT_EQ(output.SetMatrixString(1, c.column, c.font, c.text, c.justification), c.result)
        << c.name;
    std::string first, second;
    for (int p = 1; p <= 16; ++p) {
      first += static_cast<char>(output.GetNodeSnapshot(0).GetPending(p));
      second += static_cast<char>(output.GetNodeSnapshot(1).GetPending(p));
    }
    std::string expectedFirst = c.first;
    // Hex text takes three characters per column, two digits and a space, so column 13 begins at
    // offset (13 - 1) * 3 = 36.
    if (std::string(c.name) == "centre") expectedFirst.replace(36, 2, "55");
    EXPECT_EQ(Hex(first), expectedFirst) << c.name;
    EXPECT_EQ(Hex(second), c.second) << c.name;
  }
}

TEST_F(Encoders, AMatrixGlyphIsCutAtTheDriversEndWithoutAGap) {
  ASSERT_EQ(output_.AddDrivers(1, 2, 16, 0), MDP_OK);
  // The glyph is four columns wide, but only 15 and 16 are left. A single glyph is cut there and
  // does not continue on driver 2, unlike a string; the call still answers MDP_OK.
  EXPECT_EQ(output_.SetMatrix(1, 15, 0, 'A', 1, 1, 0, 1), MDP_OK);
  EXPECT_EQ(Columns(1), BlankWith(16, 15, "\x7E\x09"));
  EXPECT_EQ(Columns(2), Blank(16));
  EXPECT_EQ(output_.SetMatrix(1, 17, 0, 'A', 1, 1, 0, 1), MDP_BAD_COLUMN);
  EXPECT_EQ(output_.SetMatrixString(1, 17, 0, "A", 'L'), MDP_BAD_COLUMN);
  EXPECT_EQ(output_.SetMatrixString(4, 1, 0, "A", 'L'), MDP_NO_DRIVER);
}

TEST_F(Encoders, LeftMatrixTextFlowsAcrossDrivers) {
  ASSERT_EQ(output_.AddDrivers(1, 3, 16, 0), MDP_OK);
  // "8888888" in font 0 is 7 × 5 columns: it fills 35 columns over three drivers.
  EXPECT_EQ(output_.SetMatrixString(1, 1, 0, "8888888", 'L'), MDP_OK);
  const std::string eight(reinterpret_cast<const char*>(MdpMatrixGlyph(0, '8')), 4);
  // Each glyph is followed by one blank column, also the last, so seven cells give 35 bytes. They
  // divide into 16, 16 and 3, and the drivers' ends cut straight through glyphs: the fourth 8
  // starts in column 16 of driver 1.
  const std::string cell = eight + std::string(1, '\0');
  const std::string all = cell + cell + cell + cell + cell + cell + cell;
  EXPECT_EQ(Columns(1), Hex(all.substr(0, 16)));
  EXPECT_EQ(Columns(2), Hex(all.substr(16, 16)));
  EXPECT_EQ(Columns(3), BlankWith(16, 1, all.substr(32)));
}

// ---- Header bytes ---------------------------------------------------------------------------

class HeaderBytes : public Encoders {
 protected:
  // Declaring comes before clearing, so that any signal from the declaration is already gone when
  // a test begins.
  void SetUp() override {
    ASSERT_EQ(output_.AddDrivers(1, 2, 16, 0), MDP_OK);
    ClearEvents();
  }
};

TEST_F(HeaderBytes, DimmingSetsTheBrightnessCode) {
  // A brightness for one driver goes to its pending byte only: 22 becomes 3E while the sent byte
  // stays 22. That difference is what a later send would act on.
  EXPECT_EQ(output_.SetDimming(1, 1, 5), MDP_OK);
  EXPECT_EQ(Pending(1, 0, 0), "3E");
  EXPECT_EQ(Sent(1, 0, 0), "22");
  EXPECT_EQ(Pending(2, 0, 0), "22");
  EXPECT_TRUE(Signalled(output_.GetRefreshEvent()));
  EXPECT_EQ(output_.GetPort().GetAutodimFlag(), 0u);
  EXPECT_EQ(output_.GetAutodim(), 0);
  EXPECT_EQ(output_.SetDimming(1, 1, 0), MDP_OK);
  EXPECT_EQ(Pending(1, 0, 0), "22");
  EXPECT_EQ(output_.SetDimming(1, 1, 10), MDP_OK);  // outside 1..9: code 0
  EXPECT_EQ(Pending(1, 0, 0), "22");

  ClearEvents();
  // Driver 0 addresses all drivers through the setting byte. The value is put in both the sent and
  // the pending header, so no driver shows a difference, and the refresh-all event is signalled
  // instead of the ordinary one.
  EXPECT_EQ(output_.SetDimming(0, 1, 9), MDP_OK);
  EXPECT_EQ(output_.GetSettingByte(), 0x23);
  for (int driver : {1, 2}) {
    EXPECT_EQ(Sent(driver, 0, 0), "23");
    EXPECT_EQ(Pending(driver, 0, 0), "23");
  }
  EXPECT_TRUE(Signalled(output_.GetRefreshAllEvent()));
  EXPECT_FALSE(Signalled(output_.GetRefreshEvent()));
  EXPECT_EQ(output_.SetDimming(3, 1, 5), MDP_NO_DRIVER);
}

TEST_F(HeaderBytes, ADimLimitAppliesOnceWhileAutodimIsOn) {
  // Accepting a limit leaves autodim off, which is why the second call is refused. The refusal
  // must change neither the stored limit 4 nor the header 27.
  EXPECT_EQ(output_.SetDimLimit(1, 1, 4), MDP_OK);
  EXPECT_EQ(output_.GetDimLimit(), 4);
  EXPECT_EQ(Pending(1, 0, 0), "27");
  EXPECT_EQ(output_.GetAutodim(), 0);
  EXPECT_EQ(output_.SetDimLimit(1, 1, 7), MDP_NO_AUTODIM);
  EXPECT_EQ(output_.GetDimLimit(), 4);
  EXPECT_EQ(Pending(1, 0, 0), "27");
  EXPECT_EQ(output_.SetAutodim(1), MDP_OK);
  EXPECT_EQ(output_.GetPort().GetAutodimFlag(), 1u);
  EXPECT_EQ(output_.SetDimScale(1), MDP_OK);
  EXPECT_EQ(output_.GetPort().GetDimScaleFlag(), 1u);
  EXPECT_EQ(output_.SetBreakOptions(0), MDP_OK);
  EXPECT_EQ(output_.GetPort().GetBreakOptionsFlag(), 0u);
}

TEST_F(HeaderBytes, HoldAndHornChangeTheirBitsOfThePendingHeader) {
  ASSERT_EQ(output_.SetDimming(1, 1, 5), MDP_OK);  // 0x3E pending, not sent
  // Hold is on when bit 20 is clear, so 3E becomes 1E and 22 becomes 02. With driver 0 the setting
  // byte carries only the default with hold, while each driver keeps its own brightness.
  EXPECT_EQ(output_.SetHold(0, 1, 1), MDP_OK);
  EXPECT_EQ(output_.GetSettingByte(), 0x02);
  EXPECT_TRUE(Signalled(output_.GetRefreshAllEvent()));
  EXPECT_EQ(Pending(1, 0, 0), "1E");  // the pending brightness kept
  // The sent byte was still 22 before the call. It has to follow the pending header to 1E;
  // changing only its hold bit would give 02 and leave the drivers' brightness out of step.
  EXPECT_EQ(Sent(1, 0, 0), "1E");
  EXPECT_EQ(Pending(2, 0, 0), "02");
  EXPECT_EQ(Sent(2, 0, 0), "02");
  // For a single driver, releasing the hold sets bit 20 again in the pending byte only, so the
  // sent byte stays 02.
  EXPECT_EQ(output_.SetHold(2, 1, 0), MDP_OK);
  EXPECT_EQ(Pending(2, 0, 0), "22");
  EXPECT_EQ(Sent(2, 0, 0), "02");

  ClearEvents();
  // A generous limit for ending the timer's run, so that a slow machine does not spoil the checks
  // on the horn's end.
  output_.GetHornTimer().SetStopTimeout(10000);
  // The horn sets bit 80 on both drivers and leaves the other bits: 1E becomes 9E and 22 becomes
  // A2. The duration counts tenths of a second, so 30 gives a period of 3000 ms.
  EXPECT_EQ(output_.SetHorn(1, 30, 1), MDP_OK);
  EXPECT_EQ(Pending(1, 0, 0), "9E");
  EXPECT_EQ(Pending(2, 0, 0), "A2");
  EXPECT_TRUE(Signalled(output_.GetRefreshEvent()));
  EXPECT_EQ(output_.GetHornTimer().IsRunning(), 1);
  EXPECT_EQ(output_.GetHornTimer().GetPeriod(), 3000u);
  EXPECT_EQ(output_.SetHorn(1, 30, 1), MDP_HORN_RUNNING);
  EXPECT_EQ(output_.SetHorn(0, 0, 1), MDP_OK);
  EXPECT_EQ(Pending(1, 0, 0), "1E");
  EXPECT_EQ(Pending(2, 0, 0), "22");
  // The end of the run is reported through the event. Waiting for it first makes the IsRunning
  // check below independent of how soon the run stops.
  EXPECT_EQ(WaitForSingleObject(output_.GetHornTimer().GetTimerEvent(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(output_.GetHornTimer().IsRunning(), 0);
}

TEST_F(HeaderBytes, ColoursGoToOneDriverOrAsTheSettingByte) {
  // With driver 0 the colour travels in the setting byte alone, so the drivers' own colours stay
  // E0 and are not marked as changed.
  EXPECT_EQ(output_.SetColor(0, 5, 0x12), MDP_OK);
  EXPECT_EQ(output_.GetSettingByte(), 0x12);
  EXPECT_TRUE(Signalled(output_.GetRefreshAllEvent()));
  for (int p = 0; p <= 16; ++p) EXPECT_EQ(Node(1).GetColor(p), 0xE0);
  EXPECT_EQ(Node(1).GetColorChanged(), 0);

  // A negative extent writes nothing and still answers MDP_OK. An extent of 40 stops at column 16,
  // and the colour of position 0 is set as well.
  EXPECT_EQ(output_.SetColor(1, -3, 0x12), MDP_OK);
  EXPECT_EQ(Node(1).GetColorChanged(), 0);
  EXPECT_EQ(output_.SetColor(1, 40, 0x12), MDP_OK);
  for (int p = 0; p <= 16; ++p) EXPECT_EQ(Node(1).GetColor(p), 0x12) << p;
  EXPECT_EQ(Node(1).GetColorChanged(), 1);
  EXPECT_EQ(Node(2).GetColor(0), 0xE0);
  EXPECT_EQ(output_.SetColor(3, 1, 0x12), MDP_NO_DRIVER);
}

TEST_F(HeaderBytes, ColumnsAreLitOrSetWhole) {
  // Five columns from 15 would reach 19, so the run is cut at 16 and does not continue on driver 2
  // as digit strings do.
  EXPECT_EQ(output_.SetColumn(1, 15, 5, 1), MDP_OK);
  EXPECT_EQ(Columns(1), BlankWith(16, 15, "\xFF\xFF"));
  EXPECT_EQ(Columns(2), Blank(16));
  EXPECT_EQ(output_.SetColumn(1, 15, 1, 0), MDP_OK);
  EXPECT_EQ(Pending(1, 15, 16), "00 FF");
  EXPECT_EQ(output_.SetColumnSegments(1, 17, 0x3A), MDP_BAD_COLUMN);
  EXPECT_EQ(output_.SetColumnSegments(1, 16, 0x3A), MDP_OK);
  EXPECT_EQ(Pending(1, 16, 16), "3A");
  EXPECT_EQ(output_.SetColumn(5, 1, 1, 1), MDP_NO_DRIVER);
}

// ---- Time of day ------------------------------------------------------------------------------

TEST_F(HeaderBytes, TimeOfDayShowsTheSettingThenTheTime) {
  std::vector<std::string> atPause;
  DWORD paused = 0;
  // The function set here replaces the real pause, so the test does not wait. It is also the only
  // chance to look at the setting stage, because the bytes are replaced by the time once it
  // returns.
  output_.SetPauseFunction([&](DWORD milliseconds) {
    paused = milliseconds;
    atPause.push_back(Hex(std::string(1, static_cast<char>(output_.GetSettingByte()))));
    for (int driver : {1, 2}) {
      atPause.push_back(Sent(driver, 0, 4));
      atPause.push_back(Pending(driver, 0, 4));
    }
  });
  EXPECT_EQ(output_.SetTimeOfDay(0, 2, 1, 12, 34, 56), MDP_OK);
  EXPECT_EQ(paused, 1000u);
  // Header 62 is 22 with bit 40 added. Each value is sent with one decimal digit per half byte, so
  // 34 becomes 34 hex. The list holds the setting byte first, then sent and pending of each
  // driver.
  const std::string setting = "62 01 12 34 56";
  EXPECT_EQ(atPause, (std::vector<std::string>{"62", setting, setting, setting, setting}));
  for (int driver : {1, 2}) {
    // Afterwards bit 40 is gone and columns 1 to 4 show 12 and 34 as digits. Sent and pending are
    // equal because all drivers were addressed.
    EXPECT_EQ(Sent(driver, 0, 4), "22 06 5B 4F 66");
    EXPECT_EQ(Pending(driver, 0, 4), "22 06 5B 4F 66");
  }
  EXPECT_EQ(output_.GetSettingByte(), 0x22);
  EXPECT_TRUE(Signalled(output_.GetRefreshAllEvent()));
  EXPECT_FALSE(Signalled(output_.GetRefreshEvent()));
}

TEST_F(HeaderBytes, TimeOfDayOnOneDriverIsPendingOnly) {
  output_.SetPauseFunction([](DWORD) {});
  EXPECT_EQ(output_.SetTimeOfDay(2, 1, 0, 7, 59, 0), MDP_OK);
  // The hour 7 gets a leading zero, so the digits are 0 7 5 9. The highest minute, 59, is
  // accepted.
  EXPECT_EQ(Pending(2, 0, 4), "22 3F 07 6D 67");
  EXPECT_EQ(Sent(2, 0, 4), "22 00 00 00 00");
  EXPECT_EQ(Pending(1, 0, 4), "22 00 00 00 00");
  EXPECT_TRUE(Signalled(output_.GetRefreshEvent()));
  EXPECT_FALSE(Signalled(output_.GetRefreshAllEvent()));
  EXPECT_EQ(output_.SetTimeOfDay(3, 1, 0, 0, 0, 0), MDP_NO_DRIVER);
}

TEST_F(HeaderBytes, TimeOfDayValuesOutsideTheTableAreRefused) {
  bool paused = false;
  output_.SetPauseFunction([&](DWORD) { paused = true; });
  const std::array<int, 4> good = {1, 2, 3, 4};
  // Each of the four values is made bad by itself, just above and just below the range 0 to 59, so
  // a check missing on one place cannot hide behind another.
  for (int place = 0; place < 4; ++place) {
    for (int bad : {60, -1}) {
      std::array<int, 4> values = good;
      values[static_cast<size_t>(place)] = bad;
      EXPECT_EQ(output_.SetTimeOfDay(0, 2, values[0], values[1], values[2], values[3]),
                MDP_BAD_VALUE);
    }
  }
  // The refusal has to come before the first visible step: no pause, no setting byte, no pending
  // change and no event.
  EXPECT_FALSE(paused);
  EXPECT_EQ(output_.GetSettingByte(), 0);
  EXPECT_EQ(Pending(1, 0, 4), "22 00 00 00 00");
  EXPECT_FALSE(Signalled(output_.GetRefreshAllEvent()));
  EXPECT_FALSE(Signalled(output_.GetRefreshEvent()));
}

// ---- Concurrency ------------------------------------------------------------------------------

TEST_F(Encoders, SegmentChangesOfOneColumnAreNeverLost) {
  ASSERT_EQ(output_.AddDrivers(1, 1, 16, 0), MDP_OK);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int segment = 0; segment < 8; ++segment) {
    threads.emplace_back([&, segment] {
      // This is the live node and not a snapshot, so each check sees the byte as it is right after
      // the write.
      CZanMdpNode& node = *output_.GetShared()->Nodes[0];
      for (int i = 0; i < 2000; ++i) {
        const int on = i % 2 == 0 ? 1 : 0;
        output_.SetSegment(1, 3, segment, on);
        // Nobody else changes this thread's bit, so any difference means a lost update. The
        // parentheses are needed because != binds tighter than &.
        if ((node.GetPending(3) >> segment & 1) != on) ++mismatches;
      }
      // Segments 0-3 end on, 4-7 off.
      output_.SetSegment(1, 3, segment, segment < 4 ? 1 : 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(Pending(1, 3, 3), "0F");
}

TEST_F(Encoders, DriversDeclaredWhileTextIsWritten) {
  ASSERT_EQ(output_.AddDrivers(1, 1, 16, 0), MDP_OK);
  std::atomic<bool> done{false};
  std::thread declarer([&] {
    // Adds 199 drivers to the one already there, while the main thread writes and looks up; hence
    // 200 nodes below, with driver 200 at index 199.
    for (int driver = 2; driver <= 200; ++driver) output_.AddDrivers(driver, 1, 16, 0);
    done = true;
  });
  int lookups = 0;
  // The second condition guarantees at least one round, even if the other thread finishes before
  // the loop starts.
  while (!done.load() || lookups == 0) {
    EXPECT_EQ(output_.SetDigitString(1, 1, "1234"), MDP_OK);
    // More drivers may appear after this count, but they are added at the end. The node at count -
    // 1 therefore keeps its index, and the lookup must give it back.
    const int count = output_.GetNodeCount();
    const int newest = output_.GetNodeSnapshot(count - 1).GetAddress();
    EXPECT_EQ(output_.FindNode(newest), count - 1);
    ++lookups;
  }
  declarer.join();
  EXPECT_EQ(output_.GetNodeCount(), 200);
  EXPECT_EQ(output_.FindNode(200), 199);
  EXPECT_EQ(Pending(1, 1, 4), "06 5B 4F 66");
}

// ---- Horn timer ---------------------------------------------------------------------------

TEST(HornTimer, ARunEndsByItselfAndSignalsOnce) {
  CZanMdpWaitableTimer timer;
  const ULONGLONG started = platform::MonotonicMilliseconds();
  EXPECT_EQ(timer.Start(100), 1);
  EXPECT_EQ(timer.Start(5000), 0) << "a second start while the run goes";
  EXPECT_EQ(timer.GetPeriod(), 100u);
  ASSERT_EQ(WaitForSingleObject(timer.GetTimerEvent(), 10000), WAIT_OBJECT_0);
  // The bound is a little under the 100 ms asked for, which allows for coarse clocks and timers.
  EXPECT_GE(platform::MonotonicMilliseconds() - started, 90u);
  EXPECT_EQ(timer.IsRunning(), 0);
  EXPECT_EQ(timer.GetPeriod(), 0u);
  // The wait above consumed the signal, so a second one here would mean the run signalled twice.
  EXPECT_NE(WaitForSingleObject(timer.GetTimerEvent(), 0), WAIT_OBJECT_0);
  // A new run after the end.
  EXPECT_EQ(timer.Start(60000), 1);
  // A start with 0 is accepted during a run and ends it, while any other period is refused with 0.
  // The cancelled run signals its event just like one that ran out.
  EXPECT_EQ(timer.Start(0), 1);
  ASSERT_EQ(WaitForSingleObject(timer.GetTimerEvent(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(timer.IsRunning(), 0);
  EXPECT_EQ(timer.Start(0), 1) << "ending no run";
}

TEST(HornTimer, DestroyedWhileRunningReturnsAtOnce) {
  const ULONGLONG started = platform::MonotonicMilliseconds();
  {
    CZanMdpWaitableTimer timer;
    // Set before the start so that the destructor has ample time to see the run end.
    timer.SetStopTimeout(10000);
    ASSERT_EQ(timer.Start(60000), 1);
  }
  // Well inside the run's minute: the run was cancelled, not waited out
  // (and ZL_ABORT_ON_ABANDON turns an abandoned thread into a failure).
  EXPECT_LT(platform::MonotonicMilliseconds() - started, 30000u);
}

TEST(HornTimer, TheLongestHornIsCappedNotOverflowed) {
  CZanMdpOutput output;
  ASSERT_EQ(output.AddDrivers(1, 1, 16, 0), MDP_OK);
  // 50,000,000 tenths of a second are 5,000,000,000 ms, more than 32 bits hold. The period is
  // capped at INFINITE - 1, since INFINITE itself would mean a wait without end.
  EXPECT_EQ(output.SetHorn(1, 50000000, 1), MDP_OK);
  EXPECT_EQ(output.GetHornTimer().IsRunning(), 1);
  EXPECT_EQ(output.GetHornTimer().GetPeriod(), INFINITE - 1);
  EXPECT_EQ(output.SetHorn(1, 0x7FFFFFFF, 1), MDP_HORN_RUNNING);
}

// ---- Dump text ----------------------------------------------------------------------------

std::string Stars(int count) { return std::string(static_cast<size_t>(count), '*'); }

TEST(DumpText, ShowsEveryDriversSentBytes) {
  const std::string header2 = "*** Addr ** Fix Dim Hold Horn ** Column Data " + Stars(44) + "\r\n";
  const std::string end = "** END OF BUFFER DUMP " + Stars(67) + "\r\n\r\n";
  const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n";

  CZanMdpOutput output;
  ASSERT_EQ(output.AddDrivers(7, 1, 32, 0), MDP_OK);
  // The byte is put in sent directly, because the dump reads sent bytes and without an open port
  // nothing would carry it there from pending.
  output.GetShared()->Nodes[0]->SetSent(17, 0xAB);
  // The port number is the port's; without an open it is 0.
  std::vector<std::string> writes = output.DumpBufferText();
  // One banner with the headings, one line per 16 columns and one end line: 32 columns give 1 + 2
  // + 1. Column 17 opens the second line, whose label is its number in hex, 11.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], "** BUFFER DUMP, Port  0: " + Stars(64) + "\r\n" + header2);
  EXPECT_EQ(writes[1], "      7" + std::string(21, ' ') + "     " + " 0x01: " + zeros);
  EXPECT_EQ(writes[2], std::string(33, ' ') + " 0x11: AB " + zeros.substr(3));
  EXPECT_EQ(writes[3], end);

  CZanMdpOutput wide;
  ASSERT_EQ(wide.AddDrivers(100, 1, 16, 1), MDP_OK);
  ASSERT_EQ(wide.AddDrivers(101, 1, 128, 0), MDP_OK);
  // Header 83 has bit 80 for the horn, bit 20 clear for hold and a brightness bit, so together
  // with the fixed boundary every field of the line is filled.
  wide.GetShared()->Nodes[0]->SetSent(0, 0x83);
  writes = wide.DumpBufferText();
  ASSERT_EQ(writes.size(), 1u + 1u + 8u + 1u);
  EXPECT_EQ(writes[1], "    100      X   X   On   On      0x01: " + zeros);
  EXPECT_EQ(writes[2].substr(0, 40), "    101" + std::string(21, ' ') + "      0x01: ");
  // The lines start at columns 17, 33 and so on up to 113, in hex 11 to 71, so the group number
  // followed by a 1 is the label.
  for (int group = 1; group < 8; ++group)
    EXPECT_EQ(writes[static_cast<size_t>(2 + group)],
              std::string(33, ' ') + " 0x" + std::to_string(group) + "1: " + zeros);
}

// ---- Tennis converter ---------------------------------------------------------------------

std::string TennisFrame(int kind) {
  // Bytes 1-11 show 1 2 3 4 5 6 7 8 9 0 1, bytes 13-19 1 to 7 with their
  // decimal points (ignored).
  std::string frame(20, '\0');
  frame[0] = static_cast<char>(kind);
  const BYTE digits[] = {0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x67, 0x3F, 0x06};
  for (int i = 1; i <= 11; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(digits[i - 1]);
  frame[12] = static_cast<char>(0xB1);  // serve for the first player; bits 4, 5 and 7
  for (int i = 13; i <= 19; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(0x80 | digits[i - 13]);
  return frame;
}

// The frame's true length is passed so that a short frame can be refused. The text must hold at
// least `size` characters, since that is how far the conversion may write.
int Convert(const std::string& frame, std::string& text, int size, int& court) {
  return ConvertMdpToRtdTennis(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(),
                               text.data(), size, &court);
}

// The positions of `text` that are not '#'.
std::string Written(const std::string& text) {
  std::string written;
  // A # marks a position never written, so a written blank can be told from an untouched place. A
  // zero character shows as ~.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '#') written += std::to_string(i) + "=" + std::string(1, text[i] ? text[i] : '~') + " ";
  return written;
}

TEST(Tennis, FramesBecomeCharactersAtTheirPositions) {
  // Result 10 means that the text was too small, yet whatever fits is still written. Size 230
  // shows that characters go in as pairs: position 229 would fit, but its partner 230 does not, so
  // both are left out. Size 263 just holds the last position, 262.
  struct Case {
    int kind;
    int size;
    int result;
    int court;
    std::string written;
  } cases[] = {
      {12, 120, 10, 1, "107=  108=  109=5 110=6 111=  112=  113=1 114=2 "},
      {74, 300, 0, -1, "227=5 228=6 229=7 230=8 "},
      {74, 230, 10, -1, "227=5 228=6 "},
      {20, 300, 20, 99, ""},
      {11, 263, 0, 0,
       "107=  108=  109=5 110=6 111=  112=  113=1 114=2 200=> 202=S 203=E 204=R 205=V "
       "206=E 207=  209=  210=  211=  212=  213=  227=1 228=2 229=3 230=4 233=  234=7 235=  "
       "236=8 237=  238=9 239=  240=0 241=  242=1 247=  248=3 249=  250=4 251=  252=5 253=  "
       "254=6 255=  256=7 260=* 261=* 262=* "},
  };
  for (const Case& c : cases) {
    std::string text(static_cast<size_t>(c.size), '#');
    int court = 99;
    EXPECT_EQ(Convert(TennisFrame(c.kind), text, c.size, court), c.result) << c.kind;
    EXPECT_EQ(court, c.court) << c.kind;
    EXPECT_EQ(Written(text), c.written) << c.kind << "/" << c.size;
  }
  // A frame shorter than its kind needs is refused before anything is written.
  std::string text(120, '#');
  int court = 99;
  EXPECT_EQ(Convert(TennisFrame(12).substr(0, 19), text, 120, court), 20);
  // The buffer of 120 is too small for this kind as well, but the answer is 20: the frame's length
  // is judged before the text's size.
  EXPECT_EQ(Convert(TennisFrame(74).substr(0, 8), text, 120, court), 20);
  EXPECT_EQ(court, 99);
  EXPECT_EQ(Written(text), "");
}

TEST(Tennis, DecodeFindsTheFirstCharacterOfAPattern) {
  // Where two characters share a pattern the digit wins: 3F gives 0 and not O. Bit 80 is ignored,
  // so BF also gives 0; a blank pattern gives a space, and an unknown one gives 0.
  struct Case {
    BYTE segments;
    char character;
  } cases[] = {{0x3F, '0'}, {0x06, '1'}, {0x6D, '5'}, {0xBF, '0'}, {0x00, ' '}, {0x49, 0}};
  for (const Case& c : cases) EXPECT_EQ(MdpDecodeSevenSegment(c.segments), c.character) << int(c.segments);
}

}  // namespace
