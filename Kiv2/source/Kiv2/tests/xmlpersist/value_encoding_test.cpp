// Value encoding against hostile XML: pointer-typed arrays, sizes that
// disagree, classes outside the allowed set; and memory streams.
#include <gtest/gtest.h>

#include "persist_fixtures.h"
#include "test_xml.h"
#include "XmlValueEncoding.h"
#include "platform/variant.h"

namespace {

using fixtures::CLeaf;
using fixtures::COutsider;
using fixtures::CPersistFixture;
using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;
using testxml::Parse;

// Feeds small XML texts to the reading, writing and creating calls, and checks the result code
// together with the state left behind. A bad array goes through Parse into ReadValue, which
// reports the exact error, and then through LoadXml, which answers S_OK and keeps the member as it
// was. The class tests pass CZLAllowedClasses sets and use the static counters of the fixture
// classes to see whether an object was made. The stream test takes one stream through several
// steps, and each depends on the position and size the step before left.
constexpr char16_t kDt[] =
    u" xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"bin.base64\"";

// Builds one Numbers element inside x. The type, size and count are passed as text, so a case can
// hold abc or -1; nothing is escaped, so the arguments must not contain quotes or markup.
std::u16string Binary(const char16_t* vt, const char16_t* size, const char16_t* count,
                      const char16_t* base64) {
  return std::u16string(u"<x><Numbers vt=\"") + vt + u"\"" + kDt + u" array-elemsize=\"" + size +
         u"\" array-elemcount=\"" + count + u"\">" + base64 + u"</Numbers></x>";
}

TEST(ValueEncoding, HostileArraysAreRefusedAndChangeNothing) {
  struct Case {
    std::u16string xml;
    HRESULT result;
  };
  // The vt is decimal: VT_ARRAY is 8192, so 8195 is 8192 + 3, an array of VT_I4. The codes tell
  // the reasons apart: E_INVALIDARG for an element type, flag or element size that doesn't fit,
  // E_UNEXPECTED when size times count differs from the bytes present, E_FAIL for a zero, negative
  // or non-numeric field, and DISP_E_TYPEMISMATCH for a missing one. Rows of size 4 and count 2
  // agree with their eight bytes, so they fail on the vt alone.
  const Case cases[] = {
      {Binary(u"8200", u"8", u"1", u"AAAAAAAAAAA="), E_INVALIDARG},  // strings
      {Binary(u"8204", u"24", u"1", u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
       E_INVALIDARG},                                                 // VARIANTs
      {Binary(u"8205", u"8", u"1", u"AAAAAAAAAAA="), E_INVALIDARG},   // IUnknown
      {Binary(u"8201", u"8", u"1", u"AAAAAAAAAAA="), E_INVALIDARG},   // IDispatch
      {Binary(u"8228", u"8", u"1", u"AAAAAAAAAAA="), E_INVALIDARG},   // records
      {Binary(u"24579", u"4", u"2", u"AAAAAAAAAAA="), E_INVALIDARG},  // 0x6003: by reference
      {Binary(u"8195", u"8", u"1", u"AAAAAAAAAAA="), E_INVALIDARG},   // I4 of 8 bytes
      {Binary(u"12291", u"4", u"2", u"AAAAAAAAAAA="), E_INVALIDARG},  // 0x3003: vector flag too
      {Binary(u"40963", u"4", u"2", u"AAAAAAAAAAA="), E_INVALIDARG},  // 0xA003: reserved bit
      {Binary(u"8195", u"4", u"3", u"AAAAAAAAAAA="), E_UNEXPECTED},   // 12 bytes said, 8 there
      {Binary(u"8195", u"4", u"1", u"AAAAAAAAAAA="), E_UNEXPECTED},   // 4 bytes said, 8 there
      {Binary(u"8195", u"0", u"2", u"AAAAAAAAAAA="), E_FAIL},
      {Binary(u"8195", u"4", u"-1", u"AAAAAAAAAAA="), E_FAIL},
      {Binary(u"abc", u"4", u"2", u"AAAAAAAAAAA="), E_FAIL},
      {u"<x><Numbers vt=\"8195\"" + std::u16string(kDt) +
           u" array-elemcount=\"2\">AAAAAAAAAAA=</Numbers></x>",
       DISP_E_TYPEMISMATCH},  // no size
  };
  ComObject<CPersistFixture>* object = nullptr;
  ASSERT_EQ(ComObject<CPersistFixture>::CreateInstance(&object), S_OK);
  // The ComPtr holds the reference; object is a plain pointer for reaching the members and is
  // valid as long as persist lives.
  ComPtr<IZLXmlPersist> persist(object);
  for (const Case& c : cases) {
    const std::string label = platform::Utf16ToUtf8(c.xml);
    ComPtr<IXMLDOMElement> root = Parse(c.xml);
    Variant value;
    EXPECT_EQ(persist->ReadValue(0, root.Get(), u"Numbers", VT_VARIANT, &value, nullptr, FALSE, 0),
              c.result)
        << label;
    // A refused read must not leave a half-built array or a type without data in the output.
    EXPECT_EQ(value.vt, VT_EMPTY) << label;

    // The 5 is there to tell a skipped member from a cleared one. LoadXml still answers S_OK,
    // because a value that can't be read doesn't fail the whole load.
    object->numbers = Variant(INT(5));
    ASSERT_EQ(persist->LoadXml(0, Bstr(c.xml).Get()), S_OK) << label;
    EXPECT_EQ(object->numbers.vt, VT_I4) << label;
    EXPECT_EQ(object->numbers.lVal, 5) << label;
  }
}

TEST(ValueEncoding, PointerArraysHaveNoByteFormWhenWriting) {
  ComPtr<IXMLDOMElement> root = Parse(u"<x/>");
  Variant strings;
  strings.vt = VT_ARRAY | VT_BSTR;
  // The elements of a BSTR array are pointers, and their bytes would mean nothing once read back
  // elsewhere.
  strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  EXPECT_EQ(WriteBinaryVariant(0, root.Get(), strings), E_INVALIDARG);
  // The element is still bare, so the type has to be refused before any attribute is written to
  // it.
  EXPECT_EQ(testxml::XmlOf(root.Get()), u"<x/>");
}

TEST(ValueEncoding, ClassesOutsideTheSetAreNeverCreated) {
  ComObject<CPersistFixture>* object = nullptr;
  ASSERT_EQ(ComObject<CPersistFixture>::CreateInstance(&object), S_OK);
  ComPtr<IZLXmlPersist> persist(object);
  ComPtr<IZLAttributes> attributes;
  ASSERT_EQ(ComPtr<IZLXmlPersist>(persist).As(&attributes), S_OK);
  const std::u16string outsider = u"{6A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A5B}";
  const std::u16string stream = u"{0000000C-0000-0000-C000-000000000046}";

  // The child row allows the leaf only.
  ComPtr<IXMLDOMElement> root = Parse(u"<x><Child clsid=\"" + outsider + u"\" Label=\"in\"/></x>");
  ComPtr<IXMLDOMNode> child;
  root->selectSingleNode(Bstr(u"Child").Get(), child.ReleaseAndGetAddressOf());
  static constexpr CLSID kLeafOnly[] = {fixtures::CLSID_TestLeaf};
  // Just the class list is filled in: no categories and no required interface.
  static constexpr CZLAllowedClasses kLeafSet{kLeafOnly, {}, nullptr, false};
  ComPtr<IUnknown> created;
  EXPECT_EQ(CreateObjectFromXml(child.Get(), created.ReleaseAndGetAddressOf(), nullptr, &kLeafSet),
            E_ACCESSDENIED);
  // A null set refuses as well; leaving the set out does not mean that any class will do.
  EXPECT_EQ(CreateObjectFromXml(child.Get(), created.ReleaseAndGetAddressOf(), nullptr, nullptr),
            E_ACCESSDENIED);
  // Starts without a child, so one found after the load could come from nowhere but the XML.
  object->child = nullptr;
  ASSERT_EQ(persist->LoadXml(0, Bstr(testxml::XmlOf(root.Get())).Get()), S_OK);
  EXPECT_FALSE(object->child);
  // The stream IID on a row that holds no stream.
  ASSERT_EQ(
      persist->LoadXml(0, Bstr(u"<x><Child clsid=\"" + stream + u"\">AAAA</Child></x>").Get()),
      S_OK);
  EXPECT_FALSE(object->child);
  // An attribute value naming a class outside the message model.
  ASSERT_EQ(persist->LoadXml(0, Bstr(u"<x><Attributes><bad vt=\"13\" clsid=\"" + outsider +
                                     u"\"/><good vt=\"3\">4</good></Attributes></x>")
                                    .Get()),
            S_OK);
  Variant value;
  // The refused entry is kept under its name with an empty value, and the entry after it still
  // loads.
  EXPECT_EQ(attributes->GetAttribute(Bstr(u"bad").Get(), &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(attributes->GetAttribute(Bstr(u"good").Get(), &value), S_OK);
  EXPECT_EQ(value.lVal, 4);
  // An object made and released at once would leave no trace in the members checked above, so the
  // creation counter is what proves that none was built in any of these steps.
  EXPECT_EQ(COutsider::created.load(), 0);

  // The allowed leaf is created and loaded.
  ASSERT_EQ(persist->LoadXml(0, Bstr(u"<x><Child clsid=\"{6A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}\" "
                                     u"Label=\"in\"/></x>")
                                    .Get()),
            S_OK);
  // Shows that the row does load a permitted class; without this the refusals above would also
  // pass if the row never worked. The assert guards the dereference that follows.
  ASSERT_NE(fixtures::LeafOf(object->child.Get()), nullptr);
  EXPECT_EQ(fixtures::LeafOf(object->child.Get())->label, u"in");
}

// The two limits act at different moments: a category is checked before anything is created, while
// a required interface can be asked for only once an instance exists.
TEST(ValueEncoding, CategoriesAndRequiredInterfacesNarrowTheSet) {
  static constexpr CLSID kLeafOnly[] = {fixtures::CLSID_TestLeaf};
  static constexpr CATID kNoClassHasIt[] = {
      platform::MakeGuid("7B2C3D4E-0001-4F50-9A8B-7C6D5E4F3A2B")};
  const CZLAllowedClasses byCategory{{}, kNoClassHasIt, nullptr, false};
  const CZLAllowedClasses needsDispatch{kLeafOnly, {}, &IID_IDispatch, false};
  // The counters are static and keep the counts of earlier tests in the same process, so they are
  // compared with a starting value, not with zero.
  const int before = CLeaf::created.load();
  const int live = CLeaf::instances.load();
  ComPtr<IUnknown> object;
  EXPECT_EQ(CZLAllowedClasses::Create(&byCategory, fixtures::CLSID_TestLeaf,
                                      object.ReleaseAndGetAddressOf()),
            E_ACCESSDENIED);
  EXPECT_EQ(CLeaf::created.load(), before);
  // The leaf answers no IDispatch: created, then released at once.
  EXPECT_EQ(CZLAllowedClasses::Create(&needsDispatch, fixtures::CLSID_TestLeaf,
                                      object.ReleaseAndGetAddressOf()),
            E_ACCESSDENIED);
  EXPECT_FALSE(object);
  EXPECT_EQ(CLeaf::instances.load(), live);
}

// A stream of four bytes whose reads fail.
class FailingReadStream : public platform::ComObjectRoot<FailingReadStream>, public IStream {
 public:
  // The map is static, so the returned span stays valid after the call.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IStream>()};
    return map;
  }
  // Sets the count to zero as well as failing, and uses a code other than the E_FAIL of a short
  // read, so the test can see that this very error is passed on.
  HRESULT Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return STG_E_WRITEFAULT;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Succeeds so that a caller that moves the position first still gets as far as Read.
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  // Reports four bytes because an empty stream is refused with E_FAIL by size; this one has to get
  // past that check to reach the failing Read.
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->cbSize.QuadPart = 4;
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(ValueEncoding, LoadingAStreamCutsItToTheNewBytes) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  // Nineteen letters and the closing zero make the 20 bytes written below.
  const char old[20] = "ABCDEFGHIJKLMNOPQRS";
  ASSERT_EQ(stream->Write(old, 20, nullptr), S_OK);
  // Ten bytes 0..9.
  ComPtr<IXMLDOMElement> root = Parse(u"<x" + std::u16string(kDt) + u">AAECAwQFBgcICQ==</x>");
  // The position stands at 20 here and the stream is longer than the new value. Loading must start
  // at 0 and also cut the size, or ten old bytes would remain behind the new ones.
  ASSERT_EQ(LoadStreamFromXml(root.Get(), stream.Get()), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  char bytes[10] = {};
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes, 10, &read);
  // The length is given because the first byte is zero and would otherwise end the string at once.
  EXPECT_EQ(std::string(bytes, 10), std::string("\0\1\2\3\4\5\6\7\10\11", 10));

  // StreamToSafeArray reads from the current position into a 1-based array.
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(StreamToSafeArray(nullptr, &array), E_INVALIDARG);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(StreamToSafeArray(stream.Get(), &array), S_OK);
  LONG lower = 0;
  SafeArrayGetLBound(array, 1, &lower);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(array->rgsabound[0].cElements, 10u);
  // The variable is used again as an output below, so this array must be freed first.
  SafeArrayDestroy(array);
  ComPtr<IStream> empty;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, empty.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(StreamToSafeArray(empty.Get(), &array), E_FAIL);
  // The variable still held the address of the destroyed array, so null here shows that a failing
  // call resets its output.
  EXPECT_EQ(array, nullptr);

  // A read that fails or comes short gives no array of invented zeros.
  LARGE_INTEGER four{};
  four.QuadPart = 4;
  stream->Seek(four, STREAM_SEEK_SET, nullptr);
  // From position 4 only six of the ten bytes can be read, which is short of the stream's size.
  EXPECT_EQ(StreamToSafeArray(stream.Get(), &array), E_FAIL);
  EXPECT_EQ(array, nullptr);
  ComPtr<IStream> failing;
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments.
  ASSERT_EQ((platform::MakeComObject<FailingReadStream, IStream>(&failing)), S_OK);
  EXPECT_EQ(StreamToSafeArray(failing.Get(), &array), STG_E_WRITEFAULT);
  EXPECT_EQ(array, nullptr);

  // An empty value loads as an empty stream.
  ComPtr<IXMLDOMElement> none = Parse(u"<x" + std::u16string(kDt) + u"/>");
  ASSERT_EQ(LoadStreamFromXml(none.Get(), stream.Get()), S_OK);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The stream held ten bytes before, so zero shows that an empty value truncates and isn't
  // skipped.
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
}

}  // namespace
