// The System Information texts and the About box's licence reader, from
// facts and files the tests give.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CRLMXAboutDlg.h"
#include "CSystemInfoDlg.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

using Facts = CSystemInfoDlg::Facts;
// The facts hold sizes in bytes, while the expected texts count whole units of this size.
constexpr ULONGLONG kMb = 1048576;

std::string Narrow(const std::u16string& text) {
  return QString::fromStdU16String(text).toStdString();
}

// Rounding goes half up and the result has at least two digits: 5 of 1000 is 0.5% and gives "01",
// 994 of 1000 is 99.4% and gives "99", 199 of 200 is 99.5% and gives "100". A total of zero gives
// "00", so no division by zero may happen.
TEST(SystemInfoTexts, PercentageIsRoundedInIntegers) {
  const struct {
    ULONGLONG used;
    ULONGLONG total;
    const char16_t* text;
  } cases[] = {{46, 100, u"46"},    {5, 100, u"05"},    {0, 100, u"00"},
               {5, 1000, u"01"},    {994, 1000, u"99"}, {199, 200, u"100"},
               {995, 1000, u"100"}, {200, 200, u"100"}, {0, 0, u"00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(CSystemInfoDlg::PercentText(c.used, c.total)), Narrow(c.text))
        << c.used << " of " << c.total;
  }
}

TEST(SystemInfoTexts, DiskAndMemoryFollowTheTemplates) {
  Facts facts;
  // One byte short of 1001 MB still shows as 1000, so sizes are cut down to whole megabytes, not
  // rounded. The used figure is 4000 - 1000 = 3000; subtracting the bytes first and then cutting
  // would give 2999.
  facts.diskTotalFree = 1000 * kMb + 1048575;
  facts.diskFree = facts.diskTotalFree;
  facts.diskTotal = 4000 * kMb;
  EXPECT_EQ(Narrow(CSystemInfoDlg::DiskText(facts)),
            "\tDisk Space:\r\n\r\nDisk Space Available: \t1000 MB\r\nTotal Disk Size: \t\t4000 "
            "MB\r\nPercent Used: \t\t75%\r\nDisk Space Used: \t\t3000 MB");

  facts.memory.dwTotalPhys = 8192 * kMb;
  facts.memory.dwAvailPhys = 2048 * kMb;
  // Virtual memory is the RAM with the swap space, not the process's
  // address space.
  facts.memory.dwTotalVirtual = 131072 * kMb;
  facts.memory.dwAvailVirtual = 131000 * kMb;
  // The "Virtual RAM" lines take their 12288 and 6000 from these page-file fields. The virtual
  // fields above have quite different values, so reading the wrong pair fails the test.
  facts.memory.dwTotalPageFile = 12288 * kMb;
  facts.memory.dwAvailPageFile = 6000 * kMb;
  EXPECT_EQ(Narrow(CSystemInfoDlg::MemoryText(facts)),
            "\tRAM Status:\r\n\r\nTotal Physical RAM: \t8192 MB\r\nTotal Available RAM: "
            "\t2048 MB\r\nPercent Used: \t\t75%\r\nTotal Virtual RAM: \t\t12288 MB\r\nAvailable "
            "Virtual RAM: \t6000 MB\r\n");
}

// Default facts are all zero here, so the percentage goes through the zero-total case and the
// template keeps its shape.
TEST(SystemInfoTexts, AFailedDiskQueryShowsZeros) {
  const Facts facts;
  EXPECT_EQ(Narrow(CSystemInfoDlg::DiskText(facts)),
            "\tDisk Space:\r\n\r\nDisk Space Available: \t0 MB\r\nTotal Disk Size: \t\t0 "
            "MB\r\nPercent Used: \t\t00%\r\nDisk Space Used: \t\t0 MB");
}

TEST(SystemInfoTexts, SummaryTrimsTheProcessorAndListsProtocols) {
  Facts facts;
  facts.user = u"op";
  facts.processor = u"  Example CPU 3000  ";
  facts.system = u"Example OS 1";
  facts.release = u"Linux 6.1.0";
  facts.protocols = {u"tcpip"};
  EXPECT_EQ(Narrow(CSystemInfoDlg::SummaryText(facts)),
            "User: op\r\nExample CPU 3000\r\n\r\nExample OS 1\r\nLinux 6.1.0\r\n\r\nProtocols "
            "Installed:\r\nTCP/IP\r\n");
  // Without a processor its line goes, line end included, but the blank line before the system
  // name stays.
  facts.processor.clear();
  facts.protocols.clear();
  EXPECT_EQ(Narrow(CSystemInfoDlg::SummaryText(facts)),
            "User: op\r\n\r\nExample OS 1\r\nLinux 6.1.0\r\n\r\nProtocols Installed:\r\n");
}

// Output follows the order of the input, and a name without a mapping, such as "other", adds no
// line.
TEST(SystemInfoTexts, ProtocolNamesMapWithoutRegardToCase) {
  EXPECT_EQ(
      Narrow(CSystemInfoDlg::ProtocolText({u"NBF", u"tcpip", u"DecDnp", u"NWSIPX32", u"other"})),
      "\r\nProtocols Installed:\r\nNetBEUI\r\nTCP/IP\r\nDECNet\r\nIPX/SPX\r\n");
}

// The probe goes by which file names exist in the given directory. The names it returns are ones
// that ProtocolText maps.
TEST(SystemInfoTexts, ProbeFindsTheProtocolFamilies) {
  platform::test::TempDir net;
  std::ofstream(net / "tcp") << "x";
  std::ofstream(net / "ipx") << "x";
  const auto names = CSystemInfoDlg::ProbeProtocols(net.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Narrow(names[0]), "TCPIP");
  EXPECT_EQ(Narrow(names[1]), "NWSIPX32");
  EXPECT_TRUE(CSystemInfoDlg::ProbeProtocols(net / "missing").empty());
}

TEST(SystemInfoTexts, ThisMachineGivesAUserAndASystem) {
  const Facts facts = CSystemInfoDlg::ReadFacts();
  EXPECT_FALSE(facts.user.empty());
  EXPECT_FALSE(facts.system.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Narrow(facts.release).rfind("Linux ", 0), 0u);
  EXPECT_GT(facts.memory.dwTotalPhys, 0u);
}

// ---- The licence reader --------------------------------------------------------------

class LicenceReader : public ::testing::Test {
 protected:
  // Binary mode keeps the line ends exactly as given. The stream is a temporary, so the file is
  // closed before its path is returned.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.u16string();
  }
  static std::string Read(const std::u16string& path) {
    return Narrow(CRLMXAboutDlg::ReadLicenceText(path, true));
  }

  platform::test::TempDir dir_;
};

// A lone LF becomes CR LF, an existing CR LF is not doubled, and a last line without an end gets
// one. One more CR LF follows, so an empty file gives just that.
TEST_F(LicenceReader, EndsEveryLineWithCrLfAndAddsOneMore) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"first\nsecond\n", "first\r\nsecond\r\n\r\n"},
               {"first\r\nsecond\r\n", "first\r\nsecond\r\n\r\n"},
               {"first\r\nsecond", "first\r\nsecond\r\n\r\n"},
               {"", "\r\n"},
               {"caf\xC3\xA9\n", "caf\xC3\xA9\r\n\r\n"}};
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Read(Write("case" + std::to_string(n++) + ".txt", c.bytes)), c.text) << c.bytes;
  }
}

TEST_F(LicenceReader, KeepsALongLineWhole) {
  const std::string line(10000, 'x');
  EXPECT_EQ(Read(Write("long.txt", line + "\n")), line + "\r\n\r\n");
}

// An empty result sets a missing file apart from an empty one, which gives a single CR LF.
TEST_F(LicenceReader, AMissingFileGivesNothingAndNoMessage) {
  platform::test::LogCapture log;
  EXPECT_EQ(Read((dir_ / "missing.txt").u16string()), "");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(LicenceReader, StopsAfterOneMebibyteOfText) {
  std::string bytes;
  const std::string line = std::string(99, 'a') + "\n";
  while (bytes.size() < 2u * 1024 * 1024) bytes += line;
  const std::u16string path = Write("big.txt", bytes);
  platform::test::LogCapture log;
  const std::u16string text = CRLMXAboutDlg::ReadLicenceText(path, true);
  // Each 100-byte line grows to 101 characters with its CR. The text must stop within 200
  // characters of the limit without passing it, and on a whole line end.
  EXPECT_LE(text.size(), CRLMXAboutDlg::kLicenceLimit);
  EXPECT_GT(text.size(), CRLMXAboutDlg::kLicenceLimit - 200);
  EXPECT_TRUE(text.ends_with(u"\r\n"));
  EXPECT_EQ(text.find(u'\n'), 99u + 1);  // lines keep their CR LF
  // Cutting the text is logged once, unlike a missing file, which is silent.
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(LicenceReader, WithoutTheFileFlagTheSourceIsTheText) {
  EXPECT_EQ(Narrow(CRLMXAboutDlg::ReadLicenceText(u"Licensed as is.", false)), "Licensed as is.");
}

}  // namespace
