// CPPTimeDriver: the system clock's own page. Its resolution list stays
// empty and Apply writes nothing: the clock ticks once a second.
#pragma once

#include <span>

#include "platform/object.h"
#include "platform/propertypage.h"

class CPPTimeDriver : public platform::ComObjectRoot<CPPTimeDriver>,
                      public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 123;
  static constexpr unsigned kTitleId = 124;
  static constexpr int kResolutionListId = 225;

  CPPTimeDriver();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IPropertyPage2>(),
        Interface<IPropertyPage>(),
    };
    return map;
  }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;
};
