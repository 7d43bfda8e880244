// The page from the core module, registered on a temporary registry with
// the fake driver module (a class that counts its instances and is no child
// class): its element list and style, the elements' XML and stream forms,
// the classes a load may create, cloning and connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DataTableFixture.h"
#include "FakeDriver.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Binary mode keeps line ends as they are, which an exact comparison needs. A file that cannot be
// opened gives an empty string, so the comparison with it fails rather than the read.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr GUID kPageId = {0x0A0B0C0D, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

class Pages : public platform::test::FreshRegistry {
 protected:
  // The base class goes first so that the three modules register in the fresh registry. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_FAKE_DRIVER_MODULE), S_OK);
  }

  // Uses EXPECT because ASSERT cannot leave a function that returns a value. A failure is recorded
  // and the caller still gets a pointer, so it may have to check it before use.
  template <class I>
  static ComPtr<I> New(const char16_t* progId, const IID& iid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<I> object;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
        S_OK);
    return object;
  }
  static ComPtr<IKiv2Page> NewPage() { return New<IKiv2Page>(u"ZKiv2.Page", IID_IKiv2Page); }
  // The page creates the element but does not list it; the caller still has to pass it to
  // InsertElement or AddElement.
  static ComPtr<IKiv2Object> Element(IKiv2Page* page, const char16_t* name) {
    ComPtr<IKiv2Object> element;
    EXPECT_EQ(page->CreateElement(Kiv2DataField, element.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(element->put_Name(Bstr(name).Get()), S_OK);
    return element;
  }
  static std::string NameOf(IZLBindContext* object) {
    Bstr name;
    EXPECT_EQ(object->get_Name(name.Out()), S_OK);
    return Utf8(name.View());
  }
  static LONG Count(IKiv2Page* page) {
    LONG count = -1;
    EXPECT_EQ(page->get_ElementCount(&count), S_OK);
    return count;
  }
  static ComPtr<IKiv2Object> At(IKiv2Page* page, LONG position) {
    ComPtr<IKiv2Object> element;
    EXPECT_EQ(page->get_Element(position, element.ReleaseAndGetAddressOf()), S_OK);
    return element;
  }
  // An empty position counts as an entry and shows as "-", so the result gives the gaps as well as
  // the names. An element at 0 and one at 2 give three strings.
  static std::vector<std::string> Names(IKiv2Page* page) {
    std::vector<std::string> names;
    for (LONG i = 0; i < Count(page); ++i) {
      ComPtr<IKiv2Object> element = At(page, i);
      names.push_back(element ? NameOf(element.Get()) : "-");
    }
    return names;
  }
  static std::string XmlOf(IUnknown* object) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    Bstr xml;
    EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    return Utf8(xml.View());
  }
  // The result is returned unchecked because the tests tell S_OK from S_FALSE.
  static HRESULT LoadXml(IUnknown* object, const std::string& xml) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->LoadXml(0, Bstr(platform::Utf8ToUtf16(xml)).Get());
  }
  static std::string PageXml(const std::string& content) {
    return "<Page xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"P\">" + content + "</Page>";
  }
  // Reading the counter takes an instance of the counted class itself, so each call raises the
  // count by one. Two calls with no other creation between them differ by exactly 1, which is why
  // the tests expect before + 1 and not before.
  static LONG FakeInstances() {
    ComPtr<IFakeObject> counter = New<IFakeObject>(u"ZLFixture.FakeObject", IID_IFakeObject);
    LONG count = -1;
    EXPECT_EQ(counter->get_InstancesCreated(&count), S_OK);
    return count;
  }
  static ComPtr<IKiv2Style> NewStyle(LONG align) {
    ComPtr<IKiv2Style> style = New<IKiv2Style>(u"ZKiv2.Style", IID_IKiv2Style);
    EXPECT_EQ(style->put_HorizontalAlign(align), S_OK);
    return style;
  }
  // Gives -1 when the page has no style, so a missing style cannot pass for one of the alignments
  // the tests set.
  static LONG AlignOf(IKiv2Page* page) {
    ComPtr<IKiv2Style> style;
    EXPECT_EQ(page->get_Style(style.ReleaseAndGetAddressOf()), S_OK);
    LONG align = -1;
    if (style) style->get_HorizontalAlign(&align);
    return align;
  }
};

TEST_F(Pages, ANewPageIsEmptyAndAnswersItsIdentity) {
  ComPtr<IKiv2Page> page = NewPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(Count(page.Get()), 0);
  ComPtr<IKiv2Style> style;
  EXPECT_EQ(page->get_Style(style.ReleaseAndGetAddressOf()), S_OK);
  // Having no style is not an error: the call succeeds and hands back null.
  EXPECT_FALSE(style);
  Bstr text;
  EXPECT_EQ(page->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Page");
  EXPECT_EQ(page->get_TypeDescription(text.Out()), E_NOTIMPL);
  ComPtr<IPictureDisp> image;
  EXPECT_EQ(page->get_TypeImage(image.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(page->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(init->InitNew(), S_OK);
  // The default name is checked only after InitNew, which has to run on a new page before it is
  // used through this interface.
  EXPECT_EQ(NameOf(page.Get()), "Page");

  ComPtr<IZLFileType> type;
  ASSERT_EQ(page->QueryInterface(IID_IZLFileType, type.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(type->GetFilterText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Page Files (*.xpag)|*.xpag||");
  // The extension matches whatever its case, and the bare word "xpag" without a dot counts too. A
  // mismatch is S_FALSE, which SUCCEEDED would accept, so the exact code matters.
  EXPECT_EQ(type->IsFileOfType(Bstr(u"D:\\a.XPAG").Get()), S_OK);
  EXPECT_EQ(type->IsFileOfType(Bstr(u"xpag").Get()), S_OK);
  EXPECT_EQ(type->IsFileOfType(Bstr(u"a.xstp").Get()), S_FALSE);

  // Clients may call by number without asking for the name first, so these ids must not change
  // when members are added or reordered.
  const std::pair<const char16_t*, DISPID> members[] = {
      {u"Style", 0x100D},          {u"ElementCount", 0x60040002}, {u"Element", 0x60040003},
      {u"CreateElement", 0x60040004}, {u"InsertElement", 0x60040005}, {u"AddElement", 0x60040006},
      {u"DeleteElement", 0x60040007},
  };
  for (const auto& [name, id] : members) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID found = -1;
    EXPECT_EQ(page->GetIDsOfNames(IID_NULL, names, 1, 0x400, &found), S_OK) << Utf8(name);
    EXPECT_EQ(found, id) << Utf8(name);
  }
}

TEST_F(Pages, ElementsAreAnOrderedListApartFromTheChildren) {
  ComPtr<IKiv2Page> page = NewPage();
  ComPtr<IKiv2Object> element;
  // A table is not an element kind: the call fails and leaves the output null.
  EXPECT_EQ(page->CreateElement(Kiv2DataTable, element.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_FALSE(element);
  ASSERT_EQ(page->CreateElement(Kiv2DataCustom, element.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Field> field;
  EXPECT_EQ(element->QueryInterface(IID_IKiv2Field, field.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(NameOf(element.Get()), "Field");
  EXPECT_EQ(Count(page.Get()), 0);

  ComPtr<IKiv2Object> a = Element(page.Get(), u"A");
  // Position -1 on the empty page puts A at 0. Adding the same object again gives it a second
  // position, so duplicates are allowed.
  ASSERT_EQ(page->InsertElement(-1, a.Get()), S_OK);
  ASSERT_EQ(page->AddElement(a.Get()), S_OK);
  // The list holds two entries, so inserting at 4 first fills 2 and 3 with empty ones and then
  // puts B at 4.
  ASSERT_EQ(page->InsertElement(4, Element(page.Get(), u"B").Get()), S_OK);
  EXPECT_EQ(Names(page.Get()), (std::vector<std::string>{"A", "A", "-", "-", "B"}));
  // Inserting inside the list shifts the rest up by one, gaps included, so B moves from 4 to 5.
  ASSERT_EQ(page->InsertElement(0, Element(page.Get(), u"C").Get()), S_OK);
  EXPECT_EQ(Names(page.Get()), (std::vector<std::string>{"C", "A", "A", "-", "-", "B"}));
  // Position 3 is now a gap: S_OK with a null element. A position outside the list gives
  // E_INVALIDARG instead, as the -1 below shows.
  ASSERT_EQ(page->get_Element(3, element.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(element);

  // Elements keep their own parent and name; the page holds no children.
  ComPtr<IZLBindContext> parent;
  EXPECT_EQ(a->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(parent);
  LONG children = -1;
  EXPECT_EQ(page->get_ChildCount(&children), S_OK);
  EXPECT_EQ(children, 0);

  // Removes one position, not the object: the A at 1 goes, the other A stays, and the later
  // entries move down.
  ASSERT_EQ(page->DeleteElement(1), S_OK);
  EXPECT_EQ(Names(page.Get()), (std::vector<std::string>{"C", "A", "-", "-", "B"}));
  // Five entries are left, so 5 is the first position past the end. Inserting may go beyond the
  // end, deleting may not.
  EXPECT_EQ(page->DeleteElement(5), E_INVALIDARG);
  EXPECT_EQ(page->get_Element(-1, element.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(page->AddElement(nullptr), E_INVALIDARG);
  EXPECT_EQ(page->InsertElement(2, nullptr), E_INVALIDARG);
  // This would need 65537 empty entries after the five present. The page refuses, and the count
  // below shows that no padding was left behind.
  EXPECT_EQ(page->InsertElement(5 + 65537, a.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(Count(page.Get()), 5);

  // Connecting the page leaves its element fields alone.
  ComPtr<IKiv2Object> fixture = New<IKiv2Object>(u"ZLFixture.TableField", IID_IKiv2Object);
  ASSERT_EQ(page->AddElement(fixture.Get()), S_OK);
  LONG error = -1;
  EXPECT_EQ(page->Connect(&error), S_OK);
  EXPECT_EQ(page->Disconnect(), S_OK);
  ComPtr<IFixtureFieldControl> control;
  ASSERT_EQ(fixture->QueryInterface(IID_IFixtureFieldControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  LONG calls = -1;
  EXPECT_EQ(control->CallCount(&calls), S_OK);
  // The fixture field counts the calls made to it; zero after Connect and Disconnect means the
  // page passed neither on.
  EXPECT_EQ(calls, 0);
}

TEST_F(Pages, TheStyleIsKeptAndSavedWhenSet) {
  ComPtr<IKiv2Page> page = NewPage();
  ASSERT_EQ(page->put_Style(NewStyle(2).Get()), S_OK);
  ComPtr<IKiv2Page> loaded = NewPage();
  ASSERT_EQ(LoadXml(loaded.Get(), XmlOf(page.Get())), S_OK);
  EXPECT_EQ(AlignOf(loaded.Get()), 2);

  // A page without a style writes none, and loading that keeps a style.
  ASSERT_EQ(page->put_Style(nullptr), S_OK);
  const std::string xml = XmlOf(page.Get());
  EXPECT_EQ(xml.find("<Style"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Elements xmlns=\"\"/>"), std::string::npos) << xml;
  // The target still has alignment 2 from the first load, so getting 2 again shows that XML
  // without a style does not clear it.
  ASSERT_EQ(LoadXml(loaded.Get(), xml), S_OK);
  EXPECT_EQ(AlignOf(loaded.Get()), 2);
  // This page has no Elements node at all, unlike the empty one saved above, and the load reports
  // that with S_FALSE rather than an error.
  EXPECT_EQ(LoadXml(loaded.Get(), PageXml("")), S_FALSE);
  EXPECT_EQ(Count(loaded.Get()), 0);
}

TEST_F(Pages, ElementsSaveByPositionWithTheirClasses) {
  ComPtr<IKiv2Page> page = NewPage();
  ASSERT_EQ(page->put_Name(Bstr(u"Board").Get()), S_OK);
  ComPtr<IZLBindContextPrivate> identity;
  ASSERT_EQ(page->QueryInterface(IID_IZLBindContextPrivate, identity.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The name and id get known values before saving, because the text is compared whole with the
  // golden file.
  ASSERT_EQ(identity->SetID(kPageId), S_OK);
  ASSERT_EQ(page->InsertElement(0, Element(page.Get(), u"A").Get()), S_OK);
  // Skipping position 1 leaves a gap that the XML must carry, or B would come back at 1.
  ASSERT_EQ(page->InsertElement(2, Element(page.Get(), u"B").Get()), S_OK);
  ASSERT_EQ(page->put_Style(NewStyle(1).Get()), S_OK);
  const std::string xml = XmlOf(page.Get());
  EXPECT_EQ(xml, ReadFile(fs::path(GOLDEN_DIR) / "page.xml"));
  ComPtr<IKiv2Page> loaded = NewPage();
  ASSERT_EQ(LoadXml(loaded.Get(), xml), S_OK);
  EXPECT_EQ(Names(loaded.Get()), (std::vector<std::string>{"A", "-", "B"}));
  EXPECT_EQ(NameOf(loaded.Get()), "Board");

  // Positions, and classes a page may not create.
  const std::string field = "clsid=\"{6171FF1D-9A30-11D7-BAF1-0020ED33F64B}\"";
  const std::string fake = "clsid=\"{8B51C3B2-6E2F-4D17-A4C9-3F0D2E1B7A01}\"";
  const LONG before = FakeInstances();
  // Each case pairs the content of Elements with the expected list. Without item-pos an element
  // takes its index among its siblings. When two claim position 1 the later one wins and 0 stays
  // empty. A refused or missing class leaves an empty entry, and positions -5 and 70000 end as two
  // empty entries, not as a list of 70001.
  struct Case {
    const char* name;
    std::string elements;
    std::vector<std::string> names;
  } cases[] = {
      {"child index", "<Field " + field + " Name=\"A\"/><Field item-pos=\"1\" " + field +
                          " Name=\"B\"/>",
       {"A", "B"}},
      {"same position", "<Field item-pos=\"1\" " + field + " Name=\"A\"/><Field item-pos=\"1\" " +
                            field + " Name=\"B\"/>",
       {"-", "B"}},
      {"refused classes", "<X " + fake + "/><X " + fake + "/><X " + fake + "/>", {"-", "-", "-"}},
      {"no class", "<Field Name=\"A\"/>", {"-"}},
      {"out of reason", "<Field item-pos=\"-5\" " + field + "/><Field item-pos=\"70000\" " + field +
                            "/>",
       {"-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IKiv2Page> target = NewPage();
    // The load succeeds in all the cases: a bad element costs its own entry, not the page.
    ASSERT_EQ(LoadXml(target.Get(), PageXml("<Elements xmlns=\"\">" + c.elements + "</Elements>")),
              S_OK);
    EXPECT_EQ(Names(target.Get()), c.names);
  }
  // The one extra instance is the counter object made by this call, so the three refused elements
  // were never created, not even briefly.
  EXPECT_EQ(FakeInstances(), before + 1);
}

TEST_F(Pages, StreamsAndClonesCopyElementsAndStyleButNoChildren) {
  ComPtr<IKiv2Page> page = NewPage();
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(page->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(init->InitNew(), S_OK);
  ASSERT_EQ(page->InsertElement(0, Element(page.Get(), u"A").Get()), S_OK);
  ASSERT_EQ(page->InsertElement(2, Element(page.Get(), u"B").Get()), S_OK);
  ASSERT_EQ(page->put_Style(NewStyle(1).Get()), S_OK);
  // A child is added so that its absence from the clone means something.
  ComPtr<IZLBindContext> child = New<IZLBindContext>(u"ZKiv2.Table", IID_IZLBindContext);
  ASSERT_EQ(page->AddChild(child.Get()), S_OK);

  ComPtr<IZLBindContext> copy;
  ASSERT_EQ(page->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Page> cloned;
  ASSERT_EQ(copy->QueryInterface(IID_IKiv2Page, cloned.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(Names(cloned.Get()), (std::vector<std::string>{"A", "-", "B"}));
  // The clone must hold its own copy of A; sharing the element would let a change in one page show
  // in the other.
  EXPECT_FALSE(platform::IsSameObject(At(cloned.Get(), 0).Get(), At(page.Get(), 0).Get()));
  EXPECT_EQ(AlignOf(cloned.Get()), 1);
  EXPECT_EQ(NameOf(cloned.Get()), "Page");
  Variant id, clonedId;
  // The clone keeps the id of its source, so an id alone does not tell the two apart. The values
  // are compared as text.
  EXPECT_EQ(page->get_ID(id.Out()), S_OK);
  EXPECT_EQ(cloned->get_ID(clonedId.Out()), S_OK);
  EXPECT_EQ(std::u16string_view(id.bstrVal), std::u16string_view(clonedId.bstrVal));
  LONG children = -1;
  EXPECT_EQ(cloned->get_ChildCount(&children), S_OK);
  EXPECT_EQ(children, 0);

  // A record of a class the page refuses leaves only its own entry empty.
  ComPtr<IKiv2Object> fake = New<IKiv2Object>(u"ZLFixture.FakeObject", IID_IKiv2Object);
  // Inserting at 1 moves the gap to 2 and B to 3, giving A, the fake, a gap and B.
  ASSERT_EQ(page->InsertElement(1, fake.Get()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(init->Save(stream.Get(), TRUE), S_OK);
  LARGE_INTEGER zero{};
  // Saving leaves the stream at its end, so it has to be rewound before the load can read
  // anything.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Taken after the fake element was made, so that only instances created during the load can add
  // to it.
  const LONG before = FakeInstances();
  ComPtr<IKiv2Page> loaded = NewPage();
  ComPtr<IPersistStreamInit> loader;
  ASSERT_EQ(loaded->QueryInterface(IID_IPersistStreamInit, loader.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(loader->Load(stream.Get()), S_OK);
  // B still arrives at 3, so the reader got past the refused record and stayed in step with the
  // stream.
  EXPECT_EQ(Names(loaded.Get()), (std::vector<std::string>{"A", "-", "-", "B"}));
  EXPECT_EQ(FakeInstances(), before + 1);
}

}  // namespace
