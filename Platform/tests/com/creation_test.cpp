// Creation by CLSID through the process-local table, the global interface
// table and the per-thread initialisation counts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/object.h"
#include "test_interfaces.h"

namespace {

using platform::ComObject;
using platform::ComObjectRoot;
using platform::ComPtr;
using platform::InterfaceEntry;

// Checks creation through a class table held in this process, task memory, the global interface
// table and initialisation counts. The fixture registers Widget's class before a test body asks
// for it, while the revocation test registers and revokes a factory by hand through its cookie.
// Widgets made directly, without any class table, feed the interface table tests. Leaks show up in
// three figures: the live widget count, the module lock count and the reference count of a widget.
inline constexpr CLSID CLSID_Widget = platform::MakeGuid("5B0E1A10-3C4D-4E5F-8A6B-7C8D9E0F1A20");

// Raised by the constructor and lowered by the destructor, so an equal value before and after a
// failed creation means that whatever was built on the way is gone.
std::atomic<int> liveWidgets{0};

class Widget : public ComObjectRoot<Widget>, public IFixtureA {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IFixtureA>()};
    return map;
  }
  Widget() { ++liveWidgets; }
  ~Widget() { --liveWidgets; }
  int A() override { return 7; }
};

// Reads the count from AddRef's return value and leaves out the reference taken here: with two
// holders AddRef returns 3 and the result is 2. The figure means something only while no other
// thread is changing the count, and the pointer must not be null.
ULONG RefCount(IUnknown* unknown) {
  const ULONG n = unknown->AddRef();
  unknown->Release();
  return n - 1;
}

class ProcessClass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static storage keeps the entry alive beyond the fixture, so a registration that refers to it
    // never points at a dead array.
    static const platform::ClassEntry kClasses[] = {platform::ClassEntryFor<Widget>(CLSID_Widget)};
    ASSERT_EQ(registration_.Register(kClasses), S_OK);
  }
  // Belongs to the fixture, so its lifetime is that of a single test. RevokedClassIsNotRegistered
  // depends on that: it expects the same CLSID to be unknown once its own cookie is revoked.
  platform::ProcessClassRegistration registration_;
};

TEST_F(ProcessClass, CreatesInEveryClassContext) {
  // The local server context on its own would normally mean another process; here the entry in
  // this process has to answer for it too.
  for (DWORD clsctx : {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, CLSCTX_SERVER, CLSCTX_ALL}) {
    SCOPED_TRACE(clsctx);
    ComPtr<IFixtureA> a;
    ASSERT_EQ(CoCreateInstance(CLSID_Widget, nullptr, clsctx, IID_IFixtureA,
                               a.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(a->A(), 7);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(CoGetClassObject(CLSID_Widget, clsctx, nullptr, IID_IClassFactory,
                               factory.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  // The helper is given no context and no interface id, so this covers its defaults against the
  // same table entry.
  ComPtr<IFixtureA> viaHelper;
  EXPECT_EQ(viaHelper.CoCreateInstance(CLSID_Widget), S_OK);
}

// Uses no fixture, so the one registration of the class is the one made below, and revoking it
// must leave nothing to find.
TEST(ProcessClassTable, RevokedClassIsNotRegistered) {
  ComPtr<IUnknown> factory;
  ASSERT_EQ(platform::CreateClassFactory(&ComObject<Widget>::Create, IID_IUnknown,
                                         factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Widget, factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  // The slot lets go of the factory before the call runs, so the table's own reference has to keep
  // the factory alive while it makes the widget that takes its place.
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IFixtureA,
                             factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is spent after one revocation; the second attempt must be refused, not ignored.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  // Starts out non-null so that the null check afterwards proves the failing call cleared it.
  void* out = &cookie;
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IFixtureA, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  out = &cookie;
  EXPECT_EQ(CoGetClassObject(CLSID_Widget, CLSCTX_ALL, nullptr, IID_IClassFactory, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ProcessClass, MissingInterfaceLeavesNoObject) {
  // Compares with a baseline instead of zero, so objects or locks left by other tests in the
  // process don't matter.
  const int live = liveWidgets;
  const LONG locks = platform::ModuleLockCount();
  void* out = &registration_;
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IFixtureB, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(liveWidgets, live);
  EXPECT_EQ(platform::ModuleLockCount(), locks);
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, IID_IFixtureA, nullptr), E_POINTER);
}

TEST(TaskMemory, AllocReallocFree) {
  CAUUID ids{3, static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)))};
  ASSERT_NE(ids.pElems, nullptr);
  for (ULONG i = 0; i < ids.cElems; ++i) ASSERT_EQ(CoCreateGuid(&ids.pElems[i]), S_OK);
  // Copied by value, because the old block may have moved or been freed once the reallocation
  // returns.
  const GUID first = ids.pElems[0];
  // Grows the block from 48 to 1024 bytes; the contents of the old block must come along.
  ids.pElems = static_cast<GUID*>(CoTaskMemRealloc(ids.pElems, 64 * sizeof(GUID)));
  ASSERT_NE(ids.pElems, nullptr);
  EXPECT_EQ(ids.pElems[0], first);
  CoTaskMemFree(ids.pElems);
  CoTaskMemFree(nullptr);
}

// ---- Global interface table -------------------------------------------------------

ComPtr<IGlobalInterfaceTable> CreateGit() {
  ComPtr<IGlobalInterfaceTable> git;
  // A non-fatal check, since the fatal kind can't be used in a function that returns a value.
  // Callers therefore test the pointer before using it.
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, git.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return git;
}

TEST(GlobalInterfaceTable, OneTableForEveryCreation) {
  ComPtr<IGlobalInterfaceTable> first = CreateGit();
  ComPtr<IGlobalInterfaceTable> second = CreateGit();
  ASSERT_TRUE(first && second);
  ComPtr<IFixtureA> widget;
  ASSERT_EQ(platform::MakeComObject<Widget>(&widget), S_OK);

  DWORD cookie = 0;
  ASSERT_EQ(first->RegisterInterfaceInGlobal(widget.Get(), IID_IFixtureA, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  ComPtr<IFixtureA> fetched;
  // Fetching through the second pointer a cookie issued by the first is what shows that both reach
  // one table.
  ASSERT_EQ(second->GetInterfaceFromGlobal(cookie, IID_IFixtureA,
                                           fetched.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(fetched, widget);  // the pointer itself, not a proxy
  ASSERT_EQ(second->RevokeInterfaceFromGlobal(cookie), S_OK);

  void* out = &cookie;
  // Three kinds of bad cookie: one just revoked, zero, and a large value that was not issued here.
  for (DWORD bad : {cookie, DWORD{0}, DWORD{0xFFFFFFF0u}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(first->GetInterfaceFromGlobal(bad, IID_IFixtureA, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(first->RevokeInterfaceFromGlobal(bad), E_INVALIDARG);
  }
  // Registering an interface the object lacks fails and keeps nothing.
  DWORD none = 0;
  EXPECT_EQ(first->RegisterInterfaceInGlobal(widget.Get(), IID_IFixtureB, &none), E_NOINTERFACE);
  // The revoked registration and the refused one must both have dropped their references, or the
  // count would be above 2.
  EXPECT_EQ(RefCount(widget.Get()), 2u);  // `widget` and `fetched`
}

TEST(GlobalInterfaceTable, ConcurrentRegisterGetRevoke) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 1000;
  ComPtr<IGlobalInterfaceTable> git = CreateGit();
  ASSERT_TRUE(git);
  std::vector<ComPtr<IFixtureA>> widgets(4);
  for (auto& w : widgets) ASSERT_EQ(platform::MakeComObject<Widget>(&w), S_OK);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        // Eight threads share four widgets: at the same i, threads 0 and 4 pick the same one, so
        // registrations of a single object overlap. For t = 1 and i = 2 the index is 3.
        IFixtureA* widget = widgets[static_cast<std::size_t>((t + i) % 4)].Get();
        DWORD cookie = 0;
        if (FAILED(git->RegisterInterfaceInGlobal(widget, IID_IFixtureA, &cookie))) ++failures;
        ComPtr<IUnknown> fetched;
        // Registered as IFixtureA but fetched as IUnknown, so the pointers may differ and the
        // comparison goes by object identity. The fetched reference is still held when the cookie
        // is revoked.
        if (FAILED(git->GetInterfaceFromGlobal(cookie, IID_IUnknown,
                                               fetched.ReleaseAndGetVoidAddressOf())) ||
            !platform::IsSameObject(fetched.Get(), widget))
          ++failures;
        if (FAILED(git->RevokeInterfaceFromGlobal(cookie))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Reliable because the threads are joined; 1 is the vector's own reference, so no cookie or
  // fetch kept another.
  for (auto& w : widgets) EXPECT_EQ(RefCount(w.Get()), 1u);
}

// ---- Per-thread initialisation ----------------------------------------------------

TEST(Initialization, CountsPerThread) {
  std::vector<HRESULT> results;
  // Runs on a new thread so that the count starts at zero. It climbs to 3 over the first three
  // calls, falls back to zero over three uninitialise calls, and the next CoInitialize reports
  // S_OK as a first call again.
  std::thread([&] {
    results.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // Asking for the other threading model after the first call still gives S_FALSE, where Windows
    // would report a changed mode.
    results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    results.push_back(OleInitialize(nullptr));
    OleUninitialize();
    CoUninitialize();
    CoUninitialize();
    results.push_back(CoInitialize(nullptr));
    CoUninitialize();
  }).join();
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_FALSE, S_FALSE, S_OK}));
  // Another thread starts from zero whatever this one did.
  HRESULT other = E_FAIL;
  // This thread stays initialised while the other one makes its first call, so a count shared
  // between threads would show up as S_FALSE there.
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  std::thread([&] { other = CoInitializeEx(nullptr, 0); }).join();
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  EXPECT_EQ(OleRun(nullptr), S_OK);
}

}  // namespace
