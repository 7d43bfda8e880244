// The script utility as scripts reach it: created by its ProgID from a
// temporary registry and called both through its vtable and through
// IDispatch::Invoke.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "Zls.h"
#include "platform/registrar.h"
#include "../store_table.h"
#include "../zls_test_support.h"

namespace {

using namespace zls_test;

// The four conversions, however they are reached.
class ScriptCalls {
 public:
  // Tests receive this base as `ScriptCalls&`, so one check body runs unchanged against either
  // calling route. Each implementation returns the callee's HRESULT as it is and reports text
  // through a `Bstr`, which hides whether the string came from an out parameter or from an Invoke
  // result.
  virtual ~ScriptCalls() = default;
  virtual HRESULT SelfTest(VARIANT* result) = 0;
  virtual HRESULT SaToBSTR(const VARIANT& array, bool unicode, Bstr& text) = 0;
  virtual HRESULT SaToVBArray(const VARIANT& array, VARIANT* result) = 0;
  virtual HRESULT Append(const VARIANT& array, const VARIANT& target) = 0;
};

class VtableCalls : public ScriptCalls {
 public:
  // The pointer is borrowed without AddRef, so the interface must outlive this adapter. In
  // `BothWays` the fixture's `util_` keeps it alive.
  explicit VtableCalls(IZLSScriptUtil* util) : util_(util) {}
  HRESULT SelfTest(VARIANT* result) override { return util_->SelfTest(result); }
  HRESULT SaToBSTR(const VARIANT& array, bool unicode, Bstr& text) override {
    return util_->SaToBSTR(array, unicode ? VARIANT_TRUE : VARIANT_FALSE, text.Out());
  }
  HRESULT SaToVBArray(const VARIANT& array, VARIANT* result) override {
    return util_->SaToVBArray(array, result);
  }
  HRESULT Append(const VARIANT& array, const VARIANT& target) override {
    return util_->AppendSaToJsArray(array, target);
  }

 private:
  IZLSScriptUtil* util_;
};

// `reversed` lists the arguments last to first, because DISPPARAMS stores them that way: a call
// f(a, b) is passed as {b, a}. The vector holds plain VARIANT copies that do not own their
// strings, arrays or objects, so the caller's originals must stay alive until Invoke returns.
HRESULT Call(IDispatch* target, DISPID dispid, WORD flags, std::vector<VARIANT> reversed,
             VARIANT* result) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A property put must name its new value with DISPID_PROPERTYPUT. Method calls and property gets
  // pass positional arguments only.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  return target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                        nullptr);
}

// The result points at `value` without copying it, so `value` has to outlive the call. The callee
// can write through the pointer, which is how out and in/out parameters travel over Invoke.
VARIANT ByRef(VARIANT* value) {
  VARIANT ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = value;
  return ref;
}

class InvokeCalls : public ScriptCalls {
 public:
  explicit InvokeCalls(IDispatch* dispatch) : dispatch_(dispatch) {}
  HRESULT SelfTest(VARIANT* result) override {
    Variant out;
    // The method's out parameter is an ordinary by-reference argument here, so the answer lands in
    // `out` and no separate Invoke result is requested.
    const HRESULT hr = Call(dispatch_, 1, DISPATCH_METHOD, {ByRef(&out)}, nullptr);
    // Ownership moves to the caller's VARIANT, so the destructor of `out` has nothing left to
    // free.
    out.Detach(result);
    return hr;
  }
  HRESULT SaToBSTR(const VARIANT& array, bool unicode, Bstr& text) override {
    Variant flag(unicode);
    Variant result;
    // The flag comes first because it is the method's second parameter. The text returns as the
    // Invoke result rather than through an argument.
    const HRESULT hr = Call(dispatch_, 305101, DISPATCH_METHOD, {flag, array}, result.Out());
    // Clearing first means a failed call or a non-string result leaves `text` null instead of
    // holding the previous call's string.
    text.Reset();
    if (result.vt == VT_BSTR) {
      text.Attach(result.bstrVal);
      // The string now belongs to `text`. Retagging the variant as empty stops its destructor from
      // freeing the same BSTR a second time.
      result.vt = VT_EMPTY;
    }
    return hr;
  }
  HRESULT SaToVBArray(const VARIANT& array, VARIANT* result) override {
    return Call(dispatch_, 305102, DISPATCH_METHOD, {array}, result);
  }
  HRESULT Append(const VARIANT& array, const VARIANT& target) override {
    // The target is the second parameter and therefore comes first in the list.
    return Call(dispatch_, 305103, DISPATCH_METHOD, {target, array}, nullptr);
  }

 private:
  IDispatch* dispatch_;
};

// Adapts the named-property members to `StoreAccess`, so the shared store cases can run through
// IDispatch::Invoke alone. The dispatch pointer is borrowed and must outlive the adapter.
class InvokeStore : public StoreAccess {
 public:
  explicit InvokeStore(IDispatch* dispatch) : dispatch_(dispatch) {}
  HRESULT Get(VARIANT* key, VARIANT* value) override {
    return Call(dispatch_, 200005, DISPATCH_METHOD, {ByRef(key)}, value);
  }
  HRESULT Put(VARIANT* key, const VARIANT& value) override {
    // The value is passed directly and the key by reference, in reverse order: the key is the
    // first parameter and the value the second.
    return Call(dispatch_, 200006, DISPATCH_METHOD, {value, ByRef(key)}, nullptr);
  }
  HRESULT SetCount(LONG count) override {
    Variant value(static_cast<INT>(count));
    // The tag is set explicitly so that the property put carries a VT_I4, the same type `Count`
    // expects back.
    value.vt = VT_I4;
    return Call(dispatch_, 200007, DISPATCH_PROPERTYPUT, {value}, nullptr);
  }
  LONG Count() override {
    Variant count;
    Call(dispatch_, 200007, DISPATCH_PROPERTYGET, {}, count.Out());
    // -1 stands for any answer that is not a VT_I4, so a failed or mistyped get cannot pass for a
    // real count.
    return count.vt == VT_I4 ? count.lVal : -1;
  }
  HRESULT Execute(BSTR name, VARIANT* parameter) override {
    Variant text(name);
    return Call(dispatch_, 200008, DISPATCH_METHOD, {ByRef(parameter), text}, nullptr);
  }

 private:
  IDispatch* dispatch_;
};

// A script array: "push" appends, the length starts at 1.
class FakeScriptArray : public platform::ComObjectRoot<FakeScriptArray>, public IDispatch {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IDispatch>()};
    return map;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Counted before the name is checked, so refused lookups are included as well.
    ++lookups;
    if (refuseNames || count != 1 || std::u16string_view(names[0]) != u"push")
      return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) override {
    // Only a plain method call with one argument and no requested result is accepted. Any other
    // way of invoking "push" fails and leaves `pushed` and `length` untouched.
    if (dispid != 7 || flags != DISPATCH_METHOD || !params || params->cArgs != 1 || result)
      return DISP_E_MEMBERNOTFOUND;
    // The element is kept as "type:value" text, so the later comparison covers its type as well as
    // its value and does not depend on the caller's variant staying alive.
    pushed.push_back(Describe(params->rgvarg[0]));
    ++length;
    return S_OK;
  }

  int lookups = 0;
  int length = 1;
  // When set, "push" can no longer be resolved, which imitates an object that has no such method.
  bool refuseNames = false;
  std::vector<std::string> pushed;
};

// Builds a zero-based VT_UI1 array holding the given bytes. An empty vector gives an array of no
// elements and skips the copy, since its `data()` may be null.
Variant Bytes(const std::vector<BYTE>& bytes) {
  Variant value;
  value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(value.parray->pvData, bytes.data(), bytes.size());
  value.vt = VT_ARRAY | VT_UI1;
  return value;
}

class ScriptUtil : public Registered {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the ProgID lookup and the creation below depend
    // on the registration.
    Registered::SetUp();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSScriptUtil", &clsid), S_OK);
    ASSERT_TRUE(IsEqualCLSID(clsid, CLSID_CZLSScriptUtil));
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSScriptUtil,
                               util_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Both pointers come from one object, so the two calling routes exercise the same instance.
    ASSERT_EQ(util_->QueryInterface(IID_IDispatch, dispatch_.ReleaseAndGetVoidAddressOf()), S_OK);
  }

  // Runs `check` once through each way of calling.
  template <class Check>
  void BothWays(Check check) {
    // A failed ASSERT inside `check` returns from that call of the lambda only, so the Invoke pass
    // still runs after a failed vtable pass. The trace labels show which pass a failure belongs
    // to.
    VtableCalls vtable(util_.Get());
    InvokeCalls invoke(dispatch_.Get());
    {
      SCOPED_TRACE("vtable");
      check(static_cast<ScriptCalls&>(vtable));
    }
    {
      SCOPED_TRACE("Invoke");
      check(static_cast<ScriptCalls&>(invoke));
    }
  }

  ComPtr<IZLSScriptUtil> util_;
  ComPtr<IDispatch> dispatch_;
};

TEST_F(ScriptUtil, SelfTestAnswers1234) {
  BothWays([](ScriptCalls& calls) {
    Variant result;
    EXPECT_EQ(calls.SelfTest(result.Out()), S_OK);
    // The number before the colon is the variant type: 3 is VT_I4.
    EXPECT_EQ(Describe(result), "3:1234");
  });
}

TEST_F(ScriptUtil, SaToBSTRTurnsBytesIntoText) {
  BothWays([](ScriptCalls& calls) {
    Bstr text;
    EXPECT_EQ(calls.SaToBSTR(Bytes({'H', 'E', 'L', 'L', 'O'}), false, text), S_OK);
    EXPECT_EQ(text.View(), u"HELLO");
    // With the flag set, byte pairs are taken as little-endian UTF-16 units: 'H' 0x48 and 'E' 0x45
    // give U+4548, and "LL" gives U+4C4C. The odd fifth byte is dropped.
    EXPECT_EQ(calls.SaToBSTR(Bytes({'H', 'E', 'L', 'L', 'O'}), true, text), S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"\u4548\u4C4C"));
    // A zero byte does not end the text; the length comes from the array, so all three characters
    // survive.
    EXPECT_EQ(calls.SaToBSTR(Bytes({'A', 0, 'B'}), false, text), S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"A\0B", 3));
    // High bytes go through a code page rather than being widened: 0x80 becomes the euro sign
    // U+20AC, while 0xE9 becomes U+00E9.
    EXPECT_EQ(calls.SaToBSTR(Bytes({0x80, 0xE9}), false, text), S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"\u20AC\u00E9"));
    // An empty variant succeeds with a null string, whereas a value that is neither empty nor an
    // array is rejected.
    EXPECT_EQ(calls.SaToBSTR(Variant(), false, text), S_OK);
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(calls.SaToBSTR(Variant(5), false, text), E_INVALIDARG);
  });
}

TEST_F(ScriptUtil, SaToVBArrayGivesVariantsFromTheLowerBound) {
  BothWays([](ScriptCalls& calls) {
    Variant result;
    ASSERT_EQ(calls.SaToVBArray(Bytes({7, 8, 9}), result.Out()), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = -1;
    SafeArrayGetLBound(result.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    ASSERT_EQ(result.parray->rgsabound[0].cElements, 3u);
    const auto* items = static_cast<const VARIANT*>(result.parray->pvData);
    // Elements keep their own type inside the variants: 17 is VT_UI1.
    EXPECT_EQ(Describe(items[0]), "17:7");
    EXPECT_EQ(Describe(items[2]), "17:9");

    Variant based;
    // Two strings at indexes 5 and 6. The conversion has to start from the source's lower bound
    // for "first" to become the first item of the result.
    based.parray = SafeArrayCreateVector(VT_BSTR, 5, 2);
    LONG index = 5;
    SafeArrayPutElement(based.parray, &index, Bstr(u"first").Get());
    index = 6;
    SafeArrayPutElement(based.parray, &index, Bstr(u"second").Get());
    based.vt = VT_ARRAY | VT_BSTR;
    ASSERT_EQ(calls.SaToVBArray(based, result.Out()), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
    // Fetched again because `result` now holds a different array.
    items = static_cast<const VARIANT*>(result.parray->pvData);
    EXPECT_EQ(Describe(items[0]), "8:first");
    EXPECT_EQ(Describe(items[1]), "8:second");

    // Each bound is a count and a lower bound, giving a 2 by 2 grid. Only one-dimensional arrays
    // are converted.
    SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
    Variant grid;
    grid.parray = SafeArrayCreate(VT_I4, 2, bounds);
    grid.vt = VT_ARRAY | VT_I4;
    EXPECT_EQ(calls.SaToVBArray(grid, result.Out()), E_INVALIDARG);

    // An array that already holds variants is not converted: the call succeeds but the result
    // stays empty.
    Variant variants;
    variants.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    variants.vt = VT_ARRAY | VT_VARIANT;
    EXPECT_EQ(calls.SaToVBArray(variants, result.Out()), S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);
  });
}

TEST_F(ScriptUtil, AppendSaToJsArrayPushesEveryElement) {
  BothWays([](ScriptCalls& calls) {
    ComPtr<IDispatch> fake;
    ASSERT_EQ((platform::MakeComObject<FakeScriptArray, IDispatch>(&fake)), S_OK);
    // Borrowed view of the object that `fake` keeps alive. Each pass creates its own fake, so its
    // counters start afresh.
    auto* array = static_cast<FakeScriptArray*>(fake.Get());
    Variant shorts;
    shorts.parray = SafeArrayCreateVector(VT_I2, 0, 2);
    static_cast<SHORT*>(shorts.parray->pvData)[0] = 11;
    static_cast<SHORT*>(shorts.parray->pvData)[1] = -12;
    shorts.vt = VT_ARRAY | VT_I2;
    EXPECT_EQ(calls.Append(shorts, Variant(fake)), S_OK);
    // The length starts at 1 and two pushes make it 3. Two lookups for two elements show that
    // "push" is resolved again for each element.
    EXPECT_EQ(array->length, 3);
    EXPECT_EQ(array->lookups, 2);
    EXPECT_EQ(array->pushed, (std::vector<std::string>{"2:11", "2:-12"}));

    Variant strings;
    strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 0;
    SafeArrayPutElement(strings.parray, &index, Bstr(u"a").Get());
    index = 1;
    SafeArrayPutElement(strings.parray, &index, Bstr(u"b").Get());
    strings.vt = VT_ARRAY | VT_BSTR;
    EXPECT_EQ(calls.Append(strings, Variant(fake)), S_OK);
    EXPECT_EQ(array->length, 5);

    // An unresolvable "push" is not reported: the call still returns S_OK, but nothing is added.
    array->refuseNames = true;
    EXPECT_EQ(calls.Append(shorts, Variant(fake)), S_OK);
    EXPECT_EQ(array->length, 5);
    EXPECT_EQ(array->pushed,
              (std::vector<std::string>{"2:11", "2:-12", "8:a", "8:b"}));

    // The target must be an object and the source an array; each is broken in turn.
    EXPECT_EQ(calls.Append(shorts, Variant(u"not an array")), E_INVALIDARG);
    EXPECT_EQ(calls.Append(Variant(3), Variant(fake)), E_INVALIDARG);
  });
}

TEST_F(ScriptUtil, NamedPropertiesFollowTheStoreScriptsOverInvoke) {
  for (const StoreCase& row : StoreCases()) {
    // A new object for each row keeps properties stored by one script from affecting the next.
    ComPtr<IDispatch> fresh;
    ASSERT_EQ(CoCreateInstance(CLSID_CZLSScriptUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               fresh.ReleaseAndGetVoidAddressOf()),
              S_OK);
    InvokeStore access(fresh.Get());
    EXPECT_EQ(row.run(access), row.expected) << row.script;
  }
}

// An outer object that hands out the utility's interfaces as its own.
class Outer : public IUnknown {
 public:
  // IUnknown is answered by the outer object itself, which gives the aggregate one identity. Other
  // interfaces come from the inner object, and before that exists they are refused.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes, because the object lives on the test's stack; the count is only there to be
  // checked.
  ULONG Release() override { return --refs; }

  std::atomic<ULONG> refs{1};
  // The inner object's own IUnknown, filled in by CoCreateInstance. It is held as a raw pointer
  // and released by hand at the end of the test.
  IUnknown* inner = nullptr;
};

TEST_F(ScriptUtil, CanBeAggregated) {
  Outer outer;
  // COM requires IID_IUnknown when an outer object is passed, since only that interface gives
  // access to the inner object's own lifetime.
  ASSERT_EQ(CoCreateInstance(CLSID_CZLSScriptUtil, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  {
    ComPtr<IZLSScriptUtil> util;
    ASSERT_EQ(outer.QueryInterface(IID_IZLSScriptUtil, util.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(util->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
    // Asking an inner interface for IUnknown must lead back to the outer object, as COM identity
    // demands.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    Variant result;
    EXPECT_EQ(util->SelfTest(result.Out()), S_OK);
    EXPECT_EQ(Describe(result), "3:1234");
  }
  // The smart pointers went out of scope above, so references taken through the utility must have
  // been counted on the outer object and given back, leaving the initial 1.
  EXPECT_EQ(outer.refs, 1u);
  outer.inner->Release();
}

TEST_F(ScriptUtil, OffersItsEventInterface) {
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(util_->QueryInterface(IID_IConnectionPointContainer,
                                  container.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The lookup must both succeed and deliver a connection point for the utility's event interface.
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IZLSScriptUtilEvents,
                                           point.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_NE(point.Get(), nullptr);
}

}  // namespace
