// The file stream's module in a temporary registry: what registration
// writes, binding through the stream wrapper, and the texts, settings,
// picture and pages of the class.
#include <gtest/gtest.h>

#include <optional>

#include "file_fixture.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace zlsfile_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

const CATID* const kCategories[] = {&CATID_ZLStream, &CATID_SafeForScripting,
                                    &CATID_SafeForInitializing};

std::optional<std::u16string> StringValue(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char16_t buffer[512] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

const std::u16string kClsid = platform::GuidToString(CLSID_CZLStreamFile);

using FileRegistration = FileFixture;

TEST_F(FileRegistration, RegistersBothProgIdsTheClassAndItsThreeCategories) {
  EXPECT_EQ(kClsid, u"{754BFA20-FAE6-40CA-8E76-A7FB5433494E}");
  EXPECT_EQ(StringValue(u"ZLSFile.ZLStreamFile.1\\CLSID"), kClsid);
  EXPECT_EQ(StringValue(u"ZLSFile.ZLStreamFile\\CLSID"), kClsid);
  EXPECT_EQ(StringValue(u"CLSID\\" + kClsid), u"CZLStreamFile Object");
  EXPECT_EQ(StringValue(u"CLSID\\" + kClsid + u"\\InprocServer32", u"ThreadingModel"), u"both");
  EXPECT_EQ(StringValue(u"CLSID\\" + kClsid + u"\\TypeLib"), platform::GuidToString(LIBID_ZLSFileLib));
  for (const CATID* category : kCategories) {
    const std::u16string catid = platform::GuidToString(*category);
    SCOPED_TRACE(platform::Utf16ToUtf8(catid));
    EXPECT_EQ(StringValue(u"Component Categories\\" + catid + u"\\" + kClsid), u"ZLStreamFile");
  }
}

TEST_F(FileRegistration, TheStreamWrapperBindsTheFileClass) {
  CLSID wrapperClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &wrapperClass), S_OK);
  ComPtr<IZLStream> wrapper;
  ASSERT_EQ(CoCreateInstance(wrapperClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             wrapper.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(wrapper->put_Type(Variant(kStreamFileProgId)), S_OK);
  ComPtr<IZLStreamFile> file;
  EXPECT_EQ(wrapper->QueryInterface(IID_IZLStreamFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr typeName;
  ASSERT_EQ(wrapper->get_TypeName(typeName.Out()), S_OK);
  EXPECT_EQ(Text(typeName.Get()), u"FILE");
}

TEST_F(FileRegistration, TextsPictureAndPagesOfTheClass) {
  ComPtr<IZLStreamFile> created;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamFile, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamFile,
                             created.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Bstr text;
  ASSERT_EQ(created->get_Description(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"FILE stream used for local and internet file transfers.");
  ASSERT_EQ(created->put_ReadPath(Bstr(u"C:\\feeds\\a.xml").Get()), S_OK);
  ASSERT_EQ(created->put_WritePath(Bstr(u"ftp://u:pw@h/out.xml").Get()), S_OK);
  ASSERT_EQ(created->put_ReadInterval(30), S_OK);
  ASSERT_EQ(created->get_Configuration(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"In: C:\\feeds\\a.xml, Out: ftp://h/out.xml, Secs: 30");

  ComPtr<IPicture> picture;
  ASSERT_EQ(created->get_Picture(picture.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(picture);
  SHORT type = 0;
  ASSERT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(created->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 2u);
  EXPECT_TRUE(IsEqualGUID(ids.pElems[0], CLSID_CZLSPPFile));
  EXPECT_TRUE(IsEqualGUID(ids.pElems[1], CLSID_CZLSPPFileInet));
  CoTaskMemFree(ids.pElems);
  ULONG rows = 0;
  CZLStreamFile::GetXmlPropMap(&rows);
  EXPECT_EQ(rows, 22u);
}

TEST_F(FileRegistration, EverySetterStoresAsGivenAndAnnouncesItsDispid) {
  sink_->Events();
  const size_t before = sink_->PropertyChanges().size();
  ASSERT_EQ(stream_->put_ReadPath(Bstr(u"r").Get()), S_OK);
  ASSERT_EQ(stream_->put_WritePath(Bstr(u"w").Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadUser(Bstr(u"ru").Get()), S_OK);
  ASSERT_EQ(stream_->put_WriteUser(Bstr(u"wu").Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadPassword(Bstr(u"rp").Get()), S_OK);
  ASSERT_EQ(stream_->put_WritePassword(Bstr(u"wp").Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(-5), S_OK);
  ASSERT_TRUE(sink_->WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        size_t changes = 0;
        for (const RecordedEvent& event : events)
          if (event.dispid == DISPID_ZLSE_ONPROPERTYCHANGE) ++changes;
        return changes >= before + 7;
      },
      kBound));
  const std::vector<LONG> changes = sink_->PropertyChanges();
  EXPECT_EQ(std::vector<LONG>(changes.begin() + static_cast<long>(before), changes.end()),
            (std::vector<LONG>{6001, 6002, 6003, 6004, 6005, 6006, 6007}));
  const std::pair<HRESULT (IZLStreamFile::*)(BSTR*), const char16_t*> texts[] = {
      {&IZLStreamFile::get_ReadPath, u"r"},      {&IZLStreamFile::get_WritePath, u"w"},
      {&IZLStreamFile::get_ReadUser, u"ru"},     {&IZLStreamFile::get_WriteUser, u"wu"},
      {&IZLStreamFile::get_ReadPassword, u"rp"}, {&IZLStreamFile::get_WritePassword, u"wp"},
  };
  for (const auto& [get, expected] : texts) {
    Bstr value;
    ASSERT_EQ((stream_.Get()->*get)(value.Out()), S_OK);
    EXPECT_EQ(Text(value.Get()), expected);
  }
  LONG interval = 0;
  ASSERT_EQ(stream_->get_ReadInterval(&interval), S_OK);
  EXPECT_EQ(interval, -5);
  EXPECT_EQ(stream_->get_ReadPath(nullptr), E_POINTER);
  EXPECT_EQ(stream_->get_ReadInterval(nullptr), E_POINTER);
}

}  // namespace
}  // namespace zlsfile_test
