// CMLBPPLeagues: the MLB driver's "Leagues" page, the LEAGUES table in the
// page grid. A new league is written with its change record, so that the
// outputs hear of it, and the database assigns its LGID. The league's SPORT
// is not shown and so never compared or rewritten.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "platform/object.h"

constexpr int IDC_MLB_LEAGUES_LIST = 228;
constexpr int IDC_MLB_LEAGUES_ADD = 1005;
constexpr int IDC_MLB_LEAGUES_DELETE = 1006;

class CMLBPPLeagues : public platform::ComObjectRoot<CMLBPPLeagues>, public CDriverListPage {
 public:
  CMLBPPLeagues();
  // The scores of games that are gone go with the page.
  ~CMLBPPLeagues() override;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  // "NEW" in the code and "New League" in the name.
  LRESULT OnAdd() override;

 protected:
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;
  HRESULT FillNewRecord(IXMLDOMNode* record) override;
  HRESULT AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                          const std::vector<QString>& fields) override;
};
