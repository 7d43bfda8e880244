// The Kiv2 contract as clients see it: dispids, slot order against the
// vtable, and the internal interfaces that carry no type information.
#include <gtest/gtest.h>

#include <type_traits>

#include "Kiv2.h"
#include "contract_probe.h"

namespace {

using contract::IdOf;
using contract::SlotOf;
using contract::VtableSlot;

// Dispids are bound into clients that were compiled or scripted against them, so a changed number
// breaks callers even when the name still resolves. Each row looks a name up in the type
// information and compares the id found.
TEST(Kiv2TypeInfo, DispidsClientsResolve) {
  struct Case {
    const platform::TypeInfoObject& info;
    const char16_t* name;
    MEMBERID id;
  };
  // The members the message model calls its default carry 0x10000000, not 0.
  const Case cases[] = {
      {zl_typeinfo::IZLCAValue, u"Value", 0x10000000},
      {zl_typeinfo::IZLCAParameter, u"Value", 0x10000000},
      {zl_typeinfo::IZLCAElements, u"Item", 0x10000000},
      {zl_typeinfo::IZLCAMappedElements, u"ItemByIndex", 0x10000000},
      {zl_typeinfo::IZLCAMappedElements, u"Item", 0x1000300c},
      {zl_typeinfo::IZLCAElement, u"CreateParams", 0x10001007},
      {zl_typeinfo::IZLBindContext, u"FindObject", 0x7000001f},
      {zl_typeinfo::IKiv2Object, u"RaiseCommand", 0x1031},
      {zl_typeinfo::IKiv2Driver, u"GetDriverInfo", 0x1200},
      {zl_typeinfo::IKiv2DriverManager, u"Save", 0x1281},
      {zl_typeinfo::IKiv2Field, u"UpdateValue", 0x1700},
      {zl_typeinfo::IKiv2Style, u"VerticalAlign", 0x4004},
      {zl_typeinfo::IZLCASchema, u"CreateElement", 0xb101},
      {zl_typeinfo::IZLCACommand, u"Compile", 0x6103},
      {zl_typeinfo::IZLCAResponse, u"RemoveValues", 0x400c},
  };
  // The pointer difference is the row's index, printed because the cases carry no label of their
  // own. A failure ending in 4, for example, is the IZLCAMappedElements "Item" row.
  for (const Case& c : cases) EXPECT_EQ(IdOf(c.info, c.name), c.id) << static_cast<int>(&c - cases);
  for (const platform::TypeInfoObject* info :
       {&zl_typeinfo::IZLCAValue, &zl_typeinfo::IZLCAElements, &zl_typeinfo::IZLCAMappedElements,
        &zl_typeinfo::IZLCAParameter, &zl_typeinfo::IZLCACommand}) {
    // Id 0 is DISPID_VALUE, the Automation default member. The rows above pin single names, while
    // this loop goes through every function of the five interfaces, so a default added under
    // another name is caught too.
    for (const contract::Function& f : contract::Functions(*info)) EXPECT_NE(f.memid, 0);
  }
}

// Every dispatch interface listed has to pass the same prefix check. The slot numbers in the tests
// below start from 7 for that reason: three IUnknown functions and four IDispatch functions come
// first.
TEST(Kiv2TypeInfo, DispatchViewsStartWithRestrictedBaseFunctions) {
  for (const platform::TypeInfoObject* info :
       {&zl_typeinfo::IZLBindContext,      &zl_typeinfo::IKiv2Object,
        &zl_typeinfo::IZLCAElement,        &zl_typeinfo::IZLCAElements,
        &zl_typeinfo::IZLCACommands,       &zl_typeinfo::IZLCAMessages,
        &zl_typeinfo::IZLCAMappedElements, &zl_typeinfo::IZLCAValues,
        &zl_typeinfo::IZLCAParameters,     &zl_typeinfo::IZLCAMessage,
        &zl_typeinfo::IZLCACommand,        &zl_typeinfo::IZLCAParameter,
        &zl_typeinfo::IZLCAValue,          &zl_typeinfo::IZLCAResponse,
        &zl_typeinfo::IZLCASchemaElement,  &zl_typeinfo::IZLCASchema,
        &zl_typeinfo::IKiv2Driver,         &zl_typeinfo::IKiv2DriverManager,
        &zl_typeinfo::IKiv2Style,          &zl_typeinfo::IKiv2Field}) {
    contract::ExpectRestrictedDispatchPrefix(*info);
  }
}

// Compares two descriptions of one layout: the slot recorded in the type information and the slot
// the C++ declaration gives the method. If they drift apart, a call made through the type
// information lands on a different method than a compiled call does.
TEST(Kiv2TypeInfo, SlotsAgreeWithTheVtable) {
  struct Case {
    const platform::TypeInfoObject& info;
    const char16_t* name;
    // A property's getter and setter share one name, so the name alone does not pick a slot.
    // LinkSource, for instance, has one slot for INVOKE_PROPERTYPUT and another for
    // INVOKE_PROPERTYGET.
    INVOKEKIND kind;
    int vtableSlot;
  };
  using BindExecute = HRESULT (IZLBindContext::*)(BSTR, VARIANT, VARIANT*);
  using ObjectExecute = HRESULT (IKiv2Object::*)(IZLCACommand*, BSTR*, VARIANT*);
  using ObjectState = HRESULT (IKiv2Object::*)(Kiv2ObjectState*);
  // The casts to the aliases above name the exact signature wanted, so the address of
  // ExecuteCommand is taken from the intended declaration.
  const Case cases[] = {
      {zl_typeinfo::IZLBindContext, u"Name", INVOKE_PROPERTYGET,
       VtableSlot(&IZLBindContext::get_Name)},
      {zl_typeinfo::IZLBindContext, u"Moniker", INVOKE_PROPERTYGET,
       VtableSlot(&IZLBindContext::get_Moniker)},
      {zl_typeinfo::IZLBindContext, u"BindToObject", INVOKE_FUNC,
       VtableSlot(&IZLBindContext::BindToObject)},
      {zl_typeinfo::IZLBindContext, u"ExecuteCommand", INVOKE_FUNC,
       VtableSlot(static_cast<BindExecute>(&IZLBindContext::ExecuteCommand))},
      {zl_typeinfo::IZLBindContext, u"FindObject", INVOKE_FUNC,
       VtableSlot(&IZLBindContext::FindObject)},
      {zl_typeinfo::IKiv2Object, u"Enabled", INVOKE_PROPERTYGET,
       VtableSlot(&IKiv2Object::get_Enabled)},
      {zl_typeinfo::IKiv2Object, u"LinkSource", INVOKE_PROPERTYPUT,
       VtableSlot(&IKiv2Object::put_LinkSource)},
      {zl_typeinfo::IKiv2Object, u"RaiseCommand", INVOKE_FUNC,
       VtableSlot(&IKiv2Object::RaiseCommand)},
      {zl_typeinfo::IZLCAElement, u"CreateParam", INVOKE_FUNC,
       VtableSlot(&IZLCAElement::CreateParam)},
      {zl_typeinfo::IZLCAElement, u"CreateParams", INVOKE_FUNC,
       VtableSlot(&IZLCAElement::CreateParams)},
      {zl_typeinfo::IZLCAElement, u"CreateSchema", INVOKE_FUNC,
       VtableSlot(&IZLCAElement::CreateSchema)},
      {zl_typeinfo::IZLCACommands, u"RemoveCommandByCID", INVOKE_FUNC,
       VtableSlot(&IZLCACommands::RemoveCommandByCID)},
      {zl_typeinfo::IZLCAValues, u"GetValueByID", INVOKE_FUNC,
       VtableSlot(&IZLCAValues::GetValueByID)},
      {zl_typeinfo::IZLCAMessage, u"Clear", INVOKE_FUNC, VtableSlot(&IZLCAMessage::Clear)},
      {zl_typeinfo::IZLCASchemaElement, u"Name", INVOKE_PROPERTYPUT,
       VtableSlot(&IZLCASchemaElement::put_Name)},
      {zl_typeinfo::IZLCASchema, u"CreateElement", INVOKE_FUNC,
       VtableSlot(&IZLCASchema::CreateElement)},
      {zl_typeinfo::IKiv2Field, u"Query", INVOKE_PROPERTYPUT, VtableSlot(&IKiv2Field::put_Query)},
      {zl_typeinfo::IKiv2DriverManager, u"Load", INVOKE_FUNC,
       VtableSlot(&IKiv2DriverManager::Load)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlotOf(c.info, c.name, c.kind), c.vtableSlot) << static_cast<int>(&c - cases);
  }
  // Members that reuse a base member's name keep their own slots.
  EXPECT_EQ(VtableSlot(static_cast<ObjectExecute>(&IKiv2Object::ExecuteCommand)), 7 + 31 + 12);
  // The sum reads as 7 dispatch slots, 31 from IZLBindContext and 10 earlier members of
  // IKiv2Object, giving slot 48. ExecuteCommand above comes out at 50 in the same way.
  EXPECT_EQ(VtableSlot(static_cast<ObjectState>(&IKiv2Object::get_State)), 7 + 31 + 10);
}

// The test above would still pass if the table and the header were reordered together. Fixed
// numbers catch that, because clients already built keep calling the old slots.
TEST(Kiv2TypeInfo, SlotOrderTheTablesFix) {
  EXPECT_EQ(zl_typeinfo::IZLBindContext.Data().cFuncs, 31);
  // The count includes inherited functions, 50 in all, but not the seven dispatch ones, which the
  // slot sums below add separately.
  EXPECT_EQ(zl_typeinfo::IKiv2Object.Data().cFuncs, 31 + 19);
  EXPECT_EQ(zl_typeinfo::IZLCAElement.Data().cFuncs, 27);
  // Moniker stands before BindToObject although its dispid is higher.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLBindContext, u"Moniker", INVOKE_PROPERTYGET), 7 + 21);
  // Moniker is at 28 and BindToObject at 29. Sorting the table by dispid would swap the two.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLBindContext, u"BindToObject", INVOKE_FUNC), 7 + 22);
  // IKiv2Object's 19 follow IZLBindContext's 31.
  EXPECT_EQ(SlotOf(zl_typeinfo::IKiv2Object, u"Enabled", INVOKE_PROPERTYGET), 7 + 31);
  // Offset 18 is the last of IKiv2Object's 19 members, so this also pins the end of the interface
  // at slot 56.
  EXPECT_EQ(VtableSlot(&IKiv2Object::RaiseCommand), 7 + 31 + 18);
  // The setter stands before the getter here. Only their order is checked, not the exact numbers.
  EXPECT_LT(SlotOf(zl_typeinfo::IKiv2Object, u"LinkSource", INVOKE_PROPERTYPUT),
            SlotOf(zl_typeinfo::IKiv2Object, u"LinkSource", INVOKE_PROPERTYGET));
  // The factories: CreateParam (0x10001008) before CreateParams (0x10001007).
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLCAElement, u"CreateParam", INVOKE_FUNC), 7 + 22);
  // CreateParam is at 29 and CreateParams at 32, the reverse of their ids, so neither can be
  // derived from the dispid.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLCAElement, u"CreateParams", INVOKE_FUNC), 7 + 25);
  // Elements derive from the 27 element methods; the schema element does not.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLCAValue, u"Value", INVOKE_PROPERTYGET), 7 + 27);
  // Value and Code share slot 34 without conflict, as each is the first member its own interface
  // adds after the element's 27.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLCAResponse, u"Code", INVOKE_PROPERTYGET), 7 + 27);
  // Slot 7 is the first one after the dispatch functions, which shows that no element methods come
  // before it.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLCASchemaElement, u"Name", INVOKE_PROPERTYPUT), 7);
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLCASchema, u"CreateElement", INVOKE_FUNC), 7 + 18);
}

// These interfaces have no type information to compare with, so the declarations are checked
// against literal numbers. Inserting or moving a method in the header shifts every slot behind it.
TEST(Kiv2Declarations, InternalInterfacesKeepTheirSlots) {
  // Vtable-only interfaces: IUnknown's three slots, then theirs in order.
  EXPECT_EQ(VtableSlot(&IZLXmlPersist::GetClassID), 3);
  EXPECT_EQ(VtableSlot(&IZLXmlPersist::SaveProperties), 3 + 9);
  // Eighteen is the slot when IUnknown's three are counted, so LoadAttributes is the sixteenth
  // method the interface declares itself.
  EXPECT_EQ(VtableSlot(&IZLXmlPersist::LoadAttributes), 3 + 15);
  EXPECT_EQ(VtableSlot(&IZLFileType::GetDefaultExtension), 3 + 2);
  EXPECT_EQ(VtableSlot(&IZLBindContextPrivate::GetKind), 3 + 7);
  EXPECT_EQ(VtableSlot(&IZLAttributes::RemoveAllAttributes), 3 + 7);
  EXPECT_EQ(VtableSlot(&IKiv2CommandPages::GetCommandPages), 3);
  using GetCommandPages = HRESULT (IKiv2CommandPages::*)(IZLCACommand*, CAUUID*);
  // The inner parentheses are required: without them the macro would split its argument at the
  // comma between the template arguments. A changed parameter list fails here even though the slot
  // check above would still pass.
  EXPECT_TRUE((std::is_same_v<decltype(&IKiv2CommandPages::GetCommandPages), GetCommandPages>));
  EXPECT_TRUE(IsEqualIID(IID_IKiv2CommandPages,
                         platform::MakeGuid("6171FF1E-9A30-11D7-BAF1-0020ED33F64B")));
  // The template lookup and the named constant are two routes to one id. A mismatch would make
  // typed and untyped queries ask for different interfaces.
  EXPECT_TRUE(IsEqualIID(platform::InterfaceId<IZLXmlPersist>::value, IID_IZLXmlPersist));
}

TEST(Kiv2Declarations, ClassesAndCategories) {
  EXPECT_TRUE(
      IsEqualCLSID(CLSID_CXCommand, platform::MakeGuid("513A43A3-2FE5-11D8-B5A5-0007E9DDB09A")));
  // Wrapping the constant in a string view compares characters. Comparing the bare literals would
  // compare addresses.
  EXPECT_EQ(std::u16string_view(PROGID_CXCommand), u"ZKiv2.Command");
  EXPECT_EQ(std::u16string_view(PROGID_CXParams), u"ZKiv2.Parameters");
  const auto* def = zl_typeinfo::CXSchemaElement.FindImplType(IMPLTYPEFLAG_FDEFAULT);
  // Fatal, because the next line dereferences the result. The entry looked up is the class's
  // default interface, which is what a client gets when it names only the class.
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(IsEqualIID(*def->guid, IID_IZLCASchemaElement));
  EXPECT_TRUE(IsEqualGUID(CATID_Kiv2ChildObject,
                          platform::MakeGuid("ED485F28-07C9-4A58-BB44-D3FC54C14BB9")));
}

}  // namespace
