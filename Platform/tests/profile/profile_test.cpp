// The INI profile functions over files written into the test's data root:
// sections and keys, blanks, case, quotes, comments, first occurrences,
// the three text encodings, number parsing, cutting, and missing, too large
// and unreadable files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace platform::test {
namespace {

// Writes small INI files byte for byte and reads them back through the Windows-style calls and
// through the ProfileText and ReadProfileFile interfaces beneath the same header. Write makes a
// file and hands back its path in the UTF-16 form the calls take; Text wraps the string call with
// the fixed default "dflt", so a missing key is easy to tell from an empty value. The table test
// puts each file through three readers that must agree, and the other tests cover size limits,
// errors and path lookup.
class ProfileTest : public ::testing::Test {
 protected:
  // Binary mode keeps line ends, byte order marks and invalid UTF-8 exactly as the case gives
  // them. A second call with the same name replaces the file.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = TestDataRoot() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return Utf8ToUtf16(path.string());
  }
  static std::u16string Text(const char16_t* section, const char16_t* key, const std::u16string& path,
                             DWORD size = 1024, DWORD* copied = nullptr, DWORD* error = nullptr) {
    // The call's result counts characters without the terminating null, so resizing to it leaves
    // just the value. The error is fetched directly after the call, before other work could change
    // it.
    std::u16string buffer(size, u'\0');
    const DWORD n = GetPrivateProfileStringW(section, key, u"dflt", buffer.data(), size, path.c_str());
    if (copied) *copied = n;
    if (error) *error = GetLastError();
    buffer.resize(n);
    return buffer;
  }
};

TEST_F(ProfileTest, SectionsKeysAndValuesFollowTheFileSyntax) {
  struct Case {
    const char* name;
    // A std::string, because the UTF-16 case holds zero bytes: it passes its length of 22, two for
    // the mark and 20 for ten characters, where a plain literal would end at the first zero.
    std::string file;
    const char16_t* section;
    const char16_t* key;
    // Quotes are dropped only when both ends match: "\"Away'" keeps its two marks.
    std::u16string text;  // what the string call answers
    // The default 77 appears only where the key is not found. A key with an empty or non-numeric
    // value gives 0, reading stops at the first non-digit ("+12px" is 12), and -4 wraps to
    // 4294967296 - 4 = 4294967292.
    UINT number;          // what the integer call answers (default 77)
  } cases[] = {
      {"crlf", "[TEMPLATE]\r\nNUMFIELDS=3\r\n", u"TEMPLATE", u"NUMFIELDS", u"3", 3},
      {"case and blanks", "[template]\nnumfields = 3 \n", u"TEMPLATE", u"NUMFIELDS", u"3", 3},
      {"missing key", "[TEMPLATE]\nOTHER=1\n", u"TEMPLATE", u"NUMFIELDS", u"dflt", 77},
      {"missing section", "[FIELD1]\nNAME=x\n", u"FIELD2", u"NAME", u"dflt", 77},
      {"double quotes", "[FIELD1]\nNAME=\"Home Score\"\n", u"FIELD1", u"NAME", u"Home Score", 0},
      {"single quotes", "[FIELD1]\nNAME='Away'\n", u"FIELD1", u"NAME", u"Away", 0},
      {"unmatched quote", "[FIELD1]\nNAME=\"Away'\n", u"FIELD1", u"NAME", u"\"Away'", 0},
      {"first section wins", "[TEMPLATE]\nNUMFIELDS=2\n[TEMPLATE]\nNUMFIELDS=9\n", u"TEMPLATE",
       u"NUMFIELDS", u"2", 2},
      {"first key wins", "[T]\nK=1\nK=2\n", u"T", u"K", u"1", 1},
      {"comments", "; comment\n[T]\n;K=5\n  ; K=6\nK=7\n", u"T", u"K", u"7", 7},
      {"key outside its section", "K=1\n[T]\n[U]\nK=2\n", u"T", u"K", u"dflt", 77},
      {"negative length", "[F]\nLENGTH=-4\n", u"F", u"LENGTH", u"-4", 4294967292u},
      {"not a number", "[F]\nLENGTH=abc\n", u"F", u"LENGTH", u"abc", 0},
      {"leading number", "[F]\nLENGTH= +12px\n", u"F", u"LENGTH", u"+12px", 12},
      {"empty value", "[F]\nNAME=\n", u"F", u"NAME", u"", 0},
      {"utf-8", "[F]\nSAMPLE_TEXT=Z\xC3\xBCrich\n", u"F", u"SAMPLE_TEXT", u"Z\u00fcrich", 0},
      {"utf-8 bom", "\xEF\xBB\xBF[F]\nSAMPLE_TEXT=Z\xC3\xBCrich\n", u"F", u"SAMPLE_TEXT",
       u"Z\u00fcrich", 0},
      {"windows-1252", "[F]\nSAMPLE_TEXT=Z\xFCrich \x80\n", u"F", u"SAMPLE_TEXT",
       u"Z\u00fcrich \u20ac", 0},
      {"utf-16le bom", std::string("\xFF\xFE[\0F\0]\0\n\0K\0=\0Z\0\xFC\0r\0\n\0", 22), u"F", u"K",
       u"Z\u00fcr", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same path, so an answer kept from the previous file would show up
    // as a failure.
    const std::u16string path = Write("case.ini", c.file);
    EXPECT_EQ(Text(c.section, c.key, path), c.text);
    EXPECT_EQ(GetPrivateProfileIntW(c.section, c.key, 77, path.c_str()), c.number);
    ProfileText profile;
    ASSERT_EQ(profile.Load(path.c_str()), S_OK);
    // Find returns null for a missing key and leaves the default to its caller, so the default is
    // put in here to compare with the same expected text.
    const std::u16string* found = profile.Find(c.section, c.key);
    EXPECT_EQ(found ? *found : std::u16string(u"dflt"), c.text);
  }
}

TEST_F(ProfileTest, LongValuesAreCutToTheBuffer) {
  const std::u16string path = Write("long.ini", "[F]\nSAMPLE_TEXT=" + std::string(2000, 'x') + "\n");
  DWORD copied = 0;
  // Of the 1024 places one goes to the terminating null, so 1023 of the 2000 characters arrive. A
  // result of size minus one is how a caller notices the cut.
  const std::u16string text = Text(u"F", u"SAMPLE_TEXT", path, 1024, &copied);
  EXPECT_EQ(copied, 1023u);
  EXPECT_EQ(text, std::u16string(1023, u'x'));
}

TEST_F(ProfileTest, MissingTooLargeAndUnreadableFilesGiveDefaultsAndTheirError) {
  DWORD error = 0;
  const std::u16string missing = Utf8ToUtf16((TestDataRoot() / "none.itf").string());
  EXPECT_EQ(Text(u"T", u"K", missing, 64, nullptr, &error), u"dflt");
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetPrivateProfileIntW(u"T", u"K", 5, missing.c_str()), 5u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Starts non-empty to show that a failed read clears the text rather than leaving the old
  // content.
  std::u16string text(u"x");
  EXPECT_EQ(ReadProfileFile(missing.c_str(), text), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(text.empty());

  // A file with no bytes is a successful read, unlike a missing one.
  const std::u16string empty = Write("empty.ini", "");
  EXPECT_EQ(ReadProfileFile(empty.c_str(), text), S_OK);

  // 2097152 semicolons after 8 bytes of real content. K=1 stands at the very start, yet the
  // default comes back: a file over the limit is refused as a whole, not read up to it.
  const std::u16string large = Write("large.ini", "[T]\nK=1\n" + std::string(2 * 1024 * 1024, ';'));
  EXPECT_EQ(Text(u"T", u"K", large, 64, nullptr, &error), u"dflt");
  EXPECT_EQ(error, ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(ReadProfileFile(large.c_str(), text), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));

  // Root may read a file whatever its permission bits say, so the denial can't be provoked when
  // the tests run as root.
  if (geteuid() != 0) {
    const std::u16string locked = Write("locked.ini", "[T]\nK=1\n");
    std::filesystem::permissions(Utf16ToUtf8(locked), std::filesystem::perms::none);
    EXPECT_EQ(GetPrivateProfileIntW(u"T", u"K", 9, locked.c_str()), 9u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(ProfileTest, APathWithoutAFolderIsLookedUpInTheCurrentFolder) {
  Write("here.ini", "[T]\nK=4\n");
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(TestDataRoot());
  // The default is 0, so 4 can only have come from the file.
  EXPECT_EQ(GetPrivateProfileIntW(u"T", u"K", 0, u"here.ini"), 4u);
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace platform::test
