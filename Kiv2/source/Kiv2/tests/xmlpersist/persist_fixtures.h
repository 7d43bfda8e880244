// Test classes for the element base and the persistence template.
#pragma once

#include <atomic>
#include <span>

#include "CZLCAElementImpl.h"
#include "IZLXmlPersistImpl.h"
#include "PersistFixture.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/stream.h"

namespace fixtures {

// The text-file test spells this value out in the clsid attribute it expects, so the two must
// change together.
inline constexpr CLSID CLSID_TestLeaf = platform::MakeGuid("6A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B");
inline constexpr CLSID CLSID_TestOutsider =
    platform::MakeGuid("6A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A5B");
inline constexpr CLSID CLSID_TestPersistFixture =
    platform::MakeGuid("6A1B2C3D-0003-4E5F-8A9B-0C1D2E3F4A5B");
inline constexpr CLSID CLSID_TestFixturePage =
    platform::MakeGuid("6A1B2C3D-0004-4E5F-8A9B-0C1D2E3F4A5B");

// A small persistent class with one attribute; Kind tells the leaf (in the
// fixture's sets) from the outsider (in none). Each counts its instances.
template <int Kind>
class CTestLeaf : public platform::ComObjectRoot<CTestLeaf<Kind>>,
                  public IZLXmlPersistImpl<CTestLeaf<Kind>> {
 public:
  // Falls again when an object is destroyed, while created only rises. Both belong to one Kind, so
  // leaves and outsiders are counted apart, and both run on across tests: compare with an earlier
  // reading, not with a fixed number.
  static inline std::atomic<int> instances{0};
  static inline std::atomic<int> created{0};

  CTestLeaf() {
    ++instances;
    ++created;
  }
  ~CTestLeaf() { --instances; }

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Static storage keeps the entries alive after the span is returned. The word "template" is
    // needed because the base depends on Kind, and Interface< would otherwise be read as a
    // comparison.
    static constexpr platform::InterfaceEntry map[] = {
        CTestLeaf::template Interface<IZLXmlPersist>(),
        CTestLeaf::template Interface<IPersistStreamInit>(),
        CTestLeaf::template Interface<IPersistStream>()};
    return map;
  }
  // A leaf with failXmlSave set refuses to write itself as XML.
  HRESULT Save(ULONG flags, IUnknown* node) override {
    // The flag is tested before the base is called, so a refusing leaf leaves the node untouched.
    return failXmlSave ? E_FAIL : IZLXmlPersistImpl<CTestLeaf>::Save(flags, node);
  }
  using IZLXmlPersistImpl<CTestLeaf>::Save;
  // Both kinds write the same tag name, so in XML the CLSID is what tells a leaf from an outsider.
  static const CLSID& XmlClsid() noexcept {
    return Kind == 0 ? CLSID_TestLeaf : CLSID_TestOutsider;
  }
  static const OLECHAR* XmlTagName() noexcept { return u"Leaf"; }
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    // Each Kind gets its own static table, with the offset of label in that class.
    static auto map = MakeXmlPropMap(std::array{
        XmlMemberRow(u"@Label", ZL_XML_MEMBER_OFFSET(CTestLeaf, label), sizeof(BSTR), VT_BSTR)});
    return XmlPropMapOf(map, count);
  }
  // The section belongs to lock_, so the pointer is good for as long as the leaf lives.
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  // Public so that tests can set and read it without going through XML, which stores it as the
  // Label attribute.
  platform::Bstr label;
  bool failXmlSave = false;

 private:
  platform::AutoCriticalSection lock_;
};
using CLeaf = CTestLeaf<0>;
using COutsider = CTestLeaf<1>;

// An element whose map holds every kind of row.
class CPersistFixture : public CZLCAElementImpl<CPersistFixture, IPersistFixture>,
                        public IZLXmlPersistImpl<CPersistFixture> {
 public:
  // The word that get_Typename reports; a test compares it literally.
  static constexpr OLECHAR kTypename[] = u"Fixture";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // IZLCAElement and IDispatch are reached by way of IPersistFixture, which names one definite
    // base for the conversion. An interface missing from this list can't be queried, even if the
    // class derives from it.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IPersistFixture>(),
        Interface<IZLCAElement, IPersistFixture>(),
        Interface<IDispatch, IPersistFixture>(),
        Interface<IZLAttributes>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
    };
    return map;
  }
  // Must equal the CLSID that the test environment registers for this class, or a saved fixture
  // could not be created again from its clsid.
  static const CLSID& XmlClsid() noexcept { return CLSID_TestPersistFixture; }
  static const OLECHAR* XmlTagName() noexcept { return u"PersistFixture"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // Runs the element base's construction first, then makes the InPlace leaf; either failure is
  // returned as the result.
  HRESULT FinalConstruct() noexcept;
  // Hands out the element's own string for identity checks. The caller must not free it, and it is
  // stale once the name is replaced.
  BSTR StoredName() noexcept { return name_.Get(); }

  HRESULT get_Enabled(VARIANT_BOOL* value) override;
  HRESULT put_Enabled(VARIANT_BOOL value) override;
  HRESULT get_Child(IUnknown** value) override;
  HRESULT putref_Child(IUnknown* value) override;
  HRESULT get_Fixed(IUnknown** value) override;
  HRESULT putref_Fixed(IUnknown* value) override;
  HRESULT get_InPlace(IUnknown** value) override;
  HRESULT get_Stream(IUnknown** value) override;
  HRESULT putref_Stream(IUnknown* value) override;

  // The members the map reaches directly.
  LONG count = 0;
  // Spelled as VARIANT_FALSE because the row writes it as VT_BOOL, where true is -1 rather than 1.
  VARIANT_BOOL active = VARIANT_FALSE;
  // The row describes this field as a bare BSTR of sizeof(BSTR), so the wrapper must hold nothing
  // but that pointer.
  platform::Bstr title;
  GUID id{};
  // This and the next two fields are variants, so their type comes from the data and not from the
  // row.
  platform::Variant value;
  platform::Variant text;
  platform::Variant numbers;
  // Mapped to "a/b/@c": an attribute two elements below the fixture's own, which exercises nested
  // paths.
  LONG nested = 0;

  // Behind IDispatch.
  VARIANT_BOOL enabled = VARIANT_FALSE;
  // Held as IUnknown, so a test can put in any object, including an outsider that the row's set
  // doesn't list.
  platform::ComPtr<IUnknown> child;
  platform::ComPtr<IUnknown> fixed;
  platform::ComPtr<IUnknown> inPlace;  // a CLeaf made at construction
  platform::ComPtr<IUnknown> stream;
};

// A stand-in for the value class, registered under its CLSID so that the
// factories have something to create.
class CValueDouble : public CZLCAElementImpl<CValueDouble, IZLCAValue> {
 public:
  static constexpr OLECHAR kTypename[] = u"Value";
  // IZLXmlPersist isn't offered, so a value double can't take part in XML persistence as a child
  // object.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAValue>(),
        Interface<IZLCAElement, IZLCAValue>(),
        Interface<IDispatch, IZLCAValue>(),
        Interface<IZLAttributes>(),
    };
    return map;
  }
  // VariantCopy clears its destination first, so the caller must pass an initialised variant; one
  // with random contents could make it free a pointer that was never allocated.
  HRESULT get_Value(VARIANT* value) override { return VariantCopy(value, &value_); }
  // Stores a copy of its own, so the caller remains responsible for the argument.
  HRESULT put_Value(VARIANT value) override { return VariantCopy(&value_, &value); }

 private:
  platform::Variant value_;
};

// A message whose own members do nothing: enough to hold as an owner.
class CMessageDouble : public CZLCAElementImpl<CMessageDouble, IZLCAMessage> {
 public:
  static constexpr OLECHAR kTypename[] = u"Message";
  // Unlike the value double, this map leaves out IZLAttributes, so a query for the attribute store
  // on a message fails.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAMessage>(),
        Interface<IZLCAElement, IZLCAMessage>(),
        Interface<IDispatch, IZLCAMessage>(),
    };
    return map;
  }
  // From here on the interface's methods are filled in so that the class can be instantiated. They
  // return E_NOTIMPL without touching their outputs, so a caller must check the result before
  // reading one.
  HRESULT get_Source(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Source(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Async(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Async(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Priority(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Priority(LONG) override { return E_NOTIMPL; }
  HRESULT get_Timeout(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Timeout(LONG) override { return E_NOTIMPL; }
  HRESULT get_UpdateRenewsTimeout(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_UpdateRenewsTimeout(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Category(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Commands(IZLCACommands**) override { return E_NOTIMPL; }
  HRESULT get_CommandCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_CommandByName(BSTR, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT get_CommandByIndex(LONG, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT get_CommandByID(VARIANT, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT get_CommandByCID(LONG, IZLCACommand**) override { return E_NOTIMPL; }
  HRESULT RemoveCommand(IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByIndex(LONG) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByID(VARIANT) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByCID(LONG) override { return E_NOTIMPL; }
  HRESULT RemoveCommandByName(BSTR) override { return E_NOTIMPL; }
  HRESULT RemoveAllCommands() override { return E_NOTIMPL; }
  HRESULT AddCommand(IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT InsertCommand(LONG, IZLCACommand*) override { return E_NOTIMPL; }
  HRESULT SaveToXmlFile(VARIANT) override { return E_NOTIMPL; }
  HRESULT LoadFromXmlFile(VARIANT) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
};

// The leaf, the outsider, the fixture and the value double are registered
// in the process for the whole test run.

// The leaf held by a CPersistFixture's InPlace, Child or Fixed property.
CLeaf* LeafOf(IUnknown* object);

}  // namespace fixtures
