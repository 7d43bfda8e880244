// CNHLPPCommand: the NHL driver's command page, the page its CreateQuery
// shows for a query command. The wizard's steps, lists and Apply are the
// framework's; this class gives the hockey command types and their builder.
#pragma once

#include <span>

#include "CCommandWizardPage.h"
#include "platform/object.h"

class CNHLPPCommand : public platform::ComObjectRoot<CNHLPPCommand>, public CCommandWizardPage {
 public:
  CNHLPPCommand();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  // The command types are loaded with the object; without them there is no
  // page.
  HRESULT FinalConstruct() noexcept;
  // The grid takes the NHL editor table, whose formula kind edits nothing.
  BOOL OnInitDialog(QWidget& page) override;

 protected:
  HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) override;
  // No NHL type asks for statistics fields or formulas.
  bool IsStatisticsType(LONG) const override { return false; }
};
