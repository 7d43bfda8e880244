// CPPSchema: the property page of a command's schema. It edits a working
// copy of the first held schema as a tree and copies it into every held
// schema on Apply.
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/propertypage.h"

class CPPSchema : public platform::ComObjectRoot<CPPSchema>, public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 127;
  static constexpr unsigned kTitleId = 128;

  CPPSchema();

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
