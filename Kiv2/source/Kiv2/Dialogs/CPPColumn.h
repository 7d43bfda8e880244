// CPPColumn: the property page of a column: its name. Apply gives every held
// column the name in the edit; a column of a table makes it unique there.
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/propertypage.h"

class CPPColumn : public platform::ComObjectRoot<CPPColumn>, public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 139;
  static constexpr unsigned kTitleId = 140;
  static constexpr int kNameId = 203;

  CPPColumn();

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
