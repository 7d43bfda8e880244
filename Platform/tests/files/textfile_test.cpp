// Text-mode streams and UTF-16 files, checked byte by byte on disk.
#include "files_fixture.h"
#include "platform/files.h"

namespace platform::test {
namespace {

using TextFileTest = FilesTest;

TEST_F(TextFileTest, WritingTranslatesLineEnds) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\r\nb"},
      {"\n\n", "\r\n\r\n"},
  };
  const auto path = Scratch() / "out.txt";
  const std::u16string wide = Wide(path.string());
  for (const Case& c : cases) {
    auto* file = _wfopen(wide.c_str(), u"w");
    ASSERT_NE(file, nullptr);
    EXPECT_GE(fputs(c.text, file), 0);
    EXPECT_EQ(fclose(file), 0);
    EXPECT_EQ(ReadBytes(path), c.bytes) << c.text;
  }

  // Wide text reaches the file as UTF-8; binary mode keeps "\n".
  auto* file = _wfsopen(wide.c_str(), u"wb", 0x40);
  ASSERT_NE(file, nullptr);
  fputws(u"\u00e9\u20ac\n", file);
  fclose(file);
  EXPECT_EQ(ReadBytes(path), "\xc3\xa9\xe2\x82\xac\n");

  // Formatted output takes wide strings for %s in a wide format.
  file = _wfopen(wide.c_str(), u"w");
  EXPECT_EQ(fwprintf(file, u"%s=%d\n", u"Gr\u00f6\u00dfe", 7), 8);
  fclose(file);
  EXPECT_EQ(ReadBytes(path),
            "Gr\xc3\xb6\xc3\x9f"
            "e=7\r\n");

  // Appending goes to the end, also after reading.
  file = _wfopen(wide.c_str(), u"a+");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fgetc(file), 'G');
  fputs("z\n", file);
  fclose(file);
  EXPECT_EQ(ReadBytes(path),
            "Gr\xc3\xb6\xc3\x9f"
            "e=7\r\nz\r\n");
}

TEST_F(TextFileTest, ReadingTranslatesLineEndsAndStopsAtCtrlZ) {
  const auto path = Scratch() / "in.txt";
  WriteBytes(path, std::string("a\r\nb\x1a"
                               "c",
                               6));
  const std::u16string wide = Wide(path.string());
  auto* file = _wfopen(wide.c_str(), u"r");
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, file), 3u);
  EXPECT_EQ(std::string(buffer), "a\nb");
  EXPECT_TRUE(feof(file));
  fclose(file);

  // A lone CR stays; the binary mode reads every byte.
  WriteBytes(path, std::string("x\ry\r\n\x1a", 6));
  file = _wfopen(wide.c_str(), u"rb");
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, file), 6u);
  fclose(file);
  file = _wfopen(wide.c_str(), u"rt");
  EXPECT_EQ(fgets(buffer, sizeof buffer, file), buffer);
  EXPECT_EQ(std::string(buffer), "x\ry\n");
  EXPECT_EQ(fgets(buffer, sizeof buffer, file), nullptr);
  fclose(file);

  WriteBytes(path,
             "G\xc3\xb6\xc3\x9f"
             "e\r\nzwei\r\n");
  file = _wfopen(wide.c_str(), u"r");
  WCHAR line[16];
  ASSERT_NE(fgetws(line, 16, file), nullptr);
  EXPECT_EQ(std::u16string(line), u"G\u00f6\u00dfe\n");
  ASSERT_NE(fgetws(line, 3, file), nullptr);
  EXPECT_EQ(std::u16string(line), u"zw");
  fclose(file);

  EXPECT_EQ(_wfopen((wide + u".missing").c_str(), u"r"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(TextFileTest, TextModeCopyWritesCrLf) {
  // The file stream's copy of a feed file: read and written in text mode.
  const auto source = Scratch() / "source.txt";
  const auto target = Scratch() / "target.txt";
  WriteBytes(source, "x\ny\r\nz");
  auto* in = _wfopen(Wide(source.string()).c_str(), u"r");
  auto* out = _wfopen(Wide(target.string()).c_str(), u"w");
  ASSERT_TRUE(in && out);
  for (int c; (c = fgetc(in)) != EOF;) fputc(c, out);
  fflush(out);
  fclose(in);
  fclose(out);
  EXPECT_EQ(ReadBytes(target), "x\r\ny\r\nz");
}

TEST_F(TextFileTest, Utf16FilesHaveNoByteOrderMark) {
  const auto path = Scratch() / "wide.txt";
  const std::u16string wide = Wide(path.string());
  ASSERT_TRUE(WriteUtf16File(wide.c_str(), u"Hi"));
  EXPECT_EQ(ReadBytes(path), std::string("H\0i\0", 4));
  EXPECT_EQ(ReadUtf16File(wide.c_str()), std::u16string(u"Hi"));
  ASSERT_TRUE(WriteUtf16File(wide.c_str(), u"\u20ac\U0001F600"));
  EXPECT_EQ(ReadBytes(path), std::string("\xac\x20\x3d\xd8\x00\xde", 6));
  EXPECT_EQ(ReadUtf16File((wide + u"x").c_str()), std::nullopt);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace platform::test
