// The persistence template on a fixture whose map holds every kind of row:
// its XML against a golden file, the round trip, partial loads and the
// template's edge cases.
#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <sstream>
#include <thread>

#include "persist_fixtures.h"
#include "test_xml.h"
#include "platform/variant.h"

namespace {

using fixtures::CLeaf;
using fixtures::CPersistFixture;
using fixtures::LeafOf;
using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;
using testxml::Parse;
using testxml::Text;

// Fills a CPersistFixture, sends it through XML or the byte-stream form, and compares a second
// fixture with what went in. Make creates the object, Fill gives it a known state, SaveXml turns
// it into text and ExpectFilledState checks that state, so Fill, the check and the golden text
// must change together. Several tests load into a fixture that already holds values, which tells a
// property left alone from one written. The last test looks at the row map behind all this and
// needs a class whose map nobody has asked for before.
constexpr GUID kFixtureId = platform::MakeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

// Reads in binary mode so that line ends arrive untouched, then drops those at the end of the
// file, which the saved XML doesn't have. A missing file fails the test by name but still returns
// a text, so the comparison after it fails too.
std::u16string Golden(const char* name) {
  std::ifstream file(std::string(XMLPERSIST_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return platform::Utf8ToUtf16(text);
}

// Writes through pvData, where storage starts at the first element whatever the lower bound is;
// the bound changes the index numbers, not the layout.
Variant IntArray(std::initializer_list<LONG> values, LONG lowerBound = 0) {
  Variant array;
  array.vt = VT_ARRAY | VT_I4;
  array.parray = SafeArrayCreateVector(VT_I4, lowerBound, static_cast<ULONG>(values.size()));
  LONG* data = static_cast<LONG*>(array.parray->pvData);
  for (LONG v : values) *data++ = v;
  return array;
}

// Makes a leaf and sets its label directly. The two casts go from the interface to the template
// base that implements it and from there to the class, which is valid only because the object was
// created as a CLeaf just before.
ComPtr<IUnknown> Leaf(const char16_t* label) {
  ComPtr<IZLXmlPersist> leaf;
  EXPECT_EQ((platform::MakeComObject<CLeaf, IZLXmlPersist>(&leaf)), S_OK);
  static_cast<CLeaf*>(static_cast<IZLXmlPersistImpl<CLeaf>*>(leaf.Get()))->label = Bstr(label);
  return ComPtr<IUnknown>(leaf);
}

// Writes size bytes counting up from first, so a size of 5 with 0x41 gives ABCDE; past 255 the
// value wraps to 0. The position is left at the end, so whoever reads the stream next must rewind
// it.
ComPtr<IUnknown> MemoryStream(ULONG size, BYTE first = 0) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  for (ULONG i = 0; i < size; ++i) {
    const BYTE b = static_cast<BYTE>(first + i);
    stream->Write(&b, 1, nullptr);
  }
  return ComPtr<IUnknown>(stream);
}

// Returns the whole content wherever the position stood, and moves the position. Something that is
// no stream gives a marker text, so it can't be mistaken for an empty stream.
std::string StreamBytes(IUnknown* object) {
  ComPtr<IStream> stream;
  if (!object || FAILED(ComPtr<IUnknown>(object).As(&stream))) return "<no stream>";
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// The marker text makes a missing or different object show up as a plain mismatch instead of a
// null dereference.
std::u16string LabelOf(IUnknown* object) {
  CLeaf* leaf = LeafOf(object);
  return leaf ? std::u16string(leaf->label.View()) : u"<no leaf>";
}

class XmlPersistTest : public ::testing::Test {
 protected:
  // Three interfaces of one object, plus the plain pointer for reaching its members. The ComPtrs
  // own the references, so object must not be used after the Fixture is gone.
  struct Fixture {
    ComObject<CPersistFixture>* object = nullptr;
    ComPtr<IPersistFixture> element;
    ComPtr<IZLXmlPersist> persist;
    ComPtr<IZLAttributes> attributes;
  };

  static Fixture Make() {
    Fixture f;
    EXPECT_EQ(ComObject<CPersistFixture>::CreateInstance(&f.object), S_OK);
    // This first ComPtr takes the reference; the other two are queried from it.
    f.element = ComPtr<IPersistFixture>(f.object);
    EXPECT_EQ(f.element.As(&f.persist), S_OK);
    EXPECT_EQ(f.element.As(&f.attributes), S_OK);
    return f;
  }

  // Sets properties through the interface, two attributes, and members directly. A value added
  // here needs its check in ExpectFilledState and its place in fixture.xml.
  static void Fill(Fixture& f) {
    f.element->put_Name(Bstr(u"Scoreboard").Get());
    f.element->put_Flags(5);
    f.element->put_ElementID(Variant(INT(42)));
    f.element->put_VarType(VT_BSTR);
    f.attributes->SetAttribute(Bstr(u"color").Get(), Variant(u"red"));
    f.attributes->SetAttribute(Bstr(u"size").Get(), Variant(INT(12)));
    CPersistFixture& o = *f.object;
    o.count = 3;
    o.active = VARIANT_TRUE;
    // The ampersand and angle brackets have to be escaped in XML, so this title tests escaping
    // both ways.
    o.title = Bstr(u"Home & Away <1>");
    o.id = kFixtureId;
    o.value = Variant(INT(7));
    o.text = Variant(u"hello");
    // 3000000 doesn't fit in 16 bits, so elements cut to a smaller size would be noticed.
    o.numbers = IntArray({1, 2, 3000000});
    o.nested = 9;
    o.enabled = VARIANT_TRUE;
    o.child = Leaf(u"child");
    o.fixed = Leaf(u"fixed");
    // The fixture comes with this leaf already in place, so it is changed, not replaced.
    LeafOf(o.inPlace.Get())->label = Bstr(u"in place");
    o.stream = MemoryStream(10);
  }

  static std::u16string SaveXml(const Fixture& f) {
    Bstr xml;
    EXPECT_EQ(f.persist->SaveXml(0, xml.Out()), S_OK);
    return std::u16string(xml.View());
  }

  static void ExpectFilledState(const Fixture& f) {
    Bstr text;
    LONG number = 0;
    f.element->get_Name(text.Out());
    EXPECT_EQ(text, u"Scoreboard");
    f.element->get_Flags(&number);
    EXPECT_EQ(number, 5);
    f.element->get_VarType(&number);
    EXPECT_EQ(number, VT_BSTR);
    Variant id;
    f.element->get_ElementID(&id);
    // The type is checked as well as the number, because 42 read back as a string would be a loss
    // too.
    EXPECT_EQ(id.vt, VT_I4);
    EXPECT_EQ(id.lVal, 42);
    Variant attribute;
    EXPECT_EQ(f.attributes->GetAttribute(Bstr(u"color").Get(), &attribute), S_OK);
    EXPECT_EQ(attribute.vt, VT_BSTR);
    EXPECT_EQ(Text(attribute.bstrVal), u"red");
    EXPECT_EQ(f.attributes->GetAttribute(Bstr(u"size").Get(), &attribute), S_OK);
    EXPECT_EQ(attribute.vt, VT_I4);
    EXPECT_EQ(attribute.lVal, 12);

    const CPersistFixture& o = *f.object;
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(o.active, VARIANT_TRUE);
    EXPECT_EQ(o.title, u"Home & Away <1>");
    EXPECT_TRUE(IsEqualGUID(o.id, kFixtureId));
    EXPECT_EQ(o.value.vt, VT_I4);
    EXPECT_EQ(o.value.lVal, 7);
    EXPECT_EQ(o.text.vt, VT_BSTR);
    EXPECT_EQ(Text(o.text.bstrVal), u"hello");
    // The asserts guard the reads of the array below. They leave only this helper; the calling
    // test goes on.
    ASSERT_EQ(o.numbers.vt, VT_ARRAY | VT_I4);
    ASSERT_EQ(o.numbers.parray->rgsabound[0].cElements, 3u);
    const LONG* numbers = static_cast<const LONG*>(o.numbers.parray->pvData);
    EXPECT_EQ(numbers[0], 1);
    EXPECT_EQ(numbers[1], 2);
    EXPECT_EQ(numbers[2], 3000000);
    EXPECT_EQ(o.nested, 9);
    EXPECT_EQ(o.enabled, VARIANT_TRUE);
    EXPECT_EQ(LabelOf(o.child.Get()), u"child");
    EXPECT_EQ(LabelOf(o.fixed.Get()), u"fixed");
    EXPECT_EQ(LabelOf(o.inPlace.Get()), u"in place");
    EXPECT_EQ(StreamBytes(o.stream.Get()), std::string("\0\1\2\3\4\5\6\7\10\11", 10));
  }
};

TEST_F(XmlPersistTest, SavesTheGoldenXmlAndLoadsItBack) {
  Fixture saved = Make();
  Fill(saved);
  const std::u16string xml = SaveXml(saved);
  // A round trip alone would miss a format change made alike in saving and loading; the fixed text
  // catches it.
  EXPECT_EQ(xml, Golden("fixture.xml")) << platform::Utf16ToUtf8(xml);

  Fixture loaded = Make();
  ASSERT_EQ(loaded.persist->LoadXml(0, Bstr(xml).Get()), S_OK);
  ExpectFilledState(loaded);
  // Saving again also covers anything that ExpectFilledState doesn't look at.
  EXPECT_EQ(SaveXml(loaded), xml);
}

TEST_F(XmlPersistTest, LoadChangesOnlyWhatTheXmlHolds) {
  Fixture f = Make();
  Fill(f);
  // No Flags, no Attributes element, a Title, a Count, a bad Id, a VarType
  // that is no number and a Value of another type.
  const std::u16string partial =
      u"<Other Count=\"11\" Id=\"not a guid\" Name=\"Renamed\">"
      u"<Title>new title</Title><VarType>many</VarType><Value vt=\"8\">seven</Value></Other>";
  // The root is called Other and two values can't be read, yet the load succeeds: the root's name
  // isn't checked, and a bad value costs just its own property.
  ASSERT_EQ(f.persist->LoadXml(0, Bstr(partial).Get()), S_OK);
  EXPECT_EQ(f.object->count, 11);
  EXPECT_EQ(f.object->title, u"new title");
  // The vt in the XML decides the type, so the integer 7 gives way to a string.
  EXPECT_EQ(f.object->value.vt, VT_BSTR);
  EXPECT_EQ(Text(f.object->value.bstrVal), u"seven");
  Bstr name;
  f.element->get_Name(name.Out());
  EXPECT_EQ(name, u"Renamed");
  // Everything else is as it was.
  f.object->count = 3;
  f.object->title = Bstr(u"Home & Away <1>");
  f.object->value = Variant(INT(7));
  // The four values the load did change are put back by hand. The full check then proves the rest
  // untouched, including the id and the VarType whose new values were unreadable.
  f.element->put_Name(Bstr(u"Scoreboard").Get());
  ExpectFilledState(f);

  // An empty Attributes element empties the store.
  ASSERT_EQ(f.persist->LoadXml(0, Bstr(u"<x><Attributes/></x>").Get()), S_OK);
  // Starts at -1 so that a call that writes nothing can't pass for an empty store.
  LONG count = -1;
  f.attributes->AttributeCount(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(XmlPersistTest, FreshElementWritesOnlyWhatItHolds) {
  Fixture f = Make();
  // A new fixture already holds this object, and it would be written as an element of its own.
  f.object->inPlace.Reset();
  const std::u16string xml = SaveXml(f);
  // No ElementID (empty), no Attributes (empty store), no objects; VarType
  // and the empty name are written.
  EXPECT_EQ(xml, Golden("fresh.xml")) << platform::Utf16ToUtf8(xml);
}

TEST_F(XmlPersistTest, TemplateResultsFollowTheInterface) {
  Fixture f = Make();
  EXPECT_EQ(f.persist->LoadXml(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(f.persist->LoadXml(0, Bstr(u"").Get()), E_INVALIDARG);
  // Text that isn't well formed gives E_FAIL, apart from the E_INVALIDARG for null or empty text.
  EXPECT_EQ(f.persist->LoadXml(0, Bstr(u"<open>").Get()), E_FAIL);
  EXPECT_EQ(f.persist->SaveXml(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(f.persist->GetClassID(nullptr), E_POINTER);
  CLSID clsid{};
  EXPECT_EQ(f.persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, fixtures::CLSID_TestPersistFixture));
  Bstr text;
  EXPECT_EQ(f.persist->GetNamespace(text.Out()), S_OK);
  EXPECT_EQ(text, u"urn:schemas-zanovar-com:kiv2");
  EXPECT_EQ(f.persist->GetTagName(text.Out()), S_OK);
  EXPECT_EQ(text, u"PersistFixture");

  // A node that is no element.
  ComPtr<IXMLDOMDocument2> document = testxml::NewDocument();
  ComPtr<IXMLDOMText> textNode;
  document->createTextNode(Bstr(u"x").Get(), textNode.ReleaseAndGetAddressOf());
  // A text node is a DOM node but not an element, and the element interface is what Save asks for.
  // Load gives the same code for a null node.
  EXPECT_EQ(f.persist->Save(0, textNode.Get()), E_NOINTERFACE);
  EXPECT_EQ(f.persist->Load(0, nullptr), E_NOINTERFACE);
  EXPECT_EQ(f.persist->SaveProperties(0, nullptr, CPersistFixture::GetXmlPropMap(nullptr), nullptr),
            E_INVALIDARG);

  // Cloning goes through the byte-stream form: a new object of the class.
  ComPtr<IUnknown> copy;
  EXPECT_EQ(f.persist->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLXmlPersist> copied;
  ASSERT_EQ(copy.As(&copied), S_OK);
  EXPECT_EQ(copied->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, fixtures::CLSID_TestPersistFixture));
}

TEST_F(XmlPersistTest, ResolvePathCreatesWhatIsMissing) {
  Fixture f = Make();
  ComPtr<IXMLDOMElement> root = Parse(u"<r><a><b/></a><t>text</t></r>");
  ComPtr<IXMLDOMDocument> document;
  // New elements have to be created by the document that owns the tree, so ResolvePath needs it
  // beside the start element.
  root->get_ownerDocument(document.ReleaseAndGetAddressOf());
  struct Case {
    const char16_t* path;
    HRESULT result;
    const char16_t* attribute;  // null: none
    const char16_t* after;      // the document element afterwards
  };
  // The rows run in order on one tree: the second adds x and y, and the rows after it expect them,
  // so a row can't be moved or added alone. Empty steps from leading, doubled or trailing slashes
  // are skipped, and a step with @ ends the path. An attribute is returned by name and not
  // created, as the first row shows, and a failing path leaves the tree unchanged.
  const Case cases[] = {
      {u"a/b/@c", S_OK, u"c", u"<r><a><b/></a><t>text</t></r>"},
      {u"/x//y/", S_OK, nullptr, u"<r><a><b/></a><t>text</t><x><y/></x></r>"},
      {u"", S_OK, nullptr, u"<r><a><b/></a><t>text</t><x><y/></x></r>"},
      {u"@only/ignored", S_OK, u"only", u"<r><a><b/></a><t>text</t><x><y/></x></r>"},
      {u"t/text()", E_FAIL, nullptr, u"<r><a><b/></a><t>text</t><x><y/></x></r>"},
      {u"1bad", E_FAIL, nullptr, u"<r><a><b/></a><t>text</t><x><y/></x></r>"},
  };
  for (const Case& c : cases) {
    ComPtr<IXMLDOMElement> target;
    Bstr attribute;
    EXPECT_EQ(f.persist->ResolvePath(document.Get(), root.Get(), c.path,
                                     target.ReleaseAndGetAddressOf(), attribute.Out()),
              c.result)
        << platform::Utf16ToUtf8(c.path);
    // Null means that the path names an element; a name means that the value belongs in that
    // attribute of the target.
    EXPECT_EQ(attribute.IsNull(), c.attribute == nullptr) << platform::Utf16ToUtf8(c.path);
    if (c.attribute) {
      EXPECT_EQ(attribute, c.attribute);
    }
    EXPECT_EQ(testxml::XmlOf(root.Get()), c.after) << platform::Utf16ToUtf8(c.path);
  }
  ComPtr<IXMLDOMElement> target;
  Bstr attribute;
  // Each missing argument has its own code: the output E_POINTER, the document E_INVALIDARG, the
  // start element E_NOINTERFACE.
  EXPECT_EQ(f.persist->ResolvePath(document.Get(), root.Get(), u"a", nullptr, attribute.Out()),
            E_POINTER);
  EXPECT_EQ(f.persist->ResolvePath(nullptr, root.Get(), u"a", target.ReleaseAndGetAddressOf(),
                                   attribute.Out()),
            E_INVALIDARG);
  EXPECT_EQ(f.persist->ResolvePath(document.Get(), nullptr, u"a", target.ReleaseAndGetAddressOf(),
                                   attribute.Out()),
            E_NOINTERFACE);
}

TEST_F(XmlPersistTest, SingleValuesThatDoNotReadLeaveTheirProperty) {
  Fixture f = Make();
  Fill(f);
  // Each loads into the filled fixture and must leave everything as it was.
  const char16_t* cases[] = {
      u"<x Count=\"twelve\"/>",                                             // attribute no number
      u"<x><Active>maybe</Active></x>",                                     // element no boolean
      u"<x Id=\"{not-a-guid}\"/>",                                          // type 72: no GUID
      u"<x><Value>7</Value></x>",                                           // VT_VARIANT without vt
      u"<x><Value vt=\"abc\">7</Value></x>",                                // vt no number
      u"<x><Child/></x>",                                                   // no clsid
      u"<x><Child clsid=\"{6A1B2C3D-9999-4E5F-8A9B-0C1D2E3F4A5B}\"/></x>",  // not creatable
      u"<x><Stream clsid=\"{0000000C-0000-0000-C000-000000000046}\"/></x>",  // no byte value
      u"<x><InPlace></InPlace><a><b c=\"q\"/></a></x>",  // in place: nothing to read
  };
  for (const char16_t* xml : cases) {
    // One fixture goes through all the cases, so damage done by one would also show in those after
    // it; the first text reported is the one to look at.
    ASSERT_EQ(f.persist->LoadXml(0, Bstr(xml).Get()), S_OK) << platform::Utf16ToUtf8(xml);
    ExpectFilledState(f);
  }
}

TEST_F(XmlPersistTest, VariantValuesAtTheirEdges) {
  Fixture f = Make();
  f.object->inPlace.Reset();
  f.object->value = Variant(u"");  // an empty string: element with vt 8, no text
  const std::u16string xml = SaveXml(f);
  // The empty xmlns is there because the element has no namespace while its parent declares a
  // default one.
  EXPECT_NE(xml.find(u"<Value xmlns=\"\" vt=\"8\"/>"), std::u16string::npos)
      << platform::Utf16ToUtf8(xml);
  // Replaces the empty string with an integer, so the string found after the load must come from
  // the XML.
  f.object->value = Variant(INT(1));
  ASSERT_EQ(f.persist->LoadXml(0, Bstr(xml).Get()), S_OK);
  EXPECT_EQ(f.object->value.vt, VT_BSTR);
  // The length of a null BSTR is also 0, so this accepts both forms of an empty string.
  EXPECT_EQ(SysStringLen(f.object->value.bstrVal), 0u);

  // A two-dimensional array has no byte form: the save is refused rather
  // than written without it.
  SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
  // Type and pointer are written by hand below, so the string held until now must be released
  // first.
  f.object->value.Clear();
  f.object->value.vt = VT_ARRAY | VT_I4;
  f.object->value.parray = SafeArrayCreate(VT_I4, 2, bounds);
  Bstr twoDims;
  EXPECT_EQ(f.persist->SaveXml(0, twoDims.Out()), E_INVALIDARG);
  // A refused save hands out no text at all, not even a partial one.
  EXPECT_TRUE(twoDims.IsNull());

  // 16-bit integers with lower bound 5 come back in order, from 0.
  Variant shorts;
  shorts.vt = VT_ARRAY | VT_I2;
  // The indices run from 5 to 7, but the data is still written from the start of the storage.
  shorts.parray = SafeArrayCreateVector(VT_I2, 5, 3);
  SHORT* data = static_cast<SHORT*>(shorts.parray->pvData);
  data[0] = -1;
  data[1] = 2;
  data[2] = 300;
  f.object->value = shorts;
  const std::u16string shortXml = SaveXml(f);
  // Emptied first, so that the array checked below can't be the one that was saved.
  f.object->value.Clear();
  ASSERT_EQ(f.persist->LoadXml(0, Bstr(shortXml).Get()), S_OK);
  ASSERT_EQ(f.object->value.vt, VT_ARRAY | VT_I2);
  // The lower bound isn't kept in the XML, so the array comes back with 0; starting at -1 shows
  // that the call wrote the result.
  LONG lower = -1;
  SafeArrayGetLBound(f.object->value.parray, 1, &lower);
  EXPECT_EQ(lower, 0);
  // Guards the three reads below. There, -1 checks the sign and 300 needs both bytes of an
  // element.
  ASSERT_EQ(f.object->value.parray->rgsabound[0].cElements, 3u);
  const SHORT* back = static_cast<const SHORT*>(f.object->value.parray->pvData);
  EXPECT_EQ(back[0], -1);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 300);
}

TEST_F(XmlPersistTest, AVariantAtAnAttributePathReadsBackAsText) {
  Fixture f = Make();
  ComPtr<IXMLDOMElement> root = Parse(u"<x n=\"7\"/>");
  Variant value;
  EXPECT_EQ(f.persist->ReadValue(0, root.Get(), u"@n", VT_VARIANT, &value, nullptr, FALSE, 0),
            S_OK);
  // An attribute has no place for a vt of its own, so its text is returned as a string and not
  // turned into a number.
  EXPECT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(Text(value.bstrVal), u"7");
  EXPECT_EQ(f.persist->ReadValue(0, root.Get(), u"@missing", VT_I4, value.Out(), nullptr, FALSE, 0),
            E_FAIL);
  // The value held the string 7 before the failed read; no leftover may look like a result.
  EXPECT_EQ(value.vt, VT_EMPTY);
}

// CTestLeaf<2> serves no other test: its map is first asked for here, by
// two threads at once.
// The values at the edges of both forms, each saved as XML and as a stream
// block and loaded into a fresh fixture.
TEST_F(XmlPersistTest, EdgeValuesRoundTripInBothForms) {
  Variant null;
  null.vt = VT_NULL;
  // The length is given because the literal would otherwise end at its zero character.
  const std::u16string withZero(u"a\0b", 3);
  struct Case {
    const char* name;
    Variant value;        // the VARIANT member "Value"
    Variant attribute;    // the attribute "entry", VT_ERROR: none
    std::u16string title;
    HRESULT xml;          // what the XML save answers
  };
  // VT_ERROR marks a case without an attribute, because empty and null are themselves values under
  // test.
  Variant none;
  none.vt = VT_ERROR;
  const Case cases[] = {
      {"null value", null, none, u"t", S_OK},
      {"null and empty attributes", Variant(INT(1)), null, u"t", S_OK},
      {"empty attribute", Variant(INT(1)), Variant(), u"t", S_OK},
      {"empty memory stream", Variant(MemoryStream(0)), none, u"t", S_OK},
      {"memory stream", Variant(MemoryStream(5, 0x41)), Variant(MemoryStream(3)), u"t", S_OK},
      {"title with a zero character", Variant(INT(1)), none, withZero, E_INVALIDARG},
  };
  // Compares the type first, then content for streams and integers; null and empty have nothing
  // more to compare. Streams are compared by their bytes because a loaded one is a different
  // object.
  auto expectSame = [](const char* form, const Variant& got, const Variant& want) {
    SCOPED_TRACE(form);
    ASSERT_EQ(got.vt, want.vt);
    if (want.vt == VT_UNKNOWN) {
      EXPECT_EQ(StreamBytes(got.punkVal), StreamBytes(want.punkVal));
    } else if (want.vt == VT_I4) {
      EXPECT_EQ(got.lVal, want.lVal);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = Make();
    f.object->inPlace.Reset();
    f.object->value = c.value;
    f.object->title = Bstr(c.title);
    if (c.attribute.vt != VT_ERROR) {
      ASSERT_EQ(f.attributes->SetAttribute(Bstr(u"entry").Get(), c.attribute), S_OK);
    }

    // The stream form carries every case.
    ComPtr<IPersistStreamInit> from;
    ASSERT_EQ(f.element.As(&from), S_OK);
    ComPtr<IStream> block;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, block.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(from->Save(block.Get(), FALSE), S_OK);
    // Saving left the position at the end of the block, and Load reads from where the stream
    // stands.
    block->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    Fixture viaStream = Make();
    viaStream.object->inPlace.Reset();
    ComPtr<IPersistStreamInit> to;
    ASSERT_EQ(viaStream.element.As(&to), S_OK);
    ASSERT_EQ(to->Load(block.Get()), S_OK);
    expectSame("stream", viaStream.object->value, c.value);
    // Text takes the length stored with the BSTR, so characters after a zero are compared too.
    EXPECT_EQ(Text(viaStream.object->title.Get()), c.title);

    // The XML form carries them all but the zero character, which it refuses.
    Bstr xml;
    ASSERT_EQ(f.persist->SaveXml(0, xml.Out()), c.xml);
    // A refused save leaves nothing to load. The stream form of this case has been checked by now,
    // and the attribute checks below are skipped with it.
    if (FAILED(c.xml)) continue;
    Fixture viaXml = Make();
    viaXml.object->inPlace.Reset();
    // No case uses 99, so a load that passed over the value would be found out, even for null.
    viaXml.object->value = Variant(INT(99));
    ASSERT_EQ(viaXml.persist->LoadXml(0, xml.Get()), S_OK) << platform::Utf16ToUtf8(xml.View());
    expectSame("xml", viaXml.object->value, c.value);
    EXPECT_EQ(Text(viaXml.object->title.Get()), c.title);

    for (Fixture* loaded : {&viaStream, &viaXml}) {
      Variant entry;
      const HRESULT got = loaded->attributes->GetAttribute(Bstr(u"entry").Get(), &entry);
      if (c.attribute.vt == VT_ERROR) {
        // A name that was never set is an error, while a stored empty value answers S_OK with
        // VT_EMPTY, so the two can be told apart after loading.
        EXPECT_EQ(got, E_INVALIDARG);
      } else {
        EXPECT_EQ(got, S_OK);
        expectSame("attribute", entry, c.attribute);
      }
    }
  }
  // A member string keeps every character when set from a value.
  BSTR member = nullptr;
  Variant text(withZero);
  ASSERT_EQ(SetMemberFromVariant(text, VT_BSTR, &member, sizeof(BSTR)), S_OK);
  // The stored length is passed on purpose; building from the pointer alone would stop after the
  // first character.
  EXPECT_EQ(std::u16string(member, SysStringLen(member)), withZero);
  SysFreeString(member);
}

// Attribute names become element names: what is no XML element name is
// refused when set, and every name that is one comes back exactly.
TEST_F(XmlPersistTest, AttributeNamesAreElementNames) {
  Fixture f = Make();
  // Covers path syntax such as .., *, @a and a[1], names with a bad first character, a prefix,
  // control and zero characters, and a surrogate without its partner. The literal with \xD800 is
  // split in two because the a after it would be read as another hex digit.
  const std::u16string refused[] = {
      u"..", u"*", u"a b", u"x/y", u"", u"1a", u"-a", u"a:b", u"@a", u"a[1]", u"a\u0001",
      u"text()", std::u16string(u"a\0b", 3), u"\xD800" u"a", u"\U00010000z"};
  for (const std::u16string& name : refused) {
    EXPECT_EQ(f.attributes->SetAttribute(Bstr(name).Get(), Variant(INT(1))), E_INVALIDARG)
        << platform::Utf16ToUtf8(name);
  }
  EXPECT_EQ(f.attributes->SetAttribute(nullptr, Variant(INT(1))), E_INVALIDARG);
  LONG count = -1;
  f.attributes->AttributeCount(&count);
  // A refused name must not leave an entry behind.
  EXPECT_EQ(count, 0);

  // Letters outside ASCII are allowed, and the hyphen, full stop and middle dot are allowed after
  // the first character.
  const std::u16string valid[] = {u"a",        u"_x",   u"a-b.c", u"A1",
                                  u"\u00FCber", u"\u65E5\u672C", u"x\u00B7y", u"\u0394\u03B1"};
  LONG index = 0;
  for (const std::u16string& name : valid) {
    // Each name gets its own number, so two names mixed up on the way would give a wrong value and
    // not just a right count.
    ASSERT_EQ(f.attributes->SetAttribute(Bstr(name).Get(), Variant(INT(index++))), S_OK)
        << platform::Utf16ToUtf8(name);
  }
  const std::u16string xml = SaveXml(f);
  Fixture viaXml = Make();
  ASSERT_EQ(viaXml.persist->LoadXml(0, Bstr(xml).Get()), S_OK);
  ComPtr<IUnknown> copy;
  ASSERT_EQ(f.persist->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLAttributes> copied;
  ASSERT_EQ(copy.As(&copied), S_OK);
  // The same checks run on the copy loaded from XML and on the clone; the ComPtrs above keep both
  // alive while the plain pointers are in use.
  for (IZLAttributes* loaded : {viaXml.attributes.Get(), copied.Get()}) {
    loaded->AttributeCount(&count);
    EXPECT_EQ(count, LONG(std::size(valid)));
    index = 0;
    for (const std::u16string& name : valid) {
      Variant value;
      EXPECT_EQ(loaded->GetAttribute(Bstr(name).Get(), &value), S_OK) << platform::Utf16ToUtf8(name);
      EXPECT_EQ(value.lVal, index++);
    }
  }

  // A group read from a file: only child elements are entries, each read
  // where it stands; a prefixed one is passed over.
  Fixture g = Make();
  ASSERT_EQ(g.persist->LoadXml(0, Bstr(u"<x xmlns:p=\"urn:p\"><Attributes>text<!--c-->"
                                       u"<a vt=\"3\">1</a><p:b vt=\"3\">2</p:b><c vt=\"3\">3</c>"
                                       u"</Attributes></x>")
                                      .Get()),
            S_OK);
  g.attributes->AttributeCount(&count);
  // Only a and c count; the text, the comment and the prefixed element don't.
  EXPECT_EQ(count, 2);
  Variant value;
  EXPECT_EQ(g.attributes->GetAttribute(Bstr(u"c").Get(), &value), S_OK);
  // The skipped element holds 2, so 3 shows that c was read from its own element and not by
  // counting entries.
  EXPECT_EQ(value.lVal, 3);
}

// Which set an object value is created from: an open contained-object row
// its own, every other row (here the VARIANT member "Value") the set of
// free attribute values, alike in both forms.
TEST_F(XmlPersistTest, ObjectsInVariantRowsComeFromTheAttributeValueSet) {
  struct Case {
    const char* name;
    ComPtr<IUnknown> object;
    bool loads;
  };
  // The leaf is a sound object of a known class, and the Child member loads one in the same run;
  // it is refused here because of the row it stands in.
  const Case cases[] = {
      {"memory stream", MemoryStream(4), true},
      {"leaf (only the Child row's set has it)", Leaf(u"leaf"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = Make();
    f.object->value = Variant(c.object.Get());
    f.object->child = Leaf(u"child");
    Fixture viaXml = Make();
    // The 5 shows whether the refused object left the old value in place.
    viaXml.object->value = Variant(INT(5));
    ASSERT_EQ(viaXml.persist->LoadXml(0, Bstr(SaveXml(f)).Get()), S_OK);
    EXPECT_EQ(LabelOf(viaXml.object->child.Get()), u"child");
    EXPECT_EQ(viaXml.object->value.vt, c.loads ? VT_UNKNOWN : VT_I4);

    ComPtr<IUnknown> copy;
    const HRESULT cloned = f.persist->Clone(copy.ReleaseAndGetAddressOf());
    // The forms differ on a refusal: the XML load skips the value and succeeds, while cloning
    // fails as a whole.
    EXPECT_EQ(cloned, c.loads ? S_OK : E_ACCESSDENIED);
  }
}

TEST(XmlPropMap, FirstCallFromTwoThreadsSeesOneCompleteMap) {
  // Holds both threads until the other has arrived, so that their first calls fall as close
  // together as possible.
  std::barrier start(2);
  XmlPropMapEntry* maps[2] = {};
  ULONG counts[2] = {};
  auto first = [&](int i) {
    start.arrive_and_wait();
    // Each thread writes to its own slot, so the test itself adds no race; the results are read
    // after both joins.
    maps[i] = fixtures::CTestLeaf<2>::GetXmlPropMap(&counts[i]);
  };
  std::thread a(first, 0);
  std::thread b(first, 1);
  a.join();
  b.join();
  ASSERT_NE(maps[0], nullptr);
  // Equal pointers mean that both threads were given one shared map and not one each.
  EXPECT_EQ(maps[0], maps[1]);
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[1], 1u);
  // This count is found from the map pointer alone, so it depends on the end mark checked below.
  EXPECT_EQ(XmlPropMapRowCount(maps[0]), 1u);
  EXPECT_EQ(std::u16string(maps[0][0].path), u"@Label");
  // The entry after the single row has a null pageClsid, which marks the end of the map.
  EXPECT_EQ(maps[0][1].pageClsid, nullptr);

  ULONG fixtureRows = 0;
  CPersistFixture::GetXmlPropMap(&fixtureRows);
  EXPECT_EQ(fixtureRows, 19u);  // five element rows, fourteen of its own
}

}  // namespace
