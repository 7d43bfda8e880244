// The named-property operations as scripts with their expected outcomes,
// run on the store itself and on its owners through their interfaces.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zls_test_support.h"

namespace zls_test {

// The four operations an owner offers, however they are reached.
class StoreAccess {
 public:
  virtual ~StoreAccess() = default;
  // The key goes in and comes back: after a read by position it holds the name of the item found,
  // as the case with Mode at position 1 expects. A caller that loops must therefore build a new
  // key for each read.
  virtual HRESULT Get(VARIANT* key, VARIANT* value) = 0;
  // The key is written to here as well. A put at position 7 that creates an unnamed item is
  // expected to leave an empty string in the key.
  virtual HRESULT Put(VARIANT* key, const VARIANT& value) = 0;
  virtual HRESULT SetCount(LONG count) = 0;
  virtual LONG Count() = 0;
  virtual HRESULT Execute(BSTR name, VARIANT* parameter) = 0;
};

// Eight hex digits, so an outcome in the table reads like the usual notation: E_INVALIDARG prints
// as 80070057. The cast is there because %X takes an unsigned value.
inline std::string Hr(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

// Every item as name=value, in position order, read back by position.
inline std::string Items(StoreAccess& store) {
  std::string out;
  const LONG count = store.Count();
  for (LONG i = 0; i < count; ++i) {
    // Built anew on each pass because Get may replace the number with the item's name. The tag is
    // then set by hand so that the lookup is by VT_I4 whatever the constructor chose.
    Variant key(static_cast<INT>(i));
    key.vt = VT_I4;
    Variant value;
    // A failed read ends the listing with a marker, so the comparison shows how far it got.
    if (FAILED(store.Get(&key, value.Out()))) return out + "(get failed)";
    // A key that did not come back as a string belongs to an item without a name, which prints
    // with nothing before the equals sign, as in "=3:0".
    const std::string name =
        key.vt == VT_BSTR ? platform::Utf16ToUtf8(Bstr(key.bstrVal).View()) : "";
    out += (i ? "|" : "") + name + "=" + Describe(value);
  }
  return out;
}

inline HRESULT PutText(StoreAccess& store, const char16_t* name, const VARIANT& value) {
  Variant key(name);
  return store.Put(&key, value);
}

// The position is passed on unchecked, so that the cases can hand the store -1 or 201 and see its
// own answer.
inline HRESULT PutAt(StoreAccess& store, LONG position, const VARIANT& value) {
  Variant key;
  key.vt = VT_I4;
  key.lVal = position;
  return store.Put(&key, value);
}

struct StoreCase {
  const char* script;
  // Returns one string per observation, in the order in which expected lists them.
  std::function<std::vector<std::string>(StoreAccess&)> run;
  std::vector<std::string> expected;
};

// Each case starts from an empty store: the first expects Speed to be the sole item and the last
// expects a count of 0. Run them on a new store each time. The lambdas copy x and five, which are
// gone once this function returns.
inline std::vector<StoreCase> StoreCases() {
  const Variant x(u"x");
  const Variant five(5);
  return {
      {"put Speed = 5; get SPEED",
       [=](StoreAccess& s) -> std::vector<std::string> {
         // Names match without regard to case. The item keeps the spelling it was created with,
         // Speed, while the key keeps the caller's SPEED.
         const HRESULT put = PutText(s, u"Speed", five);
         Variant key(u"SPEED");
         Variant value;
         const HRESULT get = s.Get(&key, value.Out());
         return {Hr(put), Hr(get), Describe(value), Describe(key), Items(s)};
       },
       {"00000000", "00000000", "3:5", "8:SPEED", "Speed=3:5"}},
      {"three unnamed items; put key VT_I4 7 = x",
       [=](StoreAccess& s) -> std::vector<std::string> {
         // Writing past the end fills the gap: with three items, a put at 7 gives a count of 8,
         // positions 3 to 6 get the same 3:0 as the first three, and x lands last.
         s.SetCount(3);
         Variant key;
         key.vt = VT_I4;
         key.lVal = 7;
         const HRESULT put = s.Put(&key, x);
         return {Hr(put), Describe(key), std::to_string(s.Count()), Items(s)};
       },
       {"00000000", "8:", "8", "=3:0|=3:0|=3:0|=3:0|=3:0|=3:0|=3:0|=8:x"}},
      {"put 200 = x; put 201; put -1",
       [=](StoreAccess& s) -> std::vector<std::string> {
         // Position 200 is the highest accepted, which makes the count 201. At that point 201
         // would be a plain append, yet it is refused, so the limit lies in the position and not
         // in a gap. Both refusals leave the count alone.
         const HRESULT at200 = PutAt(s, 200, x);
         const LONG count = s.Count();
         const HRESULT at201 = PutAt(s, 201, x);
         const HRESULT atMinus = PutAt(s, -1, x);
         return {Hr(at200), std::to_string(count), Hr(at201), Hr(atMinus),
                 std::to_string(s.Count())};
       },
       {"00000000", "201", "80070057", "80070057", "201"}},
      {"item 1 named Mode; get key VT_I4 1",
       [=](StoreAccess& s) -> std::vector<std::string> {
         PutAt(s, 0, five);
         PutText(s, u"Mode", x);
         Variant key;
         key.vt = VT_I4;
         key.lVal = 1;
         Variant value;
         const HRESULT get = s.Get(&key, value.Out());
         return {Hr(get), Describe(key), Describe(value)};
       },
       {"00000000", "8:Mode", "8:x"}},
      {"get \"3\" on five unnamed items",
       [=](StoreAccess& s) -> std::vector<std::string> {
         s.SetCount(5);
         // Digits in a string are a name and not a position, so "3" finds nothing although
         // position 3 exists. The value stays VT_EMPTY, printed as "0".
         Variant key(u"3");
         Variant value;
         const HRESULT get = s.Get(&key, value.Out());
         return {Hr(get), Describe(key), Describe(value)};
       },
       {"80070057", "8:3", "0"}},
      {"get key VT_EMPTY; put key VT_NULL",
       [=](StoreAccess& s) -> std::vector<std::string> {
         PutText(s, u"First", five);
         // An empty key reads the first item and comes back holding its name. VT_NULL as the key
         // of a put is refused and adds nothing.
         Variant key;
         Variant value;
         const HRESULT get = s.Get(&key, value.Out());
         Variant null = Variant::Null();
         const HRESULT put = s.Put(&null, x);
         return {Hr(get), Describe(key), Describe(value), Hr(put), Items(s)};
       },
       {"00000000", "8:First", "3:5", "80070057", "First=3:5"}},
      {"five items; NamedPropCount = 2, 4, -1",
       [=](StoreAccess& s) -> std::vector<std::string> {
         for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) PutText(s, name, five);
         const HRESULT two = s.SetCount(2);
         const std::string afterTwo = Items(s);
         // Growing again after a cut to two gives blank items of 3:0; the dropped c and d do not
         // come back.
         const HRESULT four = s.SetCount(4);
         const std::string afterFour = Items(s);
         const HRESULT negative = s.SetCount(-1);
         return {Hr(two), afterTwo, Hr(four), afterFour, Hr(negative), Items(s)};
       },
       {"00000000", "a=3:5|b=3:5", "00000000", "a=3:5|b=3:5|=3:0|=3:0", "80070057",
        "a=3:5|b=3:5|=3:0|=3:0"}},
      {"ExecuteNamed(any, p)",
       [=](StoreAccess& s) -> std::vector<std::string> {
         // The call succeeds for an unknown name, leaves the parameter as it was and creates no
         // item.
         Variant parameter(u"p");
         const HRESULT hr = s.Execute(Bstr(u"any").Get(), &parameter);
         return {Hr(hr), Describe(parameter), std::to_string(s.Count())};
       },
       {"00000000", "8:p", "0"}},
  };
}

}  // namespace zls_test
