// The object template: interface maps, identity, aggregation and the
// two-stage life cycle.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/object.h"
#include "test_interfaces.h"

namespace {

using platform::ComObject;
using platform::ComObjectRoot;
using platform::ComPtr;
using platform::InterfaceEntry;

// Puts small COM classes through the object template and watches them by queries, reference
// counts, the module lock count and event logs. A class supplies an interface map and optional
// hooks, ComObject makes the instance, and the tests work on the resulting interfaces. Query is
// the usual way from one interface to another; it records a failure and then returns null, so a
// caller that goes on must check the result. The life cycle tests share one event log and a set of
// static switches, which their fixture resets before each test.
template <class I>
ComPtr<I> Query(IUnknown* unknown) {
  ComPtr<I> result;
  EXPECT_EQ(unknown->QueryInterface(platform::IidOf<I>(), result.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return result;
}

// Aggregatable, with two interfaces.
class Inner : public ComObjectRoot<Inner>, public IFixtureA, public IFixtureB {
 public:
  // Opts in to having an outer object. Refusing leaves this out, and its creation with an outer
  // fails with CLASS_E_NOAGGREGATION.
  static constexpr bool kAggregatable = true;
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IFixtureA>(), Interface<IFixtureB>()};
    return map;
  }
  int A() override { return 1; }
  int B() override { return 2; }
};

// Aggregates Inner for everything it does not answer itself, and keeps the
// free-threaded marshaler without handing it out.
class Aggregator : public ComObjectRoot<Aggregator>, public IFixtureOuter {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    // The object's own interface comes first because it supplies the identity. The blind entry
    // takes any interface id, so it stands last, behind the entries that name theirs.
    static constexpr InterfaceEntry map[] = {
        Interface<IFixtureOuter>(),
        Aggregate<&Aggregator::marshaler_>(IID_IMarshal),
        AggregateBlind<&Aggregator::inner_>(),
    };
    return map;
  }
  // Both parts are given the controlling unknown, so references to their interfaces count on the
  // whole object. Inner is asked for IUnknown because, with an outer present, any other interface
  // is refused. A failure code returned here makes the creation fail.
  HRESULT FinalConstruct() noexcept {
    HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(),
                                               marshaler_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return ComObject<Inner>::Create(GetControllingUnknown(), IID_IUnknown,
                                    inner_.ReleaseAndGetVoidAddressOf());
  }
  int Outer() override { return 3; }

  // Holds Inner's own IUnknown, whose count is separate from the outer's. Keeping one of its other
  // interfaces instead would put a reference on the aggregator itself, which could then never
  // reach zero.
  ComPtr<IUnknown> inner_;
  ComPtr<IUnknown> marshaler_;
};

// Refuses an outer unknown (the default).
class Refusing : public ComObjectRoot<Refusing>, public IFixtureA {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IFixtureA>()};
    return map;
  }
  int A() override { return 4; }
};

TEST(ObjectAggregation, IdentityIsTheOuterUnknown) {
  ComPtr<IFixtureOuter> outer;
  ASSERT_EQ(platform::MakeComObject<Aggregator>(&outer), S_OK);
  ComPtr<IUnknown> outerUnknown = Query<IUnknown>(outer.Get());

  // The aggregator's map doesn't name IFixtureA, so the query gets there through the blind entry
  // and inner_.
  ComPtr<IFixtureA> a = Query<IFixtureA>(outer.Get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->A(), 1);
  // Asking Inner's interface for IUnknown must lead back to the outer object; Inner's own unknown
  // here would split the identity in two.
  EXPECT_EQ(Query<IUnknown>(a.Get()), outerUnknown);

  ComPtr<IFixtureB> b = Query<IFixtureB>(a.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(Query<IUnknown>(b.Get()), outerUnknown);
  // Goes from an inner interface to one that only the outer implements, so Inner has to pass the
  // query outward.
  ComPtr<IFixtureOuter> back = Query<IFixtureOuter>(b.Get());
  EXPECT_EQ(back, outer);
  EXPECT_EQ(back->Outer(), 3);
  EXPECT_TRUE(platform::IsSameObject(a.Get(), b.Get()));
}

TEST(ObjectAggregation, InnerInterfacesCountOnTheOuter) {
  ComObject<Aggregator>* object = nullptr;
  ASSERT_EQ(ComObject<Aggregator>::CreateInstance(&object), S_OK);
  // CreateInstance hands over an object with a count of zero, and this pointer takes the first
  // reference. The raw pointer stays usable for reaching inner_ while it is held.
  ComPtr<IFixtureOuter> outer(object);
  ComPtr<IFixtureA> a = Query<IFixtureA>(outer.Get());

  const ULONG innerBefore = object->inner_->AddRef();
  object->inner_->Release();
  // Both interfaces must move the same counter: if this call returns 3, the AddRef on the outer
  // that follows has to return 4.
  const ULONG throughInner = a->AddRef();
  EXPECT_EQ(outer->AddRef(), throughInner + 1);
  outer->Release();
  a->Release();
  // Repeats the earlier reading of Inner's own counter; an equal value means that the AddRef calls
  // through its interface went elsewhere.
  EXPECT_EQ(object->inner_->AddRef(), innerBefore);
  object->inner_->Release();
}

TEST(ObjectAggregation, RefusedOuters) {
  ComPtr<IFixtureOuter> outer;
  ASSERT_EQ(platform::MakeComObject<Aggregator>(&outer), S_OK);
  struct Case {
    const char* name;
    platform::CreatorFunction create;
    const IID& iid;
  };
  // The first case fails because of the interface asked for, even though Inner accepts an outer.
  // The other two fail because of the class, whatever is asked for.
  const Case cases[] = {
      {"aggregatable, asked for an interface", &ComObject<Inner>::Create, IID_IFixtureA},
      {"refusing, asked for IUnknown", &ComObject<Refusing>::Create, IID_IUnknown},
      {"refusing, asked for an interface", &ComObject<Refusing>::Create, IID_IFixtureA},
  };
  // Taken after the aggregator exists, so the comparison covers just the refused creations.
  const LONG locks = platform::ModuleLockCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = &outer;  // anything non-null
    EXPECT_EQ(c.create(outer.Get(), c.iid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(platform::ModuleLockCount(), locks);
}

TEST(ObjectAggregation, NullOutPointers) {
  EXPECT_EQ(ComObject<Inner>::Create(nullptr, IID_IFixtureA, nullptr), E_POINTER);
  EXPECT_EQ(ComObject<Inner>::CreateInstance(nullptr), E_POINTER);
  ComPtr<IFixtureOuter> outer;
  ASSERT_EQ(platform::MakeComObject<Aggregator>(&outer), S_OK);
  EXPECT_EQ(outer->QueryInterface(IID_IFixtureA, nullptr), E_POINTER);
  ComPtr<IFixtureA> a = Query<IFixtureA>(outer.Get());
  // This goes in through Inner's interface, so the null check is covered on the delegated path as
  // well as on the outer's own.
  EXPECT_EQ(a->QueryInterface(IID_IFixtureB, nullptr), E_POINTER);
}

TEST(ObjectAggregation, MarshalerIsKeptButNeverHandedOut) {
  ComPtr<IFixtureOuter> outer;
  ASSERT_EQ(platform::MakeComObject<Aggregator>(&outer), S_OK);
  void* out = &outer;
  // The map does have an entry for this id and FinalConstruct has filled marshaler_, yet the
  // answer must be a refusal with a cleared output.
  EXPECT_EQ(outer->QueryInterface(IID_IMarshal, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Unknown IIDs fall through the blind entry to E_NOINTERFACE as well.
  out = &outer;
  EXPECT_EQ(outer->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// An object that hands out another object's interface on purpose: identity
// is that of the other object, and the template leaves it so.
class Forwarder : public ComObjectRoot<Forwarder>, public IFixtureOuter {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IFixtureOuter>(),
        Call<&Forwarder::ToTarget>(IID_IFixtureA),
    };
    return map;
  }
  // Passes the caller's id and slot straight on, so the reference handed out belongs to the target
  // and not to this object.
  HRESULT ToTarget(REFIID iid, void** out) { return target_->QueryInterface(iid, out); }
  int Outer() override { return 5; }
  ComPtr<IUnknown> target_;
};

TEST(ObjectInterfaceMap, FunctionEntryMayForwardElsewhere) {
  ComPtr<IFixtureA> target;
  ASSERT_EQ(platform::MakeComObject<Refusing>(&target), S_OK);
  ComObject<Forwarder>* object = nullptr;
  ASSERT_EQ(ComObject<Forwarder>::CreateInstance(&object), S_OK);
  ComPtr<IFixtureOuter> forwarder(object);
  // Has to come before the first query for IFixtureA, since ToTarget calls through this pointer.
  object->target_ = ComPtr<IUnknown>(target.Get());

  ComPtr<IFixtureA> a = Query<IFixtureA>(forwarder.Get());
  // The pointer received is the target's own, so its identity is the target's too, which the next
  // check confirms.
  EXPECT_EQ(a, target);
  EXPECT_FALSE(platform::IsSameObject(a.Get(), forwarder.Get()));
}

// Maps whose first entry forwards: there is no own interface to be the
// identity. Making such an object stops the process with a message naming
// the class rather than calling the entry's missing cast.
class ForwardsFirst : public ComObjectRoot<ForwardsFirst>, public IFixtureOuter {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Call<&ForwardsFirst::ToTarget>(IID_IFixtureA),
        Interface<IFixtureOuter>(),
    };
    return map;
  }
  // Present so that the map can name it; creation is expected to stop before any query gets here.
  HRESULT ToTarget(REFIID, void**) { return E_NOINTERFACE; }
  int Outer() override { return 6; }
};

// The same rule for a first entry that aggregates. Nothing fills inner_, as creation is expected
// to end the process beforehand.
class AggregatesFirst : public ComObjectRoot<AggregatesFirst>, public IFixtureOuter {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        AggregateBlind<&AggregatesFirst::inner_>(),
        Interface<IFixtureOuter>(),
    };
    return map;
  }
  int Outer() override { return 7; }
  ComPtr<IUnknown> inner_;
};

TEST(ObjectInterfaceMapDeathTest, FirstEntryMustBeTheObjectsOwnInterface) {
  // The statement runs in a child process, so the stop doesn't end the test run, and the pattern
  // is matched against what the child writes to stderr. The two cases enter by different creation
  // functions.
  EXPECT_DEATH(
      {
        ComObject<ForwardsFirst>* object = nullptr;
        static_cast<void>(ComObject<ForwardsFirst>::CreateInstance(&object));
      },
      "ForwardsFirst.*must open with an Interface<> entry");
  EXPECT_DEATH(
      {
        ComPtr<IFixtureOuter> object;
        static_cast<void>(platform::MakeComObject<AggregatesFirst>(&object));
      },
      "AggregatesFirst.*must open with an Interface<> entry");
}

// ---- Life cycle ---------------------------------------------------------------

std::vector<std::string>& Events() {
  // One log for the whole process, so tests have to clear it before they compare its contents.
  static std::vector<std::string> events;
  return events;
}

class Tracked : public ComObjectRoot<Tracked>, public IFixtureA {
 public:
  // The switches are static because FinalConstruct runs inside the creation call, before a test
  // has any pointer through which to set up the object.
  static HRESULT constructResult;
  static bool useMarshaler;
  static bool touchInFinalRelease;

  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IFixtureA>()};
    return map;
  }
  ~Tracked() { Events().push_back("destructor"); }

  HRESULT FinalConstruct() noexcept {
    Events().push_back("FinalConstruct");
    if (useMarshaler) {
      // Returning early on failure means constructResult isn't looked at, so an injected marshaler
      // error becomes the result of the creation.
      HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(),
                                                 marshaler_.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    }
    // Handing out and dropping references here must not destroy the object.
    ComPtr<IFixtureA> self;
    // The reference is dropped when self goes out of scope on return. If the count stood at zero
    // during this hook, that release would destroy the object while it is still being made.
    if (FAILED(QueryInterface(IID_IFixtureA, self.ReleaseAndGetVoidAddressOf()))) return E_FAIL;
    return constructResult;
  }
  void FinalRelease() noexcept {
    Events().push_back("FinalRelease");
    if (touchInFinalRelease) {
      // Brings the count up and back down to zero during the final release. That second arrival at
      // zero must not start another FinalRelease or destroy the object early.
      AddRef();
      Release();
    }
  }
  int A() override { return 6; }

 private:
  ComPtr<IUnknown> marshaler_;
};
HRESULT Tracked::constructResult = S_OK;
bool Tracked::useMarshaler = false;
bool Tracked::touchInFinalRelease = false;

class LifeCycle : public ::testing::Test {
 protected:
  // The log and switches outlive a test, so each one starts from the plain settings.
  void SetUp() override {
    Events().clear();
    Tracked::constructResult = S_OK;
    Tracked::useMarshaler = false;
    Tracked::touchInFinalRelease = false;
  }
  // The injected failure is set through a global function and would otherwise carry over into
  // later tests; this also runs when a fatal check ends a test early.
  void TearDown() override { platform::SetFreeThreadedMarshalerFailure(S_OK); }
};

TEST_F(LifeCycle, FailedConstructionLeavesNothing) {
  struct Case {
    const char* name;
    HRESULT constructResult;
    HRESULT marshalerFailure;
    HRESULT expected;
  };
  // In the last case FinalConstruct is set to succeed, but the marshaler call returns
  // E_ACCESSDENIED first, and that code must come out of Create unchanged.
  const Case cases[] = {
      {"FinalConstruct out of memory", E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY},
      {"FinalConstruct custom code", MakeHResult(0x80041234u), S_OK, MakeHResult(0x80041234u)},
      {"marshaler creation fails", S_OK, E_ACCESSDENIED, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events().clear();
    Tracked::constructResult = c.constructResult;
    // On in all three cases, so the first two fail with a marshaler already held, which has to be
    // let go as well.
    Tracked::useMarshaler = true;
    platform::SetFreeThreadedMarshalerFailure(c.marshalerFailure);
    const LONG locks = platform::ModuleLockCount();

    void* out = &Events();  // anything non-null
    EXPECT_EQ(ComObject<Tracked>::Create(nullptr, IID_IFixtureA, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    // The log is cleared on each pass, so a destructor entry at its end belongs to this object.
    EXPECT_EQ(Events().back(), "destructor");
    EXPECT_EQ(platform::ModuleLockCount(), locks);
  }
}

TEST_F(LifeCycle, FinalReleaseRunsOnceBeforeTheDestructor) {
  for (bool touch : {false, true}) {
    SCOPED_TRACE(touch ? "FinalRelease takes and drops a reference" : "plain");
    Events().clear();
    Tracked::touchInFinalRelease = touch;
    ComPtr<IFixtureA> object;
    ASSERT_EQ(platform::MakeComObject<Tracked>(&object), S_OK);
    // With two holders the first Reset must run nothing; FinalRelease and the destructor belong to
    // the second.
    ComPtr<IFixtureA> second = object;
    object.Reset();
    EXPECT_EQ(Events(), std::vector<std::string>{"FinalConstruct"});
    second.Reset();
    EXPECT_EQ(Events(), (std::vector<std::string>{"FinalConstruct", "FinalRelease", "destructor"}));
  }
}

TEST_F(LifeCycle, CountZeroCreatorHandsOverTheFirstReference) {
  const LONG locks = platform::ModuleLockCount();
  ComObject<Tracked>* object = nullptr;
  ASSERT_EQ(ComObject<Tracked>::CreateInstance(&object), S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Events(), std::vector<std::string>{"FinalConstruct"});
  // The module is locked from creation on, while the object's reference count is still zero.
  EXPECT_EQ(platform::ModuleLockCount(), locks + 1);

  IFixtureA* a = nullptr;
  // This query takes the count from 0 to 1. The Release below therefore returns 0 and destroys the
  // object, after which neither pointer may be used.
  ASSERT_EQ(object->QueryInterface(IID_IFixtureA, reinterpret_cast<void**>(&a)), S_OK);
  EXPECT_EQ(a->A(), 6);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(Events().back(), "destructor");
  EXPECT_EQ(platform::ModuleLockCount(), locks);
}

TEST_F(LifeCycle, FailedQueryDestroysTheNewObject) {
  const LONG locks = platform::ModuleLockCount();
  void* out = nullptr;
  // FinalConstruct succeeds here and the failure comes from the query that follows it, so a
  // complete object has to be destroyed again.
  EXPECT_EQ(ComObject<Tracked>::Create(nullptr, IID_IFixtureB, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Events().back(), "destructor");
  EXPECT_EQ(platform::ModuleLockCount(), locks);
}

// ---- Keep-alives -------------------------------------------------------------
// An object whose threads hold keep-alives: FinalRelease at the last Release,
// the memory only with the last keep-alive.
class Kept : public ComObjectRoot<Kept>, public IFixtureA {
 public:
  // Turns on the second count used by TakeKeepAlive, which holds the memory but doesn't hold back
  // FinalRelease.
  static constexpr bool kKeepAlive = true;
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IFixtureA>()};
    return map;
  }
  // Writes through log without checking it, as the destructor does, so a test must set log before
  // the object can go.
  void FinalRelease() noexcept { log->push_back("FinalRelease"); }
  ~Kept() { log->push_back("destructor"); }
  int A() override { return ++calls; }

  // Points at the test's own vector, which has to outlive the object for the destructor's entry to
  // land.
  std::vector<std::string>* log = nullptr;
  int calls = 0;
};

TEST(KeepAlive, MemoryGoesWithTheLastKeepAlive) {
  std::vector<std::string> log;
  const LONG locks = platform::ModuleLockCount();
  ComObject<Kept>* object = nullptr;
  ASSERT_EQ(ComObject<Kept>::CreateInstance(&object), S_OK);
  object->log = &log;
  // The new object has no references yet; this query takes the first, and it remains the only COM
  // reference in the test.
  ComPtr<IFixtureA> a = Query<IFixtureA>(object->GetControllingUnknown());

  platform::KeepAlive<Kept> first = object->TakeKeepAlive();
  platform::KeepAlive<Kept> second = object->TakeKeepAlive();
  // The COM count reaches zero while two keep-alives remain, so FinalRelease runs and the
  // destructor must wait.
  a.Reset();
  EXPECT_EQ(log, std::vector<std::string>{"FinalRelease"});
  // A thread that outlives the final release still reaches live memory, and
  // the module stays locked while it runs.
  EXPECT_EQ(first.get()->calls, 0);
  EXPECT_EQ(platform::ModuleLockCount(), locks + 1);
  first.reset();
  EXPECT_EQ(log, std::vector<std::string>{"FinalRelease"});
  // Moving hands over the hold without adding one, and the source is left empty. Resetting moved
  // is then enough to free the object.
  platform::KeepAlive<Kept> moved = std::move(second);
  EXPECT_FALSE(second);
  moved.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"FinalRelease", "destructor"}));
  EXPECT_EQ(platform::ModuleLockCount(), locks);
}

TEST(KeepAlive, WithoutKeepAlivesTheLastReleaseFrees) {
  std::vector<std::string> log;
  ComObject<Kept>* object = nullptr;
  ASSERT_EQ(ComObject<Kept>::CreateInstance(&object), S_OK);
  object->log = &log;
  {
    // Taken and dropped before any COM reference exists. The second count falling to zero here
    // must not free an object that is still waiting for its first reference.
    platform::KeepAlive<Kept> held = object->TakeKeepAlive();
    held.reset();
  }
  ComPtr<IFixtureA> a = Query<IFixtureA>(object->GetControllingUnknown());
  a.Reset();
  EXPECT_EQ(log, (std::vector<std::string>{"FinalRelease", "destructor"}));
}

TEST(KeepAlive, TheLastKeepAliveMayGoOnAnotherThreadFirst) {
  // The keep-alive goes before the COM reference: FinalRelease and the
  // destructor then run together at the last Release.
  std::vector<std::string> log;
  ComObject<Kept>* object = nullptr;
  ASSERT_EQ(ComObject<Kept>::CreateInstance(&object), S_OK);
  object->log = &log;
  ComPtr<IFixtureA> a = Query<IFixtureA>(object->GetControllingUnknown());
  // The keep-alive is taken on this thread, before the new one starts, and then belongs to the
  // lambda. A() returns 1 because calls starts at zero.
  std::thread([held = object->TakeKeepAlive()]() mutable {
    EXPECT_EQ(held.get()->A(), 1);
  }).join();
  // Losing the keep-alive while a COM reference remains must trigger neither hook.
  EXPECT_TRUE(log.empty());
  a.Reset();
  EXPECT_EQ(log, (std::vector<std::string>{"FinalRelease", "destructor"}));
}

// ---- ComPtr -------------------------------------------------------------------

TEST(ComPtrTest, CountsCopiesMovesAndSlots) {
  ComPtr<IFixtureA> a;
  ASSERT_EQ(platform::MakeComObject<Refusing>(&a), S_OK);
  // Takes a reference to read the count and subtracts it again: with one holder AddRef returns 2
  // and the result is 1.
  auto count = [&] {
    const ULONG n = a->AddRef();
    a->Release();
    return n - 1;
  };
  EXPECT_EQ(count(), 1u);
  {
    ComPtr<IFixtureA> copy = a;
    EXPECT_EQ(count(), 2u);
    // A move passes the reference on, so the count stays at 2 and the source becomes empty.
    ComPtr<IFixtureA> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(count(), 2u);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(moved.As(&unknown), S_OK);
    EXPECT_EQ(count(), 3u);
    // The out slot releases what it held before the call fills it.
    EXPECT_EQ(a->QueryInterface(IID_IUnknown, unknown.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(count(), 3u);
    ComPtr<IFixtureB> missing;
    EXPECT_EQ(moved.As(&missing), E_NOINTERFACE);
    EXPECT_FALSE(missing);
  }
  // Leaving the block drops the references of moved and unknown, taking the count from 3 to 1.
  EXPECT_EQ(count(), 1u);
}

}  // namespace
