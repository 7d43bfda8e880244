// The element base and its attribute store, on the fixture element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persist_fixtures.h"
#include "platform/bstr.h"
#include "platform/variant.h"

namespace {

using fixtures::CMessageDouble;
using fixtures::CPersistFixture;
using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;

// Takes the length from the BSTR, so embedded zeros survive. Null and empty both become an empty
// string, which is why the tests ask IsNull() where the difference matters.
std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// Gives each test a fresh fixture element, seen through its own interface and through its
// attribute interface. The ASSERTs in SetUp stop a test from running on a half-made object.
class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ComObject<CPersistFixture>::CreateInstance(&object_), S_OK);
    element_ = ComPtr<IPersistFixture>(object_);
    ASSERT_EQ(element_.As(&attributes_), S_OK);
  }
  // Uses EXPECT because ASSERT needs a function returning void; after a failure the caller gets
  // whatever the variant then holds, normally an empty one.
  Variant Attribute(const char16_t* name) {
    Variant value;
    EXPECT_EQ(attributes_->GetAttribute(Bstr(name).Get(), &value), S_OK);
    return value;
  }
  // A failing ASSERT leaves this helper, not the calling test, which carries on.
  void Set(const char16_t* name, LONG value) {
    ASSERT_EQ(attributes_->SetAttribute(Bstr(name).Get(), Variant(INT(value))), S_OK);
  }

  // Raw pointer for members that the interfaces don't offer, such as StoredName(). It holds no
  // reference and is valid only while the smart pointers below keep the object alive.
  ComObject<CPersistFixture>* object_ = nullptr;
  ComPtr<IPersistFixture> element_;
  ComPtr<IZLAttributes> attributes_;
};

TEST_F(ElementTest, NameKeepsItsBytesAndIgnoresItsOwnInstance) {
  Bstr name;
  ASSERT_EQ(element_->get_Name(name.Out()), S_OK);
  EXPECT_TRUE(name.IsNull());  // unset: null

  Bstr zeros;
  // The explicit length 3 keeps the zero in the middle. Attach hands the allocated string to
  // zeros, which then frees it.
  zeros.Attach(SysAllocStringLen(u"a\0b", 3));
  ASSERT_EQ(element_->put_Name(zeros.Get()), S_OK);
  // This is the element's own string, not a copy. A setter that freed the old name before copying
  // its argument would be reading freed memory on the next line.
  BSTR stored = object_->StoredName();
  ASSERT_EQ(element_->put_Name(stored), S_OK);  // the very instance: nothing happens
  EXPECT_EQ(object_->StoredName(), stored);
  ASSERT_EQ(element_->get_Name(name.Out()), S_OK);
  EXPECT_EQ(Text(name.Get()), std::u16string(u"a\0b", 3));

  ASSERT_EQ(element_->put_Name(nullptr), S_OK);
  ASSERT_EQ(element_->get_Name(name.Out()), S_OK);
  EXPECT_TRUE(name.IsNull());
  EXPECT_EQ(element_->get_Name(nullptr), E_POINTER);
}

TEST_F(ElementTest, TypenameIsTheClassWord) {
  Bstr word;
  ASSERT_EQ(element_->get_Typename(word.Out()), S_OK);
  EXPECT_EQ(word, u"Fixture");
  ComPtr<IZLCAValue> value;
  ASSERT_EQ(element_->CreateValue(value.ReleaseAndGetAddressOf()), S_OK);
  // The created object is the registered value double, so the word comes from that class's
  // kTypename.
  ASSERT_EQ(value->get_Typename(word.Out()), S_OK);
  EXPECT_EQ(word, u"Value");
}

TEST_F(ElementTest, OwnerMessageIsAWeakReference) {
  ComPtr<IZLCAMessage> message;
  ASSERT_EQ((platform::MakeComObject<CMessageDouble, IZLCAMessage>(&message)), S_OK);
  ComPtr<IZLCAMessage> owner;
  ASSERT_EQ(element_->get_OwnerMessage(owner.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(owner);

  // Release returns the count that remains, so an AddRef and Release pair reads the reference
  // count without changing it.
  message->AddRef();
  const ULONG before = message->Release();
  ASSERT_EQ(element_->put_OwnerMessage(message.Get()), S_OK);
  message->AddRef();
  EXPECT_EQ(message->Release(), before);  // no reference taken

  // The getter, unlike the setter, does hand out a reference; owner has to give it back with
  // Reset().
  ASSERT_EQ(element_->get_OwnerMessage(owner.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(owner.Get(), message.Get());
  owner.Reset();

  // Null clears the link whatever the current owner is.
  object_->ClearOwnerMessage(nullptr);
  ASSERT_EQ(element_->get_OwnerMessage(owner.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(owner);

  // Clearing for another message leaves the current owner in place.
  ASSERT_EQ(element_->put_OwnerMessage(message.Get()), S_OK);
  ComPtr<IZLCAMessage> other;
  ASSERT_EQ((platform::MakeComObject<CMessageDouble, IZLCAMessage>(&other)), S_OK);
  object_->ClearOwnerMessage(other.Get());
  ASSERT_EQ(element_->get_OwnerMessage(owner.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(owner.Get(), message.Get());
  owner.Reset();
  // The element doesn't keep the message alive, so the link is cut before the local message goes
  // away at the end of the test.
  ASSERT_EQ(element_->put_OwnerMessage(nullptr), S_OK);
  ASSERT_EQ(element_->get_OwnerMessage(owner.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(owner);
}

TEST_F(ElementTest, CopyTypeInfoCopiesTheFourDescriptiveValues) {
  EXPECT_EQ(element_->CopyTypeInfo(nullptr), E_POINTER);

  ComObject<CPersistFixture>* sourceObject = nullptr;
  ASSERT_EQ(ComObject<CPersistFixture>::CreateInstance(&sourceObject), S_OK);
  ComPtr<IPersistFixture> source(sourceObject);
  ASSERT_EQ(source->put_Editor(Variant(u"editor")), S_OK);
  ASSERT_EQ(source->put_ShortDescription(Bstr(u"short").Get()), S_OK);
  ASSERT_EQ(source->put_VarType(VT_BSTR), S_OK);
  ASSERT_EQ(source->put_Flags(3), S_OK);
  // Name, ID and attributes are not type information. The source gets a name and an ID so that the
  // checks below can show they stay behind: the target keeps "target", its ID stays VT_EMPTY and
  // its one attribute remains.
  ASSERT_EQ(source->put_Name(Bstr(u"source").Get()), S_OK);
  ASSERT_EQ(source->put_ElementID(Variant(INT(5))), S_OK);

  ASSERT_EQ(element_->put_Name(Bstr(u"target").Get()), S_OK);
  Set(u"kept", 1);
  ASSERT_EQ(element_->CopyTypeInfo(source.Get()), S_OK);

  Variant editor;
  Bstr text;
  LONG number = 0;
  ASSERT_EQ(element_->get_Editor(&editor), S_OK);
  EXPECT_EQ(editor.vt, VT_BSTR);
  EXPECT_EQ(Text(editor.bstrVal), u"editor");
  ASSERT_EQ(element_->get_ShortDescription(text.Out()), S_OK);
  EXPECT_EQ(text, u"short");
  ASSERT_EQ(element_->get_VarType(&number), S_OK);
  EXPECT_EQ(number, VT_BSTR);
  ASSERT_EQ(element_->get_Flags(&number), S_OK);
  EXPECT_EQ(number, 3);
  ASSERT_EQ(element_->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text, u"target");
  Variant id;
  ASSERT_EQ(element_->get_ElementID(&id), S_OK);
  EXPECT_EQ(id.vt, VT_EMPTY);
  LONG count = 0;
  ASSERT_EQ(attributes_->AttributeCount(&count), S_OK);
  EXPECT_EQ(count, 1);

  // From itself: nothing is lost.
  ASSERT_EQ(element_->CopyTypeInfo(element_.Get()), S_OK);
  ASSERT_EQ(element_->get_ShortDescription(text.Out()), S_OK);
  EXPECT_EQ(text, u"short");
}

TEST_F(ElementTest, FactoriesCreateIndependentObjectsThroughTheRegistry) {
  ComPtr<IZLCAValue> first;
  ComPtr<IZLCAValue> second;
  ASSERT_EQ(element_->CreateValue(first.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(element_->CreateValue(second.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(element_->CreateValue(nullptr), E_POINTER);

  // No class is registered under the command's CLSID in this process.
  IZLCACommand* command = reinterpret_cast<IZLCACommand*>(0x1);
  EXPECT_EQ(element_->CreateCommand(&command), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(command, nullptr);
}

TEST_F(ElementTest, ElementIdKeepsItsValueWhenTheCopyFails) {
  ASSERT_EQ(element_->put_ElementID(Variant(INT(7))), S_OK);
  VARIANT invalid;
  VariantInit(&invalid);
  invalid.vt = 0x7FFF;  // no such type
  // The setter must report the failed copy and still hold 7; dropping the old value before the
  // copy succeeds would leave the ID empty.
  EXPECT_TRUE(FAILED(element_->put_ElementID(invalid)));
  Variant id;
  ASSERT_EQ(element_->get_ElementID(&id), S_OK);
  EXPECT_EQ(id.vt, VT_I4);
  EXPECT_EQ(id.lVal, 7);
}

TEST_F(ElementTest, AttributesFollowTheMapOrderAndRules) {
  SAFEARRAY* names = nullptr;
  ASSERT_EQ(attributes_->GetAttributeNames(&names), S_OK);
  ASSERT_NE(names, nullptr);  // empty, not null
  EXPECT_EQ(names->rgsabound[0].cElements, 0u);
  // The caller owns the returned array and destroys it before the variable is used for the next
  // one.
  SafeArrayDestroy(names);

  // Setting "a" twice replaces its value and "A" is a separate name, so four calls leave three
  // entries. "A" hashes to 65 and "Home" to 2712041; both leave 14 when divided by 17, so they
  // share a bin and the later "Home" comes first.
  Set(u"a", 1);
  Set(u"a", 2);
  Set(u"A", 3);
  Set(u"Home", 4);
  LONG count = 0;
  ASSERT_EQ(attributes_->AttributeCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Attribute(u"a").lVal, 2);
  EXPECT_EQ(Attribute(u"A").lVal, 3);

  // By-index access and the name list share the enumeration order (bin 12:
  // "a"; bin 14: "Home" before the older "A").
  const std::u16string order[] = {u"a", u"Home", u"A"};
  ASSERT_EQ(attributes_->GetAttributeNames(&names), S_OK);
  BSTR* data = static_cast<BSTR*>(names->pvData);
  for (LONG i = 0; i < 3; ++i) {
    EXPECT_EQ(Text(data[i]), order[i]);
    Bstr name;
    ASSERT_EQ(attributes_->GetAttributeName(i, name.Out()), S_OK);
    EXPECT_EQ(name, order[i]);
  }
  SafeArrayDestroy(names);

  // The value is compared only where S_OK is expected; in the failing cases it is a filler.
  struct IndexCase {
    LONG index;
    HRESULT result;
    LONG value;
  };
  // In enumeration order the values are 2, 4 and 3. A negative index counts as 0, so -5 gives 2;
  // index 2 gives 3, and anything from the count of 3 upwards is refused.
  for (const IndexCase& c : {IndexCase{-5, S_OK, 2},
                             {0, S_OK, 2},
                             {2, S_OK, 3},
                             {3, E_INVALIDARG, 0},
                             {100, E_INVALIDARG, 0}}) {
    Variant value;
    EXPECT_EQ(attributes_->GetAttributeByIndex(c.index, &value), c.result) << c.index;
    if (c.result == S_OK) {
      EXPECT_EQ(value.lVal, c.value) << c.index;
    }
  }
  Variant unused;
  EXPECT_EQ(attributes_->GetAttribute(Bstr(u"missing").Get(), &unused), E_INVALIDARG);
  EXPECT_EQ(attributes_->GetAttribute(Bstr(u"a").Get(), nullptr), E_POINTER);
  EXPECT_EQ(attributes_->RemoveAttribute(Bstr(u"missing").Get()), E_INVALIDARG);

  // A null name is the empty name, which no element can have.
  EXPECT_EQ(attributes_->SetAttribute(nullptr, Variant(INT(9))), E_INVALIDARG);
  EXPECT_EQ(attributes_->GetAttribute(nullptr, &unused), E_INVALIDARG);
  EXPECT_EQ(attributes_->RemoveAttribute(nullptr), E_INVALIDARG);

  // Removing one name first leaves two entries for RemoveAllAttributes to clear.
  ASSERT_EQ(attributes_->RemoveAttribute(Bstr(u"A").Get()), S_OK);
  ASSERT_EQ(attributes_->RemoveAllAttributes(), S_OK);
  ASSERT_EQ(attributes_->AttributeCount(&count), S_OK);
  EXPECT_EQ(count, 0);
}

}  // namespace
