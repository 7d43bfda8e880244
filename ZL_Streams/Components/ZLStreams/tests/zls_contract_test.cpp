// The Zls contract as clients see it: the constants the other deliverables
// rely on, and slot order and dispids agreeing between the vtable and the
// type information.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "Zls.h"
#include "contract_probe.h"

namespace {

using contract::IdOf;
using contract::SlotOf;
using contract::VtableSlot;

// The expected side is written as plain numbers, so renumbering the header fails here and not
// first in a client that was built with the old values. Two pairs share a value on purpose: both
// data ids are 4, and ZLPC_HTTP_MAX equals ZLPC_HTTP_SENDPOST, so a new HTTP id above 4101 has to
// move the maximum as well.
TEST(ZlsConstants, ValuesSingledOut) {
  EXPECT_EQ(DISPID_ZLSUDPM_TTL, 3003);
  EXPECT_EQ(DISPID_ZLS_COUNT, 21);
  EXPECT_EQ(ZLPC_ERTD_DATA, 4);
  EXPECT_EQ(ZLPC_CMN_DATA, 4);
  EXPECT_EQ(ZLPC_HTTP_SENDPOST, 4101);
  EXPECT_EQ(ZLPC_HTTP_MAX, 4101);
  EXPECT_EQ(PRM_WARNING, 56);
  EXPECT_EQ(PRM_RESERVED1, 57);
  EXPECT_EQ(PRM_USERVAR10, 90);
  EXPECT_EQ(PRM_CNT_HEADERTYPES, 91);
  // The three sizes catch an enumerator that was added or dropped without disturbing the values
  // singled out above; a deliberate addition has to change the number here too.
  EXPECT_EQ(std::size(zl_enum::_ZlsDispIds), 318u);
  EXPECT_EQ(std::size(zl_enum::_ZlsProtocolIds), 99u);
  EXPECT_EQ(std::size(zl_enum::_ZLSPHttpParams), 92u);
}

TEST(ZlsConstants, ReservedProtocolIdsFollowTheirFormula) {
  // 65536 + code(X) + 256 * code(Y), in declaration order.
  struct Kars {
    LONG value;
    char x, y;
  };
  // The letters are typed out beside the constant instead of being taken from its name, so a
  // constant with a wrong value cannot agree with itself. The row order matters as well, because
  // the loop at the end compares by position.
  const Kars kars[] = {
      {ZLPC_KARS_BF, 'B', 'F'}, {ZLPC_KARS_CD, 'C', 'D'}, {ZLPC_KARS_CL, 'C', 'L'},
      {ZLPC_KARS_CM, 'C', 'M'}, {ZLPC_KARS_CS, 'C', 'S'}, {ZLPC_KARS_D2, 'D', '2'},
      {ZLPC_KARS_D3, 'D', '3'}, {ZLPC_KARS_D4, 'D', '4'}, {ZLPC_KARS_D5, 'D', '5'},
      {ZLPC_KARS_D6, 'D', '6'}, {ZLPC_KARS_D7, 'D', '7'}, {ZLPC_KARS_D8, 'D', '8'},
      {ZLPC_KARS_FD, 'F', 'D'}, {ZLPC_KARS_FG, 'F', 'G'}, {ZLPC_KARS_FJ, 'F', 'J'},
      {ZLPC_KARS_FN, 'F', 'N'}, {ZLPC_KARS_FQ, 'F', 'Q'}, {ZLPC_KARS_FR, 'F', 'R'},
      {ZLPC_KARS_FS, 'F', 'S'}, {ZLPC_KARS_FU, 'F', 'U'}, {ZLPC_KARS_FW, 'F', 'W'},
      {ZLPC_KARS_FY, 'F', 'Y'}, {ZLPC_KARS_IC, 'I', 'C'}, {ZLPC_KARS_IX, 'I', 'X'},
      {ZLPC_KARS_KB, 'K', 'B'}, {ZLPC_KARS_KF, 'K', 'F'}, {ZLPC_KARS_KO, 'K', 'O'},
      {ZLPC_KARS_KS, 'K', 'S'}, {ZLPC_KARS_LL, 'L', 'L'}, {ZLPC_KARS_MI, 'M', 'I'},
      {ZLPC_KARS_MM, 'M', 'M'}, {ZLPC_KARS_MS, 'M', 'S'}, {ZLPC_KARS_MX, 'M', 'X'},
      {ZLPC_KARS_NF, 'N', 'F'}, {ZLPC_KARS_NH, 'N', 'H'}, {ZLPC_KARS_NI, 'N', 'I'},
      {ZLPC_KARS_NL, 'N', 'L'}, {ZLPC_KARS_NN, 'N', 'N'}, {ZLPC_KARS_NO, 'N', 'O'},
      {ZLPC_KARS_NQ, 'N', 'Q'}, {ZLPC_KARS_OB, 'O', 'B'}, {ZLPC_KARS_OQ, 'O', 'Q'},
      {ZLPC_KARS_OS, 'O', 'S'}, {ZLPC_KARS_OT, 'O', 'T'}, {ZLPC_KARS_QF, 'Q', 'F'},
      {ZLPC_KARS_QQ, 'Q', 'Q'}, {ZLPC_KARS_SA, 'S', 'A'}, {ZLPC_KARS_SB, 'S', 'B'},
      {ZLPC_KARS_ST, 'S', 'T'}, {ZLPC_KARS_TI, 'T', 'I'}, {ZLPC_KARS_TO, 'T', 'O'},
      {ZLPC_KARS_TT, 'T', 'T'}, {ZLPC_KARS_XX, 'X', 'X'},
  };
  // A fatal check, because the last loop indexes this table up to 52; a shorter table would be
  // read past its end.
  ASSERT_EQ(std::size(kars), 53u);
  for (const Kars& k : kars) {
    // The first letter is the low byte and the second the next one. For B and F that is 65536 + 66
    // + 256 * 70 = 83522, for X twice 65536 + 88 + 256 * 88 = 88152, the two literals checked
    // below. The letters are streamed so that a failure names its row.
    EXPECT_EQ(k.value, 65536 + k.x + 256 * k.y) << k.x << k.y;
  }
  EXPECT_EQ(ZLPC_KARS_BF, 83522);
  EXPECT_EQ(ZLPC_KARS_XX, 88152);
  // The last 53 constants of the enumeration are these, in this order.
  const auto* tail = std::end(zl_enum::_ZlsProtocolIds) - 53;
  // Comparing by position finds two swapped entries, which the formula check cannot see because it
  // takes the rows one at a time.
  for (size_t i = 0; i < 53; ++i) EXPECT_EQ(tail[i], kars[i].value) << i;
}

// Dispids are unique per interface and not across the library: 1012 is RxWait on the protocol but
// EnableTx on the stream. Script clients bind by these numbers, so the rows hold literals. The TCP
// rows include EnableTx to show that a transport answers for a member of the stream interface
// under the same id.
TEST(ZlsTypeInfo, DispidsClientsResolve) {
  struct Case {
    const platform::TypeInfoObject& info;
    const char16_t* name;
    MEMBERID id;
  };
  const Case cases[] = {
      {zl_typeinfo::IZLStreamUdpM, u"TTL", 3003},
      {zl_typeinfo::IZLSProtocol, u"RxWait", 1012},
      {zl_typeinfo::IZLStream, u"EnableTx", 1012},
      {zl_typeinfo::IZLStreams, u"Item", 0},
      {zl_typeinfo::IZLStreams, u"_NewEnum", -4},
      {zl_typeinfo::IZLSProtocols, u"Item", 0},
      {zl_typeinfo::IZLStreamTcpTunnel, u"Bypass", 10005},
      {zl_typeinfo::IZLStreamTcp, u"Port", 4001},
      {zl_typeinfo::IZLStreamTcp, u"EnableTx", 1012},
      {zl_typeinfo::IZLSProtocolHttp, u"Authorization", 106004},
      {zl_typeinfo::IZLSProtocolRtd2, u"SendOpenWindow", 104119},
      {zl_typeinfo::_IZLStreamEvents, u"OnExecuteNamed", 200008},
  };
  for (const Case& c : cases) {
    // The row number is worked out from the element's address in the table, which is why the loop
    // has to run by reference; a copy would have an unrelated address.
    EXPECT_EQ(IdOf(c.info, c.name), c.id) << static_cast<int>(&c - cases);
  }
  // 12003 is no member of the multicast stream.
  const platform::typeinfo_data::TypeData& udpm = zl_typeinfo::IZLStreamUdpM.Data();
  // Walks the function table itself, since a lookup by name could not show that an id is absent.
  for (USHORT i = 0; i < udpm.cFuncs; ++i) EXPECT_NE(udpm.funcs[i].memid, 12003);
}

TEST(ZlsTypeInfo, SharedDispidIsUniqueWithinEachInterface) {
  for (const platform::TypeInfoObject* info :
       {&zl_typeinfo::IZLStream, &zl_typeinfo::IZLSProtocol}) {
    // A set of names and not a count of functions: the getter and the putter of one property share
    // a dispid and a name, so they collapse into one entry. Two entries would mean that two
    // members compete for 1012, none that it is gone.
    std::set<std::u16string> names;
    for (const contract::Function& f : contract::Functions(*info)) {
      if (f.memid == 1012) names.insert(f.name);
    }
    EXPECT_EQ(names.size(), 1u);
  }
}

TEST(ZlsTypeInfo, DispatchViewsStartWithRestrictedBaseFunctions) {
  // The list holds addresses because an initializer list copies its elements and cannot hold
  // references. A new dispatch interface has to be added by hand to be covered.
  for (const platform::TypeInfoObject* info :
       {&zl_typeinfo::IZLStream, &zl_typeinfo::IZLStreams, &zl_typeinfo::IZLSProtocol,
        &zl_typeinfo::IZLSProtocols, &zl_typeinfo::IZLSProtocolCommand, &zl_typeinfo::IZLSBuffer,
        &zl_typeinfo::IZLSScriptUtil, &zl_typeinfo::IZLStreamTcp, &zl_typeinfo::IZLStreamTcpTunnel,
        &zl_typeinfo::IZLStreamUdp, &zl_typeinfo::IZLStreamUdpM, &zl_typeinfo::IZLStreamCom,
        &zl_typeinfo::IZLStreamIpx, &zl_typeinfo::IZLStreamHttp, &zl_typeinfo::IZLStreamFile,
        &zl_typeinfo::IZLSProtocolRtd, &zl_typeinfo::IZLSProtocolRtd2,
        &zl_typeinfo::IZLSProtocolHttp}) {
    contract::ExpectRestrictedDispatchPrefix(*info);
  }
}

// One row per member: the slot the type information gives and the slot the
// C++ vtable has must agree.
TEST(ZlsTypeInfo, SlotsAgreeWithTheVtable) {
  // The expected slot is taken from the member function pointer, so the compiler's layout of the
  // C++ interface is the reference. A member moved in the header but not in the type information,
  // or the reverse, shows up as a difference. The kind is needed because a property's getter and
  // putter share a name but have separate slots.
  struct Case {
    const platform::TypeInfoObject& info;
    const char16_t* name;
    INVOKEKIND kind;
    int vtableSlot;
  };
  const Case cases[] = {
      {zl_typeinfo::IZLStream, u"Enable", INVOKE_PROPERTYGET, VtableSlot(&IZLStream::get_Enable)},
      {zl_typeinfo::IZLStream, u"SessionKey", INVOKE_PROPERTYPUT,
       VtableSlot(&IZLStream::put_SessionKey)},
      {zl_typeinfo::IZLStream, u"AddExistingProtocol", INVOKE_FUNC,
       VtableSlot(&IZLStream::AddExistingProtocol)},
      {zl_typeinfo::IZLStreamTcp, u"Port", INVOKE_PROPERTYGET, VtableSlot(&IZLStreamTcp::get_Port)},
      {zl_typeinfo::IZLStreamTcp, u"WriteToClient", INVOKE_FUNC,
       VtableSlot(&IZLStreamTcp::WriteToClient)},
      {zl_typeinfo::IZLStreamTcpTunnel, u"Bypass", INVOKE_PROPERTYPUT,
       VtableSlot(&IZLStreamTcpTunnel::put_Bypass)},
      {zl_typeinfo::IZLStreamTcpTunnel, u"Bypass", INVOKE_PROPERTYGET,
       VtableSlot(&IZLStreamTcpTunnel::get_Bypass)},
      {zl_typeinfo::IZLStreamCom, u"Rts", INVOKE_PROPERTYPUT, VtableSlot(&IZLStreamCom::put_Rts)},
      {zl_typeinfo::IZLSProtocol, u"Close", INVOKE_FUNC, VtableSlot(&IZLSProtocol::Close)},
      {zl_typeinfo::IZLSProtocolRtd2, u"SendUERtd", INVOKE_FUNC,
       VtableSlot(&IZLSProtocolRtd2::SendUERtd)},
      {zl_typeinfo::IZLSProtocolHttp, u"ProxyAuthorization", INVOKE_PROPERTYPUT,
       VtableSlot(&IZLSProtocolHttp::put_ProxyAuthorization)},
      {zl_typeinfo::IZLSProtocolCommand, u"Clone", INVOKE_FUNC,
       VtableSlot(&IZLSProtocolCommand::Clone)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlotOf(c.info, c.name, c.kind), c.vtableSlot) << static_cast<int>(&c - cases);
  }
}

TEST(ZlsTypeInfo, SlotOrderTheTablesFix) {
  // IZLStream: 61 slots of its own after IDispatch's seven; the transports
  // append after them.
  EXPECT_EQ(zl_typeinfo::IZLStream.Data().cFuncs, 61);
  // Slots count from 0 and IDispatch takes 0 to 6, so the stream's own run from 7 to 67.
  // AddExistingProtocol is the last at 67, and the first member of a transport lands on 68, as the
  // next two checks expect.
  EXPECT_EQ(VtableSlot(&IZLStream::AddExistingProtocol), 7 + 61 - 1);
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLStreamTcp, u"Port", INVOKE_PROPERTYGET), 7 + 61);
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLStreamFile, u"ReadPath", INVOKE_PROPERTYGET), 7 + 61);
  // The tunnel's Bypass setter precedes its getter.
  EXPECT_LT(SlotOf(zl_typeinfo::IZLStreamTcpTunnel, u"Bypass", INVOKE_PROPERTYPUT),
            SlotOf(zl_typeinfo::IZLStreamTcpTunnel, u"Bypass", INVOKE_PROPERTYGET));
  // Dtr and Rts have no getter.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLStreamCom, u"Dtr", INVOKE_PROPERTYGET), -1);
  // -1 is the answer for a name and kind with no slot; the same name still resolves to dispid
  // 106004 above, so the member exists without a getter.
  EXPECT_EQ(SlotOf(zl_typeinfo::IZLSProtocolHttp, u"Authorization", INVOKE_PROPERTYGET), -1);
}

TEST(ZlsTypeInfo, ClassesNameTheirDefaultAndSourceInterfaces) {
  // A null in either column means that this side of the row is not compared, not that the class is
  // checked to have no such interface.
  struct Case {
    const platform::TypeInfoObject& coclass;
    const IID* incoming;  // null: none listed besides IUnknown
    const IID* source;
  };
  const Case cases[] = {
      {zl_typeinfo::CZLStream, nullptr, &DIID__IZLStreamEvents},
      {zl_typeinfo::CZLStreams, &IID_IZLStreams, &DIID__IZLStreamsEvents},
      {zl_typeinfo::CZLSScriptUtil, &IID_IZLSScriptUtil, &DIID__IZLSScriptUtilEvents},
      {zl_typeinfo::CZLSConfig, &IID_IZLSPropertySheet, nullptr},
      {zl_typeinfo::CZLSPPGeneral, &IID_IUnknown, nullptr},
  };
  for (const Case& c : cases) {
    // The two lookups differ by the source flag, which marks an interface the class calls on its
    // clients instead of implementing. Both defaults can exist side by side, as for CZLStreams.
    const auto* in = c.coclass.FindImplType(IMPLTYPEFLAG_FDEFAULT);
    const auto* out = c.coclass.FindImplType(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    if (c.source) {
      // Fatal, because the next line dereferences the entry.
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(IsEqualIID(*out->guid, *c.source));
    }
    if (c.incoming) {
      ASSERT_NE(in, nullptr);
      EXPECT_TRUE(IsEqualIID(*in->guid, *c.incoming));
    }
  }
  EXPECT_EQ(std::u16string_view(PROGID_CZLSPSMonitor), u"ZLStreams.ZLSPSTools");
  EXPECT_EQ(std::u16string_view(THREADING_CZLSConfig), u"apartment");
}

}  // namespace
