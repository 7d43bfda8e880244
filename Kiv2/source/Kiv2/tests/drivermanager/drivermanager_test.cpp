// The driver manager of the core module with the fake drivers, both modules
// registered on a temporary registry and data root: names, connection, the
// folder of driver files, the single-file, XML and stream forms, the class's
// registration with the core's version values and the manager form.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CZLCategoryClasses.h"
#include "FakeDriver.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;

// Nothing ties iid to Q, so the caller has to pass the IID of exactly that interface; a mismatch
// compiles and gives a wrongly typed pointer. A failed query is recorded without ending the test,
// because fatal gtest assertions need a function returning void.
template <class Q>
ComPtr<Q> As(IUnknown* object, REFIID iid) {
  ComPtr<Q> result;
  EXPECT_EQ(object->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf()), S_OK);
  return result;
}

// Opens in binary so that line ends arrive unchanged, which the byte for byte comparison with the
// golden file needs. A file that cannot be opened gives an empty string rather than an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fixture that gives each test both modules registered and a set of static helpers that create
// objects through COM and read their state back through the public interfaces. The helpers return
// values and so use EXPECT; a test that cannot go on without a result asserts on it itself.
class DriverManager : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // Registration has to come before the first NewManager or NewDriver, since both find their
    // class through the registry. A fatal failure here keeps gtest from running the test body.
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_FAKE_DRIVER_MODULE), S_OK);
  }

  // Just computes the path under the test's own data root and creates nothing. It has to agree
  // with the folder that the manager's Save and Load work out for themselves.
  fs::path ConfigFolder() const { return Home() / "ProgramData" / "Zanovar" / "common" / "kiv2"; }

  // Goes through the ProgID instead of a fixed CLSID, so each test also depends on the ProgID
  // entry written by registration.
  static ComPtr<IKiv2DriverManager> NewManager() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.DriverManager", &clsid), S_OK);
    ComPtr<IKiv2DriverManager> manager;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2DriverManager,
                               manager.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return manager;
  }

  // The name is set while the driver has no parent, so two drivers may both be called "Clock"
  // here; AddChild is what makes the names differ later.
  static ComPtr<IFakeDriver> NewDriver(std::u16string_view name) {
    ComPtr<IFakeDriver> driver;
    EXPECT_EQ(CoCreateInstance(CLSID_CFakeDriver, nullptr, CLSCTX_ALL, IID_IFakeDriver,
                               driver.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (driver) {
      EXPECT_EQ(driver->put_Name(Bstr(name).Get()), S_OK);
    }
    return driver;
  }

  // How many objects of the class that is no driver the module has made
  // so far (the module stays loaded across tests, so tests compare counts).
  static LONG NonDriversCreated() {
    // The probe counts as an object made, so each call raises the number by one. If the first call
    // returns 5 and nothing else creates such an object, the second returns 6, which is why tests
    // compare with before + 1. A failed probe gives -1.
    ComPtr<IFakeObject> probe;
    EXPECT_EQ(CoCreateInstance(CLSID_CFakeObject, nullptr, CLSCTX_ALL, IID_IFakeObject,
                               probe.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG created = -1;
    if (probe) probe->get_InstancesCreated(&created);
    return created;
  }

  static std::u16string NameOf(IZLBindContext* object) {
    Bstr name;
    EXPECT_EQ(object->get_Name(name.Out()), S_OK);
    return std::u16string(name.View());
  }

  // The children's names, sorted (child order is the map's own); each is
  // also the key the child is filed under, and the parent is set.
  static std::vector<std::string> Children(IZLBindContext* parent) {
    std::vector<std::string> entries;
    ComPtr<IZLBindContext> child;
    // A parent without children answers E_FAIL here, so the loop does not start and the result is
    // an empty list.
    HRESULT hr = parent->get_FirstChild(child.ReleaseAndGetAddressOf());
    while (hr == S_OK && child) {
      const std::u16string name = NameOf(child.Get());
      ComPtr<IZLBindContext> byKey;
      // Looks the child up again under the name it reports. If a rename changed the name but not
      // the key, this lookup would fail or find another object.
      platform::Variant key{std::u16string_view(name)};
      EXPECT_EQ(parent->get_Child(key, byKey.ReleaseAndGetAddressOf()), S_OK)
          << platform::Utf16ToUtf8(name);
      // COM identity is compared instead of raw pointers, because one object may hand out
      // different addresses for different interfaces.
      EXPECT_TRUE(byKey && platform::IsSameObject(byKey.Get(), child.Get()));
      ComPtr<IZLBindContext> parentOf;
      child->get_Parent(parentOf.ReleaseAndGetAddressOf());
      EXPECT_TRUE(parentOf && platform::IsSameObject(parentOf.Get(), parent));
      entries.push_back(platform::Utf16ToUtf8(name));
      // The next child goes into its own pointer because the current one is still an argument of
      // the call; writing straight into child would release it first.
      ComPtr<IZLBindContext> next;
      hr = parent->get_NextChild(child.Get(), next.ReleaseAndGetAddressOf());
      child = std::move(next);
    }
    // Sorting frees the expected lists in the tests from the order of the manager's map. The order
    // is bytewise, so "Clock.v2" comes before "Clock1".
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // GetCurFile allocates the string and the caller has to free it with CoTaskMemFree, hence the
  // copy before the free. A null name is turned into an empty string, since constructing a string
  // from null is undefined.
  static std::u16string CurrentFile(IUnknown* manager) {
    ComPtr<IPersistFile> file = As<IPersistFile>(manager, IID_IPersistFile);
    LPOLESTR name = nullptr;
    EXPECT_EQ(file->GetCurFile(&name), S_OK);
    std::u16string result = name ? name : u"";
    CoTaskMemFree(name);
    return result;
  }

  // A missing folder and an empty one both give an empty list, so a test that cares about the
  // difference has to check for existence itself. Subfolders are listed by name but not entered.
  static std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DriverManager, FreshManagerAndDriverClasses) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(NameOf(manager.Get()), u"Driver Manager");
  ComPtr<IZLBindContext> first;
  EXPECT_EQ(manager->get_FirstChild(first.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(first);
  ComPtr<IZLBindContextPrivate> priv =
      As<IZLBindContextPrivate>(manager.Get(), IID_IZLBindContextPrivate);
  // Every class of the driver category the registry lists, in its order:
  // the fake driver among them, beside the drivers the registered modules
  // bring.
  CZLCategoryClasses drivers;
  // The expected list is read from the registry at run time, so the test holds no fixed number of
  // driver classes and does not break when a registered module brings another one.
  ASSERT_EQ(drivers.Load(CATID_Kiv2Driver), S_OK);
  CAUUID expected{};
  ASSERT_EQ(drivers.GetClassIDs(&expected), S_OK);
  CAUUID a{}, b{};
  // Asks twice because the caller owns and frees each array. Had both calls returned the same
  // memory, the frees at the end would release it twice.
  ASSERT_EQ(priv->GetChildTypes(&a), S_OK);
  ASSERT_EQ(priv->GetChildTypes(&b), S_OK);
  // The counts are fatal checks because the loop below indexes all three arrays up to a.cElems.
  ASSERT_EQ(a.cElems, expected.cElems);
  ASSERT_EQ(b.cElems, expected.cElems);
  EXPECT_NE(a.pElems, b.pElems);
  bool fakeListed = false;
  for (ULONG i = 0; i < a.cElems; ++i) {
    EXPECT_TRUE(IsEqualGUID(a.pElems[i], expected.pElems[i])) << i;
    EXPECT_TRUE(IsEqualGUID(b.pElems[i], expected.pElems[i])) << i;
    fakeListed = fakeListed || IsEqualGUID(a.pElems[i], CLSID_CFakeDriver);
  }
  EXPECT_TRUE(fakeListed);
  CoTaskMemFree(expected.pElems);
  CoTaskMemFree(a.pElems);
  CoTaskMemFree(b.pElems);
}

TEST_F(DriverManager, UniqueNamesAmongSiblings) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  // Keeps a reference to each driver in order of adding, so that the first "Clock" can be removed
  // by object further down.
  std::vector<ComPtr<IFakeDriver>> drivers;
  for (const char16_t* name :
       {u"Clock", u"Clock", u"Clock12", u"Clock12", u"A12", u"A12", u"", u"FakeDriver"}) {
    drivers.push_back(NewDriver(name));
    ASSERT_EQ(manager->AddChild(drivers.back().Get()), S_OK);
  }
  // The second "Clock" becomes "Clock1", and the second "Clock12" counts its number up to
  // "Clock13", whereas the second "A12" gets a digit appended and becomes "A121". Neither the
  // empty name nor "FakeDriver" stays as given: between them they yield "FakeDriver_0" and
  // "FakeDriver_1".
  EXPECT_EQ(Children(manager.Get()),
            (std::vector<std::string>{"A12", "A121", "Clock", "Clock1", "Clock12", "Clock13",
                                      "FakeDriver_0", "FakeDriver_1"}));
  // Removing the first driver frees the name "Clock", so a new driver of that name gets it without
  // a suffix although "Clock1" is still present.
  ASSERT_EQ(manager->RemoveChild(drivers[0].Get()), S_OK);
  ComPtr<IFakeDriver> again = NewDriver(u"Clock");
  ASSERT_EQ(manager->AddChild(again.Get()), S_OK);
  EXPECT_EQ(NameOf(again.Get()), u"Clock");
}

TEST_F(DriverManager, DesktopProgramSequence) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  std::vector<UINT> codes;
  ComPtr<IZLEventNotify> notify = As<IZLEventNotify>(manager.Get(), IID_IZLEventNotify);
  using Callback = void (*)(void*, LONG_PTR, UINT, VARIANT*, void*);
  // A lambda without captures converts to a plain function pointer, which the void* parameter of
  // SetNotifyCallback needs. The vector therefore travels as the first argument and comes back as
  // self.
  Callback callback = [](void* self, LONG_PTR, UINT code, VARIANT*, void*) {
    static_cast<std::vector<UINT>*>(self)->push_back(code);
  };
  ASSERT_EQ(notify->SetNotifyCallback(&codes, reinterpret_cast<void*>(callback), 0), S_OK);

  ComPtr<IFakeDriver> driver = NewDriver(u"Clock");
  // Clearing a manager that has no children succeeds as well, so a caller may start with it
  // unconditionally.
  ASSERT_EQ(manager->RemoveAllChildren(), S_OK);
  ASSERT_EQ(manager->AddChild(driver.Get()), S_OK);
  LONG error = -1;
  ASSERT_EQ(manager->Connect(&error), S_OK);
  ComPtr<IZLBindContext> first;
  ASSERT_EQ(manager->get_FirstChild(first.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(platform::IsSameObject(first.Get(), driver.Get()));
  ASSERT_EQ(manager->Disconnect(), S_OK);
  // One Connect and one Disconnect on the manager have to reach the child driver exactly once
  // each.
  LONG connects = 0, disconnects = 0;
  driver->get_ConnectCount(&connects);
  driver->get_DisconnectCount(&disconnects);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
  // The comparison covers the whole sequence since the callback was set, so an additional code
  // sent while adding or clearing children would fail it too.
  EXPECT_EQ(codes, (std::vector<UINT>{0x08000001u, 0x08000002u}));
  // The manager is declared before codes and so outlives it. Without clearing the callback, a
  // notification sent during the manager's release would write into a destroyed vector.
  notify->SetNotifyCallback(nullptr, nullptr, 0);
}

TEST_F(DriverManager, SaveAndLoadTheFolder) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  ComPtr<IFakeDriver> clock = NewDriver(u"Clock");
  ComPtr<IFakeDriver> clock1 = NewDriver(u"Clock");
  // The dot in this name checks that the extension is appended, not swapped in: "Clock.v2" has to
  // give "Clock.v2.xdrv", where replacing the extension would give "Clock.xdrv" and collide with
  // the first driver.
  ComPtr<IFakeDriver> dotted = NewDriver(u"Clock.v2");
  manager->AddChild(clock.Get());
  manager->AddChild(clock1.Get());
  manager->AddChild(dotted.Get());
  ASSERT_EQ(manager->Save(), S_OK);
  EXPECT_EQ(FilesIn(ConfigFolder()),
            (std::vector<std::string>{"Clock.v2.xdrv", "Clock.xdrv", "Clock1.xdrv"}));
  const std::string text = ReadFile(ConfigFolder() / "Clock1.xdrv");
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("<FakeDriver clsid=\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n"), std::string::npos);
  std::u16string folder = CurrentFile(manager.Get());
  // Compares the folder alone and leaves the last part of the reported name open.
  EXPECT_EQ(fs::path(platform::Utf16ToUtf8(folder)).parent_path(), ConfigFolder());

  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(fresh->Load(), S_OK);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock", "Clock.v2", "Clock1"}));
  ComPtr<IZLBindContext> child;
  ASSERT_EQ(fresh->get_FirstChild(child.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Object> object = As<IKiv2Object>(child.Get(), IID_IKiv2Object);
  // Starts from a value other than the expected one, so the check passes only if get_State really
  // writes. Loading a driver must not connect it.
  Kiv2ObjectState state = Kiv2StateConnected;
  ASSERT_EQ(object->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);
}

TEST_F(DriverManager, EmptyFolderLoadsNothing) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  // The temporary pointer releases its reference at the end of the statement; from then on the
  // manager's own reference keeps the driver alive. The same pattern is used in many tests below.
  manager->AddChild(NewDriver(u"Clock").Get());
  // Nothing was saved in this test, so there is nothing to load. The answer is S_FALSE rather than
  // an error, and the child added before is dropped all the same.
  EXPECT_EQ(manager->Load(), S_FALSE);
  EXPECT_TRUE(Children(manager.Get()).empty());
  EXPECT_EQ(CurrentFile(manager.Get()), u"");
}

TEST_F(DriverManager, StoredNamesBecomeKeysMadeUnique) {
  // Two files whose drivers both call themselves "Clock".
  {
    ComPtr<IKiv2DriverManager> manager = NewManager();
    manager->AddChild(NewDriver(u"Clock").Get());
    ASSERT_EQ(manager->Save(), S_OK);
  }
  // The copy has another file name but the same stored name inside. The result "Clock" and
  // "Clock1", without an "Other", shows that the content names the driver and that duplicates get
  // a suffix.
  fs::copy_file(ConfigFolder() / "Clock.xdrv", ConfigFolder() / "Other.xdrv");
  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(fresh->Load(), S_OK);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock", "Clock1"}));
}

TEST_F(DriverManager, NamesNeverLeaveTheFolder) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  for (const char16_t* name : {u"a/b", u"..\\x", u".."}) {
    // Each driver is added under a harmless name and renamed afterwards, so the critical text
    // reaches the manager through put_Name, which accepts it. The name "x" is free again for the
    // next round because of that rename.
    ComPtr<IFakeDriver> driver = NewDriver(u"x");
    manager->AddChild(driver.Get());
    ASSERT_EQ(driver->put_Name(Bstr(name).Get()), S_OK);
  }
  // Both kinds of separator become an underscore: "a/b" is written as "a_b.xdrv" and "..\x" as
  // ".._x.xdrv". The bare ".." gets no file and makes Save return E_INVALIDARG, yet the other two
  // are still written.
  EXPECT_EQ(manager->Save(), E_INVALIDARG);
  EXPECT_EQ(FilesIn(ConfigFolder()), (std::vector<std::string>{".._x.xdrv", "a_b.xdrv"}));
  // The parent folder holds nothing but the kiv2 folder, so none of the three names led a file one
  // level up.
  EXPECT_EQ(FilesIn(ConfigFolder().parent_path()), (std::vector<std::string>{"kiv2"}));
}

TEST_F(DriverManager, ForeignAndBrokenFilesAreSkipped) {
  {
    ComPtr<IKiv2DriverManager> manager = NewManager();
    manager->AddChild(NewDriver(u"Clock").Get());
    ASSERT_EQ(manager->Save(), S_OK);
  }
  std::string text = ReadFile(ConfigFolder() / "Clock.xdrv");
  // Produces the class id in the text form of StringFromCLSID, which the search below expects to
  // find literally in the saved file.
  const auto clsidText = [](REFCLSID clsid) {
    LPOLESTR text = nullptr;
    EXPECT_EQ(StringFromCLSID(clsid, &text), S_OK);
    std::string result = text ? platform::Utf16ToUtf8(text) : std::string();
    CoTaskMemFree(text);
    return result;
  };
  const std::string from = clsidText(CLSID_CFakeDriver);
  const std::string to = clsidText(CLSID_CFakeObject);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  std::string foreign = text;
  // Swaps just the class id, so the file stays well formed and differs from a valid driver file
  // only in the class it names. The second file instead breaks off in the middle of an attribute.
  foreign.replace(at, from.size(), to);
  std::ofstream(ConfigFolder() / "Foreign.xdrv", std::ios::binary) << foreign;
  std::ofstream(ConfigFolder() / "Broken.xdrv", std::ios::binary) << "<FakeDriver clsid=";

  const LONG before = NonDriversCreated();
  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(fresh->Load(), S_OK);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock"}));
  // The missing child alone would also fit an object created and then thrown away; the count shows
  // that the class was refused before any instance was made.
  EXPECT_EQ(NonDriversCreated(), before + 1);  // the probe itself only
}

TEST_F(DriverManager, KivLevelThatIsNoFolder) {
  const fs::path common = Home() / "ProgramData" / "Zanovar" / "common";
  fs::create_directories(common);
  // Puts a regular file where the manager needs its folder, so the folder can be neither created
  // nor read.
  std::ofstream(common / "kiv2") << "not a folder";
  ComPtr<IKiv2DriverManager> manager = NewManager();
  manager->AddChild(NewDriver(u"Clock").Get());
  EXPECT_EQ(manager->Save(), static_cast<HRESULT>(0x80070003));
  EXPECT_EQ(manager->Load(), static_cast<HRESULT>(0x80070003));
  // A load that fails this way leaves the present children alone, unlike the load without any
  // driver files, which empties the manager.
  EXPECT_EQ(Children(manager.Get()), (std::vector<std::string>{"Clock"}));
  EXPECT_EQ(FilesIn(common), (std::vector<std::string>{"kiv2"}));
}

TEST_F(DriverManager, OneFailingDriverDoesNotStopTheOthers) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  ComPtr<IFakeDriver> failing = NewDriver(u"B");
  failing->put_FailSave(VARIANT_TRUE);
  manager->AddChild(NewDriver(u"A").Get());
  manager->AddChild(failing.Get());
  manager->AddChild(NewDriver(u"C").Get());
  // The failing driver's own error comes back as the result of Save, while "A" and "C" are written
  // and no file is left for "B".
  EXPECT_EQ(manager->Save(), STG_E_WRITEFAULT);
  EXPECT_EQ(FilesIn(ConfigFolder()), (std::vector<std::string>{"A.xdrv", "C.xdrv"}));
}

TEST_F(DriverManager, SingleFileForm) {
  const fs::path file = Home() / "drivers.xml";
  const std::u16string path = platform::Utf8ToUtf16(file.string());
  ComPtr<IKiv2DriverManager> manager = NewManager();
  manager->AddChild(NewDriver(u"Clock").Get());
  manager->AddChild(NewDriver(u"Clock").Get());
  ComPtr<IPersistFile> persist = As<IPersistFile>(manager.Get(), IID_IPersistFile);
  ASSERT_EQ(persist->Save(path.c_str(), TRUE), S_OK);
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("<DriverManager clsid=\""), std::string::npos) << text;
  EXPECT_NE(text.find("<Drivers>"), std::string::npos) << text;
  // The file stores the name made unique by AddChild, not the "Clock" that the second driver was
  // given at first.
  EXPECT_NE(text.find("Name=\"Clock1\""), std::string::npos) << text;
  EXPECT_NE(text.find("item-pos=\""), std::string::npos) << text;

  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ComPtr<IPersistFile> freshFile = As<IPersistFile>(fresh.Get(), IID_IPersistFile);
  ASSERT_EQ(freshFile->Load(path.c_str(), 0), S_OK);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock", "Clock1"}));
  EXPECT_EQ(CurrentFile(fresh.Get()), path);

  const std::u16string missing = platform::Utf8ToUtf16((Home() / "missing.xml").string());
  // A missing file fails before the manager is touched: the children loaded just above are still
  // there afterwards.
  EXPECT_EQ(freshFile->Load(missing.c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock", "Clock1"}));
}

TEST_F(DriverManager, NestedManagerOnlyLeavesItsParent) {
  ComPtr<IKiv2DriverManager> outer = NewManager();
  ComPtr<IKiv2DriverManager> inner = NewManager();
  ASSERT_EQ(outer->AddChild(inner.Get()), S_OK);
  // Load on a manager that has a parent loads nothing; it takes the manager out of that parent and
  // reports success.
  EXPECT_EQ(inner->Load(), S_OK);
  EXPECT_TRUE(Children(outer.Get()).empty());
  EXPECT_FALSE(fs::exists(ConfigFolder()) && !FilesIn(ConfigFolder()).empty());
}

// A nested manager must not read the folder: a driver file and a file naming
// the class that is no driver lie there, and neither comes to life.
TEST_F(DriverManager, NestedManagerLoadReadsNothing) {
  {
    ComPtr<IKiv2DriverManager> manager = NewManager();
    manager->AddChild(NewDriver(u"Clock").Get());
    ASSERT_EQ(manager->Save(), S_OK);
  }
  std::string text = ReadFile(ConfigFolder() / "Clock.xdrv");
  LPOLESTR driverClsid = nullptr;
  LPOLESTR objectClsid = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_CFakeDriver, &driverClsid), S_OK);
  ASSERT_EQ(StringFromCLSID(CLSID_CFakeObject, &objectClsid), S_OK);
  const std::string driver = platform::Utf16ToUtf8(driverClsid);
  const std::string object = platform::Utf16ToUtf8(objectClsid);
  CoTaskMemFree(driverClsid);
  CoTaskMemFree(objectClsid);
  const auto at = text.find(driver);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, driver.size(), object);
  std::ofstream(ConfigFolder() / "Foreign.xdrv", std::ios::binary) << text;
  const auto filesBefore = FilesIn(ConfigFolder());

  ComPtr<IKiv2DriverManager> outer = NewManager();
  ComPtr<IKiv2DriverManager> inner = NewManager();
  // This child shows that the nested load does not clear the manager either: it must still be
  // there afterwards, with no "Clock" from the folder beside it.
  ComPtr<IFakeDriver> kept = NewDriver(u"Kept");
  ASSERT_EQ(inner->AddChild(kept.Get()), S_OK);
  ASSERT_EQ(outer->AddChild(inner.Get()), S_OK);
  // Taken after all objects are set up, so that the difference covers nothing but the Load call.
  const LONG before = NonDriversCreated();
  EXPECT_EQ(inner->Load(), S_OK);
  EXPECT_EQ(NonDriversCreated(), before + 1);  // the probe itself only
  EXPECT_TRUE(Children(outer.Get()).empty());
  EXPECT_EQ(Children(inner.Get()), (std::vector<std::string>{"Kept"}));
  // No folder became the current file, which again separates this path from an ordinary folder
  // load.
  EXPECT_EQ(CurrentFile(inner.Get()), u"");
  EXPECT_EQ(FilesIn(ConfigFolder()), filesBefore);
}

TEST_F(DriverManager, CloneCopiesTheDrivers) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  ComPtr<IFakeDriver> a = NewDriver(u"Clock");
  manager->AddChild(a.Get());
  manager->AddChild(NewDriver(u"Clock").Get());
  ComPtr<IZLBindContext> copy;
  ASSERT_EQ(manager->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  // Children also checks parent and key, so the copied drivers have to belong to the clone and be
  // filed there under the same names.
  EXPECT_EQ(Children(copy.Get()), (std::vector<std::string>{"Clock", "Clock1"}));
  ComPtr<IZLBindContext> first;
  ASSERT_EQ(copy->get_FirstChild(first.ReleaseAndGetAddressOf()), S_OK);
  // The clone must hold new driver objects; sharing them would give one driver two parents.
  EXPECT_FALSE(platform::IsSameObject(first.Get(), a.Get()));
}

TEST_F(DriverManager, RegistrationWritesTheVersionValues) {
  // Returns -1 for a missing key, a missing value and a wrong type alike; none of the expected
  // numbers is -1, so each of these cases fails the comparison.
  const auto readDword = [](LPCWSTR key, LPCWSTR name) {
    HKEY handle = nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return -1L;
    const LONG rc = RegQueryValueExW(handle, name, nullptr, &type,
                                     reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long>(value) : -1L;
  };
  const auto readText = [](LPCWSTR key, LPCWSTR name) {
    HKEY handle = nullptr;
    WCHAR value[512] = {};
    DWORD size = sizeof value, type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
      return std::u16string(u"<none>");
    const LONG rc = RegQueryValueExW(handle, name, nullptr, &type,
                                     reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : u"<none>";
  };
  // Run both before and after the second registration call, so the values have to be the same each
  // time. The text form repeats the four numbers: 2, 0, 1851 and 24579.
  const auto check = [&] {
    LPCWSTR version = u"Software\\Zanovar\\Kiv2\\Version";
    EXPECT_EQ(readDword(version, u"VersionMajor"), 2);
    EXPECT_EQ(readDword(version, u"VersionMinor"), 0);
    EXPECT_EQ(readDword(version, u"BuildMajor"), 1851);
    EXPECT_EQ(readDword(version, u"BuildMinor"), 24579);
    EXPECT_EQ(readText(version, u"VersionString"), u"2.0.1851.24579 Beta");
    EXPECT_EQ(readText(u"Software\\Zanovar\\Kiv2", u"SystemPath"),
              platform::Utf8ToUtf16(fs::path(KIV2_CORE_MODULE).parent_path().string()));
  };
  check();
  // After this call with true neither ProgID resolves any more, but the version values and the
  // system path have to remain.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE, true), S_OK);
  check();
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(u"ZKiv2.DriverManager", &clsid), S_OK);
  EXPECT_NE(CLSIDFromProgID(u"ZKiv2.DriverManager.1", &clsid), S_OK);
}

TEST_F(DriverManager, ManagerForm) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  ComPtr<IProvideClassInfo2> info = As<IProvideClassInfo2>(manager.Get(), IID_IProvideClassInfo2);
  GUID source{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, DIID__IKiv2DriverManagerEvents));
  ComPtr<IZLFileType> type = As<IZLFileType>(manager.Get(), IID_IZLFileType);
  Bstr text;
  const Bstr path(u"Clock.xdrv");
  // The calls are wrapped in lambdas so that one loop can check methods with different signatures.
  // They capture by reference and share the same text, which has to stay empty after each call.
  const std::pair<const char*, std::function<HRESULT()>> cases[] = {
      {"Reserved1", [&] { return type->Reserved1(); }},
      {"Reserved2", [&] { return type->Reserved2(); }},
      {"GetDefaultExtension", [&] { return type->GetDefaultExtension(text.Out()); }},
      {"GetFilePattern", [&] { return type->GetFilePattern(text.Out()); }},
      {"GetFilterText", [&] { return type->GetFilterText(text.Out()); }},
      {"IsFileOfType", [&] { return type->IsFileOfType(path.Get()); }},
  };
  for (const auto& [method, call] : cases) {
    // Adds the method's name to a failure message, since all cases fail on the same line of the
    // loop.
    SCOPED_TRACE(method);
    EXPECT_EQ(call(), E_NOTIMPL);
    EXPECT_TRUE(text.View().empty());
  }
}

// The manager's XML load: children under their stored "Name" as it stands,
// an element without "Name" left out without failing, a class that is no
// driver never created.
TEST_F(DriverManager, XmlFormKeepsStoredNamesAndRefusesOtherClasses) {
  const fs::path file = Home() / "drivers.xml";
  const std::u16string path = platform::Utf8ToUtf16(file.string());
  {
    ComPtr<IKiv2DriverManager> manager = NewManager();
    manager->AddChild(NewDriver(u"Clock").Get());
    manager->AddChild(NewDriver(u"Score").Get());
    manager->AddChild(NewDriver(u"Timer").Get());
    ASSERT_EQ(As<IPersistFile>(manager.Get(), IID_IPersistFile)->Save(path.c_str(), TRUE), S_OK);
  }
  std::string text = ReadFile(file);
  // Replaces the first match. The fatal assertion inside leaves just the lambda and not the test,
  // so the test runs on with unchanged text after a miss.
  const auto replaceOnce = [&text](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << "\n" << text;
    text.replace(at, from.size(), to);
  };
  LPOLESTR driverClsid = nullptr;
  LPOLESTR objectClsid = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_CFakeDriver, &driverClsid), S_OK);
  ASSERT_EQ(StringFromCLSID(CLSID_CFakeObject, &objectClsid), S_OK);
  const std::string driver = platform::Utf16ToUtf8(driverClsid);
  const std::string object = platform::Utf16ToUtf8(objectClsid);
  CoTaskMemFree(driverClsid);
  CoTaskMemFree(objectClsid);
  // Renaming the attribute leaves the element well formed but without a "Name", which is the case
  // to be skipped while Load still returns S_OK.
  replaceOnce("Name=\"Score\"", "Title=\"Score\"");
  // The "Timer" element names the class that is no driver.
  const auto timer = text.find("Name=\"Timer\"");
  ASSERT_NE(timer, std::string::npos);
  // Cuts out the one tag around the "Timer" name, from its opening bracket up to the closing one.
  // The other drivers are of the same class, so a search for the class id over the whole text
  // could hit the wrong element.
  const auto start = text.rfind('<', timer);
  const auto end = text.find('>', timer);
  std::string element = text.substr(start, end - start);
  const auto at = element.find(driver);
  if (at != std::string::npos) element.replace(at, driver.size(), object);
  text.replace(start, end - start, element);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  const LONG before = NonDriversCreated();
  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(As<IPersistFile>(fresh.Get(), IID_IPersistFile)->Load(path.c_str(), 0), S_OK);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock"}));
  EXPECT_EQ(NonDriversCreated(), before + 1);  // the probe itself only
}

TEST_F(DriverManager, StreamFormRoundTrip) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  manager->AddChild(NewDriver(u"Clock").Get());
  manager->AddChild(NewDriver(u"Clock").Get());
  ComPtr<IStream> stream;
  // With a null handle the stream allocates its own memory, and TRUE makes it free that memory on
  // its last release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(As<IPersistStream>(manager.Get(), IID_IPersistStream)->Save(stream.Get(), TRUE), S_OK);
  LARGE_INTEGER zero{};
  // Saving leaves the position behind the written data and Load reads from the current position,
  // so the stream has to be rewound first.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(As<IPersistStream>(fresh.Get(), IID_IPersistStream)->Load(stream.Get()), S_OK);
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Clock", "Clock1"}));
}

// After a folder load a rename files the driver once: its key was its Name.
TEST_F(DriverManager, RenameAfterFolderLoadFilesTheDriverOnce) {
  {
    ComPtr<IKiv2DriverManager> manager = NewManager();
    manager->AddChild(NewDriver(u"Clock").Get());
    ASSERT_EQ(manager->Save(), S_OK);
  }
  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(fresh->Load(), S_OK);
  ComPtr<IZLBindContext> child;
  ASSERT_EQ(fresh->get_FirstChild(child.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(child->put_Name(Bstr(u"Renamed").Get()), S_OK);
  // Had the old key "Clock" stayed beside the new one, walking the children would meet the same
  // driver twice.
  EXPECT_EQ(Children(fresh.Get()), (std::vector<std::string>{"Renamed"}));
}

// The driver file as a driver writes it into the folder, byte for byte.
TEST_F(DriverManager, DriverFileIsPrettyPrinted) {
  ComPtr<IKiv2DriverManager> manager = NewManager();
  manager->AddChild(NewDriver(u"Clock").Get());
  ASSERT_EQ(manager->Save(), S_OK);
  std::ifstream golden(std::string(DRIVERMANAGER_GOLDEN_DIR) + "/Clock.xdrv", std::ios::binary);
  // Fatal, so that a golden file that cannot be opened is reported as such and not as a difference
  // in content.
  ASSERT_TRUE(golden);
  std::ostringstream expected;
  expected << golden.rdbuf();
  // Both sides are read in binary, so indentation, attribute order and line ends all count. A
  // change to the writer that alters any of them needs a new golden file.
  EXPECT_EQ(ReadFile(ConfigFolder() / "Clock.xdrv"), expected.str());
}

// Threads adding, renaming, removing and saving on one manager at once: no
// deadlock, no lost or doubled child, every key still the child's name.
TEST_F(DriverManager, ConcurrentChangesAndSaves) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  ComPtr<IKiv2DriverManager> manager = NewManager();
  std::vector<std::vector<ComPtr<IFakeDriver>>> drivers(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 2; ++i) drivers[t].push_back(NewDriver(u"D"));
  // Start gate: each thread counts itself down and then spins until the count is 0, so that none
  // begins before all are running and their calls really overlap.
  std::atomic<int> waiting{kThreads};
  // One list per thread, sized before the threads start, so that each writes to its own list
  // without a lock. The results are checked after the join.
  std::vector<std::vector<HRESULT>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; everything else
    // is captured by reference and lives until the join.
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      IFakeDriver* moving = drivers[t][0].Get();
      IFakeDriver* staying = drivers[t][1].Get();
      const auto check = [&](HRESULT hr) {
        if (hr != S_OK) failures[t].push_back(hr);
      };
      check(manager->AddChild(staying));
      for (int round = 0; round < kRounds; ++round) {
        // Adds back the driver that the previous round removed. All drivers start as "D", so the
        // first adds collide and need unique names; later names hold thread and round, such as
        // "T2-5" and "T2-5s", and cannot clash.
        check(manager->AddChild(moving));
        const std::u16string name =
            u"T" + platform::Utf8ToUtf16(std::to_string(t)) + u"-" +
            platform::Utf8ToUtf16(std::to_string(round));
        check(moving->put_Name(Bstr(name).Get()));
        check(staying->put_Name(Bstr(name + u"s").Get()));
        check(manager->Save());
        check(manager->RemoveChild(moving));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t;

  std::vector<std::string> expected;
  // Just the staying drivers remain, each under the name of its last round: with 15 rounds that is
  // "T0-14s" to "T3-14s".
  for (int t = 0; t < kThreads; ++t)
    expected.push_back("T" + std::to_string(t) + "-" + std::to_string(kRounds - 1) + "s");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Children(manager.Get()), expected);

  // The rounds saved under names that are no longer in use. Clearing the folder first makes sure
  // that the fresh manager sees the files of this last save alone.
  fs::remove_all(ConfigFolder());
  ASSERT_EQ(manager->Save(), S_OK);
  ComPtr<IKiv2DriverManager> fresh = NewManager();
  ASSERT_EQ(fresh->Load(), S_OK);
  EXPECT_EQ(Children(fresh.Get()), expected);
}

}  // namespace
