// CNFLPPCommand: the NFL driver's command page ("Commands"), the wizard its
// CreateQuery and the desktop program's Add Command open on a query command,
// with the NFL's command types (resource 211), "NFL Command" and the NFL
// command set.
#pragma once

#include <span>

#include "CFootballCommandPage.h"
#include "platform/object.h"

class CNFLPPCommand : public platform::ComObjectRoot<CNFLPPCommand>, public CFootballCommandPage {
 public:
  CNFLPPCommand();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  using CFootballCommandPage::FinalConstruct;
};
