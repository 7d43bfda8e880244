#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/resources.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ResourceLookup, XmlResourceIsTheFileBytesFollowedByAZero) {
  const std::string file = ReadFile(FIXTURE_XML);
  ASSERT_FALSE(file.empty());
  for (const char* type : {"XML", "xml", "Xml"}) {
    SCOPED_TRACE(type);
    auto data = platform::FindResourceData(ThisModule(), type, 215);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), file.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()), data->size()), file);
    EXPECT_EQ(data->data()[data->size()], 0);
  }
}

TEST(ResourceLookup, MissingEntriesAreNothing) {
  struct Case {
    const char* type;
    unsigned id;
  } cases[] = {{"XML", 216}, {"ICON", 215}, {"STRING", 215}, {"BITMAP", 300}, {"", 215}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.id));
    EXPECT_FALSE(platform::FindResourceData(ThisModule(), c.type, c.id));
  }
  EXPECT_FALSE(platform::FindStringResource(ThisModule(), 2));
  EXPECT_FALSE(platform::FindStringResource(nullptr, 107));
}

TEST(ResourceLookup, StringsKeepTheirExactText) {
  struct Case {
    unsigned id;
    std::u16string text;
  } cases[] = {
      {107, u"Task Manager"},
      {108, u"Größe \"A\"\tB"},
      {109, u""},
      {110, u"\u00e9\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto text = platform::FindStringResource(ThisModule(), c.id);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(text->data()[text->size()], u'\0');
  }
}

TEST(ResourceLookup, LinkedLibraryResourcesJoinTheBinarysTable) {
  auto icon = platform::FindResourceData(ThisModule(), "icon", 300);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size(), 10u);
}

}  // namespace
