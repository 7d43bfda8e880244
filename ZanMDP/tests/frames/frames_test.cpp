// The multidrop frame and the short colour frame, byte for byte, and the
// reader every test of the library decodes the wire with.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mdp_frame_reader.h"
#include "MdpFrames.h"

namespace {

using zanmdp::test::Hex;
using zanmdp::test::MdpFrameReader;

using Bytes = std::vector<std::uint8_t>;

// Hex and the reader work on strings, while the builders fill byte vectors. Zero bytes survive,
// since the copy goes by length.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(MdpFrames, KnownFrames) {
  struct Case {
    const char* name;
    std::int32_t address;
    std::uint8_t control;
    Bytes data;
    const char* expected;
  };
  // Each check byte brings its part of the frame to 0 modulo 256. In the first case 55+AA+01+01+13
  // is 0x114, so the header check is EC, and 30 needs D0. With no data the data check is 00.
  const Case cases[] = {
      {"first frame, default flags", 1, 0x13, {0x30}, "55 AA 01 01 13 EC 30 D0"},
      {"address -1 means every driver", -1, 0x13, {0x30}, "55 AA FF 01 13 EE 30 D0"},
      {"address 255", 255, 0x13, {0x30}, "55 AA FF 01 13 EE 30 D0"},
      {"address 0x1FF keeps its low byte", 0x1FF, 0x13, {0x30}, "55 AA FF 01 13 EE 30 D0"},
      {"no data", 2, 0x20, {}, "55 AA 02 00 20 DF 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame{0xEE};  // whatever the reused buffer held goes
    ASSERT_TRUE(BuildMdpFrame(c.address, c.control, c.data.data(), c.data.size(), frame));
    EXPECT_EQ(Hex(AsString(frame)), c.expected);
  }
  Bytes shortFrame;
  const std::uint8_t data = 0x30;
  ASSERT_TRUE(BuildShortFrame(&data, 1, shortFrame));
  // The short frame's length byte counts the zero byte after it as well, so one data byte gives
  // 02. A single check covers the whole frame: 02+00+30+CE is 0x100.
  EXPECT_EQ(Hex(AsString(shortFrame)), "02 00 30 CE");
}

TEST(MdpFrames, ControlByte) {
  struct Case {
    std::uint8_t sequence;
    std::uint32_t breakOptions, autodim, dimScale, color;
    std::uint8_t expected;
  };
  // The high nibble carries the sequence and the low nibble the flags: colour is 0x08, dim scale
  // 0x04, and the first two options together make 0x03.
  const Case cases[] = {
      {0x10, 1, 1, 0, 0, 0x13},  // the defaults
      {0xF0, 1, 1, 1, 1, 0xFF},
      {0xF0, 2, 2, 2, 2, 0xFF},  // any non-zero value counts as set
      {0x10, 0, 0, 0, 1, 0x18},
      {0x00, 0, 0, 1, 0, 0x04},
      {0x3F, 0, 0, 0, 0, 0x30},  // only the sequence's high nibble counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MdpControlByte(c.sequence, c.breakOptions, c.autodim, c.dimScale, c.color),
              c.expected)
        << "sequence " << int(c.sequence);
  }
}

// The number sits in the high nibble and is advanced before use, so starting from 0 the first
// value is 1. After 15 comes 0, not 1, and the cycle has sixteen values.
TEST(MdpFrames, SequenceRunsThroughSixteenValues) {
  std::uint8_t sequence = 0;
  std::vector<int> nibbles;
  for (int i = 0; i < 17; ++i) {
    sequence = NextMdpSequence(sequence);
    nibbles.push_back(sequence >> 4);
  }
  EXPECT_EQ(nibbles.front(), 1);
  EXPECT_EQ(nibbles[14], 15);
  EXPECT_EQ(nibbles[15], 0);
  EXPECT_EQ(nibbles[16], 1);
}

TEST(MdpFrames, DataMustFitTheLengthByte) {
  struct Case {
    bool shortFrame;
    size_t length;
    bool built;
  };
  // The full frame stores the data length itself, so 255 is the limit. The short frame stores the
  // length plus one, which lowers its limit to 254.
  const Case cases[] = {{false, 255, true}, {false, 256, false}, {false, 1000, false},
                        {true, 254, true},  {true, 255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.shortFrame ? "short " : "full ") << c.length);
    const Bytes data(c.length, 0x41);
    // The buffer starts with known contents so that a refusal can be seen to leave them alone.
    Bytes out{1, 2, 3};
    const bool built = c.shortFrame ? BuildShortFrame(data.data(), data.size(), out)
                                    : BuildMdpFrame(7, 0x13, data.data(), data.size(), out);
    EXPECT_EQ(built, c.built);
    if (!built) {
      EXPECT_EQ(out, (Bytes{1, 2, 3})) << "a refused frame writes nothing";
      continue;
    }
    // The length byte comes first in a short frame and fourth in a full one, after the two start
    // bytes and the address.
    const size_t lengthAt = c.shortFrame ? 0 : 3;
    EXPECT_EQ(out[lengthAt], 0xFF);
    // A full frame adds seven bytes: two start bytes, address, length, control and two checks. A
    // short frame adds three: length, zero byte and check.
    EXPECT_EQ(out.size(), c.length + (c.shortFrame ? 3 : 7));
  }
}

// Random frames, the stream they make, and the frames that were built.
struct RandomStream {
  std::string stream;
  // These vectors and the offsets run in parallel: index i in each belongs to the i-th frame.
  std::vector<Bytes> data;
  std::vector<std::uint8_t> controls, addresses;
  std::vector<size_t> offsets;  // where each frame starts
};

RandomStream MakeRandomStream(int count, bool withColors) {
  // The fixed seed gives the same stream on every run, so a failing frame number can be looked up
  // again.
  std::mt19937 random(20261214);
  RandomStream out;
  Bytes frame;
  for (int i = 0; i < count; ++i) {
    Bytes data(random() % 256);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const auto address = static_cast<std::uint8_t>(random());
    const auto control = static_cast<std::uint8_t>(random());
    // This has to be EXPECT, since the ASSERT macros return without a value and this function
    // returns a stream.
    EXPECT_TRUE(BuildMdpFrame(address, control, data.data(), data.size(), frame));
    // The offset is taken before the frame is appended, so it points at the frame's first start
    // byte.
    out.offsets.push_back(out.stream.size());
    out.stream += AsString(frame);
    if (withColors) {
      // Colour data reuses the frame's data but is cut to 254 bytes, the most a short frame takes;
      // 255 would be refused.
      Bytes colors(data.begin(), data.begin() + std::min<size_t>(data.size(), 254));
      EXPECT_TRUE(BuildShortFrame(colors.data(), colors.size(), frame));
      out.stream += AsString(frame);
    }
    // The data is moved only now, after both frames have been built from it.
    out.data.push_back(std::move(data));
    out.controls.push_back(control);
    out.addresses.push_back(address);
  }
  return out;
}

TEST(MdpFrames, RandomFramesAddUpAndDecode) {
  constexpr int kFrames = 500;
  std::mt19937 random(7);
  Bytes frame;
  for (int i = 0; i < kFrames; ++i) {
    Bytes data(random() % 256);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(BuildMdpFrame(static_cast<int>(random()), static_cast<std::uint8_t>(random()),
                              data.data(), data.size(), frame));
    std::uint8_t header = 0, body = 0;
    // The first six bytes, header check included, must add up to 0 in a byte. The rest, data and
    // data check, must do so on their own.
    for (size_t k = 0; k < 6; ++k) header = static_cast<std::uint8_t>(header + frame[k]);
    for (size_t k = 6; k < frame.size(); ++k) body = static_cast<std::uint8_t>(body + frame[k]);
    ASSERT_EQ(header, 0) << i;
    ASSERT_EQ(body, 0) << i;
    ASSERT_EQ(frame[3], data.size()) << i;
  }

  for (bool colors : {false, true}) {
    SCOPED_TRACE(colors ? "with colour frames" : "without colour frames");
    const RandomStream s = MakeRandomStream(kFrames, colors);
    // The reader is told whether a colour frame follows each full frame, and the stream was made
    // to match.
    MdpFrameReader reader(colors);
    // In uneven pieces, as a line delivers them.
    for (size_t at = 0; at < s.stream.size(); at += 97) reader.Feed(s.stream.substr(at, 97));
    for (int i = 0; i < kFrames; ++i) {
      auto decoded = reader.Next();
      ASSERT_TRUE(decoded) << "frame " << i;
      EXPECT_EQ(decoded->address, s.addresses[i]);
      // The reader splits the control byte, so a control of 0x93 decodes as sequence 9 and flags
      // 3.
      EXPECT_EQ(decoded->sequence, s.controls[i] >> 4);
      EXPECT_EQ(decoded->flags, s.controls[i] & 0x0F);
      EXPECT_EQ(decoded->data, AsString(s.data[i]));
      EXPECT_EQ(decoded->colors.has_value(), colors);
    }
    // After the last frame nothing may be left: no further frame, no report and no bytes still
    // buffered.
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Errors().empty());
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

TEST(MdpFrames, ReaderReportsABadCheckAndResynchronises) {
  constexpr int kFrames = 500;
  constexpr int kBad = 250;
  const RandomStream s = MakeRandomStream(kFrames, false);
  const size_t start = s.offsets[kBad];
  // The data check follows six header bytes and the data, so it lies at the frame's start plus 6
  // plus the data length.
  const size_t dataCheck = start + 6 + s.data[kBad].size();
  struct Case {
    const char* name;
    size_t flipped;
    const char* report;
  };
  const Case cases[] = {{"header check", start + 5, "header check"},
                        {"data check", dataCheck, "data check"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = s.stream;
    // Flipping the lowest bit changes the sum by one, so the check cannot come out at 0.
    stream[c.flipped] = static_cast<char>(stream[c.flipped] ^ 0x01);
    MdpFrameReader reader;
    reader.Feed(stream);
    std::vector<std::string> decoded;
    while (auto frame = reader.Next()) decoded.push_back(frame->data);
    // Exactly one frame is lost. The reader must neither swallow the next frame nor make an extra
    // one out of the damaged bytes.
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames - 1));
    EXPECT_EQ(decoded[kBad - 1], AsString(s.data[kBad - 1]));
    EXPECT_EQ(decoded[kBad], AsString(s.data[kBad + 1])) << "the frame after the bad one";
    ASSERT_FALSE(reader.Errors().empty());
    // Only the first report is examined, as resynchronising may add others. It must name the
    // failed check and show the six header bytes as they arrived, flipped bit included.
    const std::string& report = reader.Errors().front();
    EXPECT_NE(report.find(c.report), std::string::npos) << report;
    EXPECT_NE(report.find(Hex(stream.substr(start, 6))), std::string::npos) << report;
  }
}

TEST(MdpFrames, ReaderWaitsForTheRestOfAFrame) {
  Bytes frame;
  const Bytes data{1, 2, 3, 4};
  ASSERT_TRUE(BuildMdpFrame(9, 0x21, data.data(), data.size(), frame));
  const std::string bytes = "\x12\x34" + AsString(frame);  // noise before the frame
  // The first cut falls between the two start bytes, after two noise bytes and 55; the second
  // falls right after the header check, before any data.
  std::vector<std::string> pieces{bytes.substr(0, 3), bytes.substr(3, 5), bytes.substr(8)};
  size_t calls = 0;
  MdpFrameReader reader;
  const auto frames = reader.Read(
      [&](std::chrono::milliseconds) { return calls < pieces.size() ? pieces[calls++] : ""; }, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].address, 9);
  EXPECT_EQ(frames[0].sequence, 2);
  EXPECT_EQ(frames[0].flags, 1);
  EXPECT_EQ(frames[0].data, AsString(data));
  // Noise ahead of a frame is skipped without a report.
  EXPECT_TRUE(reader.Errors().empty());

  // Nothing more comes: the read gives up at its bound.
  EXPECT_TRUE(reader.Read([](std::chrono::milliseconds) { return std::string(); }, 1,
                          std::chrono::milliseconds(50))
                  .empty());
}

}  // namespace
