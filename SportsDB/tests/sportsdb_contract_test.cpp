// The sports database's interface: seven operations after IDispatch, dispids 1 to 7.
#include <gtest/gtest.h>

#include "ZanSportsDatabase.h"
#include "contract_probe.h"

namespace {

// Ties three things together for each operation: the C++ declaration order, the slot in the type
// information and the dispid.
TEST(SportsDbTypeInfo, OperationsInOrderWithTheirDispids) {
  struct Case {
    const char16_t* name;
    int vtableSlot;
  };
  const Case cases[] = {
      {u"Open", contract::VtableSlot(&IZanSportsDB::Open)},
      {u"Build", contract::VtableSlot(&IZanSportsDB::Build)},
      {u"Query", contract::VtableSlot(&IZanSportsDB::Query)},
      {u"Apply", contract::VtableSlot(&IZanSportsDB::Apply)},
      {u"Close", contract::VtableSlot(&IZanSportsDB::Close)},
      {u"Watch", contract::VtableSlot(&IZanSportsDB::Watch)},
      {u"Unwatch", contract::VtableSlot(&IZanSportsDB::Unwatch)},
  };
  contract::ExpectRestrictedDispatchPrefix(zl_typeinfo::IZanSportsDB);
  EXPECT_EQ(zl_typeinfo::IZanSportsDB.Data().cFuncs, 7);
  for (int i = 0; i < 7; ++i) {
    // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so the first own operation sits in slot 7.
    // Close, at index 4, must be in slot 11 with dispid 5.
    EXPECT_EQ(cases[i].vtableSlot, 7 + i);
    EXPECT_EQ(contract::SlotOf(zl_typeinfo::IZanSportsDB, cases[i].name, INVOKE_FUNC), 7 + i);
    EXPECT_EQ(contract::IdOf(zl_typeinfo::IZanSportsDB, cases[i].name), i + 1);
  }
  // Callers ask for the interface by this IID, so its value must stay fixed.
  EXPECT_TRUE(
      IsEqualIID(IID_IZanSportsDB, platform::MakeGuid("C05CBC9A-F13B-400B-A876-AFE021C366AA")));
}

}  // namespace
