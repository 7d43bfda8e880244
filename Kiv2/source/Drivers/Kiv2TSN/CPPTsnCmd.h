// CPPTsnCmd: the TSN driver's command wizard, the page the driver names for
// its query commands. The wizard's steps, lists and Apply are the
// framework's; this class gives the TSN command types, the default name and
// the builder, whose texts read the competitions table of the league's
// sport.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "CCommandWizardPage.h"
#include "platform/object.h"

class CPPTsnCmd : public platform::ComObjectRoot<CPPTsnCmd>, public CCommandWizardPage {
 public:
  CPPTsnCmd();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  // The command types are loaded with the object; without them there is no
  // page.
  HRESULT FinalConstruct() noexcept;

  // The query and change texts of a command: the table is the league's
  // sport prefix and "COMPETITIONS". E_INVALIDARG when the league names no
  // table or a value is refused (nothing is made).
  static HRESULT BuildCommandSql(LONG type, LPCOLESTR league, LPCOLESTR team, LPCOLESTR conference,
                                 LPCOLESTR division, LPCOLESTR group,
                                 const std::vector<std::u16string>* competitions,
                                 const DriverFieldMap* fields, const DriverFormulaMap* formulas,
                                 std::u16string& query, std::u16string& change);

 protected:
  HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) override;
  bool IsStatisticsType(LONG type) const override;
};
