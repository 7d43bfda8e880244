// The component-categories manager: the standard records of which classes
// implement which categories, kept under HKEY_CLASSES_ROOT.
#pragma once

#include "platform/com.h"
#include "platform/guid.h"

inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    platform::MakeGuid("0002E005-0000-0000-C000-000000000046");
inline constexpr IID IID_ICatRegister = platform::MakeGuid("0002E012-0000-0000-C000-000000000046");
inline constexpr IID IID_ICatInformation =
    platform::MakeGuid("0002E013-0000-0000-C000-000000000046");

inline constexpr CATID CATID_SafeForScripting =
    platform::MakeGuid("7DD95801-9882-11CF-9FA9-00AA006C42C4");
inline constexpr CATID CATID_SafeForInitializing =
    platform::MakeGuid("7DD95802-9882-11CF-9FA9-00AA006C42C4");

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

struct IEnumGUID;
struct IEnumCATEGORYINFO;

struct ICatRegister : IUnknown {
  virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO categories[]) = 0;
  virtual HRESULT UnRegisterCategories(ULONG count, CATID catids[]) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) = 0;
  virtual HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID catids[]) = 0;
  virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID catids[]) = 0;

 protected:
  ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
  virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** categories) = 0;
  virtual HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, LPWSTR* description) = 0;
  virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID implemented[],
                                          ULONG cRequired, const CATID required[],
                                          IEnumGUID** classes) = 0;
  // S_OK when the class implements every listed category and requires none
  // outside `required`; a count of (ULONG)-1 skips that half of the test.
  // Reads the registry only: the class's module is never loaded.
  virtual HRESULT IsClassOfCategories(REFCLSID clsid, ULONG cImplemented, const CATID implemented[],
                                      ULONG cRequired, const CATID required[]) = 0;
  virtual HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) = 0;
  virtual HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) = 0;

 protected:
  ~ICatInformation() = default;
};

template <>
struct platform::InterfaceId<ICatRegister> {
  static constexpr const IID& value = IID_ICatRegister;
};
template <>
struct platform::InterfaceId<ICatInformation> {
  static constexpr const IID& value = IID_ICatInformation;
};
