// The RTD wire codec: packets byte for byte from the builders, read back by
// the framer and the parsers, long data planned into pieces, and received
// streams cut into packets however they are split.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CRtdFramer.h"
#include "RtdPackets.h"
#include "RtdParsers.h"
#include "Zls.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Expects two-digit pairs; blanks between them are skipped, so packets can be written in groups.
// Zero bytes come through too, which a plain literal given to Text cannot do.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X ", b);
    hex += two;
  }
  if (!hex.empty()) hex.pop_back();
  return hex;
}

// A literal ends at its first zero byte here, because string_view measures it as a C string. Data
// holding zero bytes is therefore written with FromHex.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The view points into the vector's own storage, so it must be used before the packet is cleared,
// appended to or destroyed.
std::string_view View(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
std::string Str(RtdBytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// Records the framer's reports in order.
class Recorder final : public CRtdFramerSink {
 public:
  // Each packet is kept twice: as bytes, and as hex in the event list, where its place among the
  // armed and cleared reports can be checked. The bytes are copied, so nothing here depends on the
  // span once the call returns.
  void OnPacket(std::span<const std::uint8_t> packet) override {
    packets.emplace_back(packet.begin(), packet.end());
    events.push_back("packet " + ToHex(packet));
  }
  void OnIdleTimeoutArmed() override { events.push_back("armed"); }
  void OnIdleTimeoutCleared() override { events.push_back("cleared"); }

  std::vector<Bytes> packets;
  std::vector<std::string> events;
};

// Feeds the stream in one call and does not flush, so a Standard RTD packet still open at the end
// is missing from the result.
std::vector<Bytes> Frame(const Bytes& stream, std::size_t maxTransLength = 32768) {
  CRtdFramer framer(maxTransLength);
  Recorder recorder;
  framer.Feed(stream, recorder);
  return recorder.packets;
}

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void. After a
// failed build the caller goes on with whatever was written.
Bytes Built(const std::function<HRESULT(Bytes&)>& build) {
  Bytes out;
  EXPECT_EQ(build(out), S_OK);
  return out;
}

// The two checksum digits stand right before the closing ETB, at size - 3 and size - 2. The packet
// is taken by value, so the caller's stays valid and can serve several wrong checksums.
Bytes WithChecksum(Bytes packet, const char* checksum) {
  packet[packet.size() - 3] = static_cast<std::uint8_t>(checksum[0]);
  packet[packet.size() - 2] = static_cast<std::uint8_t>(checksum[1]);
  return packet;
}

// ---- Builders -----------------------------------------------------------------------------

struct BuilderCase {
  const char* what;
  std::function<HRESULT(Bytes&)> build;
  Bytes expected;
  std::int32_t command;  // what the parser reads back; 100 for Standard RTD
  // Null for the Standard RTD case, whose record has another type. Calling an empty std::function
  // throws, so the test has to branch off before it gets here.
  std::function<void(const ERtdRecord&)> checkERtd;
};

// A blank-sign packet has 19 bytes: SYN, the response digit, seven count digits, SOH, three
// command digits, two sign digits, EOT, two checksum digits and ETB. The checksum is the sum of
// the bytes after SYN up to and including EOT, modulo 256, in hex: for sign 7 the sum is 0x27C,
// which gives 7C.
std::vector<BuilderCase> BuilderCases() {
  const Bytes interfaceConfig =
      FromHex("16 30 30 30 30 30 30 30 30 01 38 30 33 49 46") + Bytes(30, 0x20) + Bytes(8, 0x20) +
      FromHex("02 04 37 31 17");
  return {
      {"blank sign 7, response 0", [](Bytes& out) { return BuildBlankSign(0, 7, out); },
       FromHex("16 30 30 30 30 30 30 30 30 01 30 30 30 30 37 04 37 43 17"), 0,
       [](const ERtdRecord& r) { EXPECT_EQ(r.sign, 7); }},
      {"end schedule sign 5, response 1", [](Bytes& out) { return BuildEndSchedule(1, 5, out); },
       FromHex("16 31 30 30 30 30 30 30 30 01 30 30 37 30 35 04 38 32 17"), 7,
       [](const ERtdRecord& r) {
         EXPECT_EQ(r.sign, 5);
         EXPECT_EQ(r.response, 1);
       }},
      {"dimming sign 1 Bright", [](Bytes& out) { return BuildSignDimming(0, 1, 1, out); },
       FromHex("16 30 30 30 30 30 30 30 30 01 30 30 31 30 31 30 31 04 44 38 17"), 1,
       [](const ERtdRecord& r) {
         EXPECT_EQ(r.sign, 1);
         EXPECT_EQ(r.dimming, 1);
       }},
      {"select frame sign 2 frame 12, response 3",
       [](Bytes& out) { return BuildSelectFrame(3, 2, 12, out); },
       FromHex("16 33 30 30 30 30 30 30 30 01 30 30 33 30 32 30 30 31 32 04 34 30 17"), 3,
       [](const ERtdRecord& r) {
         EXPECT_EQ(r.sign, 2);
         EXPECT_EQ(r.frame, 12);
         EXPECT_EQ(r.response, 3);
       }},
      {"data BufDest 2, UpdateMode 1, Offset 10, ABC",
       [](Bytes& out) { return BuildDataPacket(ZLPC_ERTD_DATA, 0, 2, 1, 10, Text("ABC"), out); },
       FromHex("16 30 30 30 30 30 30 30 30 01 30 30 34 32 31 30 30 30 31 30 02 41 42 43 04 33 35 17"),
       4,
       [](const ERtdRecord& r) {
         EXPECT_EQ(r.bufDest, 2);
         EXPECT_EQ(r.updateMode, 1);
         EXPECT_EQ(r.offset, 10);
         EXPECT_EQ(Str(r.data), "ABC");
       }},
      {"response Code 3, response digit 5", [](Bytes& out) { return BuildResponse(5, 3, out); },
       FromHex("16 35 30 30 30 30 30 30 30 01 39 30 30 30 33 04 38 36 17"), 900,
       [](const ERtdRecord& r) {
         EXPECT_EQ(r.code, 3);
         EXPECT_EQ(r.response, 5);
       }},
      {"Unicode data ABCDE",
       [](Bytes& out) {
         // Ten data bytes put the count 0000010 into the header. The other Enhanced RTD packets in
         // this table carry zeros there.
         const Bytes data = FromHex("41 00 42 00 43 00 44 00 45 00");
         return BuildDataPacket(ZLPC_ERTD_UDATA, 0, 0, 0, 0, data, out);
       },
       FromHex("16 30 30 30 30 30 30 31 30 01 30 31 32 30 30 30 30 30 30 30 02 41 00 42 00 43 00 "
               "44 00 45 00 04 42 41 17"),
       12, [](const ERtdRecord& r) { EXPECT_EQ(ToHex(r.data), "41 00 42 00 43 00 44 00 45 00"); }},
      {"interface-config data, Interface IF, no data",
       [](Bytes& out) { return BuildInterfaceConfig(0, u"IF", u"", out); }, interfaceConfig, 803,
       [](const ERtdRecord& r) {
         EXPECT_EQ(r.interfaceName, "IF" + std::string(30, ' '));
         EXPECT_EQ(r.text, "");
       }},
      {"generic command 555, nothing",
       [](Bytes& out) { return BuildGenericPacket(555, 0, {}, {}, out); },
       FromHex("16 30 30 30 30 30 30 30 30 01 35 35 35 04 32 34 17"), 555,
       [](const ERtdRecord& r) {
         EXPECT_TRUE(r.params.empty());
         EXPECT_FALSE(r.hasData);
       }},
      {"Standard RTD change flag 3, frame 257, dimming 2, HELLO",
       [](Bytes& out) { return BuildSRtdPacket(3, 257, 2, Text("HELLO"), false, out); },
       FromHex("0D 33 35 37 32 32 20 20 48 45 4C 4C 4F 04"), 100, nullptr},
  };
}

// Comparing with fixed bytes first matters: a mistake made alike in a builder and its parser would
// survive the round trip through framer and parser alone.
TEST(RtdBuilders, PacketsAreByteExactAndReadBack) {
  for (const BuilderCase& c : BuilderCases()) {
    SCOPED_TRACE(c.what);
    Bytes packet;
    ASSERT_EQ(c.build(packet), S_OK);
    EXPECT_EQ(ToHex(packet), ToHex(c.expected));

    const std::vector<Bytes> framed = Frame(packet);
    ASSERT_EQ(framed.size(), 1u);
    EXPECT_EQ(framed[0], packet);
    // The expected values belong to the single Standard RTD case, so another one would need its
    // own. After the CR come the change flag, the last two digits of the frame, the dimming and
    // the frame's hundreds digit: 3 57 2 2 reads as flag 3, frame 257, dimming 2.
    if (c.command == ZLPC_SRTD_DATA) {
      SRtdRecord record;
      ASSERT_TRUE(ParseSRtdPacket(framed[0], record));
      EXPECT_EQ(record.changeFlag, 3);
      EXPECT_EQ(record.frame, 257);
      EXPECT_EQ(record.dimming, 2);
      EXPECT_EQ(Str(record.text), "HELLO");
      continue;
    }
    ERtdRecord record;
    ASSERT_EQ(ParseERtdPacket(framed[0], true, record), ERtdParse::Parsed);
    EXPECT_EQ(record.command, c.command);
    c.checkERtd(record);
  }
}

// The sizes follow from 13 header bytes up to the command, the body, and 4 trailer bytes from EOT
// to ETB. In the sequence, capture and schedule packets, names of up to 8 characters take 8 bytes
// each; one longer name selects the long command, in which they all take 32.
TEST(RtdBuilders, LongVariantsAndLengths) {
  Bytes packet;
  // Library_9 has nine characters, one too many for the short form, so Seq is widened along with
  // it: 17 + 9 + 2 * 32 = 90.
  ASSERT_EQ(BuildStartSequence(0, 1, 0, 0, u"C", u"Library_9", u"Seq", packet), S_OK);
  EXPECT_EQ(packet.size(), 90u);
  ERtdRecord record;
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_LSTARTSEQ);
  EXPECT_EQ(record.library, "Library_9" + std::string(23, ' '));
  EXPECT_EQ(record.drive, "C");

  packet.clear();
  // Both names have exactly eight characters, the most the short form holds: 17 + 9 + 2 * 8 = 42.
  // The empty drive is sent as one blank.
  ASSERT_EQ(BuildStartSequence(0, 1, 2, 3, u"", u"Library8", u"Sequenc8", packet), S_OK);
  EXPECT_EQ(packet.size(), 42u);
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_STARTSEQ);
  EXPECT_EQ(record.drive, " ");
  EXPECT_EQ(record.sequence, "Sequenc8");
  EXPECT_EQ(record.displayMode, 2);
  EXPECT_EQ(record.numTimes, 3);

  packet.clear();
  // Only Sequence9 is too long, yet all four names take 32 bytes: 17 + 13 + 128 = 158. The short
  // form further down needs 17 + 13 + 32 = 62.
  ASSERT_EQ(BuildCaptureRtd(0, 4, u"C", u"Lib", u"Seq", 1, u"D", u"DestLib", u"Sequence9", 2, 1,
                            packet),
            S_OK);
  EXPECT_EQ(packet.size(), 158u);
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_LCAPRTD);
  EXPECT_EQ(record.destSeq, "Sequence9" + std::string(23, ' '));
  EXPECT_EQ(record.destDrive, "D");
  EXPECT_EQ(record.srcFrame, 1);
  EXPECT_EQ(record.destFrame, 2);
  EXPECT_EQ(record.delExisting, 1);

  packet.clear();
  ASSERT_EQ(BuildCaptureRtd(0, 4, u"C", u"Lib", u"Seq", 1, u"D", u"Lib2", u"Seq2", 2, 0, packet),
            S_OK);
  EXPECT_EQ(packet.size(), 62u);
  packet.clear();
  ASSERT_EQ(BuildStartSchedule(0, 4, u"C", u"Library", u"Schedule_", packet), S_OK);
  EXPECT_EQ(packet.size(), 84u);
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_LSTARTSCHD);
  EXPECT_EQ(record.schedule, "Schedule_" + std::string(23, ' '));

  packet.clear();
  // The packet has ten pairs of a five-digit offset and a five-digit length, however few are
  // given. Three offsets and one length leave the missing lengths and the last seven pairs as
  // zeros: 17 + 2 + 100 = 119.
  const std::int32_t offsets[] = {10, 20, 30};
  const std::int32_t lengths[] = {5};
  ASSERT_EQ(BuildBlankData(0, 1, 1, offsets, lengths, packet), S_OK);
  EXPECT_EQ(packet.size(), 119u);
  EXPECT_EQ(View(packet).substr(15, 100),
            "0001000005" "0002000000" "0003000000" + std::string(70, '0'));
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_BLANKRTD);
  EXPECT_EQ(record.offsets[2], 30);
  EXPECT_EQ(record.lengths[0], 5);

  packet.clear();
  // A move adds a six-digit row and a six-digit column: 17 + 5 + 12 = 34. The O command below gets
  // the same numbers but leaves them out, which makes 22.
  ASSERT_EQ(BuildOpenWindow(0, 1, 2, u'M', 12, 345, packet), S_OK);
  EXPECT_EQ(packet.size(), 34u);
  packet.clear();
  ASSERT_EQ(BuildOpenWindow(0, 1, 2, u'O', 12, 345, packet), S_OK);
  EXPECT_EQ(packet.size(), 22u);

  packet.clear();
  ASSERT_EQ(BuildRequestData(0, nullptr, 5, u"IF", u"XML", true, u"a=1", packet), S_OK);
  EXPECT_EQ(packet.size(), 173u + 3);
  // Without a playback its 77 bytes are still sent, as blanks, so the fields behind them keep
  // their positions.
  EXPECT_EQ(View(packet).substr(13, 77), std::string(77, ' '));
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_REQ_DATA);
  EXPECT_EQ(record.rtdOffset, 5);
  EXPECT_EQ(record.append, 1);
  EXPECT_EQ(record.format, "XML" + std::string(29, ' '));
  EXPECT_EQ(record.text, "a=1");

  packet.clear();
  // In this packet a name takes 32 bytes even when it would fit in eight: Output_1 comes back with
  // 24 blanks after it.
  const RtdPlayback playback{3, 1, 2, u"C", u"Output_1", u"OOTGame1", 12};
  ASSERT_EQ(BuildRequestData(1, &playback, 0, u"IF", u"", false, u"", packet), S_OK);
  EXPECT_EQ(packet.size(), 173u);
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.sign, 3);
  EXPECT_EQ(record.library, "Output_1" + std::string(24, ' '));
  EXPECT_EQ(record.frame, 12);
  EXPECT_EQ(record.append, 0);

  packet.clear();
  ASSERT_EQ(BuildInterfaceSelection(0, u"IF", u"Sel", u"data", packet), S_OK);
  EXPECT_EQ(packet.size(), 94u);
  ASSERT_EQ(ParseERtdPacket(packet, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.selName, "Sel" + std::string(29, ' '));
  EXPECT_EQ(record.text, "data");
  packet.clear();
  ASSERT_EQ(BuildRequestInterfaceConfig(0, u"IF", packet), S_OK);
  EXPECT_EQ(packet.size(), 57u);
}

TEST(RtdBuilders, TextsInTheAnsiCodePageCutAtTheirWidth) {
  Bytes packet;
  ASSERT_EQ(BuildStartSchedule(0, 1, u"\u00C9", u"Caf\u00E9 \u20AC", u"\U0001F600x", packet),
            S_OK);
  ASSERT_EQ(packet.size(), 36u);
  // The 17 bytes from position 15 are the drive, then the library and the schedule with 8 bytes
  // each. In Windows-1252 the accented letters are C9 and E9 and the euro sign is 80. The emoji is
  // two UTF-16 units but becomes a single question mark, 3F.
  EXPECT_EQ(ToHex(std::span(packet).subspan(15, 17)),
            "C9 43 61 66 E9 20 80 20 20 3F 78 20 20 20 20 20 20");

  packet.clear();
  // A name of 40 characters is cut to 32, not refused. The STX then stands at 13 + 32 + 8 = 53,
  // followed by FC and by 3F for the character the code page lacks.
  ASSERT_EQ(BuildInterfaceConfig(0, std::u16string(40, u'i'), u"\u00FC\u4E00", packet), S_OK);
  EXPECT_EQ(packet.size(), 58u + 2);
  EXPECT_EQ(View(packet).substr(13, 32), std::string(32, 'i'));
  EXPECT_EQ(ToHex(std::span(packet).subspan(53, 3)), "02 FC 3F");

  // A surrogate pair is one character the code page lacks, wherever it falls.
  for (const std::u16string& text : {std::u16string(u"abc\U0001F600defgh"),
                                     std::u16string(u"abcd\U0001F600efgh"),
                                     std::u16string(u"\U0001F600"), std::u16string(u"ab\xD800")}) {
    packet.clear();
    ASSERT_EQ(BuildInterfaceConfig(0, u"IF", text, packet), S_OK);
    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A high surrogate followed by a low one counts as one question mark, and both units are
      // passed over; the lone 0xD800 that ends the last text gives one as well. The first text has
      // ten units and must therefore yield nine bytes.
      const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      expected += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
      if (pair) ++i;
    }
    EXPECT_EQ(View(packet).substr(54, packet.size() - 58), expected);
  }

  // Wide data text narrows into the packet as the same bytes would go.
  packet.clear();
  ASSERT_EQ(BuildTextDataPacket(ZLPC_ERTD_DATA, 0, 2, 1, 10, u"Caf\u00E9 \u20AC", packet), S_OK);
  const Bytes ansi = FromHex("43 61 66 E9 20 80");
  EXPECT_EQ(packet, Built([&](Bytes& out) {
              return BuildDataPacket(ZLPC_ERTD_DATA, 0, 2, 1, 10, ansi, out);
            }));
  packet.clear();
  // The Unicode command carries two-byte characters, so the narrowing builder refuses it and
  // appends nothing.
  EXPECT_EQ(BuildTextDataPacket(ZLPC_ERTD_UDATA, 0, 0, 0, 0, u"x", packet), E_INVALIDARG);
  EXPECT_TRUE(packet.empty());
}

// A value with too many digits would shift the fields behind it, so it is refused instead of being
// cut. The limits come from the field widths: one digit for a response, two for a sign, three for
// a command, four for a selected frame, five for an offset or a blank-data length, and six for a
// row.
TEST(RtdBuilders, ValuesThatDoNotFitAreRefused) {
  struct Refusal {
    const char* what;
    std::function<HRESULT(Bytes&)> build;
  };
  const Refusal refusals[] = {
      {"sign 100", [](Bytes& out) { return BuildBlankSign(0, 100, out); }},
      {"sign -2", [](Bytes& out) { return BuildSignDimming(0, ZLS_SIGN_SELFRAME, 1, out); }},
      {"sign -1", [](Bytes& out) { return BuildSelectFrame(0, ZLS_SIGN_ALL, 1, out); }},
      {"offset 100,000",
       [](Bytes& out) { return BuildDataPacket(ZLPC_ERTD_DATA, 0, 0, 0, 100000, Text("x"), out); }},
      {"response digit 10", [](Bytes& out) { return BuildResponse(10, 0, out); }},
      {"command 1000", [](Bytes& out) { return BuildGenericPacket(1000, 0, {}, {}, out); }},
      {"command -1", [](Bytes& out) { return BuildGenericPacket(-1, 0, {}, {}, out); }},
      {"frame -1", [](Bytes& out) { return BuildSRtdPacket(0, -1, 2, Text("x"), false, out); }},
      {"frame 10,000", [](Bytes& out) { return BuildSelectFrame(0, 1, 10000, out); }},
      {"change flag 10", [](Bytes& out) { return BuildSRtdPacket(10, 1, 2, Text("x"), false, out); }},
      {"blank-data length 100,000",
       [](Bytes& out) {
         const std::int32_t lengths[] = {0, 100000};
         return BuildBlankData(0, 0, 0, {}, lengths, out);
       }},
      {"row 1,000,000 of a move",
       [](Bytes& out) { return BuildOpenWindow(0, 1, 1, u'M', 1000000, 0, out); }},
      {"data command 5", [](Bytes& out) { return BuildDataPacket(5, 0, 0, 0, 0, {}, out); }},
      {"playback frame -1",
       [](Bytes& out) {
         const RtdPlayback playback{1, 0, 0, u"C", u"L", u"S", -1};
         return BuildRequestData(0, &playback, 0, u"", u"", false, u"", out);
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // The byte already in the buffer makes both kinds of damage visible: a refusal after a partial
    // write and one that empties the buffer.
    Bytes out{0xAA};
    EXPECT_EQ(r.build(out), E_INVALIDARG);
    EXPECT_EQ(out, Bytes{0xAA});
  }
  // The count field has seven digits, so 9,999,999 is the most it can hold and this is one more.
  // The size is even, so half a character cannot be the reason for the refusal.
  Bytes tooMuch(10000000);
  Bytes out;
  EXPECT_EQ(BuildDataPacket(ZLPC_ERTD_UDATA, 0, 0, 0, 0, tooMuch, out), E_INVALIDARG);
  EXPECT_TRUE(out.empty());

  // The frame keeps only its value modulo 1000, and a row matters only to a move.
  ASSERT_EQ(BuildSRtdPacket(3, 1257, 2, {}, false, out), S_OK);
  // 1257 modulo 1000 is 257: after the change flag 3 come 57, the dimming 2 and the hundreds digit
  // 2.
  EXPECT_EQ(View(out), "\r35722  \x04");
  out.clear();
  EXPECT_EQ(BuildOpenWindow(0, 1, 1, u'C', -5, -5, out), S_OK);
}

// Passing true leaves the packet open, without its EOT. Continuations then append bare text and
// BuildSRtdEnd writes the EOT, so the calls must come in this order for the framer to see one
// packet.
TEST(RtdBuilders, LongStandardRtdData) {
  Bytes out;
  ASSERT_EQ(BuildSRtdPacket(1, 5, 3, Text("first"), true, out), S_OK);
  BuildSRtdContinuation(Text("second"), out);
  BuildSRtdEnd(out);
  EXPECT_EQ(View(out), "\r10530  firstsecond\x04");
  const std::vector<Bytes> framed = Frame(out);
  ASSERT_EQ(framed.size(), 1u);
  SRtdRecord record;
  ASSERT_TRUE(ParseSRtdPacket(framed[0], record));
  EXPECT_EQ(Str(record.text), "firstsecond");
}

// Everything a builder appends lands after what the buffer held.
TEST(RtdBuilders, PacketsAppendToOneBuffer) {
  Bytes buffer;
  ASSERT_EQ(BuildBlankSign(0, 7, buffer), S_OK);
  ASSERT_EQ(BuildSRtdPacket(3, 257, 2, Text("HELLO"), false, buffer), S_OK);
  ASSERT_EQ(BuildEndSchedule(1, 5, buffer), S_OK);
  const std::vector<Bytes> framed = Frame(buffer);
  ASSERT_EQ(framed.size(), 3u);
  EXPECT_EQ(ToHex(framed[0]), "16 30 30 30 30 30 30 30 30 01 30 30 30 30 37 04 37 43 17");
  EXPECT_EQ(ToHex(framed[2]), "16 31 30 30 30 30 30 30 30 01 30 30 37 30 35 04 38 32 17");
}

// ---- Long data ---------------------------------------------------------------------------

TEST(RtdPieces, OffsetsOfLongData) {
  struct PlanCase {
    std::int32_t command;
    std::int32_t offset;
    std::size_t bytes;
    HRESULT result;
    std::vector<RtdPiece> pieces;
  };
  // A piece holds at most 65536 bytes and its Offset has to fit in five digits. For single-byte
  // data the Offset counts bytes, 100 + 65536 = 65636; for Unicode it counts characters, 100 +
  // 32768 = 32868. A second piece at 40000 + 65536 = 105536 is past 99999, so that whole plan is
  // refused. At 99000 the 40000 bytes pass, because only the start of a piece must fit.
  const PlanCase cases[] = {
      {ZLPC_ERTD_DATA, 100, 65537, S_OK, {{100, 65536}, {65636, 1}}},
      {ZLPC_ERTD_TSD, 100, 65537, S_OK, {{100, 65536}, {65636, 1}}},
      {ZLPC_ERTD_UDATA, 100, 65538, S_OK, {{100, 65536}, {32868, 2}}},
      {ZLPC_ERTD_DATA, 99000, 40000, S_OK, {{99000, 40000}}},
      {ZLPC_ERTD_DATA, 40000, 70000, E_INVALIDARG, {}},
      {ZLPC_ERTD_DATA, 100000, 1, E_INVALIDARG, {}},
      {ZLPC_ERTD_DATA, -1, 1, E_INVALIDARG, {}},
      {ZLPC_ERTD_DATA, 5, 0, S_OK, {}},
      {ZLPC_ERTD_BLANKSIGN, 0, 1, E_INVALIDARG, {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.command << ", " << c.bytes << " bytes at "
                                    << c.offset);
    // The seeded piece checks both outcomes: success has to replace it, even with an empty plan
    // when there is no data, and failure has to leave it alone.
    std::vector<RtdPiece> plan{{-7, 7}};
    EXPECT_EQ(PlanRtdPieces(c.command, c.offset, c.bytes, plan), c.result);
    if (c.result == S_OK)
      EXPECT_EQ(plan, c.pieces);
    else
      EXPECT_EQ(plan, (std::vector<RtdPiece>{{-7, 7}}));
  }
  // Pieces as a stream yields them: the Offsets follow each piece's size.
  const std::size_t pieces[] = {10, 4, 65536};
  std::vector<RtdPiece> plan;
  ASSERT_EQ(PlanRtdPieces(ZLPC_ERTD_UDATA, 0, pieces, plan), S_OK);
  // Ten bytes are five characters, so the second piece starts at 5; its four bytes are two more,
  // so the third starts at 7.
  EXPECT_EQ(plan, (std::vector<RtdPiece>{{0, 10}, {5, 4}, {7, 65536}}));
  // One byte over the limit for a piece. Sizes handed in as a list are refused in that case, not
  // split further.
  const std::size_t tooLarge[] = {65537};
  EXPECT_EQ(PlanRtdPieces(ZLPC_ERTD_DATA, 0, tooLarge, plan), E_INVALIDARG);
}

// ---- Framer and parsers --------------------------------------------------------------------

TEST(RtdParsers, EnhancedRtdChecksAndShortPackets) {
  // The record is reused throughout, so a value left over from an earlier packet would show up in
  // a later check.
  ERtdRecord record;
  // 16 bytes from SYN to ETB: rejected before the response digit counts.
  const Bytes sixteen = FromHex("16 35 30 30 30 30 30 30 01 30 30 30 04 33 34 17");
  ASSERT_EQ(Frame(sixteen).size(), 1u);
  EXPECT_EQ(ParseERtdPacket(sixteen, true, record), ERtdParse::TooShort);

  const Bytes frame5 = Built([](Bytes& out) { return BuildSelectFrame(5, 2, 12, out); });
  // With a wrong checksum the command stays invalid, but the response digit is still filled in, so
  // the caller can tell 5 from the 0 of the next packet.
  EXPECT_EQ(ParseERtdPacket(WithChecksum(frame5, "00"), true, record),
            ERtdParse::ChecksumMismatch);
  EXPECT_EQ(record.response, 5);
  EXPECT_EQ(record.command, ZLPC_INVALID);
  const Bytes frame0 = Built([](Bytes& out) { return BuildSelectFrame(0, 2, 12, out); });
  EXPECT_EQ(ParseERtdPacket(WithChecksum(frame0, "00"), true, record),
            ERtdParse::ChecksumMismatch);
  EXPECT_EQ(record.response, 0);
  EXPECT_EQ(ParseERtdPacket(WithChecksum(frame0, "G0"), true, record),
            ERtdParse::ChecksumMismatch);

  const Bytes blank = Built([](Bytes& out) { return BuildBlankSign(0, 7, out); });
  // The packet has 19 bytes, so its checksum digits are at 16 and 17. Making sure of 7C first
  // proves that the 7c below differs in case alone, which the parser accepts.
  ASSERT_EQ(View(blank).substr(16, 2), "7C");
  EXPECT_EQ(ParseERtdPacket(WithChecksum(blank, "7c"), true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.sign, 7);
  // With false as the second argument the checksum is not compared, so even ZZ passes.
  EXPECT_EQ(ParseERtdPacket(WithChecksum(blank, "ZZ"), false, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_BLANKSIGN);

  // Command 0 with one body byte too few: the invalid command with the digit.
  const Bytes shortBlank = Built([](Bytes& out) {
    const Bytes body = Text("7");
    return BuildGenericPacket(ZLPC_ERTD_BLANKSIGN, 4, body, {}, out);
  });
  ASSERT_EQ(shortBlank.size(), 18u);
  EXPECT_EQ(ParseERtdPacket(shortBlank, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_INVALID);
  EXPECT_EQ(record.response, 4);
  // The record held sign 7 before this parse, so the 0 shows that the parser resets the fields it
  // does not fill.
  EXPECT_EQ(record.sign, 0);
}

TEST(RtdParsers, FieldsByCommand) {
  ERtdRecord record;
  const Bytes move = Built([](Bytes& out) { return BuildOpenWindow(2, 1, 3, u'M', 12, 345, out); });
  ASSERT_EQ(ParseERtdPacket(move, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_ERTD_OPENWINDOW);
  EXPECT_EQ(record.window, 3);
  EXPECT_EQ(record.windowCommand, "M");
  EXPECT_TRUE(record.hasRowColumn);
  EXPECT_EQ(record.row, 12);
  EXPECT_EQ(record.column, 345);

  const Bytes open = Built([](Bytes& out) { return BuildOpenWindow(0, 1, 3, u'O', 12, 345, out); });
  ASSERT_EQ(ParseERtdPacket(open, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.windowCommand, "O");
  EXPECT_FALSE(record.hasRowColumn);
  // The row was 12 after the move, so it has been reset here, and the 12 given to the builder for
  // the O command was not sent.
  EXPECT_EQ(record.row, 0);

  // A row announced but the packet too short for it.
  Bytes cut = Built([](Bytes& out) {
    // Sign 01, window 03 and an M, which calls for twelve more digits where only two follow. The
    // parser still answers Parsed; the shortage shows in the invalid command, and the response
    // digit 6 is kept.
    const Bytes body = Text("0103M12");
    return BuildGenericPacket(ZLPC_ERTD_OPENWINDOW, 6, body, {}, out);
  });
  ASSERT_EQ(ParseERtdPacket(cut, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_INVALID);
  EXPECT_EQ(record.response, 6);

  const Bytes generic = Built([](Bytes& out) {
    const Bytes params = Text("P1");
    const Bytes data = Text("DATA");
    return BuildGenericPacket(555, 2, params, data, out);
  });
  ASSERT_EQ(ParseERtdPacket(generic, true, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, 555);
  EXPECT_EQ(Str(record.params), "P1");
  EXPECT_TRUE(record.hasData);
  EXPECT_EQ(Str(record.data), "DATA");

  // A generic packet without an EOT after its header.
  const Bytes noEot = Text("\x16" "0" "0000000" "\x01" "555abcXX\x17");
  ASSERT_EQ(ParseERtdPacket(noEot, false, record), ERtdParse::Parsed);
  EXPECT_EQ(record.command, ZLPC_INVALID);

  // Decimal fields: blanks and tabs skipped, the first other non-digit ends them.
  EXPECT_EQ(ReadRtdDecimal(Text(" 1\t2 3")), 123);
  EXPECT_EQ(ReadRtdDecimal(Text("  ")), 0);
  EXPECT_EQ(ReadRtdDecimal(Text("12x4")), 12);

  SRtdRecord standard;
  const Bytes hello = FromHex("0D 31 30 35 33 32 20 20 48 45 4C 4C 4F 04");
  ASSERT_TRUE(ParseSRtdPacket(hello, standard));
  EXPECT_EQ(standard.frame, 205);
  EXPECT_EQ(standard.dimming, 3);
  EXPECT_EQ(Str(standard.text), "HELLO");
  // Only four digits follow the CR where the header has five, so there is no complete header to
  // read.
  EXPECT_FALSE(ParseSRtdPacket(Text("\r1053  \x04"), standard));
}

// The reports are compared as one list because their order matters. A CR that opens a Standard RTD
// packet gives armed, and a completed packet is followed by cleared even if nothing was armed.
// When a CR closes one packet by opening the next, armed follows instead.
TEST(RtdFramer, DelimitingRules) {
  const Bytes blank = Built([](Bytes& out) { return BuildBlankSign(0, 7, out); });
  const Bytes blankHex = blank;
  struct FramerCase {
    const char* what;
    Bytes stream;
    std::size_t maxTransLength;
    std::vector<std::string> events;
  };
  const Bytes dataWithCr = Built([](Bytes& out) {
    return BuildDataPacket(ZLPC_ERTD_DATA, 0, 0, 0, 0, Text("A\rB"), out);
  });
  // The count of 8 in the header carries the framer over these bytes. Without it the ETB in the
  // first data byte would end the packet.
  const Bytes counted = Built([](Bytes& out) {
    const Bytes data = FromHex("17 00 16 00 0D 00 04 00");
    return BuildDataPacket(ZLPC_ERTD_UDATA, 0, 0, 0, 0, data, out);
  });
  // SYN and 63 letters make exactly 64 bytes, the limit two of the cases set. One more ordinary
  // byte then discards the packet, while a CR gets it reported with an EOT added and opens a new
  // one.
  const Bytes full = Bytes{RTD_SYN} + Bytes(63, 'a');
  // Unicode data ends with the last character's high byte: U+0217 ends in
  // STX, U+1716 in SYN, U+1617 in ETB. Counted one byte short, the framer
  // would read that byte as framing and lose this packet or the next.
  auto endingWith = [](const char* lastCharacter) {
    return Built([&](Bytes& out) {
      const Bytes data = FromHex(std::string("41 00 42 00 43 00 44 00 45 00 ") + lastCharacter);
      return BuildDataPacket(ZLPC_ERTD_UDATA, 0, 0, 0, 0, data, out);
    });
  };
  const Bytes endsStx = endingWith("17 02");
  const Bytes endsSyn = endingWith("16 17");
  const Bytes endsEtb = endingWith("17 16");
  std::vector<FramerCase> cases = {
      {"SYN inside a Standard RTD packet discards it", Text("\r3572  HEL") + blank, 32768,
       {"armed", "packet " + ToHex(blank), "cleared"}},
      {"CR inside an Enhanced RTD packet is data", dataWithCr, 32768,
       {"packet " + ToHex(dataWithCr), "cleared"}},
      {"counted data holding ETB, SYN, CR and EOT", counted, 32768,
       {"packet " + ToHex(counted), "cleared"}},
      {"bytes before any packet are dropped", Text("noise\x17\x04") + blank, 32768,
       {"packet " + ToHex(blank), "cleared"}},
      {"a full packet and an ordinary byte", full + Text("b") + blank, 64,
       {"packet " + ToHex(blank), "cleared"}},
      {"a full packet and a CR", full + Text("\r"), 64,
       {"packet " + ToHex(full + Bytes{RTD_EOT}), "armed"}},
      {"a second CR closes an open Standard RTD packet", Text("\r1234  AB\r1234  CD\x04"), 32768,
       {"armed", "packet " + ToHex(Text("\r1234  AB\x04")), "armed",
        "packet " + ToHex(Text("\r1234  CD\x04")), "cleared"}},
      {"counted data ending with U+0217, then a packet", endsStx + blank, 32768,
       {"packet " + ToHex(endsStx), "cleared", "packet " + ToHex(blank), "cleared"}},
      {"counted data ending with U+1716, then a packet", endsSyn + blank, 32768,
       {"packet " + ToHex(endsSyn), "cleared", "packet " + ToHex(blank), "cleared"}},
      {"counted data ending with U+1617, then a packet", endsEtb + blank, 32768,
       {"packet " + ToHex(endsEtb), "cleared", "packet " + ToHex(blank), "cleared"}},
  };
  for (const FramerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own framer, since a packet left open by one would run into the next.
    CRtdFramer framer(c.maxTransLength);
    Recorder recorder;
    framer.Feed(c.stream, recorder);
    EXPECT_EQ(recorder.events, c.events);
  }

  ERtdRecord record;
  ASSERT_EQ(ParseERtdPacket(dataWithCr, true, record), ERtdParse::Parsed);
  EXPECT_EQ(Str(record.data), "A\rB");
  ASSERT_EQ(ParseERtdPacket(counted, true, record), ERtdParse::Parsed);
  EXPECT_EQ(ToHex(record.data), "17 00 16 00 0D 00 04 00");
}

// Flush reports a copy with an EOT added and keeps the packet open. AB is reported once, the
// second flush finds no growth, and C makes it ABC. The real EOT then reports ABC again and clears
// the time-out, which leaves the last flush nothing to report.
TEST(RtdFramer, FlushReportsOnlyAGrownStandardRtdPacket) {
  CRtdFramer framer;
  Recorder recorder;
  framer.Feed(Text("\r1234  AB"), recorder);
  framer.Flush(recorder);
  framer.Flush(recorder);
  framer.Feed(Text("C"), recorder);
  framer.Flush(recorder);
  framer.Feed(Text("\x04"), recorder);
  framer.Flush(recorder);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"armed", "packet " + ToHex(Text("\r1234  AB\x04")),
                                      "packet " + ToHex(Text("\r1234  ABC\x04")),
                                      "packet " + ToHex(Text("\r1234  ABC\x04")), "cleared"}));

  // An Enhanced RTD packet is never flushed, even with the time-out armed.
  Recorder enhanced;
  // The CR arms the time-out. The SYN fed next drops that packet and starts an Enhanced one
  // without a cleared report, and this is the state in which the flush is tried.
  framer.Feed(Text("\r1"), enhanced);
  framer.Feed(Text("\x16" "5000"), enhanced);
  framer.Flush(enhanced);
  EXPECT_EQ(enhanced.events, std::vector<std::string>{"armed"});
}

// Twelve packets of both families with noise between them: however the
// stream is cut, the reports are the same.
TEST(RtdFramer, ReportsDoNotDependOnHowTheStreamIsSplit) {
  const Bytes unicode = Built([](Bytes& out) {
    const Bytes data = FromHex("17 00 16 00 0D 00 41 00");
    return BuildDataPacket(ZLPC_ERTD_UDATA, 1, 2, 1, 40, data, out);
  });
  // Eleven of the twelve packets come from the builders; the other is the raw text ending in open,
  // which the CR of the next packet closes. The one with the wrong checksum counts too, as the
  // framer does not compare checksums. The trailing open packet is not reported.
  const Bytes stream =
      Text("leading noise") + Built([](Bytes& out) { return BuildBlankSign(0, 7, out); }) +
      Built([](Bytes& out) { return BuildSRtdPacket(3, 257, 2, Text("HELLO"), false, out); }) +
      Text("xx") + unicode +
      WithChecksum(Built([](Bytes& out) { return BuildSelectFrame(5, 2, 12, out); }), "00") +
      Built([](Bytes& out) {
        return BuildDataPacket(ZLPC_ERTD_DATA, 0, 0, 1, 10, Text("A\rB\x04"), out);
      }) +
      Text("\r1000  open") +
      Built([](Bytes& out) { return BuildSRtdPacket(1, 5, 3, Text("next"), false, out); }) +
      Built([](Bytes& out) {
        const Bytes params = Text("P");
        const Bytes data = Text("D");
        return BuildGenericPacket(555, 0, params, data, out);
      }) +
      Text("\x04\x17") + Built([](Bytes& out) { return BuildResponse(1, 0, out); }) +
      Built([](Bytes& out) { return BuildOpenWindow(0, 1, 1, u'M', 2, 3, out); }) +
      Built([](Bytes& out) { return BuildRequestData(0, nullptr, 1, u"IF", u"F", false, u"p", out); }) +
      Built([](Bytes& out) { return BuildInterfaceConfig(0, u"IF", u"cfg", out); }) +
      Text("\rtrailing open");

  CRtdFramer whole;
  Recorder expected;
  whole.Feed(stream, expected);
  ASSERT_EQ(expected.packets.size(), 12u);

  CRtdFramer single;
  Recorder byByte;
  // One byte per call makes the framer carry its state across every position, also inside counted
  // data and between checksum digits.
  for (std::uint8_t b : stream) single.Feed(std::span(&b, 1), byByte);
  EXPECT_EQ(byByte.events, expected.events);

  // The cut runs from 0 to the full size, so the first and last rounds also feed an empty part.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    CRtdFramer framer;
    Recorder split;
    const std::span<const std::uint8_t> all(stream);
    framer.Feed(all.first(cut), split);
    framer.Feed(all.subspan(cut), split);
    ASSERT_EQ(split.events, expected.events) << "cut at " << cut;
  }
}

}  // namespace
