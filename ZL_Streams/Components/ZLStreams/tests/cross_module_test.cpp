// Objects of a separately built module, created by CLSID through the
// registry and called through the vtable and through IDispatch::Invoke: both
// ways must give the same results.
#include <gtest/gtest.h>

#include <string_view>

#include "contract_fixture.h"
#include "platform/comptr.h"
#include "registry_support.h"

namespace {

using platform::ComPtr;

// Each test registers the fixture module into a fresh registry, as regsvr
// does, and creates its objects by CLSID.
class CrossModule : public platform::test::FreshRegistry {
 protected:
  // The base SetUp comes first so that the registration lands in the fresh registry. If
  // registration fails, the fatal assertion makes gtest skip the test body.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(CONTRACT_FIXTURE_MODULE), S_OK);
  }

  // EXPECT is used because a fatal ASSERT cannot return from a non-void function. A failed
  // creation therefore still returns, with a null pointer, and callers must check it before use.
  template <class I>
  static ComPtr<I> Create(const CLSID& clsid) {
    ComPtr<I> object;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, platform::InterfaceId<I>::value,
                         object.ReleaseAndGetVoidAddressOf()),
        S_OK);
    return object;
  }

  // Arguments go in reverse order, last parameter first. With put set, the single named id
  // DISPID_PROPERTYPUT belongs to args[0], so the new value must stand there and any index after
  // it.
  static HRESULT Call(IDispatch* object, DISPID id, WORD flags, VARIANTARG* args, UINT count,
                      VARIANT* result, bool put = false) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args, put ? &named : nullptr, count, put ? 1u : 0u};
    UINT argErr = 0;
    return object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, &argErr);
  }
};

// Owns its VARIANT and clears it on scope exit, which frees a string or releases an interface
// pointer. Copying is deleted because two owners would free the same BSTR.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  explicit ScopedVariant(const char16_t* text) : ScopedVariant() {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
  }
  explicit ScopedVariant(LONG value) : ScopedVariant() {
    v.vt = VT_I4;
    v.lVal = value;
  }
  ~ScopedVariant() { VariantClear(&v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// The view borrows the BSTR, so it is valid only while the variant keeps it. Another type or a
// null string gives an empty view, which then fails the comparison instead of reading a wrong
// union member.
std::u16string_view View(const VARIANT& v) {
  return v.vt == VT_BSTR && v.bstrVal ? std::u16string_view(v.bstrVal) : std::u16string_view();
}

TEST_F(CrossModule, TunnelBypassAndOpenWithCoercedPort) {
  ComPtr<IZLStreamTcpTunnel> tunnel = Create<IZLStreamTcpTunnel>(CLSID_ContractFixtureTunnel);
  ASSERT_TRUE(tunnel);
  ScopedVariant bypass(u"*.local");
  ScopedVariant none;
  ASSERT_EQ(Call(tunnel.Get(), DISPID_ZLSTCP_TUNNEL_PROXY_BYPASS, DISPATCH_PROPERTYPUT, &bypass.v,
                 1, nullptr, true),
            S_OK);
  BSTR viaVtable = nullptr;
  ASSERT_EQ(tunnel->get_Bypass(&viaVtable), S_OK);
  EXPECT_EQ(std::u16string_view(viaVtable), u"*.local");
  SysFreeString(viaVtable);
  ScopedVariant viaInvoke;
  // The get uses a bare number where the put used the named constant, so the test fails if that
  // number no longer reaches the same property.
  ASSERT_EQ(Call(tunnel.Get(), 10005, DISPATCH_PROPERTYGET, nullptr, 0, &viaInvoke.v), S_OK);
  EXPECT_EQ(View(viaInvoke.v), u"*.local");

  // Open(long, BSTR, long): arguments in reverse order, the port as text.
  ScopedVariant port(u"8080"), address(u"tunnel.example"), socket(LONG{3});
  // These are shallow copies: the ScopedVariants still own the strings, so the array must not be
  // cleared. Reversed, args[0] is the port "8080", args[1] the address and args[2] the socket 3.
  // The port parameter is a long, so the text has to be converted to 8080 on the way.
  VARIANTARG args[] = {port.v, address.v, socket.v};
  ASSERT_EQ(Call(tunnel.Get(), DISPID_ZLSTCP_TUNNEL_OPEN, DISPATCH_METHOD, args, 3, nullptr), S_OK);
  LONG openedPort = 0;
  ASSERT_EQ(tunnel->get_Port(&openedPort), S_OK);
  EXPECT_EQ(openedPort, 8080);
  BSTR openedAddress = nullptr;
  ASSERT_EQ(tunnel->get_Address(&openedAddress), S_OK);
  EXPECT_EQ(std::u16string_view(openedAddress), u"tunnel.example");
  SysFreeString(openedAddress);
}

TEST_F(CrossModule, CommandParamsIndexBeforeValueAndCloneAsRetval) {
  ComPtr<IZLSProtocolCommand> command = Create<IZLSProtocolCommand>(CLSID_ContractFixtureCommand);
  ASSERT_TRUE(command);
  // Invoke put: rgvarg[0] is the value (named DISPID_PROPERTYPUT), rgvarg[1] the index.
  ScopedVariant value(LONG{42}), key(u"alpha");
  VARIANTARG putArgs[] = {value.v, key.v};
  ASSERT_EQ(
      Call(command.Get(), DISPID_ZLSPCMD_PARAMS, DISPATCH_PROPERTYPUT, putArgs, 2, nullptr, true),
      S_OK);
  ScopedVariant read;
  // Written through Invoke and read through the vtable: 42 comes back under "alpha" only if index
  // and value were not swapped on the way in.
  ASSERT_EQ(command->get_Params(key.v, &read.v), S_OK);
  ASSERT_EQ(read.v.vt, VT_I4);
  EXPECT_EQ(read.v.lVal, 42);

  ScopedVariant beta(u"beta"), text(u"B");
  // Now the opposite direction, a vtable put read back through Invoke. A get has no named
  // argument, so the key alone fills args[0].
  ASSERT_EQ(command->put_Params(beta.v, text.v), S_OK);
  ScopedVariant viaInvoke;
  ASSERT_EQ(
      Call(command.Get(), DISPID_ZLSPCMD_PARAMS, DISPATCH_PROPERTYGET, &beta.v, 1, &viaInvoke.v),
      S_OK);
  EXPECT_EQ(View(viaInvoke.v), u"B");

  ScopedVariant clone;
  ASSERT_EQ(Call(command.Get(), DISPID_ZLSCMN_CLONE, DISPATCH_METHOD, nullptr, 0, &clone.v), S_OK);
  // The returned interface arrives as VT_DISPATCH, and the variant owns that reference.
  // QueryInterface adds a separate one for copy, so both can be released independently.
  ASSERT_EQ(clone.v.vt, VT_DISPATCH);
  ComPtr<IZLSProtocolCommand> copy;
  ASSERT_EQ(
      clone.v.pdispVal->QueryInterface(IID_IZLSProtocolCommand, copy.ReleaseAndGetVoidAddressOf()),
      S_OK);
  ScopedVariant copied;
  ASSERT_EQ(copy->get_Params(key.v, &copied.v), S_OK);
  // The value stored before cloning must be present in the clone too.
  EXPECT_EQ(copied.v.lVal, 42);
}

TEST_F(CrossModule, HttpAuthorizationIsAnIndexedPutOnlyProperty) {
  ComPtr<IZLSProtocolHttp> http = Create<IZLSProtocolHttp>(CLSID_ContractFixtureHttp);
  ASSERT_TRUE(http);
  ScopedVariant password(u"secret"), user(u"operator");
  // The password is the value and comes first; the user is the index. Swapped, the description
  // checked below would read "secret:operator" instead of "operator:secret".
  VARIANTARG args[] = {password.v, user.v};
  ASSERT_EQ(
      Call(http.Get(), DISPID_ZLSPHTTP_AUTHORIZATION, DISPATCH_PROPERTYPUT, args, 2, nullptr, true),
      S_OK);
  BSTR last = nullptr;
  ASSERT_EQ(http->get_Description(&last), S_OK);
  EXPECT_EQ(std::u16string_view(last), u"operator:secret");
  SysFreeString(last);
  ScopedVariant got;
  // The id is the one that just accepted a put, so the error comes from asking for a get, not from
  // an unknown id.
  EXPECT_EQ(
      Call(http.Get(), DISPID_ZLSPHTTP_AUTHORIZATION, DISPATCH_PROPERTYGET, &user.v, 1, &got.v),
      DISP_E_MEMBERNOTFOUND);
}

TEST_F(CrossModule, ReadPacketWithoutTheOptionalEnd) {
  ComPtr<IZLStream> stream = Create<IZLStream>(CLSID_ContractFixtureStream);
  ASSERT_TRUE(stream);
  // By Invoke with two arguments: varEnd arrives as the missing-argument marker.
  ScopedVariant data, size(LONG{0});
  // In reverse order args[0] refers to size and args[1] to data. Both are by reference, so the
  // method writes straight into the two ScopedVariants, which must outlive the call.
  VARIANTARG args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &size.v;
  VariantInit(&args[1]);
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &data.v;
  ASSERT_EQ(Call(stream.Get(), DISPID_ZLS_READPACKET, DISPATCH_METHOD, args, 2, nullptr), S_OK);
  // The fixture reports the varEnd it received: its type comes back through data and its error
  // code through size.
  EXPECT_EQ(data.v.lVal, VT_ERROR);
  EXPECT_EQ(size.v.lVal, DISP_E_PARAMNOTFOUND);
  // A C++ caller leaving it out passes the same marker.
  ScopedVariant missing, data2, size2;
  missing.v.vt = VT_ERROR;
  missing.v.scode = DISP_E_PARAMNOTFOUND;
  ASSERT_EQ(stream->ReadPacket(&data2.v, &size2.v, missing.v), S_OK);
  EXPECT_EQ(data2.v.lVal, data.v.lVal);
  EXPECT_EQ(size2.v.lVal, size.v.lVal);
}

TEST_F(CrossModule, CommandPagesAnsweredByIidAndFreedByTheCaller) {
  ComPtr<IZLStream> stream = Create<IZLStream>(CLSID_ContractFixtureStream);
  ASSERT_TRUE(stream);
  ComPtr<IUnknown> pages;
  ASSERT_EQ(stream->QueryInterface(platform::MakeGuid("6171FF1E-9A30-11D7-BAF1-0020ED33F64B"),
                                   pages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID uuids{};
  // The static_cast is valid only because the pointer came from a query for this very interface;
  // QueryInterface through an unrelated IUnknown could not be cast this way.
  ASSERT_EQ(static_cast<IKiv2CommandPages*>(pages.Get())->GetCommandPages(nullptr, &uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(uuids.pElems[0], CLSID_CZLSPPGeneral));
  // The callee allocates the array with the COM task allocator and the caller takes ownership, so
  // it has to be freed here.
  CoTaskMemFree(uuids.pElems);
}

}  // namespace
