// CPPTimeQuery: the page of a clock query: the time zone it answers in,
// written as the command's only parameter "@TimeZone".
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/propertypage.h"

class CPPTimeQuery : public platform::ComObjectRoot<CPPTimeQuery>,
                     public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 119;
  static constexpr unsigned kTitleId = 120;
  static constexpr int kZoneListId = 224;

  CPPTimeQuery();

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
