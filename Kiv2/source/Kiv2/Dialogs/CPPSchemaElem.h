// CPPSchemaElem: the property page of one schema element: its name, display
// name, data type and occurrence, written into every held element on Apply.
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/propertypage.h"

class CPPSchemaElem : public platform::ComObjectRoot<CPPSchemaElem>,
                      public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 131;
  static constexpr unsigned kTitleId = 132;
  static constexpr int kNameId = 203;
  static constexpr int kDisplayNameId = 204;
  static constexpr int kOccursId = 608;
  static constexpr int kDataTypeId = 609;

  CPPSchemaElem();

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
