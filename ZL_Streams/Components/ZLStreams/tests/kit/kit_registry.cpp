/*
 * Prepares the registry that the stream tests run on and gives them access to the kit's probe.
 * SetUp registers the stream library and the kit on the base fixture's fresh registry, adds a
 * transport whose module cannot be loaded, and then resets the probe. The probe is created through
 * COM, so it can be used only once the kit is registered.
 */
#include "kit_registry.h"

#include "CZLCategoryClasses.h"

#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/registry.h"

namespace zls_kit {
namespace {

void WriteMissingTransport() {
  const std::u16string clsid = platform::GuidToString(CLSID_MissingTransport);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid + u"\\InprocServer32").c_str(),
                            0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string path = u"/nonexistent/ZLSMissingTransport.so";
  // The size is in bytes and includes the terminating null: 35 characters plus 1, times 2, is 72.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  platform::ComPtr<ICatRegister> categories;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatRegister, categories.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CATID category = CATID_ZLStream;
  ASSERT_EQ(categories->RegisterClassImplCategories(CLSID_MissingTransport, 1, &category), S_OK);
  // Listed where the stream types are read, as the kit's transports are.
  static constexpr ZLCategoryMapEntry kListing[] = {{ZL_CATEGORY_IMPLEMENTED, &CATID_ZLStream},
                                                    {0, nullptr}};
  ASSERT_EQ(CZLCategoryClasses::UpdateRegistry(CLSID_MissingTransport, kListing,
                                               u"MissingTransport", true),
            S_OK);
}

}  // namespace

void KitRegistry::SetUp() {
  FreshRegistry::SetUp();
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE), S_OK);
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTESTKIT_MODULE), S_OK);
  WriteMissingTransport();
  Probe()->Reset();
}

void KitRegistry::TearDown() {
  // GoogleTest runs TearDown even when SetUp failed, so the probe may not be creatable here. The
  // reset comes before the base teardown because creating the probe needs the kit's registration.
  if (auto probe = Probe()) probe->Reset();
  FreshRegistry::TearDown();
}

platform::ComPtr<IZLSKitProbe> KitRegistry::Probe() {
  platform::ComPtr<IZLSKitProbe> probe;
  EXPECT_EQ(CoCreateInstance(CLSID_KitProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSKitProbe,
                             probe.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return probe;
}

LONG KitRegistry::Created(LONG kind) {
  // Counts writes nothing for a kind it rejects, so -1 comes back instead of a believable count.
  LONG created = -1;
  Probe()->Counts(kind, &created, nullptr);
  return created;
}

LONG KitRegistry::Live(LONG kind) {
  LONG live = -1;
  Probe()->Counts(kind, nullptr, &live);
  return live;
}

}  // namespace zls_kit
