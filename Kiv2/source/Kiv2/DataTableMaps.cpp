#include "DataTableMaps.h"

#include "CZLCategoryClasses.h"

namespace {

constexpr ZLCategoryMapEntry kDatasetCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Driver},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2ChildObject},
    {0, nullptr},
};

// The table and the field share their categories; each writes its own type name.
constexpr ZLCategoryMapEntry kChildObjectCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2ChildObject},
    {0, nullptr},
};

}  // namespace

// The category steps report nothing: the registration's own keys decide.
HRESULT RegisterDatasetCategories(REFCLSID clsid, bool registering) {
  CZLCategoryClasses::UpdateRegistry(clsid, kDatasetCategories, u"Dataset", registering);
  return S_OK;
}

HRESULT RegisterTableCategories(REFCLSID clsid, bool registering) {
  CZLCategoryClasses::UpdateRegistry(clsid, kChildObjectCategories, u"Table", registering);
  return S_OK;
}

HRESULT RegisterFieldCategories(REFCLSID clsid, bool registering) {
  CZLCategoryClasses::UpdateRegistry(clsid, kChildObjectCategories, u"Field", registering);
  return S_OK;
}
