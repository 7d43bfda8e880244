// CPPStatsCmd: the STATS driver's command wizard, the page the driver names
// for its query commands. The wizard's steps, lists and Apply are the
// framework's; this class gives the STATS command types and builders.
#pragma once

#include <span>

#include "CCommandWizardPage.h"
#include "platform/object.h"

class CPPStatsCmd : public platform::ComObjectRoot<CPPStatsCmd>, public CCommandWizardPage {
 public:
  CPPStatsCmd();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  // The command types are loaded with the object; without them there is no
  // page.
  HRESULT FinalConstruct() noexcept;

 protected:
  HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) override;
  bool IsStatisticsType(LONG type) const override;
};
