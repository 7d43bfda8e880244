// Each module counts its own live objects and server locks; the entry points
// come from the module's class table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/comptr.h"
#include "test_interfaces.h"

namespace {

using platform::ComPtr;

// Loads two fixture modules and calls their exported COM entry points directly, watching whether
// each says it can be unloaded. Both are loaded on first use and then stay for the whole process,
// so the tests share them and have to leave their counts at zero. SetUp takes a class factory from
// module A; the tests create objects and server locks through it and use module B as the one that
// must not notice.
struct Module {
  // Both modules may export the same names, so local binding and lookup by handle keep them apart.
  // If loading fails, the entry pointers stay null.
  explicit Module(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle) return;
    getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    // Borrows the pointer type of DllCanUnloadNow, as both functions take no arguments and return
    // an HRESULT.
    registerServer = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllRegisterServer"));
  }
  // Never closed: the platform does not unload modules either.
  void* handle;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  LPFNCANUNLOADNOW registerServer = nullptr;
};

Module& ModuleA() {
  static Module module(COM_FIXTURE_A);
  return module;
}
Module& ModuleB() {
  static Module module(COM_FIXTURE_B);
  return module;
}

class ModuleLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ModuleA().handle, nullptr) << dlerror();
    ASSERT_NE(ModuleB().handle, nullptr) << dlerror();
    // The registration entry is left out here and checked by the one test that calls it.
    ASSERT_TRUE(ModuleA().getClassObject && ModuleA().canUnloadNow);
    ASSERT_EQ(ModuleA().getClassObject(CLSID_FixtureCounter, IID_IClassFactory,
                                       factory_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  // Held for the whole test, so each S_OK from canUnloadNow is given with a factory reference
  // outstanding.
  ComPtr<IClassFactory> factory_;
};

TEST_F(ModuleLock, LiveObjectsAndServerLocksHoldOnlyTheirModule) {
  // A held class factory does not keep the module.
  EXPECT_EQ(ModuleA().canUnloadNow(), S_OK);

  ComPtr<IFixtureA> object;
  ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IFixtureA, object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(object->A(), 1);
  EXPECT_EQ(ModuleA().canUnloadNow(), S_FALSE);
  EXPECT_EQ(ModuleB().canUnloadNow(), S_OK);
  // Drops the sole reference, which destroys the object and has to bring the module's count back
  // to zero.
  object.Reset();
  EXPECT_EQ(ModuleA().canUnloadNow(), S_OK);

  // No object is alive now, so S_FALSE can come only from the lock; it needs a matching unlock.
  ASSERT_EQ(factory_->LockServer(TRUE), S_OK);
  EXPECT_EQ(ModuleA().canUnloadNow(), S_FALSE);
  EXPECT_EQ(ModuleB().canUnloadNow(), S_OK);
  ASSERT_EQ(factory_->LockServer(FALSE), S_OK);
  EXPECT_EQ(ModuleA().canUnloadNow(), S_OK);
}

TEST_F(ModuleLock, FactoryAppliesCreationRules) {
  void* out = &factory_;
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IFixtureB, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IFixtureA, nullptr), E_POINTER);
  out = &factory_;
  // Asks for IUnknown, the one interface an aggregated creation may request, so the refusal is
  // down to the class and not the interface id.
  EXPECT_EQ(factory_->CreateInstance(factory_.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // None of the refused creations may leave an object counted.
  EXPECT_EQ(ModuleA().canUnloadNow(), S_OK);
}

TEST_F(ModuleLock, EntryPointsFromTheClassTable) {
  void* out = &factory_;
  // An interface id stands in for a class id that the table doesn't hold.
  EXPECT_EQ(ModuleA().getClassObject(IID_IFixtureA, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ModuleA().getClassObject(CLSID_FixtureCounter, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_TRUE(ModuleA().registerServer);
  // Registration itself is the registry's to test; the entry point reaches it.
  EXPECT_EQ(ModuleA().registerServer(), S_OK);
}

}  // namespace
