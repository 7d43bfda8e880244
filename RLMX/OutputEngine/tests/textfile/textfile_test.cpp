// The XML text-file output: the write path found in a file stream's
// configuration text, the CR LF form of the copy, and the writer at its
// tick copying the MLB driver's file under the test's data root to that
// path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "CRLMXOutput.h"
#include "MlbXmlCopy.h"
#include "OutputWriterTable.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
#include "platform/atomicfile.h"
#include "platform/sync.h"
#include "platform/unicode.h"

namespace rlmx_test {
namespace {

namespace fs = std::filesystem;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

TEST(TextFileTargetTest, TheWritePathLiesBetweenOutAndSecs) {
  struct Case {
    const char16_t* configuration;
    std::optional<std::u16string> path;
  };
  const Case cases[] = {
      {u"In: A, Out: C:\\feeds\\out.xml, Secs: 30", u"C:\\feeds\\out.xml"},
      {u"In: A, C:\\feeds\\out.xml, Secs: 30", std::nullopt},
      {u"In: A, Out: C:\\feeds\\out.xml", std::nullopt},
      {u"In: A, Secs: 30, Out: C:\\feeds\\out.xml", std::nullopt},
      {u"In: A, Out: , Secs: 30", std::nullopt},
      {u"", std::nullopt},
      {u"kit", std::nullopt},
      // A write path that itself holds the marker is cut at it.
      {u"In: A, Out: C:\\a, Secs: b.xml, Secs: 30", u"C:\\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.configuration));
    EXPECT_EQ(MlbXmlTargetPath(c.configuration), c.path);
  }
}

TEST(TextFileTargetTest, LinesEndInCarriageReturnAndLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\nc"},
      {"\n\n", "\r\n\r\n"},
      {"a\rb\r", "a\rb\r"},
      {"\r\r\n", "\r\r\n"},
      {"<x>\xC3\xA9\x1A</x>\n", "<x>\xC3\xA9\x1A</x>\r\n"},
      {std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)},
      {"", ""},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(WithCrLfLineEnds(source), expected);
}

class TextFileOutputTest : public OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    mlbFolder = Home() / "ProgramData" / "Zanovar" / "Kiv2" / "MLB";
    fs::create_directories(mlbFolder);
    feeds = Home() / "drives" / "c" / "feeds";
    fs::create_directories(feeds);
    output = MakeOutput(DefaultOutputWriters());
    SetType(*output, rlmx_fixture::kFakeComPortProgId);
    SetSetting(*output, u"OutputType", OUTPUT_MLB_XML_TEXT_FILE);
    // What the file stream answers for read path, write path and interval.
    Configure(u"In: " + platform::Utf8ToUtf16((Home() / "Temp" / "in.xml").string()) +
              u", Out: C:\\feeds\\out.xml, Secs: 30");
  }
  void TearDown() override {
    output.reset();
    OutputFixture::TearDown();
  }

  void Configure(const std::u16string& configuration) {
    SetSetting(*output, rlmx_fixture::kConfigurationProperty, platform::Variant(configuration));
  }
  void Source(const std::string& bytes) {
    std::ofstream(mlbFolder / "MLBXml.xml", std::ios::binary) << bytes;
  }
  static std::optional<std::string> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<std::string> Target() const { return Read(feeds / "out.xml"); }
  void Tick() {
    output->DispatchWrite();
    PumpPending();
  }

  fs::path mlbFolder;
  fs::path feeds;
  std::unique_ptr<CRLMXOutput> output;
};

TEST_F(TextFileOutputTest, EachTickReplacesTheTargetWithTheSourceAndKeepsItWithoutOne) {
  Source("a\nb\r\nc");
  Tick();
  EXPECT_EQ(Target(), "a\r\nb\r\nc");

  const std::string xml = "<x>\xC3\xA9\x1A</x>\n";
  Source(xml);
  Tick();
  EXPECT_EQ(Target(), "<x>\xC3\xA9\x1A</x>\r\n");
  // Replaced, not appended, and readable by the consumer.
  Tick();
  EXPECT_EQ(Target(), "<x>\xC3\xA9\x1A</x>\r\n");
  EXPECT_EQ(fs::status(feeds / "out.xml").permissions() & fs::perms::others_read,
            fs::perms::others_read);

  // The driver's file briefly gone: the consumer keeps its last good copy.
  fs::remove(mlbFolder / "MLBXml.xml");
  Tick();
  EXPECT_EQ(Target(), "<x>\xC3\xA9\x1A</x>\r\n");
  // A folder where the file should be reads as no file, not as an empty one.
  fs::create_directory(mlbFolder / "MLBXml.xml");
  Tick();
  EXPECT_EQ(Target(), "<x>\xC3\xA9\x1A</x>\r\n");

  // The writer is silent: no state, no log, no echo, even with the port
  // closed.
  EXPECT_TRUE(mainDialog.Messages().empty());
  EXPECT_TRUE(outputsList.Messages().empty());
}

TEST_F(TextFileOutputTest, NothingIsWrittenWithoutAWritePathOrItsFolder) {
  Source("<x/>\n");
  struct Case {
    const char* label;
    std::u16string configuration;
    fs::path unexpected;
  };
  const Case cases[] = {
      {"a TCP transport's text", u"Host: 127.0.0.1, Port: 5000", feeds / "out.xml"},
      {"no interval marker", u"In: A, Out: C:\\feeds\\out.xml", feeds / "out.xml"},
      {"an empty write path", u"In: A, Out: , Secs: 30", feeds / "out.xml"},
      {"the target's folder missing", u"In: A, Out: C:\\gone\\out.xml, Secs: 30",
       Home() / "drives" / "c" / "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Configure(c.configuration);
    Tick();
    EXPECT_FALSE(fs::exists(c.unexpected));
    // No temporary file left beside the target either.
    EXPECT_TRUE(fs::is_empty(feeds));
  }
  EXPECT_TRUE(mainDialog.Messages().empty());
}

// The output whose lock the rename hook tries from another thread.
CRLMXOutputCore* gCopying = nullptr;
int gLockFreeAtRename = -1;

void TryTheLockFromAnotherThread() {
  std::thread([] {
    gLockFreeAtRename = TryEnterCriticalSection(gCopying->Lock.get()) ? 1 : 0;
    if (gLockFreeAtRename == 1) LeaveCriticalSection(gCopying->Lock.get());
  }).join();
}

TEST_F(TextFileOutputTest, TheCopyRunsWithoutTheOutputsLock) {
  // A refresh on the user-interface thread need not wait for a large
  // file's flush.
  Source("<x/>\n");
  gCopying = &output->Core();
  platform::SetAtomicWriteBeforeRenameForTesting(TryTheLockFromAnotherThread);
  Tick();
  platform::SetAtomicWriteBeforeRenameForTesting(nullptr);
  EXPECT_EQ(gLockFreeAtRename, 1);
  EXPECT_EQ(Target(), "<x/>\r\n");
}

}  // namespace
}  // namespace rlmx_test
