// The XML encoding of one VARIANT: every scalar type round-trips through its
// text, arrays through their bytes, objects through their own XML, and
// hostile elements are refused without creating or corrupting anything.
#include <gtest/gtest.h>

#include <cstring>

#include "CZLNamedPropertyStore.h"
#include "VariantXml.h"
#include "../zls_test_support.h"

namespace {

using namespace zls_test;

// The classes that a load may create. The loads below pass this set, and the last test shows a
// class outside it being turned down.
const CZLAllowedClasses& StoreSet() { return CZLNamedPropertyStore::DefaultAllowedClasses(); }

// Writes the 64 bits first and lets the tag decide how many count. For VT_I1, -5 leaves FB in the
// low byte, which reads as -5 again.
Variant Typed(VARTYPE vt, LONGLONG bits) {
  Variant value;
  value.llVal = bits;
  value.vt = vt;
  return value;
}

// The size must be the byte size of the element type, because count times size bytes are copied:
// three VT_I4 values need 3 * 4 = 12.
Variant ArrayOf(VARTYPE element, const void* data, ULONG count, ULONG size) {
  Variant value;
  value.parray = SafeArrayCreateVector(element, 0, count);
  if (count) std::memcpy(value.parray->pvData, data, count * size);
  value.vt = VT_ARRAY | element;
  return value;
}

// The element's text nodes as they stand, untrimmed.
std::string RawText(IXMLDOMNode* element) {
  // Joins the values of the child nodes instead of asking for the element's text, so the line
  // break in the markup case can be compared exactly.
  std::string text;
  ComPtr<IXMLDOMNode> child;
  element->get_firstChild(child.ReleaseAndGetAddressOf());
  while (child) {
    Variant value;
    child->get_nodeValue(value.Out());
    if (value.vt == VT_BSTR) text += platform::Utf16ToUtf8(Bstr(value.bstrVal).View());
    // Fetched into a second pointer because writing to child directly would release the node while
    // it is being asked for its neighbour.
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = next;
  }
  return text;
}

struct RoundTrip {
  const char* name;
  Variant value;
  // The VARTYPE as a decimal number, the way the vt attribute holds it.
  std::string vt;
  std::string text;  // the element's content as text
};

class VariantXml : public Registered {
 protected:
  ComPtr<IXMLDOMElement> Fresh() {
    // Replaces the previous document, so each element starts out empty. The member keeps the
    // document referenced while a test works on the element.
    document_ = NewDocument();
    return NewElement(document_.Get(), u"Value");
  }
  ComPtr<IXMLDOMDocument> document_;
};

TEST_F(VariantXml, ScalarsRoundTripThroughTheirText) {
  DECIMAL decimal{};
  decimal.scale = 2;
  decimal.Lo64 = 12345;  // 123.45
  Variant dec;
  // A DECIMAL covers the whole variant including its tag, so vt has to be set after the value and
  // not before.
  dec.decVal = decimal;
  dec.vt = VT_DECIMAL;
  CY cy{};
  // Currency is stored in units of 1/10000: 125000 / 10000 = 12.5.
  cy.int64 = 125000;  // 12.5
  // Some texts follow from how the type is stored. Date 38718.5 is day 38718, 1 January 2006, plus
  // half a day, hence noon. True is VARIANT_TRUE, which is -1. The error code 80020004 is written
  // as a signed number, -2147352572.
  const RoundTrip cases[] = {
      {"I1", Typed(VT_I1, -5), "16", "-5"},
      {"UI1", Typed(VT_UI1, 250), "17", "250"},
      {"I2", Typed(VT_I2, -300), "2", "-300"},
      {"UI2", Typed(VT_UI2, 65000), "18", "65000"},
      {"I4 42", Typed(VT_I4, 42), "3", "42"},
      {"UI4", Typed(VT_UI4, 4000000000), "19", "4000000000"},
      {"I8", Typed(VT_I8, -9000000000LL), "20", "-9000000000"},
      {"UI8", Typed(VT_UI8, 9000000000LL), "21", "9000000000"},
      {"R4", Variant(1.5f), "4", "1.5"},
      {"R8 0.1", Variant(0.1), "5", "0.1"},
      {"R8 1e20", Variant(1e20), "5", "1E+20"},
      {"CY", Variant(cy), "6", "12.5"},
      {"DATE", Variant::FromDate(38718.5), "7", "1/1/2006 12:00:00 PM"},
      {"BOOL", Variant(true), "11", "-1"},
      {"DECIMAL", dec, "14", "123.45"},
      {"ERROR", Variant::FromError(DISP_E_PARAMNOTFOUND), "10", "-2147352572"},
      {"BSTR empty", Variant(u""), "8", ""},
      {"BSTR markup", Variant(u"a&b<c>\r\n"), "8", "a&b<c>\r\n"},
      {"EMPTY", Variant(), "0", ""},
      {"NULL", Variant::Null(), "1", ""},
  };
  for (const RoundTrip& c : cases) {
    ComPtr<IXMLDOMElement> element = Fresh();
    ASSERT_EQ(SaveVariantToXml(0, c.value, element.Get()), S_OK) << c.name;
    EXPECT_EQ(AttributeOf(element.Get(), u"vt"), c.vt) << c.name;
    EXPECT_EQ(RawText(element.Get()), c.text) << c.name;

    // Through the saved text, as a file brings it back.
    ComPtr<IXMLDOMElement> reread = Parse(XmlOf(element.Get()));
    Variant loaded;
    EXPECT_EQ(LoadVariantFromXml(0, reread.Get(), loaded.Out(), &StoreSet()), S_OK) << c.name;
    // Checked apart from the value, because VarCmp can find numbers of different types equal.
    EXPECT_EQ(loaded.vt, c.value.vt) << c.name;
    // Error codes are compared directly and not through VarCmp.
    if (c.value.vt == VT_ERROR) {
      EXPECT_EQ(loaded.scode, DISP_E_PARAMNOTFOUND);
    } else {
      // Two nulls never compare as equal: VarCmp answers VARCMP_NULL, which is the match to expect
      // in that case. The cast is needed because it takes pointers to non-const variants.
      EXPECT_EQ(VarCmp(&loaded, const_cast<Variant*>(&c.value), LOCALE_USER_DEFAULT, 0),
                c.value.vt == VT_NULL ? VARCMP_NULL : VARCMP_EQ)
          << c.name << " came back as " << Describe(loaded);
    }
  }
}

TEST_F(VariantXml, ArraysRoundTripThroughTheirBytes) {
  const LONG numbers[] = {1, 2, 3};
  ComPtr<IXMLDOMElement> element = Fresh();
  const Variant array = ArrayOf(VT_I4, numbers, 3, 4);
  ASSERT_EQ(SaveVariantToXml(0, array, element.Get()), S_OK);
  // The array flag and the element type in one number: 8192 + 3 for VT_I4.
  EXPECT_EQ(AttributeOf(element.Get(), u"vt"), "8195");
  EXPECT_EQ(AttributeOf(element.Get(), u"array-elemsize"), "4");
  EXPECT_EQ(AttributeOf(element.Get(), u"array-elemcount"), "3");
  Bstr text;
  element->get_text(text.Out());
  // Twelve bytes, each number low byte first, make 16 base64 characters without padding.
  EXPECT_EQ(platform::Utf16ToUtf8(text.View()), "AQAAAAIAAAADAAAA");
  Variant loaded;
  ASSERT_EQ(LoadVariantFromXml(0, Parse(XmlOf(element.Get())).Get(), loaded.Out(), &StoreSet()),
            S_OK);
  ASSERT_EQ(loaded.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(loaded.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(std::memcmp(loaded.parray->pvData, numbers, sizeof numbers), 0);

  // Includes zero and values above 7F, which could not be stored as plain characters. The type is
  // 8192 + 17.
  const BYTE bytes[] = {0, 0xFF, 0x41, 0x80};
  element = Fresh();
  ASSERT_EQ(SaveVariantToXml(0, ArrayOf(VT_UI1, bytes, 4, 1), element.Get()), S_OK);
  EXPECT_EQ(AttributeOf(element.Get(), u"vt"), "8209");
  ASSERT_EQ(LoadVariantFromXml(0, Parse(XmlOf(element.Get())).Get(), loaded.Out(), &StoreSet()),
            S_OK);
  ASSERT_EQ(loaded.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(std::memcmp(loaded.parray->pvData, bytes, sizeof bytes), 0);
}

TEST_F(VariantXml, PointerArraysAreRefusedBothWays) {
  for (VARTYPE element : {VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH}) {
    Variant array;
    array.parray = SafeArrayCreateVector(element, 0, 1);
    array.vt = VT_ARRAY | element;
    ComPtr<IXMLDOMElement> target = Fresh();
    EXPECT_EQ(SaveVariantToXml(0, array, target.Get()), E_INVALIDARG) << element;
    // The refusal has to come before the first attribute is written, so the element is still bare.
    EXPECT_EQ(XmlOf(target.Get()), "<Value/>") << element;
  }
  // The array flag 8192 plus 8, 12, 13 and 9 for strings, variants, IUnknown and IDispatch. The
  // last, 24579, is 16384 + 8192 + 3, an array of VT_I4 by reference.
  for (const char* vt : {"8200", "8204", "8205", "8201", "24579"}) {
    // The content is consistent: eight bytes, 01 to 08, for one element of size 8. That leaves the
    // type as the ground for refusal. Loaded as such an array, those bytes would become a pointer
    // chosen by the file.
    const std::string xml = std::string("<V xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" vt=\"") +
                            vt +
                            "\" dt:dt=\"bin.base64\" array-elemsize=\"8\" "
                            "array-elemcount=\"1\">AQIDBAUGBwg=</V>";
    Variant loaded;
    EXPECT_EQ(LoadVariantFromXml(0, Parse(xml).Get(), loaded.Out(), &StoreSet()), E_INVALIDARG)
        << vt;
    EXPECT_EQ(loaded.vt, VT_EMPTY) << vt;
  }
}

TEST_F(VariantXml, UnconvertibleTextComesBackAsTextWithSFalse) {
  Variant loaded;
  // S_FALSE still passes SUCCEEDED, so a caller that needs the number has to look at the type as
  // well: the result is a string and not the VT_I4 that was asked for.
  EXPECT_EQ(LoadVariantFromXml(0, Parse(R"(<V vt="3">abc</V>)").Get(), loaded.Out(), &StoreSet()),
            S_FALSE);
  EXPECT_EQ(Describe(loaded), "8:abc");
}

TEST_F(VariantXml, AMissingTypeFailsAndLeavesTheResultEmpty) {
  // Filled beforehand so that the empty result shows the old value was cleared and not just never
  // set.
  Variant loaded(u"stale");
  EXPECT_TRUE(FAILED(LoadVariantFromXml(0, Parse("<V>12</V>").Get(), loaded.Out(), &StoreSet())));
  EXPECT_EQ(loaded.vt, VT_EMPTY);
}

TEST_F(VariantXml, AMemoryStreamRoundTripsAsItsBytes) {
  ComPtr<IStream> stream = StreamOf({1, 2, 3, 4, 5});
  ComPtr<IXMLDOMElement> element = Fresh();
  ASSERT_EQ(SaveVariantToXml(0, Variant(static_cast<IUnknown*>(stream.Get())), element.Get()),
            S_OK);
  EXPECT_EQ(AttributeOf(element.Get(), u"vt"), "13");
  // This is the interface id of IStream standing where a class id would be, which marks the
  // content as the bytes of a stream.
  EXPECT_EQ(AttributeOf(element.Get(), u"clsid"), "{0000000C-0000-0000-C000-000000000046}");
  Variant loaded;
  ASSERT_EQ(LoadVariantFromXml(0, Parse(XmlOf(element.Get())).Get(), loaded.Out(), &StoreSet()),
            S_OK);
  ASSERT_EQ(loaded.vt, VT_UNKNOWN);
  ComPtr<IStream> reloaded;
  ASSERT_EQ(loaded.punkVal->QueryInterface(IID_IStream, reloaded.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(BytesOf(reloaded.Get()), (std::vector<BYTE>{1, 2, 3, 4, 5}));
}

TEST_F(VariantXml, APersistableObjectRoundTripsAsDispatch) {
  ComPtr<IXMLDOMElement> element = Fresh();
  ASSERT_EQ(SaveVariantToXml(0, NewFixture(CLSID_FixtureDriver), element.Get()), S_OK);
  EXPECT_EQ(AttributeOf(element.Get(), u"vt"), "9");
  EXPECT_EQ(AttributeOf(element.Get(), u"clsid"), "{7B2E4C10-5A61-4D0E-9E2B-1F3A5C7D9E01}");
  Variant loaded;
  ASSERT_EQ(LoadVariantFromXml(0, Parse(XmlOf(element.Get())).Get(), loaded.Out(), &StoreSet()),
            S_OK);
  ASSERT_EQ(loaded.vt, VT_DISPATCH);
  ASSERT_NE(loaded.pdispVal, nullptr);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(loaded.pdispVal->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Asking for IDispatch returns the very pointer in the variant. The loader must have stored that
  // interface, not some other one under the VT_DISPATCH tag.
  EXPECT_EQ(dispatch.Get(), loaded.pdispVal);
}

TEST_F(VariantXml, ANullObjectIsRefused) {
  ComPtr<IXMLDOMElement> element = Fresh();
  // The variant is tagged as an object but holds no pointer. It is refused, whereas VT_EMPTY and
  // VT_NULL have a saved form of their own.
  EXPECT_EQ(SaveVariantToXml(0, Variant(static_cast<IDispatch*>(nullptr)), element.Get()),
            E_INVALIDARG);
}

TEST_F(VariantXml, AClassOutsideTheAllowedSetIsNeverCreated) {
  // Taken before the load, so that the unchanged count proves the class was rejected without an
  // instance being made, not made and then released.
  const auto before = Created();
  Variant loaded;
  EXPECT_EQ(LoadVariantFromXml(
                0,
                Parse(R"(<V vt="9" clsid="{7B2E4C10-5A61-4D0E-9E2B-1F3A5C7D9E02}"/>)").Get(),
                loaded.Out(), &StoreSet()),
            E_ACCESSDENIED);
  EXPECT_EQ(Created().second - before.second, 0);
  EXPECT_EQ(loaded.vt, VT_EMPTY);
}

}  // namespace
