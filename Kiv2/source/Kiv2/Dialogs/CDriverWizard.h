// CDriverWizard: lets the operator pick the class of a new child for a parent
// object (in practice a new data driver for the driver manager) and hands
// back a fresh, named instance of it. The wizard never attaches the object
// to the parent: the host does that.
#pragma once

#include <span>
#include <vector>

#include "CDriverWizardDlg.h"
#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CDriverWizard : public platform::ComObjectRoot<CDriverWizard>,
                      public IKiv2Wizard,
                      public platform::ProvideClassInfo2Impl<zl_typeinfo::CDriverWizard> {
 public:
  CDriverWizard();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Wizard>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
        Interface<IProvideClassInfo2>(),
    };
    return map;
  }

  // ---- IKiv2Wizard ----
  HRESULT Open(HWND hwndParent, IKiv2Object* parent, IKiv2Object** object) override;
  HRESULT AddCategory(LPCOLESTR name, GUID* category) override;
  HRESULT RemoveAllCategories() override;

 private:
  // The display order; duplicates allowed.
  std::vector<DriverCategory> categories_;
  std::vector<platform::ComPtr<IKiv2Object>> candidates_;
  platform::ComPtr<IKiv2Object> chosen_;
};
