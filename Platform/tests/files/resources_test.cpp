// Win32 resource calls and pictures over this test program's own resources
// (fixtures/files.rc).
#include <cstring>

#include "files_fixture.h"
#include "platform/winres.h"

namespace platform::test {
namespace {

TEST(WinResources, Strings) {
  WCHAR buffer[32];
  EXPECT_EQ(LoadStringW(ThisModule(), 101, buffer, 32), 9);
  EXPECT_EQ(std::u16string(buffer), u"Relaymark");
  EXPECT_EQ(LoadStringW(ThisModule(), 101, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"Rel");
  EXPECT_EQ(LoadStringW(ThisModule(), 999, buffer, 32), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(LoadStringW(nullptr, 101, buffer, 32), 9);  // the program's own
  EXPECT_EQ(LoadStringW(ThisModule(), 102, buffer, 32), 0);

  const WCHAR* text = nullptr;
  EXPECT_EQ(LoadStringW(ThisModule(), 101, reinterpret_cast<LPWSTR>(&text), 0), 9);
  EXPECT_EQ(std::u16string(text, 9), u"Relaymark");
}

TEST(WinResources, XmlResourcesGiveTheirExactBytes) {
  HRSRC found = FindResourceW(ThisModule(), MAKEINTRESOURCEW(201), u"XML");
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(ThisModule(), found);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(ThisModule(), found)));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, size), ReadBytes(std::string(FIXTURE_DIR) + "/layout.xml"));
  EXPECT_EQ(bytes[size], 0);
  EXPECT_EQ(FindResourceW(ThisModule(), u"#201", u"xml"), found);

  EXPECT_EQ(FindResourceW(ThisModule(), MAKEINTRESOURCEW(201), RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(ThisModule(), MAKEINTRESOURCEW(202), u"XML"), nullptr);
}

TEST(WinResources, IconsAndBitmapsArePictures) {
  struct Case {
    HANDLE handle;
    SHORT kind;
    LONG width, height;
  } cases[] = {
      {LoadIconW(ThisModule(), MAKEINTRESOURCEW(212)), PICTYPE_ICON, 32, 32},
      {LoadImageW(ThisModule(), MAKEINTRESOURCEW(268), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE),
       PICTYPE_ICON, 32, 32},
      {LoadBitmapW(ThisModule(), MAKEINTRESOURCEW(301)), PICTYPE_BITMAP, 8, 4},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.handle, nullptr);
    const auto picture = PictureFromHandle(c.handle);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Type(), c.kind);
    EXPECT_EQ(picture->Width(), c.width);
    EXPECT_EQ(picture->Height(), c.height);
    EXPECT_EQ(picture->Handle(), c.handle);
  }
  // Shared per module and id.
  EXPECT_EQ(LoadIconW(ThisModule(), MAKEINTRESOURCEW(212)), cases[0].handle);
  EXPECT_TRUE(DestroyIcon(static_cast<HICON>(cases[0].handle)));
  EXPECT_NE(PictureFromHandle(cases[0].handle), nullptr);

  EXPECT_EQ(LoadIconW(ThisModule(), MAKEINTRESOURCEW(999)), nullptr);
  EXPECT_EQ(LoadBitmapW(ThisModule(), MAKEINTRESOURCEW(212)), nullptr);  // an icon, not a bitmap
}

TEST(WinResources, PictureHeaders) {
  const std::string png = ReadBytes(std::string(FIXTURE_DIR) + "/clock.png");
  auto bytes = [](const std::string& s) {
    return std::span<const BYTE>(reinterpret_cast<const BYTE*>(s.data()), s.size());
  };
  auto picture = Picture::FromBytes(bytes(png), PICTYPE_ICON);
  ASSERT_NE(picture, nullptr);
  const HANDLE handle = picture->Handle();
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(picture->Bytes().data()), picture->Bytes().size()),
      png);
  picture.reset();
  EXPECT_EQ(PictureFromHandle(handle), nullptr);  // gone with its last reference

  for (const std::string& broken : {std::string("\x89PNG\r\n\x1a\n\0\0", 10), std::string("BM"),
                                    std::string("\0\0\1\0\0\0", 6), std::string()}) {
    EXPECT_EQ(Picture::FromBytes(bytes(broken), PICTYPE_ICON), nullptr);
  }
}

}  // namespace
}  // namespace platform::test
