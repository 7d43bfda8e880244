// Component categories on a temporary registry: the listing, the layout that
// registration writes and removes, and the per-class cached child lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CZLCategoryClasses.h"
#include "CZLChildClassList.h"
#include "Kiv2.h"
#include "category_fixture.h"
#include "platform/categories.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "registry_support.h"

namespace {

using platform::GuidFromString;
using platform::GuidToString;

constexpr CATID kTestCategory = platform::MakeGuid("C0FFEE00-1111-4222-8333-444455556666");
// The leading digits 1, 5 and 9 fix how the key names sort. The listing tests expect A, B, C
// whatever the order of creation, so new values must keep that order.
constexpr CLSID kClassA = platform::MakeGuid("1A000000-0000-4000-8000-000000000001");
constexpr CLSID kClassB = platform::MakeGuid("5B000000-0000-4000-8000-000000000002");
constexpr CLSID kClassC = platform::MakeGuid("9C000000-0000-4000-8000-000000000003");

std::u16string CategoryKey(REFCATID catid) {
  return u"Component Categories\\" + GuidToString(catid);
}

void CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  // A failed ASSERT in a helper returns from the helper only; the calling test carries on and
  // fails at its later checks.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The key's subkey names, or nothing when it does not exist.
std::vector<std::u16string> Subkeys(const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Set again on every pass, because the call replaces the buffer size with the length of the
    // name it returned. Kept outside the loop, a short name would make the next longer one fail
    // and end the listing early.
    DWORD length = 256;
    if (RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

// The string value `name` (null: the default value), or nothing.
std::optional<std::u16string> StringValue(const std::u16string& path, LPCWSTR name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  // Zero-filled, so the string built from it below ends where the stored data ends, provided the
  // value is shorter than the buffer.
  char16_t buffer[256] = {};
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  const LONG read =
      RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  // A value of another type counts as absent, so callers can tell "no string value" from an empty
  // string.
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

std::vector<GUID> Listed(const CZLCategoryClasses& classes) {
  CAUUID list{};
  EXPECT_EQ(classes.GetClassIDs(&list), S_OK);
  // The array belongs to the caller, so it is copied and then freed with the COM allocator. A
  // zeroed CAUUID makes an empty result harmless here: null plus zero elements gives an empty
  // vector.
  std::vector<GUID> result(list.pElems, list.pElems + list.cElems);
  CoTaskMemFree(list.pElems);
  return result;
}

std::vector<GUID> ChildTypes(CZLChildClassList& list) {
  CAUUID types{};
  EXPECT_EQ(list.GetChildTypes(&types), S_OK);
  std::vector<GUID> result(types.pElems, types.pElems + types.cElems);
  CoTaskMemFree(types.pElems);
  return result;
}

HRESULT Implements(REFCLSID clsid, REFCATID catid) {
  platform::ComPtr<ICatInformation> information;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatInformation, information.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // One implemented category is asked about. The count of -1 for required categories tells the
  // manager to ignore those. A class outside the category gives S_FALSE, which is a success code,
  // so callers have to compare with S_OK and not use SUCCEEDED.
  return information->IsClassOfCategories(clsid, 1, &catid, static_cast<ULONG>(-1), nullptr);
}

class Categories : public platform::test::FreshRegistry {};

// ---- Listing -------------------------------------------------------------------------------

TEST_F(Categories, MissingCategoryKeyFailsTheLoadAndGivesAnEmptyChildList) {
  // Has to exist before the Load below, whose failure message must name the category.
  platform::test::LogCapture log;
  CZLCategoryClasses classes;
  EXPECT_EQ(classes.Load(kTestCategory), E_FAIL);
  EXPECT_EQ(classes.Count(), 0);
  EXPECT_TRUE(log.Contains(platform::GuidToUtf8(kTestCategory)));

  // The same missing key that fails a direct Load is turned into success with no classes by the
  // child list.
  CZLChildClassList list(kTestCategory);
  // The count starts at 77 so that the zero checked below must have been written by the call.
  CAUUID types{77, nullptr};
  EXPECT_EQ(list.GetChildTypes(&types), S_OK);
  EXPECT_EQ(types.cElems, 0u);
  EXPECT_EQ(types.pElems, nullptr);
  EXPECT_EQ(list.GetChildTypes(nullptr), E_POINTER);
  EXPECT_EQ(classes.GetClassIDs(nullptr), E_POINTER);
}

TEST_F(Categories, ListsClassKeysInRegistryOrderAndSkipsOtherNames) {
  // Created in the order C, A, B, so the sorted result cannot come from the order of creation.
  for (REFCLSID clsid : {kClassC, kClassA, kClassB})
    CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(clsid));
  // A name that fits the buffer but is no class id is passed over and the listing goes on, unlike
  // the overlong name in the next test.
  CreateKey(CategoryKey(kTestCategory) + u"\\Settings");
  CZLCategoryClasses classes;
  ASSERT_EQ(classes.Load(kTestCategory), S_OK);
  EXPECT_EQ(Listed(classes), (std::vector<GUID>{kClassA, kClassB, kClassC}));
  // A lower-case name parses too.
  std::u16string lower = GuidToString(kClassA);
  // Only the letters A to F move, by 32, which turns 'A' into 'a'; digits, hyphens and braces
  // stay. In kClassA this changes the single letter in "1A000000".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'F' ? c + 32 : c; });
  // Registry key names compare without case, so creating the lower-case name while the old key
  // exists would just open the old key.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT,
                          (CategoryKey(kTestCategory) + u"\\" + GuidToString(kClassA)).c_str()),
            ERROR_SUCCESS);
  CreateKey(CategoryKey(kTestCategory) + u"\\" + lower);
  // Loading again into the same object replaces the earlier entries: three classes are expected,
  // not six.
  ASSERT_EQ(classes.Load(kTestCategory), S_OK);
  EXPECT_EQ(Listed(classes), (std::vector<GUID>{kClassA, kClassB, kClassC}));
}

TEST_F(Categories, NameLongerThanAClassIdEndsTheListing) {
  for (REFCLSID clsid : {kClassA, kClassB, kClassC})
    CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(clsid));
  // Sorts between A and B and does not fit the 39-character buffer.
  CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(kClassA) + u"-old");
  CZLCategoryClasses classes;
  // A class id takes 38 characters plus the terminator, and the "-old" name has 42. Enumeration
  // stops at that name, so B and C are lost although the load still reports S_OK.
  ASSERT_EQ(classes.Load(kTestCategory), S_OK);
  EXPECT_EQ(Listed(classes), (std::vector<GUID>{kClassA}));
}

// ---- Registration layout ----------------------------------------------------------------------

constexpr ZLCategoryMapEntry kClockMap[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Driver},
    {0, nullptr},
};

TEST_F(Categories, RegisteringTwiceLeavesOneKeyAndUnregisteringKeepsTheCategory) {
  // The second pass must change nothing: the checks below still find one class key per category,
  // with the same name and description.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(CZLCategoryClasses::UpdateRegistry(kClassA, kClockMap, u"SysClock", true), S_OK);
  for (REFCATID catid : {CATID_Kiv2Object, CATID_Kiv2Driver}) {
    EXPECT_EQ(Subkeys(CategoryKey(catid)), (std::vector<std::u16string>{GuidToString(kClassA)}));
    EXPECT_EQ(StringValue(CategoryKey(catid) + u"\\" + GuidToString(kClassA), nullptr),
              u"SysClock");
    EXPECT_EQ(StringValue(CategoryKey(catid), u"409"), u"ZanLib Category");
    EXPECT_EQ(Implements(kClassA, catid), S_OK);
  }

  ASSERT_EQ(CZLCategoryClasses::UpdateRegistry(kClassA, kClockMap, u"SysClock", false), S_OK);
  for (REFCATID catid : {CATID_Kiv2Object, CATID_Kiv2Driver}) {
    // Unregistering removes only the class's own subkey. The category key and its description
    // stay, since other classes can be listed under the same category.
    EXPECT_TRUE(KeyExists(CategoryKey(catid)));
    EXPECT_TRUE(Subkeys(CategoryKey(catid)).empty());
    EXPECT_EQ(StringValue(CategoryKey(catid), u"409"), u"ZanLib Category");
    EXPECT_NE(Implements(kClassA, catid), S_OK);
  }
}

TEST_F(Categories, UnregisteringAnUnknownClassLeavesAnEmptyCategoryKey) {
  // The zero entry ends the map. UpdateRegistry receives no count, so a map without it would be
  // read past its end.
  const ZLCategoryMapEntry map[] = {{ZL_CATEGORY_IMPLEMENTED, &kTestCategory}, {0, nullptr}};
  // The category key does not exist beforehand, yet it does afterwards: unregistering creates it
  // on the way to removing a class that was never there.
  ASSERT_EQ(CZLCategoryClasses::UpdateRegistry(kClassB, map, u"Unknown", false), S_OK);
  EXPECT_TRUE(KeyExists(CategoryKey(kTestCategory)));
  EXPECT_TRUE(Subkeys(CategoryKey(kTestCategory)).empty());
  EXPECT_EQ(CZLCategoryClasses::UpdateRegistry(kClassB, nullptr, u"x", true), E_POINTER);
}

TEST_F(Categories, EmptyTypeNameWritesNoValue) {
  const ZLCategoryMapEntry map[] = {{ZL_CATEGORY_IMPLEMENTED, &kTestCategory}, {0, nullptr}};
  ASSERT_EQ(CZLCategoryClasses::UpdateRegistry(kClassC, map, u"", true), S_OK);
  const std::u16string classKey = CategoryKey(kTestCategory) + u"\\" + GuidToString(kClassC);
  EXPECT_TRUE(KeyExists(classKey));
  // The default value must be absent, not an empty string; StringValue would return u"" for the
  // latter.
  EXPECT_EQ(StringValue(classKey, nullptr), std::nullopt);
}

TEST_F(Categories, ModuleRegisteredByTheRegistrationToolIsListedByItsCategory) {
  // Takes the whole path: the module's own registration writes the keys, and both the listing and
  // the category manager have to find the class.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CATEGORY_FIXTURE), S_OK);
  CZLCategoryClasses drivers;
  ASSERT_EQ(drivers.Load(CATID_Kiv2Driver), S_OK);
  EXPECT_EQ(Listed(drivers), (std::vector<GUID>{CLSID_FixtureClock}));
  EXPECT_EQ(Implements(CLSID_FixtureClock, CATID_Kiv2Object), S_OK);

  // The extra argument makes this call unregister the module.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CATEGORY_FIXTURE, true), S_OK);
  ASSERT_EQ(drivers.Load(CATID_Kiv2Driver), S_OK);
  // An existing but empty category loads with S_OK and drops the entry from the earlier load; only
  // a missing key fails.
  EXPECT_EQ(drivers.Count(), 0);
  EXPECT_EQ(StringValue(CategoryKey(CATID_Kiv2Driver), u"409"), u"ZanLib Category");
}

// ---- Cached child lists ------------------------------------------------------------------------

TEST_F(Categories, ChildListIsLoadedOnceUntilTheRegistryIsReset) {
  CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(kClassA));
  CZLChildClassList list(kTestCategory);
  EXPECT_EQ(ChildTypes(list), (std::vector<GUID>{kClassA}));
  CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(kClassB));
  // B was added after the first call had filled the cache, so the list still answers with A alone.
  EXPECT_EQ(ChildTypes(list), (std::vector<GUID>{kClassA}));  // not seen in this process
  // The reset makes the list load again but keeps the keys, as both classes are then found.
  platform::RegistryResetForTesting();
  EXPECT_EQ(ChildTypes(list), (std::vector<GUID>{kClassA, kClassB}));
}

TEST_F(Categories, FixedChildListAnswersItsClasses) {
  CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(kClassA));
  // Built from class ids and not from a category, this list keeps the given order, C before B. It
  // never picks up class A from the registry, and a reset does not empty it.
  CZLChildClassList list{kClassC, kClassB};
  EXPECT_EQ(ChildTypes(list), (std::vector<GUID>{kClassC, kClassB}));
  platform::RegistryResetForTesting();
  EXPECT_EQ(ChildTypes(list), (std::vector<GUID>{kClassC, kClassB}));
}

TEST_F(Categories, ThreadsAskingTogetherGetTheSameList) {
  for (REFCLSID clsid : {kClassA, kClassB, kClassC})
    CreateKey(CategoryKey(kTestCategory) + u"\\" + GuidToString(clsid));
  CZLChildClassList list(kTestCategory);
  constexpr int kThreads = 8;
  // A starting gate: each thread counts itself in and yields until all eight have arrived, so that
  // their first calls overlap while the list is still unloaded.
  std::atomic<int> waiting{kThreads};
  // Sized in advance, so each thread writes its own element without a lock and the vector never
  // moves under them.
  std::vector<std::vector<GUID>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      answers[i] = ChildTypes(list);
    });
  }
  // The answers may be read only after every writer has been joined.
  for (std::thread& t : threads) t.join();
  for (const auto& answer : answers)
    EXPECT_EQ(answer, (std::vector<GUID>{kClassA, kClassB, kClassC}));
}

}  // namespace
