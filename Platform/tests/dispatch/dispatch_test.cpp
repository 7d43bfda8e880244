// Generic dispatch, type information, class information, connection points
// and event sinks, all on the generated fixture library (Fixture.idl).
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fixture.h"
#include "platform/bstr.h"
#include "platform/connectionpoints.h"
#include "platform/dispatchimpl.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComObject;
using platform::ComPtr;
using platform::Variant;

// A null BSTR becomes an empty string, and the length comes from the BSTR, so embedded nulls
// survive.
std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// ---- The fixture object: IFixture through its vtable and DispatchImpl ----------------------
class FixtureObject : public platform::ComObjectRoot<FixtureObject>,
                      public platform::DispatchImpl<IFixture>,
                      public platform::ConnectionPointContainerImpl,
                      public platform::ProvideClassInfo2Impl<zl_typeinfo::Fixture> {
 public:
  // Lists what QueryInterface answers. IDispatch is reached through IFixture, and
  // IProvideClassInfo through IProvideClassInfo2, so the second template argument names the base
  // to cast by. The array is static because the returned span only points at it.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IFixture>(),
        Interface<IDispatch, IFixture>(),
        Interface<IConnectionPointContainer>(),
        Interface<IProvideClassInfo2>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  // A point for a dispinterface, which is the kind used when none is given. Its sinks are called
  // through Invoke, so Fire works on it.
  platform::ConnectionPoint events{*this, DIID__IFixtureEvents};
  // A point for a vtable interface. Its sinks need not have IDispatch, so Fire refuses, and the
  // owner calls them through SinksAs.
  platform::ConnectionPoint notify{*this, IID_IPropertyNotifySink,
                                   platform::ConnectionPoint::Kind::kVtable};

  // What the members saw.
  VARTYPE readEndType = VT_EMPTY;
  // Holds the error code only when end arrived as VT_ERROR. It is 0 for other types, so the tests
  // can tell a missing argument from a given one.
  SCODE readEndCode = 0;
  // The types of column and value, in that order, as they reached SetValue.
  std::vector<VARTYPE> setValueTypes;
  ULONG setValueRow = 0;
  std::u16string twiceLabel;

  // Adds without looking at the arguments' origin; by the time a call through Invoke gets here,
  // the text and real arguments have already become LONGs.
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT GetName(BSTR* name) override {
    *name = SysAllocString(u"fixture");
    return S_OK;
  }
  // VariantCopy clears its destination before writing, so pVal has to come in initialised. The
  // caller gets its own copy and must clear it.
  HRESULT get_Value(VARIANT* pVal) override { return VariantCopy(pVal, &value_); }
  HRESULT put_Value(VARIANT newVal) override { return VariantCopy(&value_, &newVal); }
  // Looking up an index that was never put adds an empty entry to the map. The caller gets a fresh
  // string and frees it.
  HRESULT get_Item(LONG i, BSTR* pVal) override {
    *pVal = SysAllocString(items_[i].Get());
    return S_OK;
  }
  HRESULT put_Item(LONG i, BSTR newVal) override {
    items_[i] = Bstr(newVal);
    return S_OK;
  }
  // The three parameters follow different rules. data is [out], so its old content is not looked
  // at and the new string is simply handed over. count is [in, out], so this method must read it,
  // free it and set it again. end is only recorded.
  HRESULT Read(VARIANT* data, VARIANT* count, VARIANT end) override {
    readEndType = end.vt;
    readEndCode = end.vt == VT_ERROR ? end.scode : 0;
    Variant(u"read").Detach(data);
    // Read before VariantClear wipes it. A count of 4 comes back as 8, and a type other than VT_I4
    // counts as 0.
    const LONG asked = count->vt == VT_I4 ? count->lVal : 0;
    VariantClear(count);
    count->vt = VT_I4;
    count->lVal = asked * 2;
    return S_OK;
  }
  HRESULT Opt(LONG x, LONG* r) override {
    *r = x;
    return S_OK;
  }
  // Records types rather than values, because the question is whether Invoke passes the VARIANT
  // parameters through unconverted.
  HRESULT SetValue(VARIANT column, ULONG row, VARIANT value) override {
    setValueTypes = {column.vt, value.vt};
    setValueRow = row;
    return S_OK;
  }
  // The factor of 10 separates the result from the argument: green arrives as 2 and gives 20.
  HRESULT Paint(FixtureColour colour, LONG* value) override {
    *value = colour * 10;
    return S_OK;
  }
  // A null pointer gives -1 with S_OK, so a test can tell a null that arrived from a call that
  // failed. Otherwise the sum comes from the other object, 20 + 22 = 42, which shows that the
  // pointer received is usable.
  HRESULT Attach(IFixture* other, LONG* sum) override {
    if (!other) {
      *sum = -1;
      return S_OK;
    }
    return other->Add(20, 22, sum);
  }
  HRESULT get_Object(IDispatch** ppObject) override { return object_.CopyTo(ppObject); }
  // Keeps the object in object_ until it is replaced. Storing the fixture in itself therefore
  // makes a cycle, which only a later put of null undoes.
  HRESULT putref_Object(IDispatch* pObject) override {
    object_ = pObject;
    return S_OK;
  }
  HRESULT put_Bypass(VARIANT_BOOL newVal) override {
    bypass_ = newVal;
    return S_OK;
  }
  HRESULT get_Bypass(VARIANT_BOOL* pVal) override {
    *pVal = bypass_;
    return S_OK;
  }
  HRESULT Secret() override { return S_OK; }
  HRESULT Hidden() override { return S_OK; }
  HRESULT Quiet() override { return S_OK; }
  HRESULT get_Def(LONG* pVal) override {
    *pVal = 42;
    return S_OK;
  }
  // An ordinary failure code, which Invoke must hand back as it is.
  HRESULT Fails() override { return E_ACCESSDENIED; }
  // Called through the vtable, this exception would reach the caller. Through Invoke it must come
  // back as E_FAIL.
  HRESULT Throws() override { throw std::runtime_error("fixture"); }
  // Takes a struct by value, which Invoke cannot build from a VARIANT: it answers
  // DISP_E_BADVARTYPE, and this body is reached only through the vtable.
  HRESULT SetTime(SYSTEMTIME) override { return S_OK; }
  // Doubles the caller's own variable in place, and keeps a copy of label because the string
  // belongs to the caller.
  HRESULT Twice(LONG* value, BSTR label) override {
    *value *= 2;
    twiceLabel = Text(label);
    return S_OK;
  }
  // Writes both results without reading what was there before. AddRef is for the reference the
  // caller receives. Freeing the old content of note is left to the dispatcher, which the test on
  // [out] references checks.
  HRESULT Lend(IDispatch** object, VARIANT* note) override {
    *object = static_cast<IFixture*>(this);
    (*object)->AddRef();
    Variant(u"lent").Detach(note);
    return S_OK;
  }

 private:
  Variant value_;
  std::map<LONG, Bstr> items_;
  ComPtr<IDispatch> object_;
  VARIANT_BOOL bypass_ = VARIANT_FALSE;
};

// Creates a fixture and returns it with the reference that QueryInterface took. The pointer stored
// in object is borrowed: it gives access to the recorded fields and is valid only while some
// reference keeps the fixture alive.
ComPtr<IFixture> MakeFixture(FixtureObject** object = nullptr) {
  ComObject<FixtureObject>* created = nullptr;
  EXPECT_EQ(ComObject<FixtureObject>::CreateInstance(&created), S_OK);
  ComPtr<IFixture> fixture;
  EXPECT_EQ(created->QueryInterface(IID_IFixture, reinterpret_cast<void**>(fixture.ReleaseAndGetAddressOf())), S_OK);
  if (object) *object = created;
  return fixture;
}

// ---- Invoke helper -----------------------------------------------------------------------
struct Outcome {
  // What one Invoke gave. hr and argErr start at values the tests do not expect, so a call that
  // sets neither stands out.
  HRESULT hr;
  Variant result;
  UINT argErr;
};

// `args` in declaration order, `names` the named arguments' ids.
Outcome CallNamed(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args,
                  std::vector<DISPID> names, REFIID riid = IID_NULL) {
  // rgvarg runs from the last argument to the first, so the order is turned round here: Add(2, 3)
  // is sent as {3, 2}. These are plain VARIANT copies that free nothing. The caller's own variants
  // must stay alive through the call, as temporaries in its argument list do.
  std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
  // Named arguments come first in rgvarg, so one name refers to the last argument in declaration
  // order.
  DISPPARAMS params{reversed.data(), names.data(), static_cast<UINT>(reversed.size()),
                    static_cast<UINT>(names.size())};
  Outcome out{E_UNEXPECTED, Variant(), 0xFFFF};
  out.hr = d->Invoke(id, riid, 0x400, flags, &params, &out.result, nullptr, &out.argErr);
  return out;
}

// A call with the caller's DISPPARAMS as they stand, malformed or not.
Outcome CallRaw(IDispatch* d, DISPID id, WORD flags, DISPPARAMS params) {
  // Skips the vectors, so the counts and the pointers may disagree, such as two arguments counted
  // behind a null pointer.
  Outcome out{E_UNEXPECTED, Variant(), 0xFFFF};
  out.hr = d->Invoke(id, IID_NULL, 0x400, flags, &params, &out.result, nullptr, &out.argErr);
  return out;
}

// As a script calls: a put names its value DISPID_PROPERTYPUT.
Outcome Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args) {
  // For an indexed put the single name falls on the new value. Item(1) = "x" goes out as {"x", 1}
  // with DISPID_PROPERTYPUT on "x", and 1 stays a positional index.
  std::vector<DISPID> names;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) names.push_back(DISPID_PROPERTYPUT);
  return CallNamed(d, id, flags, std::move(args), std::move(names));
}

// Only points at target and owns nothing. The target must really be of type vt and outlive the
// call.
VARIANT ByRef(VARTYPE vt, void* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | vt;
  v.byref = target;
  return v;
}

// ---- vtable and Invoke agree -------------------------------------------------------------
TEST(Dispatch, VtableAndInvokeAgree) {
  // Every member is reached by both roads on the same object, so a value put through Invoke must
  // show up through the vtable.
  ComPtr<IFixture> f = MakeFixture();
  LONG sum = 0;
  ASSERT_EQ(f->Add(2, 3, &sum), S_OK);
  Outcome add = Call(f.Get(), 1, DISPATCH_METHOD, {Variant(2), Variant(3)});
  EXPECT_EQ(add.hr, S_OK);
  EXPECT_EQ(add.result.vt, VT_I4);
  EXPECT_EQ(add.result.lVal, sum);

  // The value goes in as a SHORT and must come out as VT_I2, so the dispatcher may not widen what
  // it passes to a VARIANT parameter.
  EXPECT_EQ(Call(f.Get(), 3, DISPATCH_PROPERTYPUT, {Variant(SHORT{7})}).hr, S_OK);
  Outcome value = Call(f.Get(), 3, DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(value.result.vt, VT_I2);
  EXPECT_EQ(value.result.iVal, 7);
  Variant direct;
  ASSERT_EQ(f->get_Value(&direct), S_OK);
  EXPECT_EQ(direct.vt, VT_I2);

  EXPECT_EQ(Call(f.Get(), 4, DISPATCH_PROPERTYPUT, {Variant(1), Variant(u"x")}).hr, S_OK);
  Outcome item = Call(f.Get(), 4, DISPATCH_PROPERTYGET, {Variant(1)});
  EXPECT_EQ(item.result.vt, VT_BSTR);
  EXPECT_EQ(Text(item.result.bstrVal), u"x");
  Bstr viaVtable;
  ASSERT_EQ(f->get_Item(1, viaVtable.Out()), S_OK);
  EXPECT_EQ(viaVtable.View(), u"x");

  Bstr name;
  ASSERT_EQ(f->GetName(name.Out()), S_OK);
  BSTR byName = nullptr;
  // The name is an [out] parameter and not the return value, so the caller supplies a BSTR slot by
  // reference and frees what lands in it.
  EXPECT_EQ(Call(f.Get(), 2, DISPATCH_METHOD, {ByRef(VT_BSTR, &byName)}).hr, S_OK);
  EXPECT_EQ(Text(byName), name.View());
  SysFreeString(byName);

  Variant data;
  Variant count(4);
  // count goes in as 4 and comes back as 8 in the same variable, so the reference must reach the
  // method itself and not a copy.
  Outcome read = Call(f.Get(), 5, DISPATCH_METHOD,
                      {ByRef(VT_VARIANT, &data), ByRef(VT_VARIANT, &count), Variant(0)});
  EXPECT_EQ(read.hr, S_OK);
  EXPECT_EQ(data.vt, VT_BSTR);
  EXPECT_EQ(Text(data.bstrVal), u"read");
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 8);

  // With no argument the default of 7 from the type information is used; an argument of 3 replaces
  // it.
  EXPECT_EQ(Call(f.Get(), 6, DISPATCH_METHOD, {}).result.lVal, 7);
  EXPECT_EQ(Call(f.Get(), 6, DISPATCH_METHOD, {Variant(3)}).result.lVal, 3);
}

// ---- argument rules ----------------------------------------------------------------------
TEST(Dispatch, ArgumentRules) {
  // The raw pointer is kept beside the interface so that the test can read what the members
  // recorded.
  FixtureObject* object = nullptr;
  ComPtr<IFixture> f = MakeFixture(&object);
  IDispatch* d = f.Get();

  // A valid argument for the raw call that names an argument but passes no names. The value itself
  // is fine, so the refusal must come from the missing array.
  VARIANTARG seven;
  VariantInit(&seven);
  seven.vt = VT_I4;
  seven.lVal = 7;
  struct Row {
    const char* what;
    Outcome outcome;
    HRESULT hr;
    // VT_EMPTY means that the result must have stayed empty, which is also checked for the failing
    // rows.
    VARTYPE vt;  // VT_EMPTY: not checked
    LONG value;
  };
  // All calls run while this table is built, from top to bottom on one fixture, and the checks
  // follow afterwards. In the first row "2" becomes 2 and 3.6 rounds to 4, so the sum is 6. An
  // argument of the wrong shape must be refused before the member runs.
  const Row rows[] = {
      {"reversed args, coerced", Call(d, 1, DISPATCH_METHOD, {Variant(u"2"), Variant(3.6)}), S_OK,
       VT_I4, 6},
      {"put without its named arg", CallNamed(d, 3, DISPATCH_PROPERTYPUT, {Variant(1)}, {}),
       DISP_E_PARAMNOTFOUND, VT_EMPTY, 0},
      {"another named arg", CallNamed(d, 1, DISPATCH_METHOD, {Variant(1), Variant(2)}, {0}),
       DISP_E_NONAMEDARGS, VT_EMPTY, 0},
      {"missing required", Call(d, 1, DISPATCH_METHOD, {Variant(2)}), DISP_E_PARAMNOTOPTIONAL,
       VT_EMPTY, 0},
      {"one too many", Call(d, 1, DISPATCH_METHOD, {Variant(1), Variant(2), Variant(3)}),
       DISP_E_BADPARAMCOUNT, VT_EMPTY, 0},
      {"[out] by value", Call(d, 2, DISPATCH_METHOD, {Variant(u"x")}), DISP_E_TYPEMISMATCH,
       VT_EMPTY, 0},
      {"unknown dispid", Call(d, 999, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0},
      {"riid not IID_NULL", CallNamed(d, 1, DISPATCH_METHOD, {Variant(1), Variant(2)}, {}, IID_IFixture),
       DISP_E_UNKNOWNINTERFACE, VT_EMPTY, 0},
      {"put on a putref-only property", Call(d, 10, DISPATCH_PROPERTYPUT, {Variant(d)}),
       DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0},
      {"method|get on a property", Call(d, 0x10000000, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}),
       S_OK, VT_I4, 42},
      {"Def at 0x10000000", Call(d, 0x10000000, DISPATCH_PROPERTYGET, {}), S_OK, VT_I4, 42},
      {"no default member", Call(d, 0, DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND, VT_EMPTY,
       0},
      {"failure passed unchanged", Call(d, 15, DISPATCH_METHOD, {}), E_ACCESSDENIED, VT_EMPTY, 0},
      {"exception", Call(d, 16, DISPATCH_METHOD, {}), E_FAIL, VT_EMPTY, 0},
      {"record by value", Call(d, 17, DISPATCH_METHOD, {Variant(1)}), DISP_E_BADVARTYPE, VT_EMPTY,
       0},
      {"enumeration", Call(d, 8, DISPATCH_METHOD, {Variant(COLOUR_GREEN)}), S_OK, VT_I4, 20},
      {"interface argument", Call(d, 9, DISPATCH_METHOD, {Variant(static_cast<IDispatch*>(d))}),
       S_OK, VT_I4, 42},
      {"null interface argument",
       Call(d, 9, DISPATCH_METHOD, {Variant(static_cast<IUnknown*>(nullptr))}), S_OK, VT_I4, -1},
      {"arguments counted but not passed", CallRaw(d, 1, DISPATCH_METHOD, {nullptr, nullptr, 2, 0}),
       E_INVALIDARG, VT_EMPTY, 0},
      {"named argument counted but not passed",
       CallRaw(d, 3, DISPATCH_PROPERTYPUT, {&seven, nullptr, 1, 1}), E_INVALIDARG, VT_EMPTY, 0},
      {"interface without the IID",
       Call(d, 9, DISPATCH_METHOD, {Variant(static_cast<IUnknown*>(&object->events))}),
       DISP_E_TYPEMISMATCH, VT_EMPTY, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.outcome.hr, row.hr);
    if (row.vt != VT_EMPTY) {
      EXPECT_EQ(row.outcome.result.vt, row.vt);
      EXPECT_EQ(row.outcome.result.lVal, row.value);
    } else {
      // A failed call must leave no half-made result behind.
      EXPECT_EQ(row.outcome.result.vt, VT_EMPTY);
    }
  }

  // A conversion failure names the argument's index in rgvarg.
  Outcome bad = Call(d, 1, DISPATCH_METHOD, {Variant(u"abc"), Variant(1)});
  // "abc" is the first argument as declared, but the last of two in rgvarg, so its index is 1.
  EXPECT_EQ(bad.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad.argErr, 1u);

  // A missing optional VARIANT arrives as the "missing" error value; so does
  // one the caller marks missing.
  Variant data, count(1);
  // Only two of Read's three arguments are passed. The last is optional and has no default, so the
  // dispatcher must make up a value for it.
  EXPECT_EQ(Call(d, 5, DISPATCH_METHOD, {ByRef(VT_VARIANT, &data), ByRef(VT_VARIANT, &count)}).hr,
            S_OK);
  EXPECT_EQ(object->readEndType, VT_ERROR);
  EXPECT_EQ(object->readEndCode, DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Call(d, 5, DISPATCH_METHOD,
                 {ByRef(VT_VARIANT, &data), ByRef(VT_VARIANT, &count), Variant::Missing()})
                .hr,
            S_OK);
  EXPECT_EQ(object->readEndCode, DISP_E_PARAMNOTFOUND);

  // [out] BSTR as a reference to a VARIANT.
  Variant name;
  // The slot is an empty VARIANT and not a BSTR, so the dispatcher has to set its type along with
  // the string.
  EXPECT_EQ(Call(d, 2, DISPATCH_METHOD, {ByRef(VT_VARIANT, &name)}).hr, S_OK);
  EXPECT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(Text(name.bstrVal), u"fixture");

  // PUTREF on a put-only VARIANT property carries out the put.
  EXPECT_EQ(Call(d, 3, DISPATCH_PROPERTYPUTREF, {Variant(u"by ref")}).hr, S_OK);
  // Reads the property back to show that the value was stored, and not just that the call was
  // accepted.
  EXPECT_EQ(Text(Call(d, 3, DISPATCH_PROPERTYGET, {}).result.bstrVal), u"by ref");

  // PUTREF on the object property, then the get gives the same object.
  EXPECT_EQ(Call(d, 10, DISPATCH_PROPERTYPUTREF, {Variant(d)}).hr, S_OK);
  // The fixture now holds itself. Getting the same pointer back shows that no wrapper was put in
  // between.
  Outcome object10 = Call(d, 10, DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(object10.result.vt, VT_DISPATCH);
  EXPECT_EQ(object10.result.pdispVal, d);
  // Puts null to drop the reference the fixture holds on itself. Without this the count could not
  // reach zero, and the object would outlive the test.
  EXPECT_EQ(Call(d, 10, DISPATCH_PROPERTYPUTREF, {Variant(static_cast<IDispatch*>(nullptr))}).hr,
            S_OK);

  // SetValue's VARIANT parameters pass unchanged; the unsigned row is coerced.
  EXPECT_EQ(Call(d, 7, DISPATCH_METHOD, {Variant(u"col"), Variant(3), Variant(2.5)}).hr, S_OK);
  EXPECT_EQ(object->setValueTypes, (std::vector<VARTYPE>{VT_BSTR, VT_R8}));
  EXPECT_EQ(object->setValueRow, 3u);

  // [in, out] by exact reference, and a string default.
  LONG twice = 21;
  // The reference has exactly the parameter's type, so 21 is doubled in place. The label is left
  // out and its default, "none", is used.
  EXPECT_EQ(Call(d, 18, DISPATCH_METHOD, {ByRef(VT_I4, &twice)}).hr, S_OK);
  EXPECT_EQ(twice, 42);
  EXPECT_EQ(object->twiceLabel, u"none");
}

// An interface pointer whose every call is counted: what an [out] slot may
// hold before the call, which the dispatcher must neither query nor release.
struct Tripwire final : IDispatch {
  // Counts every call of whatever kind, so 0 proves that the pointer was never used.
  int touched = 0;
  // Signed, so that one Release too many shows as -1 and not as a huge number.
  LONG refs = 1;  // the one reference a stale VARIANT holds
  HRESULT QueryInterface(REFIID, void** out) override {
    ++touched;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override {
    ++touched;
    return static_cast<ULONG>(++refs);
  }
  ULONG Release() override {
    ++touched;
    return static_cast<ULONG>(--refs);
  }
  HRESULT GetTypeInfoCount(UINT*) override { return Touch(); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Touch(); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return Touch(); }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return Touch();
  }
  // Shared by the four IDispatch methods, so a stray call to one of them is counted as well.
  HRESULT Touch() {
    ++touched;
    return E_NOTIMPL;
  }
};

// [out]-only references are written, never read: an interface slot's old
// pointer is not queried or released (it may be anything), and a VARIANT's
// old value is freed exactly once rather than overwritten and leaked.
TEST(Dispatch, OutOnlyReferencesIgnoreWhatTheyHeld) {
  ComPtr<IFixture> f = MakeFixture();
  IDispatch* d = f.Get();
  struct Row {
    const char* what;
    bool objectInVariant;  // the object comes back in a VARIANT, not an IDispatch* slot
  };
  // The second output, note, is the same in both rows. Only the form in which the object comes
  // back changes.
  for (const Row row : {Row{"interface slot", false}, Row{"interface in a VARIANT", true}}) {
    SCOPED_TRACE(row.what);
    Tripwire garbage;       // left in the interface slot
    Tripwire staleObject;   // held by the VARIANTs before the call
    Tripwire staleNote;
    // The leftover pointer leads to a live object, so a wrong use is counted instead of crashing
    // the test.
    IDispatch* slot = &garbage;
    VARIANT objectVariant, note;
    // Filled by hand as plain VARIANTs without AddRef: each takes over the single reference its
    // Tripwire starts with.
    objectVariant.vt = note.vt = VT_DISPATCH;
    objectVariant.pdispVal = &staleObject;
    note.pdispVal = &staleNote;

    const VARIANT objectArg = row.objectInVariant ? ByRef(VT_VARIANT, &objectVariant)
                                                  : ByRef(VT_DISPATCH, &slot);
    EXPECT_EQ(Call(d, 19, DISPATCH_METHOD, {objectArg, ByRef(VT_VARIANT, &note)}).hr, S_OK);

    // An interface slot may hold anything before the call, so not even a Release is allowed on it.
    EXPECT_EQ(garbage.touched, 0);
    // The count starts at 1: a leaked value leaves it at 1, and a double release takes it to -1.
    EXPECT_EQ(staleNote.refs, 0) << "the [out] VARIANT's old value was not released once";
    ASSERT_EQ(note.vt, VT_BSTR);
    EXPECT_EQ(Text(note.bstrVal), u"lent");
    VariantClear(&note);
    if (row.objectInVariant) {
      EXPECT_EQ(staleObject.refs, 0);
      ASSERT_EQ(objectVariant.vt, VT_DISPATCH);
      EXPECT_EQ(objectVariant.pdispVal, d);
      VariantClear(&objectVariant);
    } else {
      // This object was not passed in this row, so nothing may have reached it.
      EXPECT_EQ(staleObject.touched, 0);
      EXPECT_EQ(slot, d);
      // Gives back the reference that Lend added for the caller. In the other row VariantClear
      // does the same.
      slot->Release();
    }
  }
}

// ---- type information --------------------------------------------------------------------
struct FuncDescHolder {
  // The description belongs to the type information and has to go back to the same one. The
  // destructor does that even when an ASSERT or a break leaves early, and skips it when nothing
  // was fetched.
  ITypeInfo* info;
  FUNCDESC* desc = nullptr;
  ~FuncDescHolder() {
    if (desc) info->ReleaseFuncDesc(desc);
  }
};

TEST(TypeInformation, FunctionsEnumerateInSlotOrder) {
  ComPtr<IFixture> f = MakeFixture();
  UINT count = 0;
  ASSERT_EQ(f->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(f->GetTypeInfo(0, 1033, &info), S_OK);
  ITypeInfo* none = nullptr;
  // There is one type information per object, so index 0 is the only valid one.
  EXPECT_EQ(f->GetTypeInfo(1, 0x400, &none), DISP_E_BADINDEX);

  // One function as the type information must describe it. A returned value counts as ret and not
  // as a parameter: Add has two parameters and gives VT_I4.
  struct Expected {
    DISPID memid;
    INVOKEKIND invkind;
    WORD flags;
    SHORT cParams;
    SHORT cParamsOpt;
    VARTYPE ret;
  };
  // The position in this list is the vtable slot. The first seven rows are the methods of IUnknown
  // and IDispatch, and flag 1 marks them as restricted. A readable and writable property takes two
  // rows with one id, in the order declared. The parameter checks below use these positions, such
  // as 13 for Read, so a row inserted above them shifts those numbers.
  const std::vector<Expected> expected = {
      {0x60000000, INVOKE_FUNC, 1, 2, 0, VT_VOID},
      {0x60000001, INVOKE_FUNC, 1, 0, 0, VT_UI4},
      {0x60000002, INVOKE_FUNC, 1, 0, 0, VT_UI4},
      {0x60010000, INVOKE_FUNC, 1, 1, 0, VT_VOID},
      {0x60010001, INVOKE_FUNC, 1, 3, 0, VT_VOID},
      {0x60010002, INVOKE_FUNC, 1, 5, 0, VT_VOID},
      {0x60010003, INVOKE_FUNC, 1, 8, 0, VT_VOID},
      {1, INVOKE_FUNC, 0, 2, 0, VT_I4},                  // Add
      {2, INVOKE_FUNC, 0, 1, 0, VT_VOID},                // GetName
      {3, INVOKE_PROPERTYGET, 0, 0, 0, VT_VARIANT},      // Value
      {3, INVOKE_PROPERTYPUT, 0, 1, 0, VT_VOID},
      {4, INVOKE_PROPERTYGET, 0, 1, 0, VT_BSTR},         // Item
      {4, INVOKE_PROPERTYPUT, 0, 2, 0, VT_VOID},
      {5, INVOKE_FUNC, 0, 3, 1, VT_VOID},                // Read
      {6, INVOKE_FUNC, 0, 1, 1, VT_I4},                  // Opt
      {7, INVOKE_FUNC, 0, 3, 0, VT_VOID},                // SetValue
      {8, INVOKE_FUNC, 0, 1, 0, VT_I4},                  // Paint
      {9, INVOKE_FUNC, 0, 1, 0, VT_I4},                  // Attach
      {10, INVOKE_PROPERTYGET, 0, 0, 0, VT_DISPATCH},    // Object
      {10, INVOKE_PROPERTYPUTREF, 0, 1, 0, VT_VOID},
      {11, INVOKE_PROPERTYPUT, 0, 1, 0, VT_VOID},        // Bypass: put first
      {11, INVOKE_PROPERTYGET, 0, 0, 0, VT_BOOL},
      {12, INVOKE_FUNC, FUNCFLAG_FRESTRICTED, 0, 0, VT_VOID},
      {13, INVOKE_FUNC, FUNCFLAG_FHIDDEN, 0, 0, VT_VOID},
      {14, INVOKE_FUNC, FUNCFLAG_FNONBROWSABLE, 0, 0, VT_VOID},
      {0x10000000, INVOKE_PROPERTYGET, 0, 0, 0, VT_I4},  // Def
      {15, INVOKE_FUNC, 0, 0, 0, VT_VOID},               // Fails
      {16, INVOKE_FUNC, 0, 0, 0, VT_VOID},               // Throws
      {17, INVOKE_FUNC, 0, 1, 0, VT_VOID},               // SetTime
      {18, INVOKE_FUNC, 0, 2, 1, VT_VOID},               // Twice
      {19, INVOKE_FUNC, 0, 2, 0, VT_VOID},               // Lend
  };

  UINT index = 0;
  for (;; ++index) {
    // A fresh holder on each turn, so each description is given back before the next is fetched.
    FuncDescHolder fd{info};
    const HRESULT hr = info->GetFuncDesc(index, &fd.desc);
    // Running off the end is how the loop stops; any other failure is caught on the next line.
    if (hr == TYPE_E_ELEMENTNOTFOUND) break;
    ASSERT_EQ(hr, S_OK);
    // Must be an ASSERT and come before the list is indexed, or one function too many would read
    // past its end.
    ASSERT_LT(index, expected.size());
    SCOPED_TRACE(index);
    const Expected& e = expected[index];
    EXPECT_EQ(fd.desc->memid, e.memid);
    EXPECT_EQ(fd.desc->funckind, FUNC_DISPATCH);
    EXPECT_EQ(fd.desc->invkind, e.invkind);
    EXPECT_EQ(fd.desc->wFuncFlags, e.flags);
    EXPECT_EQ(fd.desc->cParams, e.cParams);
    EXPECT_EQ(fd.desc->cParamsOpt, e.cParamsOpt);
    EXPECT_EQ(fd.desc->elemdescFunc.tdesc.vt, e.ret);
    // The offset is in bytes: with 8-byte pointers Add, at index 7, sits at 56.
    EXPECT_EQ(fd.desc->oVft, static_cast<SHORT>(index * sizeof(void*)));
  }
  // Catches a list that ends too early, which the loop itself would accept.
  EXPECT_EQ(index, expected.size());

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, expected.size());
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->guid, IID_IFixture);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  info->ReleaseTypeAttr(attr);

  // Fetches one function, by its position in the list above, and shows one of its parameters to
  // check. The holder keeps the description alive while check runs. A failing ASSERT leaves only
  // the lambda, not the test.
  const auto param = [&](UINT func, SHORT i, auto check) {
    FuncDescHolder fd{info};
    ASSERT_EQ(info->GetFuncDesc(func, &fd.desc), S_OK);
    check(fd.desc->lprgelemdescParam[i]);
  };
  // SetValue's parameter types as the method description lists them.
  const VARTYPE setValueTypes[] = {12, 19, 12};
  // The codes are VT_VARIANT, VT_UI4 and VT_VARIANT, for column, row and value.
  for (SHORT i = 0; i < 3; ++i)
    param(15, i, [&](const ELEMDESC& e) { EXPECT_EQ(e.tdesc.vt, setValueTypes[i]); });
  // Read's flags.
  const USHORT readFlags[] = {PARAMFLAG_FOUT, PARAMFLAG_FIN | PARAMFLAG_FOUT,
                              PARAMFLAG_FIN | PARAMFLAG_FOPT};
  for (SHORT i = 0; i < 3; ++i)
    param(13, i, [&](const ELEMDESC& e) { EXPECT_EQ(e.paramdesc.wParamFlags, readFlags[i]); });
  // Opt's default value.
  param(14, 0, [](const ELEMDESC& e) {
    // The flag is asserted first because the pointer read on the next line has a meaning only when
    // it is set.
    ASSERT_TRUE(e.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT);
    EXPECT_EQ(e.paramdesc.pparamdescex->varDefaultValue.lVal, 7);
  });
  // The enumeration and the interface pointer.
  param(16, 0, [](const ELEMDESC& e) { EXPECT_EQ(e.tdesc.vt, VT_USERDEFINED); });
  param(17, 0, [&](const ELEMDESC& e) {
    // An interface pointer is described in two steps: VT_PTR leads to a second description, which
    // names a user-defined type by a handle.
    ASSERT_EQ(e.tdesc.vt, VT_PTR);
    EXPECT_EQ(e.tdesc.lptdesc->vt, VT_USERDEFINED);
    ITypeInfo* referenced = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(e.tdesc.lptdesc->hreftype, &referenced), S_OK);
    // Attach takes an IFixture, so the handle must lead back to the very type information it was
    // read from.
    EXPECT_EQ(referenced, info);
  });

  // Names: a put names no value, an indexed property its index.
  const auto names = [&](MEMBERID memid) {
    // Asks for up to four names. Each string returned belongs to the caller, so it is copied and
    // freed in the loop below.
    BSTR out[4] = {};
    UINT n = 0;
    EXPECT_EQ(info->GetNames(memid, out, 4, &n), S_OK);
    std::vector<std::u16string> result;
    for (UINT i = 0; i < n; ++i) {
      result.push_back(Text(out[i]));
      SysFreeString(out[i]);
    }
    return result;
  };
  EXPECT_EQ(names(11), (std::vector<std::u16string>{u"Bypass"}));
  EXPECT_EQ(names(4), (std::vector<std::u16string>{u"Item", u"i"}));
  // The sum is the return value, so it has no name in the list.
  EXPECT_EQ(names(1), (std::vector<std::u16string>{u"Add", u"a", u"b"}));

  Bstr name, doc;
  EXPECT_EQ(info->GetDocumentation(1, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.View(), u"method Add");
}

TEST(TypeInformation, NamesFoldCase) {
  ComPtr<IFixture> f = MakeFixture();
  // Looks up a member name, followed by any parameter names, and returns the ids found.
  const auto ids = [&](std::vector<const char16_t*> text, HRESULT hr) {
    std::vector<LPOLESTR> names;
    // The interface wants non-const pointers, hence the cast away from the literals.
    for (const char16_t* t : text) names.push_back(const_cast<LPOLESTR>(t));
    // Filled with a number that is no expected id, so an entry that the call leaves unwritten
    // shows up.
    std::vector<DISPID> out(names.size(), 12345);
    EXPECT_EQ(f->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0x400,
                               out.data()),
              hr);
    return out;
  };
  EXPECT_EQ(ids({u"add"}, S_OK), std::vector<DISPID>{1});
  EXPECT_EQ(ids({u"ADD"}, S_OK), std::vector<DISPID>{1});
  // The first id is the member's own, and the rest are parameter positions. Add has id 1, and b
  // comes after a at position 1.
  EXPECT_EQ(ids({u"Add", u"b"}, S_OK), (std::vector<DISPID>{1, 1}));
  EXPECT_EQ(ids({u"nope"}, DISP_E_UNKNOWNNAME), std::vector<DISPID>{DISPID_UNKNOWN});
  EXPECT_EQ(ids({u"bypass"}, S_OK), std::vector<DISPID>{11});
}

TEST(TypeInformation, ClassInformation) {
  ComPtr<IFixture> f = MakeFixture();
  ComPtr<IProvideClassInfo2> provide;
  ASSERT_EQ(f.As(&provide), S_OK);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(provide->GetClassInfo(&coclass), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->cImplTypes, 2);
  EXPECT_EQ(attr->guid, CLSID_Fixture);
  coclass->ReleaseTypeAttr(attr);
  INT flags[2] = {};
  EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags[0]), S_OK);
  EXPECT_EQ(coclass->GetImplTypeFlags(1, &flags[1]), S_OK);
  EXPECT_EQ(flags[0], IMPLTYPEFLAG_FDEFAULT);
  // Both interfaces are defaults, one for calls in and one for events out; the source flag tells
  // them apart.
  EXPECT_EQ(flags[1], IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfo* dual = nullptr;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, &dual), S_OK);
  ITypeInfo* fromObject = nullptr;
  ASSERT_EQ(f->GetTypeInfo(0, 0, &fromObject), S_OK);
  // The class and the object must give the same pointer for the interface, not two equal
  // descriptions.
  EXPECT_EQ(dual, fromObject);

  // Starts as some other GUID, so the check after the call proves that it was written.
  GUID guid = IID_IFixture;
  EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
  EXPECT_EQ(guid, DIID__IFixtureEvents);
  // A kind that is not supported must also wipe the GUID, which at this point still holds the
  // event interface's id.
  EXPECT_EQ(provide->GetGUID(2, &guid), E_FAIL);
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
}

TEST(TypeInformation, GeneratedConstants) {
  EXPECT_EQ(COLOUR_ODD, 0x7FFF0000);
  EXPECT_EQ(COLOUR_MIX, 5);
  EXPECT_EQ(COLOUR_BELOW, -2);
  EXPECT_EQ(IID_IFixture, platform::MakeGuid("C2A1B0F9-8E7D-4C6B-A594-83726150F4E3"));
  ComPtr<IFixture> f = MakeFixture();
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(f.As(&unknown), S_OK);
  ComPtr<IFixture> back;
  // Going to IUnknown and back must end at the same pointer, as COM's identity rule asks.
  EXPECT_EQ(unknown.As(&back), S_OK);
  EXPECT_EQ(back.Get(), f.Get());
}

// ---- event sinks and connection points ---------------------------------------------------
class RecordingSink : public platform::EventSink<RecordingSink, DIID__IFixtureEvents> {
 public:
  // Ties event ids to members: id 1 calls OnA and id 2 calls OnB. An event id without an entry is
  // accepted and ignored.
  static std::span<const platform::SinkHandler<RecordingSink>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<RecordingSink> map[] = {
        Handle<&RecordingSink::OnA>(1),
        Handle<&RecordingSink::OnB>(2),
    };
    return map;
  }

  // Records the value before it disconnects. Unadvise gives up the point's reference to this sink,
  // so no member is touched after it.
  HRESULT OnA(LONG value) {
    received.push_back(value);
    if (unadviseFrom) unadviseFrom->Unadvise(cookie);
    return S_OK;
  }
  // The string and the variant belong to the caller, so the text is copied and only the type and a
  // VT_I4 value are kept.
  HRESULT OnB(BSTR text, const VARIANT& data) {
    lastText = Text(text);
    lastDataType = data.vt;
    lastData = data.vt == VT_I4 ? data.lVal : 0;
    return S_OK;
  }

  std::vector<LONG> received;
  std::u16string lastText;
  VARTYPE lastDataType = VT_EMPTY;
  LONG lastData = 0;
  // Borrowed and not referenced. The test that sets it must keep the point alive.
  IConnectionPoint* unadviseFrom = nullptr;  // unadvises itself in OnA when set
  DWORD cookie = 0;
};

// A sink of some other event interface.
class OtherSink : public platform::EventSink<OtherSink, IID_IPropertyNotifySink> {
 public:
  // No handlers are needed, because this sink is used only to be turned away by a point for
  // another interface.
  static std::span<const platform::SinkHandler<OtherSink>> SinkMap() noexcept { return {}; }
};

// Creates a sink and returns it with one reference. The pointer stored in object is borrowed and
// valid only while somebody holds the sink.
template <class T>
ComPtr<IUnknown> MakeSink(T** object) {
  ComObject<T>* created = nullptr;
  EXPECT_EQ(ComObject<T>::CreateInstance(&created), S_OK);
  ComPtr<IUnknown> sink;
  EXPECT_EQ(created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(sink.ReleaseAndGetAddressOf())), S_OK);
  *object = created;
  return sink;
}

TEST(ConnectionPoints, AdviseUnadviseAndEnumerate) {
  ComPtr<IFixture> f = MakeFixture();
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(f.As(&container), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IFixtureEvents, point.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IConnectionPoint> notify;
  ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, notify.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_NE(notify.Get(), point.Get());
  ComPtr<IConnectionPoint> unknownPoint;
  EXPECT_EQ(container->FindConnectionPoint(IID_IFixture, unknownPoint.ReleaseAndGetAddressOf()),
            CONNECT_E_NOCONNECTION);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.ReleaseAndGetAddressOf()), S_OK);
  // The way back from a point must lead to the same container it came from.
  EXPECT_EQ(back.Get(), container.Get());

  OtherSink* other = nullptr;
  ComPtr<IUnknown> otherSink = MakeSink(&other);
  DWORD cookie = 0;
  // The point asks the sink for its own event interface, and this sink does not have it.
  EXPECT_EQ(point->Advise(otherSink.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);

  RecordingSink* sinks[3] = {};
  ComPtr<IUnknown> units[3];
  DWORD cookies[3] = {};
  for (int i = 0; i < 3; ++i) {
    units[i] = MakeSink(&sinks[i]);
    // Without a place for the cookie the connection could never be ended, so it is refused. The
    // attempt must not use up a number either: the cookies below still come out as 1, 2 and 3.
    EXPECT_EQ(point->Advise(units[i].Get(), nullptr), E_POINTER);
    ASSERT_EQ(point->Advise(units[i].Get(), &cookies[i]), S_OK);
  }
  EXPECT_EQ(cookies[0], 1u);
  EXPECT_EQ(cookies[1], 2u);
  EXPECT_EQ(cookies[2], 3u);
  // Frees a place in the middle. The next connection gets 4 and not the free 2, so a stale cookie
  // can never end somebody else's connection.
  EXPECT_EQ(point->Unadvise(2), S_OK);
  DWORD fourth = 0;
  ASSERT_EQ(point->Advise(units[1].Get(), &fourth), S_OK);
  EXPECT_EQ(fourth, 4u);
  EXPECT_EQ(point->Unadvise(2), CONNECT_E_NOCONNECTION);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.ReleaseAndGetAddressOf()), S_OK);
  CONNECTDATA data[5] = {};
  ULONG fetched = 0;
  // Five are asked for and three are there, so the call fills what it can and says S_FALSE.
  EXPECT_EQ(connections->Next(5, data, &fetched), S_FALSE);
  std::vector<DWORD> listed;
  for (ULONG i = 0; i < fetched; ++i) {
    listed.push_back(data[i].dwCookie);
    // Each entry comes with a reference of its own, which the caller has to release.
    data[i].pUnk->Release();
  }
  EXPECT_EQ(listed, (std::vector<DWORD>{1, 3, 4}));

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.ReleaseAndGetAddressOf()), S_OK);
  IConnectionPoint* all[3] = {};
  // The container has two points, so asking for three gives S_FALSE here too.
  EXPECT_EQ(points->Next(3, all, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) all[i]->Release();

  // Ends the remaining connections, so that the point no longer holds the sinks.
  for (DWORD c : {1u, 3u, 4u}) EXPECT_EQ(point->Unadvise(c), S_OK);
}

TEST(ConnectionPoints, SinkUnadvisingItselfDuringAFire) {
  FixtureObject* object = nullptr;
  ComPtr<IFixture> f = MakeFixture(&object);
  // Points into the fixture object, so it is valid only as long as f holds that object.
  IConnectionPoint* point = &object->events;
  RecordingSink* sinks[3] = {};
  ComPtr<IUnknown> units[3];
  DWORD cookies[3] = {};
  for (int i = 0; i < 3; ++i) {
    units[i] = MakeSink(&sinks[i]);
    ASSERT_EQ(point->Advise(units[i].Get(), &cookies[i]), S_OK);
  }
  // Makes the first sink leave in the middle of the first event it gets.
  sinks[0]->unadviseFrom = point;
  sinks[0]->cookie = cookies[0];
  // The sink's only reference is the point's once the test lets go of it.
  RecordingSink* first = sinks[0];
  // A reference of its own, so that first can still be read after the point has let go of the
  // sink.
  ComPtr<IUnknown> keep = units[0];
  units[0] = nullptr;

  // The first sink leaves while this call is still going through the sinks, yet the other two must
  // get the 5 as well. The 6 then reaches only those two.
  EXPECT_EQ(object->events.Fire(1, LONG{5}), S_OK);
  EXPECT_EQ(object->events.Fire(1, LONG{6}), S_OK);
  EXPECT_EQ(first->received, std::vector<LONG>{5});
  EXPECT_EQ(sinks[1]->received, (std::vector<LONG>{5, 6}));
  EXPECT_EQ(sinks[2]->received, (std::vector<LONG>{5, 6}));

  // The arguments are given in declaration order, and OnB must receive them that way round.
  EXPECT_EQ(object->events.Fire(2, Bstr(u"text"), Variant(9)), S_OK);
  EXPECT_EQ(sinks[1]->lastText, u"text");
  EXPECT_EQ(sinks[2]->lastData, 9);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(point->Unadvise(cookies[i]), S_OK);
}

// The owner's observer: told of every connection with the point's lock
// released (it calls the point back to prove it), able to refuse one.
class RecordingObserver : public platform::ConnectionObserver {
 public:
  explicit RecordingObserver(platform::ConnectionPoint& point) : point_(point) {}
  // Runs before the new sink is listed, so the first connection sees 0. A failure returned here
  // cancels the connection.
  HRESULT OnAdvise(DWORD cookie, IUnknown* sink) noexcept override {
    // The point's lock is free: the snapshot does not yet list the new sink.
    listedDuringAdvise = point_.Snapshot().size();
    advised.push_back(cookie);
    sinks.push_back(sink);
    return cookie == refuse ? E_OUTOFMEMORY : S_OK;
  }
  // Runs after the sink has been taken out, so the count it sees leaves that sink out.
  void OnUnadvise(DWORD cookie, IUnknown* sink) noexcept override {
    unadvised.push_back(cookie);
    sinks.push_back(sink);
    listedDuringUnadvise = point_.Snapshot().size();
  }
  std::vector<DWORD> advised;
  std::vector<DWORD> unadvised;
  // Bare pointers kept for comparison only. They hold no reference and must not be called later.
  std::vector<IUnknown*> sinks;
  // Starts at a number that no test reaches, so a callback that never ran is noticed.
  size_t listedDuringAdvise = 99;
  size_t listedDuringUnadvise = 99;
  // The cookie to turn down. 0 refuses none, because cookies start at 1.
  DWORD refuse = 0;

 private:
  platform::ConnectionPoint& point_;
};

TEST(ConnectionPoints, TheObserverLearnsOfEveryConnection) {
  FixtureObject* object = nullptr;
  ComPtr<IFixture> f = MakeFixture(&object);
  RecordingObserver observer(object->events);
  // The point is given only a pointer to a local, so it must be cleared before this function ends.
  object->events.SetObserver(&observer);
  RecordingSink* sinks[2] = {};
  ComPtr<IUnknown> units[2] = {MakeSink(&sinks[0]), MakeSink(&sinks[1])};

  DWORD first = 0;
  ASSERT_EQ(object->events.Advise(units[0].Get(), &first), S_OK);
  EXPECT_EQ(observer.advised, std::vector<DWORD>{first});
  EXPECT_EQ(observer.listedDuringAdvise, 0u);
  ASSERT_EQ(observer.sinks.size(), 1u);
  EXPECT_EQ(observer.sinks[0], object->events.Snapshot()[0].Get());

  // A refusal undoes the advise and is what Advise answers; its cookie is
  // never handed out again.
  observer.refuse = first + 1;
  // Starts as neither 0 nor a real cookie, to show that a refused Advise sets it to 0.
  DWORD refused = 77;
  EXPECT_EQ(object->events.Advise(units[1].Get(), &refused), E_OUTOFMEMORY);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(object->events.Snapshot().size(), 1u);
  EXPECT_EQ(object->events.Unadvise(first + 1), CONNECT_E_NOCONNECTION);
  // The refused sink must not hear the event, which shows that no half-made connection is left.
  EXPECT_EQ(object->events.Fire(1, LONG{3}), S_OK);
  EXPECT_EQ(sinks[1]->received, std::vector<LONG>{});
  observer.refuse = 0;
  DWORD second = 0;
  ASSERT_EQ(object->events.Advise(units[1].Get(), &second), S_OK);
  // With a first cookie of 1, the refusal used up 2 and this one is 3.
  EXPECT_EQ(second, first + 2);

  EXPECT_EQ(object->events.Unadvise(first), S_OK);
  EXPECT_EQ(observer.unadvised, std::vector<DWORD>{first});
  // The second sink is still connected, so one is left at the time of the callback.
  EXPECT_EQ(observer.listedDuringUnadvise, 1u);
  EXPECT_EQ(object->events.Unadvise(first), CONNECT_E_NOCONNECTION);
  // Ending a connection that is already gone must not be reported a second time.
  EXPECT_EQ(observer.unadvised, std::vector<DWORD>{first});

  // From here on the point no longer calls the observer, so the next Unadvise adds nothing to its
  // list.
  object->events.SetObserver(nullptr);
  EXPECT_EQ(object->events.Unadvise(second), S_OK);
  EXPECT_EQ(observer.unadvised, std::vector<DWORD>{first});
}

// A sink of a vtable event interface: no IDispatch anywhere.
class PropertySink : public platform::ComObjectRoot<PropertySink>, public IPropertyNotifySink {
 public:
  // Offers the one interface and no IDispatch, so advising this sink works only if the point asks
  // for its own interface alone.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyNotifySink>()};
    return map;
  }
  HRESULT OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  HRESULT OnRequestEdit(DISPID id) override {
    edits.push_back(id);
    return S_OK;
  }
  std::vector<DISPID> changed;
  std::vector<DISPID> edits;
};

// A vtable interface has no Invoke to carry an event, so firing must fail loudly and leave the
// sink alone. The test checks the refusal, the log line and then the direct way.
TEST(ConnectionPoints, OnlyADispinterfacePointFires) {
  FixtureObject* object = nullptr;
  ComPtr<IFixture> f = MakeFixture(&object);
  EXPECT_EQ(object->events.InterfaceKind(), platform::ConnectionPoint::Kind::kDispinterface);
  EXPECT_EQ(object->notify.InterfaceKind(), platform::ConnectionPoint::Kind::kVtable);
  PropertySink* sink = nullptr;
  ComPtr<IUnknown> unit = MakeSink(&sink);
  DWORD cookie = 0;
  ASSERT_EQ(object->notify.Advise(unit.Get(), &cookie), S_OK);

  {
    // The inner block limits the capture to the two refused calls.
    platform::test::LogCapture log;
    const VARIANTARG none[1] = {};
    // C++ has no empty arrays, so the array has one element and the span is given length 0.
    EXPECT_EQ(object->notify.FireArgs(7, std::span<const VARIANTARG>(none, 0)), E_UNEXPECTED);
    EXPECT_EQ(object->notify.Fire(7, LONG{1}), E_UNEXPECTED);
    EXPECT_TRUE(log.Contains("is no dispinterface: event 7 not fired")) << log.Lines().size();
  }
  EXPECT_TRUE(sink->changed.empty());
  EXPECT_TRUE(sink->edits.empty());

  // The object calls such sinks through their own interface.
  for (const ComPtr<IPropertyNotifySink>& s : object->notify.SinksAs<IPropertyNotifySink>())
    EXPECT_EQ(s->OnChanged(7), S_OK);
  // The direct call is the only one recorded, so the two refused events did not arrive late.
  EXPECT_EQ(sink->changed, std::vector<DISPID>{7});
  EXPECT_EQ(object->notify.Unadvise(cookie), S_OK);
}

TEST(ConnectionPoints, SinkBaseChecksArguments) {
  RecordingSink* sink = nullptr;
  ComPtr<IUnknown> unit = MakeSink(&sink);
  ComPtr<IDispatch> dispatch;
  // A dispinterface has the vtable of IDispatch, so the pointer answered for the event interface's
  // id can be used as one.
  ASSERT_EQ(unit->QueryInterface(DIID__IFixtureEvents, reinterpret_cast<void**>(dispatch.ReleaseAndGetAddressOf())), S_OK);

  EXPECT_EQ(Call(dispatch.Get(), 2, DISPATCH_METHOD, {Variant(u"x"), Variant(5)}).hr, S_OK);
  EXPECT_EQ(sink->lastText, u"x");
  EXPECT_EQ(sink->lastDataType, VT_I4);
  EXPECT_EQ(sink->lastData, 5);

  // The event passes a reference while OnA takes a plain LONG, so the sink base has to read
  // through the reference.
  LONG byRef = 12;
  EXPECT_EQ(Call(dispatch.Get(), 1, DISPATCH_METHOD, {ByRef(VT_I4, &byRef)}).hr, S_OK);
  EXPECT_EQ(sink->received, std::vector<LONG>{12});

  Outcome wrongType = Call(dispatch.Get(), 1, DISPATCH_METHOD, {Variant(u"nine")});
  EXPECT_EQ(wrongType.hr, DISP_E_TYPEMISMATCH);
  // There is just one argument, so its index is 0.
  EXPECT_EQ(wrongType.argErr, 0u);
  // A missing argument is refused here by count; the sink base has no defaults to fill in.
  EXPECT_EQ(Call(dispatch.Get(), 1, DISPATCH_METHOD, {}).hr, DISP_E_BADPARAMCOUNT);
  // An event that the sink does not know is no error, so a source may send more events than a sink
  // handles.
  EXPECT_EQ(Call(dispatch.Get(), 77, DISPATCH_METHOD, {Variant(1)}).hr, S_OK);
  // Still the single value from before: neither the wrong type, nor the wrong count, nor the
  // unknown event reached OnA.
  EXPECT_EQ(sink->received, std::vector<LONG>{12});
}

}  // namespace
