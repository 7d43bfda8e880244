#include <gtest/gtest.h>

#include <iterator>
#include <string_view>
#include <type_traits>

#include "Additions.h"

TEST(IdlAdditions, EnumerationTableListsEveryConstantInOrder) {
  ASSERT_EQ(std::size(zl_enum::_Sparse), 4u);
  const LONG expected[] = {-1, 7, 7, 0x10000};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(zl_enum::_Sparse[i], expected[i]) << i;
}

TEST(IdlAdditions, CoclassCarriesProgIdAndThreadingModelAsWritten) {
  EXPECT_EQ(std::u16string_view(PROGID_Sample), u"Additions.Sample");
  EXPECT_EQ(std::u16string_view(THREADING_Sample), u"Both");
}

TEST(IdlAdditions, VarTypeIsTheAutomationType) {
  using Convert = HRESULT (ITyped::*)(VARTYPE, VARTYPE*);
  EXPECT_TRUE((std::is_same_v<decltype(&ITyped::Convert), Convert>));
}

namespace {

// Answers each member with a value that names the member called.
class DerivedNamed final : public IDerivedNamed {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT get_State(LONG* value) override {
    *value = 1;
    return S_OK;
  }
  HRESULT Run(BSTR, LONG* result) override {
    *result = 2;
    return S_OK;
  }
  HRESULT get_State(Sparse* value) override {
    *value = SPARSE_MID;
    return S_OK;
  }
  HRESULT Run(LONG, LONG* result) override {
    *result = 4;
    return S_OK;
  }
};

LONG InvokeForLong(IDerivedNamed* object, DISPID dispid, WORD flags, VARIANTARG* args, UINT count) {
  DISPPARAMS params{args, nullptr, count, 0};
  VARIANT result;
  VariantInit(&result);
  UINT argErr = 0;
  const HRESULT hr = platform::DispInvoke(zl_typeinfo::IDerivedNamed, object, dispid, IID_NULL,
                                          flags, &params, &result, &argErr);
  EXPECT_EQ(hr, S_OK) << dispid;
  EXPECT_EQ(result.vt, VT_I4) << dispid;
  return result.lVal;
}

}  // namespace

TEST(IdlAdditions, InvokeReachesBaseMembersThatADerivedInterfaceHides) {
  DerivedNamed object;
  EXPECT_EQ(InvokeForLong(&object, 1, DISPATCH_PROPERTYGET, nullptr, 0), 1);
  EXPECT_EQ(InvokeForLong(&object, 3, DISPATCH_PROPERTYGET, nullptr, 0), SPARSE_MID);
  VARIANTARG text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"text");
  EXPECT_EQ(InvokeForLong(&object, 2, DISPATCH_METHOD, &text, 1), 2);
  VariantClear(&text);
  VARIANTARG number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 9;
  EXPECT_EQ(InvokeForLong(&object, 4, DISPATCH_METHOD, &number, 1), 4);
}

TEST(IdlAdditions, EveryNameIsFoundAndAReusedNameFindsTheBaseMember) {
  struct Case {
    const char16_t* name;
    DISPID id;
  };
  const Case cases[] = {{u"State", 1}, {u"RUN", 2}, {u"run", 2}};
  for (const Case& c : cases) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    EXPECT_EQ(platform::DispGetIDsOfNames(zl_typeinfo::IDerivedNamed, names, 1, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
}
