// The serial stream's module in a temporary registry: what registration
// writes and unregistration removes, binding through the stream wrapper, and
// the texts, picture and pages of the class.
#include <gtest/gtest.h>

#include <optional>

#include "com_fixture.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/winres.h"
#include "registry_support.h"

namespace zlscom_test {
namespace {

using platform::ComPtr;
using platform::Variant;

// Both loops of the first test walk this list, so the same three categories are looked up after
// registering and again after unregistering.
const CATID* const kCategories[] = {&CATID_ZLStream, &CATID_SafeForScripting,
                                    &CATID_SafeForInitializing};

// Any failure to open counts as absence, not just a missing key. The handle is closed at once
// because only the outcome matters.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A string value under HKEY_CLASSES_ROOT (null name: the default value).
std::optional<std::u16string> StringValue(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  // Zero-filled so that a value stored without its terminator still ends inside the buffer.
  // RegQueryValueExW counts bytes, hence sizeof: 512 units are passed as 1024.
  char16_t buffer[512] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  // Closed before the result is judged, so both the failing and the successful return release the
  // key.
  RegCloseKey(key);
  // A value too long for the buffer fails the query and so reads as missing, as does a value of
  // another type. Comparing the empty optional with an expected text then fails the test.
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

// Serves both as a key name below CLSID and as the expected value of the ProgID keys.
const std::u16string kClsid = platform::GuidToString(CLSID_CZLStreamCom);

using RegistrationFixture = ComFixture;

// The fixture's SetUp has already registered the module, so the first half only reads. The second
// half unregisters it by hand and looks at what is left.
TEST_F(RegistrationFixture, RegistersBothProgIdsTheClassAndItsThreeCategories) {
  EXPECT_EQ(StringValue(u"ZLSCom.ZLStreamCom.1\\CLSID"), kClsid);
  EXPECT_EQ(StringValue(u"ZLSCom.ZLStreamCom\\CLSID"), kClsid);
  EXPECT_EQ(StringValue(u"ZLSCom.ZLStreamCom\\CurVer"), u"ZLSCom.ZLStreamCom.1");
  EXPECT_EQ(StringValue(u"CLSID\\" + kClsid), u"CZLStreamCom Object");
  EXPECT_EQ(StringValue(u"CLSID\\" + kClsid + u"\\InprocServer32", u"ThreadingModel"), u"both");
  EXPECT_EQ(StringValue(u"CLSID\\" + kClsid + u"\\TypeLib"), platform::GuidToString(LIBID_ZLSComLib));
  // Each category is recorded twice: as a subkey of the class, and as a subkey named after the
  // class below the category itself, whose default value is the class's short name.
  for (const CATID* category : kCategories) {
    const std::u16string catid = platform::GuidToString(*category);
    SCOPED_TRACE(platform::Utf16ToUtf8(catid));
    EXPECT_TRUE(KeyExists(u"CLSID\\" + kClsid + u"\\Implemented Categories\\" + catid));
    EXPECT_EQ(StringValue(u"Component Categories\\" + catid + u"\\" + kClsid), u"ZLStreamCom");
  }

  // With true the helper unregisters. The assertion stops the test on failure, since the absence
  // checks below mean nothing while the module is still registered.
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSCOM_MODULE, true), S_OK);
  for (const CATID* category : kCategories) {
    const std::u16string catid = platform::GuidToString(*category);
    SCOPED_TRACE(platform::Utf16ToUtf8(catid));
    EXPECT_FALSE(KeyExists(u"Component Categories\\" + catid + u"\\" + kClsid));
    // Only the class's own subkey goes. The category key has to survive.
    EXPECT_TRUE(KeyExists(u"Component Categories\\" + catid));
  }
  EXPECT_FALSE(KeyExists(u"CLSID\\" + kClsid));
  EXPECT_FALSE(KeyExists(u"ZLSCom.ZLStreamCom"));
}

// Binds by ProgID through the generic wrapper, then checks that the wrapper answers for the serial
// class.
TEST_F(RegistrationFixture, TheStreamWrapperBindsTheSerialClassAndRefusesAProtocol) {
  CLSID wrapperClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &wrapperClass), S_OK);
  ComPtr<IZLStream> wrapper;
  ASSERT_EQ(CoCreateInstance(wrapperClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             wrapper.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The refusal comes first on purpose: the bind on the next line then also shows that a refused
  // type leaves the wrapper usable.
  EXPECT_TRUE(FAILED(wrapper->put_Type(Variant(u"ZLSTestKit.FakeProtocol"))));
  ASSERT_EQ(wrapper->put_Type(Variant(kStreamComProgId)), S_OK);
  Variant type;
  ASSERT_EQ(wrapper->get_Type(type.Out()), S_OK);
  // The type reads back as the versioned ProgID, the one that CurVer names.
  EXPECT_EQ(Text(type), u"ZLSCom.ZLStreamCom.1");
  ComPtr<IZLStreamCom> serial;
  // Asked of the wrapper and not of a stream made separately, so it succeeds only if the wrapper
  // hands out the serial interface itself.
  EXPECT_EQ(wrapper->QueryInterface(IID_IZLStreamCom, serial.ReleaseAndGetVoidAddressOf()), S_OK);
  platform::Bstr typeName;
  ASSERT_EQ(wrapper->get_TypeName(typeName.Out()), S_OK);
  EXPECT_EQ(std::u16string(typeName.Get()), u"COM Port");
}

// This replaces the stream that SetUp made. The sink was advised on that earlier object and com_
// still points to it, so the fence helpers, which fire through com_, have no place in this test.
TEST_F(RegistrationFixture, TextsPictureAndPagesOfTheClass) {
  // The module's own object: the icon is a resource of the module.
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamCom, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamCom,
                             stream_.ReleaseAndGetVoidAddressOf()),
            S_OK);
  platform::Bstr text;
  ASSERT_EQ(stream_->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(std::u16string(text.Get()), u"COM Port");
  ASSERT_EQ(stream_->get_Description(text.Out()), S_OK);
  EXPECT_EQ(std::u16string(text.Get()), u"Serial COM port stream.");
  ASSERT_EQ(stream_->get_Configuration(text.Out()), S_OK);
  // The text of an untouched stream: port 1, 9600 baud, parity 0 as None, 8 data bits and stop
  // bits 0 as 1.
  EXPECT_EQ(std::u16string(text.Get()), u"COM1 - 9600,None,8,1");

  ComPtr<IPicture> picture;
  ASSERT_EQ(stream_->get_Picture(picture.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(picture);
  SHORT type = 0;
  ASSERT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  // Must stop the test on a mismatch, because the next check reads the first element.
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(ids.pElems[0], platform::MakeGuid("B91D2384-E093-44F2-A315-D4EFB3591914")));
  // GetPages allocates the array with the COM task allocator and leaves the caller to free it.
  CoTaskMemFree(ids.pElems);
}

}  // namespace
}  // namespace zlscom_test
