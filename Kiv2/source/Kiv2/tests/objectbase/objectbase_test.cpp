// The object base on fixture classes that give it class data only, created
// by CLSID from their own module on a temporary registry: unique names, the
// tree, persistence with children, the private interfaces and stores, the
// mended tree operations, the objects' lifetime, monikers, connection,
// files, the manager form, commands and the description of the methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CFuncDescInfo.h"
#include "Kiv2.h"
#include "MethodDescription.h"
#include "MethodMapEntry.h"
#include "ObjectCommands.h"
#include "ObjectFixture.h"
#include "object_fixtures.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/handles.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "deadlock_watch.h"
#include "described_methods.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Fixed identifiers keep the family's saved forms the same from run to run, which the golden file
// and the byte comparison rely on.
constexpr GUID kParentId = platform::MakeGuid("11111111-2222-4333-8444-555555555555");
constexpr GUID kAlphaId = platform::MakeGuid("A1A1A1A1-0000-4000-8000-000000000001");
constexpr GUID kBetaId = platform::MakeGuid("B2B2B2B2-0000-4000-8000-000000000002");

// Gives each test a registry with the fixture module entered, so that New can create the classes
// by CLSID. The helpers keep no state of their own. Where they check a call they do so with
// EXPECT, so a failure is recorded and the test goes on, possibly with a null pointer in hand.
class ObjectBase : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The base's set-up comes first because the module must be registered in the temporary
    // registry that it prepares. The ASSERT stops the test here if the module cannot be
    // registered, as no fixture class could be created after that.
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_OBJECT_FIXTURE), S_OK);
  }

  // Goes through CoCreateInstance, so the class is found by the registry entry that SetUp made. A
  // creation that fails is recorded and gives a null pointer.
  static ComPtr<IZLBindContext> New(const CLSID& clsid) {
    ComPtr<IZLBindContext> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLBindContext,
                               object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return object;
  }
  static ComPtr<IZLBindContext> NewParent() { return New(CLSID_FixtureTaskManager); }

  // An item named as given (no parent: stored as it is).
  static ComPtr<IZLBindContext> NewItem(std::u16string_view name) {
    // An empty name is stored too; the naming test uses that to make AddChild choose a name. The
    // check for null keeps a failed creation from being followed by a call through a null pointer.
    ComPtr<IZLBindContext> item = New(CLSID_FixtureItem);
    if (item) {
      EXPECT_EQ(item->put_Name(Bstr(name).Get()), S_OK);
    }
    return item;
  }

  // The text is copied out of the Bstr, so the result outlives the local that owns the string.
  static std::u16string NameOf(IZLBindContext* object) {
    Bstr name;
    EXPECT_EQ(object->get_Name(name.Out()), S_OK);
    return std::u16string(name.View());
  }

  // The children's names in child order, walked with FirstChild and NextChild.
  static std::vector<std::u16string> ChildNames(IZLBindContext* parent) {
    // The walk stops at the first answer other than S_OK, because get_NextChild answers E_FAIL
    // behind the last child. A parent without children gives an empty list. The next child goes
    // into its own pointer, so that the current one is still held while it is passed in as the
    // position.
    std::vector<std::u16string> names;
    ComPtr<IZLBindContext> child;
    if (parent->get_FirstChild(child.ReleaseAndGetAddressOf()) != S_OK) return names;
    while (child) {
      names.push_back(NameOf(child.Get()));
      ComPtr<IZLBindContext> next;
      if (parent->get_NextChild(child.Get(), next.ReleaseAndGetAddressOf()) != S_OK) break;
      child = std::move(next);
    }
    return names;
  }

  // The result code is dropped: a name that is not found leaves the pointer null, and callers
  // compare with nullptr or carry on to an identity check that then fails.
  static ComPtr<IZLBindContext> ChildNamed(IZLBindContext* parent, std::u16string_view name) {
    ComPtr<IZLBindContext> child;
    Variant key(name);
    parent->get_Child(key, child.ReleaseAndGetAddressOf());
    return child;
  }

  // An object without a parent also answers S_OK and gives a null pointer, so the missing parent
  // shows in the pointer and not in the code.
  static ComPtr<IZLBindContext> ParentOf(IZLBindContext* object) {
    ComPtr<IZLBindContext> parent;
    EXPECT_EQ(object->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
    return parent;
  }

  static LONG ForeignCreated(IZLBindContext* parent) {
    ComPtr<IFixtureTaskManager> manager;
    EXPECT_EQ(parent->QueryInterface(IID_IFixtureTaskManager, manager.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Starts at -1, a value no count can have, so a read that wrote nothing stands out.
    LONG count = -1;
    manager->get_ForeignCreated(&count);
    return count;
  }

  // A refused interface is recorded as a test failure and gives null. Many callers use the result
  // at once with ->, so this helper is for interfaces the object must have; tests that expect a
  // refusal call QueryInterface themselves.
  template <class I>
  static ComPtr<I> As(IUnknown* object, REFIID iid) {
    ComPtr<I> result;
    EXPECT_EQ(object->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf()), S_OK);
    return result;
  }

  // A parent with children "Alpha" and "Beta", every ID and order fixed.
  static ComPtr<IZLBindContext> NewFamily() {
    // Identifiers and orders are set before the children are added, so nothing in the saved form
    // is left to chance. The parent's own order stays at its default of -1, which the stream test
    // finds as 0xFFFFFFFF. The local references to the children end with this function; from then
    // on the parent keeps them alive.
    ComPtr<IZLBindContext> parent = NewParent();
    As<IZLBindContextPrivate>(parent.Get(), IID_IZLBindContextPrivate)->SetID(kParentId);
    ComPtr<IZLBindContext> alpha = NewItem(u"Alpha");
    ComPtr<IZLBindContext> beta = NewItem(u"Beta");
    As<IZLBindContextPrivate>(alpha.Get(), IID_IZLBindContextPrivate)->SetID(kAlphaId);
    As<IZLBindContextPrivate>(beta.Get(), IID_IZLBindContextPrivate)->SetID(kBetaId);
    alpha->put_Order(1);
    beta->put_Order(2);
    EXPECT_EQ(parent->AddChild(alpha.Get()), S_OK);
    EXPECT_EQ(parent->AddChild(beta.Get()), S_OK);
    return parent;
  }

  // Saves into a growing memory stream and takes the length from Stat afterwards, so no size has
  // to be known in advance. Saving leaves the position at the end, hence the seek to the start
  // before reading. The stream owns its memory and frees it on its last release, as the TRUE asks.
  static std::vector<BYTE> StreamBytes(IUnknown* object) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(As<IPersistStreamInit>(object, IID_IPersistStreamInit)->Save(stream.Get(), FALSE),
              S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    EXPECT_EQ(read, bytes.size());
    return bytes;
  }

  // Writing moves the position to the end, so the stream is rewound before the load. The load's
  // result goes back unchecked, because some tests feed it altered bytes.
  static HRESULT LoadBytes(IUnknown* object, const std::vector<BYTE>& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return As<IPersistStreamInit>(object, IID_IPersistStreamInit)->Load(stream.Get());
  }

  static std::u16string SaveXml(IUnknown* object) {
    Bstr xml;
    EXPECT_EQ(As<IZLXmlPersist>(object, IID_IZLXmlPersist)->SaveXml(0, xml.Out()), S_OK);
    return std::u16string(xml.View());
  }

  // Hands the load's code back for the test to judge, as some of the texts loaded here are
  // expected to fail.
  static HRESULT LoadXml(IUnknown* object, std::u16string_view xml) {
    return As<IZLXmlPersist>(object, IID_IZLXmlPersist)->LoadXml(0, Bstr(xml).Get());
  }
};

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Line ends at the end of the file are cut off, so a golden file may close with a newline although
// the saved text does not. A file that cannot be opened gives an empty string, and the comparison
// with it then fails.
std::u16string ReadGolden(const char* name) {
  std::ifstream file(std::string(OBJECTBASE_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return platform::Utf8ToUtf16(text);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (std::size_t at = text.find(from); at != std::u16string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// ---- Unique names and renames ----------------------------------------------------------

struct NamingCase {
  // `present` is filed first, in this order, and each of these names has to survive unchanged.
  // `requested` is then given to the new child, and `filed` is the name it must carry after being
  // added.
  std::vector<std::u16string> present;
  std::u16string requested;
  std::u16string filed;
};

// A free name is kept; a taken one counts on until it is free. "T_1" beside T_0, T_1 and T_2
// passes T_2 and becomes "T_3". The number at the end decides how: a single digit is counted up,
// "Report7" to "Report8", while "X12" gets a digit appended and becomes "X121". An empty name and
// the bare "T" both start at "T_0".
TEST_F(ObjectBase, AddedChildrenGetTheNextFreeVariantOfTheirName) {
  const NamingCase cases[] = {
      {{}, u"", u"T_0"},
      {{u"T_0"}, u"", u"T_1"},
      {{u"T_0", u"T_1"}, u"", u"T_2"},
      {{u"T_0", u"T_1", u"T_2"}, u"T_1", u"T_3"},
      {{}, u"T", u"T_0"},
      {{u"Report"}, u"Report", u"Report1"},
      {{u"Report", u"Report1"}, u"Report", u"Report2"},
      {{u"Report7"}, u"Report7", u"Report8"},
      {{u"X12"}, u"X12", u"X121"},
      {{u"A", u"A1"}, u"A", u"A2"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(Utf8(c.requested) + " -> " + Utf8(c.filed));
    ComPtr<IZLBindContext> parent = NewParent();
    for (const std::u16string& name : c.present) {
      ASSERT_EQ(parent->AddChild(NewItem(name).Get()), S_OK);
      // Makes sure the starting tree is the one the case describes; a name altered while being
      // filed would turn the case into a different one.
      ASSERT_EQ(NameOf(ChildNamed(parent.Get(), name).Get()), name);
    }
    ComPtr<IZLBindContext> child = NewItem(c.requested);
    ASSERT_EQ(parent->AddChild(child.Get()), S_OK);
    EXPECT_EQ(NameOf(child.Get()), c.filed);
    // The chosen name has to agree in three places: in the child itself, in the parent's lookup by
    // name, and in the child's link back to its parent.
    EXPECT_TRUE(platform::IsSameObject(ChildNamed(parent.Get(), c.filed).Get(), child.Get()));
    EXPECT_TRUE(platform::IsSameObject(ParentOf(child.Get()).Get(), parent.Get()));
    LONG count = 0;
    parent->get_ChildCount(&count);
    EXPECT_EQ(count, static_cast<LONG>(c.present.size() + 1));
  }
}

// The third child asks for "A" beside A and A1 and is filed as "A2". Asking for "A" again then
// finds A, A1 and its own A2 taken, so it becomes "A3". The old key A2 has to vanish from the
// parent at the same time, or one child could be found under two names.
TEST_F(ObjectBase, RenamingAChildKeepsSiblingNamesUnique) {
  ComPtr<IZLBindContext> parent = NewParent();
  ASSERT_EQ(parent->AddChild(NewItem(u"A").Get()), S_OK);
  ASSERT_EQ(parent->AddChild(NewItem(u"A1").Get()), S_OK);
  ComPtr<IZLBindContext> child = NewItem(u"A");
  ASSERT_EQ(parent->AddChild(child.Get()), S_OK);
  ASSERT_EQ(NameOf(child.Get()), u"A2");

  // Its own current name changes nothing; "A" counts on past the name it holds.
  EXPECT_EQ(child->put_Name(Bstr(u"A2").Get()), S_OK);
  EXPECT_EQ(NameOf(child.Get()), u"A2");
  EXPECT_EQ(child->put_Name(Bstr(u"A").Get()), S_OK);
  EXPECT_EQ(NameOf(child.Get()), u"A3");
  EXPECT_EQ(ChildNamed(parent.Get(), u"A2"), nullptr);
  EXPECT_TRUE(platform::IsSameObject(ChildNamed(parent.Get(), u"A3").Get(), child.Get()));

  // A sibling's name: the sibling keeps it, no key is doubled.
  ComPtr<IZLBindContext> sibling = ChildNamed(parent.Get(), u"A1");
  // The new name is not pinned down, only that it differs from the sibling's. Three names in the
  // list and three in the set prove that no two children share one.
  EXPECT_EQ(child->put_Name(Bstr(u"A1").Get()), S_OK);
  EXPECT_NE(NameOf(child.Get()), u"A1");
  EXPECT_TRUE(platform::IsSameObject(ChildNamed(parent.Get(), u"A1").Get(), sibling.Get()));
  const std::vector<std::u16string> names = ChildNames(parent.Get());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), 3u);

  EXPECT_EQ(child->put_Name(nullptr), E_INVALIDARG);
}

// The foreign class has neither a name nor a type name to build one from, so there is no key to
// file it under. The failure has to come before anything is changed: the parent still counts zero
// children and the child has no parent.
TEST_F(ObjectBase, AChildWithoutNameOrTypeNameIsNotAdded) {
  ComPtr<IZLBindContext> parent = NewParent();
  ComPtr<IZLBindContext> foreign = New(CLSID_FixtureForeign);
  EXPECT_EQ(parent->AddChild(foreign.Get()), E_FAIL);
  LONG count = -1;
  parent->get_ChildCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ParentOf(foreign.Get()), nullptr);
}

// ---- Navigation and accessors -----------------------------------------------------------

TEST_F(ObjectBase, ChildrenAreWalkedInTheNameMapsOrder) {
  // The two lists hold the same twenty names, first as added and then as walked. "Quarter" goes in
  // fifteenth and comes out first, so the order is that of the map and not of arrival. Pinning the
  // whole list makes a change in the map's hashing or growth visible, which would also shift what
  // a numeric position refers to.
  const std::u16string added[] = {
      u"Clock",  u"Score",    u"Home",    u"Guest",  u"Period",  u"Shots",    u"Fouls",
      u"Timeouts", u"Penalty", u"Possession", u"Bonus", u"Ball",   u"Down",     u"Distance",
      u"Quarter", u"Inning",  u"Outs",    u"Strikes", u"Balls",  u"Runs"};
  const std::vector<std::u16string> order = {
      u"Quarter", u"Down",  u"Period", u"Timeouts", u"Strikes", u"Outs",  u"Shots",
      u"Guest",   u"Runs",  u"Inning", u"Distance", u"Clock",   u"Bonus", u"Penalty",
      u"Ball",    u"Home",  u"Score",  u"Possession", u"Fouls", u"Balls"};
  ComPtr<IZLBindContext> parent = NewParent();
  for (const std::u16string& name : added) ASSERT_EQ(parent->AddChild(NewItem(name).Get()), S_OK);
  EXPECT_EQ(ChildNames(parent.Get()), order);

  ComPtr<IZLBindContext> child;
  // Positions count from zero, and a negative one is taken as zero, so 0 and -5 both give
  // "Quarter". Position 7 is the eighth name, "Guest". Position 20 lies one past the last of the
  // twenty and is refused.
  for (LONG position : {0, -5}) {
    ASSERT_EQ(parent->get_Child(Variant(static_cast<INT>(position)), child.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(NameOf(child.Get()), order.front());
  }
  ASSERT_EQ(parent->get_Child(Variant(7), child.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(child.Get()), order[7]);
  EXPECT_EQ(parent->get_Child(Variant(20), child.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // Names are matched with their case, so "quarter" does not find "Quarter". An empty name, and
  // position 0 in a parent without children, are refused with the same code.
  EXPECT_EQ(parent->get_Child(Variant(u"quarter"), child.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(parent->get_Child(Variant(u""), child.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(NewParent()->get_Child(Variant(0), child.ReleaseAndGetAddressOf()), E_INVALIDARG);

  ComPtr<IZLBindContext> last = ChildNamed(parent.Get(), order.back());
  // E_FAIL behind the last child is the signal that ends the walk in ChildNames. An object without
  // a parent has no siblings to ask about and answers E_NOINTERFACE instead.
  EXPECT_EQ(parent->get_NextChild(last.Get(), child.ReleaseAndGetAddressOf()), E_FAIL);
  ComPtr<IZLBindContext> first = ChildNamed(parent.Get(), order.front());
  ASSERT_EQ(first->get_NextSibling(child.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(child.Get()), order[1]);
  EXPECT_EQ(parent->get_NextSibling(child.ReleaseAndGetAddressOf()), E_NOINTERFACE);
  EXPECT_EQ(parent->get_NextChild(nullptr, child.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

// The type of the VARIANT is judged before its content: a number gives E_INVALIDARG, a string that
// is no identifier gives E_FAIL. A lower-case identifier is accepted and read back in braces and
// upper case.
TEST_F(ObjectBase, IdentityTypeAndUnsupportedMembers) {
  ComPtr<IZLBindContext> parent = NewParent();
  EXPECT_EQ(parent->put_ID(Variant(5)), E_INVALIDARG);
  EXPECT_EQ(parent->put_ID(Variant(u"x")), E_FAIL);
  EXPECT_EQ(parent->put_ID(Variant(u"{01ec4bbd-2af1-4e9f-afb4-2e75cb4dd84b}")), S_OK);
  Variant id;
  ASSERT_EQ(parent->get_ID(&id), S_OK);
  ASSERT_EQ(id.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(id.bstrVal), u"{01EC4BBD-2AF1-4E9F-AFB4-2E75CB4DD84B}");

  // One variable serves all three reads, and each expected value differs from what the variable
  // held before: -1 becomes 0, 0 becomes -1, and -1 becomes 0 again. A getter that wrote nothing
  // would therefore be noticed.
  LONG value = -1;
  EXPECT_EQ(parent->get_type(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(parent->get_Order(&value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(parent->get_State(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(NameOf(parent.Get()), u"TaskManager");

  // The item has a description and the parent has none. The parent's refusal must also leave the
  // out string null, so that a caller who ignores the code does not read an earlier text. The
  // foreign class shows another form of "none": S_OK with a null type name.
  Bstr text(u"stale");
  EXPECT_EQ(parent->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text, u"Task");
  EXPECT_EQ(parent->get_TypeDescription(text.Out()), E_NOTIMPL);
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(NewItem(u"i")->get_TypeDescription(text.Out()), S_OK);
  EXPECT_EQ(text, u"Test item");
  ComPtr<IZLBindContext> foreign = New(CLSID_FixtureForeign);
  EXPECT_EQ(foreign->get_Typename(text.Out()), S_OK);
  EXPECT_TRUE(text.IsNull());

  // The image is asked for its IPicture side to prove that it is an icon with a real handle. A
  // class without an image fails the call instead of handing out an empty picture.
  ComPtr<IPictureDisp> image;
  ASSERT_EQ(parent->get_TypeImage(image.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPicture> picture = As<IPicture>(image.Get(), IID_IPicture);
  SHORT kind = 0;
  OLE_HANDLE handle = 0;
  EXPECT_EQ(picture->get_Type(&kind), S_OK);
  EXPECT_EQ(kind, PICTYPE_ICON);
  EXPECT_EQ(picture->get_Handle(&handle), S_OK);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(foreign->get_TypeImage(image.ReleaseAndGetAddressOf()), E_FAIL);

  ComPtr<IZLBindContext> created = parent;
  EXPECT_EQ(parent->CreateChild(created.ReleaseAndGetAddressOf()), E_NOTIMPL);
  EXPECT_EQ(created, nullptr);
  ComPtr<IUnknown> marshal;
  EXPECT_EQ(parent->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
  CAUUID pages{};
  EXPECT_EQ(As<IKiv2CommandPages>(parent.Get(), IID_IKiv2CommandPages)
                ->GetCommandPages(nullptr, &pages),
            E_NOTIMPL);
  // No property pages is a success with an empty list here, whereas the command pages answer
  // E_NOTIMPL. The array belongs to the caller and is freed even when it holds no elements.
  EXPECT_EQ(As<ISpecifyPropertyPages>(parent.Get(), IID_ISpecifyPropertyPages)->GetPages(&pages),
            S_OK);
  EXPECT_EQ(pages.cElems, 0u);
  CoTaskMemFree(pages.pElems);
}

// Each interface is asked for by its identifier and then compared by object identity, so an answer
// from a separate helper object would not pass. The name beside each identifier goes into the
// trace and tells which row failed.
TEST_F(ObjectBase, AnswersTheObjectBaseInterfacesAndNoMarshaler) {
  ComPtr<IZLBindContext> parent = NewParent();
  const std::pair<const char*, const IID*> answered[] = {
      {"IFixtureTaskManager", &IID_IFixtureTaskManager},
      {"IKiv2Object", &IID_IKiv2Object},
      {"IDispatch", &IID_IDispatch},
      {"IZLBindContextPrivate", &IID_IZLBindContextPrivate},
      {"IZLXmlPersist", &IID_IZLXmlPersist},
      {"IPersist", &IID_IPersist},
      {"IPersistStreamInit", &IID_IPersistStreamInit},
      {"IPersistStream", &IID_IPersistStream},
      {"IZLAttributes", &IID_IZLAttributes},
      {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
      {"IZLCAMethodInfo", &IID_IZLCAMethodInfo},
      {"IZLEventNotifyEx2", &IID_IZLEventNotifyEx2},
      {"IZLEventNotifyEx", &IID_IZLEventNotifyEx},
      {"IZLEventNotify", &IID_IZLEventNotify},
      {"IZLPrivateData", &IID_IZLPrivateData},
      {"IKiv2CommandPages", &IID_IKiv2CommandPages},
      {"IZLFileType", &IID_IZLFileType},
      {"IPersistFile", &IID_IPersistFile},
      {"IProvideClassInfo", &IID_IProvideClassInfo},
  };
  for (const auto& [name, iid] : answered) {
    SCOPED_TRACE(name);
    ComPtr<IUnknown> object;
    EXPECT_EQ(parent->QueryInterface(*iid, object.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_TRUE(platform::IsSameObject(object.Get(), parent.Get()));
  }
  ComPtr<IUnknown> none;
  EXPECT_EQ(parent->QueryInterface(IID_IMarshal, none.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);

  // IDispatch reaches the same members through the class's type information.
  ComPtr<IDispatch> dispatch = As<IDispatch>(parent.Get(), IID_IDispatch);
  // GetIDsOfNames takes an array of non-const strings but only reads them, hence the cast. The
  // identifier it returns is then used to read the property, so name lookup and call are checked
  // as one path and end at the same text as get_Name.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Name")};
  DISPID dispid = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
  EXPECT_EQ(dispid, 0x70000001);
  DISPPARAMS noArguments{};
  Variant result;
  ASSERT_EQ(dispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &noArguments, &result,
                             nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(result.bstrVal), u"TaskManager");
}

TEST_F(ObjectBase, AMarshalerThatCannotBeMadeEndsTheCreation) {
  // The failure is set for the process, not for one object. It is put back to S_OK directly after
  // the creation and before the checks, because later creations would run into it too.
  platform::SetFreeThreadedMarshalerFailure(E_OUTOFMEMORY);
  ComPtr<IZLBindContext> object;
  const HRESULT hr = CoCreateInstance(CLSID_FixtureTaskManager, nullptr, CLSCTX_ALL,
                                      IID_IZLBindContext, object.ReleaseAndGetVoidAddressOf());
  platform::SetFreeThreadedMarshalerFailure(S_OK);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
}

// Each call gets a null out pointer and has to answer with a code instead of writing through it.
// The code is not the same for all members: the first ten rows expect E_INVALIDARG and the last
// six, from Order on, E_POINTER. NextSibling is asked of the child, because the parent has no
// parent of its own and a sibling lookup there fails for another reason.
TEST_F(ObjectBase, NullOutPointersGiveTheirCodes) {
  ComPtr<IZLBindContext> parent = NewParent();
  ComPtr<IZLBindContext> child = NewItem(u"c");
  ASSERT_EQ(parent->AddChild(child.Get()), S_OK);
  IZLBindContext* p = parent.Get();
  const std::pair<const char*, std::function<HRESULT()>> cases[] = {
      {"Name", [&] { return p->get_Name(nullptr); }},
      {"ID", [&] { return p->get_ID(nullptr); }},
      {"type", [&] { return p->get_type(nullptr); }},
      {"Typename", [&] { return p->get_Typename(nullptr); }},
      {"TypeDescription", [&] { return p->get_TypeDescription(nullptr); }},
      {"TypeImage", [&] { return p->get_TypeImage(nullptr); }},
      {"Parent", [&] { return p->get_Parent(nullptr); }},
      {"Child", [&] { return p->get_Child(Variant(0), nullptr); }},
      {"ChildCount", [&] { return p->get_ChildCount(nullptr); }},
      {"State", [&] { return p->get_State(static_cast<LONG*>(nullptr)); }},
      {"Order", [&] { return p->get_Order(nullptr); }},
      {"FirstChild", [&] { return p->get_FirstChild(nullptr); }},
      {"NextChild", [&] { return p->get_NextChild(child.Get(), nullptr); }},
      {"NextSibling", [&] { return child->get_NextSibling(nullptr); }},
      {"CreateChild", [&] { return p->CreateChild(nullptr); }},
      {"Clone", [&] { return p->Clone(static_cast<IZLBindContext**>(nullptr)); }},
  };
  // Matched to the cases by index alone, so a new row needs its code at the same place in this
  // list.
  const HRESULT expected[] = {E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG,
                              E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG,
                              E_INVALIDARG, E_INVALIDARG, E_POINTER,    E_POINTER,
                              E_POINTER,    E_POINTER,    E_POINTER,    E_POINTER};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(cases[i].second(), expected[i]);
  }
}

// ---- Persistence ------------------------------------------------------------------------

TEST_F(ObjectBase, XmlFormHoldsTheChildrenAndLoadsThemBack) {
  // The saved text is compared with the golden file first, then loaded into a second parent and
  // saved again. Equal text after the round trip shows that nothing in the XML form was lost or
  // added, and the identity checks show that the loaded children are new objects that belong to
  // the new parent.
  ComPtr<IZLBindContext> parent = NewFamily();
  const std::u16string xml = SaveXml(parent.Get());
  EXPECT_EQ(xml, ReadGolden("family.xml"));

  ComPtr<IZLBindContext> loaded = NewParent();
  ASSERT_EQ(LoadXml(loaded.Get(), xml), S_OK);
  EXPECT_EQ(ChildNames(loaded.Get()), (std::vector<std::u16string>{u"Alpha", u"Beta"}));
  for (const char16_t* name : {u"Alpha", u"Beta"}) {
    ComPtr<IZLBindContext> child = ChildNamed(loaded.Get(), name);
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(platform::IsSameObject(child.Get(), ChildNamed(parent.Get(), name).Get()));
    EXPECT_TRUE(platform::IsSameObject(ParentOf(child.Get()).Get(), loaded.Get()));
  }
  EXPECT_EQ(SaveXml(loaded.Get()), xml);
}

TEST_F(ObjectBase, StreamFormHoldsTheChildrenAndLoadsThemBack) {
  // Builds the expected bytes by hand, independently of the code that saves, and compares them
  // with the stream first for the parent's part and then as a whole. Splitting the comparison
  // tells whether a difference lies in the parent or in its children.
  ComPtr<IZLBindContext> parent = NewFamily();
  const std::vector<BYTE> bytes = StreamBytes(parent.Get());

  // The parent's block: format word, name, ID, order, no attributes.
  std::vector<BYTE> expected = {0x00, 0x00, 0x01, 0x00};
  // A string is written as its size in bytes, the characters and a closing null, and the size
  // includes that null. "Alpha" gives (5 + 1) * 2 = 12, so the four bytes 0C 00 00 00 are followed
  // by ten bytes of text and two zero bytes.
  auto text = [&](std::u16string_view s) {
    const ULONG size = static_cast<ULONG>((s.size() + 1) * 2);
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<BYTE>(size >> (8 * i)));
    for (char16_t c : s) {
      expected.push_back(static_cast<BYTE>(c));
      expected.push_back(static_cast<BYTE>(c >> 8));
    }
    expected.push_back(0);
    expected.push_back(0);
  };
  // Four bytes with the lowest first, so 2 becomes 02 00 00 00.
  auto word = [&](ULONG value) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  // The identifier goes in as it lies in memory, sixteen bytes without a size in front.
  auto guid = [&](const GUID& id) {
    const BYTE* raw = reinterpret_cast<const BYTE*>(&id);
    expected.insert(expected.end(), raw, raw + sizeof(GUID));
  };
  // Together with the format word the parent's block has 4 + 28 + 16 + 4 + 4 = 56 bytes: the name
  // takes 4 for its size and 24 for eleven characters and the null. The order is 0xFFFFFFFF, the
  // untouched default of -1.
  text(u"TaskManager");
  guid(kParentId);
  word(0xFFFFFFFF);
  word(0);
  // Has to stop the test when the stream is too short, because the next line takes an iterator
  // that far into it.
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<long>(expected.size())),
            expected);
  // Then the two children in child order, each by name and as an object record.
  word(2);
  // A child is its name as a tagged string, then its class, the size of its body and the body
  // itself. The size is only known once the body is built, so its place is remembered in sizeAt
  // and filled in at the end. For "Alpha" the body has 4 + 16 + 16 + 4 + 4 + 4 = 48 bytes, so the
  // first byte of the size becomes 0x30; the word behind it stays zero.
  auto child = [&](std::u16string_view name, const GUID& id, ULONG order) {
    expected.push_back(VT_BSTR);
    expected.push_back(0);
    text(name);
    guid(CLSID_FixtureItem);
    const std::size_t sizeAt = expected.size();
    word(0);
    word(0);
    const std::size_t start = expected.size();
    expected.insert(expected.end(), {0x00, 0x00, 0x01, 0x00});
    text(name);
    guid(id);
    word(order);
    word(0);
    word(0);
    const ULONG size = static_cast<ULONG>(expected.size() - start);
    for (int i = 0; i < 4; ++i) expected[sizeAt + i] = static_cast<BYTE>(size >> (8 * i));
  };
  child(u"Alpha", kAlphaId, 1);
  child(u"Beta", kBetaId, 2);
  EXPECT_EQ(bytes, expected);

  ComPtr<IZLBindContext> loaded = NewParent();
  // The same bytes are loaded into a fresh parent and saved once more. Equal output means that
  // names, identifiers, orders and the order of the children all survive the load, and that the
  // parent's own identifier is replaced by the stored one.
  ASSERT_EQ(LoadBytes(loaded.Get(), bytes), S_OK);
  EXPECT_EQ(ChildNames(loaded.Get()), (std::vector<std::u16string>{u"Alpha", u"Beta"}));
  EXPECT_TRUE(platform::IsSameObject(ParentOf(ChildNamed(loaded.Get(), u"Beta").Get()).Get(),
                                     loaded.Get()));
  EXPECT_EQ(StreamBytes(loaded.Get()), bytes);
}

TEST_F(ObjectBase, AChildOfAClassOutsideTheAllowedSetIsNeverCreated) {
  // Builds both saved forms from a valid family and changes only the class of the second child.
  // The count of foreign objects is taken before any load and compared at the very end, so it
  // covers the XML and the stream path together.
  ComPtr<IZLBindContext> parent = NewFamily();
  const LONG before = ForeignCreated(parent.Get());
  const std::u16string item = platform::GuidToString(CLSID_FixtureItem);
  const std::u16string foreign = platform::GuidToString(CLSID_FixtureForeign);

  // XML: Beta names the foreign class.
  std::u16string xml = SaveXml(parent.Get());
  // The search for the class starts at Beta's name, so Alpha's entry in front of it keeps its
  // class. The load as a whole still succeeds; the child that is not allowed is simply missing.
  const std::size_t beta = xml.find(u"Name=\"Beta\"");
  ASSERT_NE(beta, std::u16string::npos);
  xml.replace(xml.find(item, beta), item.size(), foreign);
  ComPtr<IZLBindContext> fromXml = NewParent();
  EXPECT_EQ(LoadXml(fromXml.Get(), xml), S_OK);
  EXPECT_EQ(ChildNames(fromXml.Get()), std::vector<std::u16string>{u"Alpha"});

  // Stream: Beta's record names the foreign class; the record is stepped over.
  std::vector<BYTE> bytes = StreamBytes(parent.Get());
  const BYTE* itemBytes = reinterpret_cast<const BYTE*>(&CLSID_FixtureItem);
  // The item's class occurs once in each child's record. The first hit is Alpha's, and searching
  // on from one byte behind it finds Beta's. Both identifiers have sixteen bytes, so the record's
  // size stays right and the reader can step over it.
  auto second = std::search(bytes.begin(), bytes.end(), itemBytes, itemBytes + sizeof(GUID));
  second = std::search(second + 1, bytes.end(), itemBytes, itemBytes + sizeof(GUID));
  ASSERT_NE(second, bytes.end());
  std::memcpy(&*second, &CLSID_FixtureForeign, sizeof(GUID));
  ComPtr<IZLBindContext> fromStream = NewParent();
  LoadBytes(fromStream.Get(), bytes);
  EXPECT_EQ(ChildNames(fromStream.Get()), std::vector<std::u16string>{u"Alpha"});
  EXPECT_TRUE(platform::IsSameObject(
      ParentOf(ChildNamed(fromStream.Get(), u"Alpha").Get()).Get(), fromStream.Get()));

  // An unchanged count shows that the class is turned down before an object is made, not created
  // first and discarded afterwards.
  EXPECT_EQ(ForeignCreated(parent.Get()), before);
}

// Only Beta loses its name, and Alpha comes before it in the text. The load reports the failure,
// but what was read up to that point stays: Alpha is a full child with its parent set. A caller
// that sees E_FAIL therefore does not have an untouched object.
TEST_F(ObjectBase, AChildElementWithoutNameFailsTheLoadButKeepsEarlierChildrenOwned) {
  ComPtr<IZLBindContext> parent = NewFamily();
  std::u16string xml = SaveXml(parent.Get());
  ReplaceAll(xml, u" Name=\"Beta\"", u"");
  ComPtr<IZLBindContext> loaded = NewParent();
  EXPECT_EQ(LoadXml(loaded.Get(), xml), E_FAIL);
  EXPECT_EQ(ChildNames(loaded.Get()), std::vector<std::u16string>{u"Alpha"});
  EXPECT_TRUE(platform::IsSameObject(ParentOf(ChildNamed(loaded.Get(), u"Alpha").Get()).Get(),
                                     loaded.Get()));
}

// The copy is compared in both directions. Names and classes match the original's, while the child
// objects differ and point to the clone as their parent. Renaming the clone's Alpha to "Gamma"
// must then leave the original's list and the original child as they were, which fails if the two
// trees share a child or a name map.
TEST_F(ObjectBase, CloneIsAnIndependentCopyWithNewChildren) {
  ComPtr<IZLBindContext> parent = NewFamily();
  ComPtr<IZLBindContext> clone;
  ASSERT_EQ(parent->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(platform::IsSameObject(clone.Get(), parent.Get()));
  EXPECT_EQ(ChildNames(clone.Get()), ChildNames(parent.Get()));
  ComPtr<IZLBindContext> copied = ChildNamed(clone.Get(), u"Alpha");
  ComPtr<IZLBindContext> original = ChildNamed(parent.Get(), u"Alpha");
  EXPECT_FALSE(platform::IsSameObject(copied.Get(), original.Get()));
  CLSID clsid{};
  As<IPersist>(copied.Get(), IID_IPersist)->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_FixtureItem);
  EXPECT_TRUE(platform::IsSameObject(ParentOf(copied.Get()).Get(), clone.Get()));

  ASSERT_EQ(copied->put_Name(Bstr(u"Gamma").Get()), S_OK);
  EXPECT_EQ(ChildNames(clone.Get()), (std::vector<std::u16string>{u"Gamma", u"Beta"}));
  EXPECT_EQ(ChildNames(parent.Get()), (std::vector<std::u16string>{u"Alpha", u"Beta"}));
  EXPECT_EQ(NameOf(original.Get()), u"Alpha");

  // A missing target is refused with E_INVALIDARG.
  EXPECT_EQ(parent->CopyTo(static_cast<IZLBindContext*>(nullptr)), E_INVALIDARG);
}

// ---- Private cooperation and stores ------------------------------------------------------

TEST_F(ObjectBase, ChildTypesAreTheRegisteredChildClasses) {
  // Asks twice on purpose: each call has to hand out an array of its own, because the caller frees
  // what it gets with CoTaskMemFree. A shared array would be freed twice by the two calls below.
  ComPtr<IZLBindContextPrivate> parent =
      As<IZLBindContextPrivate>(NewParent().Get(), IID_IZLBindContextPrivate);
  CAUUID first{};
  CAUUID second{};
  ASSERT_EQ(parent->GetChildTypes(&first), S_OK);
  ASSERT_EQ(parent->GetChildTypes(&second), S_OK);
  ASSERT_EQ(first.cElems, 1u);
  EXPECT_EQ(first.pElems[0], CLSID_FixtureItem);
  ASSERT_EQ(second.cElems, 1u);
  EXPECT_NE(first.pElems, second.pElems);
  CoTaskMemFree(first.pElems);
  CoTaskMemFree(second.pElems);
  EXPECT_EQ(parent->GetChildTypes(nullptr), E_POINTER);
  LONG kind = 0;
  EXPECT_EQ(parent->GetKind(&kind), S_OK);
  EXPECT_EQ(kind, 7);
}

TEST_F(ObjectBase, AncestorsAnswerForTheirDescendantsButNeverTheObjectItself) {
  // Three levels: root, inner and leaf. The leaf gets the nearest ancestor with the interface,
  // which is inner and not root. Inner has the interface itself but still gets root, as the search
  // starts at the parent. Root has no parent left to ask, so it gets E_NOINTERFACE and a null
  // pointer.
  ComPtr<IZLBindContext> root = NewParent();
  ComPtr<IZLBindContext> inner = NewParent();
  ComPtr<IZLBindContext> leaf = NewItem(u"leaf");
  ASSERT_EQ(root->AddChild(inner.Get()), S_OK);
  ASSERT_EQ(inner->AddChild(leaf.Get()), S_OK);

  ComPtr<IFixtureTaskManager> found;
  EXPECT_EQ(As<IZLBindContextPrivate>(leaf.Get(), IID_IZLBindContextPrivate)
                ->QueryParentInterface(IID_IFixtureTaskManager, found.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_TRUE(platform::IsSameObject(found.Get(), inner.Get()));
  EXPECT_EQ(As<IZLBindContextPrivate>(inner.Get(), IID_IZLBindContextPrivate)
                ->QueryParentInterface(IID_IFixtureTaskManager, found.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_TRUE(platform::IsSameObject(found.Get(), root.Get()));
  EXPECT_EQ(As<IZLBindContextPrivate>(root.Get(), IID_IZLBindContextPrivate)
                ->QueryParentInterface(IID_IFixtureTaskManager, found.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ObjectBase, DescendantsAreCollectedInChildOrderDepthFirst) {
  ComPtr<IZLBindContext> root = NewParent();
  ComPtr<IZLBindContext> a = NewItem(u"A");
  ASSERT_EQ(root->AddChild(a.Get()), S_OK);
  ASSERT_EQ(root->AddChild(NewItem(u"B").Get()), S_OK);
  ASSERT_EQ(a->AddChild(NewItem(u"A1").Get()), S_OK);
  ASSERT_EQ(a->AddChild(NewItem(u"A2").Get()), S_OK);
  ComPtr<IZLBindContextPrivate> collector =
      As<IZLBindContextPrivate>(root.Get(), IID_IZLBindContextPrivate);

  // `count` goes in as the room in the array and comes back as the number of entries filled. Each
  // entry carries a reference that the caller owns, so it is released once the name has been read.
  auto collect = [&](BOOL recursive, LONG room) {
    std::vector<IUnknown*> found(static_cast<std::size_t>(room), nullptr);
    LONG count = room;
    EXPECT_EQ(collector->CollectDescendants(IID_IZLBindContext, found.data(), &count, recursive),
              S_OK);
    std::vector<std::u16string> names;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLBindContext> object = As<IZLBindContext>(found[i], IID_IZLBindContext);
      names.push_back(NameOf(object.Get()));
      found[i]->Release();
    }
    return names;
  };
  // Without recursion the children alone are given. With it, A's children come directly after A
  // and before B. With room for two the same sequence is cut off after A and A1, and the call
  // still succeeds, so a full array does not prove that everything fitted.
  EXPECT_EQ(collect(FALSE, 10), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(collect(TRUE, 10), (std::vector<std::u16string>{u"A", u"A1", u"A2", u"B"}));
  EXPECT_EQ(collect(TRUE, 2), (std::vector<std::u16string>{u"A", u"A1"}));
  // A null array asks for the number alone, here 4. The second question gives 0 although the root
  // has the asked interface itself, so the object that is asked does not count among its own
  // descendants.
  LONG count = 0;
  EXPECT_EQ(collector->CollectDescendants(IID_IZLBindContext, nullptr, &count, TRUE), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(collector->CollectDescendants(IID_IFixtureTaskManager, nullptr, &count, TRUE), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(collector->CollectDescendants(IID_IZLBindContext, nullptr, nullptr, TRUE), E_POINTER);
}

// A key is written once: a second SetPrivateData under it is refused with E_UNEXPECTED until
// FreePrivateData has removed the entry, and the last line shows that the key can be used again
// after that.
TEST_F(ObjectBase, PrivateDataKeepsCopiesUnderGuidKeys) {
  ComPtr<IZLPrivateData> store = As<IZLPrivateData>(NewParent().Get(), IID_IZLPrivateData);
  constexpr GUID kKey = platform::MakeGuid("0D0D0D0D-0000-4000-8000-000000000001");
  constexpr GUID kOther = platform::MakeGuid("0D0D0D0D-0000-4000-8000-000000000002");
  BYTE data[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(store->SetPrivateData(kKey, data, sizeof data, 99), S_OK);
  data[0] = 42;  // the store holds its own copy
  EXPECT_EQ(store->SetPrivateData(kKey, data, sizeof data, 0), E_UNEXPECTED);

  // A null buffer asks for the size of the entry. With a buffer, the size passed in is the room: 3
  // gives the first three bytes. With 8 the five stored bytes are copied and the rest stays zero,
  // but the size remains 8, so the true length has to be asked for with a null buffer.
  DWORD size = 123;
  EXPECT_EQ(store->GetPrivateData(kKey, nullptr, &size), S_OK);
  EXPECT_EQ(size, 5u);
  BYTE small[3] = {};
  size = 3;
  EXPECT_EQ(store->GetPrivateData(kKey, small, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(small[0], 1);
  EXPECT_EQ(small[2], 3);
  BYTE large[8] = {};
  size = 8;
  EXPECT_EQ(store->GetPrivateData(kKey, large, &size), S_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(large[4], 5);
  EXPECT_EQ(large[5], 0);
  // Starts at 7 to show that an unknown key does not only fail but also sets the size to 0.
  size = 7;
  EXPECT_EQ(store->GetPrivateData(kOther, nullptr, &size), E_FAIL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(store->GetPrivateData(kKey, nullptr, nullptr), E_POINTER);

  EXPECT_EQ(store->FreePrivateData(kOther), E_INVALIDARG);
  EXPECT_EQ(store->FreePrivateData(kKey), S_OK);
  EXPECT_EQ(store->GetPrivateData(kKey, nullptr, &size), E_FAIL);
  EXPECT_EQ(store->SetPrivateData(kKey, data, sizeof data, 0), S_OK);
}

TEST_F(ObjectBase, FileTypeComesFromTheClassPattern) {
  // The case of the extension does not matter, and the bare word "xtmgr" without a dot passes as
  // well. A file of another type gives S_FALSE, which is a success code, so callers have to
  // compare with S_OK instead of using SUCCEEDED.
  ComPtr<IZLFileType> type = As<IZLFileType>(NewParent().Get(), IID_IZLFileType);
  const std::pair<const char16_t*, HRESULT> paths[] = {
      {u"a.xtmgr", S_OK}, {u"A.XTMGR", S_OK}, {u"xtmgr", S_OK}, {u"a.xml", S_FALSE}};
  for (const auto& [path, expected] : paths) {
    SCOPED_TRACE(Utf8(path));
    EXPECT_EQ(type->IsFileOfType(Bstr(path).Get()), expected);
  }
  EXPECT_EQ(type->IsFileOfType(nullptr), E_POINTER);
  Bstr text;
  EXPECT_EQ(type->GetDefaultExtension(text.Out()), S_OK);
  EXPECT_EQ(text, u"xtmgr");
  EXPECT_EQ(type->GetFilePattern(text.Out()), S_OK);
  EXPECT_EQ(text, u"*.xtmgr");
  EXPECT_EQ(type->GetFilterText(text.Out()), S_OK);
  EXPECT_EQ(text, u"Task Manager Files (*.xtmgr)|*.xtmgr||");
  EXPECT_EQ(type->GetFilterText(nullptr), E_POINTER);
  EXPECT_EQ(type->Reserved1(), E_NOTIMPL);

  // A class without a file type answers none of it.
  ComPtr<IZLFileType> none = As<IZLFileType>(NewItem(u"i").Get(), IID_IZLFileType);
  // Starts with a text so that the refusal is also seen to leave the out string null. The item has
  // the interface but no pattern, so asking for the interface does not tell whether a class has a
  // file type.
  Bstr out(u"stale");
  EXPECT_EQ(none->GetDefaultExtension(out.Out()), E_NOTIMPL);
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(none->GetFilePattern(out.Out()), E_NOTIMPL);
  EXPECT_EQ(none->GetFilterText(out.Out()), E_NOTIMPL);
  EXPECT_EQ(none->IsFileOfType(Bstr(u"a.xtmgr").Get()), E_NOTIMPL);
}

TEST_F(ObjectBase, InitNewGivesAFreshIdentifierAndTheTypeName) {
  // InitNew is called twice on one object, and each call has to draw a new identifier. The name
  // becomes the type name "Task" and so replaces "TaskManager", which a parent carries when
  // freshly created.
  ComPtr<IZLBindContext> parent = NewParent();
  ComPtr<IPersistStreamInit> persist = As<IPersistStreamInit>(parent.Get(), IID_IPersistStreamInit);
  ComPtr<IZLBindContextPrivate> ids = As<IZLBindContextPrivate>(parent.Get(), IID_IZLBindContextPrivate);
  GUID first{};
  GUID second{};
  ASSERT_EQ(persist->InitNew(), S_OK);
  ids->GetID(&first);
  ASSERT_EQ(persist->InitNew(), S_OK);
  ids->GetID(&second);
  EXPECT_NE(first, GUID_NULL);
  EXPECT_NE(second, GUID_NULL);
  EXPECT_NE(first, second);
  EXPECT_EQ(NameOf(parent.Get()), u"Task");
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST_F(ObjectBase, RemoveFromParentLeavesOnlyADriverManager) {
  // The item is made from its class instead of by CLSID, because HasParent and RemoveFromParent
  // are called on the class itself. The raw pointer is used up to the end of the test, and `held`
  // keeps the object alive behind it.
  platform::ComObject<CFixtureItem>* item = nullptr;
  ASSERT_EQ(platform::ComObject<CFixtureItem>::CreateInstance(&item), S_OK);
  ComPtr<IZLBindContext> held(static_cast<IFixtureItem*>(item));
  EXPECT_FALSE(item->HasParent());

  // An ordinary parent refuses: the call fails with E_FAIL and the item stays where it was.
  ComPtr<IZLBindContext> plain = NewParent();
  ASSERT_EQ(plain->AddChild(held.Get()), S_OK);
  EXPECT_TRUE(item->HasParent());
  EXPECT_EQ(item->RemoveFromParent(), E_FAIL);
  EXPECT_TRUE(item->HasParent());

  // Adding the item to the manager also takes it out of the plain parent. From here the removal
  // succeeds, and it is checked from both sides, in the item and in the manager's count.
  ComPtr<IZLBindContext> manager = New(CLSID_FixtureDriverManager);
  ASSERT_EQ(manager->AddChild(held.Get()), S_OK);
  EXPECT_EQ(item->RemoveFromParent(), S_OK);
  EXPECT_FALSE(item->HasParent());
  LONG count = -1;
  manager->get_ChildCount(&count);
  EXPECT_EQ(count, 0);
}

// ---- Mended tree operations --------------------------------------------------------------

TEST_F(ObjectBase, AChildMovesToItsNewParentAndIsNeverFiledTwice) {
  // An object has at most one parent, so adding it elsewhere takes it out of the first. Adding it
  // again to the parent it already has leaves one entry called "C"; had it been treated as a
  // newcomer, its own name would have been found taken and it would have become "C1".
  ComPtr<IZLBindContext> first = NewParent();
  ComPtr<IZLBindContext> second = NewParent();
  ComPtr<IZLBindContext> child = NewItem(u"C");
  ASSERT_EQ(first->AddChild(child.Get()), S_OK);
  ASSERT_EQ(second->AddChild(child.Get()), S_OK);
  LONG count = -1;
  first->get_ChildCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(platform::IsSameObject(ParentOf(child.Get()).Get(), second.Get()));

  ASSERT_EQ(second->AddChild(child.Get()), S_OK);
  EXPECT_EQ(ChildNames(second.Get()), std::vector<std::u16string>{u"C"});
  first.Reset();  // the old parent's end must not touch the child
  EXPECT_TRUE(platform::IsSameObject(ParentOf(child.Get()).Get(), second.Get()));
}

TEST_F(ObjectBase, RemovingAnUnrelatedObjectOfTheSameNameRemovesNothing) {
  // The name finds the candidate and the object's identity decides. Another "C" is refused
  // although a child of that name exists, and an unknown "D" gets the same code. An object without
  // a name cannot be looked up and gives E_FAIL. After all three the real child is still in place
  // on both sides.
  ComPtr<IZLBindContext> parent = NewParent();
  ComPtr<IZLBindContext> child = NewItem(u"C");
  ASSERT_EQ(parent->AddChild(child.Get()), S_OK);
  EXPECT_EQ(parent->RemoveChild(NewItem(u"C").Get()), E_INVALIDARG);
  EXPECT_EQ(parent->RemoveChild(NewItem(u"D").Get()), E_INVALIDARG);
  EXPECT_EQ(parent->RemoveChild(NewItem(u"").Get()), E_FAIL);
  EXPECT_TRUE(platform::IsSameObject(ChildNamed(parent.Get(), u"C").Get(), child.Get()));
  EXPECT_TRUE(platform::IsSameObject(ParentOf(child.Get()).Get(), parent.Get()));

  EXPECT_EQ(parent->RemoveChild(child.Get()), S_OK);
  EXPECT_EQ(ParentOf(child.Get()), nullptr);
  EXPECT_EQ(ChildNames(parent.Get()), std::vector<std::u16string>{});
}

TEST_F(ObjectBase, RenamingWhileTheParentAddsAndRemovesSiblingsFinishes) {
  // One thread changes the child's name, which has to be brought in line with the parent's name
  // map, while the other changes that map by adding and removing siblings. If the two took the
  // locks of parent and child in opposite order, each could end up waiting for the other.
  ComPtr<IZLBindContext> parent = NewParent();
  ComPtr<IZLBindContext> child = NewItem(u"Left");
  ASSERT_EQ(parent->AddChild(child.Get()), S_OK);

  auto renamer = std::async(std::launch::async, [&] {
    // The last round is 9999, an odd number, so the final name is "Left" and can be checked after
    // the race.
    for (int i = 0; i < 10000; ++i) child->put_Name(Bstr(i % 2 ? u"Left" : u"Right").Get());
  });
  auto builder = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      ComPtr<IZLBindContext> sibling = NewItem(u"S");
      parent->AddChild(sibling.Get());
      parent->RemoveChild(sibling.Get());
    }
  });
  // The process is ended with _Exit because a future made by std::async waits for its thread in
  // its destructor; with two stuck threads a normal failure would hang there. The message goes to
  // stderr first, as no test report follows.
  const auto deadline = std::chrono::seconds(30);
  if (renamer.wait_for(deadline) != std::future_status::ready ||
      builder.wait_for(deadline) != std::future_status::ready) {
    std::fputs("renaming and adding did not finish: the tree's locks deadlocked\n", stderr);
    std::_Exit(1);
  }
  const std::vector<std::u16string> names = ChildNames(parent.Get());
  EXPECT_EQ(names, std::vector<std::u16string>{u"Left"});
  EXPECT_TRUE(platform::IsSameObject(ChildNamed(parent.Get(), u"Left").Get(), child.Get()));
}

// ---- Lifetime -------------------------------------------------------------------------

TEST_F(ObjectBase, AChildOutlivesItsParentWithoutOne) {
  // The parent lives only in the inner block, so its last reference goes at the closing brace. The
  // child, still held here, must then look like an object that had no parent: a null parent and
  // E_NOINTERFACE for its sibling. A link back that was left in place would point to freed memory.
  ComPtr<IZLBindContext> child = NewItem(u"C");
  {
    ComPtr<IZLBindContext> parent = NewParent();
    ASSERT_EQ(parent->AddChild(child.Get()), S_OK);
  }
  EXPECT_EQ(ParentOf(child.Get()), nullptr);
  EXPECT_EQ(child->get_NextSibling(ComPtr<IZLBindContext>().ReleaseAndGetAddressOf()),
            E_NOINTERFACE);
}

TEST_F(ObjectBase, ReleasingATreeFreesEveryObject) {
  // The probe is made first and lives through the whole test, so it is already part of `before`
  // and can still be asked after the tree is gone. The tree adds four objects: the root, M, L1 and
  // L2.
  ComPtr<IZLBindContext> probe = NewParent();
  ComPtr<IFixtureTaskManager> counter = As<IFixtureTaskManager>(probe.Get(), IID_IFixtureTaskManager);
  LONG before = 0;
  counter->get_LiveObjects(&before);
  {
    ComPtr<IZLBindContext> root = NewParent();
    ComPtr<IZLBindContext> middle = NewItem(u"M");
    ASSERT_EQ(root->AddChild(middle.Get()), S_OK);
    ASSERT_EQ(middle->AddChild(NewItem(u"L1").Get()), S_OK);
    ASSERT_EQ(middle->AddChild(NewItem(u"L2").Get()), S_OK);
    LONG during = 0;
    counter->get_LiveObjects(&during);
    EXPECT_EQ(during, before + 4);
  }
  // Back at the starting count, so the link from child to parent does not keep the parent alive; a
  // cycle of references would leave some of the four behind.
  LONG after = 0;
  counter->get_LiveObjects(&after);
  EXPECT_EQ(after, before);
}

// ---- Monikers ----------------------------------------------------------------------------

// A root TaskManager with children Task1 and Task2, and Task1's child Sub.
class Monikers : public ObjectBase {
 protected:
  void SetUp() override {
    // The tree is built after the base's set-up, since NewParent and NewItem need the registered
    // fixture module.
    ObjectBase::SetUp();
    root_ = NewParent();
    task1_ = NewItem(u"Task1");
    task2_ = NewItem(u"Task2");
    sub_ = NewItem(u"Sub");
    ASSERT_EQ(root_->AddChild(task1_.Get()), S_OK);
    ASSERT_EQ(root_->AddChild(task2_.Get()), S_OK);
    ASSERT_EQ(task1_->AddChild(sub_.Get()), S_OK);
  }
  void TearDown() override {
    // The objects are released before the base takes its set-up down. Left to the members'
    // destructors, they would still be alive during the base's TearDown, as a fixture is destroyed
    // only after it.
    sub_.Reset();
    task1_.Reset();
    task2_.Reset();
    root_.Reset();
    ObjectBase::TearDown();
  }

  ComPtr<IZLBindContext> root_, task1_, task2_, sub_;
};

TEST_F(Monikers, ResolveFromEveryForm) {
  struct Case {
    // Plain pointers without a reference of their own; the fixture's members own the objects.
    IZLBindContext* from;
    const char16_t* moniker;
    IZLBindContext* found;  // null: `failure` expected
    HRESULT failure;
  };
  // A leading separator, in either direction, starts at the root, whose name is matched without
  // regard to case; children need the exact case, so "task1" fails. "//Sub" looks through the
  // whole tree, even from Task2, which does not contain it. What follows "machine::" is resolved
  // from the object asked: it works at the root and fails at Task2. An object's own name may head
  // its path, and a separator at the end is ignored.
  const Case cases[] = {
      {task2_.Get(), u"/TaskManager/Task1/Sub", sub_.Get(), S_OK},
      {task2_.Get(), u"\\TaskManager\\Task1\\Sub", sub_.Get(), S_OK},
      {task2_.Get(), u"/taskmanager/Task1/Sub", sub_.Get(), S_OK},
      {root_.Get(), u"Task1/Sub", sub_.Get(), S_OK},
      {root_.Get(), u"TaskManager/Task1", task1_.Get(), S_OK},
      {root_.Get(), u"TaskManager", root_.Get(), S_OK},
      {root_.Get(), u"task1", nullptr, E_INVALIDARG},
      {root_.Get(), u"//Sub", sub_.Get(), S_OK},
      {task2_.Get(), u"//Sub", sub_.Get(), S_OK},
      {sub_.Get(), u"//Nobody", nullptr, E_FAIL},
      {root_.Get(), u"machine::TaskManager/Task1", task1_.Get(), S_OK},
      {task2_.Get(), u"machine::TaskManager/Task1", nullptr, E_INVALIDARG},
      {root_.Get(), u"/", nullptr, E_INVALIDARG},
      {root_.Get(), u"", nullptr, E_INVALIDARG},
      {root_.Get(), u"Task1/", task1_.Get(), S_OK},
      {task1_.Get(), u"Task1//Task2", task2_.Get(), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(NameOf(c.from)) + ": " + Utf8(c.moniker));
    ComPtr<IZLBindContext> found;
    const HRESULT hr = c.from->BindToObject(Bstr(c.moniker).Get(), found.ReleaseAndGetAddressOf());
    // A failed lookup must also leave the pointer null, so that a caller cannot mistake an earlier
    // object for the result.
    if (c.found) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(platform::IsSameObject(found.Get(), c.found));
    } else {
      EXPECT_EQ(hr, c.failure);
      EXPECT_EQ(found, nullptr);
    }
  }
}

TEST_F(Monikers, AnObjectsMonikerResolvesBackToItFromAnywhere) {
  // The moniker lists the names from the root down to the object and begins with a separator, so
  // it gives the same object whichever member of the tree resolves it. FindObject works
  // differently: it searches below the object it is called on, so it fails from Task2 and succeeds
  // from the root.
  Bstr moniker;
  ASSERT_EQ(sub_->get_Moniker(moniker.Out()), S_OK);
  EXPECT_EQ(moniker, u"/TaskManager/Task1/Sub");
  for (IZLBindContext* from : {root_.Get(), task1_.Get(), task2_.Get(), sub_.Get()}) {
    ComPtr<IZLBindContext> found;
    ASSERT_EQ(from->BindToObject(moniker.Get(), found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(platform::IsSameObject(found.Get(), sub_.Get()));
  }
  ComPtr<IZLBindContext> found;
  EXPECT_EQ(task2_->FindObject(u"Sub", found.ReleaseAndGetAddressOf()), E_FAIL);  // not below Task2
  ASSERT_EQ(root_->FindObject(u"Sub", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(platform::IsSameObject(found.Get(), sub_.Get()));
}

TEST_F(Monikers, ANamelessRootRefusesAMonikerOfSeparatorsAtOnce) {
  // The root's name is empty, and so is the part behind a lone separator. The two must not be
  // taken for a match, or the path would seem to name the root. Its own moniker is then just "/",
  // a text that does not resolve back to it, unlike the monikers of named objects.
  ComPtr<IZLBindContext> nameless = NewParent();
  ASSERT_EQ(nameless->put_Name(Bstr(u"").Get()), S_OK);
  ComPtr<IZLBindContext> found;
  EXPECT_EQ(nameless->BindToObject(Bstr(u"/").Get(), found.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(nameless->BindToObject(Bstr(u"\\").Get(), found.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(nameless->FindObject(u"//", found.ReleaseAndGetAddressOf()), E_FAIL);
  Bstr moniker;
  EXPECT_EQ(nameless->get_Moniker(moniker.Out()), S_OK);
  EXPECT_EQ(moniker, u"/");
}

// The bind context's form answers with the executed command alone; the MIME
// type belongs to IKiv2Object's form, which this path never reaches.
TEST_F(Monikers, ACommandSentThroughAMonikerRunsOnTheObjectItNames) {
  // The command classes come from the core module, which the fixture's set-up does not register,
  // so CreateCommand needs this line.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  Bstr moniker;
  ASSERT_EQ(task1_->get_Moniker(moniker.Out()), S_OK);
  ComPtr<IKiv2Object> root;
  ASSERT_EQ(root_->QueryInterface(IID_IKiv2Object, root.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(root->CreateCommand(ZLCACmdMethod, command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(command->put_ElementID(Variant(LONG(0x7000001B))), S_OK);
  const Variant wrapped(static_cast<IDispatch*>(command.Get()));

  // The command is sent to the root but names Task1 by its moniker. The result is the very command
  // that was passed in, and its response holds Task1 under "Properties", which proves that it ran
  // on the named object and not on the root.
  Variant result;
  ASSERT_EQ(root_->ExecuteCommand(moniker.Get(), wrapped, &result), S_OK);
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  EXPECT_TRUE(platform::IsSameObject(result.punkVal, command.Get()));
  Variant properties;
  ASSERT_EQ(command->get_ResponseValue(0, Bstr(u"Properties").Get(), properties.Out()), S_OK);
  ASSERT_EQ(properties.vt, VT_UNKNOWN);
  EXPECT_TRUE(platform::IsSameObject(properties.punkVal, task1_.Get()));

  // When the moniker leads nowhere the call fails and the result stays VT_EMPTY, so a caller is
  // not given a command that did not run.
  Variant untouched;
  EXPECT_EQ(root_->ExecuteCommand(Bstr(u"Task1/Nobody").Get(), wrapped, &untouched), E_INVALIDARG);
  EXPECT_EQ(untouched.vt, VT_EMPTY);
}

// ---- Connection -----------------------------------------------------------------------

// Records the events of the objects it is registered on, as "name:code".
class EventLog {
 public:
  // The callback gets the position of the name in names_ as its instance value and finds the text
  // by it, so an entry shows the name the object had when it was registered. Register the objects
  // before events are raised, as names_ grows here without the lock. The log itself is the
  // callback's context and has to outlive the registrations.
  void Watch(IZLBindContext* object) {
    ComPtr<IZLEventNotify> notify;
    ASSERT_EQ(object->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    names_.push_back(NameOf(object));
    ASSERT_EQ(notify->SetNotifyCallback(this, reinterpret_cast<void*>(&EventLog::Call),
                                        static_cast<LONG_PTR>(names_.size() - 1)),
              S_OK);
  }
  // Gives back a copy made under the lock, so the caller can compare it while further events come
  // in.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  static std::u16string NameOf(IZLBindContext* object) {
    Bstr name;
    object->get_Name(name.Out());
    return std::u16string(name.View());
  }
  // Writes one entry for each event, such as "M:08000001". The colon, eight hex digits and the
  // closing null take 10 of the 16 characters. The lock covers the append, because events may be
  // raised on another thread.
  static void Call(void* self, LONG_PTR instance, UINT code, VARIANT*, void*) {
    auto* log = static_cast<EventLog*>(self);
    char text[16];
    std::snprintf(text, sizeof text, ":%08X", code);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->entries_.push_back(Utf8(log->names_[static_cast<std::size_t>(instance)]) + text);
  }

  std::vector<std::u16string> names_;
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Reads the state through both interfaces of the object and checks that they agree, so each use of
// this helper also guards against the two getters drifting apart.
LONG ObjectState(IZLBindContext* object) {
  ComPtr<IKiv2Object> kiv2;
  object->QueryInterface(IID_IKiv2Object, kiv2.ReleaseAndGetVoidAddressOf());
  Kiv2ObjectState state = static_cast<Kiv2ObjectState>(-1);
  EXPECT_EQ(kiv2->get_State(&state), S_OK);
  LONG bindState = -1;
  EXPECT_EQ(object->get_State(&bindState), S_OK);
  EXPECT_EQ(bindState, static_cast<LONG>(state));
  return state;
}

ComPtr<IKiv2Object> AsObject(IUnknown* object) {
  ComPtr<IKiv2Object> kiv2;
  EXPECT_EQ(object->QueryInterface(IID_IKiv2Object, kiv2.ReleaseAndGetVoidAddressOf()), S_OK);
  return kiv2;
}

// The variables start with values other than the expected ones, such as 7 for the debug flags and
// "stale" for the link, so that a getter that writes nothing fails the check.
TEST_F(ObjectBase, AFreshObjectIsDisconnectedEnabledAndUnlinked) {
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  Kiv2ObjectState state = Kiv2StateConnected;
  VARIANT_BOOL enabled = 0;
  VARIANT_BOOL persist = -1;
  UINT debug = 7;
  Bstr link(u"stale");
  EXPECT_EQ(object->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);
  EXPECT_EQ(object->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(object->get_Persist(&persist), S_OK);
  EXPECT_EQ(persist, VARIANT_FALSE);
  EXPECT_EQ(object->get_DebugFlags(&debug), S_OK);
  EXPECT_EQ(debug, 0u);
  EXPECT_EQ(object->get_LinkSource(link.Out()), S_OK);
  EXPECT_TRUE(link.IsNull());

  // The value is kept as it was given: 1 reads back as 1 and is not turned into VARIANT_TRUE,
  // which is -1. Code that tests the property has to compare with zero.
  EXPECT_EQ(object->put_Enabled(1), S_OK);
  object->get_Enabled(&enabled);
  EXPECT_EQ(enabled, 1);
  // The error pointer is optional. When it is given, success writes 0 over the 5 it held.
  EXPECT_EQ(object->Connect(nullptr), S_OK);
  LONG error = 5;
  EXPECT_EQ(object->Connect(&error), S_OK);
  EXPECT_EQ(error, 0);
  object->get_State(&state);
  EXPECT_EQ(state, Kiv2StateConnected);
  // The refused call leaves the cookie at 3, so after E_NOTIMPL the caller still has its own value
  // there.
  LONG cookie = 3;
  EXPECT_EQ(object->AdviseQuery(nullptr, &cookie), E_NOTIMPL);
  EXPECT_EQ(cookie, 3);
  EXPECT_EQ(object->UnadviseQuery(0), E_NOTIMPL);
  EXPECT_EQ(object->get_State(static_cast<Kiv2ObjectState*>(nullptr)), E_POINTER);
}

TEST_F(ObjectBase, ConnectAnnouncesBeforeTheChildrenAndDisconnectAfterThem) {
  // A chain of three, root, M and L, each watched by the log. With one child per level the order
  // of the events depends on depth alone and not on the name map.
  ComPtr<IZLBindContext> root = NewParent();
  ComPtr<IZLBindContext> middle = NewItem(u"M");
  ComPtr<IZLBindContext> leaf = NewItem(u"L");
  ASSERT_EQ(root->AddChild(middle.Get()), S_OK);
  ASSERT_EQ(middle->AddChild(leaf.Get()), S_OK);
  EventLog log;
  for (IZLBindContext* object : {root.Get(), middle.Get(), leaf.Get()}) log.Watch(object);

  // A second sink that queues: it sees the root's two codes in order.
  HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(signal, nullptr);
  ComPtr<IZLEventNotifyEx> queued =
      As<IZLEventNotifyEx>(root.Get(), IID_IZLEventNotifyEx);
  ULONG cookie = 0;
  ASSERT_EQ(queued->SetNotifyEventEx(signal, &cookie), S_OK);

  // Connecting runs from the root down and each object announces itself before its children do.
  // Disconnecting is the mirror image: L first, the root last. A sink on the parent can thus rely
  // on the children being down when the parent reports its own disconnect.
  ComPtr<IKiv2Object> object = AsObject(root.Get());
  ASSERT_EQ(object->Connect(nullptr), S_OK);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"TaskManager:08000001", "M:08000001",
                                                      "L:08000001"}));
  for (IZLBindContext* each : {root.Get(), middle.Get(), leaf.Get()})
    EXPECT_EQ(ObjectState(each), Kiv2StateConnected);

  log.Clear();
  ASSERT_EQ(object->Disconnect(), S_OK);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"L:08000002", "M:08000002",
                                                      "TaskManager:08000002"}));
  for (IZLBindContext* each : {root.Get(), middle.Get(), leaf.Get()})
    EXPECT_EQ(ObjectState(each), Kiv2StateNone);

  // Empties the queue until GetEventEx answers something other than S_OK. The sink was set on the
  // root alone, so it holds just the root's two codes and none of the children's.
  std::vector<UINT> codes;
  UINT code = 0;
  while (queued->GetEventEx(cookie, &code, nullptr, nullptr) == S_OK) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<UINT>{ZL_EVENT_CONNECTED, ZL_EVENT_DISCONNECTED}));
  queued->ClearNotifyEx(cookie);
  CloseHandle(signal);

  // The Part's own rules: twice connected is announced twice, a disconnect
  // of a disconnected object is announced too, and a child added to a
  // connected parent stays as it is.
  log.Clear();
  // Connects a root that is already disconnected and then connects it a second time while
  // connected; both calls are announced, so a sink cannot take the number of events for the number
  // of changes.
  object->Connect(nullptr);
  object->Connect(nullptr);
  ComPtr<IZLBindContext> late = NewItem(u"Late");
  ASSERT_EQ(root->AddChild(late.Get()), S_OK);
  EXPECT_EQ(ObjectState(late.Get()), Kiv2StateNone);
  const std::vector<std::string> twice = log.Entries();
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "TaskManager:08000001"), 2);
  log.Clear();
  // The leaf is still connected from the two calls above, so the first call changes its state and
  // the second finds it disconnected. Both are announced, and neither reaches M or the root,
  // because a disconnect goes downwards.
  AsObject(leaf.Get())->Disconnect();
  AsObject(leaf.Get())->Disconnect();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"L:08000002", "L:08000002"}));
  object->Disconnect();
}

// A child's failure is its own: the walk goes on and the parent connects.
TEST_F(ObjectBase, AChildThatCannotConnectLeavesItsParentAndSiblingsConnected) {
  // The faulty item is first connected by itself to show what it reports, E_FAIL with the error 1.
  // The same child under a parent must then not change the parent's result.
  ComPtr<IZLBindContext> root = NewParent();
  ComPtr<IZLBindContext> broken = New(CLSID_FixtureFaultyItem);
  ASSERT_EQ(broken->put_Name(Bstr(u"Broken").Get()), S_OK);
  ComPtr<IZLBindContext> first = NewItem(u"A");
  ComPtr<IZLBindContext> last = NewItem(u"Z");
  for (IZLBindContext* child : {first.Get(), broken.Get(), last.Get()})
    ASSERT_EQ(root->AddChild(child), S_OK);
  LONG error = 0;
  EXPECT_EQ(AsObject(broken.Get())->Connect(&error), E_FAIL);
  EXPECT_EQ(error, 1);

  // Starts at 5 so that the 0 has to be written. The child's error of 1 does not travel up: the
  // caller sees success, and the broken child can be found only by its own state.
  error = 5;
  ASSERT_EQ(AsObject(root.Get())->Connect(&error), S_OK);
  EXPECT_EQ(error, 0);
  for (IZLBindContext* each : {root.Get(), first.Get(), last.Get()})
    EXPECT_EQ(ObjectState(each), Kiv2StateConnected);
  EXPECT_EQ(ObjectState(broken.Get()), Kiv2StateNone);

  // The disconnect goes over the whole family, including the child that never got connected, and
  // still succeeds.
  ASSERT_EQ(AsObject(root.Get())->Disconnect(), S_OK);
  for (IZLBindContext* each : {root.Get(), first.Get(), broken.Get(), last.Get()})
    EXPECT_EQ(ObjectState(each), Kiv2StateNone);
}

TEST_F(ObjectBase, ResolveLinkFollowsTheLinkSourceThenTheParents) {
  // Without a link source the question passes to the parent, and an object without a parent
  // resolves to itself. Task1 therefore gives the root at first. Once the root links to Task2,
  // Task1 gives Task2 through its parent's link, although nothing in Task1 has changed.
  ComPtr<IZLBindContext> root = NewParent();
  ComPtr<IZLBindContext> task1 = NewItem(u"Task1");
  ComPtr<IZLBindContext> task2 = NewItem(u"Task2");
  ASSERT_EQ(root->AddChild(task1.Get()), S_OK);
  ASSERT_EQ(root->AddChild(task2.Get()), S_OK);
  ComPtr<IKiv2Object> resolved;
  ASSERT_EQ(AsObject(root.Get())->ResolveLink(resolved.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(platform::IsSameObject(resolved.Get(), root.Get()));
  ASSERT_EQ(AsObject(task1.Get())->ResolveLink(resolved.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(platform::IsSameObject(resolved.Get(), root.Get()));

  ASSERT_EQ(AsObject(root.Get())->put_LinkSource(Bstr(u"/TaskManager/Task2").Get()), S_OK);
  ASSERT_EQ(AsObject(task1.Get())->ResolveLink(resolved.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(platform::IsSameObject(resolved.Get(), task2.Get()));

  // A link source of its own is used before the parents' links. When it leads nowhere the call
  // fails with a null result and does not fall back on the root's link, which would still resolve.
  ASSERT_EQ(AsObject(task1.Get())->put_LinkSource(Bstr(u"Nobody").Get()), S_OK);
  EXPECT_EQ(AsObject(task1.Get())->ResolveLink(resolved.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(resolved, nullptr);
  EXPECT_EQ(AsObject(task1.Get())->ResolveLink(nullptr), E_POINTER);
  Bstr link;
  ASSERT_EQ(AsObject(task1.Get())->get_LinkSource(link.Out()), S_OK);
  EXPECT_EQ(link, u"Nobody");
  // A null text takes the link away again and reads back as null, not as an empty string.
  ASSERT_EQ(AsObject(task1.Get())->put_LinkSource(nullptr), S_OK);
  ASSERT_EQ(AsObject(task1.Get())->get_LinkSource(link.Out()), S_OK);
  EXPECT_TRUE(link.IsNull());
}

// Both pairs would deadlock if a lock were taken against the tree's order.
TEST_F(ObjectBase, LinksAndEventsRunBesideConnectionsWithoutDeadlock) {
  // The leaf's link leads up to the root and down again to M, while Connect and Disconnect run
  // from the root downwards. The linker and the connector therefore meet on the same objects from
  // opposite ends.
  ComPtr<IZLBindContext> root = NewParent();
  ComPtr<IZLBindContext> middle = NewItem(u"M");
  ComPtr<IZLBindContext> leaf = NewItem(u"L");
  ASSERT_EQ(root->AddChild(middle.Get()), S_OK);
  ASSERT_EQ(middle->AddChild(leaf.Get()), S_OK);
  ASSERT_EQ(AsObject(leaf.Get())->put_LinkSource(Bstr(u"/TaskManager/M").Get()), S_OK);

  // The callback asks the object that raises the event for its name. That needs the object's lock,
  // so an object that kept the lock while calling its sinks would block here.
  struct NameReader {
    IZLBindContext* object;
    std::atomic<int> calls{0};
    static void Call(void* self, LONG_PTR, UINT, VARIANT*, void*) {
      auto* reader = static_cast<NameReader*>(self);
      Bstr name;
      reader->object->get_Name(name.Out());
      ++reader->calls;
    }
  } reader{middle.Get()};
  ASSERT_EQ(As<IZLEventNotify>(middle.Get(), IID_IZLEventNotify)
                ->SetNotifyCallback(&reader, reinterpret_cast<void*>(&NameReader::Call), 0),
            S_OK);

  auto linker = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      ComPtr<IKiv2Object> resolved;
      AsObject(leaf.Get())->ResolveLink(resolved.ReleaseAndGetAddressOf());
    }
  });
  auto raiser = std::async(std::launch::async, [&] {
    ComPtr<IZLEventNotify> notify = As<IZLEventNotify>(middle.Get(), IID_IZLEventNotify);
    for (int i = 0; i < 2000; ++i) notify->RaiseEvent(0x0A000001, nullptr, nullptr);
  });
  auto connector = std::async(std::launch::async, [&] {
    ComPtr<IKiv2Object> object = AsObject(root.Get());
    for (int i = 0; i < 1000; ++i) {
      object->Connect(nullptr);
      object->Disconnect();
    }
  });
  // Each job gets 30 seconds. A stuck one ends the process directly, as the destructors of the
  // futures would otherwise wait for it without end.
  const auto deadline = std::chrono::seconds(30);
  for (auto* job : {&linker, &raiser, &connector}) {
    if (job->wait_for(deadline) != std::future_status::ready) {
      std::fputs("links, events and connections deadlocked\n", stderr);
      std::_Exit(1);
    }
  }
  // The raiser alone accounts for 2000 calls; the events of the connections come on top, so only a
  // lower bound can be checked. The registration is then cleared because the reader is a local of
  // this test.
  EXPECT_GE(reader.calls.load(), 2000);
  As<IZLEventNotify>(middle.Get(), IID_IZLEventNotify)->ClearNotify();
}

// A child's disconnect clears its subscription to its parent's events, which
// waits for the subscription's callback under way on another thread; that
// callback takes the parent's lock. The parent disconnects its children with
// its lock released, so the callback ends and the clear returns.
TEST_F(ObjectBase, AChildsClearWaitsForACallbackThatTakesTheParentsLock) {
  ComPtr<IZLBindContext> root;
  ComPtr<IZLBindContext> first;
  ComPtr<IZLBindContext> subscriber;
  // Children go in the order of their names' hashes: the names are chosen
  // so that the plain item comes first.
  for (const auto& [firstName, subscriberName] : {std::pair{u"A", u"B"}, std::pair{u"B", u"A"}}) {
    // At most two tries. The order depends on the names, so if the subscriber comes first with the
    // pair A and B, swapping the names between the two objects puts the plain item first. Each try
    // builds a new tree, so nothing is left over from the one before.
    root = NewParent();
    first = NewItem(firstName);
    subscriber = New(CLSID_FixtureSubscriberItem);
    ASSERT_EQ(subscriber->put_Name(Bstr(subscriberName).Get()), S_OK);
    ASSERT_EQ(root->AddChild(first.Get()), S_OK);
    ASSERT_EQ(root->AddChild(subscriber.Get()), S_OK);
    ComPtr<IZLBindContext> head;
    ASSERT_EQ(root->get_FirstChild(head.ReleaseAndGetAddressOf()), S_OK);
    if (platform::IsSameObject(head.Get(), first.Get())) break;
  }
  ComPtr<IZLBindContext> head;
  // Checked again after the loop, because the loop also ends when neither try gave the wanted
  // order.
  ASSERT_EQ(root->get_FirstChild(head.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(platform::IsSameObject(head.Get(), first.Get()));
  ASSERT_EQ(AsObject(root.Get())->Connect(nullptr), S_OK);

  // The first child's disconnect (on this thread, before the subscriber's)
  // lets the callback go on to the parent's lock.
  const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is a manual-reset one and stays set, so it does not matter whether the callback is
  // already waiting when the first child's disconnect sets it.
  ASSERT_TRUE(go);
  struct Opener {
    HANDLE go;
    static void Call(void* self, LONG_PTR, UINT code, VARIANT*, void*) {
      if (code == ZL_EVENT_DISCONNECTED) SetEvent(static_cast<Opener*>(self)->go);
    }
  } opener{go};
  ASSERT_EQ(As<IZLEventNotify>(first.Get(), IID_IZLEventNotify)
                ->SetNotifyCallback(&opener, reinterpret_cast<void*>(&Opener::Call), 0),
            S_OK);

  ComPtr<IFixtureTaskManager> manager =
      As<IFixtureTaskManager>(root.Get(), IID_IFixtureTaskManager);
  std::thread raiser([&] {
    // The event handle travels to the subscriber's callback as a 64-bit number inside the VARIANT.
    // The raise runs on a thread of its own, since the callback waits inside it until `go` is set.
    Variant handle;
    handle.vt = VT_I8;
    handle.llVal = static_cast<LONGLONG>(reinterpret_cast<intptr_t>(go));
    As<IZLEventNotify>(root.Get(), IID_IZLEventNotify)
        ->RaiseEvent(CFixtureSubscriberItem::kWaitEvent, &handle, nullptr);
  });
  // The callback is under way (it pinged the parent) before the disconnect.
  LONG pings = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The comma expression reads the count afresh in each round and then compares it. The limit of
  // ten seconds turns a callback that does not start into a failed check instead of an endless
  // loop.
  while ((manager->get_Pings(&pings), pings) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(pings, 1);
  {
    // Below the clear's own bound: the callback ends, it is not given up.
    DeadlockWatch watch("a child's clear waiting for a callback on its parent's lock",
                        std::chrono::seconds(5));
    // The steps interlock: the first child's disconnect sets `go`, the waiting callback goes on to
    // the parent's lock, and the subscriber's disconnect waits for that callback to end. This
    // works only if the parent does not hold its lock during the walk over its children.
    EXPECT_EQ(AsObject(root.Get())->Disconnect(), S_OK);
    raiser.join();
  }
  for (IZLBindContext* each : {root.Get(), first.Get(), subscriber.Get()})
    EXPECT_EQ(ObjectState(each), Kiv2StateNone);
  // Both `opener` and the event handle end with this test, so the registration that refers to them
  // is removed first.
  As<IZLEventNotify>(first.Get(), IID_IZLEventNotify)->ClearNotify();
  CloseHandle(go);
}

// ---- Files and forms ------------------------------------------------------------------------

TEST_F(ObjectBase, AnObjectSavesItselfAsAnXmlFileAndLoadsBack) {
  // Follows the current file name through the steps. Before any save it is empty. Saving with
  // FALSE writes the file but leaves the name empty, as for a copy; saving with TRUE makes the
  // path the object's current one. GetCurFile hands out a string that the caller frees each time.
  platform::test::TempDir temp;
  const std::u16string path = (temp.path() / "tasks.xtmgr").u16string();
  ComPtr<IZLBindContext> parent = NewFamily();
  ComPtr<IPersistFile> file = As<IPersistFile>(parent.Get(), IID_IPersistFile);
  LPOLESTR current = nullptr;
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string_view(current), u"");
  CoTaskMemFree(current);

  ASSERT_EQ(file->Save(path.c_str(), FALSE), S_OK);
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string_view(current), u"");
  CoTaskMemFree(current);
  ASSERT_EQ(file->Save(path.c_str(), TRUE), S_OK);
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string_view(current), path);
  CoTaskMemFree(current);

  // Looks at the file as bytes, so the line ends are seen as written: CR LF followed by two spaces
  // of indentation.
  std::ifstream saved(temp.path() / "tasks.xtmgr", std::ios::binary);
  std::stringstream content;
  content << saved.rdbuf();
  const std::string text = content.str();
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u);
  EXPECT_NE(text.find("<TaskManager"), std::string::npos);
  EXPECT_NE(text.find("clsid=\"" + Utf8(platform::GuidToString(CLSID_FixtureTaskManager)) + "\""),
            std::string::npos);
  EXPECT_NE(text.find("\r\n  <Objects"), std::string::npos);  // pretty-printed

  // The loaded object is compared through the stream form, which holds the identifiers and orders
  // as well as the names. Loading also makes the path the current file, just as saving with TRUE
  // does.
  ComPtr<IZLBindContext> loaded = NewParent();
  ComPtr<IPersistFile> loadedFile = As<IPersistFile>(loaded.Get(), IID_IPersistFile);
  ASSERT_EQ(loadedFile->Load(path.c_str(), 0), S_OK);
  EXPECT_EQ(ChildNames(loaded.Get()), ChildNames(parent.Get()));
  EXPECT_EQ(StreamBytes(loaded.Get()), StreamBytes(parent.Get()));
  ASSERT_EQ(loadedFile->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string_view(current), path);
  CoTaskMemFree(current);

  // A missing file and a null path give the same code, so the code alone does not tell a caller
  // which of the two it was.
  const std::u16string missing = (temp.path() / "missing.xtmgr").u16string();
  EXPECT_EQ(loadedFile->Load(missing.c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(loadedFile->Load(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(loadedFile->Save(nullptr, TRUE), E_INVALIDARG);
  EXPECT_EQ(loadedFile->SaveCompleted(path.c_str()), E_NOTIMPL);
  // A changed order still leaves IsDirty at S_FALSE, so the file interface does not tell whether
  // there is something to save.
  loaded->put_Order(9);
  EXPECT_EQ(loadedFile->IsDirty(), S_FALSE);
}

TEST_F(ObjectBase, TheManagerFormIsAnEventSourceWithoutAFileType) {
  // The class names its event interface through IProvideClassInfo2, and the container must have a
  // connection point for just that interface. A sink that asks the object for its default source,
  // as a generic host does, then finds where to connect.
  ComPtr<IZLBindContext> manager = New(CLSID_FixtureDriverManager);
  ComPtr<IProvideClassInfo2> info = As<IProvideClassInfo2>(manager.Get(), IID_IProvideClassInfo2);
  GUID source{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, DIID__IFixtureManagerEvents);
  ComPtr<IConnectionPointContainer> container =
      As<IConnectionPointContainer>(manager.Get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IFixtureManagerEvents,
                                           point.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_NE(point, nullptr);

  // The driver form (the child class) is no event source; neither has a file type.
  ComPtr<IZLBindContext> driver = NewItem(u"d");
  ComPtr<IUnknown> none;
  EXPECT_EQ(driver->QueryInterface(IID_IConnectionPointContainer, none.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
  for (IZLBindContext* object : {manager.Get(), driver.Get()}) {
    ComPtr<IZLFileType> type = As<IZLFileType>(object, IID_IZLFileType);
    // Both objects have the interface but no pattern. The out string must come back null with
    // E_NOTIMPL, while a null pointer is told apart by E_POINTER.
    Bstr out(u"stale");
    EXPECT_EQ(type->GetFilePattern(out.Out()), E_NOTIMPL);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(type->GetFilePattern(nullptr), E_POINTER);
  }

  // Its children live in "Drivers".
  ASSERT_EQ(manager->AddChild(NewItem(u"Feed").Get()), S_OK);
  EXPECT_NE(SaveXml(manager.Get()).find(u"<Drivers xmlns=\"\"><Item Name=\"Feed\""),
            std::u16string::npos);
}

TEST_F(ObjectBase, CommandsAreCreatedFromTheMessageModelAndRaisedToSinks) {
  // Commands are classes of the core module, so it has to be registered before the first
  // CreateCommand.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  ComPtr<IZLCACommand> command;
  // 100 is cast into the type, and the command must give it back unchanged: the object passes the
  // type on without checking it against the named ones.
  ASSERT_EQ(object->CreateCommand(static_cast<ZLCACommandType>(100), command.ReleaseAndGetAddressOf()),
            S_OK);
  ZLCACommandType type = ZLCACmdQuery;
  ASSERT_EQ(command->get_CommandType(&type), S_OK);
  EXPECT_EQ(type, 100);
  ComPtr<IZLCACommand> query;
  ASSERT_EQ(object->CreateQuery(query.ReleaseAndGetAddressOf()), S_OK);
  query->get_CommandType(&type);
  EXPECT_EQ(type, ZLCACmdQuery);
  EXPECT_EQ(object->CreateCommand(ZLCACmdQuery, nullptr), E_POINTER);
  ComPtr<IZLCASchema> schema;
  EXPECT_EQ(object->GetSchema(command.Get(), schema.ReleaseAndGetAddressOf()), E_NOTIMPL);
  // The three calls leave out one pointer each, and each is refused with E_POINTER. Helpers that
  // do not care for the MIME type or the result must therefore still pass both.
  Bstr mime;
  Variant result;
  EXPECT_EQ(object->ExecuteCommand(nullptr, mime.Out(), &result), E_POINTER);
  EXPECT_EQ(object->ExecuteCommand(command.Get(), nullptr, &result), E_POINTER);
  EXPECT_EQ(object->ExecuteCommand(command.Get(), mime.Out(), nullptr), E_POINTER);

  // Without a sink the raise succeeds and does nothing; the second raise below goes to a
  // registered one.
  EXPECT_EQ(object->RaiseCommand(command.Get()), S_OK);
  // Keeps each code it gets and checks that the parameter is a VT_DISPATCH holding the same
  // command object, not a copy. The registration holds a pointer to this local, so it is cleared
  // before the test ends.
  struct Probe {
    std::vector<UINT> codes;
    bool sameCommand = false;
    IZLCACommand* expected = nullptr;
    static void Call(void* self, LONG_PTR, UINT code, VARIANT* param, void*) {
      auto* probe = static_cast<Probe*>(self);
      probe->codes.push_back(code);
      probe->sameCommand = param && param->vt == VT_DISPATCH &&
                           platform::IsSameObject(param->pdispVal, probe->expected);
    }
  } probe{{}, false, command.Get()};
  ASSERT_EQ(As<IZLEventNotify>(object.Get(), IID_IZLEventNotify)
                ->SetNotifyCallback(&probe, reinterpret_cast<void*>(&Probe::Call), 0),
            S_OK);
  EXPECT_EQ(object->RaiseCommand(command.Get()), S_OK);
  EXPECT_EQ(probe.codes, std::vector<UINT>{ZL_EVENT_COMMAND});
  EXPECT_TRUE(probe.sameCommand);
  As<IZLEventNotify>(object.Get(), IID_IZLEventNotify)->ClearNotify();
}

}  // namespace

namespace {

// A map in the table class's shape, with edit values after a parameter, a
// method entry numbered 0 that has a name, and a parameterless method.
std::vector<MethodMapEntry> WalkerMap() {
  // The tests refer to the entries by index: 0 SetValue, 1 Column, 2 and 3 its edit values, 4 Row,
  // 5 Value, 6 Zero, 7 Bare, 8 the terminator and 9 an entry behind the end. Inserting a row
  // shifts these numbers. The number is the dispatch identifier in a method entry and the variant
  // type in a parameter entry.
  const Variant editor(u"{21DADCA0-2703-480D-8B44-1BD6A929FC10}");
  std::vector<MethodMapEntry> map;
  auto add = [&map](std::u16string name, std::int32_t number, std::uint8_t kind,
                    const Variant& value = Variant()) {
    MethodMapEntry e;
    e.name = std::move(name);
    e.number = number;
    e.kind = kind;
    e.value = value;
    map.push_back(std::move(e));
  };
  add(u"SetValue", 0x130D, MethodMapEntry::kMethod);
  add(u"Column", VT_VARIANT, MethodMapEntry::kParameter, editor);
  add(u"First", 0, MethodMapEntry::kEditValue, Variant(INT(1)));
  add(u"Last", 0, MethodMapEntry::kEditValue, Variant(INT(2)));
  add(u"Row", VT_UI4, MethodMapEntry::kParameter, editor);
  add(u"Value", VT_VARIANT, MethodMapEntry::kParameter, editor);
  add(u"Zero", 0, MethodMapEntry::kMethod);
  add(u"Bare", 7, MethodMapEntry::kMethod);
  // The terminator is an entry with neither a name nor a number. "Zero" above shares the number 0
  // but has a name, so it must not end a lookup.
  add(u"", 0, MethodMapEntry::kMethod);
  add(u"AfterEnd", 99, MethodMapEntry::kMethod);
  return map;
}

}  // namespace

// Looks for entries on both sides of the terminator: "Bare" just before it is found, "AfterEnd"
// with the number 99 is not. The type VT_UI4 is the number of the Row parameter and must not be
// found as a method's identifier. The results are compared as pointers into the map, so the map
// has to stay alive and unchanged meanwhile.
TEST(MethodMap, LookupsStopAtTheTerminatorAndMatchExactly) {
  const auto map = WalkerMap();
  const MethodMapEntry* m = map.data();
  EXPECT_TRUE(map[8].IsTerminator());
  EXPECT_FALSE(map[6].IsTerminator());

  struct { std::int32_t dispId; const MethodMapEntry* expected; } byId[] = {
      {0x130D, &m[0]}, {0, &m[6]}, {7, &m[7]}, {99, nullptr}, {VT_UI4, nullptr}};
  for (const auto& row : byId) EXPECT_EQ(FindMethodByDispId(m, row.dispId), row.expected) << row.dispId;

  struct { std::u16string_view name; const MethodMapEntry* expected; } byName[] = {
      {u"SetValue", &m[0]}, {u"setvalue", nullptr}, {u"Zero", &m[6]},
      {u"Row", nullptr}, {u"AfterEnd", nullptr}, {u"", nullptr}};
  for (const auto& row : byName)
    EXPECT_EQ(FindMethodByName(m, row.name), row.expected) << platform::Utf16ToUtf8(row.name);

  EXPECT_EQ(FindMethodByDispId(nullptr, 1), nullptr);
  EXPECT_EQ(FindMethodByName(nullptr, u"SetValue"), nullptr);
}

// From SetValue the walk goes to Column, steps over First and Last, and gives Row and Value. The
// method entry Zero behind them ends it. The single checks below cover the starting points from
// which there is nothing to walk; each gives null, so a caller's loop simply does not run.
TEST(MethodMap, ParametersAreWalkedPastEditValuesUpToTheNextMethod) {
  const auto map = WalkerMap();
  const MethodMapEntry* m = map.data();
  std::vector<std::u16string> names;
  for (const MethodMapEntry* p = GetFirstMethodParam(&m[0]); p; p = GetNextMethodParam(p))
    names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Column", u"Row", u"Value"}));

  EXPECT_EQ(GetFirstMethodParam(&m[7]), nullptr);  // followed by the terminator
  EXPECT_EQ(GetFirstMethodParam(&m[6]), nullptr);  // followed by a method
  EXPECT_EQ(GetFirstMethodParam(&m[8]), nullptr);  // the terminator itself
  EXPECT_EQ(GetFirstMethodParam(&m[1]), nullptr);  // not a method entry
  EXPECT_EQ(GetNextMethodParam(&m[0]), nullptr);   // not a parameter entry
  EXPECT_EQ(GetNextMethodParam(&m[2]), nullptr);   // an edit value
  EXPECT_EQ(GetFirstMethodParam(nullptr), nullptr);
  EXPECT_EQ(GetNextMethodParam(nullptr), nullptr);
  EXPECT_EQ(m[0].category, 0);
}

namespace {

// Adds the core module to the fixture, as the commands, parameters and responses are its classes.
// The helpers build a command, run it and read back its answer.
class ObjectCommands : public ObjectBase {
 protected:
  void SetUp() override {
    ObjectBase::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  }

  // The identifier is passed as a VARIANT so that a test can select the method by a number or by a
  // text such as "12".
  static ComPtr<IZLCACommand> NewCommand(IKiv2Object* object, const Variant& id) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(object->CreateCommand(ZLCACmdMethod, command.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(command->put_ElementID(id), S_OK);
    return command;
  }

  // Setting the value by name creates the parameter; it is then fetched by the same name to
  // receive its identifier. An identifier of 0 leaves the name to decide which property is meant.
  // An ASSERT here leaves only this helper, not the test that called it.
  static void AddParam(IZLCACommand* command, std::u16string_view name, const Variant& value,
                       LONG id = 0) {
    ASSERT_EQ(command->put_ParamValue(0, Bstr(name).Get(), value), S_OK);
    ComPtr<IZLCAParameter> param;
    ASSERT_EQ(command->get_Param(0, Bstr(name).Get(), param.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(param->put_ElementID(Variant(id)), S_OK);
  }

  struct Answer {
    std::u16string name;
    Variant value;
    Variant id;
  };
  // Copies name, value and identifier of each answer in the response's order, so the result stays
  // usable when the command is gone. The command must have a response and values; a command made
  // while responses cannot be created must not be passed here.
  static std::vector<Answer> ResponseOf(IZLCACommand* command) {
    std::vector<Answer> answers;
    ComPtr<IZLCAResponse> response;
    command->get_Response(response.ReleaseAndGetAddressOf());
    ComPtr<IZLCAValues> values;
    response->get_Values(values.ReleaseAndGetAddressOf());
    LONG count = 0;
    values->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLCAValue> value;
      values->get_ValueByIndex(i, value.ReleaseAndGetAddressOf());
      Answer answer;
      Bstr name;
      value->get_Name(name.Out());
      answer.name = name.Get() ? std::u16string(name.Get()) : std::u16string();
      value->get_Value(answer.value.Out());
      value->get_ElementID(answer.id.Out());
      answers.push_back(std::move(answer));
    }
    return answers;
  }

  // ExecuteCommand refuses null out pointers, so locals take the place of the ones a test does not
  // ask for.
  static HRESULT Execute(IKiv2Object* object, IZLCACommand* command, Bstr* mime = nullptr,
                         Variant* result = nullptr) {
    Bstr ownMime;
    Variant ownResult;
    return object->ExecuteCommand(command, (mime ? mime : &ownMime)->Out(),
                                  result ? result : &ownResult);
  }
};

}  // namespace

TEST_F(ObjectCommands, GetPropertiesAnswersTheCommandWithOnlyTheObjectInItsResponse) {
  // Two values are put into the response beforehand. Exactly one answer afterwards shows that the
  // response is emptied before "Properties" goes in. That value is the object itself, not a copy
  // of its state, and the result is the command that was sent.
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(LONG(0x7000001B)));
  ASSERT_EQ(command->put_ResponseValue(0, Bstr(u"Old1").Get(), Variant(INT(1))), S_OK);
  ASSERT_EQ(command->put_ResponseValue(0, Bstr(u"Old2").Get(), Variant(INT(2))), S_OK);
  Bstr mime;
  Variant result;
  ASSERT_EQ(Execute(object.Get(), command.Get(), &mime, &result), S_OK);
  EXPECT_EQ(std::u16string(mime.Get()), u"application/zlca-message");
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  EXPECT_TRUE(platform::IsSameObject(result.punkVal, command.Get()));
  const auto answers = ResponseOf(command.Get());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].name, u"Properties");
  ASSERT_EQ(answers[0].value.vt, VT_UNKNOWN);
  EXPECT_TRUE(platform::IsSameObject(answers[0].value.punkVal, object.Get()));
}

TEST_F(ObjectCommands, GetPropertyValuesAddsOneValuePerReadableParameter) {
  // The first parameter names its property by identifier, the second has the identifier 0 and is
  // found by name, and the third does not exist. The unknown one is left out without failing the
  // command, so three questions give two answers. Answers follow the order of the parameters and
  // carry the identifier that was asked with, which is 0 for "Name".
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(LONG(0x7000001D)));
  AddParam(command.Get(), u"Order", Variant(), 0x70000003);
  AddParam(command.Get(), u"Name", Variant(), 0);
  AddParam(command.Get(), u"NoSuchProperty", Variant(), 0);
  ASSERT_EQ(Execute(object.Get(), command.Get()), S_OK);
  const auto answers = ResponseOf(command.Get());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].name, u"Order");
  EXPECT_EQ(answers[0].value.vt, VT_I4);
  EXPECT_EQ(answers[0].value.lVal, -1);
  EXPECT_EQ(answers[0].id.vt, VT_I4);
  EXPECT_EQ(answers[0].id.lVal, 0x70000003);
  EXPECT_EQ(answers[1].name, u"Name");
  ASSERT_EQ(answers[1].value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(answers[1].value.bstrVal), u"TaskManager");
  EXPECT_EQ(answers[1].id.lVal, 0);
}

TEST_F(ObjectCommands, SetPropertyValuesPutsByIdentifierOrName) {
  // An identifier wins over the name: the parameter called "Whatever" carries 0x70000003, the
  // identifier of Order, and so sets the order to 7. With the identifier 0 the name decides, and
  // an unknown name is passed over while the command still succeeds.
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(LONG(0x7000001E)));
  AddParam(command.Get(), u"Name", Variant(u"Renamed"), 0);
  AddParam(command.Get(), u"Whatever", Variant(INT(7)), 0x70000003);
  AddParam(command.Get(), u"NoSuchProperty", Variant(INT(1)), 0);
  ASSERT_EQ(Execute(object.Get(), command.Get()), S_OK);
  ComPtr<IZLBindContext> context = As<IZLBindContext>(object.Get(), IID_IZLBindContext);
  EXPECT_EQ(NameOf(context.Get()), u"Renamed");
  LONG order = 0;
  context->get_Order(&order);
  EXPECT_EQ(order, 7);
}

TEST_F(ObjectCommands, SetPropertiesTakesTheStateOfAnObjectOfItsOwnClassOnly) {
  // The source has children, a name and an order that differ from a fresh parent's, so each of
  // them can be seen to arrive in the target.
  ComPtr<IZLBindContext> source = NewFamily();
  source->put_Name(Bstr(u"Source").Get());
  source->put_Order(5);

  // Each value comes from a function and is made when its case runs. In the second case the
  // VARIANT is the only holder of the item once the function has returned.
  struct Case {
    const char* what;
    std::u16string name;
    std::function<Variant()> value;
    HRESULT expected;
  } cases[] = {
      {"lower-case name", u"properties", [&] { return Variant(static_cast<IUnknown*>(source.Get())); },
       E_INVALIDARG},
      {"another class", u"Properties",
       [&] {
         ComPtr<IZLBindContext> item = NewItem(u"Stranger");
         return Variant(static_cast<IUnknown*>(item.Get()));
       },
       E_INVALIDARG},
      {"no object", u"Properties", [] { return Variant(u"text"); }, E_INVALIDARG},
      {"null object", u"Properties", [] { return Variant(static_cast<IUnknown*>(nullptr)); },
       E_INVALIDARG},
  };
  // A refused command must leave the target as it was. The name and the empty list of children are
  // checked, since a copy that failed halfway would show there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IZLBindContext> target = NewParent();
    ComPtr<IKiv2Object> object = AsObject(target.Get());
    ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(LONG(0x7000001C)));
    AddParam(command.Get(), c.name, c.value());
    EXPECT_EQ(Execute(object.Get(), command.Get()), c.expected);
    EXPECT_EQ(NameOf(target.Get()), u"TaskManager");
    EXPECT_TRUE(ChildNames(target.Get()).empty());
  }

  // The accepted case takes over the whole state: name, order, children and also the identifier,
  // so source and target have the same ID afterwards.
  ComPtr<IZLBindContext> target = NewParent();
  ComPtr<IKiv2Object> object = AsObject(target.Get());
  ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(LONG(0x7000001C)));
  AddParam(command.Get(), u"Properties", Variant(static_cast<IUnknown*>(source.Get())));
  ASSERT_EQ(Execute(object.Get(), command.Get()), S_OK);
  EXPECT_EQ(NameOf(target.Get()), u"Source");
  LONG order = 0;
  target->get_Order(&order);
  EXPECT_EQ(order, 5);
  Variant sourceId, targetId;
  source->get_ID(sourceId.Out());
  target->get_ID(targetId.Out());
  ASSERT_EQ(sourceId.vt, VT_BSTR);
  ASSERT_EQ(targetId.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(sourceId.bstrVal), std::u16string(targetId.bstrVal));
  EXPECT_EQ(ChildNames(target.Get()), ChildNames(source.Get()));
  // Guards the comparison above, which two empty lists would pass as well.
  EXPECT_FALSE(ChildNames(target.Get()).empty());
}

TEST_F(ObjectCommands, TheIdentifierSelectsAndMustNameAMethod) {
  // Follows the choice of the method through its failures: a VARIANT that holds no command, an
  // identifier that is not a number, a number without a member, and a member that is not a method.
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  ComPtr<IZLBindContext> context = As<IZLBindContext>(object.Get(), IID_IZLBindContext);
  Variant result;
  EXPECT_EQ(context->ExecuteCommand(nullptr, Variant(u"not a command"), &result), E_INVALIDARG);

  ComPtr<IZLCACommand> text = NewCommand(object.Get(), Variant(u"x"));
  // The expected code is taken from the same conversion made here, not written down, so the test
  // demands that the command passes the conversion's own failure on.
  Variant probe(u"x");
  Variant converted;
  const HRESULT conversion = VariantChangeType(&converted, &probe, 0, VT_I4);
  ASSERT_TRUE(FAILED(conversion));
  EXPECT_EQ(Execute(object.Get(), text.Get()), conversion);

  // A property's identifier is answered like an unknown one: this path calls methods only, and
  // properties are reached through the commands that read and set values.
  struct { LONG id; const char* what; } unknown[] = {
      {0x4444, "not in the type information"}, {0x5001, "a property's"}};
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.what);
    ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(c.id));
    EXPECT_EQ(Execute(object.Get(), command.Get()), DISP_E_MEMBERNOTFOUND);
  }
}

TEST_F(ObjectCommands, TwoThreadsExecuteOnOneObject) {
  // Each thread makes its own commands, so the object is the only thing shared. A response with
  // other than one value counts as a failure too, which would show answers going to the wrong
  // command. The counts are returned and compared on the test's own thread.
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  auto run = [&object] {
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
      ComPtr<IZLCACommand> command = NewCommand(object.Get(), Variant(LONG(0x7000001D)));
      AddParam(command.Get(), u"Name", Variant(), 0);
      if (FAILED(Execute(object.Get(), command.Get())) || ResponseOf(command.Get()).size() != 1)
        ++failures;
    }
    return failures;
  };
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  // The time limit tells a deadlock between the threads from a wrong answer.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
}

TEST_F(ObjectCommands, MethodsRunWithTheParametersByPositionAndAnswerInTheResponse) {
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  auto pings = [&object] {
    LONG count = -1;
    As<IFixtureTaskManager>(object.Get(), IID_IFixtureTaskManager)->get_Pings(&count);
    return count;
  };
  // The identifier is the text "12" and is converted to the number 12 before the lookup. The call
  // is proved by the object's own count and not only by the result code.
  ComPtr<IZLCACommand> ping = NewCommand(object.Get(), Variant(u"12"));
  Variant result;
  ASSERT_EQ(Execute(object.Get(), ping.Get(), nullptr, &result), S_OK);
  EXPECT_EQ(pings(), 1);
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  EXPECT_TRUE(platform::IsSameObject(result.punkVal, ping.Get()));

  // The parameters are matched by position. Two take the arguments, and the third, passed in
  // empty, receives the return value: 2 + 3 gives 5 in "r". All three come back in the response
  // under the names the command gave them.
  ComPtr<IZLCACommand> add = NewCommand(object.Get(), Variant(LONG(0x5010)));
  AddParam(add.Get(), u"a", Variant(LONG(2)));
  AddParam(add.Get(), u"b", Variant(LONG(3)));
  AddParam(add.Get(), u"r", Variant());
  ASSERT_EQ(Execute(object.Get(), add.Get()), S_OK);
  auto answers = ResponseOf(add.Get());
  ASSERT_EQ(answers.size(), 3u);
  const char16_t* names[] = {u"a", u"b", u"r"};
  const LONG values[] = {2, 3, 5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i].name, names[i]);
    Variant asLong;
    ASSERT_EQ(VariantChangeType(&asLong, &answers[i].value, 0, VT_I4), S_OK);
    EXPECT_EQ(asLong.lVal, values[i]);
  }

  // Fewer parameters than the method takes: nothing is called or answered.
  ComPtr<IZLCACommand> tooFew = NewCommand(object.Get(), Variant(LONG(0x5010)));
  AddParam(tooFew.Get(), u"a", Variant(LONG(2)));
  EXPECT_EQ(Execute(object.Get(), tooFew.Get()), E_UNEXPECTED);
  EXPECT_TRUE(ResponseOf(tooFew.Get()).empty());

  // The second argument goes in as an empty text and comes back as "Hello, World", so an argument
  // that the method writes to is answered with its new value.
  ComPtr<IZLCACommand> greet = NewCommand(object.Get(), Variant(LONG(0x5011)));
  AddParam(greet.Get(), u"who", Variant(u"World"));
  AddParam(greet.Get(), u"greeting", Variant(u""));
  ASSERT_EQ(Execute(object.Get(), greet.Get()), S_OK);
  answers = ResponseOf(greet.Get());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].name, u"greeting");
  ASSERT_EQ(answers[1].value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(answers[1].value.bstrVal), u"Hello, World");

  // 0x5012 belongs to Tag, which the type information lists as a property to read and write, so it
  // cannot be run as a method.
  ComPtr<IZLCACommand> tag = NewCommand(object.Get(), Variant(LONG(0x5012)));
  EXPECT_EQ(Execute(object.Get(), tag.Get()), DISP_E_MEMBERNOTFOUND);
}

TEST(ByRefVariants, OnlyTypesThatCanBeReferencedArePassedByReference) {
  // The reference points at the source's own field instead of copying the text, so the source has
  // to live as long as the reference is used.
  Variant text(u"abc");
  Variant ref;
  ASSERT_EQ(MakeByRefVariant(&text, &ref), S_OK);
  EXPECT_EQ(ref.vt, VT_BSTR | VT_BYREF);
  EXPECT_EQ(*ref.pbstrVal, text.bstrVal);
  ref.vt = VT_EMPTY;  // the reference owns nothing
  // Making a reference out of a reference passes the same pointer on: `copy` points straight at
  // number's value and not at the VARIANT in between. This keeps the type at one level of
  // VT_BYREF.
  Variant number(LONG(4));
  VARIANT byRef;
  VariantInit(&byRef);
  ASSERT_EQ(MakeByRefVariant(&number, &byRef), S_OK);
  Variant copy;
  ASSERT_EQ(MakeByRefVariant(&byRef, &copy), S_OK);
  EXPECT_EQ(copy.vt, VT_I4 | VT_BYREF);
  EXPECT_EQ(copy.plVal, &number.lVal);
  // Empty and null values have no field that could be pointed at, so they are refused and not
  // turned into a reference without a target.
  for (const VARIANT& refused : {static_cast<const VARIANT&>(Variant()), static_cast<const VARIANT&>(Variant::Null())}) {
    VARIANT source = refused;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(MakeByRefVariant(&source, &out), E_INVALIDARG);
  }
  EXPECT_EQ(MakeByRefVariant(nullptr, &byRef), E_INVALIDARG);
  EXPECT_FALSE(IsCommandVariant(text));
  EXPECT_EQ(UnknownToVariant(nullptr, &ref), E_POINTER);
}

namespace {

// A class whose every creation fails, standing in for a message-model class
// that cannot be created.
class CRefusedObject : public platform::ComObjectRoot<CRefusedObject>, public IUnknown {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IUnknown>()};
    return map;
  }
  // Fails in the construction step, so the caller of CoCreateInstance gets E_OUTOFMEMORY although
  // the class itself is found.
  HRESULT FinalConstruct() noexcept { return E_OUTOFMEMORY; }
};

// Puts CRefusedObject under `clsid` in the process's class table while it lives.
class RefusedClass {
 public:
  // The span covers the one entry kept in this object. Any class can be refused this way, so the
  // tests use it for responses and for values.
  explicit RefusedClass(const CLSID& clsid) : entry_{platform::ClassEntryFor<CRefusedObject>(clsid)} {
    EXPECT_EQ(registration_.Register(std::span<const platform::ClassEntry>(&entry_, 1)), S_OK);
  }

 private:
  // Declared before the registration, so it is built first and destroyed last, and the registered
  // span refers to a live entry throughout.
  platform::ClassEntry entry_;
  platform::ProcessClassRegistration registration_;
};

// Opened in binary mode so that line ends are compared as they are. A file that cannot be opened
// gives an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

// A command may live without a response when its creation failed: every
// command that answers in the response then fails, and one that does not
// still runs.
TEST_F(ObjectCommands, ACommandWithoutResponseFailsWhereItWouldAnswer) {
  // One object serves all the cases, so the count of pings runs on from case to case: 0, 0, then 1
  // after the method with the identifier 12, and still 1 after the last.
  ComPtr<IKiv2Object> object = AsObject(NewParent().Get());
  auto pings = [&object] {
    LONG count = -1;
    As<IFixtureTaskManager>(object.Get(), IID_IFixtureTaskManager)->get_Pings(&count);
    return count;
  };
  struct Case {
    LONG id;
    HRESULT expected;
    LONG pingsAfter;
  } cases[] = {
      {0x7000001B, E_FAIL, 0},
      {0x7000001D, E_FAIL, 0},
      {12, E_FAIL, 1},  // the method runs; only its answer has nowhere to go
      {0x7000001E, S_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ComPtr<IZLCACommand> command;
    {
      // The refusal covers only the creation of the command. It ends before the parameter is added
      // and the command runs, so the missing response is the single difference from a normal
      // command.
      RefusedClass noResponses(CLSID_CXResponse);
      command = NewCommand(object.Get(), Variant(c.id));
    }
    ComPtr<IZLCAResponse> response;
    ASSERT_EQ(command->get_Response(response.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_FALSE(response);
    AddParam(command.Get(), u"Tag", Variant(LONG(3)), 0);
    Bstr mime;
    // Starts at 77 so that the checks below can tell an untouched result from one that was
    // cleared. On failure the caller's value stays and the MIME type is null.
    Variant result(LONG(77));
    EXPECT_EQ(Execute(object.Get(), command.Get(), &mime, &result), c.expected);
    EXPECT_EQ(pings(), c.pingsAfter);
    if (FAILED(c.expected)) {
      EXPECT_TRUE(mime.IsNull());
      EXPECT_EQ(result.vt, VT_I4);
      EXPECT_EQ(result.lVal, 77);
    }
  }
}

// ---- Description ------------------------------------------------------------------------

namespace {

using kiv2_test::CommandsOf;
using kiv2_test::DescribedCommand;
using kiv2_test::EditorText;
using kiv2_test::Find;

constexpr char16_t kNullEditor[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr char16_t kCellEditor[] = u"{21DADCA0-2703-480D-8B44-1BD6A929FC10}";

}  // namespace

TEST_F(ObjectCommands, TheDescriptionHasOneCommandPerVisibleFunction) {
  // The description is checked in three ways: as a whole against the type information, in detail
  // for chosen members, and as a saved file against the golden one. The VARIANT starts with a
  // text, which the call has to replace by the message.
  ComPtr<IZLBindContext> context = NewParent();
  Variant info(u"cleared first");
  ASSERT_EQ(context->GetZLTypeInfo(&info), S_OK);
  ASSERT_EQ(info.vt, VT_DISPATCH);
  ComPtr<IZLCAMessage> message;
  ASSERT_EQ(info.pdispVal->QueryInterface(IID_IZLCAMessage, message.ReleaseAndGetVoidAddressOf()),
            S_OK);
  const auto commands = CommandsOf(message.Get());

  // What the type information lists, less the restricted IUnknown and
  // IDispatch functions and the three flagged members.
  ComPtr<ITypeInfo> typeInfo;
  ASSERT_EQ(As<IDispatch>(context.Get(), IID_IDispatch)
                ->GetTypeInfo(0, 0x400, typeInfo.ReleaseAndGetAddressOf()),
            S_OK);
  // The expected list is read from the type information itself, so it follows when a member is
  // added to the fixture. The loop has no count to go by and ends at the first index that is
  // refused. Each description is given back to the type information that handed it out, after its
  // last use.
  std::vector<std::pair<LONG, INVOKEKIND>> visible;
  std::set<LONG> invisible;
  for (UINT i = 0;; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(typeInfo->GetFuncDesc(i, &desc))) break;
    if (desc->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN | FUNCFLAG_FNONBROWSABLE))
      invisible.insert(desc->memid);
    else
      visible.emplace_back(desc->memid, desc->invkind);
    typeInfo->ReleaseFuncDesc(desc);
  }
  // Seven of these belong to IUnknown and IDispatch, three and four of them, and the last three
  // are the fixture's flagged members. Listing them makes sure that the filter above does not hide
  // more than intended.
  EXPECT_EQ(invisible, (std::set<LONG>{0x60000000, 0x60000001, 0x60000002, 0x60010000, 0x60010001,
                                       0x60010002, 0x60010003, 0x5013, 0x5014, 0x5015}));
  ASSERT_EQ(commands.size(), visible.size());
  // A property has one function for reading and others for writing, all under one identifier. The
  // flags are what tells the commands apart, so the lookups below pass identifier and flags
  // together.
  const std::map<INVOKEKIND, LONG> kindFlags = {{INVOKE_FUNC, 0},
                                                {INVOKE_PROPERTYGET, 4},
                                                {INVOKE_PROPERTYPUT, 1},
                                                {INVOKE_PROPERTYPUTREF, 2}};
  // Compared index by index, so the commands have to come in the order of the type information and
  // not only be complete.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(Utf8(commands[i].name));
    EXPECT_EQ(commands[i].id, visible[i].first);
    EXPECT_EQ(commands[i].flags, kindFlags.at(visible[i].second));
    EXPECT_EQ(commands[i].type, ZLCACmdMethod);
  }

  const DescribedCommand* ping = Find(commands, 12, 0);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->name, u"Ping");
  EXPECT_TRUE(ping->params.empty());
  EXPECT_NE(Find(commands, 0x5012, 4), nullptr);  // Tag, read
  // Tag, written: the value has no name of its own but is still described.
  const DescribedCommand* tagPut = Find(commands, 0x5012, 1);
  ASSERT_NE(tagPut, nullptr);
  ASSERT_EQ(tagPut->params.size(), 1u);
  EXPECT_EQ(tagPut->params[0].name, u"");
  EXPECT_EQ(tagPut->params[0].type, VT_VARIANT);
  EXPECT_EQ(tagPut->params[0].flags, 1);

  // The names and types can come from the type information, but the cell editor and the text "Row
  // of the cell" show that the class's own method map was joined to it by the identifier 0x130D.
  const DescribedCommand* setValue = Find(commands, 0x130D, 0);
  ASSERT_NE(setValue, nullptr);
  EXPECT_EQ(setValue->name, u"SetValue");
  EXPECT_EQ(setValue->description, u"Sets the value of a cell");
  ASSERT_EQ(setValue->params.size(), 3u);
  const char16_t* cellNames[] = {u"Column", u"Row", u"Value"};
  const LONG cellTypes[] = {VT_VARIANT, VT_UI4, VT_VARIANT};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(setValue->params[i].name, cellNames[i]);
    EXPECT_EQ(setValue->params[i].type, cellTypes[i]);
    EXPECT_EQ(setValue->params[i].flags, 1);
    EXPECT_EQ(EditorText(setValue->params[i].editor), kCellEditor);
  }
  EXPECT_EQ(setValue->params[1].description, u"Row of the cell");

  // The dispatch view has no [retval] parameter.
  const DescribedCommand* add = Find(commands, 0x5010, 0);
  ASSERT_NE(add, nullptr);
  // Add has two parameters here, while a command that runs it may carry a third to receive the
  // sum. Without an entry in the map the editor is the null identifier and the description stays
  // empty.
  ASSERT_EQ(add->params.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(add->params[i].name, i == 0 ? u"a" : u"b");
    EXPECT_EQ(add->params[i].type, VT_I4);
    EXPECT_EQ(add->params[i].flags, 1);
    EXPECT_EQ(EditorText(add->params[i].editor), kNullEditor);
    EXPECT_TRUE(add->params[i].description.empty());
  }
  // The second parameter of Greet is the one the method writes to, and it is described with 2
  // where the parameters above have 1.
  const DescribedCommand* greet = Find(commands, 0x5011, 0);
  ASSERT_NE(greet, nullptr);
  ASSERT_EQ(greet->params.size(), 2u);
  EXPECT_EQ(greet->params[1].flags, 2);

  // The exchange file a host reads: names, identifiers, kinds and parameter
  // types and flags; descriptions and editors travel only through the
  // interfaces, as no element saves them.
  const std::filesystem::path saved = Home() / "description.xml";
  ASSERT_EQ(message->SaveToXmlFile(Variant(saved.u16string())), S_OK);
  EXPECT_EQ(ReadBytes(saved), ReadBytes(std::filesystem::path(OBJECTBASE_GOLDEN_DIR) /
                                        "description.xml"));

  ComPtr<IZLCAMethodInfo> methods = As<IZLCAMethodInfo>(context.Get(), IID_IZLCAMethodInfo);
  EXPECT_EQ(methods->DescribeMethods(nullptr), E_POINTER);
  EXPECT_EQ(context->GetZLTypeInfo(nullptr), E_POINTER);
}

TEST_F(ObjectCommands, EditValuesFollowTheirParameterEntry) {
  // The entries are used by pointer, so the map is kept in a local for the whole test.
  const auto map = WalkerMap();
  const MethodMapEntry* column = &map[1];
  // Each part of the test takes a parameter of its own, so edit values built earlier cannot be
  // mistaken for new ones.
  auto newParam = [] {
    ComPtr<IZLCAParameter> param;
    EXPECT_EQ(CoCreateInstance(CLSID_CXParameter, nullptr, CLSCTX_ALL, IID_IZLCAParameter,
                               param.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return param;
  };

  ComPtr<IZLCAParameter> param = newParam();
  // Entry 1 is Column, followed by First with 1 and Last with 2. Both become values in the same
  // order, and the Row entry behind them ends the collection.
  ASSERT_EQ(BuildEditValues(param.Get(), column), S_OK);
  ComPtr<IZLCAValues> values;
  ASSERT_EQ(param->get_EditValues(values.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(values);
  LONG count = 0;
  values->get_Count(&count);
  ASSERT_EQ(count, 2);
  const char16_t* names[] = {u"First", u"Last"};
  for (LONG i = 0; i < 2; ++i) {
    ComPtr<IZLCAValue> value;
    ASSERT_EQ(values->get_ValueByIndex(i, value.ReleaseAndGetAddressOf()), S_OK);
    Bstr name;
    value->get_Name(name.Out());
    EXPECT_EQ(name, names[i]);
    Variant held;
    value->get_Value(held.Out());
    EXPECT_EQ(held.vt, VT_I4);
    EXPECT_EQ(held.lVal, i + 1);
  }

  // A parameter entry without edit values gives the parameter none.
  ComPtr<IZLCAParameter> plain = newParam();
  // Entry 4 is Row and is followed directly by the parameter Value. The collection stays null and
  // is not created empty, so a caller has to test for null before counting.
  ASSERT_EQ(BuildEditValues(plain.Get(), &map[4]), S_OK);
  ASSERT_EQ(plain->get_EditValues(values.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(values);

  // A value that cannot be created ends the edit values with that failure,
  // and the parameter then counts as not described.
  {
    RefusedClass noValues(CLSID_CXValue);
    EXPECT_EQ(BuildEditValues(newParam().Get(), column), E_OUTOFMEMORY);
  }
  EXPECT_EQ(BuildEditValues(nullptr, column), E_INVALIDARG);
  EXPECT_EQ(BuildEditValues(param.Get(), nullptr), E_INVALIDARG);

  ComPtr<IZLBindContext> context = NewParent();
  ComPtr<ITypeInfo> typeInfo;
  ASSERT_EQ(As<IDispatch>(context.Get(), IID_IDispatch)
                ->GetTypeInfo(0, 0x400, typeInfo.ReleaseAndGetAddressOf()),
            S_OK);
  // GetFuncDesc takes an index and not an identifier, so the index is found by going through the
  // functions. The description is released before the loop is left, and the ASSERT ends the search
  // if the identifier is missing.
  UINT setValueIndex = 0;
  for (UINT i = 0;; ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(typeInfo->GetFuncDesc(i, &desc), S_OK);
    const bool found = desc->memid == 0x130D;
    typeInfo->ReleaseFuncDesc(desc);
    if (found) {
      setValueIndex = i;
      break;
    }
  }
  CFuncDescInfo setValue;
  ASSERT_EQ(setValue.Load(typeInfo.Get(), setValueIndex), S_OK);
  ComPtr<IZLCACommand> command = NewCommand(AsObject(context.Get()).Get(), Variant(LONG(0)));
  // The first run describes SetValue completely. The second runs on the same command while no
  // value can be created: Column fails at its edit values, Row and Value have none and go through.
  // The call reports E_FAIL but keeps the two good parameters, and the count of 2 shows that
  // nothing is left of the first run.
  ASSERT_EQ(DescribeParams(command.Get(), &map[0], setValue), S_OK);
  {
    RefusedClass noValues(CLSID_CXValue);
    EXPECT_EQ(DescribeParams(command.Get(), &map[0], setValue), E_FAIL);
  }
  LONG described = 0;
  command->get_ParamCount(0, &described);
  EXPECT_EQ(described, 2);  // Row and Value; Column's edit values failed
  EXPECT_EQ(DescribeParams(nullptr, &map[0], setValue), E_INVALIDARG);
  EXPECT_EQ(DescribeMethod(nullptr, setValue, nullptr), E_INVALIDARG);
}

// Any object's IDispatch can be described, and a class may key its map by
// the functions' names, its entries then giving the identifiers.
TEST_F(ObjectCommands, AnyDispatchIsDescribedAndAMapMayMatchByName) {
  ComPtr<IZLBindContext> context = NewParent();
  // The second entry stays as constructed, without name or number, and so ends the map. The first
  // gives no kind either and is still taken as a method.
  std::vector<MethodMapEntry> map(2);
  map[0].name = u"Ping";
  map[0].description = u"Answers at once";
  map[0].number = 99;
  ComPtr<IZLCAMessage> message;
  // Matched by name, the function Ping takes the description from the map and also its number: the
  // command is found under 99 and no longer under 12, the identifier in the type information.
  ASSERT_EQ(DescribeDispatchMethods(As<IDispatch>(context.Get(), IID_IDispatch).Get(), map.data(),
                                    message.ReleaseAndGetAddressOf(), MethodMapMatch::kByName),
            S_OK);
  auto commands = CommandsOf(message.Get());
  const DescribedCommand* ping = Find(commands, 99, 0);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->name, u"Ping");
  EXPECT_EQ(ping->description, u"Answers at once");
  EXPECT_EQ(Find(commands, 12, 0), nullptr);

  // The value object has no method map, so null is passed for it. The description then rests on
  // the type information alone and still names the function that writes Value.
  ComPtr<IZLCAValue> value;
  ASSERT_EQ(CoCreateInstance(CLSID_CXValue, nullptr, CLSCTX_ALL, IID_IZLCAValue,
                             value.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(DescribeDispatchMethods(value.Get(), nullptr, message.ReleaseAndGetAddressOf()), S_OK);
  commands = CommandsOf(message.Get());
  const DescribedCommand* written = Find(commands, 0x10000000, 1);  // Value put
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->name, u"Value");
  // The message pointer held the previous description before this call; after the refusal it is
  // null.
  EXPECT_EQ(DescribeDispatchMethods(nullptr, nullptr, message.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(DescribeDispatchMethods(value.Get(), nullptr, nullptr), E_POINTER);
}
