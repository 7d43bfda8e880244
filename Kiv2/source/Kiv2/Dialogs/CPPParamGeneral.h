// CPPParamGeneral: the page of a parameter: its name and its value, the
// value typed by the typing rule (TypeValueText.h) on Apply.
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/propertypage.h"

class CPPParamGeneral : public platform::ComObjectRoot<CPPParamGeneral>,
                        public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 115;
  static constexpr unsigned kTitleId = 116;
  static constexpr int kNameId = 203;
  static constexpr int kValueId = 204;
  static constexpr int kOptionalId = 223;

  CPPParamGeneral();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IPropertyPage2>(),
        Interface<IPropertyPage>(),
    };
    return map;
  }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;
};
