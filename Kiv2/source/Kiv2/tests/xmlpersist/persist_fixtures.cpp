/*
 * Ties the test classes to the persistence code: it builds the table that maps the fixture's state
 * to XML names, and puts the classes in the process's class table so that they can be created by
 * CLSID. Rows in the table reach plain data members by offset, and the other properties by number
 * through IPersistFixture, whose accessors are here. A global test environment registers the
 * classes before the first test and revokes them after the last, so creation by CLSID depends on
 * running inside that span. LeafOf leads back from an interface pointer to the concrete leaf, for
 * checks on its fields.
 */
#include "persist_fixtures.h"

#include <gtest/gtest.h>

namespace fixtures {

namespace {

constexpr CLSID kChildClasses[] = {CLSID_TestLeaf};
// Names the leaf but not the outsider, so the Child row has a class to admit and one to refuse.
constexpr CZLAllowedClasses kChildSet{kChildClasses, {}, nullptr, false};
constexpr CZLAllowedClasses kStreamSet{{}, {}, nullptr, true};

// Shared by the four object getters; the caller receives its own reference and must release it.
HRESULT GetObject(const platform::ComPtr<IUnknown>& held, IUnknown** value) {
  if (!value) return E_POINTER;
  return held.CopyTo(value);
}

}  // namespace

XmlPropMapEntry* CPersistFixture::GetXmlPropMap(ULONG* count) noexcept {
  using F = CPersistFixture;
  // Built on the first call and shared by every later one. The element's rows come first, then the
  // fixture's own. Each member row repeats the size and variant type of its field, so a change to
  // a field's type must be made here too: count is a LONG, hence sizeof(LONG) with VT_I4.
  static auto map = MakeXmlPropMap(
      ElementXmlRows(),
      std::array{
          XmlMemberRow(u"@Count", ZL_XML_MEMBER_OFFSET(F, count), sizeof(LONG), VT_I4),
          XmlMemberRow(u"Active", ZL_XML_MEMBER_OFFSET(F, active), sizeof(VARIANT_BOOL), VT_BOOL),
          XmlMemberRow(u"Title", ZL_XML_MEMBER_OFFSET(F, title), sizeof(BSTR), VT_BSTR),
          XmlPageRow(&CLSID_TestFixturePage),
          XmlMemberRow(u"@Id", ZL_XML_MEMBER_OFFSET(F, id), sizeof(GUID), VT_XML_CLSID),
          XmlMemberRow(u"Value", ZL_XML_MEMBER_OFFSET(F, value), sizeof(VARIANT), VT_VARIANT),
          XmlMemberRow(u"Text", ZL_XML_MEMBER_OFFSET(F, text), sizeof(VARIANT), VT_VARIANT),
          XmlMemberRow(u"Numbers", ZL_XML_MEMBER_OFFSET(F, numbers), sizeof(VARIANT), VT_VARIANT),
          XmlDispatchRow(u"@Enabled", 1, &IID_IPersistFixture, VT_BOOL),
          XmlObjectRow(u"Child", 2, &IID_IPersistFixture, VT_UNKNOWN, nullptr, true, false,
                       &kChildSet),
          XmlObjectRow(u"Fixed", 3, &IID_IPersistFixture, VT_UNKNOWN, &CLSID_TestLeaf, false, false,
                       nullptr),
          XmlObjectRow(u"InPlace", 4, &IID_IPersistFixture, VT_UNKNOWN, nullptr, false, true,
                       nullptr),
          XmlMemberRow(u"a/b/@c", ZL_XML_MEMBER_OFFSET(F, nested), sizeof(LONG), VT_I4),
          XmlObjectRow(u"Stream", 5, &IID_IPersistFixture, VT_UNKNOWN, nullptr, true, false,
                       &kStreamSet),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CPersistFixture::FinalConstruct() noexcept {
  HRESULT hr = CZLCAElementImpl::FinalConstruct();
  if (FAILED(hr)) return hr;
  platform::ComPtr<IZLXmlPersist> leaf;
  hr = platform::MakeComObject<CLeaf>(&leaf);
  if (FAILED(hr)) return hr;
  // InPlace has a getter but no setter, so this is where its object comes from.
  inPlace = leaf;
  return S_OK;
}

HRESULT CPersistFixture::get_Enabled(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = enabled;
  return S_OK;
}
HRESULT CPersistFixture::put_Enabled(VARIANT_BOOL value) {
  enabled = value;
  return S_OK;
}
HRESULT CPersistFixture::get_Child(IUnknown** value) { return GetObject(child, value); }
HRESULT CPersistFixture::putref_Child(IUnknown* value) {
  // Assigning a raw pointer takes a reference to the new object and releases the old one; null
  // just empties the property.
  child = value;
  return S_OK;
}
HRESULT CPersistFixture::get_Fixed(IUnknown** value) { return GetObject(fixed, value); }
HRESULT CPersistFixture::putref_Fixed(IUnknown* value) {
  fixed = value;
  return S_OK;
}
HRESULT CPersistFixture::get_InPlace(IUnknown** value) { return GetObject(inPlace, value); }
HRESULT CPersistFixture::get_Stream(IUnknown** value) { return GetObject(stream, value); }
HRESULT CPersistFixture::putref_Stream(IUnknown* value) {
  stream = value;
  return S_OK;
}

namespace {

// The test classes live in the process's class table for the whole run.
class TestClassEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // CValueDouble sits under CLSID_CXValue, the CLSID that CreateValue resolves in the tests. The
    // command class must stay out, since a test expects REGDB_E_CLASSNOTREG for it.
    static const platform::ClassEntry kClasses[] = {
        platform::ClassEntryFor<CLeaf>(CLSID_TestLeaf),
        platform::ClassEntryFor<COutsider>(CLSID_TestOutsider),
        platform::ClassEntryFor<CPersistFixture>(CLSID_TestPersistFixture),
        platform::ClassEntryFor<CValueDouble>(CLSID_CXValue),
    };
    ASSERT_EQ(registration_.Register(kClasses), S_OK);
  }
  void TearDown() override { registration_.Revoke(); }

 private:
  platform::ProcessClassRegistration registration_;
};

// The variable exists for its initialiser, which runs before main. The test framework takes
// ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TestClassEnvironment);

}  // namespace

// Returns null for a null object, for one without IZLXmlPersist and for any class other than the
// leaf. The result carries no reference, so the caller must keep the object alive while using it.
CLeaf* LeafOf(IUnknown* object) {
  platform::ComPtr<IZLXmlPersist> persist;
  if (!object ||
      FAILED(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return nullptr;
  // Zeroed first because the result of GetClassID is ignored; if the call fails without writing,
  // the comparison fails too.
  CLSID clsid{};
  persist->GetClassID(&clsid);
  if (!IsEqualCLSID(clsid, CLSID_TestLeaf)) return nullptr;
  // The class check makes this cast valid: the outsider also answers IZLXmlPersist but is a
  // different type. The cast goes by way of the template base, from which CLeaf derives directly.
  return static_cast<CLeaf*>(static_cast<IZLXmlPersistImpl<CLeaf>*>(persist.Get()));
}

}  // namespace fixtures
