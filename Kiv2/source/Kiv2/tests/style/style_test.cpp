// The display style of the core module, created by ProgID on a temporary
// registry: its XML form (a golden file for the builder's colour and image),
// what loading keeps, the stream form, copies, aggregation and the
// in-process creation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CXStyle.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Expectations are compared in UTF-8, so they can be set against plain string literals and the
// bytes of the golden file.
std::string Utf8(const Bstr& text) { return platform::Utf16ToUtf8(text.View()); }

// Binary mode keeps line endings as they are on disk, so the comparison is byte for byte. A file
// that cannot be opened gives an empty string, and the test then fails at its comparison, not
// here.
std::string ReadGolden(const char* name) {
  std::ifstream in(std::filesystem::path(STYLE_GOLDEN_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Children the style writes carry no namespace, which xmlns="" says under
// the namespaced element, so the text loads back the same.
constexpr char kNewStyleXml[] =
    "<Style xmlns=\"urn:schemas-zanovar-com:kiv2\"><align xmlns=\"\"><horizontal>0</horizontal>"
    "<vertical>0</vertical></align></Style>";

class Style : public platform::test::FreshRegistry {
 protected:
  // The base class goes first, so that the module registers itself in the temporary registry. A
  // failed registration stops SetUp, and the test body is then not run.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  }

  // Goes from the ProgID to the class id to the object, and so depends on the registration done in
  // SetUp. A function that returns a value cannot use ASSERT, so a failure is only recorded and
  // the caller may get a null pointer.
  static ComPtr<IKiv2Style> NewStyle() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Style", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXStyle));
    ComPtr<IKiv2Style> style;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Style,
                               style.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return style;
  }

  // Asks the style for its XML interface and converts what SaveXml returns. The Bstr wrapper
  // receives the string through Out and owns it from then on.
  static std::string XmlOf(IKiv2Style* style) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(style->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    Bstr xml;
    EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    return Utf8(xml);
  }

  // The result of the load itself is returned unchecked, because the caller decides which answer
  // is right. The temporary Bstr lives until the end of the return statement, which is long enough
  // for the call.
  static HRESULT LoadXml(IKiv2Style* style, const std::u16string& xml) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(style->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    return persist->LoadXml(0, Bstr(xml).Get());
  }

  // Returns a Variant that owns its value. A caller that reads bstrVal has to keep the Variant in
  // a local, or the string goes with the temporary.
  static Variant Color(IKiv2Style* style) {
    Variant value;
    EXPECT_EQ(style->get_bkColor(value.Out()), S_OK);
    return value;
  }
  static Variant Image(IKiv2Style* style) {
    Variant value;
    EXPECT_EQ(style->get_bkImage(value.Out()), S_OK);
    return value;
  }
  static LONG Horizontal(IKiv2Style* style) {
    // Starting at -1 shows up a getter that answers S_OK without writing, which a start value of
    // 0, the real default, would hide.
    LONG value = -1;
    EXPECT_EQ(style->get_HorizontalAlign(&value), S_OK);
    return value;
  }
};

TEST_F(Style, NewStyleHasEmptyValuesAndWritesOnlyTheAlignment) {
  ComPtr<IKiv2Style> style = NewStyle();
  ASSERT_TRUE(style);
  EXPECT_EQ(Color(style.Get()).vt, VT_EMPTY);
  EXPECT_EQ(Image(style.Get()).vt, VT_EMPTY);
  LONG vertical = -1;
  EXPECT_EQ(style->get_VerticalAlign(&vertical), S_OK);
  EXPECT_EQ(vertical, 0);
  EXPECT_EQ(Horizontal(style.Get()), 0);
  // The alignment is written even at its default of 0, while a colour and image that are both
  // VT_EMPTY leave out the whole bkgnd element.
  EXPECT_EQ(XmlOf(style.Get()), kNewStyleXml);
  EXPECT_EQ(style->get_bkColor(nullptr), E_POINTER);
  EXPECT_EQ(style->get_HorizontalAlign(nullptr), E_POINTER);
}

TEST_F(Style, BuilderColourAndImageMatchTheGoldenFileAndLoadBack) {
  ComPtr<IKiv2Style> style = NewStyle();
  ASSERT_TRUE(style);
  Variant red;
  // The value is a COLORREF, with red in the low byte: 255 is 0x0000FF, pure red. VT_UI4 is also
  // the type the style builder stores.
  red.vt = VT_UI4;
  red.ulVal = 255;
  ASSERT_EQ(style->put_bkColor(red), S_OK);
  ASSERT_EQ(style->put_bkImage(Variant(u"/data/img/x.png")), S_OK);
  const std::string xml = XmlOf(style.Get());
  EXPECT_EQ(xml, ReadGolden("colour_and_image.xml"));

  // A second, new style takes the text, so whatever it holds afterwards can only have come from
  // the XML.
  ComPtr<IKiv2Style> loaded = NewStyle();
  ASSERT_EQ(LoadXml(loaded.Get(), platform::Utf8ToUtf16(xml)), S_OK);
  const Variant color = Color(loaded.Get());
  // The type has to survive as well as the number: the text 255 must come back as VT_UI4 and not
  // as a string.
  EXPECT_EQ(color.vt, VT_UI4);
  EXPECT_EQ(color.ulVal, 255u);
  const Variant image = Image(loaded.Get());
  ASSERT_EQ(image.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(image.bstrVal), u"/data/img/x.png");
}

TEST_F(Style, ValuesRoundTripThroughTheirText) {
  ComPtr<IKiv2Style> style = NewStyle();
  // The value 7 is stored and written as given; the style does not limit an alignment to a known
  // set.
  ASSERT_EQ(style->put_HorizontalAlign(7), S_OK);
  ASSERT_EQ(style->put_bkColor(Variant(u"red")), S_OK);
  const std::string xml = XmlOf(style.Get());
  // The vt attribute is the decimal VARTYPE, and VT_BSTR is 8. The image was never set, so no img
  // element may appear, although bkgnd is written for the colour.
  EXPECT_NE(xml.find("<color vt=\"8\">red</color>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<horizontal>7</horizontal>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<img"), std::string::npos) << xml;

  ComPtr<IKiv2Style> loaded = NewStyle();
  ASSERT_EQ(LoadXml(loaded.Get(), platform::Utf8ToUtf16(xml)), S_OK);
  EXPECT_EQ(Horizontal(loaded.Get()), 7);
  const Variant color = Color(loaded.Get());
  ASSERT_EQ(color.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(color.bstrVal), u"red");
}

// Each case loads into a style whose colour is VT_I4 1, image "old" and
// horizontal alignment 4.
TEST_F(Style, LoadingKeepsWhatTheElementLacksOrCannotGive) {
  // One load and the state expected after it. A colorType of VT_I4 means the colour set beforehand
  // has stayed, and a horizontal of 4 means the same for the alignment.
  struct Case {
    const char16_t* xml;
    VARTYPE colorType;
    const char16_t* image;  // null: the image stays "old"
    LONG horizontal;
  };
  // A colour replaces the old one only when its vt is a usable number: a missing vt or "x" keeps
  // VT_I4, while "19" gives VT_UI4. An img with vt 8 and no text does count, and sets an empty
  // string. For horizontal, empty text and "abc" keep 4, and "2" is taken.
  const Case cases[] = {
      {u"<Style/>", VT_I4, nullptr, 4},
      {u"<Style><bkgnd><color>255</color></bkgnd></Style>", VT_I4, nullptr, 4},
      {u"<Style><bkgnd><color vt=\"x\">255</color></bkgnd></Style>", VT_I4, nullptr, 4},
      {u"<Style><bkgnd><color vt=\"19\">255</color></bkgnd></Style>", VT_UI4, nullptr, 4},
      {u"<Style><bkgnd><img vt=\"8\"/></bkgnd></Style>", VT_I4, u"", 4},
      {u"<Style><align><horizontal/></align></Style>", VT_I4, nullptr, 4},
      {u"<Style><align><horizontal>abc</horizontal></align></Style>", VT_I4, nullptr, 4},
      {u"<Style><align><horizontal>2</horizontal></align></Style>", VT_I4, nullptr, 2},
      // A type that names an object creates none: the style holds values only.
      {u"<Style><bkgnd><color vt=\"9\" clsid=\"{513A43A5-2FE5-11D8-B5A5-0007E9DDB09A}\">"
       u"<Value/></color></bkgnd></Style>",
       VT_I4, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.xml));
    // Each case gets its own style, so nothing loaded by one case can pass for a value kept in the
    // next.
    ComPtr<IKiv2Style> style = NewStyle();
    Variant one;
    one.vt = VT_I4;
    one.lVal = 1;
    ASSERT_EQ(style->put_bkColor(one), S_OK);
    ASSERT_EQ(style->put_bkImage(Variant(u"old")), S_OK);
    ASSERT_EQ(style->put_HorizontalAlign(4), S_OK);
    // Parts that cannot be used are passed over without an error: every case answers S_OK, and
    // only the values tell what was taken.
    EXPECT_EQ(LoadXml(style.Get(), c.xml), S_OK);
    const Variant color = Color(style.Get());
    EXPECT_EQ(color.vt, c.colorType);
    EXPECT_NE(color.vt, VT_DISPATCH);
    const Variant image = Image(style.Get());
    ASSERT_EQ(image.vt, VT_BSTR);
    // A null BSTR is a valid empty string in COM, but a string_view must not be built from a null
    // pointer, so null is turned into an empty literal first.
    EXPECT_EQ(std::u16string_view(image.bstrVal ? image.bstrVal : u""),
              c.image ? c.image : u"old");
    EXPECT_EQ(Horizontal(style.Get()), c.horizontal);
  }
}

TEST_F(Style, XmlEntryPointsRefuseWhatIsNoElement) {
  ComPtr<IKiv2Style> style = NewStyle();
  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(style->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(persist->Save(0, nullptr), E_NOINTERFACE);
  EXPECT_EQ(persist->Load(0, nullptr), E_NOINTERFACE);
  // A live object that is no XML element, here the style itself, gets the same answer as null.
  EXPECT_EQ(persist->Save(0, style.Get()), E_NOINTERFACE);
  EXPECT_EQ(persist->LoadXml(0, nullptr), E_INVALIDARG);
  // The two text errors differ: a null string is E_INVALIDARG, while text that does not parse,
  // here an element never closed, is E_FAIL.
  EXPECT_EQ(persist->LoadXml(0, Bstr(u"<Style>").Get()), E_FAIL);
  Bstr tag;
  EXPECT_EQ(persist->GetTagName(tag.Out()), S_OK);
  EXPECT_EQ(tag, u"Style");
}

TEST_F(Style, ByReferenceValueIsStoredAsWhatItRefersTo) {
  ComPtr<IKiv2Style> style = NewStyle();
  LONG referenced = 42;
  Variant reference;
  // VT_BYREF makes the Variant point at the local variable instead of holding a number.
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &referenced;
  ASSERT_EQ(style->put_bkColor(reference), S_OK);
  ASSERT_EQ(style->put_bkImage(reference), S_OK);
  // Changed after both puts: reading 42 and not 7 below proves that the style copied the value
  // when it was set and kept no pointer.
  referenced = 7;
  reference.vt = VT_EMPTY;  // the wrapper must not clear what it does not own
  for (const Variant& value : {Color(style.Get()), Image(style.Get())}) {
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 42);
  }
}

// An outer object that counts its own references and hands every other
// interface to the style inside it.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // COM identity requires that IUnknown is answered by the outer object itself. Any other
    // interface goes to the inner object, or is refused while there is none.
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  // Nothing is deleted at zero, because the tests keep this object on the stack.
  ULONG Release() override { return --count; }

  // Starts at 1 for the test that owns the object, so anything above 1 is a reference held through
  // an interface.
  std::atomic<ULONG> count{1};
  // For an aggregated style this is its own, non-delegating IUnknown. Holding it keeps the style
  // alive without adding to the count above.
  ComPtr<IUnknown> inner;
};

TEST_F(Style, StreamFormCopiesAndPersistenceMarks) {
  ComPtr<IKiv2Style> style = NewStyle();
  Variant blue;
  blue.vt = VT_UI4;
  blue.ulVal = 0xFF0000;
  ASSERT_EQ(style->put_bkColor(blue), S_OK);
  ASSERT_EQ(style->put_bkImage(Variant(u"/img/y.png")), S_OK);
  ASSERT_EQ(style->put_HorizontalAlign(2), S_OK);
  ASSERT_EQ(style->put_VerticalAlign(1), S_OK);

  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(style->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Four properties have just been set and the style still reports itself unchanged: the setters
  // do not mark it dirty.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ComPtr<IStream> stream;
  // TRUE lets the stream free its memory block when it is released.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  ULARGE_INTEGER size{};
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  // GetSizeMax promises an upper bound and not the exact size, hence "at least".
  EXPECT_GE(size.QuadPart, stat.cbSize.QuadPart);

  // Saving left the position at the end of the data. Without going back to the start, Load would
  // find nothing to read.
  LARGE_INTEGER start{};
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IKiv2Style> loaded = NewStyle();
  // The load goes through IPersistStream although the save used IPersistStreamInit, so both
  // interfaces have to share one stream form.
  ComPtr<IPersistStream> loader;
  ASSERT_EQ(loaded->QueryInterface(IID_IPersistStream, loader.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(loader->Load(stream.Get()), S_OK);
  EXPECT_EQ(XmlOf(loaded.Get()), XmlOf(style.Get()));

  ComPtr<IZLXmlPersist> xml;
  ASSERT_EQ(style->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IUnknown> copy;
  ASSERT_EQ(xml->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Style> clone;
  ASSERT_EQ(copy->QueryInterface(IID_IKiv2Style, clone.ReleaseAndGetVoidAddressOf()), S_OK);
  const std::string before = XmlOf(style.Get());
  EXPECT_EQ(XmlOf(clone.Get()), before);
  // Changing the clone must not reach the original, which shows that the two share no state.
  ASSERT_EQ(clone->put_HorizontalAlign(0), S_OK);
  EXPECT_EQ(XmlOf(style.Get()), before);
  EXPECT_EQ(Horizontal(style.Get()), 2);
  Outer bare;  // answers IUnknown only
  EXPECT_EQ(xml->CopyTo(&bare), E_NOINTERFACE);

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(style->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  // The caller owns the array that GetPages returns. CoTaskMemFree accepts null, so an empty list
  // needs no special case.
  CoTaskMemFree(list.pElems);

  EXPECT_EQ(persist->InitNew(), S_OK);
  // InitNew, unlike the setters, does mark the style dirty. Saving with FALSE as the second
  // argument must then leave that mark in place.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXStyle));
  ComPtr<IProvideClassInfo> info;
  EXPECT_EQ(style->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(Style, AggregatedStyleAnswersThroughItsOuterObject) {
  Outer outer;
  // COM allows only IID_IUnknown to be asked for when an outer object is given; the pointer
  // returned is the one that controls the style's own lifetime.
  ASSERT_EQ(CoCreateInstance(CLSID_CXStyle, &outer, CLSCTX_ALL, IID_IUnknown,
                             outer.inner.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IKiv2Style> style;
  ASSERT_EQ(outer.QueryInterface(IID_IKiv2Style, style.ReleaseAndGetVoidAddressOf()), S_OK);
  // The interface came from the inner style, but its reference is counted on the outer object: 1
  // for the test plus 1 for style makes 2.
  EXPECT_EQ(outer.count.load(), 2u);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(style->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
  // Asked for IUnknown through its own interface, the style must answer with the outer object, so
  // that both look like one object.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
  identity.Reset();
  ASSERT_EQ(style->put_VerticalAlign(3), S_OK);
  style.Reset();
  // Both interface pointers are gone by now, identity first and then style, so only the test's own
  // count of 1 is left.
  EXPECT_EQ(outer.count.load(), 1u);
  outer.inner.Reset();
}

TEST_F(Style, InProcessCreationHandsOutCountZero) {
  EXPECT_EQ(CXStyle::CreateInstance(nullptr), E_POINTER);
  CXStyle* created = nullptr;
  ASSERT_EQ(CXStyle::CreateInstance(&created), S_OK);
  ASSERT_NE(created, nullptr);
  ComPtr<IKiv2Style> style;
  ASSERT_EQ(static_cast<IKiv2Style*>(created)->QueryInterface(IID_IKiv2Style,
                                                             style.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The object is created with no reference and the QueryInterface above took the first, so AddRef
  // answers 2. Had creation already counted one, it would be 3.
  EXPECT_EQ(style->AddRef(), 2u);
  EXPECT_EQ(style->Release(), 1u);
  EXPECT_EQ(XmlOf(style.Get()), kNewStyleXml);
}

}  // namespace
