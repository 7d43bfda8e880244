// CDriverManager: the container of the data drivers. Every driver is kept as
// an ".xdrv" file of its own in the configuration folder; the manager as a
// whole also has the single-file, XML and stream forms of every object.
#pragma once

#include <string>

#include "CKiv2ManagerObjectImpl.h"
#include "CZLChildClassList.h"
#include "Kiv2.h"

class CDriverManager
    : public CKiv2ManagerObjectImpl<CDriverManager, IKiv2DriverManager,
                                    zl_typeinfo::CDriverManager, DIID__IKiv2DriverManagerEvents> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CDriverManager; }
  static const OLECHAR* XmlTagName() noexcept { return u"DriverManager"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 121;
  static constexpr UINT kTypeDescriptionId = 122;
  static constexpr UINT kTypeImageId = 268;
  static constexpr bool kAggregatable = true;
  // The driver classes, read once per process on the first request.
  static CZLChildClassList& ChildClasses() {
    static CZLChildClassList list(CATID_Kiv2Driver);
    return list;
  }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2DriverManager ----
  HRESULT Load() override;
  HRESULT Save() override;

  // ---- IPersistFile: a folder of driver files, or one file of the whole manager ----
  HRESULT Load(LPCOLESTR fileName, DWORD mode) override;
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override;

  // ---- IZLXmlPersist and IPersistStream: only driver classes come back ----
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Load(IStream* stream) override;
  using CKiv2ManagerObjectImpl::Save;

  // The configuration folder "<common application data>/Zanovar/common/kiv2/",
  // created as needed, with its trailing separator.
  static HRESULT GetConfigFolder(std::u16string& folder) noexcept;
  // Creates the driver a driver file names (not yet loaded); only classes
  // of the driver category that answer IKiv2Driver are created.
  HRESULT LoadDriverFile(LPCOLESTR path, IKiv2Driver** driver) noexcept;

  // The file name a driver of that name is kept under in the folder, or
  // nothing when the name cannot be made into a name inside it.
  static std::optional<std::u16string> DriverFileName(std::u16string_view name);

 private:
  HRESULT SaveFolder(const std::u16string& folder, BOOL remember);
  HRESULT LoadFolder(const std::u16string& folder);

  // The driver classes with IKiv2Driver required, for every load that
  // creates classes from outside data.
  class DriverTypes {
   public:
    explicit DriverTypes(CDriverManager& owner) noexcept;
    ~DriverTypes() { CoTaskMemFree(types_.pElems); }
    DriverTypes(const DriverTypes&) = delete;
    DriverTypes& operator=(const DriverTypes&) = delete;
    const CZLAllowedClasses* Classes() const noexcept { return &set_; }

   private:
    CAUUID types_{};
    CZLAllowedClasses set_{};
  };
};
